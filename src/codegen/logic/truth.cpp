// Disjunctive forms of truth-valued nodes and the rows that post them.
#include "codegen/logic/truth.h"
#include "codegen/node_kind.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <string>
#include <unordered_map>

#include "codegen/numbers/decimal_arith.h"

namespace ostrel::codegen::logic {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Tolerance of the constant checks (a form without columns, a 0/1 column
// at 0 or at 1) and of integrality of coefficients.
constexpr double kTol = 1e-9;
// A conjunction of disjunctions is multiplied out up to this many
// conjunctions; a larger side gets a binary of its own instead.
constexpr std::size_t kDnfCap = 32;

Value unwrap(Value n) {
  while (is_kind(n, "parenthesized_expression")) n = n.get("expression");
  return n;
}

bool is_cmp_op(const Value& op) {
  for (const char* o : {"<=", ">=", "==", "!=", "<", ">"}) {
    if (op.equals_text(o)) return true;
  }
  return false;
}

Dnf constant_dnf(bool v) { return v ? Dnf{Conj{}} : Dnf{}; }

bool is_true_dnf(const Dnf& d) {
  return std::any_of(d.begin(), d.end(), [](const Conj& c) { return c.empty(); });
}

Atom literal_atom(std::int64_t col, bool positive) {
  Atom a;
  a.literal = true;
  a.col = col;
  a.positive = positive;
  return a;
}

Dnf literal_dnf(const TruthLiteral& t, bool negate) {
  if (t.constant) return constant_dnf(*t.constant != negate);
  return Dnf{Conj{literal_atom(t.col, t.positive != negate)}};
}

Dnf or_dnf(Dnf a, const Dnf& b) {
  if (is_true_dnf(a) || is_true_dnf(b)) return constant_dnf(true);
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Dnf and_dnf(const Dnf& a, const Dnf& b) {
  Dnf out;
  out.reserve(a.size() * b.size());
  for (const Conj& x : a) {
    for (const Conj& y : b) {
      Conj c = x;
      c.insert(c.end(), y.begin(), y.end());
      out.push_back(std::move(c));
    }
  }
  return out;
}

// Whether value OP 0 holds, OP one of "<=", "<", "==".
bool holds(double v, const std::string& op) {
  if (op == "<=") return v <= kTol;
  if (op == "<") return v < -kTol;
  return std::fabs(v) <= kTol;
}

// A literal value standing beside a truth: true, false or a number.
std::optional<ExactNumber> literal_value(const Value& node) {
  const Value n = unwrap(node);
  if (is_kind(n, "boolean_literal")) return ExactNumber::of_int(n.get("value").truthy() ? 1 : 0);
  if (is_kind(n, "number") && n.get("value").is_number()) return ExactNumber::of(n.get("value"));
  return std::nullopt;
}

// t OP k for a truth t in {0, 1}, compared exactly: (x >= 2) >= 1e-9 asks
// for the truth, as >= 0.5 does.
bool truth_cmp(int t, const std::string& op, const ExactNumber& k) {
  const int c = std::isfinite(k.value()) ? cmp(mpq_class(t), k.exact()) : (k.value() > 0 ? -1 : 1);
  if (op == "<=") return c <= 0;
  if (op == ">=") return c >= 0;
  if (op == "<") return c < 0;
  if (op == ">") return c > 0;
  if (op == "==") return c == 0;
  return c != 0;  // "!="
}

std::string mirrored(const std::string& op) {
  if (op == "<=") return ">=";
  if (op == ">=") return "<=";
  if (op == "<") return ">";
  if (op == ">") return "<";
  return op;
}

// A truth node compared with a literal, as (the node, what is asked of it):
// 1 the node holds, 0 it fails, 2 always satisfied, 3 never.
std::optional<std::pair<Value, int>> truth_vs_literal(const Value& left, const std::string& op, const Value& right) {
  Value t;
  std::optional<ExactNumber> k;
  std::string o = op;
  if (is_truth_node(left) && (k = literal_value(right))) {
    t = left;
  } else if (is_truth_node(right) && (k = literal_value(left))) {
    t = right;
    o = mirrored(op);
  } else {
    return std::nullopt;
  }
  const bool h0 = truth_cmp(0, o, *k);
  const bool h1 = truth_cmp(1, o, *k);
  const int asked = h0 && h1 ? 2 : (!h0 && !h1 ? 3 : (h1 ? 1 : 0));
  return std::pair{unwrap(t), asked};
}

Terms negated(const Terms& t) {
  Terms out = t;
  for (auto& [col, coef] : out) coef = -coef;
  return out;
}

// terms·x <= rhs
struct Row {
  Terms terms;
  double rhs = 0.0;
  bool equality = false;  // terms·x == rhs
  // A strict comparison over a form with non-integer values takes its
  // margin off rhs (RowMargin::Strict).
  RowMargin margin = RowMargin::Exact;
  double scale = 1.0;  // an integer row: the written terms times this
  int divided = 0;     // the written terms times 10^-divided (within the solver's limit)
};

bool near_integer(double v) { return std::fabs(v - std::round(v)) <= kTol; }

}  // namespace

bool may_name_columns(Gen& g, const Value& node, const Value& env) {
  if (node.is_list()) {
    for (const Value& x : node.as_list())
      if (may_name_columns(g, x, env)) return true;
    return false;
  }
  if (!node.is_map()) return false;
  const Value* t = node.find_text("type");
  const bool is_name = t && t->equals_text("name");
  const Value* name = is_name ? node.find_text("value") : t && t->equals_text("indexed_name") ? node.find_text("name") : nullptr;
  if (name && name->is_text() && !(is_name && env.is_map() && env.has(*name)) && g._may_name_columns(*name)) return true;
  for (const auto& [k, x] : node.as_map())
    if ((x.is_map() || x.is_list()) && may_name_columns(g, x, env)) return true;
  return false;
}

std::string coefficient_text(double a) {
  if (a == std::floor(a) && a < 1e15) return std::to_string(static_cast<std::int64_t>(a));
  return Value(a).str();
}

namespace {

// Integers a double holds exactly: up to 2^53.
constexpr double kExactInteger = 9007199254740992.0;
// The finest decimals an integer form is scaled by.
constexpr int kMostDecimals = 15;

// v as an integer, when it is one to the last bits of a double (a product
// of a third and 3 may come out a bit off 1).
std::optional<double> whole(double v) {
  const double r = std::round(v);
  if (!std::isfinite(v) || std::fabs(r) > kExactInteger) return std::nullopt;
  if (std::fabs(v - r) > 4 * std::numeric_limits<double>::epsilon() * std::fabs(v)) return std::nullopt;
  return r;
}

// The shortest decimal that reads back as v, as digits and the power of ten
// of its last digit: 0.00006 is (6, -5), 2.0000001 is (20000001, -7), 1e+20
// is (1, 20).
std::optional<std::pair<std::string, int>> shortest_decimal(double v) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  if (res.ec != std::errc()) return std::nullopt;
  const std::string text(buf, res.ptr);
  const std::size_t e = text.find('e');
  if (e == std::string::npos) return std::nullopt;
  std::string digits;
  int fraction = 0;
  bool after_point = false;
  for (std::size_t k = 0; k < e; ++k) {
    if (text[k] == '.') {
      after_point = true;
    } else {
      digits += text[k];
      fraction += after_point ? 1 : 0;
    }
  }
  return std::pair{digits, std::stoi(text.substr(e + 1)) - fraction};
}

// v·10^decimals as an exact integer, when v has at most that many decimals
// and the result is within what a double holds exactly.
std::optional<double> decimal_scaled(double v, int decimals) {
  if (v == 0.0) return 0.0;
  const auto d = shortest_decimal(v);
  if (!d) return std::nullopt;
  const int shift = d->second + decimals;  // the power of ten of the last digit, scaled
  if (shift < 0 || d->first.size() + static_cast<std::size_t>(shift) > 16) return std::nullopt;
  double out = 0.0;
  for (char c : d->first) out = out * 10.0 + (c - '0');
  for (int k = 0; k < shift; ++k) out *= 10.0;
  if (out > kExactInteger) return std::nullopt;
  return v < 0 ? -out : out;
}

int decimals_of(double v) {
  const auto d = shortest_decimal(v);
  return d && d->second < 0 ? -d->second : 0;
}

// The multiplier that makes every coefficient an integer, and those
// integers (see integer_row).
struct Scaled {
  double multiplier = 1.0;
  int decimals = -1;  // the multiplier is 10^decimals (else -1)
  std::vector<double> ints;
  // The multiplier itself (the least common multiple of the coefficients'
  // fractions may pass 64 bits), and the common factor `ints` are divided
  // by (the scaled form is the written one times exact_multiplier/divisor).
  mpz_class exact_multiplier = 1;
  mpz_class divisor = 1;
};

// The exact coefficients of a form by column (see ExactCoefficients).
using ExactLookup = std::unordered_map<std::int64_t, const ExactNumber*>;

std::optional<ExactLookup> exact_lookup(const ExactCoefficients* exact_terms) {
  if (!exact_terms || exact_terms->empty()) return std::nullopt;
  ExactLookup out;
  for (const auto& [col, c] : *exact_terms) out.emplace(col, &c);
  return out;
}

// The exact value of the coefficient coef of column col, where `exact`
// holds one whose double is coef (or -coef: a term negated on its way).
std::optional<mpq_class> given_fraction(const ExactLookup* exact, std::int64_t col, double coef) {
  if (!exact || coef == 0.0) return std::nullopt;
  const auto it = exact->find(col);
  if (it == exact->end()) return std::nullopt;
  const ExactNumber& c = *it->second;
  if (c.value() == coef) return c.exact();
  if (c.value() == -coef) return -c.exact();
  return std::nullopt;
}

// The fraction a coefficient stands for: its shortest decimal where it has
// at most 15 digits, else the fraction of least denominator (up to 1e6)
// whose nearest double it is (1/3, 11/9, 1/450), found among the
// convergents of its continued fraction; nullopt for neither.
std::optional<mpq_class> coefficient_fraction(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  if (short_decimal(v)) return ExactNumber::exact_of_double(v);
  static const mpz_class kMostDenominator(1000000);
  const mpq_class x(v);
  mpz_class p0 = 0, q0 = 1, p1 = 1, q1 = 0;  // the convergents before
  mpq_class rest = x;
  for (int step = 0; step < 64; ++step) {
    mpz_class a;
    mpz_fdiv_q(a.get_mpz_t(), rest.get_num_mpz_t(), rest.get_den_mpz_t());
    const mpz_class p = a * p1 + p0, q = a * q1 + q0;
    if (q > kMostDenominator) return std::nullopt;
    const mpq_class f(p, q);
    if (ExactNumber::nearest_double(f) == v) return f;
    const mpq_class fraction = rest - a;
    if (sgn(fraction) == 0) return std::nullopt;
    rest = 1 / fraction;
    p0 = p1;
    q0 = q1;
    p1 = p;
    q1 = q;
  }
  return std::nullopt;
}

// The least multiplier that makes every coefficient an integer, read as the
// fraction it stands for: its exact value where `exact` gives one (x/d's
// 1/d, for any d of 64 bits), else coefficient_fraction (thirds, 1/450
// beside 1/550); the least common multiple of their denominators, up to
// 1e12 for fractions read from doubles alone. The integers are divided by
// their common factor before they are measured against what a double
// holds (a quotient raised by a power of ten, 1e16/d, is 1 again).
std::optional<Scaled> searched_multiplier(const Terms& terms, const ExactLookup* exact = nullptr) {
  static const mpz_class kMostMultiplier("1000000000000");
  // (no scaled coefficient of a double's size comes from a larger one)
  constexpr std::size_t kMostMultiplierBits = 512;
  static const mpz_class limit("9007199254740992");
  const bool given = exact && std::any_of(terms.begin(), terms.end(), [exact](const auto& t) {
                       return given_fraction(exact, t.first, t.second).has_value();
                     });
  std::vector<mpq_class> fractions;
  fractions.reserve(terms.size());
  mpz_class multiplier = 1;
  for (const auto& [col, coef] : terms) {
    std::optional<mpq_class> f = given_fraction(exact, col, coef);
    if (!f) f = coefficient_fraction(coef);
    if (!f) return std::nullopt;
    mpz_lcm(multiplier.get_mpz_t(), multiplier.get_mpz_t(), f->get_den_mpz_t());
    if (given ? mpz_sizeinbase(multiplier.get_mpz_t(), 2) > kMostMultiplierBits : multiplier > kMostMultiplier)
      return std::nullopt;
    fractions.push_back(std::move(*f));
  }
  if (multiplier == 1 && !given) return std::nullopt;  // (whole numbers need no search)
  std::vector<mpz_class> scaled(terms.size());
  mpz_class divisor = 0;
  for (std::size_t k = 0; k < terms.size(); ++k) {
    scaled[k] = mpq_class(fractions[k] * multiplier).get_num();
    mpz_gcd(divisor.get_mpz_t(), divisor.get_mpz_t(), scaled[k].get_mpz_t());
  }
  if (divisor == 0) return std::nullopt;
  std::vector<double> ints(terms.size());
  for (std::size_t k = 0; k < terms.size(); ++k) {
    mpz_divexact(scaled[k].get_mpz_t(), scaled[k].get_mpz_t(), divisor.get_mpz_t());
    if (abs(scaled[k]) > limit) return std::nullopt;
    ints[k] = scaled[k].get_d();
  }
  return Scaled{multiplier.get_d(), -1, ints, multiplier, divisor};
}

// The power of ten of the decimals comes first (one look at each
// coefficient); the search, for fractions such as thirds, only where
// `search` (up to 1000 tries a row: not for every plain row of a model).
// A coefficient of more digits than a model writes (14/3 is
// 4.666666666666667) is a quotient: the search comes first, so 14*x/3 + 2*y
// is 14*x + 6*y rather than a form scaled by 1e15.
// A form with exact coefficients is scaled by their fractions only: the
// decimals of their doubles are not the model's numbers (1/537 reads back
// from 0.00186219739292365).
std::optional<Scaled> integer_coefficients(const Terms& terms, bool search, const ExactLookup* exact = nullptr) {
  if (exact && std::any_of(terms.begin(), terms.end(),
                           [exact](const auto& t) { return given_fraction(exact, t.first, t.second).has_value(); }))
    return searched_multiplier(terms, exact);
  const bool quotient =
      std::any_of(terms.begin(), terms.end(), [](const auto& t) { return !short_decimal(t.second); });
  if (search && quotient) {
    if (auto found = searched_multiplier(terms)) return found;
    search = false;
  }
  std::vector<double> ints(terms.size());
  int decimals = 0;
  for (const auto& term : terms) decimals = std::max(decimals, decimals_of(term.second));
  bool all = decimals <= kMostDecimals;
  for (std::size_t k = 0; k < terms.size() && all; ++k) {
    const auto w = decimal_scaled(terms[k].second, decimals);
    all = w.has_value();
    if (all) ints[k] = *w;
  }
  if (all) {
    mpz_class ten;
    mpz_ui_pow_ui(ten.get_mpz_t(), 10, static_cast<unsigned long>(decimals));
    return Scaled{std::pow(10.0, decimals), decimals, ints, ten};
  }
  if (search) return searched_multiplier(terms);
  return std::nullopt;
}

bool all_integer_columns(Gen& g, const Terms& terms) {
  if (terms.empty() || !g.integrality) return false;
  const ValueVector& flags = g.integrality->items();
  for (const auto& [col, coef] : terms) {
    if (static_cast<std::size_t>(col) >= flags.size() || flags[col].to_double() != 1.0) return false;
  }
  return true;
}

std::string coefficient_form_text(Gen& g, const Terms& terms) {
  std::string out;
  for (const auto& [col, coef] : terms) {
    const std::string name = g._column_model_text(col);
    if (!out.empty()) out += coef < 0 ? " - " : " + ";
    if (out.empty() && coef < 0) out += "-";
    const double a = std::fabs(coef);
    out += (a == 1.0 ? "" : coefficient_text(a) + "*") + name;
  }
  return out;
}

// One such warning per statement.
constexpr const char* kUnscaled = "' over integer variables ";

void warn_unscaled(Gen& g, const Terms& terms, const std::string& why, ScaleWarning how) {
  if (how == ScaleWarning::None) return;
  for (const auto& [node, message] : g._build_warnings) {
    if (identity(node) == identity(g._current_constraint) && message.find(kUnscaled) != std::string::npos) return;
  }
  const char* tail = how == ScaleWarning::Row
                         ? ": the row is written as it is, and the solver's tolerances decide the points near its "
                           "bound"
                         : ": its comparison is decided as one of a continuous form, a strict one with a margin "
                           "(values closer than that to the bound, on the side where it holds, are left out)";
  g._build_warnings.emplace_back(g._current_constraint,
                                 "the form '" + coefficient_form_text(g, terms) + kUnscaled + why + tail);
}

// The side of an integer row scaled by Scaled::exact_multiplier and then
// divided by the common factor c of the scaled coefficients, rounded
// exactly: from the side's exact value where it is an integer or has more
// digits than its double (1 + 1e-16), from its decimal where it is one
// (2.9999999·1 rounds down to 2), else from its double, which for a
// multiplier found by search (thirds) is a side computed from thirds
// (28/3), taken to the last bits of a double. The scaled side may pass
// 2^53 where the row does not (1.953125e-12*x > 1 is x >= 512000000001).
// A rounded side beyond 2^53 is no double; where
// the scaled form's every value lies within `reach` (at most 2^53; -1 where
// a column is unbounded) the row is decided there: one that always holds
// gets the side 2^53, one that never holds a side below every value (an
// equality is not met). False where it cannot be decided.
bool scaled_side(IntegerRow& out, double rhs, const std::string& op, const Scaled& scaled, const mpz_class& c,
                 const ExactNumber* exact, double reach) {
  const mpz_class& m = scaled.exact_multiplier;
  mpz_class down, up;
  std::optional<mpq_class> side;
  if (exact && (exact->q || exact->whole || exact->minus_least)) {
    side = exact->exact();
  } else if (short_decimal(rhs)) {
    side = ExactNumber::exact_of_double(rhs);
  } else if (const auto near = scaled.decimals < 0 ? whole(rhs * scaled.multiplier) : std::nullopt) {
    down = up = mpz_class(*near);
  } else {
    side = mpq_class(rhs);
  }
  if (side) {
    const mpq_class v = *side * m;
    mpz_fdiv_q(down.get_mpz_t(), v.get_num_mpz_t(), v.get_den_mpz_t());
    mpz_cdiv_q(up.get_mpz_t(), v.get_num_mpz_t(), v.get_den_mpz_t());
  }
  mpz_class r;
  if (op == "==") {
    if (down != up || !mpz_divisible_p(down.get_mpz_t(), c.get_mpz_t())) {
      out.met = false;
      return true;
    }
    mpz_divexact(r.get_mpz_t(), down.get_mpz_t(), c.get_mpz_t());
  } else {
    const mpz_class top = op == "<" ? mpz_class(up - 1) : down;
    mpz_fdiv_q(r.get_mpz_t(), top.get_mpz_t(), c.get_mpz_t());
  }
  static const mpz_class kDoubleExact("9007199254740992");
  if (abs(r) <= kDoubleExact) {
    out.rhs = r.get_d();
    return true;
  }
  if (reach < 0.0 || !(reach < kExactInteger)) return false;
  if (op == "==") {
    out.met = false;
  } else {
    out.rhs = r > 0 ? kExactInteger : -kExactInteger - 2.0;
  }
  return true;
}

}  // namespace

std::optional<IntegerRow> integer_row(Gen& g, const Terms& terms, double rhs, const std::string& op,
                                      ScaleWarning warn, const ExactNumber* exact,
                                      const ExactCoefficients* exact_terms) {
  if (!all_integer_columns(g, terms) || !std::isfinite(rhs)) return std::nullopt;
  const std::optional<ExactLookup> lookup = exact_lookup(exact_terms);
  auto scaled = integer_coefficients(terms, warn != ScaleWarning::None, lookup ? &*lookup : nullptr);
  if (!scaled) {
    warn_unscaled(g, terms, "has coefficients that no power of ten up to 1e15 makes integers exactly", warn);
    return std::nullopt;
  }
  const double multiplier = scaled->multiplier;
  const std::vector<double>& ints = scaled->ints;
  double common = 0.0;
  for (double a : ints) common = std::gcd(static_cast<std::int64_t>(common), static_cast<std::int64_t>(std::fabs(a)));
  if (common == 0.0) return std::nullopt;
  // (a fraction where the common factor is larger: 1.3020833333333333*x,
  // 125/96*x, is x scaled by 96/125)
  const mpz_class divisor = scaled->divisor * mpz_class(std::to_string(static_cast<std::int64_t>(common)));
  auto scale_text = [&] {
    mpq_class scale(scaled->exact_multiplier, divisor);
    scale.canonicalize();
    return scale.get_str();
  };
  // coefficients the solver takes (it stops with a model error at 1e15)
  for (double a : ints) {
    if (std::fabs(a / common) >= kSolverCoefficientLimit) {
      warn_unscaled(g, terms,
                    "scaled to integers (by " + scale_text() +
                        ") has coefficients of 1e15 or more, which the solver does not take",
                    warn);
      return std::nullopt;
    }
  }
  // every value of the scaled form must be an integer a double holds
  double reach = 0.0;
  bool bounded = true;
  for (std::size_t k = 0; k < terms.size(); ++k) {
    const auto [lo, hi] = declared_range(g, terms[k].first);
    const double end = std::max(std::fabs(lo), std::fabs(hi));
    if (std::isfinite(end)) reach += std::fabs(ints[k] / common) * end;
    bounded = bounded && std::isfinite(end);
  }
  if (reach > kExactInteger) {
    warn_unscaled(g, terms,
                  "scaled to integers (by " + scale_text() +
                      ") takes values beyond what a double holds exactly",
                  warn);
    return std::nullopt;
  }
  IntegerRow out;
  out.scale = multiplier / (scaled->divisor.get_d() * common);
  for (std::size_t k = 0; k < terms.size(); ++k) out.terms.emplace_back(terms[k].first, ints[k] / common);
  if (scaled_side(out, rhs, op, *scaled, divisor, exact, bounded ? reach : -1.0))
    return out;
  warn_unscaled(g, terms, "scaled to integers has a side beyond what a double holds exactly", warn);
  return std::nullopt;
}

namespace {

std::string limit_number_text(double a) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, a);
  return std::string(buf, r.ptr);
}

