// The arithmetic of constants in expressions over decision variables, as a
// declaration computes them: an integer stays an integer while + - * of
// integers fit in 64 bits (int v = 9007199254740993; then v - 9007199254740992
// is 1, not the 0 of doubles), anything else is a double. The evaluator and
// the linear accumulation share it, so a row's side and a bound read from
// the same expression are one value.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/value.h"

namespace ostrel::codegen {

struct ExactNumber {
  bool whole = true;  // `i` holds the value; else `d`
  std::int64_t i = 0;
  double d = 0.0;

  // Integers beyond this magnitude are not all doubles.
  static constexpr std::int64_t kDoubleExact = std::int64_t{1} << 53;

  static ExactNumber of_double(double v) { return {false, 0, v}; }
  static ExactNumber of_int(std::int64_t v) { return {true, v, 0.0}; }
  // A number value: an int as an integer, a double or a truth as a double
  // (as the evaluator has always read truths).
  static ExactNumber of(const Value& v) { return v.is_int() ? of_int(v.as_int()) : of_double(v.as_double()); }

  double value() const { return whole ? static_cast<double>(i) : d; }
  // Whether the double of value() is not the number itself.
  bool beyond_double() const { return whole && (i > kDoubleExact || i < -kDoubleExact); }

  ExactNumber negated() const {
    if (whole && i != INT64_MIN) return of_int(-i);
    return of_double(-value());
  }

  // Whether a and b are taken as integers: both are, or one is an integer a
  // double does not hold and the other a double of an integer (the
  // evaluator hands small integers on as doubles).
  static bool whole_pair(const ExactNumber& a, const ExactNumber& b, std::int64_t& x, std::int64_t& y) {
    auto integral = [](const ExactNumber& n, std::int64_t& out) {
      if (n.whole) {
        out = n.i;
        return true;
      }
      if (!(std::fabs(n.d) <= static_cast<double>(kDoubleExact)) || n.d != std::trunc(n.d)) return false;
      out = static_cast<std::int64_t>(n.d);
      return true;
    };
    if (!(a.whole && b.whole) && !a.beyond_double() && !b.beyond_double()) return false;
    return integral(a, x) && integral(b, y);
  }

  // a + b, or a - b when `subtract`.
  ExactNumber plus(const ExactNumber& b, bool subtract = false) const {
    std::int64_t x = 0, y = 0, r = 0;
    if (whole_pair(*this, b, x, y) && !(subtract ? __builtin_sub_overflow(x, y, &r) : __builtin_add_overflow(x, y, &r)))
      return of_int(r);
    return of_double(subtract ? value() - b.value() : value() + b.value());
  }

  ExactNumber times(const ExactNumber& b) const {
    std::int64_t x = 0, y = 0, r = 0;
    if (whole_pair(*this, b, x, y) && !__builtin_mul_overflow(x, y, &r)) return of_int(r);
    return of_double(value() * b.value());
  }

  // The value the evaluator hands on: a double, as it always has, unless
  // the integer is one a double cannot hold.
  Value to_value() const { return beyond_double() ? Value(i) : Value(value()); }
};

}  // namespace ostrel::codegen
