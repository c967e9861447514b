// Bounds of single columns implied by the rows already written: for a row
// a·x <= b whose other columns are bounded, a_j·x_j <= b - min(rest). Every
// row of the store is a constraint of the model, so such a bound holds for
// every feasible point and may size a big-M. Used only for columns without
// a declared or collected bound on the side asked for.
#include <cmath>
#include <limits>

#include "codegen/logic/truth.h"

namespace ostrel::codegen::logic {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Rows looked at per column, and terms per row: enough for the rows that
// bound a variable in practice, and no quadratic work on large models.
constexpr std::size_t kRowsPerColumn = 64;
constexpr std::size_t kTermsPerRow = 64;

using Half = Gen::ImpliedBounds::Half;

void follow(Half& idx, const SparseRows& rows) {
  if (idx.seen > rows.nnz()) idx = Half();  // a new row store
  for (std::size_t k = idx.seen; k < rows.nnz(); ++k) {
    const auto r = static_cast<std::size_t>(rows.rows[k]);
    while (idx.row_start.size() <= r) idx.row_start.push_back(k);
    const auto col = static_cast<std::size_t>(rows.cols[k]);
    if (idx.by_col.size() <= col) idx.by_col.resize(col + 1);
    auto& list = idx.by_col[col];
    if (list.empty() || list.back() != static_cast<std::int64_t>(r)) list.push_back(static_cast<std::int64_t>(r));
  }
  idx.seen = rows.nnz();
}

// min and max of the row's terms other than col, from declared and
// collected bounds; the coefficient of col.
struct RowView {
  double coef = 0.0, rest_min = 0.0, rest_max = 0.0;
  bool ok = false;
};

RowView view(Gen& g, const Half& idx, const SparseRows& rows, std::int64_t r, std::int64_t col) {
  RowView v;
  const std::size_t begin = idx.row_start[static_cast<std::size_t>(r)];
  const std::size_t end =
      static_cast<std::size_t>(r) + 1 < idx.row_start.size() ? idx.row_start[static_cast<std::size_t>(r) + 1] : idx.seen;
  if (end - begin > kTermsPerRow) return v;
  for (std::size_t k = begin; k < end; ++k) {
    if (rows.cols[k] == col) {
      v.coef += rows.data[k];
      continue;
    }
    const auto [lo, hi] = declared_range(g, rows.cols[k]);
    const double a = rows.data[k];
    v.rest_min += a > 0 ? a * lo : a * hi;
    v.rest_max += a > 0 ? a * hi : a * lo;
  }
  v.ok = v.coef != 0.0;
  return v;
}

}  // namespace

std::pair<double, double> implied_range(Gen& g, std::int64_t col) {
  Gen::ImpliedBounds& ib = g._implied_bounds;
  const SparseRowStore& store = g._row_store;
  if (ib.ub.seen > store.ub.nnz() || ib.eq.seen > store.eq.nnz()) ib = Gen::ImpliedBounds();
  follow(ib.ub, store.ub);
  follow(ib.eq, store.eq);
  const std::size_t stamp = ib.ub.seen + ib.eq.seen;
  if (ib.cache_stamp != stamp) {
    ib.cache.clear();
    ib.cache_stamp = stamp;
  }
  if (const auto it = ib.cache.find(col); it != ib.cache.end()) return it->second;
  double lo = -kInf, hi = kInf;
  auto scan = [&](const Half& idx, const SparseRows& rows, bool equality) {
    if (static_cast<std::size_t>(col) >= idx.by_col.size()) return;
    const auto& list = idx.by_col[static_cast<std::size_t>(col)];
    for (std::size_t n = 0; n < list.size() && n < kRowsPerColumn; ++n) {
      const std::int64_t r = list[n];
      // a big-M row still waiting for its M bounds nothing yet
      if (!equality && g._pending_big_m_rows.count(r)) continue;
      const RowView v = view(g, idx, rows, r, col);
      if (!v.ok) continue;
      const double b = rows.rhs[static_cast<std::size_t>(r)];
      // coef·x <= b - rest_min, and for an equality coef·x >= b - rest_max
      const double up = b - v.rest_min;
      if (std::isfinite(up)) {
        if (v.coef > 0) hi = std::min(hi, up / v.coef);
        if (v.coef < 0) lo = std::max(lo, up / v.coef);
      }
      if (!equality) continue;
      const double down = b - v.rest_max;
      if (std::isfinite(down)) {
        if (v.coef > 0) lo = std::max(lo, down / v.coef);
        if (v.coef < 0) hi = std::min(hi, down / v.coef);
      }
    }
  };
  scan(ib.ub, store.ub, false);
  scan(ib.eq, store.eq, true);
  return ib.cache[col] = {lo, hi};
}

}  // namespace ostrel::codegen::logic
