// Bounds: the pre-pass that narrows declared bound pairs from simple
// constraints, and safe intervals of small linear forms.
#include <charconv>
#include <cmath>
#include <unordered_map>

#include "codegen/domains/combinations.h"
#include "codegen/generator.h"
#include "codegen/logic/truth.h"
#include "codegen/node_kind.h"
#include "core/int_range.h"
#include "core/range_filter.h"
#include "core/stop.h"

namespace ostrel::codegen {

namespace {

using logic::kMaxint;

// The working bounds of one run of the pre-pass.
struct PrePass {
  // Evaluates expressions, builds indexed names and looks up variables while constraints are read.
  SciPyCSCCodeGenerator& gen;
  // Maps a variable's key (a plain name or a built indexed name) to its column index.
  const Map& var_indices;
  // The declared (lower, upper) pairs, indexed by column; the pass never writes them, only working
  // copies.
  const ValueVector& pairs;
  // The columns a constraint names: working (lower, upper), from the
  // declared pair; most columns are never named.
  std::unordered_map<std::int64_t, std::pair<Value, Value>> working;

  // On a column's first mention, copies its declared pair into working; at() throws when the index
  // is past the list or the pair has fewer than two entries. Later narrowing changes only the
  // working copy.
  std::pair<Value, Value>& bounds_of(std::int64_t idx) {
    auto it = working.find(idx);
    if (it == working.end()) {
      const ValueVector& pair = pairs.at(static_cast<std::size_t>(idx)).items();
      it = working.emplace(idx, std::make_pair(pair.at(0), pair.at(1))).first;
    }
    return it->second;
  }

  // No column when the key names no variable, which makes update do nothing.
  std::optional<std::int64_t> column(const Value& key) const {
    const Value* pos = var_indices.find(key);
    if (!pos) return std::nullopt;
    return pos->as_int();
  }

  // Narrows one column: the pair only ever gets tighter (an equality
  // intersects both sides with its value; an empty result stays, so the
  // solver reports the model infeasible).
  void update(std::optional<std::int64_t> idx, const Value& op, std::optional<double> val) {
    // an infinite value bounds nothing (its row is left out, or makes the
    // model infeasible on its own)
    if (!idx || !val || !std::isfinite(*val)) return;
    const double v = *val;
    // nor does maxint on the loose side (logic::loose_side_is_maxint)
    if ((op == "<=" && v == kMaxint) || (op == ">=" && v == -kMaxint)) return;
    // "==" sets both flags. With working (5, none), "x == 3" leaves lower at 5 and sets upper to
    // 3, an empty pair that is kept. Any other operator, such as "<" or "!=", leaves the column
    // untouched.
    const bool raise_lower = op == ">=" || op == "==";
    const bool lower_upper = op == "<=" || op == "==";
    if (!raise_lower && !lower_upper) return;
    auto& [lower, upper] = bounds_of(*idx);
    // A missing bound is unbounded, so any finite value replaces it.
    if (raise_lower && (lower.is_none() || v > lower.as_double())) lower = v;
    if (lower_upper && (upper.is_none() || v < upper.as_double())) upper = v;
  }

  // Only simple and forall constraints are read; every other kind adds no bound.
  void constraint(const Value& constr, const Value& env) {
    const Value& kind = constr.at("type");
    if (kind == "constraint") {
      simple(constr, env);
    } else if (kind == "forall_constraint") {
      forall(constr, env);
    }
  }

