// A range narrowed by the filter of its loop before the loop runs, for the
// front end's ground evaluator and for the generator alike: a filter that is
// nothing but bound tests of the iterator keeps only the integers between
// them, so a long range is never gone over member by member.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/int_range.h"
#include "core/unwinding.h"
#include "core/value.h"

namespace ostrel::core {

// Narrows lo..hi, the range of iterator record `k` of `recs` (maps with an
// "iterator" name), when `filter` is nothing but tests joined by '&&' that
// each compare an iterator with a side naming none of the iterators from
// `first_unbound` on (`t <= 5`, `n > t`, `t < A[i]` with i bound before).
// The whole filter must be such tests: its operands are all read for every
// combination, so one of another kind could fail on a member left out.
// `side_value(side)` reads a side as a number (nullopt, or any error: a side
// that cannot be read narrows nothing, and the filter reports it).
template <class SideValue>
void narrow_by_filter(const ValueVector& recs, std::size_t k, std::size_t first_unbound, const Value& filter,
                      std::int64_t& lo, std::int64_t& hi, SideValue&& side_value) {
  auto unbracketed = [](const Value& node) -> const Value& {
    const Value* at = &node;
    while (at->is_map() && at->get("type").equals_text("parenthesized_expression")) at = &at->as_map().at("expression");
    return *at;
  };
  // the filter's tests: the operands of its top-level '&&'s
  std::vector<Value> tests;
  std::vector<Value> open{filter};
  while (!open.empty()) {
    const Value& at = unbracketed(open.back());
    const Value node = at;
    open.pop_back();
    if (node.is_map() && node.get("type").equals_text("and")) {
      open.push_back(node.get("right"));
      open.push_back(node.get("left"));
    } else {
      tests.push_back(node);
    }
  }
  auto iterator_at = [&](const Value& side) -> std::optional<std::size_t> {
    const Value& n = unbracketed(side);
    if (!n.is_map() || !n.get("type").equals_text("name")) return std::nullopt;
    const Value name = n.get("value");
    for (std::size_t j = recs.size(); j-- > 0;)  // the innermost of that name
      if (recs[j].get("iterator") == name) return j;
    return std::nullopt;
  };
  constexpr double kExact = 9007199254740992.0;  // 2^53: compared alike as integers and as doubles
  std::int64_t new_lo = lo;
  std::int64_t new_hi = hi;
  for (const Value& test : tests) {
    if (!test.is_map() || !test.get("type").equals_text("binop")) return;
    const Value op = test.get("op");
    if (!(op == "<" || op == "<=" || op == ">" || op == ">=")) return;
    std::optional<std::size_t> it = iterator_at(test.get("left"));
    bool flipped = false;
    Value side = test.get("right");
    if (!it) {
      it = iterator_at(test.get("right"));
      side = test.get("left");
      flipped = true;
    }
    if (!it) return;
    for (std::size_t j = first_unbound; j < recs.size(); ++j)
      if (mentions_text(side, recs[j].get("iterator"))) return;
    std::optional<double> d;
    try {
      d = side_value(side);
    } catch (const Unwinding&) {
      throw;
    } catch (...) {
      return;
    }
    if (!d || !(std::fabs(*d) < kExact)) return;
    if (*it != k) continue;
    narrow_by_test(op.as_text(), flipped, *d, new_lo, new_hi);
  }
  lo = new_lo;
  hi = new_hi;
}

}  // namespace ostrel::core
