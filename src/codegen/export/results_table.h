// The results dictionary of a solve, written once: the status names, which
// keys each outcome sets and in what order, and the verdicts without a
// solver call. The script writer (driver.cpp: the solve and results block,
// the no-variable block) and the solve road (linear_solve.cpp) both read
// these tables, so the two roads cannot drift apart.
#pragma once

#include <string>

namespace ostrel::codegen::results {

// The solver's numeric status and its text; any other code is kError.
struct StatusName {
  int code;
  const char* text;
};
inline constexpr StatusName kStatusNames[] = {
    {0, "OPTIMAL"}, {1, "ITERATION_LIMIT"}, {2, "INFEASIBLE"}, {3, "UNBOUNDED"}};
inline constexpr const char* kOptimal = "OPTIMAL";
inline constexpr const char* kInfeasible = "INFEASIBLE";
inline constexpr const char* kError = "ERROR";

// linprog folds a stop of HiGHS that proves nothing (a model error: a
// coefficient or bound the solver cannot take) into the code of an
// infeasible model. The code counts as INFEASIBLE only when the solver's
// message says "infeasible" (case aside); otherwise it is kError, with the
// solver's message.
inline constexpr int kInfeasibleCode = 2;
inline constexpr const char* kInfeasibleWord = "infeasible";

// One key of the results dictionary and the script expression that gives
// its value (the solve road computes the same value itself).
struct Entry {
  const char* key;
  const char* script_value;
};

// The solver reports success and status 0.
inline constexpr Entry kOptimalEntries[] = {
    {"solution", "solution"}, {"objective_value", "objective_value"}, {"status", "status_str"}, {"stats", "stats"}};
// The `stats` map of that outcome.
inline constexpr Entry kStatsEntries[] = {{"status", "res.status"},
                                          {"message", "res.message"},
                                          {"nit", "res.nit"},
                                          {"crossover_nit", "getattr(res, 'crossover_nit', None)"},
                                          {"time", "end_time - start_time"}};
// The solver finishes otherwise.
inline constexpr Entry kStoppedEntries[] = {
    {"status", "status_str"}, {"message", "res.message"}, {"objective_value", "None"}};
// A failure inside the guarded part (the solver call included).
inline constexpr Entry kFailedEntries[] = {{"status", "'ERROR'"}, {"message", "str(e)"}, {"objective_value", "None"}};

// A model without columns is decided without the solver: OPTIMAL with the
// objective's constant when every constant row holds, else INFEASIBLE with
// no objective value; the solution is empty. The keys in order:
inline constexpr const char* kNoVariableKeys[] = {"status", "objective_value", "solution"};

// The script's status map: "{0: 'OPTIMAL', 1: 'ITERATION_LIMIT', ...}".
inline std::string status_map_literal() {
  std::string out = "{";
  bool first = true;
  for (const StatusName& s : kStatusNames) {
    if (!first) out += ", ";
    first = false;
    out += std::to_string(s.code) + ": '" + s.text + "'";
  }
  return out + "}";
}

}  // namespace ostrel::codegen::results
