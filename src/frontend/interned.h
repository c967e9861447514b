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

}  // namespace ostrel::frontend
