// Texts that every node of the model tree repeats (entry names such as
// "type" and kinds such as "binop"), made once and shared: lit<"type">.
#pragma once

#include <algorithm>
#include <cstddef>

#include "core/value.h"

namespace ostrel::frontend {

template <std::size_t N>
struct Literal {
  constexpr Literal(const char (&s)[N]) { std::copy_n(s, N, text); }
  char text[N];
};

template <Literal S>
inline const Value lit{S.text};

// A node's "type" entry (none for anything that is not a map, or has
// none), read in place.
inline const Value& node_type(const Value& node) {
  static const Value none;
  const Value* type = node.is_map() ? node.as_map().find(lit<"type">) : nullptr;
  return type ? *type : none;
}

}  // namespace ostrel::frontend
