// "Ostrel MCP": solving models and exporting scripts from files or texts,
// and the grammar of the modelling language.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "mcp/host.h"
#include "mcp/tool_table.h"

namespace ostrel::mcp {

inline constexpr const char* kOstrelModule = "ostrel._ostrel_mcp";

// The results of solve() for a model file and an optional data file (None,
// or a value that tests false, means none); the paths are handed on in
// their text form.
Object solve_from_files(McpHost& host, const Object& model_path, const Object& data_path,
                        const std::string& solver);
// The same for texts, written to model.mod and data.dat in a new temporary
// folder that is removed when the call ends.
Object solve_from_strings(McpHost& host, const std::string& model_text, const std::optional<std::string>& data_text,
                          const std::string& solver);

// The server's operations and its five tools, in the order of definition.
std::vector<Function> ostrel_functions();

}  // namespace ostrel::mcp
