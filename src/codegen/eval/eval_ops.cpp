// Binary operators, negation, comparisons and boolean connectives.
#include <cmath>
#include <optional>

#include "codegen/eval/eval_support.h"
#include "codegen/eval/evaluator.h"
#include "codegen/numbers/exact_number.h"
#include "codegen/generator.h"
#include "core/errors.h"

namespace ostrel::codegen {

using namespace eval_support;

namespace {

// A truth value of decision variables where only a number can stand.
ModelError outside_constraint(ModelError e) {
  return with_located_message(std::move(e),
                              "a truth value of decision variables (a comparison, '!', '&&', '||') can stand in a "
                              "constraint only, not here");
}

bool is_bool_expr(const Value& e) {
  if (!e.is_map()) return false;
  const Value t = e.get("type");
  if (t == "boolean_literal") return true;
  return t == "binop" && e.get("sem_type") == "boolean";
}

bool text_or_tuple(const Value& v) { return v.is_text() || v.is_tuple(); }

// "(l) op (r)" from the plain text forms of the two values.
std::string joined(const Value& l, const std::string& op, const Value& r) {
  return "(" + l.str() + ") " + op + " (" + r.str() + ")";
}

struct Operands {
  Value lc, lv, rc, rv;
};

// Both operand nodes evaluated, the left one first.
Operands eval_operands(ExpressionEvaluator& ev, const Value& left, const Value& right, const Value& env) {
  require_map(left, "left");
  require_map(right, "right");
  EvalResult l = ev.eval(left, env);
  EvalResult r = ev.eval(right, env);
  return {std::move(l.coefs), std::move(l.value), std::move(r.coefs), std::move(r.value)};
}

// A text or tuple operand makes a product or quotient symbolic text; with
// variables on either side there is no linear form.
std::optional<EvalResult> symbolic_product(const Operands& o, const char* op) {
  if (!text_or_tuple(o.lv) && !text_or_tuple(o.rv)) return std::nullopt;
  if (non_ground(o.lc) || non_ground(o.rc)) {
    throw with_located_message(
        SciPyCSCCodeGenerator::_unsupported_type_error("nonlinear term",
                                                       std::string("variable ") + op + " non-numeric value"),
        std::string("'") + op + "' between decision variables and a text or a tuple is not supported");
  }
  return EvalResult{Value::map(), Value(joined(o.lv, op, o.rv))};
}

// The constant of l + r (l - r) as a declaration computes it. The value
// part of a form with decision variables and no constant (x, 2*x) is the
// 0.0 that stands for no constant: an integer beside it stays exact.
Value constant_sum(const Operands& o, bool subtract, bool integers) {
  const bool l_none = non_ground(o.lc) && o.lv.is_double() && o.lv.as_double() == 0.0;
  const bool r_none = non_ground(o.rc) && o.rv.is_double() && o.rv.as_double() == 0.0;
  if (l_none && o.rv.is_int()) {
    const ExactNumber r = ExactNumber::of_int(o.rv.as_int());
    return (subtract ? r.negated() : r).to_value();
  }
  if (r_none && o.lv.is_int()) return ExactNumber::of_int(o.lv.as_int()).to_value();
  static_cast<void>(as_number(o.lv) + as_number(o.rv));  // (numbers only: a TypeError otherwise)
  return ExactNumber::of(o.lv).plus(ExactNumber::of(o.rv), subtract, integers).to_value();
}

}  // namespace

EvalResult ExpressionEvaluator::_eval_binop(const Value& expr, const Value& env) {
  const Value left = expr.at("left");
  const Value right = expr.at("right");
  const Value op = expr.at("op");
  const std::string o = op.is_text() ? op.as_text() : std::string();
  if (o == "!=" && is_bool_expr(left) && is_bool_expr(right)) {
    // Two ground truths compare by value; over decision variables the
    // exclusive or is a binary of the boolean encoding, linked by its rows.
    const Operands ops = eval_operands(*this, left, right, env);
    auto ground = [](const Value& c, const Value& v) { return c.is_map() && c.as_map().empty() && v.is_number(); };
    if (ground(ops.lc, ops.lv) && ground(ops.rc, ops.rv)) {
      return {Value::map(), Value(ops.lv.truthy() != ops.rv.truthy() ? 1.0 : 0.0)};
    }
    if (!parent._logic.active) {
      throw ModelError("Boolean != over decision variables outside the constraint pass");
    }
    Value name = parent._bool_expr_var(expr, env);
    return {Value::map({{"type", "aux_var"}, {"name", name}, {"sem_type", "boolean"}}), Value(0.0)};
  }
  if (o == "==") return _eval_equality(expr, env);
  const bool integers = expr.get("sem_type") == "int";
  if (o == "+" || o == "-") return _sum_of(left, right, env, o == "-", integers);
  if (o == "*") return _product_of(left, right, env, integers);
  if (o == "/") return _handle_binop_div(left, right, env);
  if (o == "!=" || o == "<" || o == ">" || o == "<=" || o == ">=") return _handle_binop_cmp(left, right, op, env);
  throw parent._unsupported_operator_error("binop", op);
}

// Equality compares values: numbers numerically (1 == 1.0), texts as texts,
// tuples item by item. With variables on either side it is symbolic text
// in the constraint build context and an error elsewhere.
EvalResult ExpressionEvaluator::_eval_equality(const Value& expr, const Value& env) {
  const Value left = expr.at("left");
  const Value right = expr.at("right");
  auto [lc, lv] = eval(left, env);
  auto [rc, rv] = eval(right, env);
  auto substitute = [&](const Value& node, Value& v) {
    if (node.get("type") == "name") {
      const Value name = node.get("value");
      if (name.is_text() && env.has(name)) v = env.at(name);
    }
  };
  substitute(left, lv);
  substitute(right, rv);
  if (non_ground(lc) || non_ground(rc)) {
    if (_in_constraint_context()) return {Value::map(), Value(joined(lv, "==", rv))};
    throw outside_constraint(ModelError("Non-ground boolean == outside constraint build context"));
  }
  return {Value::map(), Value(lv == rv)};
}

EvalResult ExpressionEvaluator::_handle_binop_add(const Value& left, const Value& right, const Value& env) {
  return _sum_of(left, right, env, false, false);
}

EvalResult ExpressionEvaluator::_handle_binop_sub(const Value& left, const Value& right, const Value& env) {
  return _sum_of(left, right, env, true, false);
}

EvalResult ExpressionEvaluator::_sum_of(const Value& left, const Value& right, const Value& env, bool subtract,
                                        bool integers) {
  const Operands o = eval_operands(*this, left, right, env);
  Value coef = merge_coefs(o.lc, o.rc, subtract ? -1.0 : 1.0);
  if (text_or_tuple(o.lv) || text_or_tuple(o.rv)) return {coef, Value(joined(o.lv, subtract ? "-" : "+", o.rv))};
  return {coef, constant_sum(o, subtract, integers)};
}

EvalResult ExpressionEvaluator::_eval_uminus(const Value& expr, const Value& env) {
  auto [c, v] = eval(expr.at("value"), env);
  Value coef = scale_coefs(c, -1.0);
  if (text_or_tuple(v)) return {coef, Value("-(" + v.str() + ")")};
  if (v.is_int() && v.as_int() == INT64_MIN && expr.get("sem_type") == "int")
    throw OverflowError("integer overflow in '-': -(" + v.str() + ") is beyond 64 bits");
  if (v.is_int()) return {coef, ExactNumber::of_int(v.as_int()).negated().to_value()};
  return {coef, Value(-as_number(v))};
}

EvalResult ExpressionEvaluator::_handle_binop_mul(const Value& left, const Value& right, const Value& env) {
  return _product_of(left, right, env, false);
}

EvalResult ExpressionEvaluator::_product_of(const Value& left, const Value& right, const Value& env, bool integers) {
  const Operands o = eval_operands(*this, left, right, env);
  if (auto symbolic = symbolic_product(o, "*")) return *symbolic;
  const bool lng = non_ground(o.lc), rng = non_ground(o.rc);
  if (lng && rng) throw parent._unsupported_type_error("nonlinear term", "variable * variable");
  // an integer times a form of integer coefficients over float columns
  // ((v*x)*v) multiplies integers too
  // (asked only where a product reaches 2^63)
  auto integer_factors = [&](const Value& coefs, double s, const Value& form, const Value& factor) {
    if (integers) return true;
    double largest = 0.0;
    for (const auto& [k, c] : coefs.as_map())
      if (c.is_number()) largest = std::max(largest, std::fabs(c.as_double()));
    if (!(largest * std::fabs(s) >= 0x1p63)) return false;
    return parent._written_as_integer(factor, env) && parent._integer_coefficients(form, env);
  };
  if (lng) {
    const double s = as_number(o.rv);
    return {scale_coefs(o.lc, o.rv, integer_factors(o.lc, s, left, right)), Value(as_number(o.lv) * s)};
  }
  if (rng) {
    const double s = as_number(o.lv);
    return {scale_coefs(o.rc, o.lv, integer_factors(o.rc, s, right, left)), Value(s * as_number(o.rv))};
  }
  static_cast<void>(as_number(o.lv) + as_number(o.rv));  // (numbers only: a TypeError otherwise)
  return {Value::map(), ExactNumber::of(o.lv).times(ExactNumber::of(o.rv), integers).to_value()};
}

EvalResult ExpressionEvaluator::_handle_binop_div(const Value& left, const Value& right, const Value& env) {
  const Operands o = eval_operands(*this, left, right, env);
  if (auto symbolic = symbolic_product(o, "/")) return *symbolic;
  if (non_ground(o.rc)) throw parent._unsupported_type_error("nonlinear term", "division by variable");
  double d = 0.0;
  try {
    d = o.rv.to_double();
  } catch (const Error&) {
    throw parent._unsupported_type_error("division", "non-numeric divisor");
  }
  if (std::fabs(d) < 1e-12) throw ModelError("Division by zero");
  const double r = 1.0 / d;
  if (non_ground(o.lc)) return {scale_coefs(o.lc, r), Value(r * as_number(o.lv))};
  // (one rounding: 11 / 9 is the double nearest to the quotient)
  return {Value::map(), Value(as_number(o.lv) / d)};
}

EvalResult ExpressionEvaluator::_handle_binop_cmp(const Value& left, const Value& right, const Value& op,
                                                  const Value& env) {
  require_map(env, "env");
  if (!op.is_text()) throw TypeError("argument 'op' must be a str");
  const std::string& o = op.as_text();
  auto [lc, lv, rc, rv] = eval_operands(*this, left, right, env);
  auto non_ground_path = [&](const char* message) -> EvalResult {
    if (_in_constraint_context()) return {Value::map(), Value(joined(lv, o, rv))};
    throw outside_constraint(ModelError(message));
  };
  if (o == "!=") {
    // Inequality is the negation of equality: ground texts and tuples
    // compare by value in any context.
    if (non_ground(lc) || non_ground(rc)) {
      return non_ground_path("Non-ground boolean comparison outside constraint build context");
    }
    auto comparable = [](const Value& v) { return v.is_number() || v.is_text() || v.is_tuple(); };
    if (comparable(lv) && comparable(rv)) return {Value::map(), Value(lv != rv ? 1.0 : 0.0)};
    return {Value::map(), Value(lv.truthy() != rv.truthy() ? 1.0 : 0.0)};
  }
  if (!non_ground(lc) && !non_ground(rc) && ((lv.is_text() && rv.is_text()) || (lv.is_tuple() && rv.is_tuple()))) {
    // Ground texts order as texts (code point by code point), tuples field
    // by field, in filters and rows alike, as the front end computes them.
    int c = 0;
    try {
      c = compare(lv, rv, o.c_str());
    } catch (const Error&) {
      return non_ground_path("Non-numeric comparison outside constraint build context");
    }
    const bool holds = o == "<" ? c < 0 : o == ">" ? c > 0 : o == "<=" ? c <= 0 : c >= 0;
    return {Value::map(), Value(holds ? 1.0 : 0.0)};
  }
  if (non_ground(lc) || non_ground(rc) || text_or_tuple(lv) || text_or_tuple(rv)) {
    return non_ground_path("Non-ground boolean comparison outside constraint build context");
  }
  if (!lv.is_number() || !rv.is_number()) {
    return non_ground_path("Non-numeric comparison outside constraint build context");
  }
  if (o != "<" && o != ">" && o != "<=" && o != ">=") throw parent._unsupported_operator_error("binop", op);
  // integers exactly (past 2^53 too), an integer beside a float by their
  // values, as '==' compares them and as the front end decides a filter
  const int c = compare(lv, rv, o.c_str());
  const bool holds = o == "<" ? c < 0 : o == ">" ? c > 0 : o == "<=" ? c <= 0 : c >= 0;
  return {Value::map(), Value(holds ? 1.0 : 0.0)};
}

EvalResult ExpressionEvaluator::_eval_not(const Value& expr, const Value& env) {
  auto [c, v] = eval(expr.at("value"), env);
  if (non_ground(c) || v.is_text()) {
    if (_in_constraint_context()) return {Value::map(), Value("!(" + v.str() + ")")};
    throw outside_constraint(ModelError("Non-ground boolean NOT outside constraint build context"));
  }
  return {Value::map(), Value(v.truthy() ? 0.0 : 1.0)};
}

namespace {

template <class Decide>
EvalResult connective(ExpressionEvaluator& ev, bool in_context, const Value& expr, const Value& env,
                      const char* joiner, const char* message, Decide decide) {
  auto [lc, lv] = ev.eval(expr.at("left"), env);
  auto [rc, rv] = ev.eval(expr.at("right"), env);
  if (non_ground(lc) || non_ground(rc) || lv.is_text() || rv.is_text()) {
    if (in_context) return {Value::map(), Value(joined(lv, joiner, rv))};
    throw outside_constraint(ModelError(message));
  }
  return {Value::map(), Value(decide(lv.truthy(), rv.truthy()) ? 1.0 : 0.0)};
}

}  // namespace

EvalResult ExpressionEvaluator::_eval_and(const Value& expr, const Value& env) {
  return connective(*this, _in_constraint_context(), expr, env, "&&",
                    "Non-ground boolean AND outside constraint build context", [](bool a, bool b) { return a && b; });
}

EvalResult ExpressionEvaluator::_eval_or(const Value& expr, const Value& env) {
  return connective(*this, _in_constraint_context(), expr, env, "||",
                    "Non-ground boolean OR outside constraint build context", [](bool a, bool b) { return a || b; });
}

}  // namespace ostrel::codegen
