// Reading of index texts without running code: the script language's
// literal syntax, a whitelisted integer arithmetic over names, and plain
// integers. Each reader answers nullopt when the text is not of its form.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/value.h"

namespace ostrel::codegen {

// One literal: numbers (one sign allowed), quoted texts (adjacent ones
// join), True, False, None, tuples (bare or in parentheses), lists and
// maps of literals. Spaces and tabs before the literal are allowed.
std::optional<Value> read_index_literal(std::string_view text);

// Value of a name for the arithmetic: nullopt when the name is unknown.
using IndexNameValue = std::function<std::optional<Value>(const std::string& name)>;

// One expression of: numbers (decimals truncated toward zero), names,
// True/False, unary -, + - * //, parentheses and tuples. Names take their
// value from name_value (booleans as 0/1, integral doubles as integers);
// anything else, a division by zero or an overflow gives nullopt.
std::optional<Value> eval_index_arithmetic(std::string_view text, const IndexNameValue& name_value);

// Integer division rounded toward minus infinity (the script language's
// "//"); ZeroDivisionError for a zero divisor, OverflowError for
// INT64_MIN // -1.
std::int64_t floor_divide(std::int64_t a, std::int64_t b);

// A decimal integer with optional sign, underscores between digits,
// leading zeros and surrounding white space.
std::optional<Value> read_plain_int(std::string_view text);

}  // namespace ostrel::codegen
