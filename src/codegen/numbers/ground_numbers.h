// The evaluator of ground expressions: the value of an expression of numbers
// and data (no decision variables), computed over the exact number type
// with the operators of ground_arith.h. The front end (declarations, data,
// filters, folding), the generator (range bounds, filters, the constants of
// rows and of the objective, dexprs, the compiled road) all compute a ground
// expression through it; what differs between them is only where a value
// comes from, which a host gives:
//
//   struct Host {
//     using Env = ...;  // the iterator bindings
//     // The value of a node the evaluator does not compute itself (a name,
//     // an element, a field, a function other than abs/min/max).
//     Value value(const Value& node, NodeKind kind, Env& env);
//     // Whether a number that node gave is typed int.
//     bool integer_typed(const Value& node, NodeKind kind, const Value& value, Env& env);
//     // `op` (+ - == != < > <= >=) over operands that are not both numbers
//     // (texts, tuples): the value, or throws.
//     Value others(const std::string& op, const Value& a, const Value& b);
//     // Calls body(e) once per combination of a sum's or aggregate's
//     // iterators that its filter keeps, e the bindings with its names.
//     template <class F> void for_each(const Value& node, Env& env, F&& body);
//     // A value that is no number where one is needed (`what` says
//     // where; none: no value at all): the host's refusal, or its own road.
//     [[noreturn]] void not_a_number(const std::string& what, const Value& v);
//     // The truth of a value that is neither a number nor a truth.
//     bool truth_of(const Value& v);
//     // A failure of the operators (OverflowError, ZeroDivisionError,
//     // ValueError), as the host reports one.
//     [[noreturn]] void fail(const Error& e);
//   };
//
// Truths (comparisons, !, &&, ||, =>) are the integers 0 and 1, marked as
// truths. The node kinds computed here: number, boolean_literal,
// parenthesized_expression, uminus, binop (+ - * / div mod % and the
// comparisons), not, and, or, implies, conditional, minl, maxl, call of abs
// / min / max / maxl / minl, sum, and the aggregates sum / prod / count /
// min / max.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "codegen/node_kind.h"
#include "codegen/numbers/ground_arith.h"
#include "core/errors.h"
#include "core/value.h"

namespace ostrel::codegen::ground {

// A value of the evaluator: a number, or (texts, tuples, sets) a value.
struct Ground {
  ExactNumber number;
  Value other;
  bool is_number = true;
  bool is_truth = false;  // a truth (0 or 1)

  static Ground of(ExactNumber n) { return {std::move(n), Value(), true, false}; }
  static Ground of_truth(bool t) { return {truth_number(t), Value(), true, true}; }
  static Ground of_other(Value v) { return {ExactNumber(), std::move(v), false, false}; }
  // The value: a truth as a boolean, a number by to_value.
  Value value() const {
    if (!is_number) return other;
    if (is_truth) return Value(number.sign() != 0);
    return to_value(number);
  }
};

template <class Host>
class GroundNumbers {
 public:
  using Env = typename Host::Env;
  explicit GroundNumbers(Host& host) : host_(host) {}

  // The value of a node.
  Ground eval(const Value& node, Env& env) {
    return guarded([&] { return value_of(node, env); });
  }

  // The value of a node where it is held as a value (to_value): the same,
  // but its last operation of floats over operands that are their doubles
  // exactly is done in doubles, which round it once as the exact result
  // would be rounded when held (i / 7 needs no rational).
  Ground eval_held(const Value& node, Env& env) {
    return guarded([&] { return held(node, kind_of(node), env); });
  }

  // The number of a node (a truth as 0 / 1); fails for another value.
  ExactNumber number(const Value& node, Env& env) {
    return guarded([&] { return number_of_node(node, env); });
  }

  // The truth of a node: a truth, or a number as != 0.
  bool truth(const Value& node, Env& env) {
    return guarded([&] { return truth_of(node, env); });
  }

