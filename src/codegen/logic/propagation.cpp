/*
 * Propagates bounds through the row store. Each column starts from its declared range, with
 * integer columns rounded inward. Every <= row, and both directions of each equality, narrows the
 * ranges of its columns, and rows touching a narrowed column are queued again until the queue
 * empties or a work budget runs out. run then alternates rounds that narrow the value columns of
 * maxl/minl and objective maxima/minima from their argument forms, and a case split over big-M
 * indicators and covers, draining again after each. Pending big-M rows join only the case split.
 * Once any range has lo above hi, infeasible_ is set and further work stops.
 */
#include "codegen/logic/propagation.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <limits>
#include <unordered_map>

namespace ostrel::codegen::logic {

namespace {

// Entries of rows visited by the propagation, at most, as a multiple of the
// entries in the store (plus a floor): enough for chains of rows, no
// endless creeping of bounds that only converge in the limit.
constexpr std::size_t kPropagationPasses = 12;
// Floor of 2^20 entries, so small models still get many passes.
constexpr std::size_t kPropagationFloor = 1u << 20;
// Rounds of value columns of maxl / minl narrowed from their arguments
// (one per level of nesting, and some for rows between them).
constexpr int kDerivedRounds = 16;

}  // namespace

// A column counts as integer only when its integrality entry equals 1.0. Columns past the end of
// the integrality list are continuous.
Propagation::Propagation(Gen& g) : g_(g), store_(g._row_store) {
  const std::size_t n = g.var_names.size();
  lo_.resize(n);
  hi_.resize(n);
  integer_.assign(n, 0);
  for (std::size_t j = 0; j < n; ++j) {
    std::tie(lo_[j], hi_[j]) = declared_range(g, static_cast<std::int64_t>(j));
    if (g.integrality && j < g.integrality->size()) integer_[j] = g.integrality->items()[j].to_double() == 1.0;
    // a declared integer range with fractional ends holds the integers inside
    if (integer_[j]) {
      // Example: declared [0.5, 3.9999999999] becomes [1, 4]. A lower end of 2.0000000001 stays 2,
      // since ceil(1.9999999991) = 2.
      if (std::isfinite(lo_[j])) lo_[j] = std::ceil(lo_[j] - 1e-9);
      if (std::isfinite(hi_[j])) hi_[j] = std::floor(hi_[j] + 1e-9);
    }
  }
}

// Interval sum of coef·x over the current ranges. An infinite bound times a zero coefficient, or
// opposite infinities, yield NaN, which run skips.
std::pair<double, double> Propagation::form_range(const Terms& terms) const {
  double lo = 0.0, hi = 0.0;
  for (const auto& [col, coef] : terms) {
    const auto [l, u] = range(col);
    lo += coef > 0 ? coef * l : coef * u;
    hi += coef > 0 ? coef * u : coef * l;
  }
  return {lo, hi};
}

// Assumes the entries of the half are sorted by row. The entries of a skipped pending big-M row
// are still consumed, so k stays aligned with the next row. Equalities are never skipped. by_col_
// maps each column to indices into rows_.
void Propagation::index(const SparseRows& half, bool equality) {
  if (by_col_.size() < lo_.size()) by_col_.resize(lo_.size());
  std::size_t k = 0;
  for (std::int64_t r = 0; r < half.next_row(); ++r) {
    const std::size_t begin = k;
    while (k < half.nnz() && half.rows[k] == r) ++k;
    if (!equality && g_._pending_big_m_rows.count(r)) continue;
    if (k - begin == 0) continue;
    for (std::size_t e = begin; e < k; ++e) by_col_[static_cast<std::size_t>(half.cols[e])].push_back(rows_.size());
    rows_.push_back(RowRef{&half, begin, k, half.rhs[static_cast<std::size_t>(r)], equality});
  }
}

// Integer bounds are rounded inward with a 1e-6 tolerance. A bound counts as moved only if it
// beats the current one by a relative 1e-6. With hi_ = 10, a new hi of 9.99999 does not beat 10 -
// 1.1e-5, so nothing is requeued and bounds cannot creep forever.
bool Propagation::narrow(std::size_t j, double lo, double hi) {
  bool moved = false;
  if (integer_[j]) {
    if (std::isfinite(hi)) hi = std::floor(hi + 1e-6);
    if (std::isfinite(lo)) lo = std::ceil(lo - 1e-6);
  }
  if (hi < hi_[j] - 1e-6 * (1.0 + std::fabs(hi))) {
    hi_[j] = hi;
    moved = true;
  }
  if (lo > lo_[j] + 1e-6 * (1.0 + std::fabs(lo))) {
    lo_[j] = lo;
    moved = true;
  }
  // Checked only after a move, with the same relative tolerance.
  if (moved && lo_[j] > hi_[j] + 1e-6 * (1.0 + std::fabs(hi_[j]))) infeasible_ = true;
  return moved;
}

// Works on sign·a·x <= sign·b. sign = -1 gives the >= side of an equality. With one infinite
// minimum term, only that column is bounded, by the finite rest. Example: x + y <= 10, x in [2,
// 5], y in [0, inf): y <= 8, and x <= 10 does not tighten.
void Propagation::tighten(const RowRef& row, double sign, std::vector<std::int64_t>& changed) {
  const SparseRows& h = *row.half;
  double min_finite = 0.0;
  int infinite = 0;
  std::size_t infinite_at = 0;
  auto low_of = [&](std::size_t e) {
    const double a = sign * h.data[e];
    const auto j = static_cast<std::size_t>(h.cols[e]);
    return a > 0 ? a * lo_[j] : a * hi_[j];
  };
  for (std::size_t e = row.begin; e < row.end; ++e) {
    const double v = low_of(e);
    if (std::isfinite(v)) {
      min_finite += v;
    } else {
      ++infinite;
      infinite_at = e;
    }
  }
  if (infinite > 1) return;
  const double b = sign * row.rhs;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (std::size_t e = row.begin; e < row.end; ++e) {
    double rest;
    if (infinite == 0) {
      rest = min_finite - low_of(e);
    } else if (e == infinite_at) {
      rest = min_finite;
    } else {
      continue;
    }
    const double a = sign * h.data[e];
    const auto j = static_cast<std::size_t>(h.cols[e]);
    double bound = (b - rest) / a;
    if (!std::isfinite(bound)) continue;
    // rounding of the sums: loosen by a hair
    const double slack = 1e-9 * (std::fabs(b) + std::fabs(rest) + 1.0) / std::fabs(a);
    const bool moved = a > 0 ? narrow(j, -kInf, bound + slack) : narrow(j, bound - slack, kInf);
    if (moved) changed.push_back(h.cols[e]);
  }
}

// The queued flags keep a row in the queue at most once.
void Propagation::enqueue_rows_of(std::int64_t col, std::vector<std::size_t>& queue,
                                  std::vector<char>& queued) const {
  for (std::size_t other : by_col_[static_cast<std::size_t>(col)]) {
    if (!queued[other]) {
      queued[other] = 1;
      queue.push_back(other);
    }
  }
}

// FIFO processing. spent counts row entries visited, and stops the loop at the budget. Unprocessed
// rows stay in the queue with their flags set, so a later drain resumes them.
void Propagation::drain(std::vector<std::size_t>& queue, std::vector<char>& queued, std::size_t budget) {
  std::size_t spent = 0, head = 0;
  std::vector<std::int64_t> changed;
  while (head < queue.size() && spent < budget && !infeasible_) {
    const std::size_t r = queue[head++];
    queued[r] = 0;
    const RowRef& row = rows_[r];
    spent += row.end - row.begin;
    for (double sign : {1.0, -1.0}) {
      if (sign < 0 && !row.equality) break;
      changed.clear();
      tighten(row, sign, changed);
      for (std::int64_t col : changed) enqueue_rows_of(col, queue, queued);
    }
    // keep the queue's storage from growing without end
    if (head > 4096 && head * 2 > queue.size()) {
      queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(head));
      head = 0;
    }
  }
  queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(head));
}

