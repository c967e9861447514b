// Operations on ground values shared by the evaluator's files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/value.h"

namespace ostrel::frontend {

// The `type` entry of a model-tree node ("" for anything else), viewing the
// node's own text (a view compares with a literal by its length first).
std::string_view kind_of(const Value& node);
// The integers lo..hi as a list (GroundError when too many).
Value range_list(std::int64_t lo, std::int64_t hi);
// An integral number as an integer; GroundError naming `what` otherwise.
std::int64_t integer_of(const Value& v, const char* what);
// + over texts (joined), == != < > <= >= over texts and tuples: what the
// evaluator of ground numbers leaves to the front end (GroundError for
// anything else).
Value text_operation(const std::string& op, const Value& a, const Value& b);

}  // namespace ostrel::frontend
