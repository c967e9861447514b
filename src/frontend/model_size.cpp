/*
 * Estimates the columns, rows and nonzeros a lowered model would produce, without enumerating it,
 * and stops with a positioned error as soon as a count passes the limit. check_model_size builds
 * one SizeCheck and runs its passes in a fixed order: columns, then objective, then constraints.
 * The constraint pass adds up rows and nonzeros across every constraint. Domain sizes come from
 * range bounds, data entries, symbol declarations or the ground evaluator. Each loop iterator is
 * bound, in a shared environment, to the first member of its domain, so an inner domain that
 * depends on it is sized by that one member.
 */
#include "frontend/model_size.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "frontend/ground_narrow.h"
#include "frontend/ground_ops.h"
#include "frontend/interned.h"

namespace ostrel::frontend {

long double max_model_size() {
  // The limit is computed once, on the first call, so later changes to the environment variable
  // are not seen.
  static const long double limit = [] {
    long double n = 2147483647.0L;
    if (const char* text = std::getenv("OSTREL_MAX_MODEL_SIZE")) {
      char* end = nullptr;
      const long long v = std::strtoll(text, &end, 10);
      // The text must be a whole decimal number with nothing after it, strictly between 0 and
      // 2147483647. For example "5000" sets 5000, while "5k", "0" or "-3" keep the default.
      if (end != text && *end == '\0' && v > 0 && v < 2147483647LL) n = static_cast<long double>(v);
    }
    return n;
  }();
  return limit;
}

std::string size_count_text(long double n) {
  char buf[64];
  // Below 10^18 the count prints as a whole number. Above it, three significant digits are shown,
  // so 2.5e20 becomes "about 2.5e+20".
  if (n < 1e18L)
    std::snprintf(buf, sizeof buf, "%.0Lf", n);
  else
    std::snprintf(buf, sizeof buf, "about %.3Lg", n);
  return buf;
}

namespace {

// Flattens nested "and" nodes and parentheses into their top-level conjuncts, left to right, so
// `(a and b) and c` yields a, b, c. Any other node kind is one conjunct.
void conjuncts(const Value& node, std::vector<Value>& out) {
  const std::string_view k = kind_of(node);
  if (k == "and") {
    conjuncts(node.get(lit<"left">), out);
    conjuncts(node.get(lit<"right">), out);
  } else if (k == "parenthesized_expression") {
    conjuncts(node.get(lit<"expression">), out);
  } else {
    out.push_back(node);
  }
}

}  // namespace

// The fixing equality of iterator k: (own side, other side), or nones.
// With `field`, the own side is a field of the iterator, else its name.
static std::pair<Value, Value> fixing(const Value& filter, const Value& iterators, std::size_t k, bool field) {
  // A missing filter, a non-list of iterators or an out-of-range k gives a pair of nones.
  if (!filter.is_map() || !iterators.is_list() || k >= iterators.size()) return {};
  const ValueVector& recs = iterators.as_list();
  const Value name = recs[k].get(lit<"iterator">);
  if (!name.is_text()) return {};
  // When the same name is bound again at a later position, that later binding shadows this one, so
  // no equality is credited to k.
  for (std::size_t m = k + 1; m < recs.size(); ++m)
    if (recs[m].is_map() && recs[m].get(lit<"iterator">) == name) return {};  // bound again later
  std::vector<Value> parts;
  conjuncts(filter, parts);
  for (const Value& part : parts) {
    if (kind_of(part) != "binop" || part.get(lit<"op">).str() != "==") continue;
    const Value left = part.get(lit<"left">), right = part.get(lit<"right">);
    // Each equality is tried both ways round, so `i == j` and `j == i` both qualify.
    for (const auto& [own, other] : {std::pair{left, right}, std::pair{right, left}}) {
      const bool named = field ? kind_of(own) == "field_access" && kind_of(own.get(lit<"base">)) == "name" &&
                                     own.get(lit<"base">).get(lit<"value">) == name
                               : kind_of(own) == "name" && own.get(lit<"value">) == name;
      if (!named || !other.is_map()) continue;
      bool later = false;
      // The other side may mention only iterators before k, since k and later iterators are not
      // bound yet. For iterators [i, j], k=1 and filter `j == i`, the other side names iterator 0,
      // so j is fixed.
      for (std::size_t m = k; m < recs.size() && !later; ++m)
        later = recs[m].is_map() && mentions_text(other, recs[m].get(lit<"iterator">));
      // The first qualifying equality, in conjunct order, wins.
      if (!later) return {own, other};
    }
  }
  return {};
}

Value filter_fixed_side(const Value& filter, const Value& iterators, std::size_t k) {
  return fixing(filter, iterators, k, false).second;
}

Value filter_fixed_field(const Value& filter, const Value& iterators, std::size_t k) {
  return fixing(filter, iterators, k, true).first;
}

Value filter_fixed_field_side(const Value& filter, const Value& iterators, std::size_t k) {
  return fixing(filter, iterators, k, true).second;
}

namespace {

class SizeCheck {
 public:
  SizeCheck(const Value& data, const ModelInfo& info, const GroundEvaluator& ground, const SourceText& src)
      : data_(data), info_(info), ground_(ground), src_(src) {}

