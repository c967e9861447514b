// The finished model of one generation, as plain arrays: what the script's
// solve block hands to linprog, without the script text. The solve road
// (ostrel.solve) turns these arrays into NumPy arrays without copying and
// makes the script's own linprog call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codegen/row_store.h"

namespace ostrel::codegen {

// Column names packed into one text buffer: name k is
// text[offset(k) .. offset(k + 1)). The ends are kept as 32-bit offsets
// while the text is shorter than 4 GiB (the common case: half the bytes a
// column), as 64-bit ones beyond.
struct PackedNames {
  std::string text;

  void reserve(std::size_t names, std::size_t chars) {
    text.reserve(chars);
    if (chars <= kNarrowLimit) {
      narrow_.reserve(names);
    } else {
      wide_.reserve(names);
    }
  }
  void push_back(std::string_view name) {
    text.append(name);
    if (wide_.empty() && text.size() <= kNarrowLimit) {
      narrow_.push_back(static_cast<std::uint32_t>(text.size()));
      return;
    }
    if (wide_.empty()) {
      wide_.assign(narrow_.begin(), narrow_.end());
      narrow_ = {};
    }
    wide_.push_back(text.size());
  }
  std::size_t size() const { return wide_.empty() ? narrow_.size() : wide_.size(); }
  std::string_view operator[](std::size_t k) const {
    const std::size_t begin = k == 0 ? 0 : end(k - 1);
    return std::string_view(text).substr(begin, end(k) - begin);
  }

 private:
  static constexpr std::size_t kNarrowLimit = 0xffffffffu;
  std::size_t end(std::size_t k) const { return wide_.empty() ? narrow_[k] : wide_[k]; }
  std::vector<std::uint32_t> narrow_;  // end of each name while the text fits 32 bits
  std::vector<std::uint64_t> wide_;    // end of each name once it does not
};

struct LinearModel {
  std::string sense = "minimize";  // the objective's type, as the script's `sense`

  // Without any column the script decides without linprog: OPTIMAL with
  // the objective's constant when every constant row holds, else
  // INFEASIBLE.
  bool has_columns = false;
  bool constant_rows_hold = true;
  double constant_objective = 0.0;

  // With columns: c (already negated for maximize), the constant offset,
  // bounds as (lower, upper) per column one after the other (NaN where the
  // script writes None), integrality flags and whether any is set (the
  // script passes integrality only then).
  PackedNames var_names;
  std::vector<double> c;
  double objective_offset = 0.0;
  std::vector<double> bounds;
  std::vector<std::int64_t> integrality;
  bool integer = false;
  SparseRows eq, ub;
};

}  // namespace ostrel::codegen
