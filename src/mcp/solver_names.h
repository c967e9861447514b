// A client's solver name in the two forms the servers hand on: the
// normalised solver name (for the compiler) and the back-end key (for solve).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "mcp/host.h"
#include "mcp/tool_table.h"

namespace ostrel::mcp {

inline constexpr const char* kDefaultSolver = "highs";

// None and "" give "scipy"; otherwise the name stripped and lower-cased,
// with "highs" and "scipy" read as "scipy" ("gurobi" stays, any other name
// is passed on as it now reads).
std::string normalize_solver(McpHost& host, const std::optional<std::string>& solver);
// "gurobi" when the normalised name is "gurobi", else "scipy".
std::string solve_backend(McpHost& host, const std::optional<std::string>& solver);

// The rows of _normalize_solver and _solve_backend, which both servers carry.
std::vector<Function> solver_name_functions();

}  // namespace ostrel::mcp
