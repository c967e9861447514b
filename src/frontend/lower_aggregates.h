// The part of the lowering that needs the data and concerns decision
// variables: `max(i in S) e` and `min(i in S) e` over decision variables
// become `maxl` / `minl` of the unrolled terms (one argument per member of
// the domain that passes the filter, the iterator replaced by the member's
// value).
#pragma once

#include "core/value.h"
#include "frontend/diagnostics.h"
#include "frontend/ground_eval.h"
#include "frontend/model_info.h"

namespace ostrel::frontend {

// `tree` is changed in place. Errors are reported at the construct.
void lower_variable_aggregates(Value& tree, const ModelInfo& info, const GroundEvaluator& ground,
                               const SourceText& model_src);

// The literal node of a ground value: a number, text, boolean or tuple.
Value literal_node(const Value& v);

}  // namespace ostrel::frontend
