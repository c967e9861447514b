// Checks the solver process makes of every answer, in native code: the
// array steps of its program (ostrel/milp_steps.py and the program in
// solver_process.cpp) cost more in the interpreter than a small model's
// solve. Each gives exactly what those steps compute (the same operations
// on doubles in the same order), and only the common outcome is decided
// here: where a check fails, the program's own steps run and say what
// failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

namespace ostrel::solve {

// linprog's check of an answer: no NaN in the objective, every column
// within its bounds and every row within its side, each by `tolerance`
// (the first `m_ub` rows are <= rows, the rest equalities).
bool answer_within(std::span<const double> x, double fun, std::span<const double> lower,
                   std::span<const double> upper, std::span<const double> row_upper,
                   std::span<const double> row_value, std::size_t m_ub, double tolerance);

// Whether every row holds at `point` beyond doubt, as the certificate
// judges it (milp_broken): each row's integer terms folded into its side,
// a row of integer columns only held exactly where doubles are exact, the
// rest within `row_tolerance` of the row's own size, allowing for the
// rounding of the sums. False where any row breaks or cannot be decided in
// doubles. Rows in compressed form (`start`, `index`, `value`); `integer`
// per column. Throws std::out_of_range on a column index off the point.
bool rows_hold(std::span<const double> value, std::span<const double> point,
               std::span<const std::int64_t> index, std::span<const std::int64_t> start,
               std::span<const std::uint8_t> integer, std::span<const double> side, std::size_t m_ub,
               double row_tolerance);

// Whether every value of each array is finite (none infinite, none NaN).
bool all_finite(std::initializer_list<std::span<const double>> arrays);

// Whether the objective's nonzero costs, or a row's coefficients, span
// `span` or more (largest over least, in size), as milp_wide says.
bool spans_wide(std::span<const double> cost, std::span<const double> value,
                std::span<const std::int64_t> start, double span);

// The file of the module that gives these checks to the solver process
// (ostrel._solver_aid, which lies beside this library), or empty where it
// is not there.
std::string solver_aid_module();

}  // namespace ostrel::solve
