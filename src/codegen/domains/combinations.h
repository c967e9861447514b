// Walking a Cartesian product in nested-loop order (the last position
// varies fastest), one odometer step at a time.
#pragma once

#include <cstddef>
#include <vector>

namespace ostrel::codegen {

// Advances at to the next combination of positions below sizes; false once
// every combination has been visited (at is then back to all zeros).
inline bool next_combination(std::vector<std::size_t>& at, const std::vector<std::size_t>& sizes) {
  for (std::size_t d = at.size(); d > 0; --d) {
    if (++at[d - 1] < sizes[d - 1]) return true;
    at[d - 1] = 0;
  }
  return false;
}

}  // namespace ostrel::codegen
