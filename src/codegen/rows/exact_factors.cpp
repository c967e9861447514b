// The numbers a form multiplies its columns by, read exactly: a factor
// computed from numbers (7 * 2.3, a[i] / b[i], -(p - q)) is the exact value
// the evaluator of ground expressions gives it, taken to a double once,
// never the doubles of each step.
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
  // the arithmetic: the evaluator of ground expressions
  if (arithmetic(node)) return _ground_number(node, env);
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
