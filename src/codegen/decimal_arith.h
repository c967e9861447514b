// Sums and products of numbers as the model writes them. A double that
// reads back from a decimal of at most 15 significant digits (every number
// a model or its data writes with no more) stands for that decimal: two
// such numbers are combined exactly, as decimals, and the result is the
// double nearest to the exact value. So 5.0622 - 5 is 0.0622 (not the
// 0.06219999999999981 of doubles), 1.0000001 - 1 is 1e-07 and 7 * 0.1 is
// 0.7, and a row scaled by the power of ten of its decimals meets the side
// the model means. Numbers of more digits (a third, a square root) are
// combined as doubles.
#pragma once

#include <cstdint>
#include <optional>

namespace ostrel::codegen {

// digits · 10^exponent, digits with at most 15 decimal digits.
struct ShortDecimal {
  std::int64_t digits = 0;
  int exponent = 0;
};

// The decimal a double stands for, when it has at most 15 significant digits.
std::optional<ShortDecimal> short_decimal(double v);

// a + b and a · b combined as decimals (see above).
double decimal_sum(double a, double b);
double decimal_product(double a, double b);

// floor(v · m) and ceil(v · m) for an integer multiplier m (1 <= m <=
// 1e15), v read as its shortest decimal (all its digits): exact where the
// result is an integer a double holds; nullopt otherwise.
std::optional<double> decimal_floor_times(double v, std::int64_t m);
std::optional<double> decimal_ceil_times(double v, std::int64_t m);

}  // namespace ostrel::codegen
