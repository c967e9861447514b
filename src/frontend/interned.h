// Texts that every node of the model tree repeats (entry names such as
// "type" and kinds such as "binop"), made once and shared: txt<"type">().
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
const Value& txt() {
  static const Value v(S.text);
  return v;
}

}  // namespace ostrel::frontend
