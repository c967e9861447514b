// The kind of a node of the model tree: its "type" entry.
#pragma once

#include "core/value.h"

namespace ostrel::codegen {

// Whether `node` is a node of that kind (false for anything but a node).
// Asked of every node the generator walks: the entry is read in place.
inline bool is_kind(const Value& node, const char* kind) {
  const Value* type = node.find_text("type");
  return type && type->equals_text(kind);
}

}  // namespace ostrel::codegen
