// Big-M rows: a row terms·x <= rhs that has to hold only while an indicator
// literal holds. Written as
//   terms·x + M·y <= rhs + M      (indicator y at 1)
//   terms·x - M·y <= rhs          (indicator y at 0)
// with M = max(terms·x) - rhs over the bounds of the columns, so that with
// the indicator off the row lets the form reach the top of its whole range,
// constant and strict margin included.
//
// Every such row waits, with a placeholder M, until every row of the pass
// is in the store: its M then comes from the tightest bounds known
// (logic/propagation.h): each column's declared range intersected with
// what the model's linear rows imply, the bounds every branch of the logic
// gives, and the value columns of maxl / minl bounded from their
// arguments. A row whose indicator those rows fix off (or that holds
// nowhere in the ranges) only says that the indicator is off; one whose
// indicator they fix on needs no M. A form that nothing bounds takes each
// column without a bound within a box around what is known of it:
// BIG_M_DEFAULT beyond its one bound (or 0, whichever is further out), on
// each side it has none. Its M is then the form's top over the box, at
// least BIG_M_DEFAULT beyond the side, and its entries are marked with
// their M per unit of the box's width, for the solve steps to widen the
// box (ostrel/milp_steps.py); what the box takes is told at the statement
// by the solve, with what was finally used.
//
// What the solver can resolve: with the solver's tolerances an M more than
// kBigMRatio times the largest coefficient of the row's other terms makes
// the row meaningless (a binary 1e-9 away from its value moves the form by
// more than its own resolution) or makes HiGHS stop with a model error.
// Such a row is refused at the statement, naming the bound to tighten (a
// row of the default box only where its M reaches 1e15, which the solver
// does not take: the box is a first guess that the solve steps widen).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <limits>
#include <map>
#include <tuple>
#include <unordered_map>

#include "codegen/logic/propagation.h"
#include "codegen/logic/truth.h"

