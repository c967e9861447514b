// Bindings of the generator's logical encoding: keys, big-M, truth
// variables, the boolean encoder and the dense disjunction rows. The
// encoders run inside a constraint pass; from Python they continue the last
// pass (its row store and caches), which `_row_store_arrays` shows.
#pragma once

#include <pybind11/pybind11.h>

#include "codegen/generator.h"
#include "python/common/pyvalue.h"

namespace ostrel::py {

template <class Cls>
void bind_logic_operations(Cls& g) {
  namespace pyb = pybind11;
  using codegen::SciPyCSCCodeGenerator;
  // Runs fn inside _with_logic_build and hands back its result; the result starts
  // value-initialized from fn's return type and is assigned when the callback runs, so that type
  // must be default-constructible and assignable.
  auto in_pass = [](SciPyCSCCodeGenerator& s, auto&& fn) {
    decltype(fn()) out{};
    s._with_logic_build([&] { out = fn(); });
    return out;
  };
  g.def(
      "_bool_expr_var",
      [in_pass](SciPyCSCCodeGenerator& s, pyb::handle node, pyb::handle env) {
        // Both arguments are converted before the pass starts, so a conversion error is raised
        // outside _with_logic_build.
        const Value n = to_value(node), e = to_value(env);
        return in_pass(s, [&] { return s._bool_expr_var(n, e); });
      },
      pyb::arg("node"), pyb::arg("env"), "Variable key of a binary equal to the truth of node under env.");
  g.def(
      "_comparison_truth_var",
      [in_pass](SciPyCSCCodeGenerator& s, pyb::handle node, pyb::handle env) {
        const Value n = to_value(node), e = to_value(env);
        return in_pass(s, [&] { return s._comparison_truth_var(n, e); });
      },
      pyb::arg("node"), pyb::arg("env"));
  g.def(
      "_encode_truth_constraints",
      [](SciPyCSCCodeGenerator& s, pyb::handle items) {
        // The whole list is encoded within a single _with_logic_build call, not one pass per item.
        const Value list = to_value(items);
        s._with_logic_build([&] {
          for (const Value& item : list.items()) {
            const ValueVector& t = item.items();
            // at() raises for an item of fewer than two entries; the value must read as a double,
            // and a missing env becomes an empty map.
            s._encode_truth_constraint(t.at(0), t.at(1).as_double(), t.size() > 2 ? t[2] : Value::map());
          }
        });
      },
      pyb::arg("items"), "Fixes the binary of each (tree, value[, env]) at value, continuing the last pass.");
  // Reads _row_store directly without starting a pass; gives the eq and ub halves, each as rows,
  // cols, data and rhs in pybind11's conversion of those members.
  g.def("_row_store_arrays", [](SciPyCSCCodeGenerator& s) {
    auto half = [](const codegen::SparseRows& h) {
      pyb::dict d;
      d["rows"] = h.rows;
      d["cols"] = h.cols;
      d["data"] = h.data;
      d["rhs"] = h.rhs;
      return d;
    };
    pyb::dict d;
    d["eq"] = half(s._row_store.eq);
    d["ub"] = half(s._row_store.ub);
    return d;
  });
  g.def(
      "_comparison_key",
      [in_pass](SciPyCSCCodeGenerator& s, pyb::handle node, pyb::handle env) {
        const Value n = to_value(node), e = to_value(env);
        // The key is converted to a host object only after the pass has ended.
        return to_python(in_pass(s, [&] { return s._comparison_key(n, e); }));
      },
      pyb::arg("node"), pyb::arg("env"));
  // The host name lacks the leading underscore of the _struct_key it calls; env defaults to None,
  // which is passed through to_value like any other value.
  g.def(
      "struct_key",
      [in_pass](SciPyCSCCodeGenerator& s, pyb::handle node, pyb::handle env) {
        const Value n = to_value(node), e = to_value(env);
        return to_python(in_pass(s, [&] { return s._struct_key(n, e); }));
      },
      pyb::arg("node"), pyb::arg("env") = pyb::none());
  g.def(
      "_big_m_for_comparison",
      [](SciPyCSCCodeGenerator& s, pyb::handle comp, pyb::handle env) {
        // Unlike the bindings wrapped in in_pass, this one and the ones below call the generator
        // directly, outside _with_logic_build.
        return s._big_m_for_comparison(to_value(comp), to_value(env));
      },
      pyb::arg("comp"), pyb::arg("env") = pyb::none());
  g.def(
      "_atomic_bool",
      [](SciPyCSCCodeGenerator& s, pyb::handle node, pyb::handle env) {
        auto [key, polarity] = s._atomic_bool(to_value(node), to_value(env));
        return pyb::make_tuple(key, polarity);
      },
      pyb::arg("node"), pyb::arg("env"));
  g.def(
      "_is_linear_comparison",
      [](SciPyCSCCodeGenerator&, pyb::handle node) {
        // A non-dict node is refused with TypeError before any conversion.
        if (!pyb::isinstance<pyb::dict>(node)) throw pyb::type_error("node must be a dict");
        return SciPyCSCCodeGenerator::_is_linear_comparison(to_value(node));
      },
      pyb::arg("node"));
  g.def(
      "_flatten_bool",
      [](SciPyCSCCodeGenerator&, pyb::handle node, pyb::handle target) {
        // target_type must be a str; the vector that _flatten_bool returns is wrapped as a core
        // list before it is converted.
        if (!pyb::isinstance<pyb::str>(target)) throw pyb::type_error("target_type must be a str");
        return to_python(Value::list(SciPyCSCCodeGenerator::_flatten_bool(to_value(node), target.cast<std::string>())));
      },
      pyb::arg("node"), pyb::arg("target_type"));
  // The three predicates share one signature, so one loop binds each as a static method taking one
  // converted value; each lambda captures its own member pointer.
  for (auto [pyname, fn] : {std::pair{"_is_bool_expr", &SciPyCSCCodeGenerator::_is_bool_expr},
                            std::pair{"_is_bool_var", &SciPyCSCCodeGenerator::_is_bool_var},
                            std::pair{"_is_bool_composite", &SciPyCSCCodeGenerator::_is_bool_composite}}) {
    g.def_static(pyname, [fn](pyb::handle x) { return fn(to_value(x)); }, pyb::arg("x"));
  }
  g.def_static(
      "_extract_var_equality",
      [](pyb::handle n, bool look_through_parens) {
        return to_python(SciPyCSCCodeGenerator::_extract_var_equality(to_value(n), look_through_parens));
      },
      pyb::arg("n"), pyb::arg("look_through_parens") = false);
  g.def(
      "_linearize_or",
      [](SciPyCSCCodeGenerator& s, pyb::handle comparisons, pyb::handle env) {
        // Returns nothing to the host; only the generator's state changes.
        s._linearize_or(to_value(comparisons), to_value(env));
      },
      pyb::arg("comparisons"), pyb::arg("env") = pyb::none());
  g.def(
      "_expand_and",
      [](SciPyCSCCodeGenerator& s, pyb::handle comparisons, pyb::handle env) {
        s._expand_and(to_value(comparisons), to_value(env));
      },
      pyb::arg("comparisons"), pyb::arg("env") = pyb::none());
}

}  // namespace ostrel::py
