// Big-M rows: a row terms·x <= rhs that has to hold only while an indicator
// literal holds. Written as
//   terms·x + M·y <= rhs + M      (indicator y at 1)
//   terms·x - M·y <= rhs          (indicator y at 0)
// with M = max(terms·x) - rhs over the bounds of the columns, so that with
// the indicator off the row lets the form reach the top of its whole range,
// whatever margin a strict comparison takes off the right-hand side.
//
// Bounds of a form come from the columns' declared and collected bounds.
// Where a column has none on the side needed, the row waits: once every row
// of the pass is in the store, the bounds that the model's rows imply
// (bound propagation, iterated) size it. Only a form that nothing bounds
// takes BIG_M_DEFAULT, and the user is told, at the statement.
//
// What the solver can resolve: with the solver's tolerances an M more than
// kBigMRatio times the largest coefficient of the row's other terms makes
// the row meaningless (a binary 1e-9 away from its value moves the form by
// more than its own resolution) or makes HiGHS stop with a model error.
// Such a row is refused at the statement, naming the bound to tighten.
#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <limits>
#include <map>
#include <tuple>

#include "codegen/logic/truth.h"

namespace ostrel::codegen::logic {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTol = 1e-9;
// Entries of rows visited by the propagation, at most, as a multiple of the
// entries in the store (plus a floor): enough for chains of rows, no
// endless creeping of bounds that only converge in the limit.
constexpr std::size_t kPropagationPasses = 12;
constexpr std::size_t kPropagationFloor = 1u << 20;

// A number in a message: six significant digits ("1e+15", "2.5").
std::string number_text(double v) {
  std::ostringstream out;
  out << std::setprecision(6) << v;
  return out.str();
}

// The form as the model would write it: "x - 2.5*y_1 + 3".
std::string form_text(Gen& g, const Terms& terms, double constant) {
  std::string out;
  for (const auto& [col, coef] : terms) {
    const std::string name = g.var_names.items().at(static_cast<std::size_t>(col)).str();
    const double a = std::fabs(coef);
    if (out.empty()) {
      out += coef < 0 ? "-" : "";
    } else {
      out += coef < 0 ? " - " : " + ";
    }
    out += (a == 1.0 ? "" : number_text(a) + "*") + name;
  }
  if (constant != 0.0) out += (constant < 0 ? " - " : " + ") + number_text(std::fabs(constant));
  return out;
}

double largest_coefficient(const Terms& terms) {
  double a = 0.0;
  for (const auto& [col, coef] : terms) a = std::max(a, std::fabs(coef));
  return a;
}

// The column whose range makes the form's range wide: the largest
// |coefficient| · max(|lower|, |upper|).
std::int64_t widest_column(const Terms& terms, const std::function<std::pair<double, double>(std::int64_t)>& range) {
  std::int64_t best = terms.empty() ? -1 : terms.front().first;
  double widest = -1.0;
  for (const auto& [col, coef] : terms) {
    const auto [lo, hi] = range(col);
    const double w = std::fabs(coef) * std::max(std::fabs(lo), std::fabs(hi));
    if (w > widest) {
      widest = w;
      best = col;
    }
  }
  return best;
}

void refuse_if_unresolvable(Gen& g, const Terms& terms, double M,
                            const std::function<std::pair<double, double>(std::int64_t)>& range) {
  const double largest = largest_coefficient(terms);
  if (largest == 0.0 || !(M > kBigMRatio * largest)) return;
  const std::int64_t col = widest_column(terms, range);
  const std::string name = col >= 0 ? g.var_names.items().at(static_cast<std::size_t>(col)).str() : "?";
  const auto [lo, hi] = col >= 0 ? range(col) : std::pair{0.0, 0.0};
  throw ModelError("this logical constraint needs a big-M of " + number_text(M) + " for the form '" +
                   form_text(g, terms, 0.0) + "', more than the solver can resolve beside its coefficients (at most " +
                   number_text(kBigMRatio) + " times the largest, " + number_text(largest) +
                   "): tighten the bounds of '" + name + "' (now " + number_text(lo) + ".." + number_text(hi) + ")");
}

struct Sized {
  double m = 0.0;       // the indicator's M
  double rhs = 0.0;     // the right-hand side, margin taken off
};

// M and right-hand side of terms·x <= rhs (less the margin of a strict
// comparison) over the form's interval [lo, hi], hi finite. Without a lower
// end the margin still grows with the size of M (it has to stay clear of
// M times the solver's tolerance).
Sized size_row(double lo, double hi, double rhs, const std::optional<double>& strict_constant) {
  Sized s;
  s.rhs = rhs;
  if (!std::isfinite(lo)) lo = hi;
  if (strict_constant) s.rhs -= strict_margin(lo + *strict_constant, hi + *strict_constant);
  s.m = std::max(hi - s.rhs, 0.0);
  return s;
}

void write_row(Gen& g, const Terms& terms, const Sized& s, std::int64_t ind, bool positive) {
  RowBuilder row;
  for (const auto& [col, coef] : terms) row.add(col, coef);
  row.add(ind, positive ? s.m : -s.m);
  g._row_store.add_le(row, positive ? s.rhs + s.m : s.rhs);
}

bool holds_column(const Terms& terms, std::int64_t col) {
  return std::any_of(terms.begin(), terms.end(), [&](const auto& t) { return t.first == col; });
}

}  // namespace