 private:
  // The operators' failures, as the host reports them.
  template <class F>
  auto guarded(F&& f) -> decltype(f()) {
    try {
      return f();
    } catch (const OverflowError& e) {
      host_.fail(e);
    } catch (const ZeroDivisionError& e) {
      host_.fail(e);
    } catch (const ValueError& e) {
      host_.fail(e);
    }
  }

  Ground value_of(const Value& node, Env& env) { return eval_kind(node, kind_of(node), env); }

  Ground held(const Value& node, NodeKind kind, Env& env) {
    if (kind == NodeKind::Paren) {
      const Value& inner = node.at("expression");
      return held(inner, kind_of(inner), env);
    }
    if (kind != NodeKind::Binop) return eval_kind(node, kind, env);
    const std::string& op = node.at("op").as_text();
    if (op != "+" && op != "-" && op != "*" && op != "/") return eval_kind(node, kind, env);
    const Ground a = value_of(node.at("left"), env);
    const Ground b = value_of(node.at("right"), env);
    if (a.is_number && b.is_number && !(a.number.whole && b.number.whole && op != "/") &&
        !(op == "/" && b.number.sign() == 0) && exact_double(a.number) && exact_double(b.number))
      return Ground::of(rounded(op, a.number, b.number));
    return combine(op, a, b);
  }

  ExactNumber number_of_node(const Value& node, Env& env) {
    Ground g = value_of(node, env);
    if (!g.is_number) host_.not_a_number("a number is needed here", g.other);
    return std::move(g.number);
  }

  bool truth_of(const Value& node, Env& env) {
    const Ground g = value_of(node, env);
    if (g.is_number) return g.number.sign() != 0;
    if (g.other.is_bool()) return g.other.as_bool();
    return host_.truth_of(g.other);
  }

  Ground eval_kind(const Value& node, NodeKind kind, Env& env) {
    switch (kind) {
      case NodeKind::Number: {
        const Value& v = node.at("value");
        if (v.is_number()) return Ground::of(number_of(v, v.is_int() || v.is_bool()));
        return Ground::of_other(v);
      }
      case NodeKind::BooleanLiteral:
        return Ground::of_truth(node.get("value").truthy());
      case NodeKind::Paren:
        return value_of(node.at("expression"), env);
      case NodeKind::Uminus: {
        const Ground v = value_of(node.at("value"), env);
        if (!v.is_number) return Ground::of_other(host_.others("-", Value(0), v.other));
        return Ground::of(negate(v.number));
      }
      case NodeKind::Binop:
        return binop(node, env);
      case NodeKind::Not:
        return Ground::of_truth(!truth_of(node.at("value"), env));
      case NodeKind::And:
        return Ground::of_truth(truth_of(node.at("left"), env) && truth_of(node.at("right"), env));
      case NodeKind::Or:
        return Ground::of_truth(truth_of(node.at("left"), env) || truth_of(node.at("right"), env));
      case NodeKind::Implies:
        return Ground::of_truth(!truth_of(node.at("left"), env) || truth_of(node.at("right"), env));
      case NodeKind::Conditional:
        return truth_of(node.at("condition"), env) ? value_of(node.at("then"), env) : value_of(node.at("else"), env);
      case NodeKind::Minl:
      case NodeKind::Maxl:
        return extreme(node.get("args", Value::list()), kind == NodeKind::Maxl, env);
      case NodeKind::Call: {
        const Value& f = node.at("name");
        if (f == "abs" && node.at("args").size() == 1) {
          const Ground v = value_of(node.at("args").items()[0], env);
          if (v.is_number) return Ground::of(absolute(v.number));
        } else if (f == "max" || f == "maxl" || f == "min" || f == "minl") {
          if (node.at("args").size() >= 1) return extreme(node.at("args"), f == "max" || f == "maxl", env);
        }
        return leaf(node, kind, env);
      }
      case NodeKind::Sum:
        return aggregate(node, "sum", env);
      case NodeKind::Aggregate: {
        const Value& op = node.at("op");
        if (op == "sum" || op == "prod" || op == "count" || op == "min" || op == "max")
          return aggregate(node, op.as_text(), env);
        return leaf(node, kind, env);
      }
      default:
        return leaf(node, kind, env);
    }
  }

