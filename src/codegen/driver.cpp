// generate_code: the script's header, the section passes in their fixed
// order, and the two endings (no-variable verdict, or final variable lines
// followed by the solve and results block).
#include <algorithm>
#include <cmath>
#include <set>

#include "codegen/generator.h"
#include "codegen/export/results_table.h"
#include "codegen/export/milp_block.h"

namespace ostrel::codegen {

namespace {

// The objective's type, "minimize" when there is none.
std::string sense_of(const Value& ast) {
  // With no objective map the sense is "minimize"; a map without a "type" entry also yields
  // "minimize".
  const Value objective = ast.get("objective");
  if (!objective.is_map()) return "minimize";
  return objective.get("type", "minimize").str();
}

// With no variables every row reads 0 = b or 0 <= b, so it holds only if b is within 1e-9 of zero
// (equality) or at least -1e-9 (upper bound). For example, b_ub of [3, -0.5] fails on -0.5. The
// negated comparisons also reject NaN.
bool rows_hold_for(const Value& rhs, bool equality) {
  if (!rhs.is_sequence()) return true;  // none (or nothing recorded) passes
  for (const Value& b : rhs.items()) {
    const double v = b.as_double();
    if (equality ? !(std::fabs(v) <= 1e-9) : !(v >= -1e-9)) return false;
  }
  return true;
}

}  // namespace

// The script is built in one pass whose order matters: header, sense, data declarations, then
// variables, objective and constraints, then one of the two endings. The pass cache is cleared and
// activated only after the data declarations. Its scope object clears it again on exit, including
// when a pass throws.
void SciPyCSCCodeGenerator::_run_passes() {
  if (_generated) {
    throw PlainError(
        "generate_code() was already called on this generator; construct a new generator for another script");
  }
  // This is set before any pass runs, so a run that throws part-way still refuses a second call.
  _generated = true;
  _debug_logging = module_logger().enabled(LogLevel::Debug);

  _write_header();
  _add_code_line("sense = " + Value(sense_of(ast)).literal());
  _add_code_line("");
  _generate_data_declarations(data_dict);
  struct PassCacheScope {
    PassCache& cache;
    explicit PassCacheScope(PassCache& c) : cache(c) { cache = PassCache{}; cache.active = true; }
    ~PassCacheScope() { cache = PassCache{}; }
  } pass_cache_scope(_pass_cache);
  _add_code_line("");
  _add_code_line("# Build LP vectors/matrices");
  _build_variables();
  _build_objective();
  at_node(ast.get("constraints"), [this] { _build_constraints(); });
  // Padding comes before the tolerance check and the move, so the variable lines written at the
  // end see full-length bounds and integrality tables.
  if (var_names.size() == 0) {
    _write_no_variable_block();
  } else {
    _pad_tables();
    _check_tolerances();
    _move_variable_lines_to_end();
    _write_solve_block();
  }
}

// `total` counts one newline per line, which is one more than the join writes. The output has no
// trailing newline.
std::string SciPyCSCCodeGenerator::generate_code() {
  _run_passes();
  std::string out;
  std::size_t total = 0;
  for (const Value& line : scipy_code_lines.items()) total += line.as_text().size() + 1;
  out.reserve(total);
  bool first = true;
  for (const Value& line : scipy_code_lines.items()) {
    if (!first) out += '\n';
    first = false;
    out += line.as_text();
  }
  return out;
}

void SciPyCSCCodeGenerator::_write_header() {
  _add_code_line("import numpy as np");
  _add_code_line("import time");
  _add_code_line("from scipy.optimize import linprog");
  _add_code_line("from scipy.sparse import csr_matrix");
  // The emitted try/except keeps a `results_container` already defined where the script runs and
  // creates an empty dict otherwise.
  _add_code_line("try:");
  indent_level = indent_level.to_int() + 1;
  _add_code_line("results_container");
  indent_level = indent_level.to_int() - 1;
  _add_code_line("except NameError:");
  indent_level = indent_level.to_int() + 1;
  _add_code_line("results_container = {}");
  indent_level = indent_level.to_int() - 1;
}

// Both tables are checked, and the block is feasible only if every constant row of each holds.
bool SciPyCSCCodeGenerator::_constant_rows_hold() const {
  const bool eq_ok = rows_hold_for(b_eq, true);
  const bool ub_ok = rows_hold_for(b_ub, false);
  return eq_ok && ub_ok;
}

void SciPyCSCCodeGenerator::_write_no_variable_block() {
  const bool feasible = _constant_rows_hold();
  // A failing evaluation of the objective is an error of the model, never a
  // silent zero.
  const Value& objective = ast.at("objective");
  // The objective is evaluated with an empty environment; a result that is not a number becomes
  // the constant 0.0.
  const Value value = at_node(objective, [&] { return _eval_expr(objective.at("expression"), Value::map()).value; });
  const double constant = value.is_number() ? value.as_double() : 0.0;
  _no_variable_feasible = feasible;
  _no_variable_constant = constant;

  _add_code_line("");
  _add_code_line("# No decision variables: short-circuit without linprog");
  _add_code_line("results = {}");
  for (const char* key : results::kNoVariableKeys) {
    const std::string k = key;
    std::string value;
    // An infeasible block reports objective_value as None, whatever the constant is.
    if (k == "status") value = std::string("'") + (feasible ? results::kOptimal : results::kInfeasible) + "'";
    if (k == "objective_value") value = feasible ? literal_double(constant) : "None";
    if (k == "solution") value = "{}";
    _add_code_line("results['" + k + "'] = " + value);
  }
  _add_code_line("results_container['scipy_output'] = results");
}

// Both tables are lengthened to one entry per variable. For example, with 3 variables and one
// bounds pair, two [0, 1] pairs are appended. Missing integrality flags are appended as 1, but
// only when an integrality table exists.
void SciPyCSCCodeGenerator::_pad_tables() {
  const std::size_t n = var_names.size();
  ValueVector& pairs = bounds.as_list();
  while (pairs.size() < n) pairs.push_back(Value::list({0, 1}));
  if (integrality) {
    ValueVector& flags = integrality->as_list();
    while (flags.size() < n) flags.push_back(1);
  }
}

void SciPyCSCCodeGenerator::_move_variable_lines_to_end() {
  // The placeholder lines are dropped by the positions recorded when they
  // were written; a data line that bears one of the three names stays.
  std::set<std::size_t> drop;
  // The drop set is built from the recorded positions only. A data line that happens to spell a
  // placeholder name is therefore kept.
  for (const auto& pos : {_placeholder_lines.var_names, _placeholder_lines.bounds, _placeholder_lines.integrality}) {
    if (pos) drop.insert(*pos);
  }
  const ValueVector& old_lines = scipy_code_lines.items();
  ValueVector kept;
  kept.reserve(old_lines.size());
  for (std::size_t i = 0; i < old_lines.size(); ++i) {
    if (!drop.count(i)) kept.push_back(old_lines[i]);
  }
  scipy_code_lines = Value::list(std::move(kept));
  _placeholder_lines.var_names.reset();
  _placeholder_lines.bounds.reset();
  _placeholder_lines.integrality.reset();
  // Removing lines shifts later indices, so every recorded position is cleared, including those of
  // lines that were not removed.
  _placeholder_lines.c.reset();  // positions before the move are void now
  _placeholder_lines.objective_offset.reset();

  if (!_text_output) return;
  // Appended after all other lines, so these lines carry the padded tables.
  _add_code_line(_var_names_line());
  _add_code_line(_bounds_line());
  if (integrality) _add_code_line(_integrality_line());
}

void SciPyCSCCodeGenerator::_write_solve_block() {
  // Names the block itself or the earlier sections bind.
  static const std::set<std::string> taken = {"res", "solution", "i", "name", "objective_value", "stats", "e",
                                              "start_time", "end_time", "status_map", "status_str", "c",
                                              "objective_offset", "A_eq", "b_eq", "A_ub", "b_ub", "var_names",
                                              "bounds", "integrality"};
  const std::vector<std::string>& step_names = milp_steps_names();
  const std::vector<std::string> table_names = milp_table_names();
  // The name is checked before the text-output test. An unusable results_varname therefore fails
  // even when no script text is written.
  if (!_is_assignable_data_name(results_varname) || taken.count(results_varname.as_text()) ||
      std::count(step_names.begin(), step_names.end(), results_varname.as_text()) ||
      std::count(table_names.begin(), table_names.end(), results_varname.as_text())) {
    throw ValueError("results_varname must be a plain identifier that the script does not use otherwise, not " +
                     results_varname.repr());
  }
  if (!_text_output) return;  // the rest is script text
  const std::string r = results_varname.as_text();
  bool integer = false;
  if (integrality) {
    // Padding appends 1 flags, so any variable beyond the recorded flags makes the model integer.
    for (const Value& flag : integrality->items()) integer = integer || flag.truthy();
  }
  const std::string call = "linprog(c, A_ub=A_ub, b_ub=b_ub if b_ub else None, A_eq=A_eq, b_eq=b_eq if "
                           "b_eq else None, bounds=bounds, method='highs'";
  // The indent is raised relative to the current level and the saved value is restored, so `at(2,
  // ...)` nests two levels below wherever the block starts.
  auto at = [this](int level, const std::string& line) {
    const Value saved = indent_level;
    indent_level = saved.to_int() + level;
    _add_code_line(line);
    indent_level = saved;
  };
  if (integer) {
    // the solve steps (ostrel/milp_steps.py), then the tables they read
    at(0, "");
    std::size_t from = 0;
    const std::string& steps = milp_steps_text();
    // The steps text is emitted line by line with blank lines kept. A final newline adds no empty
    // line, because the loop ends when `from` reaches the size.
    while (from < steps.size()) {
      std::size_t to = steps.find('\n', from);
      if (to == std::string::npos) to = steps.size();
      at(0, steps.substr(from, to - from));
      from = to + 1;
    }
    for (const std::string& line : milp_table_lines(_row_statements(), _default_m_entries, BIG_M_DEFAULT, _strict_rows))
      at(0, line);
  } else {
    // an LP's retry without presolve, as the solve steps write it
    at(0, "");
    for (const std::string& line : milp_steps_function("milp_retried")) at(0, line);
  }
  at(0, "");
  at(0, r + " = {}");
  at(0, "try:");
  at(1, "start_time = time.time()");
  if (integer) {
    // certified, then escalated (ostrel/milp_steps.py)
    at(1, milp_solve_line());
  } else {
    // HiGHS's presolve fails on some ill-scaled models that are sound: a
    // status 4 is solved once more without it
    at(1, "res = milp_retried(lambda options: " + call + ", options=options), {})");
  }
  at(1, "end_time = time.time()");
  at(1, "status_map = " + results::status_map_literal());
  // A status missing from status_map is reported as the error status.
  at(1, std::string("status_str = status_map.get(res.status, '") + results::kError + "')");
  // a stop that proves nothing is no verdict of infeasibility
  at(1, "if res.status == " + std::to_string(results::kInfeasibleCode) + " and '" + results::kInfeasibleWord +
            "' not in str(res.message).lower():");
  at(2, std::string("status_str = '") + results::kError + "'");
  at(1, "if res.success and res.status == 0:");
  at(2, "print('Optimal solution found:')");
  at(2, "solution = {}");
  at(2, "for i, name in enumerate(var_names):");
  at(3, "solution[name] = res.x[i]");
  // `solution` holds every variable; only the printing skips values within 1e-8 of zero.
  at(3, "if abs(res.x[i]) > 1e-8:");
  at(4, "print(f'{name}: {res.x[i]}')");
  at(2, "# Patch: Fix objective sign for maximization");
  at(2, "objective_value = res.fun");
  // The sign is restored before the offset is added. For example, under maximize, res.fun = -12
  // with offset 3 gives 15.
  at(2, "if sense == 'maximize':");
  at(3, "objective_value = -objective_value");
  at(2, "objective_value += objective_offset");
  at(2, "print(f'Objective value: {objective_value}')");
  auto entries = [&](int level, const auto& table, const std::string& dict) {
    for (const results::Entry& e : table) at(level, dict + "['" + e.key + "'] = " + e.script_value);
  };
  // the stats map is filled before the results take it
  for (const results::Entry& e : results::kOptimalEntries) {
    // The stats dict must be filled before the results entry whose script value refers to it is
    // written.
    if (std::string(e.key) == "stats") {
      at(2, "stats = {}");
      entries(2, results::kStatsEntries, "stats");
    }
    at(2, r + "['" + e.key + "'] = " + e.script_value);
  }
  at(1, "else:");
  at(2, "print('Optimization failed: ' + res.message)");
  // A solver stop without success fills the stopped entries. An exception raised anywhere in the
  // try block fills the failed entries instead.
  entries(2, results::kStoppedEntries, r);
  at(0, "except Exception as e:");
  entries(1, results::kFailedEntries, r);
  // The same container key is used by the no-variable block, so either ending leaves its results
  // in one place.
  at(0, "results_container['scipy_output'] = " + r);
}

}  // namespace ostrel::codegen
