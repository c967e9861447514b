// Positions of distinct values in a list the caller holds and fills: open
// addressing over (hash, position + 1) slots, at most half full. The values
// are compared in the list itself (which the caller passes to each look-up),
// so the index holds no copies of them and allocates nothing per value (a
// set of a million tuples checks its members for repeats without a node per
// member).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/value.h"

namespace ostrel::frontend {

class ValueIndex {
 public:
  // Room for n positions without growing.
  void reserve(std::size_t n) {
    if (2 * n > slots_.size()) rebuild(2 * n);
  }

  // The position of a value of `items` equal to `v` (whose hash is `h`)
  // among those added, or -1. `items` is the list the positions point
  // into (it may grow while indexed).
  std::ptrdiff_t find(const ValueVector& items, const Value& v, std::size_t h) const {
    if (slots_.empty()) return -1;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = slot_of(h); slots_[s].second != 0; s = (s + 1) & mask)
      if (slots_[s].first == h && items[slots_[s].second - 1] == v) return static_cast<std::ptrdiff_t>(slots_[s].second - 1);
    return -1;
  }

  // Starts reading the slot of hash `h` into the cache (after reserve()).
  void prefetch(std::size_t h) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[slot_of(h)]);
  }

  // Adds position `pos` of the list under hash `h` (no equal value added yet).
  void add(std::size_t pos, std::size_t h) {
    if (2 * (used_ + 1) > slots_.size()) rebuild(2 * (used_ + 1));
    place(h, pos + 1);
    ++used_;
  }

 private:
  std::size_t slot_of(std::size_t h) const {
    // the ints' hash is the int itself: spread it over the table
    return static_cast<std::size_t>((static_cast<std::uint64_t>(h) * 0x9E3779B97F4A7C15ULL) >> shift_);
  }
  void place(std::size_t h, std::size_t pos1) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t s = slot_of(h);
    while (slots_[s].second != 0) s = (s + 1) & mask;
    slots_[s] = {h, pos1};
  }
  void rebuild(std::size_t min_slots) {
    std::size_t n = 16;
    int shift = 60;
    while (n < min_slots) {
      n *= 2;
      --shift;
    }
    std::vector<std::pair<std::size_t, std::size_t>> old(n, {0, 0});
    old.swap(slots_);
    shift_ = shift;
    for (const auto& [h, pos1] : old)
      if (pos1 != 0) place(h, pos1);
  }

  std::vector<std::pair<std::size_t, std::size_t>> slots_;
  std::size_t used_ = 0;
  int shift_ = 64;
};

}  // namespace ostrel::frontend
