// The arithmetic of constants in expressions over decision variables, as a
// declaration computes them: an integer stays an integer while + - * of
// integers fit in 64 bits (int v = 9007199254740993; then v - 9007199254740992
// is 1, not the 0 of doubles), anything else is a double. The evaluator and
// the linear accumulation share it, so a row's side and a bound read from
// the same expression are one value.
//
// Where a form folds its constants (written_sum), a number is exact however
// many digits the result needs: the fast representations are an integer in
// 64 bits and a double standing for its shortest decimal of at most 15
// digits (what every number a model writes is); a combination that needs
// more (1 + 1e-16, 6e12 - 1e-7, two integers past 64 bits) keeps its exact
// rational value in `q` (GMP), and `d` is then the double nearest to it. So
// only the rare combination pays for the exact fallback, and the finishing
// step of a row (rounding over integer columns, a row with no column left)
// reads the exact value.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmpxx.h>

#include "codegen/numbers/decimal_arith.h"
#include "core/errors.h"
#include "core/value.h"

namespace ostrel::codegen {

struct ExactNumber {
  bool whole = true;  // `i` holds the value; else `d`
  std::int64_t i = 0;
  double d = 0.0;
  // d is 2^63 exactly, the negation of the least 64-bit integer: a form
  // signs its constants as it folds them (the right of a - b is -b), so
  // -(v - 1) with v - 1 = -2^63 is met on the way to (v + 1) - (v - 1) = 2
  // and must stay exact there. Read as a double elsewhere.
  bool minus_least = false;
  // The exact value where neither `i` nor the decimal of `d` is it (then
  // whole is false and d is the nearest double); shared, never changed.
  std::shared_ptr<const mpq_class> q;
  // Written as an integer: an int literal, an int parameter, a loop value
  // or int arithmetic of them (not a float that happens to be whole, nor a
  // quotient). A + - * of two such numbers is integer arithmetic wherever
  // it stands (a float column beside it does not make it a float's): exact,
  // or refused beyond 64 bits. Anything else combined with one is a
  // float's arithmetic, exact as written and never refused.
  bool integer = false;

  // Integers beyond this magnitude are not all doubles.
  static constexpr std::int64_t kDoubleExact = std::int64_t{1} << 53;

  static ExactNumber of_double(double v) { return {false, 0, v, false, nullptr, false}; }
  static ExactNumber of_int(std::int64_t v) { return {true, v, 0.0, false, nullptr, false}; }
  // The constant of a form that has only columns: the 0 of an empty sum,
  // an integer for what is combined with it.
  static ExactNumber no_constant() { return of_int(0).written_integer(true); }
  // This number, written as an integer or not.
  ExactNumber written_integer(bool yes) const {
    ExactNumber out = *this;
    out.integer = yes;
    return out;
  }
  // A number value: an int as an integer, a double or a truth as a double
  // (as the evaluator has always read truths).
  static ExactNumber of(const Value& v) { return v.is_int() ? of_int(v.as_int()) : of_double(v.as_double()); }

  double value() const { return whole ? static_cast<double>(i) : d; }
  // Whether the double of value() is not the number itself.
  bool beyond_double() const { return whole && (i > kDoubleExact || i < -kDoubleExact); }
  // Whether value() is the number, as the form reads a double (a short
  // decimal as written): the common case, where a coefficient needs no
  // more than its double.
  bool held_by_double() const { return !q && !minus_least && !beyond_double(); }