  // A variable's columns are the product of its dimension sizes, or 1 for a scalar. Both its own
  // count and the running total are checked, so the message names the variable that crosses the
  // limit.
  void columns(const Value& declarations) {
    if (!declarations.is_list()) return;
    long double total = 0;
    for (const Value& d : declarations.as_list()) {
      const std::string_view kind = kind_of(d);
      if (kind != "dvar" && kind != "dvar_indexed") continue;
      const std::string name = d.get(lit<"name">).str();
      long double n = 1;
      const Value dims = d.get(lit<"dimensions">);
      if (dims.is_list())
        for (const Value& dim : dims.as_list()) n *= domain_size(dim);
      total += n;
      SourcePos at = symbol_pos(name);
      if (n > max_model_size())
        refuse(at, "the decision variable '" + name + "' would have " + size_count_text(n) + " columns");
      if (total > max_model_size())
        refuse(at, "with the decision variable '" + name + "' the model would have " + size_count_text(total) +
                       " columns");
    }
  }

  void objective(const Value& objective) {
    if (!objective.is_map()) return;
    // where_ is the position used for any node without a recorded position of its own.
    where_ = info_.objective_pos;
    // The objective is a single row, so its sums are checked with rows = 1.
    long double n = terms(objective.get(lit<"expression">), 1);
    if (n > max_model_size()) refuse(info_.objective_pos, "the objective would have " + size_count_text(n) + " terms");
  }

  void constraints(const Value& list) {
    where_ = info_.constraints_pos;
    if (list.is_list())
      for (const Value& c : list.as_list()) constraint(c, 1);
  }

 private:
  [[noreturn]] void refuse(SourcePos at, const std::string& what) {
    // The message names the environment variable only when it lowered the limit below the default.
    fail_at(src_, at,
            what + ", more than " +
                (max_model_size() < 2147483647.0L ? "OSTREL_MAX_MODEL_SIZE allows (" : "the solver takes (") +
                size_count_text(max_model_size()) + " columns, rows or nonzeros)");
  }

  SourcePos symbol_pos(const std::string& name) const {
    auto it = info_.symbols.find(name);
    // A name that is not a known symbol falls back to the constraints position.
    return it == info_.symbols.end() ? info_.constraints_pos : it->second.pos;
  }

  SourcePos pos_of(const Value& node) const {
    // Positions are keyed by the address of a node's map.
    auto it = info_.construct_pos.find(&node.as_map());
    return it == info_.construct_pos.end() ? where_ : it->second;
  }

  // An integer bound, or none when only the enumeration knows it.
  std::optional<long double> bound(const Value& node) {
    // An evaluation failure means the bound depends on something unknown here, so none is
    // returned. A finite double bound is floored, so 4.7 gives 4.
    try {
      Value v = ground_.eval(node, env_);
      if (v.is_int()) return static_cast<long double>(v.as_int());
      if (v.is_double() && std::isfinite(v.as_double())) return std::floor(static_cast<long double>(v.as_double()));
    } catch (const GroundError&) {
    } catch (const Error&) {
    }
    return std::nullopt;
  }

