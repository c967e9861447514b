// A MILP's answer made a whole point, and what its certificate measures.
#include "solve/whole_answer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace ostrel::codegen {
namespace {

TEST(WholeAnswer, RoundsOnlyTheIntegerColumnsToWholeNumbers) {
  struct Case {
    double given, whole;
  };
  // what HiGHS leaves within its tolerance of a whole number
  const std::vector<Case> cases = {{0.9999995, 1.0}, {1.0000000000000004, 1.0}, {5e-7, 0.0},
                                   {-0.4, 0.0},      {-2.0000001, -2.0},          {1e15 + 2, 1e15 + 2}};
  for (const Case& c : cases) {
    const std::vector<double> whole = whole_integer_columns({c.given, c.given}, {1, 0});
    EXPECT_EQ(whole[0], c.whole) << c.given;
    EXPECT_FALSE(std::signbit(whole[0]) && whole[0] == 0.0) << "no -0 for " << c.given;
    EXPECT_EQ(whole[1], c.given) << "a continuous column stays as it is";
  }
}

TEST(WholeAnswer, FixesTheIntegerColumnsAndKeepsTheOthersWithinTheirBounds) {
  const std::vector<std::int32_t> integrality = {1, 0, 1, 0};
  const std::vector<double> whole = whole_integer_columns({2.9999996, 0.25, -1e-7, 0.5}, integrality);
  const std::vector<double> declared_lower = {0, 0, -5, 0}, declared_upper = {10, 1, 5, 2};
  std::vector<double> lower = declared_lower, upper = declared_upper;
  fix_integer_columns(whole, integrality, lower, upper);
  EXPECT_EQ(lower, (std::vector<double>{3, 0, 0, 0}));
  EXPECT_EQ(upper, (std::vector<double>{3, 1, 0, 2}));
  // the LP's answer: the integer columns whole, a float+ at -4.1e-8 at its
  // bound, one above its upper bound at it
  const std::vector<double> x =
      answer_point({3.0000000000000004, -4.1e-8, 1e-12, 2.0000001}, whole, integrality, declared_lower, declared_upper);
  EXPECT_EQ(x, (std::vector<double>{3, 0, 0, 2}));
  EXPECT_FALSE(std::signbit(x[2]));
}

// Rows: y0 - 1e9*b <= 0 and y1 - 1e9*b <= 0 (one statement), -y0 - y1 <=
// -0.5 (another), y0 - y1 == 0 (a third); columns b, y0, y1. The statements
// whose rows break, with the most one of its rows misses by.
TEST(WholeAnswer, MeasuresTheStatementsWhoseRowsBreak) {
  RowStatements table;
  table.runs = {{false, 0, 2, 0}, {false, 2, 3, 1}, {true, 0, 1, 2}};
  table.sites = {{"m.mod:5:3", "\n  forall(i in I) y[i] <= 1e9*b;\n  ^"}, {"m.mod:6:3", ""}, {"m.mod:7:3", ""}};
  const std::vector<std::int32_t> start = {0, 2, 4, 6, 8}, index = {1, 0, 2, 0, 1, 2, 1, 2};
  const std::vector<double> value = {1, -1e9, 1, -1e9, -1, -1, 1, -1}, side = {0, 0, -0.5, 0};
  using Broken = std::vector<std::pair<std::uint32_t, double>>;
  struct Case {
    std::vector<double> x;
    Broken broken;
  };
  const std::vector<Case> cases = {
      {{0, 0.25, 0.25}, {{0, 0.25}}},                         // b rounded to 0 under y > 0: the big-M rows
      {{1, 0.5, 0}, {{2, 0.5}}},                              // the equality off by 0.5
      {{1, 0.2, 0.2}, {{1, 0.1}}},                            // the sum short of 0.5
      {{0, 0.2, 0.25}, {{0, 0.25}, {1, 0.05}, {2, 0.05}}},    // each statement once, in row order
      {{1, 0.25 - 2e-7, 0.25 - 2e-7}, {}},                    // short by 4e-7: within 1e-6 * (1 + 0.5)
      {{0, 5e-7, 5e-7}, {{1, 0.5 - 1e-6}}},                   // 5e-7 over the side 0 holds; the sum does not
      {{0, 2e-6, 2e-6}, {{0, 2e-6}, {1, 0.5 - 4e-6}}},        // 2e-6 over it does not
      {{1, 0.25, 0.25 + 2e-6}, {{2, 2e-6}}},                  // an equality off by 2e-6
  };
  for (const Case& c : cases) {
    const Broken broken = broken_statements(table, 3, start, index, value, side, c.x);
    ASSERT_EQ(broken.size(), c.broken.size());
    for (std::size_t k = 0; k < broken.size(); ++k) {
      EXPECT_EQ(broken[k].first, c.broken[k].first);
      EXPECT_NEAR(broken[k].second, c.broken[k].second, 1e-12);
    }
  }

  Certificate measured;
  measured.broken = {{0, 0.25}, {1, 0.05}, {0, 0.5}};
  measured.objective = 10.5;
  measured.dual_bound = 10.0;
  const std::vector<std::string> told = uncertified_warnings(table, measured, -1.0, 2.0);
  ASSERT_EQ(told.size(), 4u);
  EXPECT_EQ(told[0], "m.mod:5:3: warning: " + broken_row_warning(0.25) + "\n  forall(i in I) y[i] <= 1e9*b;\n  ^");
  EXPECT_EQ(told[1], "m.mod:6:3: warning: " + broken_row_warning(0.05));
  // the objective in the model's terms (a maximum, with its constant 2)
  EXPECT_EQ(told[3], "warning: " + objective_warning(-8.5, -8.0));
  EXPECT_EQ(objective_warning(-8.5, -8.0),
            "the answer's objective -8.5 lies 0.5 from the solver's bound -8, beyond its gap: the answer may not be "
            "optimal");
  // no statement with a place: one plain warning with the most any row misses by
  RowStatements placeless = table;
  placeless.sites = {{}, {}, {}};
  measured.within_gap = true;
  EXPECT_EQ(uncertified_warnings(placeless, measured, 1.0, 0.0),
            std::vector<std::string>{"warning: " + broken_row_warning(0.5)});
}

TEST(WholeAnswer, AnObjectiveIsWithinTheGapOfTheBoundAsHiGHSMeasuresIt) {
  struct Case {
    double objective, bound, gap;
    bool within;
  };
  const std::vector<Case> cases = {
      {100.0, 100.0, 0.0, true},
      {100.0, 99.991, 0.0, true},       // a relative 1e-4 of the objective
      {100.0, 99.98, 0.0, false},
      {100.0, 99.98, 3e-4, true},       // HiGHS's own gap where larger
      {99.98, 100.0, 0.0, false},       // a bound beyond the point is no bound of it
      {0.0, -5e-7, 0.0, true},          // the absolute 1e-6 near 0
      {0.0, -2e-6, 0.0, false},
      {5.0, -HUGE_VAL, HUGE_VAL, false},  // no bound
      {5.0, NAN, 0.0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(within_gap(c.objective, c.bound, c.gap), c.within) << c.objective << " " << c.bound;
}

}  // namespace
}  // namespace ostrel::codegen
