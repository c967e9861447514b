// "Mirelo MCP": LLM providers, their models and the generation methods;
// generating a model and data file from a prompt, feedback on a pair, and
// the insight run (generate, solve, explain).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "mcp/host.h"
#include "mcp/tool_table.h"

namespace ostrel::mcp {

inline constexpr const char* kMireloModule = "ostrel._mirelo_mcp";
inline constexpr const char* kDefaultProvider = "openai";
inline constexpr const char* kDefaultModel = "gpt-5";

// The request that asks for the solution to be explained; the solution's
// JSON follows it.
extern const char* const kInsightRequest;

// The server's operations and its six tools, in the order of definition.
std::vector<Function> mirelo_functions();

}  // namespace ostrel::mcp
