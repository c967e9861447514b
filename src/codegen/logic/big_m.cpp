// Big-M rows: a row terms·x <= rhs that has to hold only while an indicator
// literal holds. Written as
//   terms·x + M·y <= rhs + M      (indicator y at 1)
//   terms·x - M·y <= rhs          (indicator y at 0)
// with M = max(terms·x) - rhs over the bounds of the columns, so that with
// the indicator off the row lets the form reach the top of its whole range,
// whatever margin a strict comparison takes off the right-hand side.
//
// Every such row waits, with a placeholder M, until every row of the pass
// is in the store: its M and its strict margin then come from the tightest
// bounds known (logic/propagation.h): each column's declared range
// intersected with what the model's linear rows imply, and the value
// columns of maxl / minl bounded from their arguments. Only a form that
// nothing bounds takes BIG_M_DEFAULT, and the user is told, at the
// statement; so is a form still wide enough that the solver's integrality
// tolerance can open its rows.
//
// What the solver can resolve: with the solver's tolerances an M more than
// kBigMRatio times the largest coefficient of the row's other terms makes
// the row meaningless (a binary 1e-9 away from its value moves the form by
// more than its own resolution) or makes HiGHS stop with a model error.
// Such a row is refused at the statement, naming the bound to tighten.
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

struct Sized {
  double m = 0.0;       // the indicator's M
  double rhs = 0.0;     // the right-hand side, margin taken off
};

// The margin of a strict row r = terms·x - rhs < 0 over the form's
// interval [lo, hi]: it has to stay clear of what the solver's integrality
// tolerance lets the row open, M·BOOL_EPS, M being about how far the form
// reaches beyond rhs: strict_margin of that reach (ten times the opening,
// STRICT_MARGIN at least; STRICT_MARGIN where the form is unbounded).
double strict_row_margin(double hi, double rhs) {
  return std::isfinite(hi) ? strict_margin(0.0, std::max(hi - rhs, 0.0)) : STRICT_MARGIN;
}

// M of terms·x <= rhs over the form's interval, hi finite.
Sized size_row(double hi, double rhs) { return Sized{std::max(hi - rhs, 0.0), rhs}; }

// The row r = terms·x - rhs <= 0 (sign 1), or its negation -r <= 0 (sign
// -1), divided by its largest coefficient, as a key: a strict row r < 0
// and a non-strict row -r' <= 0 over a multiple of the same form meet.
std::string row_key(const Terms& terms, double rhs, double sign) {
  const double c = largest_coefficient(terms);
  if (!(c > 0.0)) return {};
  std::string key;
  char buf[64];
  for (const auto& [col, coef] : terms) {
    std::snprintf(buf, sizeof buf, "%lld:%.12g,", static_cast<long long>(col), sign * coef / c + 0.0);
    key += buf;
  }
  std::snprintf(buf, sizeof buf, "|%.12g", sign * rhs / c + 0.0);
  return key + buf;
}