  long double span(const Value& start, const Value& end) {
    auto lo = bound(start), hi = bound(end);
    // An unknown bound counts the range as one member. A range whose end is below its start is
    // empty: 5..3 gives 0, while 1..10 gives 10.
    if (!lo || !hi) return 1;
    return *hi >= *lo ? *hi - *lo + 1 : 0;
  }

  long double set_size(const std::string& name) {
    auto sym = info_.symbols.find(name);
    const Value* d = data_.as_map().find_text(name);
    // A range symbol takes its bounds from the data first, then from an inline declaration, and
    // otherwise counts as 1.
    if (sym != info_.symbols.end() && sym->second.kind == SymKind::Range) {
      if (d && d->is_map() && d->has(lit<"start">)) return span(d->at(lit<"start">), d->at(lit<"end">));
      const Value& decl = sym->second.decl;
      if (decl.get(lit<"type">) == lit<"range_declaration_inline">)
        return span(decl.at(lit<"start">), decl.at(lit<"end">));
      return 1;
    }
    // For other names the data entry decides: a list counts its length, a map counts its elements
    // list or its start..end span. After that come the declaration's inline members, then a list
    // the ground evaluator already holds, and finally 1.
    if (d) {
      if (d->is_list()) return static_cast<long double>(d->size());
      if (d->is_map() && d->has(lit<"elements">) && d->at(lit<"elements">).is_list())
        return static_cast<long double>(d->at(lit<"elements">).size());
      if (d->is_map() && d->has(lit<"start">)) return span(d->at(lit<"start">), d->at(lit<"end">));
    }
    if (sym != info_.symbols.end() && !sym->second.inline_members.is_none())
      return static_cast<long double>(sym->second.inline_members.size());
    if (const Value* v = ground_.value_of(name))
      if (v->is_list()) return static_cast<long double>(v->size());
    return 1;
  }

  // The members of a domain or dimension record, counted without listing
  // ranges. Iterators in scope stand for their first member, so a domain
  // that depends on them (`d in Dest[p]`) is sized by one representative.
  long double domain_size(const Value& dom) {
    const std::string_view k = kind_of(dom);
    if (k == "range_specifier" || k == "range_index") return span(dom.at(lit<"start">), dom.at(lit<"end">));
    if (k == "named_range_dimension" && dom.has(lit<"start">)) return span(dom.at(lit<"start">), dom.at(lit<"end">));
    if (k == "named_set" || k == "named_range" || k == "named_set_dimension" || k == "named_range_dimension")
      return set_size(dom.at(lit<"name">).str());
    // Any other domain is enumerated by the ground evaluator in the current bindings; if that
    // fails, it counts as 1.
    try {
      return static_cast<long double>(ground_.members(dom, env_).size());
    } catch (const GroundError&) {
    } catch (const Error&) {
    }
    return 1;
  }

  // Binds an iterator to the first member of its domain (nothing when that
  // cannot be known).
  void bind_first(const Value& record) {
    // A record without a text iterator binds nothing.
    if (!record.is_map() || !record.get(lit<"iterator">).is_text()) return;
    const Value& dom = record.get(lit<"range">);
    const std::string_view k = kind_of(dom);
    try {
      Value first;
      if (k == "range_specifier") {
        GroundEnv& env = env_;
        first = ground_.eval(dom.at(lit<"start">), env);
      } else if (k == "named_range") {
        auto sym = info_.symbols.find(dom.at(lit<"name">).str());
        const Value* d = data_.as_map().find(dom.at(lit<"name">));
        if (d && d->is_map() && d->has(lit<"start">))
          first = d->at(lit<"start">);
        else if (sym != info_.symbols.end() && sym->second.decl.has(lit<"start">))
          first = ground_.eval(sym->second.decl.at(lit<"start">), env_);
      } else {
        Value members = ground_.members(dom, env_);
        if (members.size() > 0) first = members.as_list()[0];
      }
      // When no first member is found, nothing is bound. A later domain or bound that reads the
      // iterator then fails to evaluate and counts as 1.
      if (!first.is_none()) env_.bind(record.at(lit<"iterator">).as_text(), first);
    } catch (const GroundError&) {
    } catch (const Error&) {
    }
  }

