/*
 * Turns a client's solver name into the compiler's normalised name and, through
 * app::solver_key_for, into solve's back-end key. Both are also wrapped as the table rows
 * _normalize_solver and _solve_backend.
 */
#include "mcp/solver_names.h"

#include "app/front_end.h"

namespace ostrel::mcp {

std::string normalize_solver(McpHost& host, const std::optional<std::string>& solver) {
  // Only a truly empty name is caught before stripping. A name such as "  " strips to "", matches
  // neither alias, and is returned as "".
  if (!solver || solver->empty()) return "scipy";
  std::string name = host.strip_lower(*solver);
  if (name == "highs" || name == "scipy") return "scipy";
  return name;
}

std::string solve_backend(McpHost& host, const std::optional<std::string>& solver) {
  return app::solver_key_for(normalize_solver(host, solver));
}

std::vector<Function> solver_name_functions() {
  using enum Type;
  auto solver_text = [](McpHost& host, const Args& a) { return host.text_or_none(a[0]); };
  return {
      {"_normalize_solver", "Normalize solver names for compiler/backend compatibility.", {{"solver", OptStr}}, Str,
       [=](McpHost& host, const Args& a) { return host.value(Value(normalize_solver(host, solver_text(host, a)))); }},
      {"_solve_backend", "Normalize solver names for solve() backend selection.", {{"solver", OptStr}}, Str,
       [=](McpHost& host, const Args& a) { return host.value(Value(solve_backend(host, solver_text(host, a)))); }},
  };
}

}  // namespace ostrel::mcp
