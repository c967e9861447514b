// The generator as the host of the evaluator of ground expressions
// (numbers/ground_numbers.h): the values of names, elements and fields its
// own look-ups give, its loops, and range bounds.
#include <cmath>

#include "codegen/eval/eval_support.h"
#include "codegen/eval/evaluator.h"
#include "codegen/eval/ground_values.h"
#include "codegen/generator.h"
#include "codegen/logic/truth.h"
#include "codegen/node_kind.h"
#include "codegen/numbers/ground_numbers.h"
#include "core/errors.h"

namespace ostrel::codegen {

namespace {

// A node met that is no ground expression of numbers: the caller's own
// road decides it.
struct NotGround {};

struct GeneratorHost {
  using Env = const Value;
  SciPyCSCCodeGenerator& g;

  Value value(const Value& node, NodeKind kind, const Value& env) {
    if (kind == NodeKind::Name) {
      const Value& name = node.at("value");
      LookupResult r;
      try {
        r = g._lookup_var_or_param(name, Value(), env);
      } catch (const ModelError&) {
        throw NotGround{};  // (a name of no value: the caller's road says what it is)
      }
      if (r.is_variable || r.is_symbolic) throw NotGround{};
      return r.value_or_varname;
    }
    if (kind == NodeKind::IndexedName)
      if (const Value* v = g._direct_param_number(node, env)) return *v;
    const EvalResult r = g._eval_expr(node, env);
    if (eval_support::non_ground(r.coefs)) throw NotGround{};
    if (r.value.is_text() && kind != NodeKind::StringLiteral) {
      // (a symbolic text of the evaluator: no value here)
      const NodeKind k = kind;
      if (k != NodeKind::IndexedName && k != NodeKind::FieldAccess && k != NodeKind::Name) throw NotGround{};
    }
    return r.value;
  }

  bool integer_typed(const Value& node, NodeKind kind, const Value& v, const Value& env) {
    // (the evaluator hands on the integers a double holds as doubles)
    if (!(v.is_int() || (v.is_double() && std::isfinite(v.as_double()) && v.as_double() == std::trunc(v.as_double()))))
      return false;
    switch (kind) {
      case NodeKind::Name:
        return g._declared_integer(node.at("value"), env);
      case NodeKind::IndexedName:
        return g._declared_integer(node.at("name"), Value());
      default:
        return v.is_int();
    }
  }

  Value others(const std::string& op, const Value& a, const Value& b) {
    // texts and tuples compare by value, as the evaluator compares them;
    // any other operation of theirs is the evaluator's (symbolic text)
    const bool comparable = (a.is_text() && b.is_text()) || (a.is_tuple() && b.is_tuple());
    if (op == "==") return Value(a == b);
    if (op == "!=") return Value(a != b);
    if (!comparable || !(op == "<" || op == ">" || op == "<=" || op == ">=")) throw NotGround{};
    const int c = compare(a, b, op.c_str());
    return Value(op == "<" ? c < 0 : op == ">" ? c > 0 : op == "<=" ? c <= 0 : c >= 0);
  }

  // (the evaluator's own road: symbolic text, numbers written as texts)
  [[noreturn]] void not_a_number(const std::string&, const Value&) { throw NotGround{}; }
  bool truth_of(const Value& v) {
    if (v.is_text()) throw NotGround{};  // (a symbolic text of the evaluator)
    return v.truthy();
  }

  template <class F>
  void for_each(const Value& node, const Value& env, F&& body) {
    if (kind_of(node) != NodeKind::Sum) throw NotGround{};
    g._for_each_sum_term(node, env, [&](const Value& e) {
      try {
        body(e);
      } catch (const MissingDataEntry&) {
        // a declared parameter whose data lacks this entry counts as zero
      }
    });
  }

