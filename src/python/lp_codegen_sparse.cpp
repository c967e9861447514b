// ostrel.lp_codegen_sparse: the sparse script generator.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "codegen/eval/evaluator.h"
#include "codegen/generator.h"
#include "python/codegen_linear_bindings.h"
#include "python/codegen_logic_bindings.h"
#include "python/common/interrupt.h"
#include "python/common/pyvalue.h"

namespace pyb = pybind11;
using ostrel::ModelError;
using ostrel::Value;
using ostrel::codegen::EvalResult;
using ostrel::codegen::ExpressionEvaluator;
using ostrel::codegen::LookupResult;
using ostrel::codegen::LpCodeGeneratorBase;
using ostrel::codegen::SciPyCSCCodeGenerator;
using ostrel::py::to_python;
using ostrel::py::to_model_tree;
using ostrel::py::to_value;

namespace {

// Log line layout shared by every handler this file attaches: level name in brackets, then the
// logger name, then the message.
const char* kLogFormat = "[%(levelname)s] %(name)s: %(message)s";

// Attaches a standard-error handler with the common format when neither the
// logger nor an ancestor has a handler.
pyb::object logger_with_handler(const char* name, pyb::object handler_level) {
  pyb::module_ logging = pyb::module_::import("logging");
  pyb::object lg = logging.attr("getLogger")(name);
  // hasHandlers also looks at ancestor loggers, so a handler the host program set on the root
  // logger suppresses this one; a second call with the same name finds the first handler and adds
  // nothing.
  if (!lg.attr("hasHandlers")().cast<bool>()) {
    pyb::object handler = logging.attr("StreamHandler")(pyb::module_::import("sys").attr("stderr"));
    // With None the handler keeps its default level and passes every record the logger itself lets
    // through; the logger's own level is never set here.
    if (!handler_level.is_none()) handler.attr("setLevel")(handler_level);
    handler.attr("setFormatter")(logging.attr("Formatter")(kLogFormat));
    lg.attr("addHandler")(handler);
  }
  return lg;
}

// The generator as constructed from Python: it also holds its logger.
class PyGenerator : public SciPyCSCCodeGenerator {
 public:
  using SciPyCSCCodeGenerator::SciPyCSCCodeGenerator;
  // Only instances built through the Python constructor have this slot; the logger property
  // reaches it with dynamic_cast and reports None otherwise.
  pyb::object logger;
};

// PyObject_IsTrue returns 1, 0 or -1 on error; comparing with 1 makes the error result count as
// false, the same as 0.
bool truthy(pyb::handle h) { return PyObject_IsTrue(h.ptr()) == 1; }

// Every evaluation binding hands back this two-item tuple, coefficient map first and value second.
pyb::object py_eval(const EvalResult& r) { return pyb::make_tuple(to_python(r.coefs), to_python(r.value)); }
pyb::object py_lookup(const LookupResult& r) {
  // Lookup results reach Python as a three-item tuple in this fixed order: is_variable, then the
  // value or variable name, then is_symbolic.
  return pyb::make_tuple(r.is_variable, to_python(r.value_or_varname), r.is_symbolic);
}
pyb::object py_pair(const std::pair<Value, Value>& p) { return pyb::make_tuple(to_python(p.first), to_python(p.second)); }
// Builds an instance of the Python ModelError class from the message; it is returned, not raised.
pyb::object py_error(const ModelError& e) { return ostrel::py::model_error_class()(to_python(e.message())); }

template <class T>
pyb::object optional_field(const std::optional<T>& field, const char* name) {
  // An unset optional is reported as a missing attribute, so hasattr and getattr with a default
  // behave as if the field were never assigned.
  if (!field) throw pyb::attribute_error(std::string("'SciPyCSCCodeGenerator' object has no attribute '") + name + "'");
  // Value fields go through to_python; the other optional fields used here, a bool and an int64,
  // go through the ordinary pybind11 cast.
  if constexpr (std::is_same_v<T, Value>) {
    return to_python(*field);
  } else {
    return pyb::cast(*field);
  }
}

// Each read converts the field with to_python, and each assignment replaces the whole field with
// to_value of the new object.
#define VALUE_FIELD(cls, field)                                                                     \
  cls.def_property(                                                                                 \
      #field, [](const SciPyCSCCodeGenerator& g) { return to_python(g.field); },                    \
      [](SciPyCSCCodeGenerator& g, pyb::handle v) { g.field = to_value(v); })
// Same setter as VALUE_FIELD, but reads raise AttributeError until the field holds a value; after
// any assignment reads succeed.
#define OPTIONAL_VALUE_FIELD(cls, field)                                                            \
  cls.def_property(                                                                                 \
      #field, [](const SciPyCSCCodeGenerator& g) { return optional_field(g.field, #field); },      \
      [](SciPyCSCCodeGenerator& g, pyb::handle v) { g.field = to_value(v); })

// Only a set or frozenset is accepted. The names become map keys with empty values, so {"A", "B"}
// gives a map A -> (), B -> (), and an element seen twice is stored once.
Value names_of(pyb::handle set_like) {
  if (!pyb::isinstance<pyb::set>(set_like) && !pyb::isinstance<pyb::frozenset>(set_like)) {
    throw pyb::type_error("tuple_set_names must be a set");
  }
  Value out = Value::map();
  for (pyb::handle h : set_like) out.as_map().set(to_value(h), Value());
  return out;
}

}  // namespace