// A row with no column left is a comparison of numbers, 0 op side, decided
// exactly: one that holds is left out, one that does not makes the model
// infeasible (the script says so beside its empty row).
void post_ground_row(Gen& g, const ExactNumber& side, const std::string& op) {
  const int s = side.sign();
  const bool holds = op == "==" ? s == 0 : op == "<=" ? s >= 0 : op == ">=" ? s <= 0 : op == "<" ? s > 0 : s < 0;
  if (holds) return;
  g._add_code_line("# a row with no column left is 0 " + op + " " + limit_number_text(side.value()) +
                   ", which does not hold: the model is infeasible");
  post_infeasible(g);
}

}  // namespace

namespace {

// terms / 10^k and side / 10^k where every number stays exact as a double
// (a side already kept as an exact quotient stays one) and no coefficient
// falls to 1e-9; nothing otherwise.
bool divided_exactly(const Terms& terms, const ExactNumber& side, int k, Terms& out, ExactNumber& out_side) {
  mpz_class ten;
  mpz_ui_pow_ui(ten.get_mpz_t(), 10, static_cast<unsigned long>(k));
  out.clear();
  for (const auto& [col, coef] : terms) {
    const mpq_class exact = ExactNumber::exact_of_double(coef) / ten;
    const double c = ExactNumber::nearest_double(exact);
    if (std::fabs(c) <= 1e-9 || mpq_class(c) != exact) return false;
    out.emplace_back(col, c);
  }
  const mpq_class divided_side = side.exact() / ten;
  out_side = ExactNumber::of_exact(divided_side);
  return side.q || mpq_class(out_side.value()) == divided_side;
}

}  // namespace

