#include "codegen/numbers/decimal_arith.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <charconv>
#include <iterator>
#include <cmath>
#include <string>
#include <system_error>
#include <utility>

namespace ostrel::codegen {

namespace {

using Wide = __int128;

// Integers a double holds exactly: up to 2^53.
constexpr double kExactInteger = 9007199254740992.0;
// Digits of a decimal that stands for itself.
constexpr int kShortDigits = 15;

// The shortest decimal that reads back as v: its digits (signed), the power
// of ten of its last digit and how many digits it has.
struct Shortest {
  std::int64_t digits = 0;
  int exponent = 0;
  int count = 0;
};

std::optional<Shortest> shortest(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  if (v == 0.0) return Shortest{0, 0, 1};
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  if (res.ec != std::errc()) return std::nullopt;
  Shortest out;
  int fraction = 0;
  bool after_point = false;
  const char* p = buf;
  for (; p != res.ptr && *p != 'e'; ++p) {
    if (*p == '.') {
      after_point = true;
      continue;
    }
    out.digits = out.digits * 10 + (*p - '0');
    ++out.count;
    fraction += after_point ? 1 : 0;
  }
  if (p == res.ptr) return std::nullopt;
  int e = 0;
  const char* q = p + 1;
  const bool negative = q != res.ptr && *q == '-';
  if (q != res.ptr && (*q == '+' || *q == '-')) ++q;
  if (q == res.ptr) return std::nullopt;
  for (; q != res.ptr; ++q) e = e * 10 + (*q - '0');  // (at most three digits)
  if (negative) e = -e;
  out.exponent = e - fraction;
  if (v < 0) out.digits = -out.digits;
  return out;
}

Wide power_of_ten(int k) {
  Wide p = 1;
  for (int i = 0; i < k; ++i) p *= 10;
  return p;
}

constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The double nearest to digits · 10^exponent.
std::optional<double> nearest(Wide digits, int exponent) {
  if (digits == 0) return 0.0;
  // digits a double holds times or over a power of ten a double holds: one
  // correctly rounded operation of two exact doubles is the nearest double
  constexpr Wide kHeld = Wide{1} << 53;
  if (digits < kHeld && digits > -kHeld && exponent >= -22 && exponent <= 22) {
    const auto d = static_cast<double>(static_cast<std::int64_t>(digits));
    return exponent >= 0 ? d * kPowersOfTen[exponent] : d / kPowersOfTen[-exponent];
  }
  const bool negative = digits < 0;
  Wide m = negative ? -digits : digits;
  std::string text;
  while (m > 0) {
    text.insert(text.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  }
  text += 'e';
  text += std::to_string(exponent);
  double out = 0.0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), out);
  if (res.ec != std::errc() || !std::isfinite(out)) return std::nullopt;
  return negative ? -out : out;
}

bool small_integer(double v) { return v == std::trunc(v) && std::fabs(v) <= kExactInteger / 2; }

// floor (or ceil, `up`) of v · m, see decimal_floor_times.
std::optional<double> rounded_times(double v, std::int64_t m, bool up) {
  const auto d = shortest(v);
  if (!d || m < 1) return std::nullopt;
  Wide n = static_cast<Wide>(d->digits) * m;
  Wide q = 0;
  if (d->exponent >= 0) {
    if (d->exponent > 20) return std::nullopt;
    q = n * power_of_ten(d->exponent);
  } else if (-d->exponent > 36) {
    // |v · m| < 1e32 / 1e37: between -1 and 1
    if (n != 0) q = n < 0 ? (up ? 0 : -1) : (up ? 1 : 0);
  } else {
    const Wide den = power_of_ten(-d->exponent);
    q = n / den;
    const Wide r = n % den;
    if (r != 0 && (r < 0) != up) q += up ? 1 : -1;
  }
  const Wide limit = static_cast<Wide>(kExactInteger);
  if (q > limit || q < -limit) return std::nullopt;
  return static_cast<double>(static_cast<std::int64_t>(q));
}

// |v| times a power of ten (exact up to 10^22) near 10^14, rounded: the
// digits n of a decimal n / 10^m that reads back as v (checked by one
// correctly rounded division), n below 9e15. false where that does not
// decide it (v outside 1e-8..1e14).
bool scaled_digits(double v, std::int64_t& n, int& m) {
  const double x = std::fabs(v);
  if (!(x >= 1e-8 && x < 1e14)) return false;
  // the power of ten of the leading digit (a boundary read a little off
  // leaves one digit more or fewer, which the check below catches): the
  // bounds up to x, those up to the power of two below x counted once by
  // its exponent, and the one after it looked at
  // (the last, past every x here, only ends the list)
  static constexpr double kBounds[] = {1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1e0, 1e1,  1e2,  1e3,
                                       1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, HUGE_VAL};
  static const std::array<std::uint8_t, 2048> kBelow = [] {
    std::array<std::uint8_t, 2048> out{};
    for (int e = 1; e < 2047; ++e) {
      const double two = std::ldexp(1.0, e - 1023);
      out[static_cast<std::size_t>(e)] = static_cast<std::uint8_t>(
          std::upper_bound(std::begin(kBounds), std::end(kBounds), two) - std::begin(kBounds));
    }
    return out;
  }();
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  int below = kBelow[static_cast<std::size_t>(bits >> 52)];
  // (a power of ten lies between a power of two and the next at most
  // once; counted without a branch, which data of mixed sizes would
  // mispredict)
  below += x >= kBounds[below] ? 1 : 0;
  const int lead = below - 8;
  m = 14 - lead;
  if (m < 0 || m > 22) return false;
  const double y = x * kPowersOfTen[m];
  if (!(y < 9e15)) return false;
  // y rounded to an integer as nearbyint rounds it, without a call: y is
  // positive, below 2^52 adding and taking off 2^52 rounds it in the
  // current mode, and from 2^52 on a double is whole
  constexpr double kTwo52 = 4503599627370496.0;
  n = static_cast<std::int64_t>(y < kTwo52 ? (y + kTwo52) - kTwo52 : y);
  return static_cast<double>(n) / kPowersOfTen[m] == x;
}

// n's trailing zeros in groups of `count` (ten is 10^count), taken off
// into `exponent` (n not 0).
template <std::int64_t ten, int count>
void strip_zeros(std::int64_t& n, int& exponent) {
  while (n % ten == 0) {
    n /= ten;
    exponent += count;
  }
}

// The decimal of at most 15 digits that v stands for, found by scaling
// (scaled_digits, its trailing zeros taken off). false where that does not
// decide it (or more than 15 digits are needed): then the shortest form
// decides.
bool scaled_decimal(double v, ShortDecimal& out) {
  std::int64_t n = 0;
  int m = 0;
  if (!scaled_digits(v, n, m)) return false;
  int exponent = -m;
  // (trailing zeros taken off eight, four, two and one at a time, each by
  // a divisor the compiler knows; n is not 0)
  strip_zeros<100000000, 8>(n, exponent);
  strip_zeros<10000, 4>(n, exponent);
  strip_zeros<100, 2>(n, exponent);
  strip_zeros<10, 1>(n, exponent);
  if (n >= 1000000000000000) return false;  // (16 digits: the shortest form decides)
  out = ShortDecimal{v < 0 ? -n : n, exponent};
  return true;
}

}  // namespace

