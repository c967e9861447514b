// The index path: evaluates a node in an index position to the integer,
// text or tuple by which data entries and variable keys are addressed.
#include "codegen/eval/eval_support.h"
#include "codegen/eval/evaluator.h"
#include "codegen/generator.h"
#include "codegen/numbers/exact_number.h"
#include "codegen/numbers/ground_arith.h"
#include "core/errors.h"

namespace ostrel::codegen {

using namespace eval_support;

namespace {

// a op b of two integers, by the arithmetic of ground expressions (refused
// past 64 bits).
Value checked_int(std::int64_t a, std::int64_t b, const std::string& op) {
  return ground::to_value(ground::arith(op, ground::integer(a), ground::integer(b)));
}

}  // namespace

Value ExpressionEvaluator::_index_tuple_element(const Value& element, const Value& env) {
  if (!element.is_map()) return element;
  if (element.get("type") == "tuple_literal") {
    ValueVector out;
    for (const Value& e : iterate(element.at("elements"))) out.push_back(_index_tuple_element(e, env));
    return Value::tuple(std::move(out));
  }
  return _index_value(element, env);
}

EvalResult ExpressionEvaluator::_eval_index_expr(const Value& dim_expr, const Value& env) {
  require_map(dim_expr, "dim_expr");
  require_map(env, "env");
  const Value type = dim_expr.get("type");
  // A field access (also inside parentheses) keeps its coefficients; every
  // other index is ground.
  if (type == "field_access_index" || type == "field_access") {
    auto [c, v] = _eval_field_access(dim_expr, env);
    return {c, narrow(v)};
  }
  if (type == "parenthesized_expression") return _eval_index_expr(dim_expr.at("expression"), env);
  return {Value::map(), _index_value(dim_expr, env)};
}

Value ExpressionEvaluator::_index_value(const Value& dim_expr, const Value& env) {
  require_map(dim_expr, "dim_expr");
  require_map(env, "env");
  const Value type = dim_expr.get("type");
  const std::string t = type.is_text() ? type.as_text() : std::string();
  // A loop value is a genuine set member and keeps its kind ("007" stays a
  // text); a datum or an unbound name that spells an integer becomes it.
  auto bound_or_datum = [&](const Value& name) {
    if (env.has(name)) return narrow(env.at(name));
    const Value v = parent.data_dict.has(name) ? parent.data_dict.at(name) : name;
    return v.is_double() ? narrow(v) : numeric_text_to_int(v);
  };
  if (t == "field_access_index" || t == "field_access") return narrow(_eval_field_access(dim_expr, env).value);
  if (t == "number_literal_index") return narrow(dim_expr.at("value"));
  if (t == "name_reference_index") return bound_or_datum(dim_expr.get("name"));
  if (t == "name") return bound_or_datum(dim_expr.get("value"));
  if (t == "string_literal") return dim_expr.get("value");
  if (t == "binop" || t == "uminus") {
    // arithmetic of numbers: the evaluator of ground expressions
    if (const std::optional<ExactNumber> v = parent._ground_number(dim_expr, env)) return narrow(v->to_value());
  }
  if (t == "binop") {
    const Value l = _index_value(dim_expr.at("left"), env);
    const Value r = _index_value(dim_expr.at("right"), env);
    const Value op = dim_expr.at("op");
    if (l.is_integral() && r.is_integral()) {
      const std::string o = op.is_text() ? op.as_text() : std::string();
      if (o != "+" && o != "-" && o != "*") throw parent._unsupported_operator_error("index", op);
      return checked_int(l.as_int(), r.as_int(), o);
    }
    return _symbolic("(" + l.str() + " " + op.str() + " " + r.str() + ")");
  }
  if (t == "uminus") {
    const Value v = _index_value(dim_expr.at("value"), env);
    if (v.is_text()) return _symbolic("-(" + v.str() + ")");
    const Value n = narrow(v);
    if (n.is_integral()) return checked_int(0, n.as_int(), "-");
    if (n.is_double()) return Value(-n.as_double());
    throw with_located_message(TypeError(std::string("bad operand type for unary -: '") + n.type_name() + "'"),
                               "'-' needs a number, not " + message_value_text(n));
  }
  if (t == "parenthesized_expression") return _index_value(dim_expr.at("expression"), env);
  if (t == "minl" || t == "maxl") {
    const Value v = (t == "minl" ? _eval_minl(dim_expr, env) : _eval_maxl(dim_expr, env)).value;
    return narrow(v);
  }
  if (t == "tuple_literal") {
    ValueVector out;
    for (const Value& e : iterate(dim_expr.at("elements"))) out.push_back(_index_tuple_element(e, env));
    return Value::tuple(std::move(out));
  }
  if (t == "indexed_name") {
    // An indexed reference inside an index stands for its value.
    auto [c, v] = eval(dim_expr, env);
    const Value name = dim_expr.get("name");
    if (non_ground(c)) {
      throw ModelError("Index '" + name.str() + "' refers to a decision variable; an index must be ground");
    }
    if (!(v.is_number() || v.is_text() || v.is_tuple())) {
      throw with_located_message(
          ModelError("Index '" + name.str() + "' evaluates to " + class_name(v) + ", which cannot be an index"),
          "the index '" + name.str() + "[...]' is " + message_value_text(v) + ", not a number, a text or a tuple");
    }
    return narrow(v);
  }
  if (dim_expr.has("value")) return narrow(dim_expr.at("value"));
  if (dim_expr.has("name")) {
    const Value name = dim_expr.at("name");
    return narrow(env.has(name) ? env.at(name) : name);
  }
  throw with_located_message(parent._unsupported_type_error("index expr", type),
                             "this kind of index is not supported (an index is a value, a name, an element or "
                             "arithmetic on these)");
}

}  // namespace ostrel::codegen
