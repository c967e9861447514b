#include "solve/solver_aid.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <stdexcept>

// Every result here must equal what the array steps compute: no fused
// multiply-adds.
#pragma GCC optimize("fp-contract=off")

namespace ostrel::solve {

namespace {

bool is_nan(double v) { return v != v; }

// NumPy's maximum: a NaN on either side is the answer
double nan_max(double a, double b) {
  if (is_nan(a)) return a;
  if (is_nan(b)) return b;
  return a < b ? b : a;
}

// NumPy's round to a whole number (half to even)
double whole(double v) { return std::nearbyint(v); }

}  // namespace

bool answer_within(std::span<const double> x, double fun, std::span<const double> lower,
                   std::span<const double> upper, std::span<const double> row_upper,
                   std::span<const double> row_value, std::size_t m_ub, double tolerance) {
  if (is_nan(fun)) return false;
  if (lower.size() != x.size() || upper.size() != x.size() || row_value.size() != row_upper.size() ||
      m_ub > row_upper.size())
    throw std::invalid_argument("the answer's arrays do not match the model's");
  for (std::size_t j = 0; j < x.size(); ++j)
    if (!(x[j] >= lower[j] - tolerance) || !(x[j] <= upper[j] + tolerance)) return false;
  for (std::size_t i = 0; i < row_upper.size(); ++i) {
    const double residual = row_upper[i] - row_value[i];
    if (i < m_ub ? !(residual >= -tolerance) : !(std::fabs(residual) <= tolerance)) return false;
  }
  return true;
}

bool rows_hold(std::span<const double> value, std::span<const double> point,
               std::span<const std::int64_t> index, std::span<const std::int64_t> start,
               std::span<const std::uint8_t> integer, std::span<const double> side, std::size_t m_ub,
               double row_tolerance) {
  const std::size_t m = side.size();
  if (start.size() != m + 1 || index.size() != value.size() || integer.size() != point.size() || m_ub > m)
    throw std::invalid_argument("the rows' arrays do not match the model's");
  constexpr double kBound = 4503599627370496.0;  // 2^52
  constexpr double kUnit = 2.220446049250313e-16;  // 2^-52
  for (std::size_t r = 0; r < m; ++r) {
    const std::int64_t lo = start[r], hi = start[r + 1];
    if (lo < 0 || hi < lo || static_cast<std::size_t>(hi) > value.size())
      throw std::invalid_argument("the rows' starts do not match the model's");
    // the sums in the order of the entries, each entry adding to both
    // sides (zero to the side it is not on), as the array steps add
    double folded = 0.0, folded_size = 0.0, rest = 0.0, rest_size = 0.0;
    bool continuous = false, fractional = false;
    for (std::int64_t k = lo; k < hi; ++k) {
      const std::int64_t column = index[static_cast<std::size_t>(k)];
      if (column < 0 || static_cast<std::size_t>(column) >= point.size())
        throw std::out_of_range("a column index lies off the point");
      const double v = value[static_cast<std::size_t>(k)];
      const double product = v * point[static_cast<std::size_t>(column)];
      const bool is_whole = integer[static_cast<std::size_t>(column)] != 0;
      const double on_folded = is_whole ? product : 0.0, on_rest = is_whole ? 0.0 : product;
      folded += on_folded;
      folded_size += std::fabs(on_folded);
      rest += on_rest;
      rest_size += std::fabs(on_rest);
      if (!is_whole) continuous = true;
      if (is_whole && v != whole(v)) fractional = true;
    }
    const double s = side[r];
    const double side_size = std::fabs(s);
    const double remaining = s - folded;
    const bool exact = !fractional && s == whole(s) && !continuous && folded_size + side_size <= kBound;
    const double error =
        exact ? 0.0 : ((static_cast<double>(hi - lo) + 2.0) * kUnit) * (folded_size + rest_size + side_size);
    const double tolerance =
        continuous ? row_tolerance * (1.0 + nan_max(std::fabs(remaining), rest_size)) : 0.0;
    double gap = rest - remaining;
    if (r >= m_ub) gap = std::fabs(gap);
    if (gap > tolerance - error) return false;
  }
  return true;
}

bool all_finite(std::initializer_list<std::span<const double>> arrays) {
  for (std::span<const double> a : arrays)
    for (double v : a)
      if (!std::isfinite(v)) return false;
  return true;
}

bool spans_wide(std::span<const double> cost, std::span<const double> value,
                std::span<const std::int64_t> start, double span) {
  // the largest and least size of a set, NaN where one is NaN
  struct Range {
    double most = -std::numeric_limits<double>::infinity(), least = std::numeric_limits<double>::infinity();
    bool nan = false, any = false;
    void add(double v) {
      const double size = std::fabs(v);
      any = true;
      if (is_nan(size)) nan = true;
      if (size > most) most = size;
      if (size < least) least = size;
    }
    // NaN compares false, as NumPy's max and min of a set with a NaN give NaN
    bool wide(double by) const { return any && !nan && most >= by * least; }
  };
  Range costs;
  for (double c : cost)
    if (c != 0.0) costs.add(c);
  if (costs.wide(span)) return true;
  Range all;
  for (double v : value) all.add(v);
  // no row spans more than the whole matrix (with a NaN among them, NumPy's
  // comparison fails and every row is looked at)
  if (!all.any || (!all.nan && all.most < span * all.least)) return false;
  for (std::size_t r = 0; r + 1 < start.size(); ++r) {
    const std::int64_t lo = start[r], hi = start[r + 1];
    if (lo < 0 || hi < lo || static_cast<std::size_t>(hi) > value.size())
      throw std::invalid_argument("the rows' starts do not match the model's");
    Range row;
    for (std::int64_t k = lo; k < hi; ++k) row.add(value[static_cast<std::size_t>(k)]);
    if (row.wide(span)) return true;
  }
  return false;
}

std::string solver_aid_module() {
#ifdef OSTREL_MODULE_SUFFIX
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&solver_aid_module), &info) == 0 || !info.dli_fname) return {};
  std::string path = info.dli_fname;
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  path.resize(slash + 1);
  path += "_solver_aid" OSTREL_MODULE_SUFFIX;
  return ::access(path.c_str(), R_OK) == 0 ? path : std::string();
#else
  return {};
#endif
}

}  // namespace ostrel::solve