namespace ostrel::codegen::logic {

namespace {

// A number in a message: six significant digits ("1e+15", "2.5").
std::string number_text(double v) {
  std::ostringstream out;
  out << std::setprecision(6) << v + 0.0;
  return out.str();
}

// The value columns of maxl / minl by column, with their arguments.
using DerivedIndex = std::unordered_map<std::int64_t, const Gen::DerivedColumn*>;

DerivedIndex derived_index(Gen& g) {
  DerivedIndex derived;
  for (const Gen::DerivedColumn& d : g._derived_columns) derived.emplace(d.col, &d);
  return derived;
}

std::string form_text(Gen& g, const Terms& terms, double constant, const DerivedIndex& derived, int depth = 0);

// A column as the model writes it: an element of a declared variable
// (x[<"p", 1>][1]), or the maxl / minl whose value it holds.
std::string column_text(Gen& g, std::int64_t col, const DerivedIndex& derived, int depth) {
  if (const auto it = derived.find(col); it != derived.end() && depth < 4) {
    std::string out = it->second->is_max ? "maxl(" : "minl(";
    bool first = true;
    for (const Gen::LinearForm& f : it->second->args) {
      out += (first ? "" : ", ") + form_text(g, f.terms, f.constant, derived, depth + 1);
      first = false;
    }
    return out + ")";
  }
  // a comparison's truth: the comparison as the model writes it
  if (const auto it = g._truth_meanings.find(col); it != g._truth_meanings.end() && depth < 4) {
    const Gen::LinearForm& f = it->second.form;
    return "(" + form_text(g, f.terms, 0.0, derived, depth + 1) + " " + it->second.op + " " +
           number_text(f.constant == 0.0 ? 0.0 : -f.constant) + ")";
  }
  return g._column_model_text(col);
}

// The form as the model would write it: "x[1] - 2.5*y + 3".
std::string form_text(Gen& g, const Terms& terms, double constant, const DerivedIndex& derived, int depth) {
  std::string out;
  for (const auto& [col, coef] : terms) {
    const std::string name = column_text(g, col, derived, depth);
    const double a = std::fabs(coef);
    if (out.empty()) {
      out += coef < 0 ? "-" : "";
    } else {
      out += coef < 0 ? " - " : " + ";
    }
    out += (a == 1.0 ? "" : number_text(a) + "*") + name;
  }
  if (constant != 0.0) {
    out += out.empty() ? (constant < 0 ? "-" : "") : (constant < 0 ? " - " : " + ");
    out += number_text(std::fabs(constant));
  }
  return out.empty() ? "0" : out;
}

// A coefficient as a model writes it: fifteen significant digits at most
// (a coefficient multiplied back from a scaled row reads as written), an
// exponent without its sign when positive or its leading zeros ("1e15",
// "2.5e15", "3", "1e-7").
std::string model_number_text(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", v + 0.0);
  std::string out = buf;
  const auto e = out.find('e');
  if (e == std::string::npos) return out;
  std::string exponent = out.substr(e + 1);
  const bool negative = exponent[0] == '-';
  if (exponent[0] == '+' || negative) exponent.erase(0, 1);
  exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
  return out.substr(0, e + 1) + (negative ? "-" : "") + exponent;
}

}  // namespace

Terms undivided_terms(const Terms& terms, int divided, double scale) {
  if (divided <= 0 && scale == 1.0) return terms;
  mpz_class ten;
  mpz_ui_pow_ui(ten.get_mpz_t(), 10, static_cast<unsigned long>(std::max(divided, 0)));
  const mpq_class times = mpq_class(ten) / ExactNumber::exact_of_double(scale);
  Terms out;
  out.reserve(terms.size());
  for (const auto& [col, coef] : terms)
    out.emplace_back(col, ExactNumber::nearest_double(ExactNumber::exact_of_double(coef) * times));
  return out;
}

namespace {

// Whether a row's terms, as the model writes them, reach the solver's
// coefficient limit (the row was divided, or scaled down, to be taken).
bool beyond_limit(const Terms& terms, int divided, double scale) {
  if (divided > 0) return true;
  if (scale == 1.0) return false;
  for (const auto& [col, coef] : undivided_terms(terms, 0, scale))
    if (std::fabs(coef) >= kSolverCoefficientLimit) return true;
  return false;
}

// A row brought within the solver's limit (divided by 10^divided, scaled
// by scale), as the model writes it: "1e15*x + 3e15*y".
std::string undivided_form_text(Gen& g, const Terms& terms, int divided, double scale, const DerivedIndex& derived) {
  std::string out;
  for (const auto& [col, coef] : undivided_terms(terms, divided, scale)) {
    out += out.empty() ? (coef < 0 ? "-" : "") : (coef < 0 ? " - " : " + ");
    const double a = std::fabs(coef);
    out += (a == 1.0 ? "" : model_number_text(a) + "*") + column_text(g, col, derived, 0);
  }
  return out.empty() ? "0" : out;
}

// The form of a pending row, quoted, as the model writes it, and the
// integer row it was scaled to: "'0.33333*s' (as '33333*s')".
std::string written_form(Gen& g, const Gen::PendingBigM& p, const DerivedIndex& derived) {
  if (beyond_limit(p.terms, p.divided, p.scale))
    return "'" + undivided_form_text(g, p.terms, p.divided, p.scale, derived) + "' (as '" +
           form_text(g, p.terms, 0.0, derived) + "')";
  if (p.scale == 1.0) return "'" + form_text(g, p.terms, 0.0, derived) + "'";
  std::string written, scaled_text;
  for (const auto& [col, scaled] : p.terms) {
    const std::string name = column_text(g, col, derived, 0);
    auto add = [&name](std::string& out, double coef) {
      out += out.empty() ? (coef < 0 ? "-" : "") : (coef < 0 ? " - " : " + ");
      out += (std::fabs(coef) == 1.0 ? "" : coefficient_text(std::fabs(coef)) + "*") + name;
    };
    add(written, scaled / p.scale);
    add(scaled_text, scaled);
  }
  return "'" + written + "' (as '" + scaled_text + "')";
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
                            const std::function<std::pair<double, double>(std::int64_t)>& range, int divided = 0,
                            double scale = 1.0) {
  const double largest = largest_coefficient(terms);
  const bool beyond_solver = M >= kSolverCoefficientLimit;
  if (largest == 0.0 || !(M > kBigMRatio * largest || beyond_solver)) return;
  const std::int64_t col = widest_column(terms, range);
  const DerivedIndex derived = derived_index(g);
  // the form as the model writes it, also where the row was divided (with
  // the row it became, whose numbers M is measured against)
  const std::string form = beyond_limit(terms, divided, scale)
                               ? "'" + undivided_form_text(g, terms, divided, scale, derived) + "' (as '" +
                                     form_text(g, terms, 0.0, derived) + "')"
                               : "'" + form_text(g, terms, 0.0, derived) + "'";
  const std::string name = col >= 0 ? column_text(g, col, derived, 0) : "?";
  const auto [lo, hi] = col >= 0 ? range(col) : std::pair{0.0, 0.0};
  // past the ratio the ratio is what to tighten for; else the limit itself
  if (beyond_solver && !(M > kBigMRatio * largest)) {
    throw ModelError("this logical constraint needs a big-M of " + number_text(M) + " for the form " +
                     form + ", 1e15 or more, which the solver does not take: "
                     "tighten the bounds of '" + name + "' (now " + number_text(lo) + ".." + number_text(hi) + ")");
  }
  throw ModelError("this logical constraint needs a big-M of " + number_text(M) + " for the form " +
                   form + ", more than the solver can resolve beside its coefficients (at most " +
                   number_text(kBigMRatio) + " times the largest, " + number_text(largest) +
                   "): tighten the bounds of '" + name + "' (now " + number_text(lo) + ".." + number_text(hi) + ")");
}

// terms·x <= rhs under the indicator with the M given.
void write_row(Gen& g, const Terms& terms, double rhs, double m, std::int64_t ind, bool positive) {
  RowBuilder row;
  for (const auto& [col, coef] : terms) row.add(col, coef);
  row.add(ind, positive ? m : -m);
  g._row_store.add_le(row, positive ? rhs + m : rhs);
}

}  // namespace

void post_le_under(Gen& g, const Terms& written, double written_rhs, std::int64_t ind, bool ind_positive,
                   RowMargin margin, double scale, int divided) {
  // coefficients of 1e15 and more divided down exactly, or refused here;
  // M is then sized from the divided row
  Terms terms = written;
  ExactNumber side = ExactNumber::of_double(written_rhs);
  divided += divide_within_limits(g, terms, side);
  const double rhs = side.value();
  // Written now with a placeholder M, sized when the pass ends: only then
  // are the bounds that every row of the model implies known, whatever the
  // order of the statements. The placeholder keeps the indicator's entry
  // from cancelling where the indicator is also in the form.
  // A row that holds for every value the declarations allow is not needed.
  const double declared_hi = terms_range(g, terms).second;
  if (declared_hi <= rhs - (margin == RowMargin::Strict ? strict_margin(rhs) : 0.0) + 1e-9) return;
  double base = 0.0;
  for (const auto& [col, coef] : terms) {
    if (col == ind) base += coef;
  }
  write_row(g, terms, rhs, 1.0 + 2.0 * std::fabs(base), ind, ind_positive);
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
  p.indicator_coef = base;
  p.positive = ind_positive;
  p.margin = margin;
  p.scale = scale;
  p.divided = divided;
  p.constraint = g._current_constraint;
  g._pending_big_m_rows.insert(p.row);
  g._pending_big_m.push_back(std::move(p));
}

namespace {

// The bounds of a column narrowed to [lo, hi] where that is tighter. The
// propagation loosens a bound by a hair for the rounding of its sums, so a
// continuous column's range is no exact bound: it sizes the big-M rows and
// is not written (the rows hold the column where it belongs; a polish on a
// loosened bound settles a hair off the answer). An integer column's range
// is whole numbers, exact.
void narrow_column_bounds(Gen& g, std::int64_t col, std::pair<double, double> range) {
  const auto j = static_cast<std::size_t>(col);
  if (!g.bounds.is_list() || j >= g.bounds.size()) return;
  const bool integer = g.integrality && j < g.integrality->size() && g.integrality->items()[j].to_double() == 1.0;
  if (!integer) return;
  auto [lo, hi] = declared_range(g, col);
  bool moved = false;
  if (std::isfinite(range.first) && range.first > lo) lo = range.first, moved = true;
  if (std::isfinite(range.second) && range.second < hi) hi = range.second, moved = true;
  if (!moved || lo > hi) return;
  auto bound = [](double v) { return std::isfinite(v) ? Value(v) : Value(); };
  g.bounds.as_list()[j] = Value::list({bound(lo), bound(hi)});
  if (g.lower_bounds.is_list() && j < g.lower_bounds.size()) g.lower_bounds.as_list()[j] = Value(lo);
  if (g.upper_bounds.is_list() && j < g.upper_bounds.size()) g.upper_bounds.as_list()[j] = Value(hi);
}


}  // namespace

}  // namespace ostrel::codegen::logic

