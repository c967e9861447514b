// The integer columns of a MILP's answer made whole numbers and fixed.
#include "codegen/whole_answer.h"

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

TEST(WholeAnswer, FixesTheIntegerColumnsAndPutsTheirWholeValuesBack) {
  const std::vector<std::int32_t> integrality = {1, 0, 1};
  const std::vector<double> whole = whole_integer_columns({2.9999996, 0.25, -1e-7}, integrality);
  std::vector<double> lower = {0, 0, -5}, upper = {10, 1, 5};
  fix_integer_columns(whole, integrality, lower, upper);
  EXPECT_EQ(lower, (std::vector<double>{3, 0, 0}));
  EXPECT_EQ(upper, (std::vector<double>{3, 1, 0}));
  std::vector<double> solved = {3.0000000000000004, 0.75, 1e-12};
  put_whole_columns(whole, integrality, solved);
  EXPECT_EQ(solved, (std::vector<double>{3, 0.75, 0}));
}

// Where the polish finds no point, the statements whose rows break at the
// rounded point are named. Rows: y0 - 1e9*b <= 0 and y1 - 1e9*b <= 0 (one
// statement), -y0 - y1 <= -0.5 (another), y0 - y1 == 0 (a third); columns
// b, y0, y1.
TEST(WholeAnswer, NamesTheStatementsWhoseRowsBreakAtTheRoundedPoint) {
  RowStatements table;
  table.runs = {{false, 0, 2, 0}, {false, 2, 3, 1}, {true, 0, 1, 2}};
  table.sites = {{"m.mod:5:3", "\n  forall(i in I) y[i] <= 1e9*b;\n  ^"}, {"m.mod:6:3", ""}, {"m.mod:7:3", ""}};
  const std::vector<std::int32_t> start = {0, 2, 4, 6, 8}, index = {1, 0, 2, 0, 1, 2, 1, 2};
  const std::vector<double> value = {1, -1e9, 1, -1e9, -1, -1, 1, -1}, side = {0, 0, -0.5, 0};
  struct Case {
    std::vector<double> x;
    std::vector<std::uint32_t> broken;
  };
  const std::vector<Case> cases = {
      {{0, 0.25, 0.25}, {0}},               // b rounded to 0 under y = 0.25: the big-M rows
      {{1, 0.5, 0}, {2}},                   // the equality off by 0.5
      {{1, 0.2, 0.2}, {1}},                 // the sum short of 0.5
      {{0, 0.2, 0.25}, {0, 1, 2}},          // each statement once, in row order
      {{1, 0.25 - 2e-7, 0.25 - 2e-7}, {}},  // short by 4e-7: within 1e-6 * (1 + 0.5)
      {{0, 5e-7, 5e-7}, {1}},               // 5e-7 over the side 0 holds; the sum does not
      {{0, 2e-6, 2e-6}, {0, 1}},            // 2e-6 over it does not
      {{1, 0.25, 0.25 + 2e-6}, {2}},        // an equality off by 2e-6
  };
  for (const Case& c : cases) EXPECT_EQ(broken_statements(table, 3, start, index, value, side, c.x), c.broken);

  const std::vector<std::string> told = unpolished_warnings(table, {0, 1, 0});
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0], "m.mod:5:3: warning: " + unpolished_warning() + "\n  forall(i in I) y[i] <= 1e9*b;\n  ^");
  EXPECT_EQ(told[1], "m.mod:6:3: warning: " + unpolished_warning());
  // no statement named (none breaks, or none has a place): the plain warning
  EXPECT_EQ(unpolished_warnings(table, {}), std::vector<std::string>{"warning: " + unpolished_warning()});
  RowStatements placeless = table;
  placeless.sites = {{}, {}, {}};
  EXPECT_EQ(unpolished_warnings(placeless, {0}), std::vector<std::string>{"warning: " + unpolished_warning()});
}

}  // namespace
}  // namespace ostrel::codegen
