// The tightest column bounds the model states: each column's declared and
// collected range intersected with what the model's linear rows imply
// (bound propagation over the row store, integer bounds rounded inward),
// and the value columns of maxl / minl bounded from their arguments.
// Every row of the store is a constraint of the model, so these bounds
// hold at every feasible point and may size a big-M or a strict margin.
// Big-M rows still waiting for their M take no part.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "codegen/logic/truth.h"

namespace ostrel::codegen::logic {

class Propagation {
 public:
  // Reads the generator's bounds and rows; run() does the work.
  explicit Propagation(Gen& g);
  // Propagates until no bound moves or the budget (a fixed multiple of the
  // store's entries) is spent: linear in the size of the model.
  void run();

  std::pair<double, double> range(std::int64_t col) const {
    return {lo_[static_cast<std::size_t>(col)], hi_[static_cast<std::size_t>(col)]};
  }
  // The linear rows alone admit no point (a column's bounds crossed): the
  // model is infeasible whatever the big-M rows hold, and propagation
  // stopped there.
  bool infeasible() const { return infeasible_; }
  // Interval of terms·x (infinite sides where unbounded).
  std::pair<double, double> form_range(const Terms& terms) const;

 private:
  struct RowRef {
    const SparseRows* half;
    std::size_t begin, end;
    double rhs;
    bool equality;
  };

  void index(const SparseRows& half, bool equality);
  // sign·(a·x) <= sign·b: the columns whose bounds it tightens go to changed.
  void tighten(const RowRef& row, double sign, std::vector<std::int64_t>& changed);
  // New bounds of one column (rounded inward for an integer column): true
  // when either end moved by more than rounding.
  bool narrow(std::size_t j, double lo, double hi);
  // The rows through the queue; then the value columns of maxl / minl from
  // their arguments, and again while those move.
  void drain(std::vector<std::size_t>& queue, std::vector<char>& queued, std::size_t budget);
  // Bounds that hold in every branch of an exhaustive set of literals (the
  // two values of a 0/1 indicator, the flags of a posted disjunction): where
  // the big-M rows under each literal that can hold bound a column, the
  // loosest of those bounds it (x <= -2 when b = 1, x <= -3 when b = 0:
  // x <= -2). And an indicator whose row cannot hold anywhere in the ranges
  // (b => t <= 5 beside t >= 3e11) is fixed off. The columns whose bounds
  // moved.
  std::vector<std::int64_t> case_split();
  void enqueue_rows_of(std::int64_t col, std::vector<std::size_t>& queue, std::vector<char>& queued) const;

  Gen& g_;
  const SparseRowStore& store_;
  std::vector<double> lo_, hi_;
  std::vector<char> integer_;
  std::vector<RowRef> rows_;
  std::vector<std::vector<std::size_t>> by_col_;
  bool infeasible_ = false;
};

}  // namespace ostrel::codegen::logic
