// A range narrowed by the filter of its loop before the loop runs, for the
// front end's ground evaluator and for the generator alike: a filter whose
// conjuncts bound the iterator keeps only the integers between them, so a
// long range is never gone over member by member.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/int_range.h"
#include "core/unwinding.h"
#include "core/value.h"

namespace ostrel::core {

// The integers i of lo..hi that may pass the test `i op side` (op one of
// <, <=, >, >=, ==; `flipped` when it is written `side op i`), the side an
// integer or a double. Every member left out fails the test: the filter
// compares an integer with the side exactly (the evaluator of ground
// expressions), also past 2^53, where doubles no longer count integers.
inline void narrow_by_side(std::string_view op, bool flipped, const Value& side, std::int64_t& lo, std::int64_t& hi) {
  __int128 below = 0, above = 0;  // the floor and ceiling of the side
  auto none = [&] {
    if (lo == std::numeric_limits<std::int64_t>::min()) ++lo;
    hi = lo - 1;
  };
  if (side.is_int()) {
    below = above = side.as_int();
  } else if (side.is_double()) {
    const double d = side.as_double();
    if (std::isnan(d)) return none();  // no comparison with NaN holds
    if (!(std::fabs(d) < 1.8e19)) {
      // past the 64-bit integers (or infinite): every member passes, or none
      const bool less = (op[0] == '<') != flipped;
      if (op == "==" || less != (d > 0)) none();
      return;
    }
    below = static_cast<__int128>(std::floor(d));
    above = static_cast<__int128>(std::ceil(d));
  } else {
    return;
  }
  const bool strict = op.size() == 1;
  __int128 new_lo = lo, new_hi = hi;
  if (op == "==") {
    new_lo = std::max<__int128>(new_lo, above);
    new_hi = std::min<__int128>(new_hi, below);
  } else if ((op[0] == '<') != flipped) {
    new_hi = std::min<__int128>(new_hi, strict ? above - 1 : below);
  } else {
    new_lo = std::max<__int128>(new_lo, strict ? below + 1 : above);
  }
  if (new_lo > new_hi) return none();  // nothing passes: an empty range (lo..lo-1 where lo-1 exists)
  lo = static_cast<std::int64_t>(new_lo);
  hi = static_cast<std::int64_t>(new_hi);
}

// The node under any brackets around it.
inline const Value& unbracketed(const Value& node) {
  const Value* at = &node;
  while (at->is_map() && at->get("type").equals_text("parenthesized_expression")) at = &at->as_map().at("expression");
  return *at;
}

// The conjuncts of a filter in the order they are decided: the operands of
// its '&&'s and of its conditionals `c ? t : false` (the form a list of
// iterators gives filters written after several of them: `i in I : a,
// t in T : b` keeps where a holds and then b), brackets taken off.
inline std::vector<Value> filter_conjuncts(const Value& filter) {
  std::vector<Value> tests;
  std::vector<Value> open{filter};
  while (!open.empty()) {
    const Value node = unbracketed(open.back());
    open.pop_back();
    const bool map = node.is_map();
    if (map && node.get("type").equals_text("and")) {
      open.push_back(node.get("right"));
      open.push_back(node.get("left"));
      continue;
    }
    if (map && node.get("type").equals_text("conditional")) {
      const Value otherwise = unbracketed(node.get("else"));
      if (otherwise.is_map() && otherwise.get("type").equals_text("boolean_literal") && otherwise.get("value").is_bool() &&
          !otherwise.get("value").as_bool()) {
        open.push_back(node.get("then"));
        open.push_back(node.get("condition"));
        continue;
      }
    }
    tests.push_back(node);
  }
  return tests;
}

// Narrows lo..hi, the range of iterator record `k` of `recs` (maps with an
// "iterator" name), by the conjuncts of `filter` (see filter_conjuncts) that
// compare the iterator with a side naming none of the iterators from
// `first_unbound` on (`t <= 5`, `n > t`, `t < A[i]` with i bound before,
// `t == n`). Every member left out fails such a test, so the filter keeps
// none of them, whatever its other conjuncts would give there: those narrow
// nothing and stop nothing (`t != 7`, `t mod 2 == 0`, `w != "c"` of another
// iterator, a test whose side names an iterator still unbound), and are
// decided member by member over what is left, never on a member left out.
// `side_value(side)` reads a side as a number, an integer or a double
// (nullopt, or any error: a side that cannot be read narrows nothing, and
// the filter reports it where it is decided).
// A conjunct of a filter that bounds an iterator (see narrow_by_filter):
// its operator, the other side, and whether the iterator stands on the
// right.
struct BoundingTest {
  std::string op;
  bool flipped = false;
  Value side;
};

// The conjuncts of `filter` that bound iterator record `k` of `recs`, in
// their order (see narrow_by_filter).
inline std::vector<BoundingTest> bounding_tests(const ValueVector& recs, std::size_t k, std::size_t first_unbound,
                                                const Value& filter) {
  std::vector<BoundingTest> found;
  if (k >= recs.size()) return found;
  const Value own = recs[k].get("iterator");
  auto iterator_at = [&](const Value& side) -> std::optional<std::size_t> {
    const Value& n = unbracketed(side);
    if (!n.is_map() || !n.get("type").equals_text("name")) return std::nullopt;
    const Value name = n.get("value");
    for (std::size_t j = recs.size(); j-- > 0;)  // the innermost of that name
      if (recs[j].get("iterator") == name) return j;
    return std::nullopt;
  };
  auto bound_only = [&](const Value& side) {
    for (std::size_t j = first_unbound; j < recs.size(); ++j)
      if (mentions_text(side, recs[j].get("iterator"))) return false;
    return true;
  };
  for (const Value& test : filter_conjuncts(filter)) {
    if (!test.is_map() || !test.get("type").equals_text("binop") || !mentions_text(test, own)) continue;
    const Value op = test.get("op");
    if (!(op == "<" || op == "<=" || op == ">" || op == ">=" || op == "==")) continue;
    // the iterator on either side, the other side naming none still unbound
    bool flipped = false;
    Value side = test.get("right");
    if (iterator_at(test.get("left")) != k || !bound_only(side)) {
      side = test.get("left");
      flipped = true;
      if (iterator_at(test.get("right")) != k || !bound_only(side)) continue;
    }
    found.push_back({op.as_text(), flipped, std::move(side)});
  }
  return found;
}

// Narrows lo..hi by the tests (see bounding_tests), each side read by
// `side_value` (see narrow_by_filter).
template <class SideValue>
void narrow_by_tests(const std::vector<BoundingTest>& tests, std::int64_t& lo, std::int64_t& hi,
                     SideValue&& side_value) {
  std::int64_t new_lo = lo;
  std::int64_t new_hi = hi;
  for (const BoundingTest& test : tests) {
    std::optional<Value> v;
    try {
      v = side_value(test.side);
    } catch (const Unwinding&) {
      throw;
    } catch (...) {
      continue;
    }
    if (!v || !(v->is_int() || v->is_double())) continue;
    narrow_by_side(test.op, test.flipped, *v, new_lo, new_hi);
  }
  lo = new_lo;
  hi = new_hi;
}

template <class SideValue>
void narrow_by_filter(const ValueVector& recs, std::size_t k, std::size_t first_unbound, const Value& filter,
                      std::int64_t& lo, std::int64_t& hi, SideValue&& side_value) {
  narrow_by_tests(bounding_tests(recs, k, first_unbound, filter), lo, hi, side_value);
}

// Whether a conjunct of `filter` (see narrow_by_filter) bounds iterator `k`
// of `recs` by a side that names an iterator bound outside the list or
// before `k`: such a range can be narrowed only where the values of those
// iterators are known.
inline bool narrows_by_loops(const ValueVector& recs, std::size_t k, const Value& filter) {
  if (k >= recs.size()) return false;
  const Value own = recs[k].get("iterator");
  for (const Value& node : filter_conjuncts(filter)) {
    if (!node.is_map() || !node.get("type").equals_text("binop")) continue;
    const Value op = node.get("op");
    if (!(op == "<" || op == "<=" || op == ">" || op == ">=" || op == "==")) continue;
    for (const auto& [here, there] : {std::pair{node.get("left"), node.get("right")}, std::pair{node.get("right"), node.get("left")}}) {
      const Value& name = unbracketed(here);
      if (!name.is_map() || !name.get("type").equals_text("name") || name.get("value") != own) continue;
      bool later = false;
      for (std::size_t j = k; j < recs.size(); ++j) later = later || mentions_text(there, recs[j].get("iterator"));
      if (!later) return true;
    }
  }
  return false;
}

}  // namespace ostrel::core
