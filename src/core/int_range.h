#pragma once
// Arithmetic on integer ranges start..end that holds at the ends of the
// 64-bit integers (a range may end at 2^63 - 1 or start at -2^63).

#include <cstdint>
#include <limits>

namespace ostrel {

// end - start + 1: the number of integers in start..end when end >= start
// (zero or less for an empty range), clamped to the 64-bit range instead of
// overflowing.
inline std::int64_t range_length(std::int64_t start, std::int64_t end) {
  const __int128 n = static_cast<__int128>(end) - static_cast<__int128>(start) + 1;
  if (n > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (n < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(n);
}

// The position of `at` in an array whose first index is `start`: at - start,
// or -1 (no position) where that passes the 64-bit integers (an index near
// one end of them, an array that starts near the other).
inline std::int64_t position_from(std::int64_t at, std::int64_t start) {
  std::int64_t offset = 0;
  return __builtin_sub_overflow(at, start, &offset) ? -1 : offset;
}

// Calls f(i) for each i in start..end in order; the counter never steps past
// end (a loop `i <= end; ++i` overflows when end is the largest integer).
template <class F>
void for_each_in_range(std::int64_t start, std::int64_t end, F&& f) {
  if (end < start) return;
  for (std::int64_t i = start;; ++i) {
    f(i);
    if (i == end) break;
  }
}

}  // namespace ostrel
