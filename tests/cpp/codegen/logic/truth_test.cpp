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

}  // namespace
}  // namespace ostrel::codegen
