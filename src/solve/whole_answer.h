// A MILP's answer, certified rather than bought with the solver's speed.
// Both roads take the same steps:
//   1. the MILP solved at HiGHS's own tolerances;
//   2. the polish: the integer columns rounded to whole numbers and fixed,
//      the rest solved again (an LP, at a tight primal tolerance), each
//      column kept within its declared bounds;
//   3. the certificate: the polished point holds every row as written (to
//      kBrokenRowTolerance) and its objective lies within HiGHS's gap of
//      HiGHS's dual bound. A certified point is the answer;
//   4. only where that fails, the MILP solved again at the tight
//      integrality tolerance (HiGHS takes 0.9999995 as 1, and a big-M row of
//      M = 1e6 is then open by half a unit), polished and certified alike;
//   5. where that fails too, the answer of the last MILP that gave one, with
//      a warning that says what was measured: the statements whose rows
//      break and by how much, or how far the objective lies from the bound.
// A model with a row of the default big-M (BIG_M_DEFAULT, a form nothing
// bounds) is solved at the tight integrality tolerance as well, even where
// the first answer is certified: HiGHS's own tolerance can open such a row
// by a whole unit, and its dual bound with it, so a point that holds every
// row can lie within the gap of a bound that is false. Each answer is
// polished and certified, and the answer is the certified one of the lower
// objective (in the sense HiGHS solves; the first where they tie); where
// the tight solve certifies nothing, fails or finds no point, the first's
// certified point stands (a point that holds the rows proves the model
// feasible).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::codegen {

// The integrality tolerance of the second solve (HiGHS's own is 1e-6), and
// the primal tolerance of the polish (HiGHS's own is 1e-7).
inline constexpr double kTightIntegralityTolerance = 1e-9;
inline constexpr double kPolishPrimalTolerance = 1e-9;
// HiGHS's own relative and absolute MILP gaps: how far an answer may lie
// from the dual bound.
inline constexpr double kMipRelativeGap = 1e-4;
inline constexpr double kMipAbsoluteGap = 1e-6;

// The options of a solve request (the solver process's head, its seventh
// slot), as bits.
inline constexpr std::int64_t kSolveTightIntegrality = 1;  // kTightIntegralityTolerance
inline constexpr std::int64_t kSolveTightPrimal = 2;       // kPolishPrimalTolerance
inline constexpr std::int64_t kSolveOnce = 4;              // no second run without presolve

// The value of each integer column of x (integrality[j] != 0) rounded to
// the nearest whole number; the other columns as they are.
std::vector<double> whole_integer_columns(const std::vector<double>& x, const std::vector<std::int32_t>& integrality);

// Fixes each integer column's bounds at its value in `whole`.
void fix_integer_columns(const std::vector<double>& whole, const std::vector<std::int32_t>& integrality,
                         std::vector<double>& lower, std::vector<double>& upper);

// The answer's point: the integer columns (integrality[j] != 0) at their
// values in `whole`, the others as `solved` gives them, moved within their
// bounds [lower, upper] where they stray out.
std::vector<double> answer_point(const std::vector<double>& solved, const std::vector<double>& whole,
                                 const std::vector<std::int32_t>& integrality, const std::vector<double>& lower,
                                 const std::vector<double>& upper);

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

// What the certificate measured at a point.
struct Certificate {
  // the statements (into RowStatements::sites, in the order of the runs,
  // each once) whose rows break, and the most one of its rows misses by
  std::vector<std::pair<std::uint32_t, double>> broken;
  // the point's objective and HiGHS's dual bound, in the sense HiGHS
  // solves (minimize), with the objective's constant where HiGHS had it
  double objective = 0.0, dual_bound = 0.0;
  bool within_gap = false;
  bool certified() const { return broken.empty() && within_gap; }
};

// The statements whose rows break at x: a <= row above its side, an
// equality off it. The rows in compressed-row form, the <= rows first
// (m_ub of them), then the equalities; `side` holds each row's right-hand
// side.
std::vector<std::pair<std::uint32_t, double>> broken_statements(
    const RowStatements& table, std::size_t m_ub, const std::vector<std::int32_t>& start,
    const std::vector<std::int32_t>& index, const std::vector<double>& value, const std::vector<double>& side,
    const std::vector<double>& x);

// Whether `objective` lies within HiGHS's gap of `dual_bound`: by at most
// the larger of kMipAbsoluteGap and the relative gap (kMipRelativeGap, or
// the gap HiGHS reports where larger) times |objective|, on either side. A
// bound that is not finite certifies nothing.
bool within_gap(double objective, double dual_bound, double gap);

// The located warnings of an answer that is not certified, one per
// statement whose rows break ("file:line:col: warning: ..." and the
// statement's line; a plain "warning: ..." where none is named), and one
// where its objective lies beyond the gap. `sign` turns HiGHS's objective
// into the model's (-1 for a maximum) and `offset` is the objective's
// constant HiGHS did not have.
std::vector<std::string> uncertified_warnings(const RowStatements& table, const Certificate& certificate,
                                              double sign, double offset);

// The text of the warning of a statement whose rows break by `by`, and of
// an objective that lies `off` from the bound (both in the model's terms).
std::string broken_row_warning(double by);
std::string objective_warning(double objective, double bound);

// The debug lines that say which step gave a MILP's answer.
std::string certified_at_defaults_note();
std::string certified_when_tight_note();
std::string uncertified_note();
// (a model with a row of the default big-M, the first answer certified)
std::string certified_over_tight_note();
std::string certified_tight_over_defaults_note();

// The script's lines (relative indentation in steps of four spaces, the
// first at 0) that solve a MILP with linprog, the steps above, on the names
// the script binds (c, A_ub, b_ub, A_eq, b_eq, bounds, integrality,
// statement_rows, statement_sites, default_big_m, sense, objective_offset), leaving its
// answer in `res`. They follow the start of the solve block's `try:`.
std::vector<std::pair<int, std::string>> milp_script_lines();

// The lines that bind the script's table of RowStatements (before the
// solve block of a MILP): `statement_rows`, a list of (half, first row,
// past-the-end row, statement) with half 0 for the <= rows and 1 for the
// equalities, and `statement_sites`, the (location, context) texts, written
// as literals.
std::vector<std::string> row_statements_script_lines(const RowStatements& table);

// The line that binds the script's `default_big_m` (before the solve block
// of a MILP): whether a row takes the default big-M.
std::string default_big_m_script_line(bool default_big_m);

// The names those lines bind besides `res`.
std::vector<std::string> whole_answer_script_names();

// The options of the linprog call made once more where the first ended in
// linprog's status 4 (HiGHS's solve error, "unbounded or infeasible", an
// answer off the rows): HiGHS's presolve fails on some ill-scaled models
// that are sound, so the second goes without it.
std::string retry_options_argument();

}  // namespace ostrel::codegen
