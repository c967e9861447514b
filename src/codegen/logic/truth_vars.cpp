// Big-M sizing and truth variables of comparisons.
//
// A truth variable b of the comparison f op 0 (f = left - right) is exact in
// both directions for every point where f lies within the interval the
// bounds give: b = 1 exactly when the comparison holds. Where f takes only
// integer values (integer columns, coefficients scaled to integers) the rows
// are integer rows and the strict side is shifted by 1; else the strict side
// takes strict_margin and the other side is exact: a point strictly inside
// the margin is left out, every other point gives b one value.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>

#include "codegen/generator.h"
#include "codegen/logic/keys.h"
#include "codegen/logic/truth.h"

namespace ostrel::codegen {

namespace {


double coerce_numeric(const Value& v) {
  if (v.is_number()) return v.as_double();
  if (v.is_text()) {
    const std::string& s = v.as_text();
    const char* begin = s.c_str();
    char* end = nullptr;
    const double d = std::strtod(begin, &end);
    if (end != begin) {
      while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
      if (*end == '\0' && std::isfinite(d)) return d;
    }
    throw ModelError("Non-numeric term '" + s + "' in linear comparison; cannot linearize");
  }
  throw with_located_message(ModelError(std::string("Unsupported constant type ") + v.type_name() + " in linear comparison"),
                             "a comparison needs numbers, not " + message_value_text(v));
}

bool is_comparison_node(const Value& node) {
  if (!node.is_map()) return false;
  const Value t = node.get("type");
  return (t == "binop" || t == "constraint") && logic_is_comparison_op(node.get("op"));
}

bool holds(double f, const std::string& op) {
  if (op == "<=") return f <= 0;
  if (op == ">=") return f >= 0;
  if (op == "<") return f < 0;
  if (op == ">") return f > 0;
  if (op == "==") return f == 0;
  return f != 0;
}

}  // namespace

void SciPyCSCCodeGenerator::_begin_logic_build() {
  _row_store = SparseRowStore();
  _logic = LogicBuild();
  _comparison_truth_cache.as_map().clear();
  _bool_subtree_cache.as_map().clear();
  _pending_big_m.clear();
  _divided_eq_rows.clear();
  _divided_ub_rows.clear();
  _derived_columns.clear();
  _truth_meanings.clear();
  _pending_big_m_rows.clear();
  _build_warnings.clear();
  _default_big_m = false;
  _default_m_entries.clear();
  _default_m_boxes.clear();
  _strict_rows.clear();
  _covers.clear();
}

void SciPyCSCCodeGenerator::_note_divided_row(bool eq, int k) {
  if (k == 0) return;
  const SparseRows& half = eq ? _row_store.eq : _row_store.ub;
  if (half.next_row() == 0) return;
  (eq ? _divided_eq_rows : _divided_ub_rows)[half.next_row() - 1] = k;
}

void SciPyCSCCodeGenerator::_require_logic_build(const char* what) const {
  if (!_logic.active) {
    throw ModelError(std::string(what) + " is only available while the constraints are being built");
  }
}

void SciPyCSCCodeGenerator::_with_logic_build(const std::function<void()>& fn) {
  struct Restore {
    SciPyCSCCodeGenerator& g;
    bool active;
    std::optional<bool> symbolic;
    ~Restore() {
      g._logic.active = active;
      g._allow_symbolic_bool = symbolic;
    }
  } restore{*this, _logic.active, _allow_symbolic_bool};
  _logic.active = true;
  _allow_symbolic_bool = true;
  if (!aux_created) aux_created = Value::list();
  if (!_collected_lbs) _collected_lbs = Value::map();
  if (!_collected_ubs) _collected_ubs = Value::map();
  fn();
  _finish_big_m_rows();
}

SciPyCSCCodeGenerator::LinearForm SciPyCSCCodeGenerator::_comparison_difference(const Value& node,
                                                                                 const Value& env) {
  const Value& left = node.at("left");
  const Value& right = node.at("right");
  LinearForm form;
  auto add = [&](const Value& side, double sign) {
    if (!side.is_map()) {
      form.written = written_sum(form.written, ExactNumber::of_double(sign * coerce_numeric(side)));
      form.constant = form.written.value();
      return;
    }
    // The side as a form (truths and minl/maxl over variables inside its
    // arithmetic get their binaries), its constant folded as written.
    LinearForm part = _linear_form(side, env, sign);
    form.append(part);
    form.written = written_sum(form.written, part.written);
    form.constant = form.written.value();
  };
  add(left, 1.0);
  add(right, -1.0);
  // One term per column, in column order, vanishing ones dropped.
  form.settle();
  RowBuilder row;
  for (const auto& [col, coef] : form.terms) row.add(col, coef);
  form.reorder(row.finish());
  return form;
}

bool SciPyCSCCodeGenerator::_is_integral_form(const LinearForm& form) {
  return std::isfinite(form.constant) && form.constant == std::trunc(form.constant) &&
         logic::terms_integral(*this, form.terms);
}

double strict_margin(double side) {
  if (!std::isfinite(side)) return STRICT_MARGIN;
  return std::max(STRICT_MARGIN, STRICT_MARGIN_PER_SIDE * std::fabs(side));
}

double SciPyCSCCodeGenerator::_strict_margin(const LinearForm& form) {
  if (_is_integral_form(form)) return 1.0;
  return strict_margin(form.constant);
}

double SciPyCSCCodeGenerator::_big_m_for_form(const LinearForm& form, const std::string& what) {
  // The interval of left - right from the column bounds and the bounds
  // collected for each column's own key.
  auto [lo, hi] = logic::terms_range(*this, form.terms);
  lo += form.constant;
  hi += form.constant;
  if (!std::isfinite(lo) || !std::isfinite(hi)) {
    _debug([&] {
      std::string names;
      for (const auto& [col, coef] : form.terms) {
        const auto [l, h] = logic::terms_range(*this, {{col, coef}});
        if (!std::isfinite(l) || !std::isfinite(h)) names += (names.empty() ? "" : ", ") + var_names.items()[col].str();
      }
      return "Big-M for " + what + ": unbounded variables (" + names + "), using BIG_M_DEFAULT";
    });
    _default_big_m = true;
    return BIG_M_DEFAULT;
  }
  // the whole range plus the margin a strict side takes (at least 1)
  const double width = std::max({std::fabs(lo), std::fabs(hi), std::fabs(hi - lo)});
  const double margin = std::max(1.0, _strict_margin(form));
  return width + margin > 1.0 ? width + margin : 1.0;
}

double SciPyCSCCodeGenerator::_big_m_for_comparison(const Value& comp, const Value& env) {
  if (!comp.is_map()) throw TypeError("comp must be a dict");
  if (!env.is_none() && !env.is_map()) throw TypeError("env must be a dict or None");
  try {
    return _big_m_for_form(_comparison_difference(comp, env.is_map() ? env : Value::map()), comp.literal());
  } catch (const std::exception&) {
    _default_big_m = true;
    return BIG_M_DEFAULT;
  }
}

std::string SciPyCSCCodeGenerator::_new_truth_column(const std::string& base) {
  std::string name = base;
  for (std::int64_t k = 1; var_indices.as_map().contains(Value(name)); ++k) name = base + "_" + std::to_string(k);
  _register_column(var_names, name, name);
  bounds.as_list().push_back(Value::list({0, 1}));
  if (!integrality) integrality = Value::list();
  integrality->as_list().push_back(1);
  if (c.size() < var_names.size()) c.as_list().push_back(0.0);
  return name;
}

std::string SciPyCSCCodeGenerator::_negation_var(const std::string& key) {
  _require_logic_build("Negating a binary");
  Map& cache = _logic.neg_cache.as_map();
  if (const Value* hit = cache.find(Value(key))) return hit->as_text();
  const std::int64_t x = _column_of(Value(key));
  const std::string z = _new_aux();
  RowBuilder row;
  row.add(_column_of(Value(z)), 1.0);
  row.add(x, 1.0);
  _row_store.add_eq(row, 1.0);
  cache.set(Value(key), Value(z));
  return z;
}

void SciPyCSCCodeGenerator::_fix_binary(const std::string& key, double value) {
  RowBuilder row;
  row.add(_column_of(Value(key)), 1.0);
  _row_store.add_eq(row, value);
}

std::string SciPyCSCCodeGenerator::_comparison_truth_var(const Value& node, const Value& env_in) {
  _require_logic_build("A comparison truth variable");
  if (!is_comparison_node(node) || (node.get("type") == "binop" && node.get("sem_type") != "boolean" &&
                                    !node.get("sem_type").is_none())) {
    throw ModelError("Not a supported comparison binop for truth var");
  }
  const Value env = env_in.is_map() ? env_in : Value::map();
  const Value op_value = node.get("op");
  const std::string op = op_value.as_text();
  const Value key = _comparison_key(node, env);
  Map& cache = _comparison_truth_cache.as_map();
  if (const Value* hit = cache.find(key)) return hit->as_text();
  auto next_name = [&] { return "cmp_flag_" + std::to_string(cache.size()); };

  if (op == "!=") {
    // The complement of the equality's truth variable.
    const Value eq = Value::map({{"type", "binop"},
                                 {"op", "=="},
                                 {"left", node.at("left")},
                                 {"right", node.at("right")},
                                 {"sem_type", "boolean"}});
    const std::string e = _comparison_truth_var(eq, env);
    const std::string b = _new_truth_column(next_name());
    RowBuilder row;
    row.add(_column_of(Value(b)), 1.0);
    row.add(_column_of(Value(e)), 1.0);
    if (const auto it = _truth_meanings.find(_column_of(Value(e))); it != _truth_meanings.end())
      _truth_meanings[_column_of(Value(b))] = TruthMeaning{it->second.form, "!="};
    _row_store.add_eq(row, 1.0);
    cache.set(key, Value(b));
    _add_code_line("# comparison truth var for !=");
    return b;
  }
  if (op == "==") {
    if (auto conj = _sum_comparison_conjunction(node, env, key)) return *conj;
  }

  // A comparison without variables has a known truth.
  std::optional<bool> ground;
  LinearForm f;
  try {
    f = _comparison_difference(node, env);
    if (f.terms.empty()) ground = holds(f.written.sign(), op);
  } catch (const ModelError&) {
    // Sides that are no numbers (texts compared with texts): the evaluator
    // decides a ground comparison; anything else keeps the error.
    const Value cmp = Value::map({{"type", "binop"}, {"op", op}, {"left", node.at("left")},
                                  {"right", node.at("right")}, {"sem_type", "boolean"}});
    const EvalResult r = _eval_expr(cmp, env);
    if (!(r.coefs.is_map() && r.coefs.as_map().empty() && r.value.is_number())) throw;
    ground = r.value.truthy();
  }

  const std::string b = _new_truth_column(next_name());
  const std::int64_t bc = _column_of(Value(b));
  if (ground) {
    _fix_binary(b, *ground ? 1.0 : 0.0);
  } else {
    _truth_meanings[bc] = TruthMeaning{f, op};
    // Each row holds while its indicator does and leaves f its whole range
    // otherwise (logic::post_le_under sizes the M of each row on its own).
    // f = terms + c; the margin of a strict side is that of f.
    const logic::Terms& t = f.terms;
    const logic::Terms neg = [&] {
      logic::Terms out = t;
      for (auto& [col, coef] : out) coef = -coef;
      return out;
    }();
    const double c0 = f.constant;
    // Over integer columns (coefficients scaled to integers) a comparison
    // is an integer row and needs no margin (logic::integer_row). Else a
    // strict side takes the margin and the non-strict side is exact.
    const ExactNumber e0 = f.written;
    const ExactCoefficients exact_terms = f.exact_coefficients();
    auto under = [&](const logic::Terms& terms, double rhs, bool strict, std::int64_t ind, bool positive) {
      const ExactNumber exact = rhs == c0 ? e0 : e0.negated();
      if (auto ints = logic::integer_row(*this, terms, rhs, strict ? "<" : "<=", logic::ScaleWarning::Truth, &exact,
                                         &exact_terms)) {
        logic::post_le_under(*this, ints->terms, ints->rhs, ind, positive, RowMargin::Exact, ints->scale);
      } else {
        logic::post_le_under(*this, terms, rhs, ind, positive, strict ? RowMargin::Strict : RowMargin::Exact);
      }
    };
    if (op == "<=") {
      under(t, -c0, false, bc, true);    // b = 1: f <= 0
      under(neg, c0, true, bc, false);   // b = 0: f > 0, f >= margin
    } else if (op == ">=") {
      under(neg, c0, false, bc, true);   // b = 1: f >= 0
      under(t, -c0, true, bc, false);    // b = 0: f < 0
    } else if (op == "<") {
      under(t, -c0, true, bc, true);     // b = 1: f < 0
      under(neg, c0, false, bc, false);  // b = 0: f >= 0
    } else if (op == ">") {
      under(neg, c0, true, bc, true);    // b = 1: f > 0
      under(t, -c0, false, bc, false);   // b = 0: f <= 0
    } else {
      // "==": b = 1 forces f = 0; b = 0 forces f > 0 (g = 1) or f < 0
      // (l = 1), with b + g + l = 1.
      under(t, -c0, false, bc, true);
      under(neg, c0, false, bc, true);
      const std::int64_t gc = _column_of(Value(_new_aux()));
      const std::int64_t lc = _column_of(Value(_new_aux()));
      under(neg, c0, true, gc, true);  // g = 1: f > 0
      under(t, -c0, true, lc, true);   // l = 1: f < 0
      RowBuilder row;
      row.add(bc, 1.0);
      row.add(gc, 1.0);
      row.add(lc, 1.0);
      _row_store.add_eq(row, 1.0);
    }
  }
  cache.set(key, Value(b));
  _add_code_line("# comparison truth var for " + op);
  return b;
}

std::optional<std::string> SciPyCSCCodeGenerator::_sum_comparison_conjunction(const Value& node, const Value& env,
                                                                              const Value& key) {
  // The truth variables of the terms of sum(...)(comparison), or nullopt
  // when the side is no such sum.
  auto terms_of = [&](const Value& side) -> std::optional<std::vector<std::string>> {
    const Value s = logic_unwrap_parens(side);
    if (!logic_is_kind(s, "sum")) return std::nullopt;
    const Value body = logic_unwrap_parens(s.get("expression"));
    if (!logic_is_kind(body, "binop") || body.get("sem_type") != "boolean") return std::nullopt;
    const Value op = body.get("op");
    if (!(op == "<=" || op == ">=" || op == "==" || op == "<" || op == ">")) return std::nullopt;
    std::vector<std::string> out;
    const Value term = Value::map({{"type", "binop"},
                                   {"op", op},
                                   {"left", body.get("left")},
                                   {"right", body.get("right")},
                                   {"sem_type", "boolean"}});
    Value with_iterators = s.shallow_copy();
    if (!with_iterators.has("iterators")) with_iterators.as_map().set("iterators", Value::list());
    _for_each_sum_term(with_iterators, env, [&](const Value& e) { out.push_back(_comparison_truth_var(term, e)); });
    return out;
  };
  const auto left_terms = terms_of(node.at("left"));
  const auto right_terms = terms_of(node.at("right"));
  if (!left_terms && !right_terms) return std::nullopt;
  const std::vector<std::string>& terms = left_terms ? *left_terms : *right_terms;
  const Value other = left_terms ? node.at("right") : node.at("left");
  double k = 0.0;
  if (other.is_map()) {
    const EvalResult r = _eval_expr(other, env);
    if (!(r.coefs.is_map() && r.coefs.as_map().empty() && r.value.is_number())) return std::nullopt;
    k = r.value.as_double();
  } else if (other.is_number()) {
    k = other.as_double();
  } else {
    return std::nullopt;
  }
  const double n = static_cast<double>(terms.size());
  if (std::fabs(k - n) >= 1e-12) return std::nullopt;
  Map& cache = _comparison_truth_cache.as_map();
  const std::string b = _new_truth_column("cmp_flag_" + std::to_string(cache.size()));
  const std::int64_t bc = _column_of(Value(b));
  RowBuilder row;
  for (const std::string& t : terms) {
    row.add(bc, 1.0);
    row.add(_column_of(Value(t)), -1.0);
    _row_store.add_le(row, 0.0);  // b <= t
    row.clear();
  }
  for (const std::string& t : terms) row.add(_column_of(Value(t)), 1.0);
  row.add(bc, -1.0);
  _row_store.add_le(row, n - 1.0);  // sum t - b <= n - 1
  cache.set(key, Value(b));
  _add_code_line("# comparison truth var for conjunction of sum-comparisons");
  return b;
}

}  // namespace ostrel::codegen