int divide_within_limits(Gen& g, Terms& terms, ExactNumber& side) {
  double largest = 0.0;
  for (const auto& [col, coef] : terms) largest = std::max(largest, std::fabs(coef));
  if (!(largest >= kSolverCoefficientLimit) || !std::isfinite(largest)) return 0;
  int k = 0;
  double p = 1.0;
  while (largest / p >= kSolverCoefficientLimit) {
    ++k;
    p *= 10.0;
  }
  mpz_class ten;
  mpz_ui_pow_ui(ten.get_mpz_t(), 10, static_cast<unsigned long>(k));
  std::int64_t big_col = terms.front().first;
  for (const auto& [col, coef] : terms) {
    if (std::fabs(coef) == largest) big_col = col;
  }
  const std::string refused = "the coefficient " + limit_number_text(largest) + " of '" +
                              g._column_model_text(big_col) +
                              "' is 1e15 or more, which the solver does not take, and ";
  for (const auto& [col, coef] : terms) {
    if (!short_decimal(coef)) {
      throw ModelError(refused + "the row cannot be divided by a power of ten exactly: the coefficient " +
                       limit_number_text(std::fabs(coef)) + " of '" + g._column_model_text(col) + "' is no short decimal");
    }
    const mpq_class exact = ExactNumber::exact_of_double(coef) / ten;
    const double c = ExactNumber::nearest_double(exact);
    if (std::fabs(c) <= 1e-9) {
      throw ModelError(refused + "dividing the row by 1e" + std::to_string(k) + " would make the coefficient " +
                       limit_number_text(std::fabs(coef)) + " of '" + g._column_model_text(col) +
                       "' smaller than the solver keeps (1e-9)");
    }
    // the solver computes in doubles: a coefficient the division leaves
    // no double of (1 / 10 is 0.1) would move the row
    if (mpq_class(c) != exact) {
      throw ModelError(refused + "dividing the row by 1e" + std::to_string(k) + " would make the coefficient " +
                       limit_number_text(std::fabs(coef)) + " of '" + g._column_model_text(col) + "' " +
                       limit_number_text(std::fabs(c)) + ", which a double does not hold exactly");
    }
  }
  Terms scaled;
  ExactNumber divided;
  if (!divided_exactly(terms, side, k, scaled, divided)) {
    throw ModelError(refused + "dividing the row by 1e" + std::to_string(k) + " would make its side " +
                     (side.whole ? std::to_string(side.i).substr(side.i < 0 ? 1 : 0) : limit_number_text(std::fabs(side.value()))) + " a number a double does not hold exactly");
  }
  // then on as far as every number stays exact: a row scaled to the
  // solver's limit and no further keeps a span of 1e14 beside the
  // tolerances (1e15*x >= 3e15 is x >= 3, not 1e14*x >= 3e14)
  Terms further;
  ExactNumber further_side;
  while (k < 300 && divided_exactly(terms, side, k + 1, further, further_side)) {
    ++k;
    scaled.swap(further);
    divided = further_side;
  }
  side = divided;
  terms = std::move(scaled);
  return k;
}