  // The exact value as a rational: the integer, the decimal d stands for
  // (its shortest decimal of at most 15 digits), q, or else d's own binary
  // value.
  mpq_class exact() const {
    if (q) return *q;
    if (whole) return mpq_class(mpz_class(std::to_string(i)));
    if (minus_least) return mpq_class(mpz_class(1) << 63);
    return exact_of_double(d);
  }
  static mpq_class exact_of_double(double v) {
    if (const auto dec = short_decimal(v)) {
      mpz_class digits(std::to_string(dec->digits));
      mpz_class ten;
      mpz_ui_pow_ui(ten.get_mpz_t(), 10, static_cast<unsigned long>(dec->exponent < 0 ? -dec->exponent : dec->exponent));
      mpq_class out = dec->exponent < 0 ? mpq_class(digits, ten) : mpq_class(digits * ten);
      out.canonicalize();
      return out;
    }
    return mpq_class(v);
  }
  // The double nearest to an exact value (ties to even).
  static double nearest_double(const mpq_class& v) {
    const double t = v.get_d();  // rounded towards zero
    if (!std::isfinite(t) || mpq_class(t) == v) return t;
    const double away = std::nextafter(t, v > 0 ? HUGE_VAL : -HUGE_VAL);
    if (!std::isfinite(away)) return t;
    const mpq_class dt = abs(v - mpq_class(t)), da = abs(mpq_class(away) - v);
    if (da != dt) return da < dt ? away : t;
    std::uint64_t bits = 0;
    std::memcpy(&bits, &t, sizeof bits);
    return (bits & 1u) == 0 ? t : away;
  }
  // The number of an exact value, in the fast representations where they
  // hold it.
  static ExactNumber of_exact(const mpq_class& v) {
    if (v.get_den() == 1 && v.get_num().fits_slong_p()) return of_int(v.get_num().get_si());
    const double d = nearest_double(v);
    // a double stands for its shortest decimal of at most 15 digits, any
    // other double for its own binary value
    if (std::isfinite(d) && (short_decimal(d) ? exact_of_double(d) == v : mpq_class(d) == v)) return of_double(d);
    ExactNumber out = of_double(d);
    out.q = std::make_shared<const mpq_class>(v);
    return out;
  }
  // floor (or ceil, `up`) of the value times m, where that is an integer a
  // double holds exactly.
  std::optional<double> rounded_times(std::int64_t m, bool up) const {
    const mpq_class v = exact() * mpq_class(mpz_class(std::to_string(m)));
    mpz_class r;
    if (up) {
      mpz_cdiv_q(r.get_mpz_t(), v.get_num_mpz_t(), v.get_den_mpz_t());
    } else {
      mpz_fdiv_q(r.get_mpz_t(), v.get_num_mpz_t(), v.get_den_mpz_t());
    }
    if (abs(r) > mpz_class(std::to_string(kDoubleExact))) return std::nullopt;
    return r.get_d();
  }
  // -1, 0 or 1.
  int sign() const {
    if (q) return sgn(*q);
    if (whole) return (i > 0) - (i < 0);
    if (minus_least) return 1;
    return (d > 0) - (d < 0);
  }

  ExactNumber negated() const {
    if (q) return of_exact(-*q).written_integer(integer);
    if (whole && i != INT64_MIN) return of_int(-i).written_integer(integer);
    if (whole) return {false, 0, 0x1p63, true, nullptr, integer};
    if (minus_least) return of_int(INT64_MIN).written_integer(integer);
    return of_double(-value()).written_integer(integer);
  }

  // The integer of a number that is one (a double of an integer in 64 bits).
  static bool integral(const ExactNumber& n, std::int64_t& out) {
    // (an exact value kept aside is none: within 64 bits it would be `i`;
    // its nearest double may be whole, 2e15 for 2e15 + 0.125)
    if (n.q) return false;
    if (n.whole) {
      out = n.i;
      return true;
    }
    if (n.d == -0x1p63) {  // -2^63, a double exactly (2^63 negated)
      out = INT64_MIN;
      return true;
    }
    if (!(std::fabs(n.d) < 9.2e18) || n.d != std::trunc(n.d)) return false;
    out = static_cast<std::int64_t>(n.d);
    return true;
  }
  // (2^53 itself counts: 2^53 + 1 rounds to it, so a result that reads
  // 2^53 may not be one)
  static bool beyond(double v) { return !(std::fabs(v) < static_cast<double>(kDoubleExact)); }

  // The refusal of x op y; a sum that the accumulation signed (x + -2 of
  // `-v - 2`) reads as written.
  static std::string overflow_text(std::int64_t x, char op, std::int64_t y) {
    if (op != '*' && y < 0 && y != INT64_MIN) {
      op = op == '+' ? '-' : '+';
      y = -y;
    }
    const std::string sign(1, op);
    return "integer overflow in '" + sign + "': " + std::to_string(x) + " " + sign + " " + std::to_string(y) +
           " is beyond 64 bits";
  }