  // (an error met inside a loop keeps the loop values noted on it)
  [[noreturn]] void fail(const Error& e) {
    if (const auto* overflow = dynamic_cast<const OverflowError*>(&e)) throw *overflow;
    ModelError out(dynamic_cast<const ZeroDivisionError*>(&e) ? std::string("Division by zero") : std::string(e.what()));
    out.set_loop_values(e.loop_values());
    for (const ErrorOrigin& origin : e.origins()) out.add_origin(origin);
    throw out;
  }
};

// The kinds whose value the evaluator of ground numbers computes itself
// from their operands.
bool computed_kind(NodeKind k) {
  switch (k) {
    case NodeKind::Binop:
    case NodeKind::Uminus:
    case NodeKind::Paren:
    case NodeKind::Minl:
    case NodeKind::Maxl:
    case NodeKind::Conditional:
    case NodeKind::Sum:
    case NodeKind::Not:
    case NodeKind::And:
    case NodeKind::Or:
    case NodeKind::Implies:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool holds_variable_logic(SciPyCSCCodeGenerator& g, const Value& node) {
  if (!logic::holds_logic(node) || g._names_no_variable(node)) return false;
  switch (kind_of(node)) {
    case NodeKind::Paren:
      return holds_variable_logic(g, node.at("expression"));
    case NodeKind::Uminus:
      return holds_variable_logic(g, node.at("value"));
    case NodeKind::Sum:
      return holds_variable_logic(g, node.at("expression"));
    case NodeKind::Binop:
      if (!logic::is_truth_node(node))
        return holds_variable_logic(g, node.at("left")) || holds_variable_logic(g, node.at("right"));
      return true;
    default:
      return true;
  }
}

bool SciPyCSCCodeGenerator::_names_no_variable(const Value& node) {
  if (!node.is_map()) return true;
  const void* id = identity(node);
  if (auto it = _ground_nodes.find(id); it != _ground_nodes.end()) return it->second.second;
  if (!_variable_names) {
    _variable_names.emplace();
    for (const Value& decl : iterate(ast.get("declarations", Value::list()))) {
      const Value type = decl.get("type");
      const Value name = decl.get("name");
      if ((type == "dvar" || type == "dvar_indexed") && name.is_text()) _variable_names->insert(name.as_text());
    }
  }
  bool ground = true;
  const NodeKind kind = kind_of(node);
  if (kind == NodeKind::AuxVar) {
    ground = false;
  } else {
    if (kind == NodeKind::Name || kind == NodeKind::IndexedName) {
      const Value* name = node.find_text(kind == NodeKind::Name ? "value" : "name");
      if (name && name->is_text() && (_variable_names->count(name->as_text()) || _may_name_columns(*name)))
        ground = false;
    }
    for (const auto& [key, child] : node.as_map()) {
      if (!ground) break;
      if (child.is_map()) {
        ground = _names_no_variable(child);
      } else if (child.is_list()) {
        for (const Value& item : child.as_list())
          if (!(ground = _names_no_variable(item))) break;
      }
    }
  }
  _ground_nodes.emplace(id, std::make_pair(node, ground));
  return ground;
}

std::optional<ExactNumber> SciPyCSCCodeGenerator::_ground_number(const Value& node, const Value& env) {
  if (!computed_kind(kind_of(node)) || !_names_no_variable(node)) return std::nullopt;
  GeneratorHost host{*this};
  const Value& e = env.is_map() ? env : Value::map();
  try {
    ground::Ground g = ground::GroundNumbers<GeneratorHost>(host).eval(node, e);
    if (!g.is_number) return std::nullopt;
    return std::move(g.number);
  } catch (const NotGround&) {
    return std::nullopt;
  }
}

Value SciPyCSCCodeGenerator::_bound_value(const Value& expr, const Value& env) {
  if (!expr.is_map()) throw TypeError(std::string("range bound must be a node, not '") + expr.type_name() + "'");
  const Value& e = env.is_map() ? env : Value::map();
  GeneratorHost host{*this};
  try {
    return ground::GroundNumbers<GeneratorHost>(host).eval(expr, e).value();
  } catch (const NotGround&) {
  }
  // no number of that evaluator: the evaluator's own answer, or its error
  const EvalResult r = _eval_expr(expr, e);
  if (eval_support::non_ground(r.coefs))
    throw with_located_message(ModelError("a range bound depends on decision variables"),
                               "the bound of a range is data and cannot depend on decision variables");
  return r.value;
}

std::int64_t SciPyCSCCodeGenerator::_range_bound(const Value& expr, const Value& env, const char* which) {
  const Value v = _bound_value(expr, env);
  if (v.is_bool()) return v.as_bool() ? 1 : 0;
  if (v.is_int()) return v.as_int();
  if (v.is_double()) {
    std::int64_t whole = 0;
    if (ExactNumber::integral(ExactNumber::of_double(v.as_double()), whole)) return whole;
  }
  throw ModelError(std::string(which) + " must be an integer, not " + message_value_text(v));
}

}  // namespace ostrel::codegen