void post_le_under(Gen& g, const Terms& terms, double rhs, std::int64_t ind, bool ind_positive,
                   std::optional<double> strict_constant) {
  const auto [lo, hi] = terms_range(g, terms);
  auto range = [&g](std::int64_t col) { return terms_range(g, {{col, 1.0}}); };
  if (std::isfinite(hi)) {
    // an upper end is all this row needs
    const Sized s = size_row(lo, hi, rhs, strict_constant);
    if (hi <= s.rhs + kTol) return;  // holds for every value of the columns
    refuse_if_unresolvable(g, terms, s.m, range);
    write_row(g, terms, s, ind, ind_positive);
    return;
  }
  if (holds_column(terms, ind)) {
    // the indicator inside its own form: no later patching of one entry
    g._build_warnings.emplace_back(g._current_constraint,
                                   "no bound on the form '" + form_text(g, terms, 0.0) +
                                       "' follows from the declarations or the model's linear rows: this constraint "
                                       "uses BIG_M_DEFAULT = " + number_text(BIG_M_DEFAULT) +
                                       " and holds exactly only while the form stays within that size");
    write_row(g, terms, Sized{BIG_M_DEFAULT, strict_constant ? rhs - STRICT_MARGIN : rhs}, ind, ind_positive);
    return;
  }
  // Written now with a placeholder M (1), sized when the pass ends.
  write_row(g, terms, Sized{1.0, rhs}, ind, ind_positive);
  const SparseRows& ub = g._row_store.ub;
  Gen::PendingBigM p;
  p.row = ub.next_row() - 1;
  p.entry = ub.nnz();
  for (std::size_t k = ub.nnz(); k-- > 0 && ub.rows[k] == p.row;) {
    if (ub.cols[k] == ind) p.entry = k;
  }
  if (p.entry == ub.nnz()) throw std::logic_error("a big-M row without its indicator");
  p.terms = terms;
  p.rhs = rhs;
  p.positive = ind_positive;
  p.strict_constant = strict_constant;
  p.constraint = g._current_constraint;
  g._pending_big_m_rows.insert(p.row);
  g._pending_big_m.push_back(std::move(p));
}

namespace {

// Column bounds from the declared and collected bounds, tightened by the
// rows of the store (all but the pending big-M rows): for a row a·x <= b,
// a_j·x_j <= b - min(a·x without j), and both ways for an equality.
class Propagation {
 public:
  explicit Propagation(Gen& g) : g_(g), store_(g._row_store) {
    const std::size_t n = g.var_names.size();
    lo_.resize(n);
    hi_.resize(n);
    integer_.assign(n, false);
    for (std::size_t j = 0; j < n; ++j) {
      std::tie(lo_[j], hi_[j]) = declared_range(g, static_cast<std::int64_t>(j));
      if (g.integrality && j < g.integrality->size()) integer_[j] = g.integrality->items()[j].to_double() == 1.0;
    }
  }

  void run() {
    index(store_.ub, false);
    index(store_.eq, true);
    std::deque<std::size_t> queue;
    std::vector<char> queued(rows_.size(), 1);
    for (std::size_t r = 0; r < rows_.size(); ++r) queue.push_back(r);
    const std::size_t budget = kPropagationPasses * (store_.ub.nnz() + store_.eq.nnz()) + kPropagationFloor;
    std::size_t spent = 0;
    while (!queue.empty() && spent < budget) {
      const std::size_t r = queue.front();
      queue.pop_front();
      queued[r] = 0;
      const RowRef& row = rows_[r];
      spent += row.end - row.begin;
      for (double sign : {1.0, -1.0}) {
        if (sign < 0 && !row.equality) break;
        for (std::int64_t col : tighten(row, sign)) {
          for (std::size_t other : by_col_[static_cast<std::size_t>(col)]) {
            if (!queued[other]) {
              queued[other] = 1;
              queue.push_back(other);
            }
          }
        }
      }
    }
  }