  // The integer of a number that is one, 2^63 (minus_least) included.
  static bool integral_wide(const ExactNumber& n, __int128& out) {
    std::int64_t v = 0;
    if (n.minus_least) {
      out = static_cast<__int128>(1) << 63;
      return true;
    }
    if (!integral(n, v)) return false;
    out = v;
    return true;
  }

  // a op b of two integers (the evaluator hands small integers on as
  // doubles): exact whenever a double is not, else the double. With
  // `integers` (both operands typed int in the model), or both written as
  // integers, a result that passes 64 bits is refused: an integer is exact
  // or refused, never a double in silence (a float written as an integer
  // does turn into one).
  template <class IntOp>
  ExactNumber combine(const ExactNumber& b, double r, IntOp op, const char* sign, bool integers) const {
    integers = integers || (integer && b.integer);
    return combine_numbers(b, r, op, sign, integers).written_integer(integers);
  }
  template <class IntOp>
  ExactNumber combine_numbers(const ExactNumber& b, double r, IntOp op, const char* sign, bool integers) const {
    __int128 x = 0, y = 0;
    const bool exact_anyway = !whole && !b.whole && !minus_least && !b.minus_least && !beyond(d) && !beyond(b.d) &&
                              !beyond(r);
    if (!exact_anyway && integral_wide(*this, x) && integral_wide(b, y)) {
      const __int128 out = op(x, y);
      if (out >= INT64_MIN && out <= INT64_MAX) return of_int(static_cast<std::int64_t>(out));
      // (2^63 is an operand the form signed, -b of a - b: the chain
      // refuses a - b itself, chain_sum)
      if (integers && !minus_least && !b.minus_least)
        throw OverflowError(overflow_text(static_cast<std::int64_t>(x), *sign, static_cast<std::int64_t>(y)));
      if (out == static_cast<__int128>(1) << 63) return {false, 0, 0x1p63, true, nullptr, false};
    }
    return of_double(r);
  }

  // a + b, or a - b when `subtract`.
  ExactNumber plus(const ExactNumber& b, bool subtract = false, bool integers = false) const {
    // the common case first: two integers whose sum fits
    std::int64_t sum = 0;
    if (whole && b.whole && !(subtract ? __builtin_sub_overflow(i, b.i, &sum) : __builtin_add_overflow(i, b.i, &sum)))
      return of_int(sum).written_integer(integers || (integer && b.integer));
    if (subtract) return combine(b, value() - b.value(), [](__int128 x, __int128 y) { return x - y; }, "-", integers);
    return combine(b, value() + b.value(), [](__int128 x, __int128 y) { return x + y; }, "+", integers);
  }

  // (products of two 64-bit integers, and of 2^63 and one, fit in 128 bits)
  ExactNumber times(const ExactNumber& b, bool integers = false) const {
    return combine(b, value() * b.value(), [](__int128 x, __int128 y) { return x * y; }, "*", integers);
  }