void write_row(Gen& g, const Terms& terms, const Sized& s, std::int64_t ind, bool positive) {
  RowBuilder row;
  for (const auto& [col, coef] : terms) row.add(col, coef);
  row.add(ind, positive ? s.m : -s.m);
  g._row_store.add_le(row, positive ? s.rhs + s.m : s.rhs);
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
  if (declared_hi <= rhs - (margin == RowMargin::Strict ? STRICT_MARGIN : 0.0) + 1e-9) return;
  double base = 0.0;
  for (const auto& [col, coef] : terms) {
    if (col == ind) base += coef;
  }
  write_row(g, terms, Sized{1.0 + 2.0 * std::fabs(base), rhs}, ind, ind_positive);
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


// The model's columns behind a column of the form: the arguments of an
// encoder's value column, else the column itself.

void model_columns(const DerivedIndex& derived, std::int64_t col, std::vector<std::int64_t>& out, int depth = 0) {
  if (const auto it = derived.find(col); it != derived.end() && depth < 8) {
    for (const Gen::LinearForm& f : it->second->args) {
      for (const auto& term : f.terms) model_columns(derived, term.first, out, depth + 1);
    }
    return;
  }
  if (std::find(out.begin(), out.end(), col) == out.end()) out.push_back(col);
}

// "'x4' (now 1..2), 'x3' (now -1..2)": the columns whose ranges make the
// form wide, widest first, at most four.
std::string widest_names(Gen& g, const DerivedIndex& derived, const Terms& terms,
                         const std::function<std::pair<double, double>(std::int64_t)>& range) {
  std::vector<std::int64_t> cols;
  for (const auto& term : terms) model_columns(derived, term.first, cols);
  std::vector<std::pair<double, std::int64_t>> by_width;
  for (std::int64_t col : cols) {
    if (is_01_column(g, col)) continue;
    const auto [lo, hi] = range(col);
    if (lo == hi) continue;  // a range of one point has nothing to tighten
    by_width.emplace_back(std::isfinite(hi - lo) ? hi - lo : std::numeric_limits<double>::max(), col);
  }
  std::stable_sort(by_width.begin(), by_width.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::string out;
  for (std::size_t k = 0; k < by_width.size() && k < 4; ++k) {
    if (k > 0 && by_width[k].first * 100.0 < by_width[0].first) break;
    const auto [lo, hi] = range(by_width[k].second);
    out += (out.empty() ? "'" : ", '") + column_text(g, by_width[k].second, derived, 0) +
           "' (now " + number_text(lo) + ".." + number_text(hi) + ")";
  }
  return out;
}

}  // namespace

}  // namespace ostrel::codegen::logic