  // A bound is read only when the right side evaluates to a plain number with no column
  // coefficients, and only onto a left side that is a bare name or an indexed name; any other left
  // side changes nothing.
  void simple(const Value& constr, const Value& env) {
    const Value& left = constr.at("left");
    const Value& right = constr.at("right");
    std::optional<double> rhs;
    try {
      EvalResult r = gen._eval_expr(right, env);
      if (r.coefs.is_map() && r.coefs.as_map().empty() && r.value.is_number()) rhs = r.value.as_double();
      // a side of + and - read as its row reads it (M - (M - 0.3) is 0.3
      // there, not the 0.300048828125 of doubles): a row and the bound read
      // from it are one number
      if (rhs && (is_kind(right, "binop") || is_kind(right, "parenthesized_expression")) &&
          !logic::holds_logic(right)) {
        const SciPyCSCCodeGenerator::LinearForm form = gen._linear_form(right, env);
        if (form.terms.empty()) rhs = form.written.value();
      }
    } catch (const std::exception&) {
      // A right side that fails to evaluate gives no bound instead of stopping the pass.
      rhs.reset();
    }
    const Value& left_kind = left.at("type");
    if (left_kind == "name") {
      update(column(left.at("value")), constr.at("op"), rhs);
    } else if (left_kind == "indexed_name") {
      std::optional<std::int64_t> col;
      bool formed = false;
      // The key is first built with each index evaluated in the current environment; any exception
      // switches to the lookup path below.
      try {
        const std::string key = gen._multi_indexed_var_name(
            left, env, [this](const Value& dim, const Value& e) { return gen._eval_index_expr(dim, e); });
        col = column(Value(key));
        formed = true;
      } catch (const std::exception&) {
        formed = false;
      }
      if (!formed) {
        // Whole-valued doubles become int64 so that index 2.0 finds the same member as 2; the
        // 9.2e18 limit keeps the conversion inside the int64 range.
        ValueVector remapped;
        for (const Value& dim : left.at("dimensions").items()) {
          const Value& dk = dim.at("type");
          Value v;
          if (dk == "name_reference_index") {
            v = env.get(dim.at("name"));
          } else if (dk == "number_literal_index") {
            v = dim.at("value");
          } else {
            v = gen._eval_index_expr(dim, env).value;
          }
          if (v.is_double() && std::isfinite(v.as_double()) && v.as_double() == std::trunc(v.as_double()) &&
              std::fabs(v.as_double()) < 9.2e18) {
            v = Value(static_cast<std::int64_t>(v.as_double()));
          }
          remapped.push_back(v);
        }
        const LookupResult r = gen._lookup_var_or_param(left.at("name"), Value::list(remapped), env);
        // Only a lookup that resolves to a variable with a text name yields a column.
        if (r.is_variable && r.value_or_varname.is_text()) col = column(r.value_or_varname);
      }
      update(col, constr.at("op"), rhs);
    }
  }

