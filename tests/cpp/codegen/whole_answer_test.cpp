// The integer columns of a MILP's answer made whole numbers and fixed.
#include "codegen/whole_answer.h"

#include <gtest/gtest.h>

#include <cmath>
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

}  // namespace
}  // namespace ostrel::codegen