namespace ostrel::codegen {

void SciPyCSCCodeGenerator::_finish_big_m_rows() {
  if (_pending_big_m.empty() && _hard_truth_rows.empty()) return;
  logic::Propagation bounds(*this);
  bounds.run();
  std::vector<PendingBigM> pending = std::move(_pending_big_m);
  _pending_big_m.clear();
  _pending_big_m_rows.clear();
  std::vector<HardTruthRow> hard = std::move(_hard_truth_rows);
  _hard_truth_rows.clear();
  auto range = [&bounds](std::int64_t col) { return bounds.range(col); };
  const logic::DerivedIndex derived = logic::derived_index(*this);
  // One warning per statement: where a form has no bound at all, the first
  // such form and how many rows took the default; else the widest row the
  // solver's tolerance can open.
  struct Told {
    Value constraint;
    std::string form;
    std::size_t unbounded_rows = 0;
    const PendingBigM* wide = nullptr;
    RowMargin wide_kind = RowMargin::Exact;
    double wide_m = 0.0, wide_margin = 0.0;
  };
  std::vector<Told> told;
  std::map<const void*, std::size_t> told_at;
  auto entry_of = [&](const PendingBigM& p) -> Told& {
    auto [it, fresh] = told_at.emplace(identity(p.constraint), told.size());
    if (fresh) told.push_back({p.constraint, {}, 0, nullptr, RowMargin::Exact, 0.0, 0.0});
    return told[it->second];
  };
  SparseRows& ub = _row_store.ub;
  // The strict rows' margins, per normalized form of the non-strict
  // negation they meet (as a fraction of the largest coefficient), and the
  // indicator literals of both sides.
  struct Meeting {
    double margin = 0.0;
    std::vector<std::pair<std::int64_t, bool>> strict, widened;
    bool held = false;  // a row that holds as a whole meets it
  };
  std::unordered_map<std::string, Meeting> meetings;
  std::vector<const std::string*> meeting_order;  // keys as first met
  for (const PendingBigM& p : pending) {
    if (p.margin != RowMargin::Strict) continue;
    const double m = logic::strict_row_margin(bounds.form_range(p.terms).second, p.rhs);
    const auto [it, fresh] = meetings.try_emplace(logic::row_key(p.terms, p.rhs, -1.0));
    if (fresh) meeting_order.push_back(&it->first);
    Meeting& at = it->second;
    at.margin = std::max(at.margin, m / logic::largest_coefficient(p.terms));
    at.strict.emplace_back(ub.cols[p.entry], p.positive);
  }
  // the strict row a row meets at its boundary (no strict row, no meeting:
  // the key is not worth spelling out)
  auto meeting = [&meetings](const auto& terms, double rhs) {
    return meetings.empty() ? meetings.end() : meetings.find(logic::row_key(terms, rhs, 1.0));
  };
  for (const PendingBigM& p : pending) {
    const auto [lo, hi] = bounds.form_range(p.terms);
    // how far rhs moves: a strict row takes its margin off; a non-strict
    // row whose strict negation the model switches too reaches as far as
    // that one's margin (the two meet at one boundary); else rhs as written
    double shift = 0.0;
    RowMargin kind = p.margin;
    if (p.margin == RowMargin::Strict) {
      shift = -logic::strict_row_margin(hi, p.rhs);
    } else if (p.margin == RowMargin::Widened || p.margin == RowMargin::Negation) {
      const auto it = meeting(p.terms, p.rhs);
      if (it != meetings.end()) {
        shift = it->second.margin * logic::largest_coefficient(p.terms);
        it->second.widened.emplace_back(ub.cols[p.entry], p.positive);
      }
      // the negation of a strict comparison meets the margin that one takes
      // (that of the row's reach below rhs), switched elsewhere or not
      if (p.margin == RowMargin::Negation) {
        shift = std::max(shift, strict_margin(0.0, std::max(p.rhs - lo, 0.0)));
      } else if (it == meetings.end()) {
        kind = RowMargin::Exact;
      }
    }
    logic::Sized s;
    const bool bounded = std::isfinite(hi);
    if (bounded) {
      s = logic::size_row(hi, p.rhs + shift);
    } else {
      s = logic::Sized{BIG_M_DEFAULT, p.rhs + shift};
      _default_big_m = true;
      Told& t = entry_of(p);
      if (t.unbounded_rows++ == 0) t.form = logic::written_form(*this, p, derived);
    }
    // a row that holds over the whole range keeps a harmless M
    if (s.m <= 1e-9) s.m = 1.0;
    at_node(p.constraint, [&] { logic::refuse_if_unresolvable(*this, p.terms, s.m, range, p.divided, p.scale); });
    ub.data[p.entry] = p.indicator_coef + (p.positive ? s.m : -s.m);
    ub.rhs[static_cast<std::size_t>(p.row)] = p.positive ? s.rhs + s.m : s.rhs;
    if (!bounded) _default_m_entries.push_back({p.row, ub.cols[p.entry], p.positive ? 1.0 : -1.0, p.positive ? 1.0 : 0.0});
    if (!bounded || s.m <= 1.0) continue;
    // a strict comparison's margin grows with M (the values it counts as
    // not strict are told of); whether the integrality tolerance opened a
    // row is the answer's certificate to tell (ostrel/milp_steps.py)
    const double opening = s.m * BOOL_EPS;
    if (kind == RowMargin::Exact || opening <= STRICT_MARGIN) continue;
    Told& t = entry_of(p);
    if (s.m > t.wide_m) {
      t.wide = &p;
      t.wide_m = s.m;
      t.wide_margin = std::fabs(p.rhs - s.rhs);
      t.wide_kind = kind;
    }
  }
  // A non-strict row that holds as a whole reaches the margin of the strict
  // negation the model switches (the negation of a strict comparison at
  // least the fixed margin of a plain strict row); that negation can then
  // hold at the boundary only, where it is taken as false: its indicators
  // stay off.
  for (const HardTruthRow& h : hard) {
    double shift = 0.0;
    if (const auto it = meeting(h.terms, h.rhs); it != meetings.end()) {
      shift = it->second.margin * logic::largest_coefficient(h.terms);
      it->second.held = true;
    }
    if (h.margin == RowMargin::Negation) shift = std::max(shift, STRICT_MARGIN);
    ub.rhs[static_cast<std::size_t>(h.row)] = h.rhs + shift;
  }
  // Where a comparison and its negation meet, at the boundary itself both
  // sides' rows hold: the indicators that switch them must not be on
  // together (else a constraint switched by one and another switched by the
  // other would both be let off there). A binary z takes the truth at the
  // boundary: the strict side's indicators on only with z, the other's
  // only without. Not needed where one truth variable switches both sides.
  for (const std::string* key : meeting_order) {
    Meeting& meeting = meetings.at(*key);
    if (meeting.held) {
      RowBuilder off;
      for (const auto& [ind, positive] : meeting.strict) {
        off.clear();
        off.add(ind, 1.0);
        if (positive) {
          _row_store.add_le(off, 0.0);
        } else {
          _row_store.add_ge(off, 1.0);
        }
      }
      continue;
    }
    if (meeting.widened.empty()) continue;
    auto literals = [](std::vector<std::pair<std::int64_t, bool>>& v) {
      std::sort(v.begin(), v.end());
      v.erase(std::unique(v.begin(), v.end()), v.end());
    };
    literals(meeting.strict);
    literals(meeting.widened);
    if (meeting.strict.size() == 1 && meeting.widened.size() == 1 &&
        meeting.strict[0].first == meeting.widened[0].first && meeting.strict[0].second != meeting.widened[0].second) {
      continue;
    }
    const std::int64_t z = logic::new_column(*this, "tie_flag", 0.0, 1.0, true);
    RowBuilder row;
    // the indicator on: ind (positive) or 1 - ind
    for (const auto& [ind, positive] : meeting.strict) {  // on <= z
      row.clear();
      row.add(ind, positive ? 1.0 : -1.0);
      row.add(z, -1.0);
      _row_store.add_le(row, positive ? 0.0 : -1.0);
    }
    for (const auto& [ind, positive] : meeting.widened) {  // on <= 1 - z
      row.clear();
      row.add(ind, positive ? 1.0 : -1.0);
      row.add(z, 1.0);
      _row_store.add_le(row, positive ? 1.0 : 0.0);
    }
  }
  // rows that admit no point answer INFEASIBLE whatever M is
  if (bounds.infeasible()) told.clear();
  for (const Told& t : told) {
    std::string text;
    if (t.unbounded_rows > 0) {
      text = "no bound on the form " + t.form +
             " follows from the declarations or the model's linear rows: this constraint uses "
             "BIG_M_DEFAULT = " + logic::number_text(BIG_M_DEFAULT) +
             " for it and holds exactly only while the form stays within that size";
      if (t.unbounded_rows > 1) text += " (" + std::to_string(t.unbounded_rows) + " rows)";
    } else {
      const PendingBigM& p = *t.wide;
      text = "the form " + logic::written_form(*this, p, derived) + " of this constraint needs a big-M of " +
             logic::number_text(t.wide_m) + ", so wide that the solver's integrality tolerance (" +
             logic::number_text(BOOL_EPS) + ") can open its rows by " + logic::number_text(t.wide_m * BOOL_EPS);
      if (t.wide_kind == RowMargin::Strict) {
        text += ": its strict comparison takes a margin of " + logic::number_text(t.wide_margin) +
                " (values closer than that to the bound count as not strict)";
      } else {
        text += ": its comparison meets its strict negation at a margin of " + logic::number_text(t.wide_margin) +
                " beyond the bound (values closer than that to the bound count as not strict)";
      }
      const std::string names = logic::widest_names(*this, derived, p.terms, range);
      // a form whose columns are each fixed to one value: no range to tighten, nothing to tell
      if (names.empty()) continue;
      text += "; tighten the ranges of " + names;
    }
    _build_warnings.emplace_back(t.constraint, std::move(text));
  }
  // The value columns of maxl / minl keep the range their arguments give.
  if (bounds.infeasible()) return;
  for (const DerivedColumn& d : _derived_columns) logic::narrow_column_bounds(*this, d.col, bounds.range(d.col));
  for (const ObjectiveBound& b : _objective_bounds) logic::narrow_column_bounds(*this, b.col, bounds.range(b.col));
}

}  // namespace ostrel::codegen