  Ground leaf(const Value& node, NodeKind kind, Env& env) {
    Value v = host_.value(node, kind, env);
    if (v.is_bool()) return Ground::of_truth(v.as_bool());
    if (v.is_number()) return Ground::of(number_of(v, host_.integer_typed(node, kind, v, env)));
    return Ground::of_other(std::move(v));
  }

  Ground binop(const Value& node, Env& env) {
    const std::string& op = node.at("op").as_text();
    const bool comparison = op == "==" || op == "!=" || op == "<" || op == ">" || op == "<=" || op == ">=";
    const bool arithmetic =
        op == "+" || op == "-" || op == "*" || op == "/" || op == "div" || op == "mod" || op == "%";
    if (!comparison && !arithmetic) host_.not_a_number("'" + op + "' is no operator of numbers", Value());
    return combine(op, value_of(node.at("left"), env), value_of(node.at("right"), env));
  }

  Ground combine(const std::string& op, const Ground& a, const Ground& b) {
    if (!a.is_number || !b.is_number) {
      const Value r = host_.others(op, a.value(), b.value());
      if (r.is_bool()) return Ground::of_truth(r.as_bool());
      return Ground::of_other(r);
    }
    const bool comparison = op == "==" || op == "!=" || op == "<" || op == ">" || op == "<=" || op == ">=";
    if (comparison) return Ground::of_truth(compares(op, a.number, b.number));
    return Ground::of(arith(op, a.number, b.number));
  }

  // max / min of the arguments: the one chosen (the first of equal ones),
  // an integer where every argument is one, else a float.
  Ground extreme(const Value& args, bool want_max, Env& env) {
    std::optional<ExactNumber> best;
    bool integers = true;
    for (const Value& arg : args.items()) {
      const Ground v = value_of(arg, env);
      if (!v.is_number) host_.not_a_number(std::string("'") + (want_max ? "max" : "min") + "' takes numbers", v.other);
      integers = integers && v.number.integer;
      if (!best || (want_max ? compare(v.number, *best) > 0 : compare(v.number, *best) < 0)) best = v.number;
    }
    if (!best) host_.not_a_number(std::string("'") + (want_max ? "max" : "min") + "' needs an argument", Value());
    return Ground::of(integers ? *best : as_float_number(*best));
  }

  Ground aggregate(const Value& node, const std::string& op, Env& env) {
    std::optional<ExactNumber> acc;
    const Value& body = node.at("expression");
    const bool extreme_op = op == "min" || op == "max";
    host_.for_each(node, env, [&](Env& e) {
      if (op == "count") {
        const bool t = truth_of(body, e);
        acc = add(acc ? *acc : integer(0), integer(t ? 1 : 0));
        return;
      }
      const Ground v = value_of(body, e);
      if (!v.is_number) host_.not_a_number("'" + op + "' needs numbers", v.other);
      if (!acc) {
        acc = v.number;
      } else if (op == "sum") {
        acc = add(*acc, v.number);
      } else if (op == "prod") {
        acc = multiply(*acc, v.number);
      } else if (extreme_op) {
        const bool integers = acc->integer && v.number.integer;
        if (op == "min" ? compare(v.number, *acc) < 0 : compare(v.number, *acc) > 0) acc = v.number;
        if (!integers) *acc = as_float_number(*acc);
      }
    });
    if (acc) return Ground::of(*acc);
    if (op == "sum" || op == "count") return Ground::of(integer(0));
    if (op == "prod") return Ground::of(integer(1));
    throw ValueError("'" + op + "' over an empty set has no value");
  }

  // The number typed float (its value and how it is held unchanged).
  static ExactNumber as_float_number(const ExactNumber& n) { return n.written_integer(false); }

  Host& host_;
};

}  // namespace ostrel::codegen::ground
