/*
 * Builds and rewrites the map-shaped syntax nodes used in constraint lowering. The node builders
 * make fresh maps, and the marker helpers find the abs and aggregate-over-variables placeholders
 * and read their line and col. An abs is lowered in one of two ways: a bounded abs comparison is
 * split into two linear rows, or an abs is rewritten in place into a maxl of its operand and the
 * operand's negation. The in-place rewrite happens only when the operand holds no other marker
 * and, in the convex case, when the abs stands on the side the row keeps small. Substitution
 * returns a copy that shares no map or list with its input, with names replaced except where an
 * inner aggregate rebinds them.
 */
#include "frontend/lower_constraints.h"

#include <cmath>
#include <functional>

#include "frontend/interned.h"

namespace ostrel::frontend {
namespace {

// A literal equal to this is read as no bound by is_no_bound, just as infinity is.
constexpr std::int64_t kMaxint = 2147483647;

// Strips any number of enclosing brackets, so ((3)) is seen as 3; the node is taken by value so
// that the loop can reassign it.
Value unwrap(Value node) {
  while (node_type(node) == lit<"parenthesized_expression">) node = node.at(lit<"expression">);
  return node;
}

// The constant a literal (or a negated literal) stands for.
std::optional<double> literal_number(const Value& node) {
  Value n = unwrap(node);
  if (node_type(n) == lit<"number"> && n.at(lit<"value">).is_number()) return n.at(lit<"value">).as_double();
  // A negation recurses, so -(-(2)) gives 2; any other node, a name from the data included, gives
  // none.
  if (node_type(n) == lit<"uminus">) {
    auto v = literal_number(n.at(lit<"value">));
    if (v) return -*v;
  }
  return std::nullopt;
}

bool is_abs(const Value& node) { return node_type(node) == lit<"abs">; }

}  // namespace

Value name_node(const std::string& name) { return Value::map({{lit<"type">, lit<"name">}, {lit<"value">, name}}); }

Value number_node(Value v) { return Value::map({{lit<"type">, lit<"number">}, {lit<"value">, std::move(v)}}); }

Value constraint_node(const Value& op, const Value& left, const Value& right) {
  return Value::map({{lit<"type">, lit<"constraint">}, {lit<"op">, op}, {lit<"left">, left}, {lit<"right">, right}});
}

Value and_node(const Value& left, const Value& right) {
  return Value::map({{lit<"type">, lit<"and">}, {lit<"left">, left}, {lit<"right">, right}});
}

Value paren_node(const Value& inner) {
  return Value::map({{lit<"type">, lit<"parenthesized_expression">}, {lit<"expression">, inner}});
}

Value uminus_node(const Value& value) { return Value::map({{lit<"type">, lit<"uminus">}, {lit<"value">, value}}); }

Value guarded(const std::string& iterator, const Value& condition, const Value& body) {
  // The range 1..1 runs the body at most once, so the filter alone decides whether it applies.
  Value range = Value::map({{lit<"type">, lit<"range_specifier">}, {lit<"start">, number_node(Value(1))},
                            {lit<"end">, number_node(Value(1))}});
  Value node = Value::map({{lit<"type">, lit<"forall_constraint">},
                           {lit<"iterators">, Value::list({Value::map({{lit<"iterator">, iterator},
                                                                      {lit<"range">, range}})})},
                           {lit<"index_constraint">, condition}});
  // One statement goes under 'constraint' and several under 'constraints', the same two shapes a
  // forall node carries elsewhere.
  if (body.size() == 1) {
    node.as_map().set(lit<"constraint">, body.items()[0]);
  } else {
    node.as_map().set(lit<"constraints">, body);
  }
  return node;
}

bool is_no_bound(const Value& node, int sign) {
  auto v = literal_number(node);
  if (!v) return false;
  // A negative sign flips the literal, so -infinity and -maxint count as no bound for sign -1; the
  // test is exact equality against HUGE_VAL and maxint as doubles.
  double x = sign > 0 ? *v : -*v;
  return x == HUGE_VAL || x == static_cast<double>(kMaxint);
}

bool never_binds(const Value& op, const Value& left, const Value& right) {
  // For a <= or < comparison, the loose sides are a huge right side or a hugely negative left
  // side. So x <= maxint and -infinity <= x never bind, while == and != give false.
  if (op == "<=" || op == "<") return is_no_bound(right, 1) || is_no_bound(left, -1);
  if (op == ">=" || op == ">") return is_no_bound(right, -1) || is_no_bound(left, 1);
  return false;
}

std::optional<std::string> negated_op(const std::string& op) {
  if (op == "<=") return ">";
  if (op == "<") return ">=";
  if (op == ">=") return "<";
  if (op == ">") return "<=";
  if (op == "==") return "!=";
  if (op == "!=") return "==";
  // Any operator other than the six comparisons gives none.
  return std::nullopt;
}

Value marker(const char* kind, SourcePos pos) {
  // Line and col are kept as separate entries for marker_pos; the src of pos is not stored.
  return Value::map({{lit<"type">, Value(kind)}, {lit<"line">, Value(pos.line)}, {lit<"col">, Value(pos.col)}});
}

bool is_marker(const Value& node) {
  const Value k = node_type(node);
  return k == lit<"abs"> || k == lit<"aggregate_over_variables">;
}

SourcePos marker_pos(const Value& node) {
  // Both entries must be present, but abs_as_maximum and the aggregate expansion erase them when
  // they rewrite a marker.
  return {static_cast<int>(node.at(lit<"line">).as_int()), static_cast<int>(node.at(lit<"col">).as_int())};
}

Value find_marker(const Value& node) {
  if (node.is_map()) {
    // Entries are visited in the map's own order, which defines "first"; a marker is returned
    // without looking inside it.
    if (is_marker(node)) return node;
    for (const auto& [k, v] : node.as_map()) {
      Value m = find_marker(v);
      if (!m.is_none()) return m;
    }
  } else if (node.is_list()) {
    for (const Value& v : node.as_list()) {
      Value m = find_marker(v);
      if (!m.is_none()) return m;
    }
  }
  return Value();
}

bool lower_abs_comparison(const Value& op, const Value& left, const Value& right, Value& out) {
  // The abs test looks through brackets, but the bound is kept as written. For k >= abs(e) the
  // sense is turned around, so both branches end up as operand, sense, bound.
  Value l = unwrap(left), r = unwrap(right);
  Value operand, bound;
  std::string sense;
  // abs(e) <= k, abs(e) < k, k >= abs(e), k > abs(e)
  if (is_abs(l) && (op == "<=" || op == "<")) {
    operand = l.at(lit<"value">);
    bound = right;
    sense = op.as_text();
  } else if (is_abs(r) && (op == ">=" || op == ">")) {
    operand = r.at(lit<"value">);
    bound = left;
    sense = op == ">=" ? "<=" : "<";
  } else {
    return false;
  }
  // A marker in the operand or the bound would survive into the two rows, so the comparison is
  // declined and out is left untouched.
  if (!find_marker(operand).is_none() || !find_marker(bound).is_none()) return false;
  // Example: abs(x - y) < 5 gives x - y < 5 and x - y > -(5). The second row is built from deep
  // copies, so the two rows share no node.
  const std::string mirror = sense == "<=" ? ">=" : ">";
  out.as_list().push_back(constraint_node(Value(sense), operand, bound));
  out.as_list().push_back(
      constraint_node(Value(mirror), deep_copy_value(operand), uminus_node(paren_node(deep_copy_value(bound)))));
  return true;
}

namespace {

// The abs markers of a side whose weight in the row, `sign`, makes them
// convex (+1: the side that must stay small), as maximums of their operand
// and its negation; `note` places each where its abs stood.
void convex_abs(const Value& node, double sign, const std::function<void(const Value&, SourcePos)>& note) {
  const Value kind = node_type(node);
  // Brackets and sums pass through with the sign unchanged, and a sum's body is treated as one
  // term.
  if (kind == lit<"parenthesized_expression"> || kind == lit<"sum">) {
    convex_abs(node.at(lit<"expression">), sign, note);
  } else if (kind == lit<"uminus">) {
    // A negation flips the sign, so -abs(e) on the small side is concave and keeps its marker.
    convex_abs(node.at(lit<"value">), -sign, note);
  } else if (kind == lit<"binop">) {
    const Value op = node.at(lit<"op">), left = node.at(lit<"left">), right = node.at(lit<"right">);
    if (op == "+" || op == "-") {
      convex_abs(left, sign, note);
      convex_abs(right, op == "+" ? sign : -sign, note);
    } else if (op == "*") {
      // a weight written as a number; one from the data keeps its abs refused
      if (auto k = literal_number(left); k && *k != 0) convex_abs(right, *k > 0 ? sign : -sign, note);
      // Example: -3 * abs(e) on the small side recurses with the sign flipped, so the abs keeps
      // its marker; a weight of 0 stops the descent.
      if (auto k = literal_number(right); k && *k != 0) convex_abs(left, *k > 0 ? sign : -sign, note);
    } else if (op == "/") {
      // Only a numeric divisor carries the sign through; an abs in a numerator over a data value
      // is left as a marker.
      if (auto k = literal_number(right); k && *k != 0) convex_abs(left, *k > 0 ? sign : -sign, note);
    }
  } else if (is_abs(node) && sign > 0) {
    // Only a rewritten abs is passed to note; one whose operand holds a marker stays as it is and
    // goes unreported.
    if (auto pos = abs_as_maximum(node, lit<"convex_abs">, Value(true))) note(node, *pos);
  }
}

}  // namespace

std::optional<SourcePos> abs_as_maximum(const Value& node, const Value& mark, const Value& value) {
  const Value operand = node.at(lit<"value">);
  if (!find_marker(operand).is_none()) return std::nullopt;  // abs(abs(e) - 1) is no maximum of linear terms
  // The place is read before line and col are erased below.
  const SourcePos pos = marker_pos(node);
  Map& m = node.as_map();
  for (const char* key : {"value", "line", "col"}) m.erase(Value(key));
  m.set(lit<"type">, lit<"maxl">);
  // The operand node itself becomes the first argument and a deep copy feeds the negation, so the
  // two arguments share no node.
  m.set(lit<"args">, Value::list({operand, uminus_node(paren_node(deep_copy_value(operand)))}));
  // The caller's entry is set last; convex_abs passes convex_abs = true here.
  m.set(mark, value);
  return pos;
}

void lower_convex_abs(const Value& op, const Value& left, const Value& right,
                      const std::function<void(const Value&, SourcePos)>& note) {
  double small = 0;  // the weight of the left side where it must stay small
  if (op == "<=" || op == "<") small = 1;
  if (op == ">=" || op == ">") small = -1;
  // For == and != the weight stays 0, so no abs is rewritten.
  if (small == 0) return;
  convex_abs(left, small, note);
  // The right side enters with the opposite weight: in a <= b, b must stay large, so an abs there
  // is convex only under a negation.
  convex_abs(right, -small, note);
}

// Only integer literals, names and field accesses have index forms; any other expression, a float
// literal included, is returned unchanged.
Value index_node_of(const Value& expr) {
  const Value kind = node_type(expr);
  if (kind == lit<"number"> && expr.at(lit<"value">).is_int())
    return Value::map({{lit<"type">, lit<"number_literal_index">}, {lit<"value">, expr.at(lit<"value">)}});
  if (kind == lit<"name">)
    return Value::map({{lit<"type">, lit<"name_reference_index">}, {lit<"name">, expr.at(lit<"value">)}});
  if (kind == lit<"field_access">)
    return Value::map({{lit<"type">, lit<"field_access_index">},
                       {lit<"base">, expr.at(lit<"base">)},
                       {lit<"field">, expr.at(lit<"field">)}});
  return expr;
}

Value deep_copy_value(const Value& v) {
  // Maps and lists are rebuilt at every level, and any other value is returned as it is.
  if (v.is_map()) {
    Value out = Value::map();
    for (const auto& [k, x] : v.as_map()) out.as_map().set(k, deep_copy_value(x));
    return out;
  }
  if (v.is_list()) {
    ValueVector items;
    for (const Value& x : v.as_list()) items.push_back(deep_copy_value(x));
    return Value::list(std::move(items));
  }
  return v;
}

namespace {

Value substitute_in(const Value& node, const std::unordered_map<std::string, Value>& by) {
  if (node.is_list()) {
    ValueVector items;
    for (const Value& x : node.as_list()) items.push_back(substitute_in(x, by));
    return Value::list(std::move(items));
  }
  if (!node.is_map()) return node;
  const Value kind = node_type(node);
  if (kind == lit<"name">) {
    auto it = by.find(node.at(lit<"value">).as_text());
    if (it != by.end()) {
      const Value k = node_type(it->second);
      // A value outside these self-contained kinds is wrapped in brackets, so replacing i by a + b
      // in 2 * i keeps the grouping.
      bool atomic = k == lit<"name"> || k == lit<"number"> || k == lit<"field_access"> ||
                    k == lit<"string_literal"> || k == lit<"tuple_literal"> || k == lit<"boolean_literal"> ||
                    k == lit<"parenthesized_expression">;
      Value out = atomic ? deep_copy_value(it->second) : paren_node(deep_copy_value(it->second));
      // the base of a field access keeps its tuple type
      if (node.has(lit<"sem_type">)) out.as_map().set(lit<"sem_type">, node.at(lit<"sem_type">));
      return out;
    }
  } else if (kind == lit<"name_reference_index">) {
    auto it = by.find(node.at(lit<"name">).as_text());
    // A name used as a subscript becomes an index node, so a[i] with i bound to the number 3 gets
    // a number_literal_index.
    if (it != by.end()) return index_node_of(deep_copy_value(it->second));
  } else if (kind == lit<"sum"> || node.has(lit<"iterators">)) {
    // names that the aggregate binds hide the outer ones inside it
    std::unordered_map<std::string, Value> inner = by;
    const Value iterators = node.get(lit<"iterators">);
    for (const Value& rec : iterators.items()) inner.erase(rec.at(lit<"iterator">).as_text());
    // If nothing was rebound, the generic copy below does the same work. The iterator records
    // themselves use the outer bindings, since a domain such as 1..n is read outside the loop.
    if (inner.size() != by.size()) {
      Value out = Value::map();
      for (const auto& [k, x] : node.as_map())
        out.as_map().set(k, k == lit<"iterators"> ? substitute_in(x, by) : substitute_in(x, inner));
      return out;
    }
  }
  Value out = Value::map();
  for (const auto& [k, x] : node.as_map()) out.as_map().set(k, substitute_in(x, by));
  return out;
}

}  // namespace

Value substitute(const Value& node, const std::unordered_map<std::string, Value>& by) {
  // An empty map skips the walk but still returns a deep copy, so a caller may change the result
  // without touching the input.
  return by.empty() ? deep_copy_value(node) : substitute_in(node, by);
}

}  // namespace ostrel::frontend