namespace {

// row op rhs into the row store (op "==", "<=" or ">=").
void post_as(Gen& g, RowBuilder& row, const std::string& op, double rhs) {
  if (op == "==") {
    g._row_store.add_eq(row, rhs);
  } else if (op == "<=") {
    g._row_store.add_le(row, rhs);
  } else {
    g._row_store.add_ge(row, rhs);
  }
}

// a*x op b on one column as its bound, x op' b/a, from the exact values
// (a exactly where no double holds it), rounded over an integer column.
void post_one_column_bound(Gen& g, RowBuilder& row, const ExactNumber& side, const std::string& op) {
  const auto [col, a] = row.finish().front();
  const ExactNumber* exact_a = row.exact_of(col);
  const mpq_class bound = side.exact() / (exact_a ? exact_a->exact() : ExactNumber::exact_of_double(a));
  const bool flip = a < 0;
  const std::string o = !flip || op == "==" ? op : op == "<=" ? ">=" : "<=";
  const ExactNumber b = ExactNumber::of_exact(bound);
  double rhs = b.value();
  if (all_integer_columns(g, row.finish())) {
    const auto down = b.rounded_times(1, false), up = b.rounded_times(1, true);
    if (o == "==" && down && up && *down != *up) {
      post_infeasible(g);
      return;
    }
    if (o == "<=" && down) rhs = *down;
    if (o != "<=" && up) rhs = *up;
  }
  RowBuilder one;
  one.add(col, 1.0);
  post_as(g, one, o, rhs);
}

// The row committed as `op` with side rhs, within what the solver takes:
// coefficients below 1e15 (at and above it the solver stops with a model
// error). A row of larger coefficients is divided by the power of ten
// that brings them below, where every coefficient is a decimal that the
// division keeps exact and none falls below 1e-9 (which the solver drops);
// a row on one column is its bound (1e15*x >= 3e15 is x >= 3, rounded
// over an integer column). Otherwise a located error names the number.
void commit_within_limits(Gen& g, RowBuilder& row, const ExactNumber& side, const std::string& op) {
  const Terms& terms = row.finish();
  double largest = 0.0;
  for (const auto& [col, coef] : terms) largest = std::max(largest, std::fabs(coef));
  double rhs = side.value();
  if (largest >= kSolverCoefficientLimit && std::isfinite(largest)) {
    if (terms.size() == 1) {
      post_one_column_bound(g, row, side, op);
      return;
    }
    // a coefficient no double holds is no short decimal either (an
    // integer past 2^53 told by its digits, a quotient such as y/3 by its
    // double)
    auto coefficient_text = [&](std::int64_t col, double coef) {
      const ExactNumber* exact_coef = row.exact_of(col);
      if (!exact_coef || exact_coef->exact().get_den() != 1) return limit_number_text(std::fabs(coef));
      const std::string digits = exact_coef->exact().get_str();
      return digits.substr(digits[0] == '-' ? 1 : 0);
    };
    std::int64_t big_col = terms.front().first;
    double big = 0.0;
    for (const auto& [col, coef] : terms) {
      if (std::fabs(coef) > big) {
        big = std::fabs(coef);
        big_col = col;
      }
    }
    for (const auto& [col, coef] : terms) {
      if (row.exact_of(col)) {
        throw ModelError("the coefficient " + coefficient_text(big_col, big) + " of '" +
                         g._column_model_text(big_col) +
                         "' is 1e15 or more, which the solver does not take, and the row cannot be divided by a "
                         "power of ten exactly: the coefficient " + coefficient_text(col, coef) + " of '" +
                         g._column_model_text(col) + "' is no short decimal");
      }
    }
    Terms divided = terms;
    ExactNumber divided_side = side;
    const int k = divide_within_limits(g, divided, divided_side);
    rhs = divided_side.value();
    row.clear();
    for (const auto& [col, coef] : divided) row.add(col, coef);
    post_as(g, row, op, rhs);
    g._note_divided_row(op == "==", k);
    return;
  }
  post_as(g, row, op, rhs);
}

}  // namespace

bool post_scaled_row(Gen& g, RowBuilder& row, const ExactNumber& side, const std::string& op) {
  const double rhs = side.value();
  const Terms& written = row.finish();
  if (!all_integer_columns(g, written) || !std::isfinite(rhs)) return false;
  if (std::all_of(written.begin(), written.end(), [](const auto& t) { return t.second == std::round(t.second); })) {
    // integer coefficients: a side off an integer is rounded towards the
    // columns' side (x1 + x2 <= 2.9999999 is x1 + x2 <= 2)
    const std::optional<double> down = side.q ? side.rounded_times(1, false) : std::nullopt;
    const std::optional<double> up = side.q ? side.rounded_times(1, true) : std::nullopt;
    if (side.q ? (down && up && *down == *up) : rhs == std::floor(rhs)) return false;
    if (op == "==") {
      post_infeasible(g);
    } else if (op == "<=") {
      commit_within_limits(g, row, ExactNumber::of_double(down ? *down : decimal_floor_times(rhs, 1).value_or(std::floor(rhs))), op);
    } else {
      commit_within_limits(g, row, ExactNumber::of_double(up ? *up : decimal_ceil_times(rhs, 1).value_or(std::ceil(rhs))), op);
    }
    return true;
  }
  // a coefficient of more digits than a model writes that is no quotient
  // of small integers (1.0000000000000002*x <= 2) on one column: its bound,
  // from the coefficient's exact value
  const std::optional<ExactLookup> lookup = exact_lookup(&row.exact_coefficients());
  if (written.size() == 1 && row.finish().front().second != 0.0 && std::isfinite(side.value()) &&
      !short_decimal(written.front().second) && !integer_coefficients(written, true, lookup ? &*lookup : nullptr)) {
    post_one_column_bound(g, row, side, op);
    return true;
  }
  Terms terms = written;
  ExactNumber exact = side;
  if (op == ">=") {
    terms = negated(terms);
    exact = exact.negated();
  }
  // a row that cannot be scaled exactly is the user's row as written (a
  // non-strict row needs no margin), with a warning
  auto ints = integer_row(g, terms, exact.value(), op == "==" ? "==" : "<=", ScaleWarning::Row, &exact,
                         &row.exact_coefficients());
  if (!ints) return false;
  if (!ints->met) {
    post_infeasible(g);
    return true;
  }
  RowBuilder out;
  for (const auto& [col, coef] : ints->terms) out.add(col, coef);
  if (op == "==") {
    g._row_store.add_eq(out, ints->rhs);
  } else {
    g._row_store.add_le(out, ints->rhs);
  }
  return true;
}