void Propagation::run() {
  index(store_.ub, false);
  index(store_.eq, true);
  if (by_col_.size() < lo_.size()) by_col_.resize(lo_.size());
  std::vector<std::size_t> queue(rows_.size());
  // Every row starts queued, so each row is tightened at least once.
  std::vector<char> queued(rows_.size(), 1);
  for (std::size_t r = 0; r < rows_.size(); ++r) queue[r] = r;
  // Example: 1000 entries gives a budget of 12·1000 + 1048576. The budget applies to each drain
  // call separately.
  const std::size_t budget = kPropagationPasses * (store_.ub.nnz() + store_.eq.nnz()) + kPropagationFloor;

  // The value columns of maxl / minl: those of the constraint pass, and the
  // objective's maxima and minima (their rows read f - t <= 0 for a
  // maximum, t - f <= 0 for a minimum).
  std::vector<Gen::DerivedColumn> derived = g_._derived_columns;
  for (const Gen::ObjectiveBound& b : g_._objective_bounds) {
    Gen::DerivedColumn d{b.col, b.is_max, {}};
    for (std::size_t k = b.first_row; k < b.first_row + b.rows && k < g_._objective_bound_rows.size(); ++k) {
      Gen::LinearForm f;
      const Gen::LinearForm& row = g_._objective_bound_rows[k];
      // s turns both row shapes into +f. Dropping t's term from f - t, or from t - f negated,
      // leaves f and its constant.
      const double s = b.is_max ? 1.0 : -1.0;
      for (const auto& [col, coef] : row.terms) {
        if (col != b.col) f.terms.emplace_back(col, s * coef);
      }
      f.constant = s * row.constant;
      d.args.push_back(std::move(f));
    }
    if (!d.args.empty()) derived.push_back(std::move(d));
  }

  drain(queue, queued, budget);
  // A maximum's range is [max of argument lows, max of argument highs]. Example: t = maxl(x, y), x
  // in [1, 3], y in [2, 5] gives t in [2, 5]. A minimum works the same way with min.
  for (int round = 0; round < kDerivedRounds && !infeasible_; ++round) {
    bool moved = false;
    for (const Gen::DerivedColumn& d : derived) {
      constexpr double kInf = std::numeric_limits<double>::infinity();
      double lo = d.is_max ? -kInf : kInf, hi = lo;
      for (const Gen::LinearForm& f : d.args) {
        auto [l, u] = form_range(f.terms);
        l += f.constant;
        u += f.constant;
        lo = d.is_max ? std::max(lo, l) : std::min(lo, l);
        hi = d.is_max ? std::max(hi, u) : std::min(hi, u);
      }
      if (std::isnan(lo) || std::isnan(hi)) continue;
      if (narrow(static_cast<std::size_t>(d.col), lo, hi)) {
        moved = true;
        enqueue_rows_of(d.col, queue, queued);
      }
    }
    for (std::int64_t col : case_split()) {
      moved = true;
      enqueue_rows_of(col, queue, queued);
    }
    // Stops when neither derived columns nor the case split moved anything.
    if (!moved) break;
    drain(queue, queued, budget);
  }
}

