// Stub: replaced by the objective and linear accumulation implementation.
#include "codegen/generator.h"

namespace ostrel::codegen {

// Least the frame needs: a zero objective vector.
void SciPyCSCCodeGenerator::_build_objective() {
  _add_code_line("# Objective vector c");
  obj_const_offset = 0.0;
  ValueVector zeros(var_names.size(), Value(0.0));
  c = Value::list(std::move(zeros));
  _placeholder_lines.c = _add_placeholder_line("c = " + c.str());
  _add_code_line("objective_offset = 0.0");
}

std::pair<Value, double> SciPyCSCCodeGenerator::_accumulate_sum_to_dict(const Value&, const Value&, double) {
  throw NotImplementedError("_accumulate_sum_to_dict is not built yet");
}

}  // namespace ostrel::codegen