int raise_tiny_row(Gen& g, Terms& terms, const std::function<const ExactNumber*(std::int64_t)>& exact_of,
                   ExactNumber& side, ExactTerms* unheld) {
  double largest = 0.0, smallest = HUGE_VAL;
  std::int64_t largest_col = -1, smallest_col = -1;
  for (const auto& [col, coef] : terms) {
    const double a = std::fabs(coef);
    if (!(a > 0.0)) continue;
    if (a > largest) {
      largest = a;
      largest_col = col;
    }
    if (a < smallest) {
      smallest = a;
      smallest_col = col;
    }
  }
  // nothing the solver drops; or coefficients of 1e15 and more, which the
  // division of divide_within_limits brings down or refuses
  if (smallest_col < 0 || !(smallest <= kSolverSmallestCoefficient) || !(largest < kSolverCoefficientLimit) ||
      !std::isfinite(largest))
    return 0;
  auto exact_coef = [&](std::int64_t col, double coef) {
    const ExactNumber* exact = exact_of(col);
    return exact ? exact->exact() : ExactNumber::exact_of_double(coef);
  };
  // the least power that lifts the smallest above what the solver drops,
  // and for a row of such coefficients only, one that brings its largest
  // to 1 or more (1e-12*x >= 1e-12 is x >= 1)
  int k = 0;
  for (double p = largest; p < 1.0; p *= 10.0) ++k;
  {
    int lift = 0;
    for (double p = smallest; p <= kSolverSmallestCoefficient * 10.0; p *= 10.0) ++lift;
    k = std::max(k, lift - 2);  // (at most one short: the loop below adds it)
  }
  mpz_class ten;
  auto raised = [&](std::int64_t col, double coef) {
    return ExactNumber::of_exact(exact_coef(col, coef) * ten);
  };
  // the double each raised number becomes decides: above 1e-9, below 1e15
  for (;; ++k) {
    mpz_ui_pow_ui(ten.get_mpz_t(), 10, static_cast<unsigned long>(k));
    if (std::fabs(raised(smallest_col, smallest).value()) > kSolverSmallestCoefficient || k > 400) break;
  }
  if (!(std::fabs(raised(largest_col, largest).value()) < kSolverCoefficientLimit)) {
    throw ModelError("the coefficient " + limit_number_text(smallest) + " of '" + g._column_model_text(smallest_col) +
                     "' is 1e-9 or less, which the solver drops as 0, and no power of ten brings the row within what "
                     "it takes (above 1e-9 and below 1e15) beside the coefficient " + limit_number_text(largest) +
                     " of '" + g._column_model_text(largest_col) + "': rescale the variables");
  }
  for (std::size_t at = 0; at < terms.size(); ++at) {
    auto& [col, coef] = terms[at];
    if (coef == 0.0) continue;
    const ExactNumber up = raised(col, coef);
    coef = up.value();
    if (unheld && !up.held_by_double()) unheld->emplace_back(at, up);
  }
  if (std::isfinite(side.value())) side = ExactNumber::of_exact(side.exact() * ten);
  return k;
}

void post_linear_row(Gen& g, RowBuilder& row, const ExactNumber& side_in, const std::string& op) {
  if (row.finish().empty()) {
    post_ground_row(g, side_in, op);
    return;
  }
  if (op == "<" || op == ">") throw ModelError("a strict row is written by compare_form");
  ExactNumber side = side_in;
  // a row whose every coefficient the solver would drop (x/3 -
  // 0.333333333333333*x >= 0 is x/3e15 >= 0) is the same row times a power
  // of ten, exactly
  Terms terms = row.finish();
  ExactTerms unheld;
  const int raised = raise_tiny_row(g, terms, [&row](std::int64_t col) { return row.exact_of(col); }, side, &unheld);
  if (raised > 0) {
    row.clear();
    for (const auto& [col, coef] : terms) row.add(col, coef);
    for (const auto& [at, c] : unheld) row.set_exact(terms[at].first, c);
  }
  if (!post_scaled_row(g, row, side, op)) commit_within_limits(g, row, side, op);
  // (told of in the numbers the model writes)
  if (raised > 0) g._note_divided_row(op == "==", -raised);
}

namespace {

// The rows of an atom: a strict comparison over a form with non-integer
// values takes its margin off rhs, anything else is exact.
std::vector<Row> rows_of_atom(Gen& g, const Atom& a) {
  const double rhs = -a.constant;
  const ExactNumber exact_rhs = a.has_exact ? a.exact_constant.negated() : ExactNumber::of_double(rhs);
  if (auto ints = integer_row(g, a.terms, rhs, a.op, ScaleWarning::Truth, a.has_exact ? &exact_rhs : nullptr,
                              &a.exact_terms)) {
    if (!ints->met) return {Row{{}, -1.0, false, RowMargin::Exact}};
    return {Row{std::move(ints->terms), ints->rhs, a.op == "==", RowMargin::Exact, ints->scale}};
  }
  // coefficients of 1e15 and more divided down exactly, or refused here
  Terms terms = a.terms;
  ExactNumber side = exact_rhs;
  const int divided = divide_within_limits(g, terms, side);
  const double divided_rhs = side.value();
  if (a.op == "==") return {Row{std::move(terms), divided_rhs, true, RowMargin::Exact, 1.0, divided}};
  if (a.op == "<=") return {Row{std::move(terms), divided_rhs, false, RowMargin::Exact, 1.0, divided}};
  return {Row{std::move(terms), divided_rhs, false, RowMargin::Strict, 1.0, divided}};
}

void add_le(Gen& g, const Terms& terms, double rhs) {
  RowBuilder row;
  for (const auto& [col, coef] : terms) row.add(col, coef);
  g._row_store.add_le(row, rhs);
}

void add_eq(Gen& g, const Terms& terms, double rhs) {
  RowBuilder row;
  for (const auto& [col, coef] : terms) row.add(col, coef);
  g._row_store.add_eq(row, rhs);
}

void post_atom(Gen& g, const Atom& a) {
  if (a.literal) {
    add_eq(g, {{a.col, 1.0}}, a.positive ? 1.0 : 0.0);
    return;
  }
  for (const Row& r : rows_of_atom(g, a)) {
    if (r.equality) {
      add_eq(g, r.terms, r.rhs);
      g._note_divided_row(true, r.divided);
    } else if (r.margin == RowMargin::Strict) {
      // a strict row holds from its margin on
      const double margin = strict_margin(r.rhs);
      add_le(g, r.terms, r.rhs - margin);
      g._note_divided_row(false, r.divided);
      g._strict_rows.push_back({g._row_store.ub.next_row() - 1, -1, 1.0, margin});
    } else {
      add_le(g, r.terms, r.rhs);
      g._note_divided_row(false, r.divided);
    }
  }
}

void post_atom_under(Gen& g, const Atom& a, std::int64_t ind, bool ind_positive) {
  if (a.literal) {
    // the indicator implies the literal: I <= L
    const bool same = a.col == ind;
    if (same && a.positive == ind_positive) return;
    Terms t;
    double rhs = 0.0;
    // I as (ind or 1 - ind), L as (col or 1 - col): I - L <= 0
    if (ind_positive) {
      t.emplace_back(ind, 1.0);
    } else {
      t.emplace_back(ind, -1.0);
      rhs -= 1.0;
    }
    if (a.positive) {
      t.emplace_back(a.col, -1.0);
    } else {
      t.emplace_back(a.col, 1.0);
      rhs += 1.0;
    }
    add_le(g, t, rhs);
    return;
  }
  for (const Row& r : rows_of_atom(g, a)) {
    post_le_under(g, r.terms, r.rhs, ind, ind_positive, r.margin, r.scale, r.divided);
    if (r.equality) post_le_under(g, negated(r.terms), -r.rhs, ind, ind_positive, r.margin, r.scale, r.divided);
  }
}

const Value& var_name_at(Gen& g, std::int64_t col) { return g.var_names.items().at(static_cast<std::size_t>(col)); }

Value bound_of(const Value& pair, std::size_t k) {
  if (!pair.is_sequence() || pair.size() <= k) return Value();
  return pair.items()[k];
}

std::pair<double, double> column_range(Gen& g, std::int64_t col) {
  auto [lo, hi] = declared_range(g, col);
  if (std::isfinite(lo) && std::isfinite(hi)) return {lo, hi};
  const auto [ilo, ihi] = implied_range(g, col);
  return {std::max(lo, ilo), std::min(hi, ihi)};
}

}  // namespace

std::pair<double, double> declared_range(Gen& g, std::int64_t col) {
  double lo = -kInf, hi = kInf;
  const ValueVector& pairs = g.bounds.items();
  if (static_cast<std::size_t>(col) < pairs.size()) {
    const Value l = bound_of(pairs[col], 0), u = bound_of(pairs[col], 1);
    if (l.is_number()) lo = l.as_double();
    if (u.is_number()) hi = u.as_double();
  }
  const Value& key = var_name_at(g, col);
  if (g._collected_lbs) {
    const Value v = g._collected_lbs->get(key);
    if (v.is_number()) lo = std::max(lo, v.as_double());
  }
  if (g._collected_ubs) {
    const Value v = g._collected_ubs->get(key);
    if (v.is_number()) hi = std::min(hi, v.as_double());
  }
  return {lo, hi};
}

