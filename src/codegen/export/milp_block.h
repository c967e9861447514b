// What the solve block of a MILP carries: the table of the statements its
// rows come from (for the warnings about them), the entries of the default
// big-M (for the solve steps to raise it), and the text of the solve steps
// themselves (ostrel/milp_steps.py, built in), which the exported script
// carries and the solver process of the solve road runs.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::codegen {

// Where the finished rows come from, for the warnings about them: runs of
// consecutive rows of one model statement (cost in proportion to the
// statements, not the rows), and each statement's place.
struct StatementSite {
  std::string location;  // "file:line:col"
  std::string context;   // "\n<the statement's line>\n<caret>", or ""
  // where the statement has rows of the default big-M: what its box takes
  // ("no bound on ... follows ...: its big-M takes 'x' within 0..1e+06 ..."),
  // for the warning the solve steps complete; else ""
  std::string box;
};
struct RowStatements {
  struct Run {
    bool eq = false;                  // in the equality half (else the <= half)
    std::int64_t first = 0, end = 0;  // rows [first, end) of that half
    std::uint32_t statement = 0;      // into sites
  };
  std::vector<Run> runs;
  std::vector<StatementSite> sites;
};

// An entry of the default big-M: row `row` of the <= half holds, at column
// `col` (its indicator), `coef` times W and its side `side` times W, W the
// width of the box its unbounded columns are taken within (BIG_M_DEFAULT at
// first): the solve steps raise W by adding multiples of these.
struct DefaultMEntry {
  std::int64_t row = 0, col = 0;
  double coef = 0.0, side = 0.0;
};

// A row of the <= half that writes a strict comparison over a form with
// non-integer values where it holds, `margin` inside its bound: under the
// indicator column `col` at `on` (1 or 0), or as a whole (col -1).
struct StrictRow {
  std::int64_t row = 0, col = -1;
  double on = 1.0, margin = 0.0;
};

// The text of the solve steps (ostrel/milp_steps.py).
const std::string& milp_steps_text();

// The lines of the function `name` of the steps' text, from its `def` line
// to the last line of its body (none where the text has no such function).
std::vector<std::string> milp_steps_function(const std::string& name);

// The names the steps' text binds at its top level (milp_..., Milp...).
const std::vector<std::string>& milp_steps_names();

// The lines (relative indentation in steps of four spaces) that bind the
// script's tables before the solve block of a MILP: milp_statement_rows
// (half, first row, past-the-end row, statement), milp_statement_sites
// (location, context, box) as literals, milp_default_m (row, column, coef,
// side), milp_big_m and milp_strict_rows (row, column, on, margin), after
// the steps' text.
std::vector<std::string> milp_table_lines(const RowStatements& table, const std::vector<DefaultMEntry>& default_m,
                                          double big_m, const std::vector<StrictRow>& strict_rows);

// The line, inside the solve block's try, that solves the MILP by the steps
// and leaves linprog's result in `res`.
std::string milp_solve_line();

// The names those lines bind besides the steps' own and `res`.
std::vector<std::string> milp_table_names();

}  // namespace ostrel::codegen