PYBIND11_MODULE(lp_codegen_sparse, m) {
  ostrel::py::init_module_common(m);
  m.doc() = "The sparse script generator: model tree and data to a linprog/HiGHS script.";

  // Importing the base module registers LpCodeGeneratorBase with pybind11 before it is named as
  // the Python base class of the generator below; it is also re-exported from this module.
  pyb::module_ base_mod = pyb::module_::import("ostrel.lp_codegen_base");
  m.attr("LpCodeGeneratorBase") = base_mod.attr("LpCodeGeneratorBase");
  m.attr("ModelError") = pyb::module_::import("ostrel.model_error").attr("ModelError");
  m.attr("TupleBank") = pyb::module_::import("ostrel.tuple_bank").attr("TupleBank");
  m.attr("BIG_M_DEFAULT") = ostrel::codegen::BIG_M_DEFAULT;
  m.attr("BOOL_EPS") = ostrel::codegen::BOOL_EPS;
  // Exposes the free function strict_margin under a private name, taking one argument named side.
  m.def("_strict_margin", &ostrel::codegen::strict_margin, pyb::arg("side"),
        "The margin of a strict comparison terms < side over a non-integer form.");
  // The module logger gets a stderr handler at DEBUG level when no handler exists up its tree; the
  // logger's own level is left as it was.
  m.attr("logger") = logger_with_handler("ostrel.lp_codegen_sparse", pyb::module_::import("logging").attr("DEBUG"));

  pyb::class_<ExpressionEvaluator> ev(m, "ExpressionEvaluator", "Evaluates model-tree expressions.");
  // keep_alive<1, 2> keeps the parent generator alive as long as the evaluator object exists,
  // because the evaluator refers to it and hands it back through parent.
  ev.def(pyb::init<SciPyCSCCodeGenerator&>(), pyb::arg("parent"), pyb::keep_alive<1, 2>());
  ev.def_property_readonly(
      "parent", [](ExpressionEvaluator& e) -> SciPyCSCCodeGenerator& { return e.parent; },
      pyb::return_value_policy::reference);
  ev.def(
      "eval", [](ExpressionEvaluator& e, pyb::handle expr, pyb::handle env) {
        // env defaults to None and is converted like any other object; unlike the handler bindings
        // below, this entry point does not require a dict.
        return py_eval(e.eval(to_value(expr), to_value(env)));
      },
      pyb::arg("expr"), pyb::arg("env") = pyb::none(), "(coefficient map, value) of an expression.");
  ev.def(
      "_eval_index_expr", [](ExpressionEvaluator& e, pyb::handle dim, pyb::handle env) {
        return py_eval(e._eval_index_expr(to_value(dim), to_value(env)));
      },
      pyb::arg("dim_expr"), pyb::arg("env"));
  // ---- evaluator handlers (gen-eval)
  {
    using Handler = EvalResult (ExpressionEvaluator::*)(const Value&, const Value&);
    // Every handler here has the same (expr, env) signature, so one loop binds them all under
    // their own names with a single lambda shape.
    const std::pair<const char*, Handler> handlers[] = {
        {"_eval_number", &ExpressionEvaluator::_eval_number},
        {"_eval_boolean_literal", &ExpressionEvaluator::_eval_boolean_literal},
        {"_eval_tuple_literal", &ExpressionEvaluator::_eval_tuple_literal},
        {"_eval_parenthesized_expression", &ExpressionEvaluator::_eval_parenthesized_expression},
        {"_eval_conditional", &ExpressionEvaluator::_eval_conditional},
        {"_eval_name", &ExpressionEvaluator::_eval_name},
        {"_eval_indexed_name", &ExpressionEvaluator::_eval_indexed_name},
        {"_eval_name_reference_index", &ExpressionEvaluator::_eval_name_reference_index},
        {"_eval_field_access", &ExpressionEvaluator::_eval_field_access},
        {"_eval_binop", &ExpressionEvaluator::_eval_binop},
        {"_eval_uminus", &ExpressionEvaluator::_eval_uminus},
        {"_eval_not", &ExpressionEvaluator::_eval_not},
        {"_eval_and", &ExpressionEvaluator::_eval_and},
        {"_eval_or", &ExpressionEvaluator::_eval_or},
        {"_eval_sum", &ExpressionEvaluator::_eval_sum},
        {"_eval_minl", &ExpressionEvaluator::_eval_minl},
        {"_eval_maxl", &ExpressionEvaluator::_eval_maxl},
    };
    for (const auto& [name, handler] : handlers) {
      ev.def(
          name,
          [handler](ExpressionEvaluator& e, pyb::handle expr, pyb::handle env) {
            const Value env_value = to_value(env);
            // The handlers reject an env that is not a dict; the conversion happens once and the
            // converted value is the one passed on.
            if (!env_value.is_map()) throw pyb::type_error("env must be a dict");
            return py_eval((e.*handler)(to_value(expr), env_value));
          },
          pyb::arg("expr"), pyb::arg("env"));
    }
    using Pair = EvalResult (ExpressionEvaluator::*)(const Value&, const Value&, const Value&);
    // Binary arithmetic handlers taking the two operands and env; these bindings apply no dict
    // check to env.
    const std::pair<const char*, Pair> pairs[] = {
        {"_handle_binop_add", &ExpressionEvaluator::_handle_binop_add},
        {"_handle_binop_sub", &ExpressionEvaluator::_handle_binop_sub},
        {"_handle_binop_mul", &ExpressionEvaluator::_handle_binop_mul},
        {"_handle_binop_div", &ExpressionEvaluator::_handle_binop_div},
    };
    for (const auto& [name, handler] : pairs) {
      ev.def(
          name,
          [handler](ExpressionEvaluator& e, pyb::handle left, pyb::handle right, pyb::handle env) {
            return py_eval((e.*handler)(to_value(left), to_value(right), to_value(env)));
          },
          pyb::arg("left"), pyb::arg("right"), pyb::arg("env"));
    }
    ev.def(
        "_handle_binop_cmp",
        [](ExpressionEvaluator& e, pyb::handle left, pyb::handle right, pyb::handle op, pyb::handle env) {
          // Comparisons take the operator as a fourth argument, so they are bound separately from
          // the arithmetic table.
          return py_eval(e._handle_binop_cmp(to_value(left), to_value(right), to_value(op), to_value(env)));
        },
        pyb::arg("left"), pyb::arg("right"), pyb::arg("op"), pyb::arg("env"));
    ev.def(
        "_handle_tuple_indexed",
        [](ExpressionEvaluator& e, pyb::handle expr, pyb::handle indices) {
          return py_eval(e._handle_tuple_indexed(to_value(expr), to_value(indices)));
        },
        pyb::arg("expr"), pyb::arg("indices"));
    ev.def(
        "_sum_index_constraint_satisfied",
        [](ExpressionEvaluator& e, pyb::handle expr, pyb::handle env2) {
          return e._sum_index_constraint_satisfied(to_value(expr), to_value(env2));
        },
        pyb::arg("expr"), pyb::arg("env2"));
    // Static helpers need no evaluator instance and take only the expression or index.
    ev.def_static(
        "_extract_index_value",
        [](pyb::handle idx) { return to_python(ExpressionEvaluator::_extract_index_value(to_value(idx))); },
        pyb::arg("idx"));
    ev.def_static(
        "_rewrite_implies", [](pyb::handle expr) { return to_python(ExpressionEvaluator::_rewrite_implies(to_value(expr))); },
        pyb::arg("expr"));
  }
  // ---- end evaluator handlers

  pyb::class_<SciPyCSCCodeGenerator, PyGenerator, LpCodeGeneratorBase> g(
      m, "SciPyCSCCodeGenerator", pyb::dynamic_attr(), "Writes a linprog/HiGHS script for a model tree and its data.");
  g.def(pyb::init([](pyb::handle ast, pyb::handle data_dict, pyb::object logger) {
          // The tree and the data are both converted by to_model_tree; the second argument is the
          // label it uses, and data_dict defaults to None.
          auto gen = std::make_unique<PyGenerator>(to_model_tree(ast, "model tree"), to_model_tree(data_dict, "data"));
          if (logger.is_none()) {
            // Without a logger argument, a logger named after the class gets a stderr handler with
            // no handler level, and the logger itself is set to INFO.
            logger = logger_with_handler("SciPyCSCCodeGenerator", pyb::none());
            logger.attr("setLevel")(pyb::module_::import("logging").attr("INFO"));
          }
          gen->logger = logger;
          // Ownership of the raw pointer passes to pybind11; returning a PyGenerator gives every
          // Python-constructed instance the logger slot.
          return gen.release();
        }),
        pyb::arg("ast"), pyb::arg("data_dict") = pyb::none(), pyb::arg("logger") = pyb::none());
  g.def_property(
      "logger",
      [](SciPyCSCCodeGenerator& self) -> pyb::object {
        auto* py = dynamic_cast<PyGenerator*>(&self);
        // For a generator not created through the Python constructor the cast fails: reads give
        // None and assignments are ignored.
        return py ? py->logger : pyb::none();
      },
      [](SciPyCSCCodeGenerator& self, pyb::object v) {
        if (auto* py = dynamic_cast<PyGenerator*>(&self)) py->logger = std::move(v);
      });

  g.def(
      "generate_code",
      [](SciPyCSCCodeGenerator& self) {
        std::string text;
        {
          // The GIL is released for the whole generation, so other Python threads can run; any
          // Python callback reached from inside must take the GIL again, as the index callback in
          // _multi_indexed_var_name does.
          pyb::gil_scoped_release release;
          text = self.generate_code();
        }
        // The std::string becomes a Python str only after the GIL is held again.
        return text;
      },
      "Returns the script text (once per generator).");

  VALUE_FIELD(g, data);
  // The dense matrix copies are made when first read.
  for (auto [name, field] :
       {std::pair{"A_eq", &LpCodeGeneratorBase::A_eq}, std::pair{"A_ub", &LpCodeGeneratorBase::A_ub}}) {
    g.def_property(
        name,
        [field](SciPyCSCCodeGenerator& self) {
          // The dense matrix is built on first read. Writes go through _set_dense_field, and each
          // read converts the current dense copy anew.
          self._materialize_dense_fields();
          return to_python(self.*field);
        },
        [field](SciPyCSCCodeGenerator& self, pyb::handle v) { self._set_dense_field(self.*field, to_value(v)); });
  }
  VALUE_FIELD(g, _comparison_truth_cache);
  VALUE_FIELD(g, _bool_subtree_cache);
  VALUE_FIELD(g, lower_bounds);
  VALUE_FIELD(g, upper_bounds);
  VALUE_FIELD(g, var_index_map);
  VALUE_FIELD(g, var_index_tuple_map);
  VALUE_FIELD(g, var_bounds);
  VALUE_FIELD(g, var_integrality);
  // A plain number field, bound directly with no conversion helper.
  g.def_readwrite("obj_const_offset", &SciPyCSCCodeGenerator::obj_const_offset);
  OPTIONAL_VALUE_FIELD(g, integrality);
  OPTIONAL_VALUE_FIELD(g, tuple_types);
  OPTIONAL_VALUE_FIELD(g, aux_created);
  OPTIONAL_VALUE_FIELD(g, _collected_lbs);
  OPTIONAL_VALUE_FIELD(g, _collected_ubs);
  // The setter takes a Python bool; like the optional Value fields, reads raise AttributeError
  // until a value is set.
  g.def_property(
      "_allow_symbolic_bool",
      [](const SciPyCSCCodeGenerator& s) { return optional_field(s._allow_symbolic_bool, "_allow_symbolic_bool"); },
      [](SciPyCSCCodeGenerator& s, bool v) { s._allow_symbolic_bool = v; });
  // The counter accepts any int that fits in 64 bits and is unreadable until first assigned.
  g.def_property(
      "_impl_counter", [](const SciPyCSCCodeGenerator& s) { return optional_field(s._impl_counter, "_impl_counter"); },
      [](SciPyCSCCodeGenerator& s, std::int64_t v) { s._impl_counter = v; });
  g.def_property_readonly(
      "_expr_evaluator",
      [](SciPyCSCCodeGenerator& s) -> ExpressionEvaluator& {
        // A generator with no evaluator yet reports the attribute as missing rather than returning
        // None.
        if (!s._expr_evaluator) throw pyb::attribute_error("'SciPyCSCCodeGenerator' object has no attribute '_expr_evaluator'");
        return *s._expr_evaluator;
      },
      pyb::return_value_policy::reference_internal);

  // line buffer and frame
  g.def("_indent", &SciPyCSCCodeGenerator::_indent);
  g.def(
      "_add_code_line",
      [](SciPyCSCCodeGenerator& s, pyb::handle line) {
        // A str or a str subclass is accepted; anything else is refused before reaching the line
        // buffer.
        if (!pyb::isinstance<pyb::str>(line)) throw pyb::type_error("line must be a str");
        s._add_code_line(line.cast<std::string>());
      },
      pyb::arg("line"));
  g.def("_build_variables", &SciPyCSCCodeGenerator::_build_variables);
  ostrel::py::bind_linear_operations(g);
  ostrel::py::bind_logic_operations(g);
  g.def(
      "_handle_tuple_type_declaration",
      [](SciPyCSCCodeGenerator& s, pyb::handle d) { s._handle_tuple_type_declaration(to_value(d)); }, pyb::arg("decl"));
  g.def(
      "_handle_set_of_tuples_declaration",
      [](SciPyCSCCodeGenerator& s, pyb::handle d, pyb::handle dd) {
        s._handle_set_of_tuples_declaration(to_value(d), to_value(dd));
      },
      pyb::arg("decl"), pyb::arg("data_dict"));
  // ---- data section (gen-eval)
  g.def(
      "_generate_data_declarations",
      [](SciPyCSCCodeGenerator& s, pyb::handle dd) {
        // The pass changes its argument in place. A dict equal to the
        // generator's own data stands for it (as the driver passes the
        // field itself); the changes are handed back into the dict.
        Value v = to_value(dd);
        // The comparison is by value, so any dict with the same contents as the generator's data
        // is treated as that data.
        if (v.is_map() && v == s.data_dict) v = s.data_dict;
        s._generate_data_declarations(v);
        // Only a real dict gets the changes back; clearing and updating the same object keeps
        // every other Python reference to it in step.
        if (pyb::isinstance<pyb::dict>(dd)) {
          pyb::dict d = pyb::reinterpret_borrow<pyb::dict>(dd);
          pyb::object changed = to_python(v);
          d.clear();
          d.attr("update")(changed);
        }
      },
      pyb::arg("data_dict"), "Checks and reshapes the data and writes the data section.");
  // ---- end data section
  g.def(
      "_not_found_error", [](SciPyCSCCodeGenerator&, pyb::handle a, pyb::handle b) {
        // Both arguments are passed through str() first, so any object works; the error object is
        // returned, not raised.
        return py_error(SciPyCSCCodeGenerator::_not_found_error(to_value(pyb::str(a)), to_value(pyb::str(b))));
      });
  g.def("_unsupported_type_error", [](SciPyCSCCodeGenerator&, pyb::handle a, pyb::handle b) {
    return py_error(SciPyCSCCodeGenerator::_unsupported_type_error(to_value(pyb::str(a)), to_value(pyb::str(b))));
  });
  g.def("_unsupported_operator_error", [](SciPyCSCCodeGenerator&, pyb::handle a, pyb::handle b) {
    return py_error(SciPyCSCCodeGenerator::_unsupported_operator_error(to_value(pyb::str(a)), to_value(pyb::str(b))));
  });
  g.def(
      "_emit_python_expr",
      [](SciPyCSCCodeGenerator& s, pyb::handle e, pyb::handle env) {
        return s._emit_python_expr(to_value(e), to_value(env));
      },
      pyb::arg("expr"), pyb::arg("env") = pyb::none());
  g.def("_emit_symbolic_expr", [](SciPyCSCCodeGenerator& s, pyb::handle e) { return s._emit_symbolic_expr(to_value(e)); },
        pyb::arg("expr"));
  g.def("_traverse_expression",
        [](SciPyCSCCodeGenerator& s, pyb::handle e) { return s._traverse_expression(to_value(e)); }, pyb::arg("expr"));

  // declarations, symbols, domains
  g.def(
      "_find_decl",
      [](SciPyCSCCodeGenerator& s, pyb::handle n, pyb::handle t) { return to_python(s._find_decl(to_value(n), to_value(t))); },
      pyb::arg("name"), pyb::arg("decl_type") = pyb::none());
  g.def(
      "_find_decls",
      [](SciPyCSCCodeGenerator& s, pyb::handle n, pyb::handle t) {
        return to_python(s._find_decls(to_value(n), to_value(t)));
      },
      pyb::arg("name"), pyb::arg("decl_type") = pyb::none());
  g.def(
      "_infer_var_bounds", [](SciPyCSCCodeGenerator& s, pyb::handle v) { return py_pair(s._infer_var_bounds(to_value(v))); },
      pyb::arg("vname"));
  g.def("_get_param_decl_map", [](SciPyCSCCodeGenerator& s) { return to_python(s._get_param_decl_map()); });
  g.def(
      "_lookup_var_or_param",
      [](SciPyCSCCodeGenerator& s, pyb::handle n, pyb::handle i, pyb::handle e, pyb::handle z) {
        // The flag goes through truthy, so any Python object counts by its truth value; a failing
        // truth test reads as false.
        return py_lookup(s._lookup_var_or_param(to_value(n), to_value(i), to_value(e), truthy(z)));
      },
      pyb::arg("name"), pyb::arg("indices") = pyb::none(), pyb::arg("env") = pyb::none(),
      pyb::arg("default_zero_if_missing") = false);
  g.def(
      "_resolve_param_value",
      [](SciPyCSCCodeGenerator& s, pyb::handle n, pyb::handle i, pyb::handle e, pyb::handle z) {
        return py_lookup(s._resolve_param_value(to_value(n), to_value(i), to_value(e), truthy(z)));
      },
      pyb::arg("name"), pyb::arg("indices") = pyb::none(), pyb::arg("env") = pyb::none(),
      pyb::arg("default_zero_if_missing") = false);
  g.def(
      "_resolve_variable",
      [](SciPyCSCCodeGenerator& s, pyb::handle n, pyb::handle i) -> pyb::object {
        auto r = s._resolve_variable(to_value(n), to_value(i));
        // An unresolved variable gives None instead of a lookup tuple.
        return r ? py_lookup(*r) : pyb::none();
      },
      pyb::arg("name"), pyb::arg("indices"));
  g.def(
      "_resolve_parameter",
      [](SciPyCSCCodeGenerator& s, pyb::handle n, pyb::handle i, pyb::handle e, pyb::handle z) {
        return py_lookup(s._resolve_parameter(to_value(n), to_value(i), to_value(e), truthy(z)));
      },
      pyb::arg("name"), pyb::arg("indices"), pyb::arg("env"), pyb::arg("default_zero_if_missing") = false);
  g.def(
      "_resolve_ast_parameter",
      [](SciPyCSCCodeGenerator& s, pyb::handle n, pyb::handle i) {
        return py_lookup(s._resolve_ast_parameter(to_value(n), to_value(i)));
      },
      pyb::arg("name"), pyb::arg("indices"));
  g.def(
      "_resolve_tuple_field",
      [](SciPyCSCCodeGenerator& s, pyb::handle t, pyb::handle f, pyb::handle v) {
        return to_python(s._resolve_tuple_field(to_value(t), to_value(f), to_value(v)));
      },
      pyb::arg("tuple_type"), pyb::arg("field"), pyb::arg("tuple_val"));
  g.def(
      "_convert_flat_kv_to_dict",
      [](SciPyCSCCodeGenerator&, pyb::handle d) { return to_python(SciPyCSCCodeGenerator::_convert_flat_kv_to_dict(to_value(d))); },
      pyb::arg("param_data"));
  g.def(
      "_eval_index",
      [](SciPyCSCCodeGenerator& s, pyb::handle i, pyb::handle e) { return to_python(s._eval_index(to_value(i), to_value(e))); },
      pyb::arg("idx"), pyb::arg("env"));
  g.def(
      "_note_symbolic_text", [](SciPyCSCCodeGenerator& s, pyb::handle t) { s._note_symbolic_text(to_value(t)); },
      pyb::arg("text"));
  g.def(
      "_unroll_iterators",
      [](SciPyCSCCodeGenerator& s, pyb::handle it, pyb::handle env) {
        return py_pair(s._unroll_iterators(to_value(it), to_value(env)));
      },
      pyb::arg("iterators"), pyb::arg("env") = pyb::none());
  g.def(
      "_eval_bound",
      [](SciPyCSCCodeGenerator& s, pyb::handle e, pyb::handle env) { return to_python(s._bound_value(to_value(e), to_value(env))); },
      pyb::arg("expr"), pyb::arg("env") = pyb::none());
  g.def(
      "_eval_bound_dynamic",
      [](SciPyCSCCodeGenerator& s, pyb::handle e, pyb::handle env) {
        // env must be a dict before the range bound is computed; the text "a range bound" is
        // passed along to _range_bound.
        if (!to_value(env).is_map()) throw ostrel::TypeError("env must be a dict");
        return s._range_bound(to_value(e), to_value(env), "a range bound");
      },
      pyb::arg("expr"), pyb::arg("env"));
  g.def(
      "_iterate_iterators_dynamic",
      [](SciPyCSCCodeGenerator& s, pyb::handle it, pyb::handle env) {
        pyb::list out;
        // Each (value, value) pair from the iteration becomes a two-item tuple in a new Python
        // list, in the order produced.
        for (const auto& p : s._iterate_iterators_dynamic(to_value(it), to_value(env))) out.append(py_pair(p));
        return out;
      },
      pyb::arg("iterators"), pyb::arg("outer_env"));
  g.def(
      "_get_tuple_set_names",
      [](SciPyCSCCodeGenerator& s, pyb::handle it) {
        pyb::set out;
        const Value names = s._get_tuple_set_names(to_value(it));
        // Only the keys of the returned map are used, which gives the Python set of tuple-set
        // names.
        for (const auto& kv : names.as_map()) out.add(to_python(kv.first));
        return out;
      },
      pyb::arg("iterators"));
  g.def(
      "_should_include_sum_term",
      [](SciPyCSCCodeGenerator& s, pyb::handle loop_vars, pyb::handle idx_tuple, pyb::handle names, pyb::handle env,
         pyb::handle index_constraint, pyb::handle expr, pyb::handle eval_env) {
        // Checked and converted first, so a list or dict passed as tuple_set_names is refused with
        // a TypeError before any evaluation.
        Value names_v = names_of(names);
        auto r = s._should_include_sum_term(to_value(loop_vars), to_value(idx_tuple), names_v, to_value(env),
                                            to_value(index_constraint), to_value(expr), to_value(eval_env));
        // The result comes back as a pair: the converted first value and the plain second value.
        return pyb::make_tuple(to_python(r.first), r.second);
      },
      pyb::arg("loop_vars"), pyb::arg("idx_tuple"), pyb::arg("tuple_set_names"), pyb::arg("env"),
      pyb::arg("index_constraint"), pyb::arg("expr"), pyb::arg("eval_env") = pyb::none());

  // naming
  g.def(
      "_multi_indexed_var_name",
      [](SciPyCSCCodeGenerator& s, pyb::handle expr, pyb::handle env, pyb::object cb) {
        ostrel::codegen::IndexEvalFn fn;
        // An empty or falsy callback leaves fn empty; only a truthy callable is wrapped.
        if (!cb.is_none() && truthy(cb)) {
          fn = [cb](const Value& node, const Value& e) {
            // The callback can run while generation holds no GIL, so it takes the GIL before
            // touching Python objects.
            pyb::gil_scoped_acquire gil;
            pyb::tuple items = ostrel::py::host_callback([&] {
              pyb::object r = cb(to_python(node), to_python(e));
              // Any iterable result is coerced to a tuple. A callback returning [coefs, 3] gives
              // two items; only 3 is kept, and the coefficient map is replaced by an empty map.
              return pyb::tuple(pyb::module_::import("builtins").attr("tuple")(r));
            });
            // A result of any length other than two is refused with a ValueError.
            if (items.size() != 2) throw pyb::value_error("index callback must return a pair");
            return EvalResult{Value::map(), to_value(items[1])};
          };
        }
        return s._multi_indexed_var_name(to_value(expr), to_value(env), fn);
      },
      pyb::arg("expr"), pyb::arg("env"), pyb::arg("eval_index_expr") = pyb::none());
  g.def("_is_tuple_indexed", [](SciPyCSCCodeGenerator& s, pyb::handle d) { return s._is_tuple_indexed(to_value(d)); },
        pyb::arg("decl"));
  g.def("_is_number_literal_index",
        [](SciPyCSCCodeGenerator&, pyb::handle d) { return SciPyCSCCodeGenerator::_is_number_literal_index(to_value(d)); },
        pyb::arg("dim"));
  g.def("_is_field_access_index",
        [](SciPyCSCCodeGenerator&, pyb::handle d) { return SciPyCSCCodeGenerator::_is_field_access_index(to_value(d)); },
        pyb::arg("dim"));
  g.def(
      "_extract_field_access_index",
      [](SciPyCSCCodeGenerator& s, pyb::handle d, pyb::handle e) {
        return to_python(s._extract_field_access_index(to_value(d), to_value(e)));
      },
      pyb::arg("dim"), pyb::arg("env"));
  g.def(
      "_extract_tuple_index",
      [](SciPyCSCCodeGenerator& s, pyb::handle d, pyb::handle e) { return to_python(s._extract_tuple_index(to_value(d), to_value(e))); },
      pyb::arg("dim"), pyb::arg("env"));
  g.def(
      "_extract_normal_index",
      [](SciPyCSCCodeGenerator& s, pyb::handle d, pyb::handle e) { return to_python(s._extract_normal_index(to_value(d), to_value(e))); },
      pyb::arg("dim"), pyb::arg("env"));
  // Returns its argument unchanged, so the index reaches the caller as the same object.
  g.def("_normalize_index_for_varname", [](SciPyCSCCodeGenerator&, pyb::object idx) { return idx; }, pyb::arg("idx"));
  g.def(
      "_format_varname",
      [](SciPyCSCCodeGenerator&, pyb::handle b, pyb::handle i, pyb::handle t) {
        // indices may be any iterable, since it is turned into a list first; the flag is reduced
        // to a boolean Value through truthy.
        return SciPyCSCCodeGenerator::_format_varname(to_value(b), to_value(pyb::module_::import("builtins").attr("list")(i)),
                                                      Value(truthy(t)));
      },
      pyb::arg("base"), pyb::arg("indices"), pyb::arg("is_tuple_indexed"));

  // evaluation bridge
  g.def(
      "_eval_expr",
      [](SciPyCSCCodeGenerator& s, pyb::handle e, pyb::handle env) { return py_eval(s._eval_expr(to_value(e), to_value(env))); },
      pyb::arg("expr"), pyb::arg("env") = pyb::none());
  g.def(
      "_eval_index_expr",
      [](SciPyCSCCodeGenerator& s, pyb::handle e, pyb::handle env) {
        // Same conversion and tuple shape as the evaluator's own _eval_index_expr binding, but
        // reached through the generator.
        return py_eval(s._eval_index_expr(to_value(e), to_value(env)));
      },
      pyb::arg("dim_expr"), pyb::arg("env"));
}
