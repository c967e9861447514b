// What the evaluator of ground expressions tells the passes about a node.
#pragma once

#include "core/value.h"

namespace ostrel::codegen {

class SciPyCSCCodeGenerator;

// Whether the node holds a truth, a maximum or a minimum of decision
// variables (logic::holds_logic asks the same of the node's kinds alone: a
// comparison of data, maxl(A, 0), is no logic here, but a ground value).
bool holds_variable_logic(SciPyCSCCodeGenerator& g, const Value& node);

}  // namespace ostrel::codegen