namespace ostrel::codegen {

void SciPyCSCCodeGenerator::_finish_big_m_rows() {
  if (_pending_big_m.empty()) return;
  logic::Propagation bounds(*this);
  bounds.run();
  std::vector<PendingBigM> pending = std::move(_pending_big_m);
  _pending_big_m.clear();
  _pending_big_m_rows.clear();
  auto range = [&bounds](std::int64_t col) { return bounds.range(col); };
  const logic::DerivedIndex derived = logic::derived_index(*this);
  // Per statement with rows of the default big-M: the first such form, how
  // many rows, and the columns taken within the box (in the order met).
  struct Boxed {
    Value constraint;
    std::string form;
    std::size_t rows = 0;
    std::vector<std::int64_t> columns;
  };
  std::vector<Boxed> boxed;
  std::map<const void*, std::size_t> boxed_at;
  SparseRows& ub = _row_store.ub;
  bool emptied = false;  // entries set to 0, taken out at the end
  for (const PendingBigM& p : pending) {
    const std::int64_t ind = ub.cols[p.entry];
    const auto [ind_lo, ind_hi] = bounds.range(ind);
    const bool can_be_on = p.positive ? ind_hi > 0.5 : ind_lo < 0.5;
    const bool can_be_off = p.positive ? ind_lo < 0.5 : ind_hi > 0.5;
    if (!can_be_on && p.indicator_coef == 0.0) {
      // the rows fix the indicator off (or its row cannot hold anywhere):
      // the row only says so, and needs no M
      std::size_t first = p.entry, end = p.entry + 1;
      while (first > 0 && ub.rows[first - 1] == p.row) --first;
      while (end < ub.nnz() && ub.rows[end] == p.row) ++end;
      for (std::size_t k = first; k < end; ++k) ub.data[k] = 0.0;
      ub.data[p.entry] = p.positive ? 1.0 : -1.0;
      ub.rhs[static_cast<std::size_t>(p.row)] = p.positive ? 0.0 : -1.0;
      emptied = emptied || end - first > 1;
      continue;
    }
    // a strict row holds from its margin on
    const double margin = p.margin == RowMargin::Strict ? strict_margin(p.rhs) : 0.0;
    const double rhs = p.rhs - margin;
    if (margin > 0.0) _strict_rows.push_back({p.row, ind, p.positive ? 1.0 : 0.0, margin});
    const double hi = bounds.form_range(p.terms).second;
    double m = 1.0;  // (an indicator the rows fix on needs none)
    double per_width = 0.0;  // M per unit of the box's width
    if (!can_be_off) {
    } else if (std::isfinite(hi)) {
      m = hi - rhs;
      at_node(p.constraint, [&] { logic::refuse_if_unresolvable(*this, p.terms, m, range, p.divided, p.scale); });
    } else {
      // the columns without a bound on the side the form needs, each taken
      // within the box around what is known of it: the form's top over the
      // box is A + B*W, and M covers it (and at least W*B beyond the side)
      auto& entry = [&]() -> Boxed& {
        auto [it, fresh] = boxed_at.emplace(identity(p.constraint), boxed.size());
        if (fresh) boxed.push_back({p.constraint, logic::written_form(*this, p, derived), 0, {}});
        return boxed[it->second];
      }();
      ++entry.rows;
      double top = 0.0;
      for (const auto& [col, a] : p.terms) {
        const auto [lo, up] = bounds.range(col);
        const double end = a > 0 ? up : lo;
        if (std::isfinite(end)) {
          top += a * end;
          continue;
        }
        // the box's end: W beyond the known end or 0, whichever is further
        top += a * (a > 0 ? (std::isfinite(lo) ? std::max(lo, 0.0) : 0.0)
                          : (std::isfinite(up) ? std::min(up, 0.0) : 0.0));
        per_width += std::fabs(a);
        if (std::find(entry.columns.begin(), entry.columns.end(), col) == entry.columns.end())
          entry.columns.push_back(col);
      }
      m = std::max(top - rhs, 0.0) + per_width * BIG_M_DEFAULT;
      if (!(m < kSolverCoefficientLimit)) {
        at_node(p.constraint, [&] { logic::refuse_if_unresolvable(*this, p.terms, m, range, p.divided, p.scale); });
      }
      _default_big_m = true;
    }
    // a row that holds over the whole range keeps a harmless M
    if (m <= 1e-9) m = 1.0;
    ub.data[p.entry] = p.indicator_coef + (p.positive ? m : -m);
    ub.rhs[static_cast<std::size_t>(p.row)] = p.positive ? rhs + m : rhs;
    if (per_width > 0.0)
      _default_m_entries.push_back({p.row, ind, p.positive ? per_width : -per_width, p.positive ? per_width : 0.0});
  }
  if (emptied) {
    // the entries of rows that only fix an indicator, taken out
    std::size_t out = 0;
    for (std::size_t k = 0; k < ub.nnz(); ++k) {
      if (ub.data[k] == 0.0) continue;
      ub.rows[out] = ub.rows[k];
      ub.cols[out] = ub.cols[k];
      ub.data[out] = ub.data[k];
      ++out;
    }
    ub.rows.resize(out);
    ub.cols.resize(out);
    ub.data.resize(out);
  }
  // rows that admit no point answer INFEASIBLE whatever M is
  if (!bounds.infeasible()) {
    for (const Boxed& b : boxed) {
      // each boxed column's interval at first: BIG_M_DEFAULT beyond its
      // known end (or 0), on each side it has none
      std::string within;
      for (std::size_t k = 0; k < b.columns.size(); ++k) {
        const auto [lo, up] = bounds.range(b.columns[k]);
        const double box_lo = std::isfinite(lo) ? lo : (std::isfinite(up) ? std::min(up, 0.0) : 0.0) - BIG_M_DEFAULT;
        const double box_hi = std::isfinite(up) ? up : (std::isfinite(lo) ? std::max(lo, 0.0) : 0.0) + BIG_M_DEFAULT;
        within += (k == 0 ? "" : k + 1 == b.columns.size() ? " and " : ", ");
        within += "'" + logic::column_text(*this, b.columns[k], derived, 0) + "' within " +
                  logic::number_text(box_lo) + ".." + logic::number_text(box_hi);
      }
      std::string text = "no bound on the form " + b.form +
                         " follows from the declarations or the model's linear rows: the big-M of this constraint "
                         "takes " + within + ", a box of BIG_M_DEFAULT = " + logic::number_text(BIG_M_DEFAULT) +
                         " around what is known of " + (b.columns.size() == 1 ? "it" : "them");
      if (b.rows > 1) text += " (" + std::to_string(b.rows) + " rows)";
      _default_m_boxes.emplace_back(b.constraint, std::move(text));
    }
  }
  // The value columns of maxl / minl keep the range their arguments give.
  if (bounds.infeasible()) return;
  for (const DerivedColumn& d : _derived_columns) logic::narrow_column_bounds(*this, d.col, bounds.range(d.col));
  for (const ObjectiveBound& b : _objective_bounds) logic::narrow_column_bounds(*this, b.col, bounds.range(b.col));
}

}  // namespace ostrel::codegen
