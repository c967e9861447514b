// Bindings of the generator's column, bound, objective and constraint-pass
// operations; included by the lp_codegen_sparse module file only.
#pragma once

#include <pybind11/pybind11.h>

#include "codegen/generator.h"
#include "python/common/pyvalue.h"

namespace ostrel::py {

template <class Cls>
void bind_linear_operations(Cls& g) {
  namespace pyb = pybind11;
  using codegen::SciPyCSCCodeGenerator;
  // Turns a (lower, upper) pair of core values into a host 2-tuple, converting each end on its
  // own; both bounds bindings share it.
  auto interval = [](const std::pair<Value, Value>& p) { return pyb::make_tuple(to_python(p.first), to_python(p.second)); };
  // Bound directly to the member, so pybind11's own argument and result conversion applies, not
  // to_value.
  g.def("_build_objective", &SciPyCSCCodeGenerator::_build_objective);
  g.def("_build_constraints", &SciPyCSCCodeGenerator::_build_constraints);
  g.def("_ensure_aux_binary", &SciPyCSCCodeGenerator::_ensure_aux_binary, pyb::arg("base_name"),
        "Registers a binary column under a free name derived from base_name; returns the key.");
  g.def(
      "_add_variable",
      [](SciPyCSCCodeGenerator& s, pyb::handle base, double lower, double upper) {
        // The base name goes through to_value, so it need not be a str; lower and upper default to
        // a 0..1 column, and the (key, position) pair comes back as a plain tuple.
        auto [key, pos] = s._add_variable(to_value(base), lower, upper);
        return pyb::make_tuple(key, pos);
      },
      pyb::arg("base_name"), pyb::arg("lower") = 0.0, pyb::arg("upper") = 1.0);
  g.def(
      "_resolve_tuple_index_varname",
      [](SciPyCSCCodeGenerator& s, const std::string& vname) { return to_python(s._resolve_tuple_index_varname(vname)); },
      pyb::arg("vname"));
  g.def(
      "_make_constraint_row",
      [](SciPyCSCCodeGenerator& s, pyb::handle coefs) { return s._make_constraint_row(to_value(coefs)); },
      pyb::arg("coef_dict"));
  // Static, so it is callable on the class without a generator instance.
  g.def_static(
      "normalize_index", [](pyb::handle idx) { return to_python(SciPyCSCCodeGenerator::normalize_index(to_value(idx))); },
      pyb::arg("idx"));
  g.def(
      "_var_bounds_safe", [interval](SciPyCSCCodeGenerator& s, pyb::handle n) { return interval(s._var_bounds_safe(to_value(n))); },
      pyb::arg("node"));
  g.def(
      "_linear_bounds_safe",
      [interval](SciPyCSCCodeGenerator& s, pyb::handle n) { return interval(s._linear_bounds_safe(to_value(n))); },
      pyb::arg("node"));
  g.def(
      "_accumulate_sum_to_dict",
      [](SciPyCSCCodeGenerator& s, pyb::handle expr, pyb::handle env, double sign) {
        // The coefficients map is converted back to a host object, while the constant is returned
        // as a plain float.
        auto [coefs, constant] = s._accumulate_sum_to_dict(to_value(expr), to_value(env), sign);
        return pyb::make_tuple(to_python(coefs), constant);
      },
      pyb::arg("expr"), pyb::arg("env"), pyb::arg("sign") = 1.0,
      "Linear form of an additive expression: (coefficients by variable key, constant).");
}

}  // namespace ostrel::py
