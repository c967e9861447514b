// Sums of numbers as written and sides rounded exactly.
#include "codegen/numbers/decimal_arith.h"

#include <gtest/gtest.h>

#include "codegen/numbers/exact_number.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::codegen {
namespace {

TEST(DecimalSumTest, NumbersAsWrittenAddAsDecimals) {
  struct Case {
    double a, b, sum;
  };
  const Case cases[] = {
      {5.0622, -5.0, 0.0622},        // doubles give 0.06219999999999981
      {2.274, -2.22, 0.054},         // doubles give 0.05399999999999983
      {1.0000001, -1.0, 1e-07},      // doubles give 1.0000000005838672e-07
      {0.1, 0.2, 0.3},               // doubles give 0.30000000000000004
      {123456.789012345, -123456.0, 0.789012345},  // 15 digits; doubles give 0.789012345005176
      {1e20, 0.1, 1e20},             // beyond 17 digits: the nearest double
      {1e-300, 1.0, 1.0},            // too far apart to align: as doubles
      {0.0, 0.1, 0.1},
      {3.0, 4.0, 7.0},
      {1.0 / 3.0, 1.0 / 3.0, 2.0 / 3.0},  // 16 digits: added as doubles
  };
  for (const Case& c : cases) EXPECT_EQ(decimal_sum(c.a, c.b), c.sum) << c.a << " + " << c.b;
}

TEST(DecimalProductTest, DecimalsMultiplyAsWritten) {
  struct Case {
    double a, b;
    std::optional<double> product;
  };
  const Case cases[] = {
      {7.0, 2.3, 16.1},              // doubles give 16.099999999999998
      {2.3, -7.0, -16.1},
      {0.1, 0.1, 0.01},              // doubles give 0.010000000000000002
      {1.1, 1.1, 1.21},              // doubles give 1.2100000000000002
      {3.0, 4.0, 12.0},
      {0.0, 2.3, 0.0},
      {1e-200, 1e-200, std::nullopt},  // 1e-400 is no double
      {123456789.012345, 1000.5, std::nullopt},  // 22 digits
      {1.0 / 3.0, 3.0, std::nullopt},  // no short decimal
  };
  for (const Case& c : cases) EXPECT_EQ(decimal_product_exact(c.a, c.b), c.product) << c.a << " * " << c.b;
  // and the one exact product of a form's numbers takes it
  EXPECT_EQ(written_product(ExactNumber::of_int(7), ExactNumber::of_double(2.3), false).value(), 16.1);
  EXPECT_TRUE(written_product(ExactNumber::of_int(7), ExactNumber::of_double(2.3), false).held_by_double());
}

TEST(DecimalSumTest, SidesScaledAndRoundedExactly) {
  struct Case {
    double v;
    std::int64_t m;
    std::optional<double> down, up;
  };
  const Case cases[] = {
      {2.9999999, 1, 2.0, 3.0},
      {1e-07, 1, 0.0, 1.0},
      {-1e-07, 1, -1.0, -0.0},
      {11.0000005, 1, 11.0, 12.0},
      {0.0622, 10000, 622.0, 622.0},
      // 3703703684.999999 exactly (doubles round the product to ...685)
      {-370370368.4999999, 10, -3703703685.0, -3703703684.0},
      {1e-300, 1000, 0.0, 1.0},
      {-1e-300, 1, -1.0, 0.0},
      {0.0, 7, 0.0, 0.0},
      {1e300, 1, std::nullopt, std::nullopt},  // beyond what a double holds exactly
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decimal_floor_times(c.v, c.m), c.down) << c.v << " * " << c.m;
    EXPECT_EQ(decimal_ceil_times(c.v, c.m), c.up) << c.v << " * " << c.m;
  }
}