namespace {

Terms comparison_terms(Gen& g, const Gen::LinearForm& both, ExactNumber& constant, ExactCoefficients& exact_terms);

// The two sides of a comparison node as one linear form, left - right.
// Sides that are no linear expressions (texts) are decided by the
// evaluator when the comparison is ground.

std::optional<Dnf> comparison_dnf(Gen& g, const Value& n, const Value& env, bool negate) {
  const std::string op = n.at("op").as_text();
  const Value left = n.get("left");
  const Value right = n.get("right");
  if (auto tl = truth_vs_literal(left, op, right)) {
    if (tl->second >= 2) return constant_dnf((tl->second == 2) != negate);
    return truth_dnf(g, tl->first, env, (tl->second == 0) != negate);
  }
  Gen::LinearForm l, r;
  try {
    l = g._linear_form(left, env);
    r = g._linear_form(right, env, -1.0);
  } catch (const ModelError&) {
    const std::exception_ptr first = std::current_exception();
    std::optional<bool> ground;
    try {
      const Value as_binop =
          Value::map({{"type", "binop"}, {"op", op}, {"left", left}, {"right", right}, {"sem_type", "boolean"}});
      const EvalResult res = g._eval_expr(as_binop, env);
      if (res.coefs.is_map() && res.coefs.as_map().empty() && res.value.is_number()) ground = res.value.truthy();
    } catch (const std::exception&) {
    }
    if (!ground) std::rethrow_exception(first);
    return constant_dnf(*ground != negate);
  }
  ExactNumber constant = written_sum(l.written, r.written);
  ExactCoefficients exact_terms;
  Terms terms = comparison_terms(g, Gen::LinearForm::joined(l, r, 1.0), constant, exact_terms);
  return compare_form(g, std::move(terms), constant, op, negate, exact_terms);
}

// Both sides of a connective; a product that would grow too large takes a
// binary for the larger side.
Dnf conjunction(Gen& g, const Value& a, bool neg_a, const Value& b, bool neg_b, const Value& env) {
  Dnf da = truth_dnf(g, a, env, neg_a);
  Dnf db = truth_dnf(g, b, env, neg_b);
  if (da.size() * db.size() > kDnfCap) {
    if (da.size() >= db.size()) {
      da = literal_dnf(truth_literal(g, a, env), neg_a);
    } else {
      db = literal_dnf(truth_literal(g, b, env), neg_b);
    }
    if (da.size() * db.size() > kDnfCap) da = literal_dnf(truth_literal(g, a, env), neg_a);
  }
  return and_dnf(da, db);
}

Dnf disjunction(Gen& g, const Value& a, bool neg_a, const Value& b, bool neg_b, const Value& env) {
  return or_dnf(truth_dnf(g, a, env, neg_a), truth_dnf(g, b, env, neg_b));
}

}  // namespace

namespace {

// The node inside its parentheses, read in place (the none value for an
// entry that is missing): the walks below ask this of every node.
const Value* unwrapped(const Value* n) {
  static const Value kNoNode;
  while (is_kind(*n, "parenthesized_expression")) {
    n = n->find_text("expression");
    if (!n) return &kNoNode;
  }
  return n;
}

// is_truth_node of a node already out of its parentheses, given its kind
// (nullptr: none).
bool truth_kind(const Value& n, const Value* t) {
  if (!t) return false;
  if (t->equals_text("and") || t->equals_text("or") || t->equals_text("not") || t->equals_text("implies") ||
      t->equals_text("boolean_literal"))
    return true;
  if (t->equals_text("binop") || t->equals_text("constraint")) {
    const Value* op = n.find_text("op");
    return op && is_cmp_op(*op);
  }
  return false;
}

bool holds_logic_in(const Value* entry) {
  if (!entry) return false;
  const Value& n = *unwrapped(entry);
  if (!n.is_map()) return false;
  const Value* t = n.find_text("type");
  if (truth_kind(n, t)) return !t->equals_text("boolean_literal");
  if (!t) return false;
  if (t->equals_text("maxl") || t->equals_text("minl")) return true;
  if (t->equals_text("binop")) return holds_logic_in(n.find_text("left")) || holds_logic_in(n.find_text("right"));
  if (t->equals_text("uminus")) return holds_logic_in(n.find_text("value"));
  if (t->equals_text("sum")) return holds_logic_in(n.find_text("expression"));
  return false;
}

}  // namespace

bool is_truth_node(const Value& node) {
  const Value& n = *unwrapped(&node);
  if (!n.is_map()) return false;
  return truth_kind(n, n.find_text("type"));
}

bool holds_logic(const Value& node) { return holds_logic_in(&node); }

Terms merge_terms(const Terms& terms) {
  std::map<std::int64_t, double> by_col;
  for (const auto& [col, coef] : terms) by_col[col] = decimal_sum(by_col[col], coef);
  Terms out;
  for (const auto& [col, coef] : by_col) {
    if (coef != 0.0) out.emplace_back(col, coef);
  }
  return out;
}

std::pair<double, double> terms_range(Gen& g, const Terms& terms) {
  double lo = 0.0, hi = 0.0;
  for (const auto& [col, coef] : terms) {
    const auto [l, u] = column_range(g, col);
    const double a = coef > 0 ? coef * l : coef * u;
    const double b = coef > 0 ? coef * u : coef * l;
    lo += a;
    hi += b;
  }
  return {lo, hi};
}

std::int64_t common_divisor(const Terms& terms) {
  std::int64_t g = 0;
  for (const auto& [col, coef] : terms) {
    if (!(std::fabs(coef) <= 0x1p53) || coef != std::trunc(coef)) return 1;
    g = std::gcd(g, static_cast<std::int64_t>(std::fabs(coef)));
  }
  return g > 0 ? g : 1;
}

bool terms_integral(Gen& g, const Terms& terms) {
  if (!g.integrality) return false;
  const ValueVector& flags = g.integrality->items();
  for (const auto& [col, coef] : terms) {
    if (static_cast<std::size_t>(col) >= flags.size() || flags[col].to_double() != 1.0) return false;
    if (!near_integer(coef)) return false;
  }
  return true;
}

bool is_01_column(Gen& g, std::int64_t col) {
  if (!g.integrality) return false;
  const ValueVector& flags = g.integrality->items();
  const ValueVector& pairs = g.bounds.items();
  if (static_cast<std::size_t>(col) >= flags.size() || static_cast<std::size_t>(col) >= pairs.size()) return false;
  if (flags[col].to_double() != 1.0) return false;
  const Value l = bound_of(pairs[col], 0), u = bound_of(pairs[col], 1);
  return l.is_number() && u.is_number() && l.as_double() >= 0.0 && u.as_double() <= 1.0;
}

namespace {

// The terms of a comparison's two sides joined (LinearForm::joined), and
// its constant, for compare_form: the columns merged, only an exact 0
// dropped. Where a coefficient is one the solver drops (1e-9 or less:
// x/3 - 0.333333333333333*x is x/3e15, or 1e-10*x as written, beside
// others or not) the form is raised by a power of ten exactly
// (raise_tiny_row), or refused where none brings it within what the
// solver takes. `exact_terms` gets the exact coefficients of the terms.
Terms comparison_terms(Gen& g, const Gen::LinearForm& both, ExactNumber& constant, ExactCoefficients& exact_terms) {
  exact_terms.clear();
  if (both.exact.empty()) {
    // the common case: one term per column, none small
    bool plain = true;
    for (std::size_t k = 0; k < both.terms.size() && plain; ++k)
      plain = std::fabs(both.terms[k].second) > kSolverSmallestCoefficient &&
              (k == 0 || both.terms[k - 1].first < both.terms[k].first);
    if (plain) return both.terms;
  }
  std::unordered_map<std::int64_t, const ExactNumber*> exact;
  for (const auto& [at, c] : both.exact) exact.emplace(both.terms[at].first, &c);
  // the columns merged, an exact coefficient kept where it is not 0
  std::map<std::int64_t, double> by_col;
  for (const auto& [col, coef] : both.terms) by_col[col] = decimal_sum(by_col[col], coef);
  Terms merged;
  for (const auto& [col, coef] : by_col) {
    const auto it = exact.find(col);
    if (coef != 0.0 || (it != exact.end() && it->second->sign() != 0)) merged.emplace_back(col, coef);
  }
  auto exact_of = [&exact](std::int64_t col) -> const ExactNumber* {
    const auto it = exact.find(col);
    return it == exact.end() ? nullptr : it->second;
  };
  ExactTerms unheld;
  if (raise_tiny_row(g, merged, exact_of, constant, &unheld) > 0) {
    for (const auto& [at, c] : unheld) exact_terms.emplace_back(merged[at].first, c);
  } else {
    exact_terms = both.exact_coefficients();
  }
  return merged;
}

}  // namespace

Dnf compare_form(Gen& g, Terms terms, double constant, const std::string& op_in, bool negate) {
  return compare_form(g, std::move(terms), ExactNumber::of_double(constant), op_in, negate);
}