  // The most members of a domain that share one value of a field (what an
  // iterator fixed by r.p == ... walks at most); the domain's size when the
  // members or their fields cannot be read here.
  long double largest_group(const Value& record, const Value& field) {
    // Results are cached by the address of the field node, so a field seen again is not enumerated
    // again.
    const auto known = largest_groups_.find(&field.as_map());
    if (known != largest_groups_.end()) return known->second;
    long double most = 0;
    try {
      // A fresh environment is used, so the members are enumerated without the outer loops'
      // bindings.
      GroundEnv env;
      const Value members = ground_.members(record.get(lit<"range">), env);
      const std::string name = record.at(lit<"iterator">).as_text();
      std::unordered_map<Value, std::size_t, ValueHash> counts;
      for (const Value& m : members.as_list()) {
        env.bind(name, m);
        const Value v = ground_.eval(field, env);
        // Drops the binding before the next member is bound.
        env.restore(0);
        // A list or map field cannot be grouped by value, so the whole domain size is used; none
        // of these fallbacks is cached.
        if (v.is_list() || v.is_map()) return domain_size(record.get(lit<"range">));
        // For members whose fields read A, B, A, the counts rise 1, 1, 2, and the result is 2.
        most = std::max<long double>(most, static_cast<long double>(++counts[v]));
      }
    } catch (const GroundError&) {
      return domain_size(record.get(lit<"range">));
    } catch (const Error&) {
      return domain_size(record.get(lit<"range">));
    }
    largest_groups_[&field.as_map()] = most;
    return most;
  }

  // Multiplies the members each iterator walks, left to right. Each iterator is bound to its first
  // member afterwards, so later domains and filter tests can read it. Callers mark env_ before the
  // call and restore it after.
  long double combinations(const Value& iterators, const Value& filter = Value()) {
    long double n = 1;
    if (!iterators.is_list()) return n;
    const ValueVector& recs = iterators.as_list();
    for (std::size_t k = 0; k < recs.size(); ++k)
      if (recs[k].is_map()) {
        // An iterator fixed to a single member by the filter contributes a factor of 1.
        if (!filter_fixed_side(filter, iterators, k).is_none()) {
          // one member
        } else if (const Value field = filter_fixed_field(filter, iterators, k); !field.is_none()) {
          n *= largest_group(recs[k], field);
        } else {
          n *= narrowed_size(iterators, k, filter);
        }
        bind_first(recs[k]);
      }
    return n;
  }

  // The members of a level's domain that the loop goes over: a range
  // narrowed by the filter's tests as the loop narrows it ('t <= 5').
  long double narrowed_size(const Value& iterators, std::size_t k, const Value& filter) {
    const Value& dom = iterators.as_list()[k].get(lit<"range">);
    if (!filter.is_none()) {
      try {
        if (auto b = ground_.range_of(dom, env_)) {
          // narrow_range adjusts the bounds by the filter's tests on iterator k. For example,
          // 1..10 with `t <= 5` becomes 1..5 and counts as 5; crossed bounds count as 0.
          narrow_range(ground_, iterators, k, filter, env_, b->first, b->second);
          return b->second >= b->first ? static_cast<long double>(b->second) - static_cast<long double>(b->first) + 1
                                       : 0;
        }
      } catch (const GroundError&) {
      } catch (const Error&) {
      }
    }
    // With no filter, or when the domain is not an integer range, the plain domain size is used.
    return domain_size(dom);
  }