// Constants a form folds: exact however many digits the result needs, the
// double nearest to it handed on, the fast representations kept where they
// hold the value.
TEST(ExactNumberTest, FoldedConstantsKeepEveryDigit) {
  struct Case {
    ExactNumber a, b;
    const char* exact;  // the exact sum, as GMP writes it
    double nearest;
    bool fallback;  // the sum needs the rational
  };
  const ExactNumber big = ExactNumber::of_int(9007199254740993);
  const ExactNumber max = ExactNumber::of_int(INT64_MAX);
  const Case cases[] = {
      {ExactNumber::of_double(5.0622), ExactNumber::of_int(-5), "311/5000", 0.0622, false},
      {ExactNumber::of_int(-1), ExactNumber::of_double(-1e-16), "-10000000000000001/10000000000000000", -1.0, true},
      {ExactNumber::of_double(6e12), ExactNumber::of_double(-1e-7), "59999999999999999999/10000000", 6e12, true},
      {big, ExactNumber::of_double(0.5), "18014398509481987/2", 9007199254740994.0, true},
      {max, max, "18446744073709551614", 18446744073709551614.0, true},
      {ExactNumber::of_double(0.1), ExactNumber::of_double(0.2), "3/10", 0.3, false},
      {big, ExactNumber::of_int(-9007199254740992), "1", 1.0, false},
  };
  for (const Case& c : cases) {
    const ExactNumber sum = written_sum(c.a, c.b);
    EXPECT_EQ(sum.exact().get_str(), c.exact);
    EXPECT_EQ(sum.value(), c.nearest) << c.exact;
    EXPECT_EQ(static_cast<bool>(sum.q), c.fallback) << c.exact;
    // the way back: the negation, and the sum less b is a again
    EXPECT_EQ(sum.negated().exact(), -sum.exact());
    EXPECT_EQ(written_sum(sum, c.b.negated()).exact(), c.a.exact()) << c.exact;
  }
}

TEST(ExactNumberTest, SidesRoundedFromTheExactValue) {
  // 1 + 1e-16: floor 1, ceil 2 (the double is 1)
  const ExactNumber s = written_sum(ExactNumber::of_int(1), ExactNumber::of_double(1e-16));
  EXPECT_EQ(s.rounded_times(1, false), 1.0);
  EXPECT_EQ(s.rounded_times(1, true), 2.0);
  EXPECT_EQ(s.negated().rounded_times(1, false), -2.0);
  EXPECT_EQ(s.sign(), 1);
  EXPECT_EQ(written_sum(s, s.negated()).sign(), 0);
  // halfway between two doubles: ties to even
  EXPECT_EQ(ExactNumber::nearest_double(mpq_class(mpz_class("9007199254740993"))), 9007199254740992.0);
  EXPECT_EQ(ExactNumber::nearest_double(mpq_class(mpz_class("9007199254740995"))), 9007199254740996.0);
}

TEST(ExactNumberTest, ProductsOfFactorsAndConstants) {
  EXPECT_EQ(written_product(ExactNumber::of_int(2), ExactNumber::of_int(9007199254740993), false).i,
            18014398509481986);
  EXPECT_EQ(written_product(ExactNumber::of_double(0.1), ExactNumber::of_double(0.3), false).value(), 0.03);
  EXPECT_THROW(written_product(ExactNumber::of_int(2), ExactNumber::of_int(INT64_MAX), true), OverflowError);
  EXPECT_EQ(written_product(ExactNumber::of_int(2), ExactNumber::of_int(INT64_MAX), false).exact().get_str(),
            "18446744073709551614");
}

// The coefficients of a form that a double does not hold, merged per column
// exactly before the row takes their nearest double.
// A quotient a form makes is exact: a short decimal stays on the fast
// path (no rational kept) only where it is the quotient, else the exact
// rational is kept beside its nearest double.
TEST(ExactNumberTest, QuotientsExactOrShortDecimals) {
  const struct {
    ExactNumber a, b;
    const char* exact;
    bool kept;  // an exact rational is kept (no double holds it)
  } cases[] = {
      {ExactNumber::of_int(1), ExactNumber::of_int(4), "1/4", false},
      {ExactNumber::of_int(3), ExactNumber::of_int(10), "3/10", false},
      {ExactNumber::of_double(0.3), ExactNumber::of_int(3), "1/10", false},
      {ExactNumber::of_int(-7), ExactNumber::of_double(0.5), "-14", false},
      {ExactNumber::of_double(1e-300), ExactNumber::of_double(1e300), "", true},
      {ExactNumber::of_int(1), ExactNumber::of_int(3), "1/3", true},
      {ExactNumber::of_int(-2), ExactNumber::of_int(7), "-2/7", true},
      {ExactNumber::of_double(0.1), ExactNumber::of_int(3), "1/30", true},
      {ExactNumber::of_int(9007199254740993), ExactNumber::of_int(2), "9007199254740993/2", true},
  };
  for (const auto& c : cases) {
    const ExactNumber q = written_quotient(c.a, c.b);
    EXPECT_EQ(q.q != nullptr, c.kept) << c.exact;
    EXPECT_EQ(q.exact(), c.a.exact() / c.b.exact()) << c.exact;
    if (*c.exact) EXPECT_EQ(q.exact().get_str(), c.exact);
    EXPECT_EQ(q.value(), ExactNumber::nearest_double(c.a.exact() / c.b.exact())) << c.exact;
  }
  // 1/3 - 0.333333333333333 is 1/3e15, not the 0 or 3.3e-16 of doubles
  const ExactNumber third = written_quotient(ExactNumber::of_int(1), ExactNumber::of_int(3));
  EXPECT_EQ(written_sum(third, ExactNumber::of_double(-0.333333333333333)).exact().get_str(), "1/3000000000000000");
}

