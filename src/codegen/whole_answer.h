// A MILP's answer as a point whose integer columns are whole numbers and
// whose rows hold as written. HiGHS takes a column within its integrality
// tolerance of a whole number as whole: 0.9999995 counts as 1, and a big-M
// row of M = 1e6 is then open by half a unit. Both roads therefore solve a
// MILP with a tighter integrality tolerance, round the integer columns of
// the answer, fix them there and solve the continuous part again (an LP);
// that point and its objective are the answer. Where that LP has no
// optimum, the answer stays the MILP's with its integer columns rounded,
// and a warning says that its rows may not hold.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::codegen {

// The integrality tolerance a MILP is solved with on both roads (HiGHS's
// own is 1e-6).
inline constexpr double kMipFeasibilityTolerance = 1e-9;

// The value of each integer column of x (integrality[j] != 0) rounded to
// the nearest whole number; the other columns as they are.
std::vector<double> whole_integer_columns(const std::vector<double>& x, const std::vector<std::int32_t>& integrality);

// Fixes each integer column's bounds at its value in `whole`.
void fix_integer_columns(const std::vector<double>& whole, const std::vector<std::int32_t>& integrality,
                         std::vector<double>& lower, std::vector<double>& upper);

// Writes the whole values of the integer columns into x (the LP's answer).
void put_whole_columns(const std::vector<double>& whole, const std::vector<std::int32_t>& integrality,
                       std::vector<double>& x);

// The warning for an answer whose rounded integer columns leave the
// continuous part without an optimum.
std::string unpolished_warning();

// The script's lines (relative indentation in steps of four spaces, the
// first at 0) that follow a MILP's linprog call `res = linprog(...)` in
// the solve block: the same polish with linprog, on the names the block
// binds (c, A_ub, b_ub, A_eq, b_eq, bounds, integrality, res).
std::vector<std::pair<int, std::string>> whole_answer_script_lines();

// The names those lines bind besides `res`.
std::vector<std::string> whole_answer_script_names();

// The options the MILP's linprog call passes ("" for an LP).
std::string mip_options_argument();

}  // namespace ostrel::codegen
