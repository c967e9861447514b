// Evaluator core: the entry operation, the dispatch of node kinds to
// handlers, the rewrite of implications, the literal fallback and the check
// of every handler's result; the literal and conditional handlers; the
// generator's bridge.
#include "codegen/eval/evaluator.h"
#include "codegen/node_kind.h"
#include "codegen/numbers/exact_number.h"

#include <functional>
#include <string_view>
#include <utility>

#include "codegen/eval/eval_support.h"
#include "codegen/generator.h"
#include "core/errors.h"
#include "core/stop.h"

namespace ostrel::codegen {

using namespace eval_support;

// Maps each node kind to its handler as a member-function pointer. Any kind not listed gives
// nullptr, which eval sends to the literal fallback. Implies and Constraint never reach this
// switch, because eval settles them first.
ExpressionEvaluator::Handler ExpressionEvaluator::_get_handler(NodeKind kind) {
  switch (kind) {
    case NodeKind::Number: return &ExpressionEvaluator::_eval_number;
    case NodeKind::BooleanLiteral: return &ExpressionEvaluator::_eval_boolean_literal;
    case NodeKind::TupleLiteral: return &ExpressionEvaluator::_eval_tuple_literal;
    case NodeKind::Paren: return &ExpressionEvaluator::_eval_parenthesized_expression;
    case NodeKind::Conditional: return &ExpressionEvaluator::_eval_conditional;
    case NodeKind::Name: return &ExpressionEvaluator::_eval_name;
    case NodeKind::IndexedName: return &ExpressionEvaluator::_eval_indexed_name;
    case NodeKind::NameReferenceIndex: return &ExpressionEvaluator::_eval_name_reference_index;
    case NodeKind::IndexExpr: return &ExpressionEvaluator::_eval_index_expr;
    case NodeKind::FieldAccess: return &ExpressionEvaluator::_eval_field_access;
    case NodeKind::Binop: return &ExpressionEvaluator::_eval_binop;
    case NodeKind::Uminus: return &ExpressionEvaluator::_eval_uminus;
    case NodeKind::Not: return &ExpressionEvaluator::_eval_not;
    case NodeKind::And: return &ExpressionEvaluator::_eval_and;
    case NodeKind::Or: return &ExpressionEvaluator::_eval_or;
    case NodeKind::Sum: return &ExpressionEvaluator::_eval_sum;
    case NodeKind::Minl: return &ExpressionEvaluator::_eval_minl;
    case NodeKind::Maxl: return &ExpressionEvaluator::_eval_maxl;
    default: return nullptr;
  }
}

// The order of steps matters. After check_stop and the argument checks, eval takes these steps in
// turn: the implies rewrite, the constant 0.0 for constraints, the exact ground path, a handler,
// and finally the literal fallback. Only handler results pass through _check_result; ground and
// constraint results are returned as they are.
EvalResult ExpressionEvaluator::eval(const Value& expr, const Value& env_in) {
  core::check_stop();
  require_map(expr, "expr");
  if (!env_in.is_none() && !env_in.is_map()) {
    throw TypeError(std::string("eval() argument 'env' must be a dict or None, not '") + env_in.type_name() + "'");
  }
  // The debug level is read once per generation by the generator.
  const bool debug = parent._debug_logging;
  // (read in place: every node of every expression passes here)
  static const Value kNoType;
  // kNoType is a none value, so `type` can stay a reference when "type" is absent. The debug log
  // prints that none before the text check below rejects it.
  const Value* type_entry = expr.find_text("type");
  const Value& type = type_entry ? *type_entry : kNoType;
  if (debug) {
    eval_logger().debug("[EVAL_ENTRY] type=" + type.str() + ", expr=" + expr.str() + ", env=" + env_in.str());
  }
  // fresh_env is built only when env_in is none. `env` refers to one of the two, and both outlive
  // the call.
  Value fresh_env;
  if (env_in.is_none()) fresh_env = Value::map();
  const Value& env = env_in.is_none() ? fresh_env : env_in;
  if (!type.is_text()) throw parent._unsupported_type_error("expr", "missing or non-string 'type'");
  const std::string& t = type.as_text();
  // (the kind read once, as an enumeration)
  const NodeKind kind = kind_of_text(t);
  // For example, {type: implies, left: A, right: B} becomes {type: or, left: {type: not, value:
  // A}, right: B}. It is evaluated again under the same env, so the ground path or the or handler
  // decides it.
  if (kind == NodeKind::Implies) return eval(_rewrite_implies(expr), env);
  // A constraint node counts as ground with value 0.0. It skips the ground path and every handler.
  if (kind == NodeKind::Constraint) return {Value::map(), Value(0.0)};
  // a ground expression (numbers and data): the evaluator of ground
  // expressions computes it exactly
  if (const std::optional<ExactNumber> v = parent._ground_number(expr, env)) {
    EvalResult result{Value::map(), v->to_value()};
    if (debug) eval_logger().debug("[EVAL] Ground expression of type '" + t + "': " + result.value.str());
    return result;
  }
  Handler handler = _get_handler(kind);
  // The whole type value is passed on, not just its text, so the fallback can test it itself.
  if (handler == nullptr) return _handle_literal_fallback(type, expr, env);
  EvalResult result = (this->*handler)(expr, env);
  if (debug) {
    eval_logger().debug("[EVAL] Handler for type '" + t + "' returned: " + pair_text(result) + " (type: tuple)");
  }
  return _check_result(t, std::move(result), debug);
}

// Normalises a handler's value. An int becomes what ExactNumber hands on: 7 becomes 7.0, but 2^53
// + 1 stays an int. A truth becomes a double. Doubles, texts and tuples pass unchanged. A map
// passes only while a record window is open. Any other kind fails, and a list gets the message
// about sets and arrays.
EvalResult ExpressionEvaluator::_check_result(const std::string& t, EvalResult result, bool debug) {
  Value& val = result.value;
  if (debug) {
    eval_logger().debug("[EVAL] Handler for type '" + t + "' returned tuple: coef=" + result.coefs.str() +
                        ", val=" + val.str() + " (type(val): " + class_name(val) + ")");
  }
  switch (val.kind()) {
    case Value::Kind::Int:
      // a double, but for an integer a double does not hold (ExactNumber)
      val = ExactNumber::of_int(val.as_int()).to_value();
      return result;
    case Value::Kind::Bool:
      val = Value(val.as_double());
      return result;
    case Value::Kind::Double:
    case Value::Kind::Text:
    case Value::Kind::Tuple:
      return result;
    case Value::Kind::Map:
      // record_windows_ counts open record windows. Outside them, a map value is an error.
      if (record_windows_ > 0) return result;
      {
        std::string tail =
            "' returned tuple with dict value: " + val.str() + ", which is not allowed by type signature.";
        eval_logger().error("[EVAL] Handler for type '" + t + tail);
        throw with_located_message(ModelError("ExpressionEvaluator.eval: handler for type '" + t + tail),
                                   "cannot evaluate this expression (internal error)");
      }
    default: {
      std::string tail = "' returned non-tuple result: " + pair_text(result);
      eval_logger().error("[EVAL] Handler for type '" + t + tail);
      throw with_located_message(ModelError("ExpressionEvaluator.eval: handler for type '" + t + tail),
                                 val.is_list() ? "a set or an array cannot stand here, where one value is needed"
                                               : "cannot evaluate this expression (internal error)");
    }
  }
}

// Builds a new map from copies of left and right. The input node is left unchanged.
Value ExpressionEvaluator::_rewrite_implies(const Value& expr) {
  Value left = expr.at("left");
  Value right = expr.at("right");
  return Value::map({{"type", "or"}, {"left", Value::map({{"type", "not"}, {"value", left}})}, {"right", right}});
}

// Only number_literal_index and string_literal nodes pass their stored "value" through
// unevaluated. Every other kind without a handler raises NotImplementedError. env is unused.
EvalResult ExpressionEvaluator::_handle_literal_fallback(const Value& t, const Value& expr, const Value&) {
  if (t.is_text() && (t.as_text() == "number_literal_index" || t.as_text() == "string_literal")) {
    return {Value::map(), expr.at("value")};
  }
  throw with_located_message(NotImplementedError("Expression type '" + expr.get("type").str() +
                                                "' is not supported by the SciPy code generator."),
                             "this expression cannot be computed here");
}

// ({}, 3) gives 3. A pair whose first item is not a map, or a tuple of any other length, is
// returned unchanged.
Value ExpressionEvaluator::_extract_index_value(const Value& idx) {
  if (idx.is_tuple() && idx.as_tuple().size() == 2 && idx.as_tuple()[0].is_map()) return idx.as_tuple()[1];
  return idx;
}

// An unset _allow_symbolic_bool counts as being outside a constraint context.
bool ExpressionEvaluator::_in_constraint_context() const { return parent._allow_symbolic_bool.value_or(false); }

Value ExpressionEvaluator::_symbolic(std::string text) {
  Value v(std::move(text));
  parent._note_symbolic_text(v);
  return v;
}

// ---- literal and conditional nodes

EvalResult ExpressionEvaluator::_eval_number(const Value& expr, const Value&) {
  // The stored value is returned as it is. _check_result then turns an int such as 4 into 4.0.
  return {Value::map(), expr.at("value")};
}

EvalResult ExpressionEvaluator::_eval_boolean_literal(const Value& expr, const Value&) {
  // Any truthy stored value gives 1.0, anything else 0.0, with an empty coefficient map.
  return {Value::map(), Value(expr.get("value").truthy() ? 1.0 : 0.0)};
}

// convert is a std::function so the lambda can call itself for nested tuple literals. Boolean
// literal members stay truths, not the 1.0 of _eval_boolean_literal. Other nodes keep only their
// value, and their coefficient map is dropped. For example, elements [{type: number, value: 2},
// {type: boolean_literal, value: true}, "a"] give (2.0, true, "a").
EvalResult ExpressionEvaluator::_eval_tuple_literal(const Value& expr, const Value& env) {
  // Members: nested tuple literals stay tuples, boolean literals stay
  // booleans, other nodes contribute their value, plain values stay.
  std::function<Value(const Value&)> convert = [&](const Value& node) -> Value {
    ValueVector out;
    for (const Value& m : iterate(node.at("elements"))) {
      if (!m.is_map()) {
        out.push_back(m);
        continue;
      }
      const Value kind = m.get("type");
      if (kind == "tuple_literal") {
        out.push_back(convert(m));
      } else if (kind == "boolean_literal") {
        out.push_back(Value(m.get("value").truthy()));
      } else {
        Value v = eval(m, env).value;
        if (!(v.is_number() || v.is_text() || v.is_tuple())) {
          throw with_located_message(
              ModelError(std::string("Tuple element evaluated to unsupported type: ") + class_name(v)),
              "a component of a tuple is " + message_value_text(v) + ", not a number, a text or a tuple");
        }
        out.push_back(v);
      }
    }
    return Value::tuple(std::move(out));
  };
  return {Value::map(), convert(expr)};
}

EvalResult ExpressionEvaluator::_eval_parenthesized_expression(const Value& expr, const Value& env) {
  // The inner eval checks its own result. The outer eval then passes it through _check_result a
  // second time.
  return eval(expr.at("expression"), env);
}

// The condition must evaluate with an empty coefficient map; a non-map coefficient value also
// fails. Only the branch chosen by the condition's truth is evaluated, so the other branch may
// hold nodes that would fail.
EvalResult ExpressionEvaluator::_eval_conditional(const Value& expr, const Value& env) {
  EvalResult cond = eval(expr.at("condition"), env);
  if (!cond.coefs.is_map() || !cond.coefs.as_map().empty()) {
    throw parent._unsupported_type_error("conditional", "non-ground condition");
  }
  return eval(cond.value.truthy() ? expr.at("then") : expr.at("else"), env);
}

}  // namespace ostrel::codegen