// The decimal a double stands for, against the shortest form Python's repr
// also gives: the digits without trailing zeros, the power of ten of the
// last, none past 15 digits; over every magnitude and numbers of 1 to 17
// digits.
TEST(DecimalSumTest, ShortDecimalsAreTheShortestForms) {
  std::uint64_t seed = 99;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return seed >> 11;
  };
  for (int k = 0; k < 60000; ++k) {
    double v = 0.0;
    if (k % 4 == 0) {
      std::uint64_t bits = next() << 11 | (next() & 2047);
      std::memcpy(&v, &bits, sizeof v);
      if (!std::isfinite(v)) continue;
    } else {
      const int digits = 1 + static_cast<int>(next() % 17);
      std::int64_t m = static_cast<std::int64_t>(next() % 100000000000000000ULL);
      for (int d = 17; d > digits; --d) m /= 10;
      v = (k & 1 ? -1.0 : 1.0) * std::stod(std::to_string(m) + "e" + std::to_string(static_cast<int>(next() % 40) - 25));
    }
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
    const std::string text(buf, res.ptr);
    const std::string mantissa = text.substr(0, text.find('e'));
    std::string digits;
    for (const char c : mantissa)
      if (c != '.') digits += c;
    const int fraction = mantissa.find('.') == std::string::npos ? 0 : static_cast<int>(mantissa.size() - mantissa.find('.') - 1);
    const int exponent = std::stoi(text.substr(text.find('e') + 1)) - fraction;
    const std::optional<ShortDecimal> got = short_decimal(v);
    if (digits.size() > 15) {
      ASSERT_FALSE(got) << text;
      continue;
    }
    ASSERT_TRUE(got) << text;
    ASSERT_EQ(got->digits, (v < 0 ? -1 : 1) * std::stoll(digits)) << text;
    ASSERT_EQ(got->exponent, v == 0.0 ? 0 : exponent) << text;
  }
}

// Quotients of data decimals by the divisors models write (a count, a
// power of ten, a third, a computed 50.00000000000004): every road to the
// quotient, with the divisor's decimal given once or not, is the number
// the exact rational gives.
TEST(ExactNumberTest, QuotientsOfDecimalsMatchTheRationalOnes) {
  const double divisors[] = {1000, 3, 4, 250, 0.1, 1e-5, 7, 50.00000000000004, 1e22, 0.125, -8, 1e15, -100, 1e-20};
  std::uint64_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return seed >> 11;
  };
  for (int k = 0; k < 8000; ++k) {
    // decimals of 1 to 15 digits, between 1e-12 and 1e12, either sign
    const int digits = 1 + static_cast<int>(next() % 15);
    std::int64_t m = static_cast<std::int64_t>(next() % 1000000000000000ULL);
    for (int d = 15; d > digits; --d) m /= 10;
    const int exponent = static_cast<int>(next() % 25) - 12 - digits;
    const double a = (next() & 1 ? -1.0 : 1.0) * std::stod(std::to_string(m) + "e" + std::to_string(exponent));
    for (const double b : divisors) {
      const ExactNumber x = ExactNumber::of_double(a), y = ExactNumber::of_double(b);
      const mpq_class want = x.exact() / y.exact();
      const ExactNumber plain = written_quotient(x, y), by = written_quotient_by(x, y, short_decimal(b));
      ASSERT_EQ(plain.exact(), want) << a << " / " << b;
      ASSERT_EQ(plain.value(), ExactNumber::nearest_double(want)) << a << " / " << b;
      // (the same number in the same form)
      ASSERT_EQ(by.whole, plain.whole) << a << " / " << b;
      ASSERT_EQ(by.i, plain.i) << a << " / " << b;
      ASSERT_EQ(std::memcmp(&by.d, &plain.d, sizeof by.d), 0) << a << " / " << b;
      ASSERT_EQ(by.q != nullptr, plain.q != nullptr) << a << " / " << b;
      if (by.q) ASSERT_EQ(*by.q, *plain.q);
    }
  }
}

