// The sparse row store of the constraint pass: every constraint row of a
// build, kept as compact triplet arrays, and the writers that turn them into
// the script's constraint section.
//
// Rows are built column by column in a RowBuilder (coefficients of one
// column add up), then committed to one half of the store: entries in
// ascending column order, entries that are 0 dropped (but a coefficient
// merged exactly only where its exact value is 0), one right-hand side per
// row. Nothing else is dropped: a coefficient the solver would ignore (1e-9
// or less) is raised with its row before (logic::raise_tiny_row).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "codegen/numbers/exact_number.h"

namespace ostrel::codegen {

// One half of the store: the rows of one kind (equalities or
// less-or-equal rows) as parallel triplet arrays plus right-hand sides.
struct SparseRows {
  std::vector<std::int64_t> rows;
  std::vector<std::int64_t> cols;
  std::vector<double> data;
  std::vector<double> rhs;

  // Index of the next row of this half (the number of rows so far).
  std::int64_t next_row() const { return static_cast<std::int64_t>(rhs.size()); }
  std::size_t nnz() const { return data.size(); }
};

// The coefficients of one row before it is committed. Adding to a column
// that already has a coefficient adds to it; nothing is ever overwritten.
class RowBuilder {
 public:
  void add(std::int64_t col, double coef) {
    terms_.emplace_back(col, coef);
    finished_ = false;
  }
  void clear() {
    terms_.clear();
    exact_.clear();
    finished_ = false;
  }
  // A column whose coefficient, merged, no double holds (an integer past
  // 2^53; its term holds the nearest double): the exact value, which the
  // finishing step divides by. Empty on the common path.
  void set_exact(std::int64_t col, const ExactNumber& c) { exact_.emplace_back(col, c); }
  const ExactNumber* exact_of(std::int64_t col) const {
    for (const auto& [c, v] : exact_)
      if (c == col) return &v;
    return nullptr;
  }
  bool has_exact() const { return !exact_.empty(); }
  const ExactCoefficients& exact_coefficients() const { return exact_; }
  // Whether the column has an exact coefficient that is not 0.
  bool exact_nonzero(std::int64_t col) const {
    const ExactNumber* c = exact_of(col);
    return c && c->sign() != 0;
  }
  bool empty() const { return terms_.empty(); }
  // Sorts by column, sums the coefficients of each column and drops the
  // ones that are 0; the result stays in the builder (a second call finds
  // it finished).
  const std::vector<std::pair<std::int64_t, double>>& finish();

 private:
  std::vector<std::pair<std::int64_t, double>> terms_;
  ExactCoefficients exact_;
  bool finished_ = false;
};

class SparseRowStore {
 public:
  SparseRows eq;  // A_eq x = b_eq
  SparseRows ub;  // A_ub x <= b_ub

  // Each commits the builder's row (and leaves the builder finished).
  void add_eq(RowBuilder& row, double rhs);
  void add_le(RowBuilder& row, double rhs);
  // row >= rhs, stored as -row <= -rhs.
  void add_ge(RowBuilder& row, double rhs);

  // The constraint section's list and matrix lines, in script order:
  // "from scipy.sparse import csr_matrix", the eight list lines and the two
  // csr_matrix lines, for n_vars columns.
  std::vector<std::string> script_lines(std::int64_t n_vars) const;

 private:
  static void commit(SparseRows& half, RowBuilder& row, double rhs, double sign);
};

// Text writers for whole lists in the script's literal syntax (the host's
// str of a list): "[1, 2]", "[1.0, -0.5]".
void append_int_list(std::string& out, const std::vector<std::int64_t>& v);
void append_double_list(std::string& out, const std::vector<double>& v);
// One double in its script form (the host's repr; non-finite as float(...)).
void append_double(std::string& out, double d);

}  // namespace ostrel::codegen