  // Terms an expression adds to each of `rows` rows; a `sum` whose terms
  // over all the rows pass the limit is refused where it stands.
  long double terms(const Value& node, long double rows) {
    if (node.is_list()) {
      long double n = 0;
      for (const Value& x : node.as_list()) n += terms(x, rows);
      return n;
    }
    if (!node.is_map()) return 0;
    const std::string_view k = kind_of(node);
    if (k == "sum") {
      const std::size_t mark = env_.mark();
      long double each = combinations(node.get(lit<"iterators">), node.get(lit<"index_constraint">));
      // Each combination adds the inner expression's terms, at least 1. The inner expression is
      // passed rows*each rows, so a nested sum is checked against its full spread. A sum over 100
      // combinations of x[i]+y[i] gives 100*2 = 200.
      long double n = each * std::max(terms(node.get(lit<"expression">), rows * each), 1.0L);
      env_.restore(mark);
      // The returned n is per row; only the check multiplies it by the rows the sum is repeated
      // in.
      if (n * rows > max_model_size())
        refuse(pos_of(node), "this 'sum' would make " + size_count_text(n * rows) + " nonzeros (" +
                                 size_count_text(each) + " combinations" +
                                 (rows > 1 ? " in each of " + size_count_text(rows) + " rows" : "") + ")");
      return n;
    }
    if (k == "binop") {
      const Value* op = node.as_map().find(lit<"op">);
      long double l = terms(node.get(lit<"left">), rows), r = terms(node.get(lit<"right">), rows);
      // + and - add their operands' terms, and other operators take the larger side. So x+y gives
      // 2, while 3*x gives max(1,1) = 1.
      return op && (*op == "+" || *op == "-") ? l + r : std::max(l, r);
    }
    long double n = 0;
    bool inner = false;
    for (const auto& [key, x] : node.as_map())
      if (x.is_map() || x.is_list()) {
        n += terms(x, rows);
        inner = true;
      }
    // A map with no nested map or list is a leaf and counts as one term. Otherwise the terms of
    // its nested values are added.
    return inner ? n : 1;
  }

  void constraint(const Value& node, long double rows) {
    if (node.is_list()) {
      for (const Value& c : node.as_list()) constraint(c, rows);
      return;
    }
    if (!node.is_map()) return;
    // A forall multiplies the rows of everything inside it by its combinations. It also becomes
    // the message position for them, and both its single constraint and its constraint list are
    // walked.
    if (kind_of(node) == "forall_constraint") {
      const std::size_t mark = env_.mark();
      long double n = rows * combinations(node.get(lit<"iterators">), node.get(lit<"index_constraint">));
      const SourcePos outer = where_;
      where_ = pos_of(node);
      if (n > max_model_size()) refuse(where_, "this 'forall' would make " + size_count_text(n) + " rows");
      constraint(node.get(lit<"constraint">), n);
      constraint(node.get(lit<"constraints">), n);
      // where_ and the bindings are put back so that sibling constraints are not sized under this
      // loop's iterators.
      where_ = outer;
      env_.restore(mark);
      return;
    }
    // Any other node is one constraint repeated rows times. Under a forall over 50 members, `x[i]
    // + y[i] <= 1` adds 50 rows and 50*max(2,1) = 100 nonzeros.
    total_rows_ += rows;
    if (total_rows_ > max_model_size()) refuse(where_, "the constraints would make " + size_count_text(total_rows_) + " rows");
    total_nonzeros_ += rows * terms(node, rows);
    if (total_nonzeros_ > max_model_size())
      refuse(where_, "the constraints would make " + size_count_text(total_nonzeros_) + " nonzeros");
  }

  const Value& data_;
  const ModelInfo& info_;
  const GroundEvaluator& ground_;
  const SourceText& src_;
  // The position for messages about nodes without one of their own: the objective, the
  // constraints, or the innermost forall.
  SourcePos where_;
  // Iterator bindings of the enclosing loops, pushed by bind_first and popped through mark and
  // restore.
  GroundEnv env_;
  std::unordered_map<const void*, long double> largest_groups_;
  long double total_rows_ = 0;
  // Running totals across all constraints, so many small constraints can together pass the limit.
  long double total_nonzeros_ = 0;
};

}  // namespace

void check_model_size(const Value& tree, const Value& data, const ModelInfo& info, const GroundEvaluator& ground,
                      const SourceText& model_src) {
  SizeCheck check(data, info, ground, model_src);
  // Columns are checked first, so a model whose variables alone pass the limit is refused before
  // its objective and constraints are walked.
  check.columns(tree.get(lit<"declarations">));
  check.objective(tree.get(lit<"objective">));
  check.constraints(tree.get(lit<"constraints">));
}

}  // namespace ostrel::frontend
