#include "core/int_range.h"
#include "core/range_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/value.h"

namespace ostrel {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(IntRange, LengthAndMembersHoldAtTheEndsOfTheIntegers) {
  struct Case {
    std::int64_t start, end, length;
    std::vector<std::int64_t> members;  // checked when the range is small
  };
  const Case cases[] = {
      {1, 3, 3, {1, 2, 3}},
      {kMax - 2, kMax, 3, {kMax - 2, kMax - 1, kMax}},
      {kMin, kMin + 1, 2, {kMin, kMin + 1}},
      {kMax, kMax, 1, {kMax}},
      {5, 4, 0, {}},
      {kMax, kMin, kMin, {}},       // empty, and end - start + 1 is below the integers
      {kMin, kMax, kMax, {}},       // 2^64 members: clamped
      {-1, kMax, kMax, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(range_length(c.start, c.end), c.length) << c.start << ".." << c.end;
    if (c.length > 3) continue;
    std::vector<std::int64_t> seen;
    for_each_in_range(c.start, c.end, [&](std::int64_t i) { seen.push_back(i); });
    EXPECT_EQ(seen, c.members) << c.start << ".." << c.end;
  }
}

// A range narrowed by one test keeps exactly the members that pass it,
// compared exactly (as the filter compares them), past 2^53 too.
TEST(RangeFilter, NarrowingKeepsEveryMemberTheTestKeeps) {
  const double two53 = 9007199254740992.0;
  const std::int64_t big = (std::int64_t{1} << 53) + 5;
  const Value sides[] = {Value(std::int64_t{5}), Value(-3.5), Value(2.0), Value(big), Value(two53 + 4),
                         Value(std::int64_t{1} << 62), Value(-(two53 * 4)), Value(1e300), Value(-HUGE_VAL)};
  for (const Value& side : sides) {
    // members around the side (and the ends of the integers)
    const double d = side.to_double();
    const std::int64_t at = std::fabs(d) < 9e18 ? (side.is_int() ? side.as_int() : static_cast<std::int64_t>(d)) : 0;
    for (const char* op : {"<", "<=", ">", ">=", "=="}) {
      for (bool flipped : {false, true}) {
        std::int64_t lo = at - 40, hi = at + 40;
        core::narrow_by_side(op, flipped, side, lo, hi);
        for (std::int64_t i = at - 40; i <= at + 40; ++i) {
          auto holds = [&](auto x, auto y) {
            const std::string o = op;
            if (flipped) std::swap(x, y);
            return o == "<" ? x < y : o == "<=" ? x <= y : o == ">" ? x > y : o == ">=" ? x >= y : x == y;
          };
          const bool exact = side.is_int() ? holds(static_cast<__int128>(i), static_cast<__int128>(side.as_int()))
                                           : holds(static_cast<long double>(i), static_cast<long double>(d));
          const bool kept = i >= lo && i <= hi;
          EXPECT_EQ(kept, exact) << i << " " << op << " " << side.repr() << " flipped " << flipped;
        }
      }
    }
  }
}

Value name_node(const char* n) { return Value::map({{"type", "name"}, {"value", n}}); }
Value number_node(std::int64_t v) { return Value::map({{"type", "number"}, {"value", Value(v)}}); }
Value text_node(const char* v) { return Value::map({{"type", "string_literal"}, {"value", v}}); }
Value binop(const char* op, const Value& l, const Value& r) {
  return Value::map({{"type", "binop"}, {"op", op}, {"left", l}, {"right", r}});
}
Value both(const Value& l, const Value& r) { return Value::map({{"type", "and"}, {"left", l}, {"right", r}}); }
Value bracketed(const Value& e) { return Value::map({{"type", "parenthesized_expression"}, {"expression", e}}); }
Value when(const Value& c, const Value& t, bool otherwise) {
  return Value::map({{"type", "conditional"}, {"condition", c}, {"then", t},
                     {"else", Value::map({{"type", "boolean_literal"}, {"value", otherwise}})}});
}

// The range of t (i bound before it, w after it) narrowed by a filter: by
// the conjuncts that bound t alone, whatever stands beside them, through
// '&&', brackets and the form of filters written after several iterators
// (`c ? f : false`); never by a test that may not hold for the members
// left out of it, nor by a side that cannot be read.
TEST(RangeFilter, NarrowingReadsTheConjunctsThatBoundItsIterator) {
  const Value t = name_node("t"), i = name_node("i"), w = name_node("w");
  const Value le5 = binop("<=", t, number_node(5)), ge3 = binop(">=", t, number_node(3));
  struct Case {
    Value filter;
    std::int64_t lo, hi;
  };
  const Case cases[] = {
      {le5, 0, 5},
      {binop("<", number_node(7), t), 8, 100},
      {both(binop("!=", w, text_node("c")), bracketed(ge3)), 3, 100},
      {when(binop(">=", i, number_node(0)), le5, false), 0, 5},
      {when(binop("!=", w, text_node("c")), bracketed(both(ge3, le5)), false), 3, 5},
      {both(binop("==", binop("mod", t, number_node(2)), number_node(0)), le5), 0, 5},
      {both(binop("!=", t, number_node(4)), le5), 0, 5},
      {both(binop("<=", t, i), ge3), 3, 7},                   // i = 7 where the loop reaches t
      {both(binop("<=", t, w), le5), 0, 5},                   // w is not bound yet: t <= w narrows nothing
      {both(binop("<=", t, name_node("unread")), ge3), 3, 100},
      {both(binop("<=", t, name_node("fails")), ge3), 3, 100},
      {Value::map({{"type", "or"}, {"left", le5}, {"right", ge3}}), 0, 100},
      {when(binop(">=", i, number_node(0)), le5, true), 0, 100},  // c ? f : true keeps what c leaves out
      {both(le5, binop(">", t, number_node(5))), 0, -1},
  };
  const ValueVector recs = {Value::map({{"iterator", "i"}}), Value::map({{"iterator", "t"}}),
                            Value::map({{"iterator", "w"}})};
  auto side_value = [](const Value& side) -> std::optional<Value> {
    const Value v = side.get("value");
    if (side.get("type") == Value("number")) return v;
    if (v == Value("i")) return Value(std::int64_t{7});
    if (v == Value("fails")) throw std::runtime_error("no value");
    return std::nullopt;
  };
  for (const Case& c : cases) {
    std::int64_t lo = 0, hi = 100;
    core::narrow_by_filter(recs, 1, 1, c.filter, lo, hi, side_value);
    if (c.hi < c.lo) {
      EXPECT_LT(hi, lo) << c.filter.repr();
    } else {
      EXPECT_EQ(lo, c.lo) << c.filter.repr();
      EXPECT_EQ(hi, c.hi) << c.filter.repr();
    }
  }
}

// The reference accessors are not offered on a temporary: a reference into
// a container the temporary alone held dies with it.
template <class V>
concept ListOfTemporary = requires(V v) { std::move(v).as_list(); };
template <class V>
concept TextOfTemporary = requires(V v) { std::move(v).as_text(); };
static_assert(!ListOfTemporary<Value> && !TextOfTemporary<Value>);
static_assert(requires(const Value& v) { v.as_list(); v.as_text(); v.items(); v.as_map(); v.as_tuple(); });

}  // namespace
}  // namespace ostrel
