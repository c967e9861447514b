#include "frontend/lower_aggregates.h"

#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "frontend/interned.h"
#include "frontend/lower_constraints.h"

namespace ostrel::frontend {

Value literal_node(const Value& v) {
  if (v.is_bool()) return Value::map({{lit<"type">, lit<"boolean_literal">}, {lit<"value">, v}});
  if (v.is_number()) return number_node(v);
  if (v.is_text()) return Value::map({{lit<"type">, lit<"string_literal">}, {lit<"value">, v}});
  if (v.is_tuple()) {
    ValueVector elems;
    for (const Value& x : v.items()) elems.push_back(x.is_tuple() ? literal_node(x) : x);
    return Value::map({{lit<"type">, lit<"tuple_literal">}, {lit<"elements">, Value::list(std::move(elems))}});
  }
  throw GroundError("the value " + message_value_text(v) + " cannot stand in an expression");
}

namespace {

// The names a subtree reads: name nodes and the names of subscripts and
// references (a superset of the iterators it uses, which is all that is
// asked of it).
void names_read(const Value& node, std::unordered_set<std::string>& out) {
  if (node.is_list()) {
    for (const Value& x : node.as_list()) names_read(x, out);
    return;
  }
  if (!node.is_map()) return;
  if (node_type(node) == lit<"name">) {
    if (const Value v = node.get(lit<"value">); v.is_text()) out.insert(v.as_text());
  } else if (const Value n = node.get(lit<"name">); n.is_text()) {
    out.insert(n.as_text());
  }
  for (const auto& [k, x] : node.as_map())
    if (x.is_map() || x.is_list()) names_read(x, out);
}

// The iterator names of the records of a node with "iterators".
std::vector<std::string> iterator_names(const Value& node) {
  std::vector<std::string> out;
  const Value records = node.get(lit<"iterators">);
  for (const Value& rec : records.items()) out.push_back(rec.at(lit<"iterator">).as_text());
  return out;
}

// What the markers of a subtree need from outside themselves (the names
// their domains and filters read, less their own iterators), and the names
// the loops of the subtree bind (foralls, sums, markers).
struct Needs {
  std::unordered_set<std::string> read, bound;

  void scan(const Value& node) {
    if (node.is_list()) {
      for (const Value& x : node.as_list()) scan(x);
      return;
    }
    if (!node.is_map()) return;
    if (node.has(lit<"iterators">)) {
      const std::vector<std::string> own = iterator_names(node);
      bound.insert(own.begin(), own.end());
      if (node_type(node) == lit<"aggregate_over_variables">) {
        std::unordered_set<std::string> names;
        names_read(node.get(lit<"iterators">), names);
        names_read(node.get(lit<"index_constraint">), names);
        for (const std::string& n : own) names.erase(n);
        read.insert(names.begin(), names.end());
      }
    }
    for (const auto& [k, x] : node.as_map())
      if (x.is_map() || x.is_list()) scan(x);
  }

  // Whether a marker inside needs a value that a loop inside binds: the
  // outermost such loop is then unrolled, so that the marker sees values.
  bool loops_feed_markers() const {
    for (const std::string& n : read)
      if (bound.count(n)) return true;
    return false;
  }
};

bool feeds_markers(const Value& node) {
  Needs needs;
  needs.scan(node);
  return needs.loops_feed_markers();
}

struct Expander {
  const GroundEvaluator& ground;
  const SourceText& src;
  NodeOrigins& origins;

  // A copy of a statement made for one combination of its loop keeps the
  // places noted on the statement and on the nodes inside it.
  void copy_origins(const Value& from, const Value& to) {
    if (from.is_list() && to.is_list() && from.size() == to.size()) {
      for (std::size_t k = 0; k < from.size(); ++k) copy_origins(from.as_list()[k], to.as_list()[k]);
      return;
    }
    if (!from.is_map() || !to.is_map() || from.same_object(to)) return;
    origins.copy(from, to);
    for (const auto& [k, x] : from.as_map()) {
      if (!x.is_map() && !x.is_list()) continue;
      if (const Value* y = to.as_map().find(k)) copy_origins(x, *y);
    }
  }

  // The binding of each iterator of `loop` in env, as literal nodes.
  static std::unordered_map<std::string, Value> literals_of(const Value& loop, const GroundEnv& env) {
    std::unordered_map<std::string, Value> by;
    for (const std::string& name : iterator_names(loop)) by.emplace(name, literal_node(*env.find(name)));
    return by;
  }

  // Each combination of `loop`'s iterators and filter; a loop that cannot
  // be enumerated is reported at the marker that needed it.
  void each(const Value& loop, const Value& marker_in, const std::function<void(const GroundEnv&)>& body) {
    GroundEnv env;
    try {
      ground.for_each(loop.at(lit<"iterators">), loop.get(lit<"index_constraint">), env, [&] { body(env); });
    } catch (const GroundError& e) {
      const Value m = find_marker(marker_in);
      const std::string op = m.is_map() ? m.at(lit<"op">).as_text().substr(0, 3) : "max";
      fail_at(src, m.is_map() ? marker_pos(m) : SourcePos{},
              "the loops around this '" + op + "' over decision variables cannot be unrolled: " + e.what());
    }
  }

  // The constraint statements of `list`, a forall whose loop feeds a
  // marker inside written out once per combination of its loop.
  void statements(Value& list) {
    ValueVector out;
    for (const Value& c : list.as_list()) statement(c, out);
    list = Value::list(std::move(out));
  }