std::vector<std::int64_t> Propagation::case_split() {
  // Per literal (indicator, value): the bounds the big-M rows under it give
  // each column ([0] upper, [1] lower).
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const SparseRows& ub = store_.ub;
  using Bounds = std::unordered_map<std::int64_t, std::array<double, 2>>;
  std::unordered_map<std::uint64_t, Bounds> under;
  // Packs indicator and value into one key: 2·ind + value.
  auto key = [](std::int64_t ind, bool v) { return static_cast<std::uint64_t>(ind) * 2 + (v ? 1 : 0); };
  auto binary = [&](std::size_t ind) { return integer_[ind] && lo_[ind] >= 0.0 && hi_[ind] <= 1.0; };
  // a literal the indicator's range rules out
  auto ruled_out = [&](std::size_t ind, bool v) { return v ? hi_[ind] < 0.5 : lo_[ind] > 0.5; };
  std::vector<std::int64_t> moved;
  std::vector<std::size_t> indicators;
  for (const Gen::PendingBigM& p : g_._pending_big_m) {
    // Only pending rows with a zero indicator_coef and an entry inside ub take part. The indicator
    // column is read from that entry.
    if (p.indicator_coef != 0.0 || p.entry >= ub.nnz()) continue;
    const auto ind = static_cast<std::size_t>(ub.cols[p.entry]);
    if (!binary(ind)) continue;
    const bool v = p.positive;
    if (ruled_out(ind, v)) continue;  // a side the indicator cannot take bounds nothing
    double min_finite = 0.0;
    int infinite = 0;
    std::size_t infinite_at = 0;
    auto low_of = [&](const std::pair<std::int64_t, double>& t) {
      const auto j = static_cast<std::size_t>(t.first);
      return t.second > 0 ? t.second * lo_[j] : t.second * hi_[j];
    };
    for (std::size_t k = 0; k < p.terms.size(); ++k) {
      const double low = low_of(p.terms[k]);
      if (std::isfinite(low)) {
        min_finite += low;
      } else {
        ++infinite;
        infinite_at = k;
      }
    }
    const double rhs = p.rhs;
    // a row that cannot hold anywhere in the ranges: its indicator is off
    if (infinite == 0 && min_finite > rhs + 1e-9 * (std::fabs(rhs) + std::fabs(min_finite) + 1.0)) {
      if (v ? narrow(ind, -kInf, 0.0) : narrow(ind, 1.0, kInf)) moved.push_back(static_cast<std::int64_t>(ind));
      continue;
    }
    // With more than one infinite term, this literal bounds nothing.
    if (infinite > 1) continue;
    indicators.push_back(ind);
    Bounds& at = under[key(static_cast<std::int64_t>(ind), v)];
    for (std::size_t k = 0; k < p.terms.size(); ++k) {
      if (infinite == 1 && k != infinite_at) continue;
      const auto [col, a] = p.terms[k];
      const double rest = infinite == 0 ? min_finite - low_of(p.terms[k]) : min_finite;
      double bound = (rhs - rest) / a;
      if (!std::isfinite(bound)) continue;
      const double slack = 1e-9 * (std::fabs(p.rhs) + std::fabs(rest) + 1.0) / std::fabs(a);
      // Per literal, each column keeps the tightest upper bound (min) and lower bound (max) over
      // its rows.
      auto [it, fresh] = at.try_emplace(col, std::array<double, 2>{kInf, -kInf});
      if (a > 0) {
        it->second[0] = std::min(it->second[0], bound + slack);
      } else {
        it->second[1] = std::max(it->second[1], bound - slack);
      }
    }
  }
  // The exhaustive sets: the two values of each indicator, and the flags of
  // each posted disjunction. A column bounded under every literal of a set
  // that can hold is bounded by the loosest of those bounds.
  std::vector<std::vector<std::pair<std::int64_t, bool>>> sets;
  std::sort(indicators.begin(), indicators.end());
  indicators.erase(std::unique(indicators.begin(), indicators.end()), indicators.end());
  // Each indicator that gave bounds forms the set {ind = 0, ind = 1}, which is exhaustive because
  // the indicator is binary.
  for (std::size_t ind : indicators)
    sets.push_back({{static_cast<std::int64_t>(ind), false}, {static_cast<std::int64_t>(ind), true}});
  for (const auto& cover : g_._covers) sets.push_back(cover);
  static const Bounds kNone;
  for (const auto& set : sets) {
    std::vector<const Bounds*> open;
    for (const auto& [ind, v] : set) {
      const auto j = static_cast<std::size_t>(ind);
      if (j >= lo_.size() || ruled_out(j, v)) continue;
      const auto it = under.find(key(ind, v));
      // An open literal with no rows gets kNone. It bounds no column, so it blocks every bound
      // from its set.
      open.push_back(it == under.end() ? &kNone : &it->second);
    }
    // Only columns bounded under the first open literal can be bounded under all.
    if (open.empty() || open.front()->empty()) continue;
    for (const auto& [col, first] : *open.front()) {
      double hi = first[0], lo = first[1];
      // Takes the loosest bounds across open literals, and a literal missing the column makes that
      // side infinite. Example: x <= 4 under b = 0 and x <= 7 under b = 1 give x <= 7. With one
      // open literal, its bounds apply directly.
      for (std::size_t k = 1; k < open.size() && (std::isfinite(hi) || std::isfinite(lo)); ++k) {
        const auto it = open[k]->find(col);
        hi = it == open[k]->end() ? kInf : std::max(hi, it->second[0]);
        lo = it == open[k]->end() ? -kInf : std::min(lo, it->second[1]);
      }
      if (narrow(static_cast<std::size_t>(col), lo, hi)) moved.push_back(col);
    }
  }
  return moved;
}

}  // namespace ostrel::codegen::logic