std::optional<ShortDecimal> short_decimal(double v) {
  if (ShortDecimal fast; scaled_decimal(v, fast)) return fast;
  const auto d = shortest(v);
  if (!d || d->count > kShortDigits) return std::nullopt;
  return ShortDecimal{d->digits, d->exponent};
}

double decimal_sum(double a, double b) {
  if (a == 0.0 || b == 0.0 || (small_integer(a) && small_integer(b))) return a + b;
  const auto x = short_decimal(a), y = short_decimal(b);
  if (!x || !y) return a + b;
  const int e = std::min(x->exponent, y->exponent);
  const int sx = x->exponent - e, sy = y->exponent - e;
  // 15 digits and a shift of up to 22 stay within 128 bits
  if (sx > 22 || sy > 22) return a + b;
  const auto out = nearest(static_cast<Wide>(x->digits) * power_of_ten(sx) +
                               static_cast<Wide>(y->digits) * power_of_ten(sy),
                           e);
  return out ? *out : a + b;
}

std::optional<double> decimal_sum_exact(double a, double b) {
  if (small_integer(a) && small_integer(b)) return a + b;
  const auto x = short_decimal(a), y = short_decimal(b);
  if (!x || !y) return std::nullopt;
  if (a == 0.0) return b;
  if (b == 0.0) return a;
  const int e = std::min(x->exponent, y->exponent);
  const int sx = x->exponent - e, sy = y->exponent - e;
  if (sx > 22 || sy > 22) return std::nullopt;
  Wide sum = static_cast<Wide>(x->digits) * power_of_ten(sx) + static_cast<Wide>(y->digits) * power_of_ten(sy);
  int exponent = e;
  while (sum != 0 && sum % 10 == 0) {
    sum /= 10;
    ++exponent;
  }
  const Wide limit = power_of_ten(kShortDigits);
  if (sum >= limit || sum <= -limit) return std::nullopt;
  return nearest(sum, exponent);
}

