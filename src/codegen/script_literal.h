// Reading one literal of the script's literal syntax (numbers, quoted
// texts, True/False/None, tuples and lists of them). Only literals: a name
// or an operator expression is refused. Nothing is ever evaluated as code.
#pragma once

#include <optional>
#include <string_view>

#include "core/value.h"

namespace ostrel::codegen {

// The value of text read as one literal, or nullopt when it is not one.
std::optional<Value> parse_script_literal(std::string_view text);

}  // namespace ostrel::codegen
