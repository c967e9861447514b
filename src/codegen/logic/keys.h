// Keys of comparisons and boolean subtrees, and the total order in which
// operand keys are sorted (x == y and y == x share one key).
#pragma once

#include "core/value.h"

namespace ostrel::codegen {

// A total order over key values of any kinds: none < numbers and booleans
// (by value) < texts (by character codes) < tuples and lists (item by item,
// a prefix first) < maps (by their literal text).
int logic_key_compare(const Value& a, const Value& b);
inline bool logic_key_less(const Value& a, const Value& b) { return logic_key_compare(a, b) < 0; }

// True for a map of the given kind.
inline bool logic_is_kind(const Value& node, const char* kind) {
  return node.is_map() && node.get("type").equals_text(kind);
}
// The value inside any number of parentheses.
Value logic_unwrap_parens(Value node);
// The six comparison operators.
bool logic_is_comparison_op(const Value& op);
// A plain or indexed variable (or parameter) name.
bool logic_is_var_ref(const Value& node);
// A number node whose value is 0 or 1.
bool logic_is_num01(const Value& node);

}  // namespace ostrel::codegen
