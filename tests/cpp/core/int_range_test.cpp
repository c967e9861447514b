#include "core/int_range.h"

#include <gtest/gtest.h>

#include <limits>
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
