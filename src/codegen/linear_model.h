// The finished model of one generation, as plain arrays: what the script's
// solve block hands to linprog, without the script text. The solve road
// (ostrel.solve) hands these arrays to HiGHS (highspy) in a solver process
// and answers as the script's linprog call does.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codegen/rows/row_store.h"
#include "codegen/export/milp_block.h"

namespace ostrel::codegen {

// Column names packed into one text buffer: stored name k is
// text[offset(k) .. offset(k + 1)). The ends are kept as 32-bit offsets
// while the text is shorter than 4 GiB (the common case: half the bytes a
// column), as 64-bit ones beyond. Runs of columns of one declaration over
// ranges are kept as their parts instead and named when asked (a few bytes
// for the whole run instead of some 15 a column).
struct PackedNames {
  // A run of `count` columns from column `first` on, named head + the
  // parts of their combination joined by "_" (one part per dimension, the
  // last dimension varying fastest).
  // One dimension's parts: the texts of its members, or (no texts) the
  // integers start, start + 1, ... in decimal.
  struct Dim {
    std::int64_t start = 0;
    std::size_t size = 0;
    std::vector<std::string> texts;
    void append(std::string& out, std::size_t i) const {
      if (!texts.empty()) {
        out += texts[i];
        return;
      }
      char digits[24];
      const auto r = std::to_chars(digits, digits + sizeof digits, start + static_cast<std::int64_t>(i));
      out.append(digits, r.ptr);
    }
  };
  struct Block {
    std::size_t first = 0, count = 0;
    std::string head;
    std::vector<Dim> parts;
  };

  std::string text;

  void reserve(std::size_t names, std::size_t chars) {
    text.reserve(chars);
    if (chars <= kNarrowLimit) {
      narrow_.reserve(names);
    } else {
      wide_.reserve(names);
    }
  }
  // Appends the next column's name.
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
  // Appends a run of named-when-asked columns (block.first is set here).
  void push_block(Block block) {
    block.first = size();
    made_before_.push_back(made_);
    made_ += block.count;
    blocks_.push_back(std::move(block));
  }
  std::size_t size() const { return stored() + made_; }
  // Name of column k; a made name is written into buf.
  std::string_view at(std::size_t k, std::string& buf) const {
    std::size_t made_so_far = 0;
    if (!blocks_.empty() && k >= blocks_.front().first) {
      std::size_t lo = 0, hi = blocks_.size();  // last block starting at or before k
      while (hi - lo > 1) {
        const std::size_t mid = (lo + hi) / 2;
        (blocks_[mid].first <= k ? lo : hi) = mid;
      }
      const Block& b = blocks_[lo];
      if (k < b.first + b.count) return made_name(b, k - b.first, buf);
      made_so_far = made_before_[lo] + b.count;
    }
    const std::size_t s = k - made_so_far;
    const std::size_t begin = s == 0 ? 0 : end(s - 1);
    return std::string_view(text).substr(begin, end(s) - begin);
  }

 private:
  static constexpr std::size_t kNarrowLimit = 0xffffffffu;
  std::size_t stored() const { return wide_.empty() ? narrow_.size() : wide_.size(); }
  std::size_t end(std::size_t k) const { return wide_.empty() ? narrow_[k] : wide_[k]; }
  static std::string_view made_name(const Block& b, std::size_t offset, std::string& buf) {
    std::vector<std::size_t> at(b.parts.size());
    for (std::size_t d = b.parts.size(); d-- > 0;) {
      at[d] = offset % b.parts[d].size;
      offset /= b.parts[d].size;
    }
    buf.assign(b.head);
    for (std::size_t d = 0; d < b.parts.size(); ++d) {
      if (d > 0) buf += '_';
      b.parts[d].append(buf, at[d]);
    }
    return buf;
  }
  std::vector<std::uint32_t> narrow_;  // end of each stored name while the text fits 32 bits
  std::vector<std::uint64_t> wide_;    // end of each stored name once it does not
  std::vector<Block> blocks_;          // in column order
  std::vector<std::size_t> made_before_;  // made names before each block
  std::size_t made_ = 0;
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
  // the statement each row comes from (for the warnings about rows)
  RowStatements statements;
  // the entries of the default big-M (a form nothing bounds), which the
  // solve steps raise on evidence (ostrel/milp_steps.py), and the width of
  // its box at first; the rows of strict comparisons and their margins
  std::vector<DefaultMEntry> default_m;
  double big_m = 0.0;
  std::vector<StrictRow> strict_rows;
};

}  // namespace ostrel::codegen