  std::pair<double, double> range(std::int64_t col) const {
    return {lo_[static_cast<std::size_t>(col)], hi_[static_cast<std::size_t>(col)]};
  }

  std::pair<double, double> form_range(const Terms& terms) const {
    double lo = 0.0, hi = 0.0;
    for (const auto& [col, coef] : terms) {
      const auto [l, u] = range(col);
      lo += coef > 0 ? coef * l : coef * u;
      hi += coef > 0 ? coef * u : coef * l;
    }
    return {lo, hi};
  }

 private:
  struct RowRef {
    const SparseRows* half;
    std::size_t begin, end;
    double rhs;
    bool equality;
  };

  void index(const SparseRows& half, bool equality) {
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

  // sign·(a·x) <= sign·b: the columns whose bounds it tightens.
  std::vector<std::int64_t> tighten(const RowRef& row, double sign) {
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
    std::vector<std::int64_t> changed;
    if (infinite > 1) return changed;
    const double b = sign * row.rhs;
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
      // rounding of the sums: loosen by a hair
      double bound = (b - rest) / a;
      if (!std::isfinite(bound)) continue;
      const double slack = 1e-9 * (std::fabs(b) + std::fabs(rest) + 1.0) / std::fabs(a);
      if (a > 0) {
        bound += slack;
        if (integer_[j]) bound = std::floor(bound + 1e-6);
        if (bound < hi_[j] - 1e-6 * (1.0 + std::fabs(bound))) {
          hi_[j] = bound;
          changed.push_back(h.cols[e]);
        }
      } else {
        bound -= slack;
        if (integer_[j]) bound = std::ceil(bound - 1e-6);
        if (bound > lo_[j] + 1e-6 * (1.0 + std::fabs(bound))) {
          lo_[j] = bound;
          changed.push_back(h.cols[e]);
        }
      }
    }
    return changed;
  }

  Gen& g_;
  const SparseRowStore& store_;
  std::vector<double> lo_, hi_;
  std::vector<bool> integer_;
  std::vector<RowRef> rows_;
  std::vector<std::vector<std::size_t>> by_col_;
};

}  // namespace

}  // namespace ostrel::codegen::logic

namespace ostrel::codegen {

void SciPyCSCCodeGenerator::_finish_big_m_rows() {
  if (_pending_big_m.empty()) return;
  std::vector<PendingBigM> pending = std::move(_pending_big_m);
  _pending_big_m.clear();
  logic::Propagation bounds(*this);
  bounds.run();
  _pending_big_m_rows.clear();
  auto range = [&bounds](std::int64_t col) { return bounds.range(col); };
  // one warning per statement: the first form, and how many rows took the default
  struct Unbounded {
    Value constraint;
    std::string form;
    std::size_t rows = 0;
  };
  std::vector<Unbounded> unbounded;
  std::map<const void*, std::size_t> unbounded_at;
  SparseRows& ub = _row_store.ub;
  for (const PendingBigM& p : pending) {
    const auto [lo, hi] = bounds.form_range(p.terms);
    logic::Sized s;
    if (std::isfinite(hi)) {
      s = logic::size_row(lo, hi, p.rhs, p.strict_constant);
    } else {
      s = logic::Sized{BIG_M_DEFAULT, p.strict_constant ? p.rhs - STRICT_MARGIN : p.rhs};
      auto [it, fresh] = unbounded_at.emplace(identity(p.constraint), unbounded.size());
      if (fresh) unbounded.push_back({p.constraint, logic::form_text(*this, p.terms, 0.0)});
      ++unbounded[it->second].rows;
    }
    // a row that holds over the whole range keeps a harmless M
    if (s.m <= logic::kTol) s.m = 1.0;
    at_node(p.constraint, [&] { logic::refuse_if_unresolvable(*this, p.terms, s.m, range); });
    ub.data[p.entry] = p.positive ? s.m : -s.m;
    ub.rhs[static_cast<std::size_t>(p.row)] = p.positive ? s.rhs + s.m : s.rhs;
  }
  for (const Unbounded& u : unbounded) {
    std::string text = "no bound on the form '" + u.form +
                       "' follows from the declarations or the model's linear rows: this constraint uses "
                       "BIG_M_DEFAULT = " + logic::number_text(BIG_M_DEFAULT) +
                       " for it and holds exactly only while the form stays within that size";
    if (u.rows > 1) text += " (" + std::to_string(u.rows) + " rows)";
    _build_warnings.emplace_back(u.constraint, std::move(text));
  }
}

}  // namespace ostrel::codegen
