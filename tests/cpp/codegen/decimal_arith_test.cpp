// Sums of numbers as written and sides rounded exactly.
#include "codegen/decimal_arith.h"

#include <gtest/gtest.h>

#include <optional>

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

}  // namespace
}  // namespace ostrel::codegen
