// What the row writing combines of a model's numbers, as the model writes
// them: the constants of the two sides of a comparison moved to one side,
// the coefficients of one column met more than once in a form, and the side
// of a row over integer columns rounded to an integer. A double that reads
// back from a decimal of at most 15 significant digits (every number a model
// or its data writes with no more) stands for that decimal: two such numbers
// are added exactly, as decimals, and the sum is the double nearest to the
// exact value. So the side of 0.0001*x + 5 <= 5.0622 is 0.0622 (not the
// 0.06219999999999981 of doubles) and 1.0000001*s - s is 1e-07*s, and a row
// scaled by the power of ten of its decimals meets the side the model means.
// Numbers of more digits (a third, a square root) are added as doubles. The
// evaluator's own arithmetic of ground expressions stays that of doubles.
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

// a + b, added as decimals (see above).
double decimal_sum(double a, double b);
// The same where the exact sum is a decimal of at most 15 digits (so the
// double stands for it); nullopt where it needs more, or where a or b is
// no such decimal.
std::optional<double> decimal_sum_exact(double a, double b);

// a · b as decimals, where the exact product is a decimal of at most 15
// digits (7 · 2.3 is 16.1, not the 16.099999999999998 of doubles); nullopt
// where it needs more, or where a or b is no such decimal.
std::optional<double> decimal_product_exact(double a, double b);

// a / b as decimals, where b's digits divide a's and the exact quotient is
// a decimal of at most 15 digits (0.063421 / 1000 is 6.3421e-05, not the
// 6.342100000000001e-05 of doubles), as `digits` and `exponent` with no
// trailing zero in `digits`; nullopt elsewhere (a / 3, a or b no such
// decimal, b zero, a quotient near the end of the doubles' range).
std::optional<ShortDecimal> decimal_quotient_exact(double a, double b);
std::optional<ShortDecimal> decimal_quotient_exact(const ShortDecimal& a, const ShortDecimal& b);
// The double nearest to v's decimal (as short_decimal finds it) times
// 10^-k, the same number as decimal_value of decimal_quotient_exact of
// that decimal and 10^k, into `out`, where that quotient has digits after
// the point and a scaling of v finds its decimal; false elsewhere (the
// general steps decide). (A flag and an out-parameter, not an optional:
// this is called per term of large sums.)
bool decimal_over_power_of_ten(double v, int k, double& out);
// The double nearest to a short decimal.
double decimal_value(const ShortDecimal& d);

// floor(v · m) and ceil(v · m) for an integer multiplier m (1 <= m <=
// 1e15), v read as its shortest decimal (all its digits): exact where the
// result is an integer a double holds; nullopt otherwise.
std::optional<double> decimal_floor_times(double v, std::int64_t m);
std::optional<double> decimal_ceil_times(double v, std::int64_t m);

}  // namespace ostrel::codegen