Dnf compare_form(Gen& g, Terms terms, const ExactNumber& exact_in, const std::string& op_in, bool negate,
                 const ExactCoefficients& exact_terms_in) {
  double constant = exact_in.value();
  ExactNumber exact = exact_in;
  ExactCoefficients exact_terms = exact_terms_in;
  if (std::isnan(constant)) throw ModelError(kSideNotANumber);
  terms = merge_terms(terms);
  // a coefficient the solver would drop: the comparison raised exactly
  // (terms·x + constant op 0 times a power of ten)
  {
    std::unordered_map<std::int64_t, const ExactNumber*> by_col;
    for (const auto& [col, c] : exact_terms) by_col.emplace(col, &c);
    auto exact_of = [&by_col](std::int64_t col) -> const ExactNumber* {
      const auto it = by_col.find(col);
      return it == by_col.end() ? nullptr : it->second;
    };
    ExactTerms unheld;
    if (raise_tiny_row(g, terms, exact_of, exact, &unheld) > 0) {
      constant = exact.value();
      ExactCoefficients raised;
      for (const auto& [at, c] : unheld) raised.emplace_back(terms[at].first, c);
      exact_terms = std::move(raised);
    }
  }
  auto negate_all = [&] {
    terms = negated(terms);
    constant = -constant;
    if (exact.q) exact = exact.negated();
    for (auto& [col, c] : exact_terms) c = c.negated();
  };
  std::string op = op_in;
  if (op == ">=" || op == ">") {
    negate_all();
    op = op == ">=" ? "<=" : "<";
  }
  if (negate) {
    if (op == "<=" || op == "<") {
      negate_all();
      op = op == "<=" ? "<" : "<=";
    } else {
      op = op == "==" ? "!=" : "==";
    }
  }
  if (op == "!=") {
    return or_dnf(compare_form(g, terms, exact.q ? exact : ExactNumber::of_double(constant), "<", false, exact_terms),
                  compare_form(g, terms, exact.q ? exact : ExactNumber::of_double(constant), ">", false, exact_terms));
  }
  // an infinite side (a bound of infinity held in the data) decides the
  // comparison whatever the columns hold
  if (terms.empty() || std::isinf(constant)) return constant_dnf(holds(exact.q ? exact.sign() : constant, op));
  if (terms.size() == 1 && is_01_column(g, terms[0].first)) {
    // decided at 0 and at 1, exactly where the row is an integer row
    // (0.000000001 > 0 holds at 1; 5.933548208 == 5.933548209 fails)
    bool at0 = holds(constant, op), at1 = holds(terms[0].second + constant, op);
    if (const auto ints = integer_row(g, terms, -constant, op, ScaleWarning::Truth, nullptr, &exact_terms)) {
      const double c = ints->terms.empty() ? 0.0 : ints->terms[0].second;
      auto meets = [&](double x) { return op == "==" ? ints->met && c * x == ints->rhs : c * x <= ints->rhs; };
      at0 = meets(0.0);
      at1 = meets(1.0);
    }
    if (at0 == at1) return constant_dnf(at0);
    return Dnf{Conj{literal_atom(terms[0].first, at1)}};
  }
  Atom a;
  a.terms = std::move(terms);
  a.constant = constant;
  if (exact.q) {
    a.exact_constant = exact;
    a.has_exact = true;
  }
  a.exact_terms = std::move(exact_terms);
  a.op = op;
  return Dnf{Conj{std::move(a)}};
}

Dnf truth_dnf(Gen& g, const Value& node, const Value& env, bool negate) {
  const Value n = unwrap(node);
  if (!n.is_map()) throw ModelError("Unsupported boolean expression: " + n.repr());
  const Value t = n.get("type");
  if (t == "boolean_literal") return constant_dnf(n.get("value").truthy() != negate);
  if (t == "not") return truth_dnf(g, n.at("value"), env, !negate);
  if (t == "and") {
    return negate ? disjunction(g, n.at("left"), true, n.at("right"), true, env)
                  : conjunction(g, n.at("left"), false, n.at("right"), false, env);
  }
  if (t == "or") {
    return negate ? conjunction(g, n.at("left"), true, n.at("right"), true, env)
                  : disjunction(g, n.at("left"), false, n.at("right"), false, env);
  }
  if (t == "implies") {
    return negate ? conjunction(g, n.at("left"), false, n.at("right"), true, env)
                  : disjunction(g, n.at("left"), true, n.at("right"), false, env);
  }
  if ((t == "binop" || t == "constraint") && is_cmp_op(n.get("op"))) return *comparison_dnf(g, n, env, negate);
  if (t == "aux_var") {
    const std::int64_t col = g._column_of(n.at("name"));
    if (!is_01_column(g, col)) throw ModelError("Boolean auxiliary '" + n.at("name").str() + "' is not a 0/1 column");
    return Dnf{Conj{literal_atom(col, !negate)}};
  }
  // A number or a variable used as a truth: true when it is not zero.
  const Gen::LinearForm f = g._linear_form(n, env).settled();
  return compare_form(g, f.terms, ExactNumber::of_double(f.constant), "!=", negate, f.exact_coefficients());
}

std::int64_t new_column(Gen& g, const std::string& base, double lower, double upper, bool integer) {
  const auto [key, pos] = g._add_variable(Value(base), lower, upper);
  (void)key;
  auto bound = [](double v) { return std::isfinite(v) ? Value(v) : Value(); };
  if (!g.bounds.is_list()) g.bounds = Value::list();
  g.bounds.as_list().push_back(Value::list({bound(lower), bound(upper)}));
  if (!g.integrality) g.integrality = Value::list();
  g.integrality->as_list().push_back(integer ? 1 : 0);
  if (!g.c.is_list()) g.c = Value::list();
  if (g.c.size() < g.var_names.size()) g.c.as_list().push_back(0.0);
  return pos;
}

std::int64_t new_flag(Gen& g, FlagScheme scheme, std::size_t position) {
  std::string key;
  if (scheme == FlagScheme::Implication) {
    if (!g._impl_counter) g._impl_counter = 0;
    key = "implication_flag_c" + std::to_string((*g._impl_counter)++);
  } else {
    key = "or_flag_" + std::to_string(position);
  }
  // Never a model column or an earlier flag: the base name while free, then
  // the base with a numbered suffix, counted on per base name so that a
  // constraint repeated many times keeps short names.
  const Map& taken = g.var_indices.as_map();
  std::size_t& last = g._flag_suffix_start[key];
  std::string name = key;
  if (last > 0 || taken.contains(Value(name))) {
    do name = key + "_" + std::to_string(++last);
    while (taken.contains(Value(name)));
  }
  return g._column_of(Value(g._new_truth_column(name)));
}

void post_infeasible(Gen& g) { add_eq(g, {}, 1.0); }

void post_dnf(Gen& g, const Dnf& dnf, FlagScheme scheme) {
  if (dnf.empty()) {
    post_infeasible(g);
    return;
  }
  if (is_true_dnf(dnf)) return;
  if (dnf.size() == 1) {
    for (const Atom& a : dnf[0]) post_atom(g, a);
    return;
  }
  auto single_literal = [](const Conj& c) { return c.size() == 1 && c[0].literal; };
  // L or C: C holds whenever L fails.
  if (dnf.size() == 2 && (single_literal(dnf[0]) || single_literal(dnf[1]))) {
    const bool first = single_literal(dnf[0]);
    const Atom& l = (first ? dnf[0] : dnf[1])[0];
    for (const Atom& a : first ? dnf[1] : dnf[0]) post_atom_under(g, a, l.col, !l.positive);
    return;
  }
  Terms cover;
  double cover_rhs = 1.0;
  // (one of these literals holds at every point: the bounds the branches
  // give hold too, logic/propagation.h)
  std::vector<std::pair<std::int64_t, bool>> literals;
  for (std::size_t k = 0; k < dnf.size(); ++k) {
    const Conj& c = dnf[k];
    if (single_literal(c)) {
      cover.emplace_back(c[0].col, c[0].positive ? 1.0 : -1.0);
      if (!c[0].positive) cover_rhs -= 1.0;
      literals.emplace_back(c[0].col, c[0].positive);
      continue;
    }
    const std::int64_t flag = new_flag(g, scheme, k);
    for (const Atom& a : c) post_atom_under(g, a, flag, true);
    cover.emplace_back(flag, 1.0);
    literals.emplace_back(flag, true);
  }
  g._covers.push_back(std::move(literals));
  // at least one indicator holds: -sum <= -rhs
  add_le(g, negated(cover), -cover_rhs);
}

TruthLiteral truth_literal(Gen& g, const Value& node, const Value& env) {
  const Value n = unwrap(node);
  TruthLiteral out;
  // A constant, or a comparison that is a literal on a 0/1 column, needs
  // no binary of its own.
  std::optional<Dnf> direct;
  if (is_kind(n, "boolean_literal")) direct = constant_dnf(n.get("value").truthy());
  if ((is_kind(n, "binop") || is_kind(n, "constraint")) && is_cmp_op(n.get("op"))) {
    direct = comparison_dnf(g, n, env, false);
  }
  if (direct) {
    if (direct->empty() || is_true_dnf(*direct)) {
      out.constant = !direct->empty();
      return out;
    }
    if (direct->size() == 1 && (*direct)[0].size() == 1 && (*direct)[0][0].literal) {
      out.col = (*direct)[0][0].col;
      out.positive = (*direct)[0][0].positive;
      return out;
    }
  }
  // Otherwise the boolean encoder's binary, shared with every equal
  // subexpression of the build.
  out.col = g._column_of(Value(g._bool_expr_var(n, env)));
  return out;
}