TEST(ExactNumberTest, ExactCoefficientsMergedPerColumn) {
  using Terms = std::vector<std::pair<std::int64_t, double>>;
  const ExactNumber big = ExactNumber::of_int(9007199254740993);  // 2^53 + 1, no double
  const double near = big.value();                                 // 2^53
  struct Case {
    const char* what;
    Terms terms;
    ExactTerms exact;
    Terms expected;
    std::size_t unheld = 0;  // merged columns no double holds, kept exact
  } cases[] = {
      // v*x - 2^53*x: the coefficient is 1, not the 0 of doubles
      {"beside a double", {{0, near}, {0, -9007199254740992.0}}, {{0, big}}, {{0, 1.0}}},
      // v*x - v*x: the column is gone
      {"cancelled", {{0, near}, {0, -near}}, {{0, big}, {1, big.negated()}}, {}},
      // other columns keep their terms and order; the merged one sits
      // where the column was first met
      {"others untouched",
       {{1, 0.1}, {0, near}, {1, 0.2}, {0, -9007199254740992.0}, {2, 3.0}},
       {{1, big}},
       {{1, 0.1}, {0, 1.0}, {1, 0.2}, {2, 3.0}}},
      // a decimal beside it as written: 2^53 + 1.5 is nearest to 2^53 + 2
      {"with a decimal", {{0, near}, {0, 0.5}}, {{0, big}}, {{0, 9007199254740994.0}}, 1},
      // alone it stays what it is, at its new position
      {"still no double", {{1, 0.5}, {1, 0.5}, {0, near}}, {{2, big}}, {{1, 0.5}, {1, 0.5}, {0, near}}, 1},
      // two exact ones whose sum a double does hold
      {"two exact", {{0, near}, {0, -near}}, {{0, big}, {1, ExactNumber::of_int(-9007199254740995)}}, {{0, -2.0}}},
  };
  for (Case& c : cases) {
    settle_exact_terms(c.terms, c.exact);
    EXPECT_EQ(c.terms, c.expected) << c.what;
    ASSERT_EQ(c.exact.size(), c.unheld) << c.what;
    for (const auto& [at, v] : c.exact) EXPECT_EQ(c.terms.at(at).second, v.value()) << c.what;
  }
  EXPECT_EQ(cases[3].exact[0].second.exact().get_str(), "18014398509481987/2");
  EXPECT_EQ(cases[4].exact[0].first, 2u);
  // nothing exact: the terms are left as they are (repeats included)
  Terms plain{{0, 0.1}, {0, 0.2}};
  ExactTerms none;
  settle_exact_terms(plain, none);
  EXPECT_EQ(plain, (Terms{{0, 0.1}, {0, 0.2}}));
}

// A short decimal's double and a decimal over a power of ten are the
// correctly rounded ones (what strtod gives for the same text), on the road
// of one double operation (digits and power both doubles) and off it.
TEST(DecimalValueTest, NearestDoubleIsCorrectlyRounded) {
  std::uint64_t state = 88172645463325252ull;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int k = 0; k < 20000; ++k) {
    const auto digits = static_cast<std::int64_t>(next() % 999999999999999ull) + 1;
    const int exponent = static_cast<int>(next() % 61) - 30;
    const ShortDecimal d{k % 2 ? -digits : digits, exponent};
    const std::string text = std::to_string(d.digits) + "e" + std::to_string(exponent);
    EXPECT_EQ(decimal_value(d), std::strtod(text.c_str(), nullptr)) << text;
    // the same decimal read from its double, over 10^j
    const double v = std::strtod(text.c_str(), nullptr);
    const int j = static_cast<int>(next() % 9);
    double out = 0.0;
    if (decimal_over_power_of_ten(v, j, out)) {
      const auto sd = short_decimal(v);
      ASSERT_TRUE(sd) << text;
      const std::string over = std::to_string(sd->digits) + "e" + std::to_string(sd->exponent - j);
      EXPECT_EQ(out, std::strtod(over.c_str(), nullptr)) << text << " / 1e" << j;
    }
  }
}

}  // namespace
}  // namespace ostrel::codegen