std::optional<double> decimal_product_exact(double a, double b) {
  if (small_integer(a) && small_integer(b) && std::fabs(a * b) <= kExactInteger) return a * b;
  const auto x = short_decimal(a), y = short_decimal(b);
  if (!x || !y) return std::nullopt;
  if (a == 0.0 || b == 0.0) return 0.0;
  // 15 digits times 15 digits fit in 128 bits
  Wide product = static_cast<Wide>(x->digits) * y->digits;
  int exponent = x->exponent + y->exponent;
  while (product % 10 == 0) {
    product /= 10;
    ++exponent;
  }
  const Wide limit = power_of_ten(kShortDigits);
  if (product >= limit || product <= -limit) return std::nullopt;
  return nearest(product, exponent);
}

std::optional<ShortDecimal> decimal_quotient_exact(double a, double b) {
  const auto x = short_decimal(a), y = short_decimal(b);
  if (!x || !y) return std::nullopt;
  return decimal_quotient_exact(*x, *y);
}

std::optional<ShortDecimal> decimal_quotient_exact(const ShortDecimal& x, const ShortDecimal& y) {
  std::int64_t digits = x.digits;
  // (a power of ten, the common divisor, without a division)
  if (y.digits == -1) {
    if (digits == INT64_MIN) return std::nullopt;
    digits = -digits;
  } else if (y.digits != 1) {
    if (y.digits == 0 || x.digits % y.digits != 0) return std::nullopt;
    digits = x.digits / y.digits;
  }
  int exponent = x.exponent - y.exponent;
  while (digits != 0 && digits % 10 == 0) {
    digits /= 10;
    ++exponent;
  }
  // (well inside the normal doubles, where 15 digits read back as written)
  if (digits != 0 && (exponent < -290 || exponent > 290)) return std::nullopt;
  return ShortDecimal{digits, exponent};
}

double decimal_value(const ShortDecimal& d) {
  // digits (below 2^53) and a power of ten up to 10^22 are doubles: one
  // division or product rounds the exact value once, to the nearest
  if (d.exponent >= -22 && d.exponent <= 22 && d.digits < (std::int64_t{1} << 53) && d.digits > -(std::int64_t{1} << 53))
    return d.exponent < 0 ? static_cast<double>(d.digits) / kPowersOfTen[-d.exponent]
                          : static_cast<double>(d.digits) * kPowersOfTen[d.exponent];
  return nearest(d.digits, d.exponent).value_or(0.0);
}

bool decimal_over_power_of_ten(double v, int k, double& out) {
  std::int64_t n = 0;
  int m = 0;
  // (15 digits or fewer before their zeros are taken off: the decimal
  // short_decimal finds)
  if (!scaled_digits(v, n, m) || n >= 1000000000000000) return false;
  // n / 10^(m + k): n and the power are doubles, so one operation rounds
  // the exact value once
  const int t = m + k;
  if (t < -22 || t > 22) return false;
  const double q = t >= 0 ? static_cast<double>(n) / kPowersOfTen[t] : static_cast<double>(n) * kPowersOfTen[-t];
  // a whole quotient is left to the caller's general steps
  if (q == std::trunc(q)) return false;
  out = std::copysign(q, v);  // (without a branch on the sign of mixed data)
  return true;
}

std::optional<double> decimal_floor_times(double v, std::int64_t m) { return rounded_times(v, m, false); }
std::optional<double> decimal_ceil_times(double v, std::int64_t m) { return rounded_times(v, m, true); }

}  // namespace ostrel::codegen