  // The value the evaluator hands on: a double, unless the integer is one
  // a double cannot hold.
  Value to_value() const { return beyond_double() ? Value(i) : Value(value()); }
};

// The refusal of -b for b the least 64-bit integer: 2^63.
inline std::string minus_least_text() {
  return "integer overflow in '-': -(" + std::to_string(INT64_MIN) + ") is beyond 64 bits";
}

// a - b with b the least 64-bit integer passes 64 bits where a is
// positive. With a = 0 it is -b, 2^63, which a form may meet on its way
// ((v + 1) - (v - 1) = 2 with v - 1 the least, x - m + m): kept, and
// refused only where a form ends with it (refuse_two_to_the_63).
inline void refuse_less_the_least(const ExactNumber& a) {
  std::int64_t v = 0;
  if (!a.minus_least && ExactNumber::integral(a, v) && v > 0)
    throw OverflowError(ExactNumber::overflow_text(v, '-', INT64_MIN));
}

// A form's finished constant (signed by `sign` as the form was read): 2^63
// from integers is beyond 64 bits (x - m with m the least).
inline void refuse_two_to_the_63(const ExactNumber& c, double sign) {
  const ExactNumber written = sign == -1.0 ? c.negated() : c;
  if (written.minus_least && written.integer) throw OverflowError(minus_least_text());
}

// a op b of integers one of which is 2^63 (met on the way): back within
// 64 bits, or 2^63 still, else beyond (x - m + 1).
inline ExactNumber past_two_to_the_63(const ExactNumber& a, const ExactNumber& b, const ExactNumber& out) {
  if ((a.minus_least || b.minus_least) && !out.whole && !out.minus_least) throw OverflowError(minus_least_text());
  return out;
}

// l + r of a + or - chain of integers with r signed by the form (the -b of
// a - b): exact, or refused where the step as written passes 64 bits.
inline ExactNumber chain_sum(const ExactNumber& l, const ExactNumber& r) {
  if (r.minus_least) refuse_less_the_least(l);
  return past_two_to_the_63(l, r, l.plus(r, false, true));
}

// One step l op r of a + or - chain of integers, its operands signed by the
// form (sign +1 or -1; `minus` for a - b): the step as written, refused
// beyond 64 bits, then signed.
inline ExactNumber integer_chain_step(const ExactNumber& l, const ExactNumber& r, bool minus, double sign) {
  // the common case first (every term of a form adds its 0): integers
  // below 2^62, whose step as written and signed fits whatever the signs
  constexpr std::int64_t kSmall = std::int64_t{1} << 62;
  if (l.whole && r.whole && l.i < kSmall && l.i > -kSmall && r.i < kSmall && r.i > -kSmall)
    return ExactNumber::of_int(l.i + r.i).written_integer(true);
  if (sign > 0) return chain_sum(l, r);
  const ExactNumber a = l.negated(), b = minus ? r : r.negated();
  if (minus && b.whole && b.i == INT64_MIN) {
    refuse_less_the_least(a);
    // 0 - b is 2^63, signed: the least again
    if (a.sign() == 0) return ExactNumber::of_int(INT64_MIN).written_integer(true);
  }
  return past_two_to_the_63(a, b, a.plus(b, minus, true)).negated();
}

// l + r as a linear form folds the constants of its + and - chain: integers
// as ExactNumber adds them, other numbers as the decimals written
// (decimal_arith.h), so `0.0001*x + 5 - 5.0622` has the constant -0.0622.
// (The evaluator's ground arithmetic stays that of doubles.)
// The part of written_sum past the common cases (out of line, so the
// common path stays small where it is inlined).
ExactNumber written_sum_rest(const ExactNumber& l, const ExactNumber& r);

// (The sum is written as an integer where both are; it is never refused
// here: a caller whose step is one of integers as written refuses it.)
inline ExactNumber written_sum(const ExactNumber& l, const ExactNumber& r) {
  const bool integer = l.integer && r.integer;
  // the common case first: integers in 64 bits
  std::int64_t s = 0;
  if (l.whole && r.whole && !__builtin_add_overflow(l.i, r.i, &s))
    return ExactNumber::of_int(s).written_integer(integer);
  return written_sum_rest(l, r).written_integer(integer);
}

// k * c of a factor and a form's constant (2 * (x + v)), exact however
// many digits it needs; with `integers` (the product typed int), or both
// written as integers, refused beyond 64 bits.
inline ExactNumber written_product(const ExactNumber& k, const ExactNumber& c, bool integers) {
  integers = integers || (k.integer && c.integer);
  __int128 x = 0, y = 0;
  if (ExactNumber::integral_wide(k, x) && ExactNumber::integral_wide(c, y)) {
    const __int128 out = x * y;  // (at most 2^126: both are at most 2^63)
    if (out >= INT64_MIN && out <= INT64_MAX)
      return ExactNumber::of_int(static_cast<std::int64_t>(out)).written_integer(integers);
    if (integers) {
      if (k.minus_least || c.minus_least) throw OverflowError(minus_least_text());
      throw OverflowError(ExactNumber::overflow_text(static_cast<std::int64_t>(x), '*', static_cast<std::int64_t>(y)));
    }
  }
  if (!std::isfinite(k.value()) || !std::isfinite(c.value()))
    return ExactNumber::of_double(k.value() * c.value()).written_integer(integers);
  if (k.sign() == 0 || c.sign() == 0) return ExactNumber::of_int(0).written_integer(integers);
  // the common case: decimals whose product is a short decimal (7 * 2.3)
  if (k.held_by_double() && c.held_by_double())
    if (const auto d = decimal_product_exact(k.value(), c.value())) {
      std::int64_t whole = 0;
      const ExactNumber out = ExactNumber::of_double(*d);
      return (ExactNumber::integral(out, whole) && !ExactNumber::beyond(*d) ? ExactNumber::of_int(whole) : out)
          .written_integer(integers);
    }
  return ExactNumber::of_exact(k.exact() * c.exact()).written_integer(integers);
}

// a / b of two numbers (b not 0), exact however many digits it needs: the
// quotient a form makes (x/3 has the coefficient 1/3, no double). Where
// the double of the quotient stands for it (x/4, x/10, 0.3*x/3) no GMP is
// asked: its shortest decimal times b's is a's, checked in 128 bits.
ExactNumber written_quotient_rest(const ExactNumber& a, const ExactNumber& b);
inline ExactNumber written_quotient(const ExactNumber& a, const ExactNumber& b) {
  if (a.held_by_double() && b.held_by_double()) {
    const double q = a.value() / b.value();
    if (q == 0.0 && a.sign() == 0) return ExactNumber::of_int(0);
    const auto dq = short_decimal(q), da = short_decimal(a.value()), db = short_decimal(b.value());
    if (dq && da && db) {
      // dq * db == da, digits against digits (below 1e30) times the
      // powers of ten between them, while they fit in 128 bits
      constexpr __int128 kRoom = (static_cast<__int128>(1) << 120) / 10;
      __int128 l = static_cast<__int128>(dq->digits) * db->digits;
      __int128 right = da->digits;
      int e = dq->exponent + db->exponent - da->exponent;
      bool fits = true;
      for (; e > 0 && fits; --e) {
        fits = l < kRoom && l > -kRoom;
        l *= 10;
      }
      for (; e < 0 && fits; ++e) {
        fits = right < kRoom && right > -kRoom;
        right *= 10;
      }
      if (fits && l == right) {
        std::int64_t whole = 0;
        const ExactNumber out = ExactNumber::of_double(q);
        return ExactNumber::integral(out, whole) && !ExactNumber::beyond(q) ? ExactNumber::of_int(whole) : out;
      }
    }
  }
  return written_quotient_rest(a, b);
}

// written_quotient(a, b) with b's short decimal (or none) worked out once
// by the caller, for many a over one b: the same number.
ExactNumber written_quotient_by(const ExactNumber& a, const ExactNumber& b, const std::optional<ShortDecimal>& b_decimal);

// l + r of two parts of one form's constant (the terms of an objective):
// a step of integers where both are written as integers, refused beyond 64
// bits, else folded as written.
inline ExactNumber form_step(const ExactNumber& l, const ExactNumber& r) {
  return l.integer && r.integer ? chain_sum(l, r) : written_sum(l, r);
}

// The coefficients of a form whose double does not hold them (an integer
// past 2^53: v*x - (v - 1)*x has the coefficient 1): their positions in the
// form's (column, coefficient) terms, which hold the nearest doubles there,
// and the exact values. Empty on the common path.
using ExactTerms = std::vector<std::pair<std::size_t, ExactNumber>>;
// The same by column, for terms that are merged, negated or reordered on
// their way to a row (a comparison's atoms): the double of a term is the
// nearest double of its exact value or of that value negated.
using ExactCoefficients = std::vector<std::pair<std::int64_t, ExactNumber>>;

// The terms with every column that has an exact coefficient merged
// exactly: its coefficients (the others read as written) summed at its
// first term, taken to the nearest double once, its other terms dropped,
// and the column dropped where the sum is 0. Columns without one are left
// as they are, for the row writer to add up. `exact` is left with the
// merged sums that no double holds either, at their new positions.
void settle_exact_terms(std::vector<std::pair<std::int64_t, double>>& terms, ExactTerms& exact);

// a - b of two sides' constants folded as written: integers exactly (the
// side of 2*x + (v - 5) <= v - 3 is 2 for v near 2^62), decimals as written.
inline ExactNumber exact_side_difference(const ExactNumber& a, const ExactNumber& b) {
  return written_sum(a, b.negated());
}

}  // namespace ostrel::codegen