  void statement(const Value& c, ValueVector& out) {
    if (node_type(c) != lit<"forall_constraint">) {
      walk(c);
      out.push_back(c);
      return;
    }
    Value body = c.has(lit<"constraints">) ? c.at(lit<"constraints">) : Value::list({c.get(lit<"constraint">)});
    if (feeds_markers(c)) {
      each(c, body, [&](const GroundEnv& env) {
        const std::unordered_map<std::string, Value> by = literals_of(c, env);
        for (const Value& b : body.as_list()) {
          const Value copy = substitute(b, by);
          copy_origins(b, copy);
          origins.copy(c, copy);  // a statement the forall held alone keeps the forall's place
          statement(copy, out);
        }
      });
      return;
    }
    statements(body);
    if (body.size() == 0) return;
    Map& node = c.as_map();
    node.erase(lit<"constraint">);
    node.erase(lit<"constraints">);
    if (body.size() == 1)
      node.set(lit<"constraint">, body.as_list()[0]);
    else
      node.set(lit<"constraints">, body);
    out.push_back(c);
  }

  // Rewrites the markers below `node`, outermost first (so that a marker
  // inside another sees the outer one's values), in place. A sum whose
  // loop feeds a marker inside becomes the sum of its terms written out.
  void walk(const Value& node) {
    if (node.is_list()) {
      for (const Value& x : node.as_list()) walk(x);
      return;
    }
    if (!node.is_map()) return;
    if (node_type(node) == lit<"aggregate_over_variables">) {
      expand(node);
    } else if (node_type(node) == lit<"sum"> && feeds_markers(node)) {
      write_out_sum(node);
    }
    for (const auto& [k, x] : node.as_map()) walk(x);
  }

  void write_out_sum(const Value& sum) {
    const Value body = sum.at(lit<"expression">);
    Value total;
    each(sum, body, [&](const GroundEnv& env) {
      const Value term = paren_node(substitute(body, literals_of(sum, env)));
      copy_origins(body, term.at(lit<"expression">));
      total = total.is_none() ? term
                              : Value::map({{lit<"type">, lit<"binop">}, {lit<"op">, lit<"+">}, {lit<"left">, total},
                                            {lit<"right">, term}});
    });
    Map& node = sum.as_map();
    node.clear();
    if (total.is_none()) {
      node.set(lit<"type">, lit<"number">);
      node.set(lit<"value">, Value(static_cast<std::int64_t>(0)));
      return;
    }
    node.set(lit<"type">, lit<"parenthesized_expression">);
    node.set(lit<"expression">, total);
  }

  void expand(const Value& m) {
    const std::string op = m.at(lit<"op">).as_text();  // "maxl", "minl", "and" or "or"
    const bool logical = op == "and" || op == "or";
    const Value iterators = m.at(lit<"iterators">);
    const Value filter = m.get(lit<"index_constraint">);
    const Value body = m.at(lit<"expression">);
    ValueVector args;
    GroundEnv env;
    try {
      ground.for_each(iterators, filter, env, [&] {
        std::unordered_map<std::string, Value> by;
        for (const Value& rec : iterators.items()) {
          const std::string& name = rec.at(lit<"iterator">).as_text();
          by.emplace(name, literal_node(*env.find(name)));
        }
        args.push_back(substitute(body, by));
      });
    } catch (const GroundError& e) {
      fail_at(src, marker_pos(m),
              "the domain and filter of this '" + op.substr(0, 3) + "' over decision variables cannot be computed: " +
                  e.what());
    }
    Map& node = m.as_map();
    if (logical) {
      // all / any of the conditions: true / false over an empty domain
      for (const char* key : {"op", "iterators", "index_constraint", "expression", "line", "col"}) node.erase(Value(key));
      if (args.empty()) {
        node.set(lit<"type">, lit<"boolean_literal">);
        node.set(lit<"value">, Value(op == "and"));
        return;
      }
      Value tree = Value::map({{lit<"type">, lit<"parenthesized_expression">}, {lit<"expression">, args[0]}});
      for (std::size_t k = 1; k < args.size(); ++k) {
        const Value part = Value::map({{lit<"type">, lit<"parenthesized_expression">}, {lit<"expression">, args[k]}});
        tree = Value::map({{lit<"type">, Value(op)}, {lit<"left">, tree}, {lit<"right">, part}});
      }
      node.set(lit<"type">, lit<"parenthesized_expression">);
      node.set(lit<"expression">, tree);
      return;
    }
    if (args.empty())
      fail_at(src, marker_pos(m), "this '" + op.substr(0, 3) + "' over decision variables has an empty domain");
    for (const char* key : {"op", "iterators", "index_constraint", "expression", "line", "col"}) node.erase(Value(key));
    node.set(lit<"type">, Value(op));
    node.set(lit<"args">, Value::list(std::move(args)));
  }
};

}  // namespace

void lower_variable_aggregates(Value& tree, const ModelInfo& info, const GroundEvaluator& ground,
                               const SourceText& model_src) {
  Expander ex{ground, model_src, info.origins};
  ex.walk(tree.get(lit<"objective">));
  Value constraints = tree.get(lit<"constraints">);
  if (constraints.is_list()) {
    ex.statements(constraints);
    tree.as_map().set(lit<"constraints">, constraints);
  }
}

}  // namespace ostrel::frontend