  // Gives up on the whole forall at the first iterator without a usable range, so a partly known
  // nest tightens nothing.
  void forall(const Value& constr, const Value& env) {
    const Value iterators = constr.get("iterators");
    if (!iterators.is_sequence() || iterators.items().empty()) return;
    std::vector<std::string> names;
    for (const Value& it : iterators.items()) names.push_back(it.at("iterator").str());
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    for (const Value& it : iterators.items()) {
      const Value range = it.get("range");
      if (!range.is_map()) return;
      Value start, end;
      if (range.has("start") && range.has("end")) {
        start = range.at("start");
        end = range.at("end");
      } else if (range.has("name")) {
        // A range named in the iterator is resolved through its inline range declaration; an
        // unknown name ends the pass over this forall.
        const Value decl = gen._find_decl(range.at("name"), Value("range_declaration_inline"));
        if (decl.is_none()) return;
        start = decl.at("start");
        end = decl.at("end");
      } else {
        return;
      }
      // (a range the model writes with numbers: bounds computed from names
      // are left to the constraint pass)
      auto bound = [&](const Value& b, const char* which) -> std::optional<std::int64_t> {
        if (!is_kind(b, NodeKind::Number)) return std::nullopt;
        try {
          // A bound that _range_bound refuses counts as unknown, ending the pass over this forall
          // like a computed bound.
          return gen._range_bound(b, Value(), which);
        } catch (const Error&) {
          return std::nullopt;
        }
      };
      const auto lo = bound(start, "the start of a range");
      const auto hi = bound(end, "the end of a range");
      if (!lo || !hi) return;
      if (*hi < *lo) return;  // an empty range: no combination
      ranges.emplace_back(*lo, *hi);
    }
    const Value filter = constr.get("index_constraint");
    // a filter such as 'i <= 3' leaves out the rest of a long range at once
    for (std::size_t k = 0; k < ranges.size(); ++k) {
      // Each iterator's range is cut to the part the filter can keep; an empty result means no
      // binding exists.
      gen._narrow_range(iterators, k, 0, filter, env, ranges[k].first, ranges[k].second);
      if (ranges[k].second < ranges[k].first) return;
    }
    ValueVector inner;
    if (constr.has("constraint")) {
      inner.push_back(constr.at("constraint"));
    } else if (constr.has("constraints")) {
      inner = constr.at("constraints").items();
    }
    bool by_loops = false;  // a range bounded by an iterator before it (t <= i)
    for (std::size_t k = 0; k < ranges.size() && !filter.is_none(); ++k)
      by_loops = by_loops || core::narrows_by_loops(iterators.as_list(), k, filter);
    // When the filter fixes an iterator or bounds one by earlier iterators, the enumeration goes
    // to _for_each_binding; the filter is still evaluated for each binding, and a failure skips
    // that binding.
    if (!filter.is_none() && (by_loops || gen._pins_of(iterators, filter))) {
      // an iterator the filter fixes takes only the members it can keep,
      // one it bounds by those before it only the members between
      gen._for_each_binding(
          iterators, env,
          [&](const Value& env2) {
            bool keep = true;
            try {
              keep = gen._eval_expr(filter, env2).value.truthy();
            } catch (const std::exception&) {
              keep = false;
            }
            if (keep) {
              for (const Value& node : inner) at_node(node, [&] { constraint(node, env2); });
            }
          },
          true, filter);
      return;
    }
    // An odometer of offsets: next_combination advances at within sizes, so ranges [1,2] and [1,3]
    // give six environments, (1,1), (1,2) and so on up to (2,3).
    std::vector<std::size_t> at(ranges.size(), 0);
    std::vector<std::size_t> sizes;
    long double combinations = 1;
    for (const auto& r : ranges) {
      // The product of range lengths, kept in long double so that long ranges do not overflow
      // before the check below.
      const std::int64_t n = range_length(r.first, r.second);
      combinations *= static_cast<long double>(n);
      sizes.push_back(static_cast<std::size_t>(n));
    }
    // more rows than the solver takes (a range near the ends of the
    // integers): the model is refused elsewhere; nothing to tighten here
    if (combinations > 2147483647.0L) return;
    do {
      core::check_stop();  // a long range whose filter keeps few combinations
      // A shallow copy per combination keeps the caller's environment unchanged while the iterator
      // names are bound to integers.
      Value env2 = env.shallow_copy();
      for (std::size_t k = 0; k < names.size(); ++k) {
        env2.as_map().set(Value(names[k]), Value(ranges[k].first + static_cast<std::int64_t>(at[k])));
      }
      bool keep = true;
      if (!filter.is_none()) {
        try {
          keep = gen._eval_expr(filter, env2).value.truthy();
        } catch (const std::exception&) {
          keep = false;  // a filter that cannot be evaluated tightens nothing
        }
      }
      if (keep) {
        for (const Value& node : inner) at_node(node, [&] { constraint(node, env2); });
      }
    } while (next_combination(at, sizes));
  }
};

}  // namespace

// Tells whether the constant side of a comparison is maxint on its loose side. A constant on the
// left is negated so that both orders read alike: "maxint >= x" gives side -maxint with ">=", true
// like "x <= maxint"; "-maxint <= x" gives side maxint with "<=", also true.
bool logic::loose_side_is_maxint(const std::string& op, const Gen::LinearForm& lhs, const Gen::LinearForm& rhs) {
  // exactly one side a constant, the other holding columns
  if (lhs.terms.empty() == rhs.terms.empty()) return false;
  const double side = lhs.terms.empty() ? -lhs.written.value() : rhs.written.value();
  if (op == "<=" || op == "<") return side == kMaxint;
  if (op == ">=" || op == ">") return side == -kMaxint;
  return false;
}

namespace {

// The same bound in the same kind (0 and 0.0 are written differently).
bool same_bound(const Value& a, const Value& b) { return a.kind() == b.kind() && (a.is_none() || a == b); }

}  // namespace

// Rejects wrong container types with TypeError before any work. The pass starts every top-level
// constraint from an empty environment, then writes the working bounds back into pairs.
void SciPyCSCCodeGenerator::_tighten_bounds_from_constraints(const Value& pairs, const Value& names,
                                                             const Value& indices, const Value& constraints) {
  if (!pairs.is_list()) throw TypeError("bounds must be a list");
  if (!names.is_list()) throw TypeError("var_names must be a list");
  if (!indices.is_map()) throw TypeError("var_indices must be a dict");
  if (!constraints.is_list()) throw TypeError("constraints must be a list");
  ValueVector& list = pairs.as_list();
  // Makes every pair prove it has two entries (at() throws otherwise) before anything is narrowed.
  for (const Value& pair : list) (void)pair.as_list().at(1);  // each a list holding both bounds
  PrePass pass{*this, indices.as_map(), list, {}};
  const Value empty = Value::map();
  for (const Value& constr : constraints.items()) at_node(constr, [&] { pass.constraint(constr, empty); });
  // Only columns some constraint named are written back; all others keep their declared pair
  // untouched.
  for (auto& [i, bounds] : pass.working) {
    auto& [lower, upper] = bounds;
    Value& entry = list.at(static_cast<std::size_t>(i));
    ValueVector& pair = entry.as_list();
    // A pair list held by more than one column is never edited in place, since that would narrow
    // its sharers too: this column alone gets a new list, and only when a bound really differs.
    if (entry.list_ptr().use_count() > 1) {
      // shared with other columns: replaced when it changes
      if (same_bound(pair[0], lower) && same_bound(pair[1], upper)) continue;
      entry = Value::list({lower, upper});
      continue;
    }
    pair[0] = lower;
    pair[1] = upper;
  }
}

// For columns flagged exactly 1, rounds fractional double bounds inward: lower 1.2 becomes 2.0 and
// upper 3.7 becomes 3.0. Integers, whole doubles and infinities stay, and a non-list argument
// changes nothing.
void SciPyCSCCodeGenerator::_whole_integer_bounds(const Value& pairs, const Value& flags) {
  if (!pairs.is_list() || !flags.is_list()) return;
  ValueVector& list = pairs.as_list();
  const ValueVector& integer = flags.items();
  auto whole = [](const Value& b, bool lower) -> std::optional<Value> {
    if (!b.is_double()) return std::nullopt;
    const double d = b.as_double();
    if (!std::isfinite(d) || d == std::trunc(d)) return std::nullopt;
    return Value((lower ? std::ceil(d) : std::floor(d)) + 0.0);  // + 0.0: no -0.0
  };
  // the pairs of one declaration are often one shared pair: one new pair for them
  const void* shared = nullptr;
  Value replaced;
  // Columns past the end of the shorter list are left as they are.
  for (std::size_t k = 0; k < std::min(list.size(), integer.size()); ++k) {
    if (!integer[k].is_number() || integer[k].to_double() != 1.0 || !list[k].is_list()) continue;
    const void* identity = list[k].list_ptr().get();
    // A later column still holding the shared pair that was just rounded gets the same new list,
    // so the columns stay sharing one pair. Three columns sharing (0.5, 2.5) all end up on one
    // (1.0, 2.0). Only the most recently rounded shared pair is remembered.
    if (identity == shared) {
      list[k] = replaced;
      continue;
    }
    const ValueVector& pair = list[k].items();
    if (pair.size() < 2) continue;
    const auto lower = whole(pair[0], true), upper = whole(pair[1], false);
    if (!lower && !upper) continue;
    Value entry = Value::list({lower ? *lower : pair[0], upper ? *upper : pair[1]});
    // An unshared pair is simply replaced; only a shared one is recorded for its sharers.
    if (list[k].list_ptr().use_count() > 1) {
      shared = identity;
      replaced = entry;
    }
    list[k] = std::move(entry);
  }
}

// ---- intervals of linear forms

namespace {

using Interval = std::pair<Value, Value>;

// Both ends missing: no bound either way.
const Interval kUnbounded{Value(), Value()};

bool is_var_ref(const Value& node) { return is_kind(node, "name") || is_kind(node, "indexed_name"); }

}  // namespace

// The first dvar declaration of the name with a known var_type decides: boolean gives [0, 1], int+
// and float+ give [0, none], int and float none at all. A number node is the point interval of its
// value (0 when missing); every other node is unbounded.
std::pair<Value, Value> SciPyCSCCodeGenerator::_var_bounds_safe(const Value& node) {
  if (!node.is_map()) throw TypeError("node must be a dict");
  const Value kind = node.get("type");
  if (kind == "name" || kind == "indexed_name") {
    const Value name = kind == "name" ? node.get("value") : node.get("name");
    const Value decls = ast.get("declarations", Value::list());
    for (const Value& decl : decls.items()) {
      if (decl.get("name") != name) continue;
      const Value dk = decl.get("type");
      if (dk != "dvar" && dk != "dvar_indexed") continue;
      const Value vt = decl.get("var_type");
      if (vt == "boolean") return {Value(0.0), Value(1.0)};
      if (vt == "int+" || vt == "float+") return {Value(0.0), Value()};
      if (vt == "int" || vt == "float") return kUnbounded;
    }
    return kUnbounded;
  }
  if (kind == "number") {
    const double v = node.get("value", Value(0)).to_double();
    return {Value(v), Value(v)};
  }
  return kUnbounded;
}

// Bounds a small linear form by interval arithmetic, with unknown ends making the result
// unbounded.
std::pair<Value, Value> SciPyCSCCodeGenerator::_linear_bounds_safe(const Value& node) {
  if (!node.is_map()) throw TypeError("node must be a dict");
  const Value kind = node.get("type");
  if (kind == "name" || kind == "indexed_name") {
    Value key;
    if (kind == "name") {
      key = node.get("value");
    } else {
      try {
        // The indexed key is built with an empty environment; a failure falls back to the
        // declaration's bare name.
        key = Value(_multi_indexed_var_name(node, Value::map()));
      } catch (const std::exception&) {
        key = node.get("name");
      }
    }
    const Value lbs = _collected_lbs ? *_collected_lbs : Value::map();
    const Value ubs = _collected_ubs ? *_collected_ubs : Value::map();
    Value lo = lbs.get(key);
    Value hi = ubs.get(key);
    // An indexed name with no entry of its own tries the entries kept under its base name.
    if (lo.is_none() && hi.is_none() && kind == "indexed_name") {
      lo = lbs.get(node.get("name"));
      hi = ubs.get(node.get("name"));
    }
    if (lo.is_none() && hi.is_none()) return _var_bounds_safe(node);
    const auto [t_lo, t_hi] = _var_bounds_safe(node);
    // The collected bound is kept unless the declared type's bound, judged by compare, is tighter;
    // a missing end takes the type bound.
    if (!t_lo.is_none() && (lo.is_none() || compare(t_lo, lo, ">") > 0)) lo = t_lo;
    if (!t_hi.is_none() && (hi.is_none() || compare(t_hi, hi, "<") < 0)) hi = t_hi;
    return {lo, hi};
  }
  if (kind == "number") return _var_bounds_safe(node);
  auto add = [](const Value& a, const Value& b) { return Value(a.as_double() + b.as_double()); };
  auto sub = [](const Value& a, const Value& b) { return Value(a.as_double() - b.as_double()); };
  if (kind == "unaryop") {
    if (node.get("op") != "-") return kUnbounded;
    const Value operand = node.get("value");
    if (!operand.is_map()) return kUnbounded;
    const auto [lo, hi] = _linear_bounds_safe(operand);
    if (lo.is_none() || hi.is_none()) return kUnbounded;
    // Negation swaps the ends: [1, 4] becomes [-4, -1].
    return {Value(-hi.as_double()), Value(-lo.as_double())};
  }
  if (kind == "binop") {
    const Value op = node.get("op");
    const Value left = node.get("left");
    const Value right = node.get("right");
    if (!left.is_map() || !right.is_map()) return kUnbounded;
    if (op == "+" || op == "-") {
      const auto [l_lo, l_hi] = _linear_bounds_safe(left);
      const auto [r_lo, r_hi] = _linear_bounds_safe(right);
      if (l_lo.is_none() || l_hi.is_none() || r_lo.is_none() || r_hi.is_none()) return kUnbounded;
      if (op == "+") return {add(l_lo, r_lo), add(l_hi, r_hi)};
      // Subtraction pairs opposite ends: [1, 2] - [3, 5] gives [-4, -1], while + gives [4, 7].
      return {sub(l_lo, r_hi), sub(l_hi, r_lo)};
    }
    if (op == "*") {
      Value number, var;
      if (is_kind(left, "number") && is_var_ref(right)) {
        number = left;
        var = right;
      } else if (is_kind(right, "number") && is_var_ref(left)) {
        number = right;
        var = left;
      } else {
        return kUnbounded;
      }
      // Only a number times a variable is bounded, from the variable's type bounds alone. k = -2
      // with x in [0, 1] gives [-2, 0], the ends swapped because k is negative.
      const double k = number.get("value", Value(0)).to_double();
      const auto [lo, hi] = _var_bounds_safe(var);
      if (lo.is_none() || hi.is_none()) return kUnbounded;
      if (k >= 0) return {Value(k * lo.as_double()), Value(k * hi.as_double())};
      return {Value(k * hi.as_double()), Value(k * lo.as_double())};
    }
  }
  // Other operators, such as division or a product of two variables, are unbounded.
  return kUnbounded;
}

}  // namespace ostrel::codegen