bool handle_truth_against_literal(Gen& g, const Value& left, const Value& op, const Value& right, const Value& env) {
  if (!op.is_text()) return false;
  const auto tl = truth_vs_literal(left, op.as_text(), right);
  if (!tl) return false;
  switch (tl->second) {
    case 2:
      return true;
    case 3:
      post_infeasible(g);
      return true;
    default:
      post_dnf(g, truth_dnf(g, tl->first, env, tl->second == 0));
      return true;
  }
}

bool handle_var_equals_truth(Gen& g, const Value& left, const Value& op, const Value& right, const Value& env) {
  if (op != "==") return false;
  auto var_column = [&](const Value& side) -> std::optional<std::int64_t> {
    const Value n = unwrap(side);
    if (!(is_kind(n, "name") || is_kind(n, "indexed_name"))) return std::nullopt;
    const Gen::LinearForm f = g._linear_form(n, env).settled();
    const Terms t = merge_terms(f.terms);
    if (t.size() != 1 || t[0].second != 1.0 || f.constant != 0.0 || !is_01_column(g, t[0].first)) return std::nullopt;
    return t[0].first;
  };
  Value truth;
  std::optional<std::int64_t> col;
  if (is_truth_node(right) && !is_kind(unwrap(right), "boolean_literal") && (col = var_column(left))) {
    truth = right;
  } else if (is_truth_node(left) && !is_kind(unwrap(left), "boolean_literal") && (col = var_column(right))) {
    truth = left;
  } else {
    return false;
  }
  // the 0/1 column itself is the truth: b = 1 forces it, b = 0 its negation
  const Dnf pos = truth_dnf(g, truth, env, false);
  const Dnf neg = truth_dnf(g, truth, env, true);
  post_dnf(g, or_dnf(Dnf{Conj{literal_atom(*col, false)}}, pos));
  post_dnf(g, or_dnf(Dnf{Conj{literal_atom(*col, true)}}, neg));
  return true;
}

void handle_general_disequality(Gen& g, const Value& left, const Value& right, const Value& env) {
  g._add_code_line("# encoded != via truth var fallback");
  const Gen::LinearForm l = g._linear_form(left, env);
  const Gen::LinearForm r = g._linear_form(right, env, -1.0);
  ExactNumber constant = written_sum(l.written, r.written);
  ExactCoefficients exact_terms;
  Terms terms = comparison_terms(g, Gen::LinearForm::joined(l, r, 1.0), constant, exact_terms);
  post_dnf(g, compare_form(g, std::move(terms), constant, "!=", false, exact_terms));
}

void handle_implication(Gen& g, const Value& constr, const Value& env) {
  const Value ant = constr.at("antecedent");
  const Value cons = constr.at("consequent");
  // antecedent => consequent: the antecedent fails or the consequent holds
  Dnf not_ant = truth_dnf(g, ant, env, true);
  if (is_true_dnf(not_ant)) return;
  post_dnf(g, or_dnf(std::move(not_ant), truth_dnf(g, cons, env, false)), FlagScheme::Implication);
}

bool accumulate_logic_term(Gen& g, const Value& node, const Value& env, double sign, Gen::LinearForm& out,
                           ExactNumber* exact) {
  // (sign * v exactly, for the signs of + and - chains)
  const bool unit_sign = sign == 1.0 || sign == -1.0;
  auto add_exact = [&](const ExactNumber& v) { *exact = written_sum(*exact, sign == 1.0 ? v : v.negated()); };
  const Value n = unwrap(node);
  if (is_truth_node(n)) {
    const TruthLiteral t = truth_literal(g, n, env);
    if (t.constant && exact && unit_sign) {
      // a truth of numbers counts as the integer 0 or 1
      add_exact(ExactNumber::of_int(*t.constant ? 1 : 0).written_integer(true));
    } else if (t.constant) {
      out.constant += *t.constant ? sign : 0.0;
    } else if (t.positive) {
      out.terms.emplace_back(t.col, sign);
    } else {
      out.terms.emplace_back(t.col, -sign);
      out.constant += sign;
    }
    return true;
  }
  if (!n.is_map()) return false;
  const Value type = n.get("type");
  if (type == "maxl" || type == "minl") {
    const bool is_max = type == "maxl";
    const ValueVector& args = n.at("args").items();
    if (args.empty()) throw ModelError(type.str() + "() needs at least one argument");
    std::vector<Gen::LinearForm> forms;
    bool ground = true, integral = true;
    double lo = is_max ? -kInf : kInf, hi = is_max ? -kInf : kInf;
    for (const Value& a : args) {
      Gen::LinearForm f = g._linear_form(a, env).settled();
      f.reorder(merge_terms(f.terms));
      ground = ground && f.terms.empty();
      integral = integral && g._is_integral_form(f);
      const auto [l, u] = terms_range(g, f.terms);
      lo = is_max ? std::max(lo, l + f.constant) : std::min(lo, l + f.constant);
      hi = is_max ? std::max(hi, u + f.constant) : std::min(hi, u + f.constant);
      forms.push_back(std::move(f));
    }
    if (ground) {
      if (exact && unit_sign) {
        // every form is a constant: the greatest (least), compared exactly
        const Gen::LinearForm* best = &forms.front();
        for (const Gen::LinearForm& f : forms) {
          const int c = cmp(f.written.exact(), best->written.exact());
          if (is_max ? c > 0 : c < 0) best = &f;
        }
        add_exact(best->written);  // (of integers, an integer)
        return true;
      }
      out.constant += sign * lo;  // every form is a constant: lo is the max / min
      return true;
    }
    const bool convex = n.get("convex_abs") == Value(true);
    const std::int64_t m = new_column(g, convex ? "abs_value" : is_max ? "maxl_value" : "minl_value", lo, hi, integral);
    // its range is narrowed from the arguments' once every row is in
    g._derived_columns.push_back({m, is_max, forms});
    // m >= every argument (maxl) and m equals at least one of them; an
    // abs that the front end found on the small side of its row keeps m
    // down by that row, so the bounds alone are exact there
    Dnf reached;
    for (const Gen::LinearForm& f : forms) {
      Terms d = f.terms;  // f - m
      d.emplace_back(m, -1.0);
      const ExactNumber c = ExactNumber::of_double(f.constant);
      Dnf bound = compare_form(g, d, c, is_max ? "<=" : ">=", false, f.exact_coefficients());
      post_dnf(g, bound);
      if (!convex) reached = or_dnf(std::move(reached), compare_form(g, d, c, "==", false, f.exact_coefficients()));
    }
    if (!convex) post_dnf(g, reached);
    out.terms.emplace_back(m, sign);
    return true;
  }
  if (type == "uminus") {
    g._accumulate_into(n.at("value"), env, -sign, out);
    return true;
  }
  if (type == "binop" && (n.get("op") == "*" || n.get("op") == "/")) {
    // A side without decision variables is a factor, whatever it computes
    // (a count of ground comparisons, a maxl of data, a truth of data); a
    // truth over decision variables is never one, and is not built twice.
    auto ground_value = [&](const Value& side) -> std::optional<double> {
      if (holds_logic(side) && may_name_columns(g, side, env)) return std::nullopt;
      const Gen::LinearForm f = g._linear_form(side, env).settled();
      if (!merge_terms(f.terms).empty()) return std::nullopt;
      return f.constant;
    };
    const Value left = n.get("left"), right = n.get("right");
    if (n.get("op") == "/") {
      const auto k = ground_value(right);
      if (!k || *k == 0.0) throw ModelError("Division of a logical expression by a non-constant or zero");
      g._accumulate_into(left, env, sign / *k, out);
      return true;
    }
    // a ground factor times a form: its constant the exact product
    auto times_form = [&](const Value& factor_node, const Value& form_node) {
      if (!exact || !unit_sign) return false;
      const Gen::LinearForm k = g._linear_form(factor_node, env).settled();
      if (!merge_terms(k.terms).empty() || !std::isfinite(k.written.value())) return false;
      const Gen::LinearForm part = g._linear_form(form_node, env);
      out.append(part, sign * k.written.value());
      // (integers as written multiply as integers: exact, or refused
      // beyond 64 bits, as 2 * v is)
      add_exact(written_product(k.written, part.written, n.get("sem_type") == "int"));
      return true;
    };
    if (const auto k = ground_value(left)) {
      if (!times_form(left, right)) g._accumulate_into(right, env, sign * *k, out);
      return true;
    }
    if (const auto k = ground_value(right)) {
      if (!times_form(right, left)) g._accumulate_into(left, env, sign * *k, out);
      return true;
    }
    throw ModelError("A product of two expressions with decision variables is not linear");
  }
  return false;
}

}  // namespace ostrel::codegen::logic
