// Sums over iterator domains with their filters, and the list minimum and
// maximum.
#include <cmath>

#include "codegen/eval/eval_support.h"
#include "codegen/eval/evaluator.h"
#include "codegen/numbers/exact_number.h"
#include "codegen/generator.h"
#include "core/errors.h"

namespace ostrel::codegen {

using namespace eval_support;

EvalResult ExpressionEvaluator::_eval_sum(const Value& expr, const Value& env) {
  require_map(expr, "expr");
  require_map(env, "env");
  // Each iterator's domain is computed under the caller's environment and
  // the iterators before it, so a bound may name an enclosing loop's
  // iterator or an earlier iterator of this sum (sum(i in 1..3, j in 1..i)).
  Value coef = Value::map();
  Map& acc = coef.as_map();
  Value constant(0.0);
  // a sum of integers: exact, or refused beyond 64 bits
  const bool integers = expr.get("sem_type") == "int";
  ExactNumber whole = ExactNumber::of_int(0);
  // The terms only read the environment while they are evaluated.
  parent._for_each_binding(expr.at("iterators"), env, [&](const Value& env2) {
    if (!_sum_index_constraint_satisfied(expr, env2)) return;
    EvalResult term;
    try {
      term = eval(expr.at("expression"), env2);
    } catch (const MissingDataEntry&) {
      // A declared parameter whose data lacks this entry counts as zero;
      // every other model error fails the sum.
      term = {Value::map(), Value(0.0)};
    }
    if (term.coefs.is_map()) {
      for (const auto& [k, c] : term.coefs.as_map()) {
        Value* cur = acc.find(k);
        if (c.is_int() || (cur && cur->is_int())) {
          // a coefficient past 2^53 (an integer): added exactly
          const ExactNumber base = cur ? ExactNumber::of(*cur) : ExactNumber::of_int(0);
          acc.set(k, base.plus(ExactNumber::of(c)).to_value());
          continue;
        }
        double base = cur ? cur->to_double() : 0.0;
        acc.set(k, Value(base + c.to_double()));
      }
    }
    const Value& v = term.value;
    if (constant.is_text() || v.is_text() || v.is_tuple()) {
      constant = Value("(" + constant.str() + ") + (" + v.str() + ")");
    } else if (v.is_number()) {
      // the constants folded as a form folds them: integers exact (refused
      // beyond 64 bits where the sum is typed int), decimals as written
      whole = integers ? whole.plus(ExactNumber::of(v), false, true) : written_sum(whole, ExactNumber::of(v));
      constant = whole.to_value();
    }
  }, false, expr.get("index_constraint"));
  return {coef, constant};
}

// A filter must evaluate to a ground truth value; a failure, variables or a
// symbolic text make the sum fail instead of keeping the combination.
bool ExpressionEvaluator::_sum_index_constraint_satisfied(const Value& expr, const Value& env2) {
  const Value filter = expr.get("index_constraint");
  if (filter.is_none()) return true;
  auto [c, v] = eval(filter, env2);
  parent._debug([&] {
    return "[SCIPY_SUM] index_constraint=" + filter.str() + ", env2=" + env2.str() + ", cond_val=" + v.str();
  });
  if (non_ground(c) || v.is_text()) {
    throw with_located_message(ModelError("Sum filter is not a ground truth value: " + v.str()),
                               "the filter of this sum depends on decision variables or is not a truth value");
  }
  return v.truthy();
}

EvalResult ExpressionEvaluator::_eval_minl(const Value& expr, const Value& env) {
  return _eval_list_extreme(expr, env, false);
}

EvalResult ExpressionEvaluator::_eval_maxl(const Value& expr, const Value& env) {
  return _eval_list_extreme(expr, env, true);
}

EvalResult ExpressionEvaluator::_eval_list_extreme(const Value& expr, const Value& env, bool want_max) {
  require_map(expr, "expr");
  require_map(env, "env");
  const std::string fn = want_max ? "maxl()" : "minl()";
  const Value args = expr.get("args", Value::list());
  if (!args.is_list() && !args.is_tuple()) {
    throw TypeError(std::string("'") + args.type_name() + "' object is not iterable");
  }
  bool any = false;
  // the value chosen: an integer stays one, and integers compare exactly
  Value best;
  for (const Value& arg : args.items()) {
    auto [c, v] = eval(arg, env);
    if (non_ground(c)) {
      // a term of the objective that the front end found convex
      if (expr.has("objective_bound")) return parent._objective_bound_term(expr, env, want_max);
      throw with_located_message(ModelError("Non-ground argument in " + fn),
                                 std::string(want_max ? "a maximum ('max', 'maxl')" : "a minimum ('min', 'minl')") +
                                     " of decision variables is not supported here");
    }
    Value x;
    if (v.is_number()) {
      x = v.is_bool() ? Value(v.as_int()) : v;
    } else if (v.is_text()) {
      try {
        x = Value(v.to_double());
      } catch (const Error&) {
        throw with_located_message(ModelError("Non-numeric argument '" + v.str() + "' in " + fn),
                                   "'" + fn.substr(0, 4) + "' takes numbers, not " + message_value_text(v));
      }
    } else {
      throw with_located_message(ModelError("Unsupported argument type in " + fn + ": " + class_name(v)),
                                 "'" + fn.substr(0, 4) + "' takes numbers, not " + message_value_text(v));
    }
    if (!any) {
      best = x;
      any = true;
    } else if (const int c = compare(x, best); want_max ? c > 0 : c < 0) {
      best = x;
    }
  }
  if (!any) throw ModelError(fn + " requires at least one argument");
  // an integer chosen stays one (the evaluator hands on those a double
  // holds as doubles), as the front end computes maxl
  return {Value::map(), best.is_int() ? best : Value(best.to_double())};
}

}  // namespace ostrel::codegen
