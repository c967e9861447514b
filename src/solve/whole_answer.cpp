/*
 * Certifies a MILP's answer in two matching forms. The C++ functions do the steps directly: round
 * and fix the integer columns, clamp the re-solved point with answer_point, measure the rows with
 * broken_statements, check the objective with within_gap, and turn the result into warnings with
 * uncertified_warnings. milp_script_lines writes the same steps as Python lines around linprog.
 * Both forms share the warning text pieces and the tolerance constants, so a warning reads the
 * same whichever form made it. The functions keep no state between calls.
 */
#include "solve/whole_answer.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <unordered_map>

#include "core/value.h"

namespace ostrel::codegen {

// The loop stops at the shorter of x and integrality, so columns past the end of integrality are
// kept as they are. std::round rounds halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
std::vector<double> whole_integer_columns(const std::vector<double>& x, const std::vector<std::int32_t>& integrality) {
  std::vector<double> whole = x;
  for (std::size_t j = 0; j < whole.size() && j < integrality.size(); ++j) {
    // + 0.0: a column rounded from -0.4 is 0, not -0
    if (integrality[j]) whole[j] = std::round(whole[j]) + 0.0;
  }
  return whole;
}

// lower and upper must be at least as long as the shorter of whole and integrality, because
// nothing checks their size. Example: column 1 is integer with whole[1] = 3, so its bounds become
// [3, 3] and the re-solve cannot move it.
void fix_integer_columns(const std::vector<double>& whole, const std::vector<std::int32_t>& integrality,
                         std::vector<double>& lower, std::vector<double>& upper) {
  for (std::size_t j = 0; j < whole.size() && j < integrality.size(); ++j) {
    if (integrality[j]) lower[j] = upper[j] = whole[j];
  }
}

// The result has solved's length. Integer columns take their rounded value and are never clamped.
// The other columns are pulled back onto a bound they cross: with lower 0, a value of -4e-8
// becomes 0. A NaN fails both comparisons and is left as it is.
std::vector<double> answer_point(const std::vector<double>& solved, const std::vector<double>& whole,
                                 const std::vector<std::int32_t>& integrality, const std::vector<double>& lower,
                                 const std::vector<double>& upper) {
  std::vector<double> x = solved;
  for (std::size_t j = 0; j < x.size(); ++j) {
    if (j < integrality.size() && integrality[j] && j < whole.size()) {
      x[j] = whole[j];
      continue;
    }
    // HiGHS's answer within its tolerance beyond a bound (-4e-8 of a float+)
    if (j < lower.size() && x[j] < lower[j]) x[j] = lower[j];
    if (j < upper.size() && x[j] > upper[j]) x[j] = upper[j];
    x[j] += 0.0;  // no -0
  }
  return x;
}

namespace {

// A number in a warning: six significant digits, as the script's '%.6g'.
std::string number_text(double v) {
  // setprecision(6) in the default float format prints like '%.6g', so 1234567 prints as
  // 1.23457e+06. Adding 0.0 prints -0 as 0.
  std::ostringstream out;
  out << std::setprecision(6) << v + 0.0;
  return out.str();
}

// The script lines use these same pieces as literals, so both forms produce identical warning
// text.
const char* const kBrokenHead = "the answer misses this constraint by ";
const char* const kBrokenTail =
    ": the solver's answer, its integer variables rounded to whole numbers, holds it only within the solver's "
    "tolerances (at its own integrality tolerance and at 1e-09)";
const char* const kObjectiveHead = "the answer's objective ";
const char* const kObjectiveMiddle = " lies ";
const char* const kObjectiveBound = " from the solver's bound ";
const char* const kObjectiveTail = ", beyond its gap: the answer may not be optimal";

}  // namespace

// Example: by = 0.25 gives "the answer misses this constraint by 0.25: the solver's answer, ...".
std::string broken_row_warning(double by) { return kBrokenHead + number_text(by) + kBrokenTail; }

// The distance printed is unsigned. Example: objective 10 and bound 9.5 give "the answer's
// objective 10 lies 0.5 from the solver's bound 9.5, beyond its gap: ...".
std::string objective_warning(double objective, double bound) {
  return kObjectiveHead + number_text(objective) + kObjectiveMiddle + number_text(std::fabs(objective - bound)) +
         kObjectiveBound + number_text(bound) + kObjectiveTail;
}

std::string certified_at_defaults_note() {
  return "the MILP's answer is certified at HiGHS's own tolerances";
}

std::string certified_when_tight_note() {
  return "the MILP's answer is certified at the tight integrality tolerance (1e-09), the one at HiGHS's own "
         "tolerances was not";
}

std::string certified_over_tight_note() {
  return "the MILP's answer is certified at HiGHS's own tolerances; a row takes the default big-M, and the MILP "
         "solved again at the tight integrality tolerance (1e-09) gave no better certified answer";
}

std::string certified_tight_over_defaults_note() {
  return "the MILP's answer is certified at the tight integrality tolerance (1e-09); a row takes the default "
         "big-M, and it is better than the one certified at HiGHS's own tolerances";
}

std::string uncertified_note() {
  return "the MILP's answer is not certified at HiGHS's own tolerances nor at the tight integrality tolerance";
}

std::vector<std::pair<std::uint32_t, double>> broken_statements(
    const RowStatements& table, std::size_t m_ub, const std::vector<std::int32_t>& start,
    const std::vector<std::int32_t>& index, const std::vector<double>& value, const std::vector<double>& side,
    const std::vector<double>& x) {
  // at_statement maps each statement to its slot in out. The first run that breaks a statement
  // places it there, and later runs only raise its maximum, so the output follows the order of the
  // runs with each statement once.
  std::vector<std::pair<std::uint32_t, double>> out;
  std::unordered_map<std::uint32_t, std::size_t> at_statement;
  for (const RowStatements::Run& run : table.runs) {
    bool breaks = false;
    double worst = 0.0;
    for (std::int64_t row = run.first; row < run.end; ++row) {
      // Equality rows come after the m_ub <= rows in the compressed arrays, so an equality run's
      // row numbers are shifted by m_ub. Every index[k] must be a valid column of x, because
      // nothing checks it.
      const std::size_t at = static_cast<std::size_t>(row) + (run.eq ? m_ub : 0);
      // A run that reaches past start or side is cut short at that row. Its rows before that still
      // count.
      if (at + 1 >= start.size() || at >= side.size()) break;
      double activity = 0.0;
      for (auto k = static_cast<std::size_t>(start[at]); k < static_cast<std::size_t>(start[at + 1]); ++k)
        activity += value[k] * x[static_cast<std::size_t>(index[k])];
      // The gap of a <= row is signed, so a row with slack has a negative gap. The gap of an
      // equality row is its distance from the side.
      const double gap = run.eq ? std::fabs(activity - side[at]) : activity - side[at];
      if (row == run.first || gap > worst) worst = gap;
      // Example: side 100 gives an allowance of 1e-6 * 101 = 1.01e-4. An activity of 100.0002
      // misses by 2e-4, so the row breaks.
      if (gap > kBrokenRowTolerance * (1.0 + std::fabs(side[at]))) breaks = true;
    }
    if (!breaks) continue;
    const auto [it, fresh] = at_statement.try_emplace(run.statement, out.size());
    if (fresh) {
      out.emplace_back(run.statement, worst);
    } else {
      out[it->second].second = std::max(out[it->second].second, worst);
    }
  }
  return out;
}

bool within_gap(double objective, double dual_bound, double gap) {
  // A reported gap that is NaN or infinite counts as 0, so the relative gap is at least 1e-4.
  // Example: objective 1000, bound 999.95 and a NaN gap give an allowance of max(1e-6, 0.1) = 0.1.
  // The distance is 0.05, so the answer is within the gap. An infinite bound makes the distance
  // infinite or NaN, so the comparison fails.
  const double relative = std::max(kMipRelativeGap, std::isfinite(gap) ? gap : 0.0);
  return std::fabs(objective - dual_bound) <= std::max(kMipAbsoluteGap, relative * std::fabs(objective));
}

std::vector<std::string> uncertified_warnings(const RowStatements& table, const Certificate& certificate,
                                              double sign, double offset) {
  std::vector<std::string> out;
  double worst = 0.0;
  // A broken statement with no site or no location gets no warning of its own, but its miss still
  // counts toward worst.
  for (const auto& [k, by] : certificate.broken) {
    worst = std::max(worst, by);
    if (k >= table.sites.size()) continue;
    const StatementSite& site = table.sites[k];
    if (site.location.empty()) continue;
    out.push_back(site.location + ": warning: " + broken_row_warning(by) + site.context);
  }
  // When no broken statement could be located, a single unlocated warning reports the largest miss
  // among them.
  if (out.empty() && !certificate.broken.empty()) out.push_back("warning: " + broken_row_warning(worst));
  // Because sign is ±1, the distance between the converted numbers equals HiGHS's distance.
  // Example: sign -1, offset 5, objective -12 and bound -12.5 print as 17 and 17.5, 0.5 apart.
  if (!certificate.within_gap)
    out.push_back("warning: " + objective_warning(sign * certificate.objective + offset,
                                                  sign * certificate.dual_bound + offset));
  return out;
}

std::vector<std::string> row_statements_script_lines(const RowStatements& table) {
  // Each run becomes a tuple (half, first, end, statement), for example (1, 0, 3, 2). An empty
  // table gives "statement_rows = []".
  std::string rows = "statement_rows = [";
  for (std::size_t k = 0; k < table.runs.size(); ++k) {
    const RowStatements::Run& r = table.runs[k];
    if (k) rows += ", ";
    rows += "(" + std::string(r.eq ? "1" : "0") + ", " + std::to_string(r.first) + ", " + std::to_string(r.end) +
            ", " + std::to_string(r.statement) + ")";
  }
  rows += "]";
  // the texts (a file's name, a model's line) only as literals
  std::string sites = "statement_sites = [";
  for (std::size_t k = 0; k < table.sites.size(); ++k) {
    if (k) sites += ", ";
    sites += "(";
    // append_repr_text writes the location and context texts as Python literals, so their contents
    // are never read as code.
    append_repr_text(sites, table.sites[k].location);
    sites += ", ";
    append_repr_text(sites, table.sites[k].context);
    sites += ")";
  }
  sites += "]";
  return {rows, sites};
}

std::string default_big_m_script_line(bool default_big_m) {
  // The flag is written through Value's repr, so the script reads it as the scripting language's
  // own boolean.
  return "default_big_m = " + Value(default_big_m).repr();
}

std::string retry_options_argument() { return ", options={'presolve': False}"; }

std::vector<std::string> whole_answer_script_names() {
  // The script binds these names at top level, from its imports and its assignments. whole, fixed,
  // polished and the other names inside whole_answer are local to that function, so they are not
  // listed.
  return {"logging",        "warnings",       "whole_answer",    "answer",       "note", "tight", "tight_answer",
          "certified",      "statement_rows", "statement_sites", "default_big_m"};
}

std::vector<std::pair<int, std::string>> milp_script_lines() {
  // The call is left open: each use adds its own options or just ")". The linprog status 4 retry
  // adds retry_options_argument to it.
  const std::string head = "linprog(c, A_ub=A_ub, b_ub=b_ub if b_ub else None, A_eq=A_eq, b_eq=b_eq if b_eq else "
                           "None, bounds=bounds, method='highs', integrality=integrality";
  // The call is left open inside its options dict. One use closes it with "})". The status 4 retry
  // first adds "'presolve': False" and then closes it.
  const std::string polish = "linprog(c, A_ub=A_ub, b_ub=b_ub if b_ub else None, A_eq=A_eq, b_eq=b_eq if b_eq else "
                             "None, bounds=fixed, method='highs', options={'primal_feasibility_tolerance': " +
                             repr_double(kPolishPrimalTolerance);
  const std::string tolerance = repr_double(kBrokenRowTolerance);
  auto text = [](const char* t) { return repr_text(t); };
  // Builds a Python expression that formats a number like number_text: '%.6g' after adding 0.0.
  auto num = [&](const std::string& v) { return "('%.6g' % (" + v + " + 0.0))"; };
  // In the script, whole_answer returns (point, objective, broken, within, bound), which the later
  // lines read by index. In the uncertified branch the name tight is bound again, this time to
  // (sign, offset), for the objective warning. A certified answer leaves note as one debug line.
  // An uncertified one prints the located warnings, one per line.
  return {
      {0, "import logging"},
      {0, "import warnings"},
      {0, "def whole_answer(res):"},
      {1, "# the answer made a point whose integer columns are whole: those columns"},
      {1, "# fixed at their rounded values, the others solved again (an LP at a"},
      {1, "# tight primal tolerance) and kept within their bounds; then whether"},
      {1, "# the point holds the rows as written and its objective lies within"},
      {1, "# HiGHS's gap of HiGHS's dual bound"},
      {1, "whole = [float(round(v)) if flag else None for v, flag in zip(res.x, integrality)]"},
      {1, "fixed = [(w, w) if w is not None else b for w, b in zip(whole, bounds)]"},
      {1, "polished = " + polish + "})"},
      {1, "if polished.status == 4:"},
      {2, "polished = " + polish + ", 'presolve': False})"},
      {1, "solved = polished.x if polished.success and polished.status == 0 else res.x"},
      {1, "point = np.array([w if w is not None else min(max(v, -np.inf if b[0] is None else b[0]), "
          "np.inf if b[1] is None else b[1]) + 0.0 for v, w, b in zip(solved, whole, bounds)])"},
      {1, "# the statements whose rows break there, and the most one misses by"},
      {1, "broken = {}"},
      {1, "for h, f, t, s in statement_rows:"},
      {2, "side = np.asarray(b_eq if h else b_ub, dtype=float)[f:t]"},
      {2, "gap = (A_eq if h else A_ub)[f:t] @ point - side"},
      {2, "gap = np.abs(gap) if h else gap"},
      {2, "if (gap > " + tolerance + " * (1 + np.abs(side))).any():"},
      {3, "broken[s] = max(broken.get(s, -np.inf), float(gap.max()))"},
      {1, "objective = float(np.dot(c, point))"},
      {1, "# (linprog gives no bound where HiGHS had no rows to search: its answer is exact)"},
      {1, "bound, gap = getattr(res, 'mip_dual_bound', res.fun), getattr(res, 'mip_gap', 0.0)"},
      {1, "gap = gap if np.isfinite(gap) else 0.0"},
      {1, "within = abs(objective - bound) <= max(" + repr_double(kMipAbsoluteGap) + ", max(" +
              repr_double(kMipRelativeGap) + ", gap) * abs(objective))"},
      {1, "return point, objective, broken, within, bound"},
      {0, "with warnings.catch_warnings():"},
      {1, "# HiGHS takes the integrality tolerance as it is; linprog only says"},
      {1, "# that it does not know the option"},
      {1, "warnings.filterwarnings('ignore', 'Unrecognized options')"},
      {1, "res = " + head + ")"},
      {1, "if res.status == 4:"},
      {2, "res = " + head + retry_options_argument() + ")"},
      {1, "if res.success and res.status == 0:"},
      {2, "answer = whole_answer(res)"},
      {2, "note = " + text(certified_at_defaults_note().c_str())},
      {2, "certified = not answer[2] and answer[3]"},
      {2, "# not certified, or a row of the default big-M (HiGHS's own tolerance can open"},
      {2, "# it by a whole unit, and its dual bound with it): the MILP once more at the"},
      {2, "# tight integrality tolerance, and the better certified answer"},
      {2, "if default_big_m or not certified:"},
      {3, "tight = " + head + ", options={'mip_feasibility_tolerance': " + repr_double(kTightIntegralityTolerance) +
              "})"},
      {3, "if certified:"},
      {4, "note = " + text(certified_over_tight_note().c_str())},
      {3, "if tight.success and tight.status == 0:"},
      {4, "tight_answer = whole_answer(tight)"},
      {4, "if not certified or (not tight_answer[2] and tight_answer[3] and tight_answer[1] < answer[1]):"},
      {5, "res, answer = tight, tight_answer"},
      {5, "note = " + text(certified_tight_over_defaults_note().c_str()) + " if certified else " +
              text(certified_when_tight_note().c_str())},
      {2, "res.x, res.fun = answer[0], answer[1]"},
      {2, "if answer[2] or not answer[3]:"},
      {3, "logging.getLogger('ostrel').debug(" + text(uncertified_note().c_str()) + ")"},
      {3, "# what was measured: the statements whose rows break, an objective beyond the gap"},
      {3, "note = [statement_sites[s][0] + ': warning: ' + " + text(kBrokenHead) + " + " + num("by") + " + " +
              text(kBrokenTail) + " + statement_sites[s][1] for s, by in answer[2].items() if statement_sites[s][0]]"},
      {3, "if answer[2] and not note:"},
      {4, "note = ['warning: ' + " + text(kBrokenHead) + " + " + num("max(answer[2].values())") + " + " +
              text(kBrokenTail) + "]"},
      {3, "if not answer[3]:"},
      {4, "tight = (-1.0 if sense == 'maximize' else 1.0, objective_offset)"},
      {4, "note.append('warning: ' + " + text(kObjectiveHead) + " + " +
              num("tight[0] * answer[1] + tight[1]") + " + " + text(kObjectiveMiddle) + " + " +
              num("abs(answer[1] - answer[4])") + " + " + text(kObjectiveBound) + " + " +
              num("tight[0] * answer[4] + tight[1]") + " + " + text(kObjectiveTail) + ")"},
      {3, "print('\\n'.join(note))"},
      {2, "else:"},
      {3, "logging.getLogger('ostrel').debug(note)"},
  };
}

}  // namespace ostrel::codegen
