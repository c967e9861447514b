/*
 * Narrows an iterator's range by passing it to core::narrow_by_filter, with a reader that
 * evaluates each compared side under the iterator bindings in `env`.
 */
#include "frontend/ground_narrow.h"

#include <optional>

#include "core/range_filter.h"

namespace ostrel::frontend {

void narrow_range(const GroundEvaluator& ev, const Value& records, std::size_t k, const Value& filter, GroundEnv& env,
                  std::int64_t& lo, std::int64_t& hi) {
  if (filter.is_none() || !records.is_list() || k >= records.size()) return;
  core::narrow_by_filter(records.as_list(), k, k, filter, lo, hi, [&](const Value& side) -> std::optional<Value> {
    const Value v = ev.eval(side, env);
    // A side that is not a number gives no bound, leaving lo..hi as it was.
    if (!v.is_int() && !v.is_double()) return std::nullopt;
    return v;
  });
}

}  // namespace ostrel::frontend
