// The expression evaluator: evaluates model-tree expressions under an
// iterator environment into (coefficient map, value).
#pragma once

#include "codegen/generator.h"
#include "core/value.h"

namespace ostrel::codegen {

class ExpressionEvaluator {
 public:
  explicit ExpressionEvaluator(SciPyCSCCodeGenerator& parent);

  // Evaluates an expression node; env none counts as empty.
  EvalResult eval(const Value& expr, const Value& env = Value());
  // Evaluates one index node; the coefficient map is empty.
  EvalResult _eval_index_expr(const Value& dim_expr, const Value& env);

  SciPyCSCCodeGenerator& parent;
};

}  // namespace ostrel::codegen
