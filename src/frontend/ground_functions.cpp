// The ground evaluator: functions (card, ord, next, asSet, abs, ...),
// aggregates, set operations, membership, and set and array comprehensions.
#include <cmath>
#include <string_view>
#include <limits>
#include <optional>
#include <unordered_set>

#include "core/int_range.h"
#include "frontend/ground_eval.h"
#include "frontend/ground_ops.h"
#include "frontend/interned.h"

namespace ostrel::frontend {

// (kinds and operators are compared as views: by their length first)
using namespace std::string_view_literals;
namespace {

// A set under construction: members in order of first insertion.
class SetBuilder {
 public:
  void add(const Value& v) {
    if (v.is_list() || v.is_map()) {  // unhashable: compare one by one
      for (const Value& m : items_)
        if (m == v) return;
      items_.push_back(v);
      return;
    }
    bool added = false;
    try {
      added = seen_.insert(v).second;
    } catch (const TypeError&) {  // a tuple holding a list: compare one by one
      for (const Value& m : items_)
        if (m == v) return;
      added = true;
    }
    if (added) items_.push_back(v);
  }
  Value done() { return Value::list(std::move(items_)); }

 private:
  ValueVector items_;
  std::unordered_set<Value, ValueHash> seen_;
};

const Value& as_set(const Value& v, const std::string& what) {
  if (!v.is_list()) throw GroundError(what + " needs a set, not " + message_value_text(v));
  return v;
}

double as_real(const Value& v, const std::string& what) {
  if (!v.is_number()) throw GroundError(what + " needs a number, not " + message_value_text(v));
  return v.as_double();
}

Value integral(double d, const std::string& what) {
  std::int64_t whole = 0;
  if (!is_integral_double(d, whole)) throw GroundError(what + " of " + repr_double(d) + " has no integer value");
  return Value(whole);
}

// b ^ e of integers with e >= 0 when the power is within 64 bits (3 ^ 39
// is 4052555153018976267, which no double holds); none otherwise.
std::optional<std::int64_t> integer_power(std::int64_t b, std::int64_t e) {
  if (e < 0) return std::nullopt;
  std::int64_t r = 1;
  // squaring: at most 63 steps before the power leaves 64 bits, unless
  // the base is -1, 0 or 1
  while (e > 0) {
    if (e & 1)
      if (__builtin_mul_overflow(r, b, &r)) return std::nullopt;
    e >>= 1;
    if (e > 0 && __builtin_mul_overflow(b, b, &b)) return std::nullopt;
  }
  return r;
}

// Merges keyed arrays: [k : [j : v]] met twice for one k fills both j's.
// An element given twice is an error, as in a data file; `under` names the
// keys around it.
void put_keyed(Map& out, const Value& key, const Value& v, const std::string& under = "") {
  if (Value* old = out.find(key)) {
    if (!old->is_map() || !v.is_map())
      throw GroundError("the key " + model_index_text(key) + " is given twice" +
                        (under.empty() ? "" : " (under the key " + under + ")"));
    const std::string here = under.empty() ? model_index_text(key) : under + ", " + model_index_text(key);
    for (const auto& [k, x] : v.as_map()) put_keyed(old->as_map(), k, x, here);
    return;
  }
  out.set(key, v);
}

}  // namespace

Value GroundEvaluator::set_operation(const std::string& op, const Value& left, const Value& right) const {
  const Value& l = as_set(left, "'" + op + "'");
  const Value& r = as_set(right, "'" + op + "'");
  SetBuilder out;
  if (op == "union"sv) {
    for (const Value& m : l.as_list()) out.add(m);
    for (const Value& m : r.as_list()) out.add(m);
  } else if (op == "inter"sv || op == "diff"sv) {
    for (const Value& m : l.as_list())
      if ((position(r, m) >= 0) == (op == "inter"sv)) out.add(m);
  } else {
    for (const Value& m : l.as_list())
      if (position(r, m) < 0) out.add(m);
    for (const Value& m : r.as_list())
      if (position(l, m) < 0) out.add(m);
  }
  return out.done();
}

// union(i in S) e / inter(i in S) e: members in order of first appearance
// (an intersection keeps the first set's order); the intersection over an
// empty domain is empty.
Value GroundEvaluator::set_aggregate(const std::string& op, const Value& node, GroundEnv& env) const {
  SetBuilder out;
  Value common;  // inter: the members common to the sets so far
  for_each(node.at(lit<"iterators">), node.get(lit<"index_constraint">), env, [&] {
    const Value s = eval(node.at(lit<"expression">), env);
    const Value& set = as_set(s, "'" + op + "'");
    if (op == "union"sv) {
      for (const Value& m : set.as_list()) out.add(m);
      return;
    }
    if (common.is_none()) {
      SetBuilder first;
      for (const Value& m : set.as_list()) first.add(m);
      common = first.done();
      return;
    }
    ValueVector kept;
    for (const Value& m : common.as_list())
      if (position(set, m) >= 0) kept.push_back(m);
    common = Value::list(std::move(kept));
  });
  if (op == "union"sv) return out.done();
  return common.is_none() ? Value::list() : common;
}

// item(S, <k>): the member of a set of tuples whose key fields are the
// tuple's components, or, the key fields not being given, the member equal
// to the tuple.
Value GroundEvaluator::item_by_tuple(const Value& set_node, const Value& set, const Value& key, GroundEnv& env) const {
  if (kind_of(set_node) == "name") {
    const std::string& name = set_node.at(lit<"value">).as_text();
    if (!env.find(name) && key_fields(name).size() == key.size()) {
      if (const Value* member = member_by_key(name, key)) return *member;
      throw GroundError("item: no member of '" + name + "' has the key " + model_index_text(key));
    }
  }
  if (position(set, key) < 0) throw GroundError("item: " + model_index_text(key) + " is not a member of the set");
  return key;
}

// card, first, last, ord, item and next/prev of a range, from its bounds
// however long it is (the same values and messages as over its members);
// nullopt when the first argument is no range or the call is of another
// shape.
std::optional<Value> GroundEvaluator::over_range(const std::string& f, const Value& args, GroundEnv& env) const {
  static const std::unordered_set<std::string> names = {"card", "first", "last", "ord",  "item",
                                                        "next", "prev",  "nextc", "prevc"};
  if (!names.count(f) || !args.is_list() || args.size() == 0) return std::nullopt;
  const std::optional<std::pair<std::int64_t, std::int64_t>> r = range_of(args.as_list()[0], env);
  if (!r) return std::nullopt;
  const auto [lo, hi] = *r;
  const std::int64_t n = std::max<std::int64_t>(0, range_length(lo, hi));
  std::vector<Value> a;
  for (std::size_t k = 1; k < args.size(); ++k) a.push_back(eval(args.as_list()[k], env));
  // a call of another number of arguments: refused as for any set
  const bool stepping = f.rfind("next", 0) == 0 || f.rfind("prev", 0) == 0;
  if (stepping ? a.empty() || a.size() > 2 : a.size() != (f == "ord"sv || f == "item"sv ? 1u : 0u)) return std::nullopt;
  if (f == "card"sv) {
    // (a range of 2^63 members or more has no count among the integers)
    if (static_cast<__int128>(hi) - lo + 1 > std::numeric_limits<std::int64_t>::max())
      throw GroundError("card: the range " + std::to_string(lo) + ".." + std::to_string(hi) +
                        " has 2^63 members or more, a count beyond the 64-bit integers");
    return Value(n);
  }
  if (f == "first"sv || f == "last"sv) {
    if (n == 0) throw GroundError("'" + f + "' of an empty set");
    return Value(f == "first"sv ? lo : hi);
  }
  if (f == "item"sv) {
    if (a[0].is_tuple()) return std::nullopt;
    const std::int64_t i = integer_of(a[0], "the position given to 'item'");
    if (i < 0 || i >= n)
      throw GroundError("item: position " + std::to_string(i) + " is outside the set of " + std::to_string(n) +
                        " member(s)");
    return Value(lo + i);
  }
  // ord, next, prev, nextc, prevc: the position of an integer member
  if (!a[0].is_int()) return std::nullopt;
  const std::int64_t v = a[0].as_int();
  if (v < lo || v > hi) throw GroundError(f + ": " + message_value_text(a[0]) + " is not a member of the set");
  // (a range of more than 2^63 members has positions past the integers)
  const __int128 at = static_cast<__int128>(v) - lo;
  const __int128 members = static_cast<__int128>(hi) - lo + 1;
  if (f == "ord"sv) {
    if (at > std::numeric_limits<std::int64_t>::max())
      throw GroundError("ord: the position of " + message_value_text(a[0]) + " is beyond the 64-bit integers");
    return Value(static_cast<std::int64_t>(at));
  }
  const std::int64_t step = a.size() == 2 ? integer_of(a[1], "the step of next/prev") : 1;
  const __int128 moved = at + (f[0] == 'n' ? step : -static_cast<__int128>(step));
  __int128 to = 0;
  if (f.back() == 'c') {
    to = ((moved % members) + members) % members;
  } else if (moved < 0 || moved >= members) {
    throw GroundError(f + ": no member " + std::to_string(step) + " place(s) " + (f[0] == 'n' ? "after " : "before ") +
                      message_value_text(a[0]));
  } else {
    to = moved;
  }
  return Value(static_cast<std::int64_t>(lo + to));
}

Value GroundEvaluator::call(const Value& node, GroundEnv& env) const {
  const std::string_view k = kind_of(node);
  std::string f = k == "call"sv ? node.at(lit<"name">).as_text() : std::string(k);
  if (const std::optional<Value> v = over_range(f, node.at(lit<"args">), env)) return *v;
  std::vector<Value> a;
  for (const Value& x : node.at(lit<"args">).as_list()) a.push_back(eval(x, env));
  auto need = [&](std::size_t lo, std::size_t hi) {
    if (a.size() < lo || a.size() > hi)
      throw GroundError("'" + f + "' takes " + std::to_string(lo) + (lo == hi ? "" : " to " + std::to_string(hi)) +
                        " argument(s), not " + std::to_string(a.size()));
  };
  // (abs, max, min, maxl and minl of numbers are the evaluator of ground
  // numbers'; what reaches here has no such value)
  if (f == "minl"sv || f == "maxl"sv || f == "min"sv || f == "max"sv) {
    if (a.empty()) throw GroundError("'" + f + "' needs at least one argument");
    for (const Value& x : a) as_real(x, f);
  }
  if (f == "card"sv) {
    need(1, 1);
    return Value::from_size(as_set(a[0], f).size());
  }
  if (f == "asSet"sv) {
    need(1, 1);
    return as_set(a[0], f);
  }
  if (f == "ord"sv) {
    need(2, 2);
    std::ptrdiff_t at = position(as_set(a[0], f), a[1]);
    if (at < 0) throw GroundError("ord: " + message_value_text(a[1]) + " is not a member of the set");
    return Value(static_cast<std::int64_t>(at));
  }
  if (f == "first"sv || f == "last"sv) {
    need(1, 1);
    const Value& s = as_set(a[0], f);
    if (s.size() == 0) throw GroundError("'" + f + "' of an empty set");
    return f == "first"sv ? s.as_list().front() : s.as_list().back();
  }
  if (f == "next"sv || f == "prev"sv || f == "nextc"sv || f == "prevc"sv) {
    need(2, 3);
    const Value& s = as_set(a[0], f);
    std::ptrdiff_t at = position(s, a[1]);
    if (at < 0) throw GroundError(f + ": " + message_value_text(a[1]) + " is not a member of the set");
    std::int64_t step = a.size() == 3 ? integer_of(a[2], "the step of next/prev") : 1;
    std::int64_t to = at + (f[0] == 'n' ? step : -step);
    std::int64_t n = static_cast<std::int64_t>(s.size());
    if (f.back() == 'c') {
      to = ((to % n) + n) % n;
    } else if (to < 0 || to >= n) {
      throw GroundError(f + ": no member " + std::to_string(step) + " place(s) " + (f[0] == 'n' ? "after " : "before ") +
                        message_value_text(a[1]));
    }
    return s.as_list()[static_cast<std::size_t>(to)];
  }
  if (f == "item"sv) {
    need(2, 2);
    const Value& s = as_set(a[0], f);
    if (a[1].is_tuple()) return item_by_tuple(node.at(lit<"args">).as_list()[0], s, a[1], env);
    std::int64_t i = integer_of(a[1], "the position given to 'item'");
    if (i < 0 || i >= static_cast<std::int64_t>(s.size()))
      throw GroundError("item: position " + std::to_string(i) + " is outside the set of " +
                        std::to_string(s.size()) + " member(s)");
    return s.as_list()[static_cast<std::size_t>(i)];
  }
  if (f == "union"sv || f == "inter"sv || f == "diff"sv || f == "symdiff"sv) {
    need(2, 2);
    return set_operation(f, a[0], a[1]);
  }
  if (f == "abs"sv) {
    need(1, 1);
    as_real(a[0], f);
  }
  if (f == "sgn"sv) {
    need(1, 1);
    double x = as_real(a[0], f);
    return Value(static_cast<std::int64_t>((x > 0) - (x < 0)));
  }
  if (f == "floor"sv || f == "ceil"sv || f == "round"sv || f == "trunc"sv || f == "ftoi"sv) {
    // ftoi drops the fraction, as trunc does
    need(1, 1);
    if (a[0].is_integral()) return Value(a[0].as_int());
    double x = as_real(a[0], f);
    double r = f == "floor"sv ? std::floor(x) : f == "ceil"sv ? std::ceil(x) : f == "round"sv ? std::round(x) : std::trunc(x);
    return integral(r, f);
  }
  if (f == "distToInt"sv) {
    need(1, 1);
    double x = as_real(a[0], f);
    return Value(std::fabs(x - std::round(x)));
  }
  if (f == "frac"sv) {
    need(1, 1);
    double x = as_real(a[0], f);
    return Value(x - std::trunc(x));
  }
  if (f == "sqrt"sv || f == "exp"sv || f == "ln"sv || f == "log"sv || f == "lg"sv) {
    need(1, 1);
    double x = as_real(a[0], f);
    if ((f == "sqrt"sv && x < 0) || (f != "sqrt" && f != "exp" && x <= 0))
      throw GroundError("'" + f + "' is not defined at " + message_value_text(a[0]));
    return Value(f == "sqrt"sv ? std::sqrt(x) : f == "exp"sv ? std::exp(x) : f == "lg"sv ? std::log10(x) : std::log(x));
  }
  if (f == "pow"sv) {
    need(2, 2);
    // integers give the exact power where 64 bits hold it; else, and with
    // a float operand, the double
    const Value b = a[0].is_bool() ? Value(a[0].as_int()) : a[0], e = a[1].is_bool() ? Value(a[1].as_int()) : a[1];
    if (b.is_int() && e.is_int())
      if (std::optional<std::int64_t> exact = integer_power(b.as_int(), e.as_int())) return Value(*exact);
    double r = std::pow(as_real(a[0], f), as_real(a[1], f));
    if (!std::isfinite(r))
      throw GroundError("'pow' has no finite value at " + message_value_text(a[0]) + ", " + message_value_text(a[1]));
    return Value(r);
  }
  throw GroundError("the function '" + f + "' cannot be computed here");
}

Value GroundEvaluator::aggregate(const Value& node, GroundEnv& env) const {
  const std::string_view k = kind_of(node);
  if (k == "aggregate"sv) {
    // (sum, prod, count, min and max are the evaluator of ground numbers')
    const std::string& op = node.at(lit<"op">).as_text();
    if (op == "union"sv || op == "inter"sv) return set_aggregate(op, node, env);
    if (op == "and"sv || op == "or"sv) {
      bool result = op == "and"sv;
      for_each(node.at(lit<"iterators">), node.get(lit<"index_constraint">), env, [&] {
        const bool t = truth(node.at(lit<"expression">), env);
        result = op == "and"sv ? result && t : result || t;
      });
      return Value(result);
    }
  }
  if (k == "set_op"sv)
    return set_operation(node.at(lit<"op">).as_text(), eval(node.at(lit<"left">), env), eval(node.at(lit<"right">), env));
  if (k == "in"sv) {
    Value v = eval(node.at(lit<"value">), env);
    if (v.is_int()) {
      // an integer in a range: read from its bounds
      if (const auto r = range_of(node.at(lit<"set">), env)) {
        const bool in = v.as_int() >= r->first && v.as_int() <= r->second;
        return Value(node.get(lit<"negated">).truthy() ? !in : in);
      }
    }
    Value s = as_set(eval(node.at(lit<"set">), env), "'in'");
    bool in = position(s, v) >= 0;
    return Value(node.get(lit<"negated">).truthy() ? !in : in);
  }
  if (k == "set_literal"sv) {
    SetBuilder out;
    for (const Value& e : node.at(lit<"elements">).as_list()) out.add(eval(e, env));
    return out.done();
  }
  if (k == "array_literal"sv) {
    const Value keys = node.get(lit<"keys">);
    const ValueVector& elems = node.at(lit<"elements">).as_list();
    if (keys.is_list()) {
      Value out = Value::map();
      for (std::size_t i = 0; i < elems.size(); ++i)
        put_keyed(out.as_map(), eval(keys.as_list()[i], env), eval(elems[i], env));
      return out;
    }
    ValueVector out;
    for (const Value& e : elems) out.push_back(eval(e, env));
    return Value::list(std::move(out));
  }
  if (k == "set_comprehension"sv) {
    SetBuilder out;
    for_each(node.at(lit<"iterators">), node.get(lit<"index_constraint">), env,
             [&] { out.add(eval(node.at(lit<"expression">), env)); });
    return out.done();
  }
  if (k == "array_comprehension"sv) {
    const Value key = node.get(lit<"key">);
    Value out = key.is_none() ? Value::list() : Value::map();
    for_each(node.at(lit<"iterators">), node.get(lit<"index_constraint">), env, [&] {
      Value v = eval(node.at(lit<"expression">), env);
      if (key.is_none())
        out.as_list().push_back(v);
      else
        put_keyed(out.as_map(), eval(key, env), v);
    });
    return out;
  }
  throw GroundError("this expression has no value before the solve");
}

}  // namespace ostrel::frontend
