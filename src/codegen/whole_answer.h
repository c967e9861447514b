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

// Where the finished rows come from, for the warnings about them: runs of
// consecutive rows of one model statement (cost in proportion to the
// statements, not the rows), and each statement's place.
struct StatementSite {
  std::string location;  // "file:line:col"
  std::string context;   // "\n<the statement's line>\n<caret>", or ""
};
struct RowStatements {
  struct Run {
    bool eq = false;            // in the equality half (else the <= half)
    std::int64_t first = 0, end = 0;  // rows [first, end) of that half
    std::uint32_t statement = 0;      // into sites
  };
  std::vector<Run> runs;
  std::vector<StatementSite> sites;
};

// A row breaks at a point where it misses its side by more than this
// relative to the side (1e-6 * (1 + |side|)).
inline constexpr double kBrokenRowTolerance = 1e-6;

// The statements (into table.sites, each once, in the order of the runs)
// whose rows break at x: a <= row above its side, an equality off it. The
// rows in compressed-row form, the <= rows first (m_ub of them), then the
// equalities; `side` holds each row's right-hand side.
std::vector<std::uint32_t> broken_statements(const RowStatements& table, std::size_t m_ub,
                                             const std::vector<std::int32_t>& start,
                                             const std::vector<std::int32_t>& index, const std::vector<double>& value,
                                             const std::vector<double>& side, const std::vector<double>& x);

// The located warnings, one per statement (in the order of `statements`,
// each told once): "file:line:col: warning: <unpolished_warning()>" and
// the statement's line; the plain warning where none is named.
std::vector<std::string> unpolished_warnings(const RowStatements& table, const std::vector<std::uint32_t>& statements);

// The script's lines (relative indentation in steps of four spaces, the
// first at 0) that follow a MILP's linprog call `res = linprog(...)` in
// the solve block: the same polish with linprog, on the names the block
// binds (c, A_ub, b_ub, A_eq, b_eq, bounds, integrality, res).
std::vector<std::pair<int, std::string>> whole_answer_script_lines();

// The lines that bind the script's table of RowStatements (before the
// solve block of a MILP): `statement_rows`, a list of (half, first row,
// past-the-end row, statement) with half 0 for the <= rows and 1 for the
// equalities, and `statement_sites`, the (location, context) texts, written
// as literals.
std::vector<std::string> row_statements_script_lines(const RowStatements& table);

// The names those lines bind besides `res`.
std::vector<std::string> whole_answer_script_names();

// The options the MILP's linprog call passes ("" for an LP).
std::string mip_options_argument();

// The options of the linprog call made once more where the first ended in
// HiGHS's solve error (SciPy's status 4): HiGHS's presolve fails on some
// ill-scaled models that are sound, so the second goes without it.
std::string retry_options_argument(bool integer);

}  // namespace ostrel::codegen
