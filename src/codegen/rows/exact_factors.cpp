// The numbers a form multiplies its columns by, read exactly: a factor
// computed from numbers (7 * 2.3, a[i] / b[i], -(p - q)) is the exact value
// of what it writes, taken to a double once, as the constants of a form
// are (written_sum), never the doubles of each step.
#include <cmath>

#include "codegen/generator.h"
#include "codegen/logic/truth.h"
#include "codegen/node_kind.h"
#include "codegen/numbers/exact_number.h"

namespace ostrel::codegen {

namespace {

bool arithmetic(const Value& node) {
  if (is_kind(node, "parenthesized_expression") || is_kind(node, "uminus")) return true;
  if (!is_kind(node, "binop")) return false;
  const Value op = node.get("op");
  return op == "+" || op == "-" || op == "*" || op == "/";
}

}  // namespace

bool SciPyCSCCodeGenerator::_computed_factor(const Value& node) { return arithmetic(node) && !logic::holds_logic(node); }

std::optional<ExactNumber> SciPyCSCCodeGenerator::_exact_factor(const Value& node, const Value& env) {
  if (is_kind(node, "parenthesized_expression")) return _exact_factor(node.at("expression"), env);
  if (is_kind(node, "uminus")) {
    const auto v = _exact_factor(node.at("value"), env);
    if (!v) return std::nullopt;
    if (v->whole && v->i == INT64_MIN && node.get("sem_type") == "int")
      throw OverflowError("integer overflow in '-': -(" + std::to_string(v->i) + ") is beyond 64 bits");
    return v->negated();
  }
  if (arithmetic(node)) {
    const auto l = _exact_factor(node.at("left"), env);
    if (!l) return std::nullopt;
    const auto r = _exact_factor(node.at("right"), env);
    if (!r) return std::nullopt;
    if (!std::isfinite(l->value()) || !std::isfinite(r->value())) return std::nullopt;
    const bool integers = node.get("sem_type") == "int";
    const Value op = node.get("op");
    if (op == "*") return written_product(*l, *r, integers);
    if (op == "/") {
      // (a divisor near 0 is the evaluator's error)
      if (!(std::fabs(r->value()) >= 1e-12)) return std::nullopt;
      return written_quotient(l->written_integer(false), *r);
    }
    const ExactNumber right = op == "-" ? r->negated() : *r;
    return integers ? chain_sum(*l, right) : written_sum(*l, right);
  }
  const bool integer = _written_as_integer(node, env);
  if (const Value* v = _direct_param_number(node, env)) return ExactNumber::of(*v).written_integer(integer);
  const EvalResult r = _eval_expr(node, env);
  if (!(r.coefs.is_map() && r.coefs.as_map().empty() && r.value.is_number()) || r.value.is_bool())
    return std::nullopt;
  ExactNumber out = ExactNumber::of(r.value);
  // (the evaluator hands small integers on as doubles)
  std::int64_t whole = 0;
  if (integer && !out.whole && ExactNumber::integral(out, whole)) out = ExactNumber::of_int(whole);
  return out.written_integer(integer);
}

}  // namespace ostrel::codegen
