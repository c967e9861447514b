#include "codegen/numbers/ground_arith.h"

#include <bit>
#include <cmath>
#include <optional>

#include "core/errors.h"

namespace ostrel::codegen::ground {

namespace {

constexpr __int128 kLeast = INT64_MIN;
constexpr __int128 kMost = INT64_MAX;

// The integer of a number held as one (an int, or a whole double within
// 64 bits), 2^63 (the negation of the least integer) included.
bool wide_integer(const ExactNumber& n, __int128& out) { return ExactNumber::integral_wide(n, out); }

// A float's result: held as a double (a whole number too: an operation
// where a float takes part gives a float), its exact value kept aside
// where the double is not it.
ExactNumber as_float(const ExactNumber& r) {
  if (r.minus_least) return ExactNumber::of_double(0x1p63);
  if (!r.whole) return r.written_integer(false);
  if (!r.beyond_double()) return ExactNumber::of_double(static_cast<double>(r.i));
  ExactNumber out = ExactNumber::of_double(static_cast<double>(r.i));
  out.q = std::make_shared<const mpq_class>(mpz_class(std::to_string(r.i)));
  return out;
}

std::string int_text(__int128 v) { return std::to_string(static_cast<std::int64_t>(v)); }

// a op b of two integers, refused beyond 64 bits.
ExactNumber integer_result(__int128 out, __int128 x, char op, __int128 y) {
  if (out < kLeast || out > kMost) {
    const std::string sign(1, op);
    throw OverflowError("integer overflow in '" + sign + "': " + int_text(x) + " " + sign + " " + int_text(y) +
                        " is beyond 64 bits");
  }
  return integer(static_cast<std::int64_t>(out));
}

bool both_integers(const ExactNumber& a, const ExactNumber& b, __int128& x, __int128& y) {
  return a.integer && b.integer && !a.q && !b.q && wide_integer(a, x) && wide_integer(b, y);
}

// The result of a float's operation: held as an int where both operands
// are (int op int stays int), as a double otherwise.
ExactNumber float_result(const ExactNumber& a, const ExactNumber& b, const ExactNumber& r) {
  if (a.whole && b.whole && r.whole) return r.written_integer(false);
  return as_float(r);
}

std::int64_t operand_integer(const ExactNumber& n, const char* side, const char* op) {
  if (const auto v = integral(n)) return *v;
  const std::string what = std::string("the ") + side + " operand of '" + op + "'";
  const double d = n.value();
  if (std::isfinite(d) && d == std::trunc(d) && !n.q)
    throw ValueError(what + " is beyond the 64-bit integers: " + text_of(n));
  throw ValueError(what + " must be an integer, not " + text_of(n));
}

}  // namespace

bool exact_double(const ExactNumber& a) {
  if (a.q || a.minus_least) return false;
  if (a.whole) return !a.beyond_double();
  const double d = a.d;
  if (!std::isfinite(d)) return false;
  if (d == 0.0) return true;
  // d = m * 2^(e - 53) with m odd after its trailing zeros: its exact
  // decimal has as many digits after the point as it has binary ones, and
  // it stands for itself when all its digits are at most 15
  int e = 0;
  const double m = std::frexp(std::fabs(d), &e);
  const auto bits = static_cast<std::uint64_t>(std::ldexp(m, 53));
  const int fraction = std::max(0, 53 - std::countr_zero(bits) - e);
  const double whole_part = std::floor(std::fabs(d));
  const int digits = whole_part < 1.0 ? 0 : static_cast<int>(std::floor(std::log10(whole_part))) + 1;
  return digits + fraction <= 15;
}

namespace {

// a op b in doubles, where that is the exact result (nullopt otherwise):
// both operands their doubles exactly, and no rounding in the operation.
std::optional<double> exact_in_doubles(char op, const ExactNumber& a, const ExactNumber& b) {
  if (!exact_double(a) || !exact_double(b)) return std::nullopt;
  const double x = a.value(), y = b.value();
  double r = 0.0;
  if (op == '+' || op == '-') {
    const double v = op == '+' ? y : -y;
    r = x + v;
    // (two-sum: the rounding error of x + v)
    const double bv = r - x;
    if (!std::isfinite(r) || (x - (r - bv)) + (v - bv) != 0.0) return std::nullopt;
  } else if (op == '*') {
    r = x * y;
    if (!std::isfinite(r) || std::fma(x, y, -r) != 0.0) return std::nullopt;
  } else {
    if (y == 0.0) return std::nullopt;
    r = x / y;
    if (!std::isfinite(r) || std::fma(r, y, -x) != 0.0) return std::nullopt;
  }
  // (the result, read again as a number, must be its double exactly too)
  if (!exact_double(ExactNumber::of_double(r))) return std::nullopt;
  return r;
}

}  // namespace

ExactNumber rounded(const std::string& op, const ExactNumber& a, const ExactNumber& b) {
  const double x = a.value(), y = b.value();
  const double r = op == "+" ? x + y : op == "-" ? x - y : op == "*" ? x * y : x / y;
  return float_result(a, b, ExactNumber::of_double(r));
}

ExactNumber number_of(const Value& v, bool integer_typed) {
  if (v.is_bool()) return truth_number(v.as_bool());
  if (v.is_int()) return ExactNumber::of_int(v.as_int()).written_integer(integer_typed);
  const double d = v.as_double();
  std::int64_t whole = 0;
  if (integer_typed && std::isfinite(d) && d == std::trunc(d) && std::fabs(d) <= 0x1p53 &&
      ExactNumber::integral(ExactNumber::of_double(d), whole))
    return integer(whole);
  return ExactNumber::of_double(d);
}

ExactNumber add(const ExactNumber& a, const ExactNumber& b) {
  std::int64_t sum = 0;
  if (a.whole && b.whole && !__builtin_add_overflow(a.i, b.i, &sum))
    return ExactNumber::of_int(sum).written_integer(a.integer && b.integer);
  __int128 x = 0, y = 0;
  if (both_integers(a, b, x, y)) return integer_result(x + y, x, '+', y);
  if (const auto r = exact_in_doubles('+', a, b)) return float_result(a, b, ExactNumber::of_double(*r));
  return float_result(a, b, written_sum(a.written_integer(false), b.written_integer(false)));
}

ExactNumber subtract(const ExactNumber& a, const ExactNumber& b) {
  std::int64_t diff = 0;
  if (a.whole && b.whole && !__builtin_sub_overflow(a.i, b.i, &diff))
    return ExactNumber::of_int(diff).written_integer(a.integer && b.integer);
  __int128 x = 0, y = 0;
  if (both_integers(a, b, x, y)) return integer_result(x - y, x, '-', y);
  if (const auto r = exact_in_doubles('-', a, b)) return float_result(a, b, ExactNumber::of_double(*r));
  return float_result(a, b, written_sum(a.written_integer(false), b.written_integer(false).negated()));
}

ExactNumber multiply(const ExactNumber& a, const ExactNumber& b) {
  std::int64_t product = 0;
  if (a.whole && b.whole && !__builtin_mul_overflow(a.i, b.i, &product))
    return ExactNumber::of_int(product).written_integer(a.integer && b.integer);
  __int128 x = 0, y = 0;
  if (both_integers(a, b, x, y)) return integer_result(x * y, x, '*', y);
  if (const auto r = exact_in_doubles('*', a, b)) return float_result(a, b, ExactNumber::of_double(*r));
  return float_result(a, b, written_product(a.written_integer(false), b.written_integer(false), false));
}

ExactNumber divide(const ExactNumber& a, const ExactNumber& b) {
  if (b.sign() == 0 && std::isfinite(b.value())) throw ZeroDivisionError("division by zero");
  if (const auto r = exact_in_doubles('/', a, b)) return as_float(ExactNumber::of_double(*r));
  return as_float(written_quotient(a.written_integer(false), b.written_integer(false)));
}

ExactNumber int_divide(const ExactNumber& a, const ExactNumber& b) {
  const std::int64_t p = operand_integer(a, "left", "div"), q = operand_integer(b, "right", "div");
  if (q == 0) throw ZeroDivisionError("integer division by zero ('div')");
  if (p == INT64_MIN && q == -1)
    throw OverflowError("integer overflow in 'div': " + std::to_string(p) + " div -1 is beyond 64 bits");
  return integer(p / q);
}

ExactNumber modulo(const ExactNumber& a, const ExactNumber& b) {
  const std::int64_t p = operand_integer(a, "left", "mod"), q = operand_integer(b, "right", "mod");
  if (q == 0) throw ZeroDivisionError("integer division by zero ('mod')");
  // every integer is a multiple of -1 (and p % q is undefined for the
  // least integer and -1 in C++)
  if (q == -1) return integer(0);
  return integer(p % q);
}

ExactNumber negate(const ExactNumber& a) {
  if (a.whole && a.i == INT64_MIN) {
    if (a.integer) throw OverflowError("integer overflow in '-': -(" + std::to_string(a.i) + ") is beyond 64 bits");
    return ExactNumber::of_double(0x1p63);
  }
  if (a.minus_least) return ExactNumber::of_int(INT64_MIN).written_integer(a.integer);
  return a.negated();
}

ExactNumber absolute(const ExactNumber& a) {
  if (a.whole && a.i == INT64_MIN && a.integer)
    throw OverflowError("integer overflow in 'abs': abs(" + std::to_string(a.i) + ") is beyond 64 bits");
  return a.sign() < 0 ? negate(a) : a;
}

int compare(const ExactNumber& a, const ExactNumber& b) {
  if (a.whole && b.whole) return (a.i > b.i) - (a.i < b.i);
  const bool a_double = !a.q && !a.minus_least && !a.beyond_double();
  const bool b_double = !b.q && !b.minus_least && !b.beyond_double();
  if (a_double && b_double) {
    // (a double stands for its shortest decimal, which keeps its order
    // among doubles; an integer within 2^53 is a double)
    const double x = a.value(), y = b.value();
    if (!std::isnan(x) && !std::isnan(y)) return (x > y) - (x < y);
  }
  if (!std::isfinite(a.value()) || !std::isfinite(b.value())) {
    const double x = a.value(), y = b.value();
    return (x > y) - (x < y);
  }
  return cmp(a.exact(), b.exact()) > 0 ? 1 : cmp(a.exact(), b.exact()) < 0 ? -1 : 0;
}

ExactNumber arith(const std::string& op, const ExactNumber& a, const ExactNumber& b) {
  if (op == "+") return add(a, b);
  if (op == "-") return subtract(a, b);
  if (op == "*") return multiply(a, b);
  if (op == "/") return divide(a, b);
  if (op == "div") return int_divide(a, b);
  if (op == "mod" || op == "%") return modulo(a, b);
  throw ValueError("'" + op + "' is no operator of numbers");
}

bool compares(const std::string& op, const ExactNumber& a, const ExactNumber& b) {
  // (no comparison with NaN holds but !=)
  if (std::isnan(a.value()) || std::isnan(b.value())) return op == "!=";
  const int c = compare(a, b);
  if (op == "==") return c == 0;
  if (op == "!=") return c != 0;
  if (op == "<") return c < 0;
  if (op == ">") return c > 0;
  if (op == "<=") return c <= 0;
  if (op == ">=") return c >= 0;
  throw ValueError("'" + op + "' is no comparison");
}

std::optional<std::int64_t> integral(const ExactNumber& a) {
  std::int64_t v = 0;
  if (a.minus_least || !ExactNumber::integral(a, v)) return std::nullopt;
  return v;
}

Value to_value(const ExactNumber& a) {
  if (a.whole) return Value(a.i);
  return Value(a.value());
}

std::string text_of(const ExactNumber& a) { return message_value_text(to_value(a)); }

}  // namespace ostrel::codegen::ground
