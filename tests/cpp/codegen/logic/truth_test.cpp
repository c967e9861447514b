// Integer rows of comparisons over integer columns: coefficients scaled by
// the decimals they are written with (or a small multiplier for fractions),
// divided by their common factor, the right-hand side rounded exactly.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "codegen/generator.h"
#include "codegen/logic/truth.h"
#include "logic_fixture.h"

namespace ostrel::codegen {
namespace {

using namespace nodes;
using logic_fixture::con;
using logic_fixture::dvar;

struct Case {
  const char* what;
  std::vector<double> coefs;  // over s, t
  double rhs;
  const char* op;
  std::optional<std::vector<double>> ints;  // nullopt: no integer row
  double int_rhs = 0.0;
  bool met = true;
};

TEST(LogicIntegerRow, ExactScalesAndSides) {
  const std::vector<Case> cases = {
      {"five decimals, strict", {0.00001}, 0.00006, "<", std::vector<double>{1}, 5},
      {"seven decimals over one column: divided down", {2.0000001}, 10, "<=", std::vector<double>{1}, 4},
      {"the sides differ in the 8th digit", {-6.5287996}, -6.5287995, "<=", std::vector<double>{-1}, -1},
      {"two terms keep their digits", {0.33333, 0.5}, 2, "<", std::vector<double>{33333, 50000}, 199999},
      {"a common factor", {0.5, 0.25}, 3.7, "<=", std::vector<double>{2, 1}, 14},
      {"thirds by the multiplier search", {2.0 / 3.0, 1.0 / 3.0}, 1, "<", std::vector<double>{2, 1}, 2},
      // 0.30000000000000004 is the double it is, no tenth of 3: no scale
      {"a double of 17 digits beside a short decimal", {0.1 + 0.2}, 0.9, "<=", std::nullopt},
      {"an equality met", {0.25, 0.5}, 1.25, "==", std::vector<double>{1, 2}, 5},
      {"an equality no integer point meets", {0.5, 1.0}, 0.25, "==", std::vector<double>{1, 2}, 0, false},
      {"a negative side rounds down", {1.5}, -2, "<=", std::vector<double>{1}, -2},
      {"beyond 15 decimals and no multiplier", {0.1234567891234567}, 1, "<=", std::nullopt},
      {"a coefficient far below one is not zero", {1e-20}, 1, "<=", std::nullopt},
  };
  logic_fixture::Generated b({dvar("s", "int"), dvar("t", "int")},
                             {con(">=", name("s"), num(-9)), con("<=", name("s"), num(9)),
                              con(">=", name("t"), num(-9)), con("<=", name("t"), num(9))});
  for (const Case& c : cases) {
    logic::Terms terms;
    for (std::size_t k = 0; k < c.coefs.size(); ++k) terms.emplace_back(static_cast<std::int64_t>(k), c.coefs[k]);
    const auto row = logic::integer_row(b.gen, terms, c.rhs, c.op);
    ASSERT_EQ(row.has_value(), c.ints.has_value()) << c.what;
    if (!row) continue;
    EXPECT_EQ(row->met, c.met) << c.what;
    std::vector<double> got;
    for (const auto& [col, coef] : row->terms) got.push_back(coef);
    EXPECT_EQ(got, *c.ints) << c.what;
    if (c.met) EXPECT_EQ(row->rhs, c.int_rhs) << c.what;
  }
  // the forms that no exact scale fits are named in one warning (one a
  // statement)
  EXPECT_EQ(b.gen._build_warnings.size(), 1u);
}

TEST(LogicIntegerRow, FloatColumnsAndTooWideFormsAreNoIntegerRows) {
  logic_fixture::Generated b({dvar("s", "int"), dvar("y", "float"), dvar("w", "int")},
                             {con("<=", name("w"), num(1e15)), con(">=", name("w"), num(-1e15))});
  EXPECT_FALSE(logic::integer_row(b.gen, {{0, 0.5}, {1, 1.0}}, 1.0, "<=").has_value());
  EXPECT_TRUE(b.gen._build_warnings.empty());
  // 0.001·w scaled by 1000 is w itself: exact over any range a double holds
  EXPECT_TRUE(logic::integer_row(b.gen, {{2, 0.001}}, 1.0, "<=").has_value());
  // 0.123·w + 0.5·s: 123·w over 1e15 is beyond 2^53
  EXPECT_FALSE(logic::integer_row(b.gen, {{2, 0.123}, {0, 0.5}}, 1.0, "<=").has_value());
  ASSERT_EQ(b.gen._build_warnings.size(), 1u);
  EXPECT_NE(b.gen._build_warnings[0].second.find("takes values beyond what a double holds exactly"), std::string::npos);
}

// A quotient's exact value: a/b (b of up to 64 bits).
ExactNumber quotient(const char* a, const char* b) {
  return ExactNumber::of_exact(mpq_class(mpz_class(a), mpz_class(b)));
}

TEST(LogicIntegerRow, ExactCoefficientsScaleByTheirDenominators) {
  struct ExactCase {
    const char* what;
    std::vector<ExactNumber> coefs;  // over s, t; given exactly
    std::vector<double> doubles;     // the terms' doubles (the coefficients' own where empty)
    ExactNumber side;
    const char* op;
    std::vector<double> ints;
    double int_rhs;
    bool met = true;
  };
  const ExactNumber one = ExactNumber::of_int(1);
  const char* past = "9007199254740993";  // 2^53 + 1
  const std::vector<ExactCase> cases = {
      // 1/537's double reads back as 0.00186219739292365
      {"two quotients, strict", {quotient("1", "718"), quotient("1", "537")}, {}, one, "<", {537, 718}, 385565},
      {"the terms negated on their way", {quotient("1", "718"), quotient("1", "537")},
       {-1.0 / 718, -1.0 / 537}, one.negated(), "<=", {-537, -718}, -385566},
      {"the largest denominator", {quotient("-1", "9223372036854775807")}, {}, ExactNumber::of_int(0), "<", {-1}, -1},
      // s <= 2^53: every s of -9..9 holds it
      {"a side past 2^53 that always holds", {quotient("1", past)}, {}, one, "<", {1}, 9007199254740992.0},
      {"a side past 2^53 that never holds", {quotient("-1", past)}, {}, one.negated(), "<", {-1},
       -9007199254740994.0},
      {"an equality past 2^53", {quotient("1", past)}, {}, one, "==", {1}, 0, false},
      // raised by 1e16 for the solver: 1e16/d is 1 again
      {"a quotient raised by a power of ten", {quotient("10000000000000000", past)}, {},
       quotient("50000000000000000", past), "<", {1}, 4},
      // the exact value of another double is not this term's: 0.5 read as written
      {"an exact value of another coefficient", {quotient("1", "3")}, {0.5}, one, "<=", {1}, 2},
  };
  logic_fixture::Generated b({dvar("s", "int"), dvar("t", "int")},
                             {con(">=", name("s"), num(-9)), con("<=", name("s"), num(9)),
                              con(">=", name("t"), num(-9)), con("<=", name("t"), num(9))});
  for (const ExactCase& c : cases) {
    logic::Terms terms;
    ExactCoefficients exact;
    for (std::size_t k = 0; k < c.coefs.size(); ++k) {
      const auto col = static_cast<std::int64_t>(k);
      terms.emplace_back(col, c.doubles.empty() ? c.coefs[k].value() : c.doubles[k]);
      exact.emplace_back(col, c.coefs[k]);
    }
    const auto row = logic::integer_row(b.gen, terms, c.side.value(), c.op, logic::ScaleWarning::Truth, &c.side, &exact);
    ASSERT_TRUE(row.has_value()) << c.what;
    EXPECT_EQ(row->met, c.met) << c.what;
    std::vector<double> got;
    for (const auto& [col, coef] : row->terms) got.push_back(coef);
    EXPECT_EQ(got, c.ints) << c.what;
    if (c.met) EXPECT_EQ(row->rhs, c.int_rhs) << c.what;
  }
  EXPECT_TRUE(b.gen._build_warnings.empty());
  // read from the doubles alone, 1/537 is the decimal its double reads back as
  EXPECT_FALSE(logic::integer_row(b.gen, {{0, 1.0 / 718}, {1, 1.0 / 537}}, 1.0, "<").has_value());
}

}  // namespace
}  // namespace ostrel::codegen
