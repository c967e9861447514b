#include "frontend/lower_aggregates.h"

#include <unordered_map>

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

struct Expander {
  const GroundEvaluator& ground;
  const SourceText& src;

  // Rewrites the markers below `node`, innermost first, in place.
  void walk(const Value& node) {
    if (node.is_list()) {
      for (const Value& x : node.as_list()) walk(x);
      return;
    }
    if (!node.is_map()) return;
    for (const auto& [k, x] : node.as_map()) walk(x);
    if (node.get(lit<"type">) == lit<"aggregate_over_variables">) expand(node);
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
              "this '" + op.substr(0, 3) + "' over decision variables is unrolled once, so its domain and filter " +
                  "must be known without the enclosing loops: " + e.what());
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
  Expander ex{ground, model_src};
  ex.walk(tree.get(lit<"objective">));
  ex.walk(tree.get(lit<"constraints">));
}

}  // namespace ostrel::frontend
