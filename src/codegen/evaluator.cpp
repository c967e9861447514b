// Stub: replaced by the expression evaluation implementation.
#include "codegen/evaluator.h"

#include "core/errors.h"

namespace ostrel::codegen {

// The generator is held by reference, so it must outlive this evaluator.
ExpressionEvaluator::ExpressionEvaluator(SciPyCSCCodeGenerator& parent_) : parent(parent_) {}

EvalResult ExpressionEvaluator::eval(const Value&, const Value&) {
  throw NotImplementedError("ExpressionEvaluator.eval is not built yet");
}

EvalResult ExpressionEvaluator::_eval_index_expr(const Value&, const Value&) {
  throw NotImplementedError("ExpressionEvaluator._eval_index_expr is not built yet");
}

}  // namespace ostrel::codegen
