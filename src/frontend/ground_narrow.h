// Loops of the ground evaluator over a long range under a filter that keeps
// only its ends: the range is narrowed by the filter's tests before the loop.
#pragma once

#include <cstdint>

#include "core/value.h"
#include "frontend/ground_eval.h"

namespace ostrel::frontend {

// Narrows lo..hi, the range of iterator record `k` of `records`, by the
// conjuncts of `filter` that compare the iterator with a side naming none
// from `k` on (`t <= 5`, `n > t`, `t < A[i]` with i an earlier iterator,
// bound in `env`), whatever else the filter holds (see
// core::narrow_by_filter). The members left out fail a test, so the filter
// keeps none of them. A side that cannot be read as a number narrows
// nothing (the filter then reports it).
void narrow_range(const GroundEvaluator& ev, const Value& records, std::size_t k, const Value& filter, GroundEnv& env,
                  std::int64_t& lo, std::int64_t& hi);

}  // namespace ostrel::frontend
