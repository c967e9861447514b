/*
 * Turns a MILP's answer into a point whose integer columns are whole numbers, both in C++ and as
 * SciPy script text. whole_integer_columns rounds the flagged columns, fix_integer_columns pins
 * their bounds for the LP re-solve, and put_whole_columns writes the whole values back into that
 * LP's answer. Where the re-solve fails, broken_statements finds the model statements whose rows
 * fail at the rounded point, and unpolished_warnings turns them into located warnings. The script
 * functions emit the same steps as Python: the row table as literals, then the lines that follow
 * `res = linprog(...)`.
 */
#include "codegen/whole_answer.h"

#include <cmath>
#include <unordered_set>

#include "core/value.h"

namespace ostrel::codegen {

std::vector<double> whole_integer_columns(const std::vector<double>& x, const std::vector<std::int32_t>& integrality) {
  std::vector<double> whole = x;
  // The loop stops at the shorter vector, so columns past integrality's end stay as they are; e.g.
  // x {0.9999995, 2.4} with flags {1, 0} gives {1.0, 2.4}.
  for (std::size_t j = 0; j < whole.size() && j < integrality.size(); ++j) {
    // + 0.0: a column rounded from -0.4 is 0, not -0
    if (integrality[j]) whole[j] = std::round(whole[j]) + 0.0;
  }
  return whole;
}

void fix_integer_columns(const std::vector<double>& whole, const std::vector<std::int32_t>& integrality,
                         std::vector<double>& lower, std::vector<double>& upper) {
  for (std::size_t j = 0; j < whole.size() && j < integrality.size(); ++j) {
    // Precondition: lower and upper have an entry for every flagged column below whole.size();
    // their sizes are not checked.
    if (integrality[j]) lower[j] = upper[j] = whole[j];
  }
}

void put_whole_columns(const std::vector<double>& whole, const std::vector<std::int32_t>& integrality,
                       std::vector<double>& x) {
  // A column is written only where x, whole and integrality all reach it.
  for (std::size_t j = 0; j < x.size() && j < whole.size() && j < integrality.size(); ++j) {
    if (integrality[j]) x[j] = whole[j];
  }
}

std::string unpolished_warning() {
  return "the solver's answer holds the model's rows only within its tolerances: with its integer variables "
         "rounded to whole numbers the other variables cannot be solved again, so the answer (integer "
         "variables rounded) may break a row by up to the integrality tolerance times a coefficient of an "
         "integer variable; tighten the ranges of the variables in big-M rows";
}

std::vector<std::uint32_t> broken_statements(const RowStatements& table, std::size_t m_ub,
                                             const std::vector<std::int32_t>& start,
                                             const std::vector<std::int32_t>& index, const std::vector<double>& value,
                                             const std::vector<double>& side, const std::vector<double>& x) {
  std::vector<std::uint32_t> out;
  std::unordered_set<std::uint32_t> seen;
  for (const RowStatements::Run& run : table.runs) {
    // A statement already reported is not tested again in a later run, so each appears once, in
    // the order of its first break.
    if (seen.count(run.statement)) continue;
    for (std::int64_t row = run.first; row < run.end; ++row) {
      // The equality rows follow the m_ub <= rows in the compressed arrays, so row r of an
      // equality run sits at m_ub + r.
      const std::size_t at = static_cast<std::size_t>(row) + (run.eq ? m_ub : 0);
      // start holds one more entry than there are rows, so at + 1 must index it; a row past either
      // array ends the run.
      if (at + 1 >= start.size() || at >= side.size()) break;
      double activity = 0.0;
      for (auto k = static_cast<std::size_t>(start[at]); k < static_cast<std::size_t>(start[at + 1]); ++k)
        activity += value[k] * x[static_cast<std::size_t>(index[k])];
      // A <= row breaks only above its side, while an equality breaks either way; e.g. side 10 and
      // activity 10.00002 give a gap of 2e-5, over 1e-6 * 11 = 1.1e-5, so the row breaks.
      const double gap = run.eq ? std::fabs(activity - side[at]) : activity - side[at];
      if (gap > kBrokenRowTolerance * (1.0 + std::fabs(side[at]))) {
        seen.insert(run.statement);
        out.push_back(run.statement);
        // One broken row is enough to name the statement, so the rest of the run is skipped.
        break;
      }
    }
  }
  return out;
}

std::vector<std::string> unpolished_warnings(const RowStatements& table, const std::vector<std::uint32_t>& statements) {
  std::vector<std::string> out;
  std::unordered_set<std::uint32_t> told;
  for (std::uint32_t k : statements) {
    // Out-of-range statements are skipped, and so is a repeat, since insert() reports false for
    // it.
    if (k >= table.sites.size() || !told.insert(k).second) continue;
    const StatementSite& site = table.sites[k];
    if (site.location.empty()) continue;
    out.push_back(site.location + ": warning: " + unpolished_warning() + site.context);
  }
  // An empty statements list, or statements without locations, still yield one plain warning.
  if (out.empty()) out.push_back("warning: " + unpolished_warning());
  return out;
}

std::vector<std::string> row_statements_script_lines(const RowStatements& table) {
  std::string rows = "statement_rows = [";
  for (std::size_t k = 0; k < table.runs.size(); ++k) {
    const RowStatements::Run& r = table.runs[k];
    if (k) rows += ", ";
    // Each run is written as (half, first, end, statement), with half 1 for equalities, matching
    // the script's unpacking `h, f, t, s`.
    rows += "(" + std::string(r.eq ? "1" : "0") + ", " + std::to_string(r.first) + ", " + std::to_string(r.end) +
            ", " + std::to_string(r.statement) + ")";
  }
  rows += "]";
  // the texts (a file's name, a model's line) only as literals
  std::string sites = "statement_sites = [";
  for (std::size_t k = 0; k < table.sites.size(); ++k) {
    if (k) sites += ", ";
    sites += "(";
    append_repr_text(sites, table.sites[k].location);
    sites += ", ";
    append_repr_text(sites, table.sites[k].context);
    sites += ")";
  }
  sites += "]";
  return {rows, sites};
}

std::string mip_options_argument() {
  // The literal 1e-09 must equal kMipFeasibilityTolerance; changing that constant alone does not
  // change this text.
  return ", options={'mip_feasibility_tolerance': 1e-09}";
}

std::string retry_options_argument(bool integer) {
  return integer ? ", options={'mip_feasibility_tolerance': 1e-09, 'presolve': False}"
                 : ", options={'presolve': False}";
}

std::vector<std::string> whole_answer_script_names() {
  return {"whole", "fixed", "polished", "warnings", "point", "broken", "statement_rows", "statement_sites"};
}

std::vector<std::pair<int, std::string>> whole_answer_script_lines() {
  // The warning and tolerance are written as Python literals, so the script prints the same text
  // and tests rows by the same rule as broken_statements.
  const std::string body = repr_text(unpolished_warning());
  const std::string tolerance = repr_double(kBrokenRowTolerance);
  // The polish runs only after a successful MILP. A status 4 gets one retry without presolve, and
  // a failed polish leads to the broken-row test and warnings. The final loop writes the rounded
  // values into res.x in every case.
  return {
      {0, "if res.success and res.status == 0:"},
      {1, "# the answer as a point whose integer columns are whole: those columns"},
      {1, "# fixed at their rounded values, the others solved again (an LP)"},
      {1, "whole = [float(round(v)) if flag else None for v, flag in zip(res.x, integrality)]"},
      {1, "fixed = [(w, w) if w is not None else b for w, b in zip(whole, bounds)]"},
      {1, "polished = linprog(c, A_ub=A_ub, b_ub=b_ub if b_ub else None, A_eq=A_eq, b_eq=b_eq if b_eq else None, "
          "bounds=fixed, method='highs')"},
      {1, "if polished.status == 4:"},
      {2, "polished = linprog(c, A_ub=A_ub, b_ub=b_ub if b_ub else None, A_eq=A_eq, b_eq=b_eq if b_eq else None, "
          "bounds=fixed, method='highs'" + retry_options_argument(false) + ")"},
      {1, "if polished.success and polished.status == 0:"},
      {2, "res.x, res.fun = polished.x, polished.fun"},
      {1, "else:"},
      {2, "# the statements whose rows break with the integer columns rounded"},
      {2, "point = np.array([v if w is None else w for v, w in zip(res.x, whole)])"},
      {2, "broken = sorted({s for h, f, t, s in statement_rows for g, r in zip((A_eq if h else A_ub)[f:t] @ point, "
          "(b_eq if h else b_ub)[f:t]) if (abs(g - r) if h else g - r) > " + tolerance + " * (1 + abs(r))})"},
      {2, "print('\\n'.join(statement_sites[s][0] + ': warning: ' + " + body + " + statement_sites[s][1] "
          "for s in broken if statement_sites[s][0]) or 'Warning: ' + " + body + ")"},
      {1, "for i, w in enumerate(whole):"},
      {2, "if w is not None:"},
      {3, "res.x[i] = w"},
  };
}

}  // namespace ostrel::codegen
