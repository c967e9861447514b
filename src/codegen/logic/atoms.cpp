// Boolean atoms and the node tests of the boolean encoder.
#include <cmath>

#include "codegen/generator.h"
#include "codegen/logic/keys.h"

namespace ostrel::codegen {

// Reads a node shaped `var == c` (either side) as a literal, where c passes logic_is_num01: the
// variable's key with polarity 1 when c is 1 and -1 otherwise, so `x == 0` gives (key of x, -1);
// any other shape, including other operators, throws ModelError.
std::pair<std::string, int> SciPyCSCCodeGenerator::_atomic_bool(const Value& node, const Value& env) {
  if (!node.is_map()) throw ModelError("Non-dict atomic boolean node");
  if (node.get("type") == "constraint" && node.get("op") == "==") {
    const Value& left = node.at("left");
    const Value& right = node.at("right");
    if (logic_is_var_ref(left) && logic_is_num01(right)) {
      return {_var_key_of(left, env), right.get("value").as_double() == 1.0 ? 1 : -1};
    }
    if (logic_is_var_ref(right) && logic_is_num01(left)) {
      return {_var_key_of(right, env), left.get("value").as_double() == 1.0 ? 1 : -1};
    }
  }
  throw ModelError("Unsupported atomic boolean literal");
}

// Only binop nodes typed boolean with one of these four operators qualify; a "constraint" node or
// a binop with "<" gives false.
bool SciPyCSCCodeGenerator::_is_linear_comparison(const Value& node) {
  if (!node.is_map()) throw TypeError("node must be a dict");
  const Value op = node.get("op");
  return node.get("type") == "binop" && node.get("sem_type") == "boolean" &&
         (op == "<=" || op == ">=" || op == "==" || op == "!=");
}

// Splits a chain of nodes of target_type into its leaves, left to right: and(and(a, b), c) gives
// [a, b, c]; a non-map or a node of another type is a single leaf.
ValueVector SciPyCSCCodeGenerator::_flatten_bool(const Value& node, const std::string& target_type) {
  if (!node.is_map() || !node.get("type").equals_text(target_type)) return {node};
  ValueVector out = _flatten_bool(node.get("left"), target_type);
  ValueVector right = _flatten_bool(node.get("right"), target_type);
  out.insert(out.end(), right.begin(), right.end());
  return out;
}

bool SciPyCSCCodeGenerator::_is_bool_expr(const Value& x) {
  if (!x.is_map()) return false;
  // A boolean sem_type is checked first, so any such node counts whatever its type; a "constraint"
  // with "==" counts only when at least one side is a variable reference.
  if (x.get("sem_type") == "boolean") return true;
  const Value t = x.get("type");
  if (t == "boolean_literal") return true;
  if (t == "constraint" && x.get("op") == "==" &&
      (logic_is_var_ref(x.get("left")) || logic_is_var_ref(x.get("right")))) {
    return true;
  }
  return t == "and" || t == "or" || t == "not";
}

bool SciPyCSCCodeGenerator::_is_bool_var(const Value& x) {
  return logic_is_var_ref(x) && x.get("sem_type") == "boolean";
}

bool SciPyCSCCodeGenerator::_is_bool_composite(const Value& x) {
  if (!x.is_map() || x.get("sem_type") != "boolean") return false;
  const Value t = x.get("type");
  return t == "and" || t == "or" || t == "binop" || t == "parenthesized_expression" || t == "not";
}

// Gives a tuple with the boolean variable first, whichever side it stood on, and the composite
// side second, or an empty Value when the node is not such an equality.
Value SciPyCSCCodeGenerator::_extract_var_equality(const Value& node, bool look_through_parens) {
  Value n = node;
  if (look_through_parens) n = logic_unwrap_parens(n);
  if (!logic_is_kind(n, "binop") || n.get("op") != "==") return Value();
  if (!n.get("left").is_map() || !n.get("right").is_map()) return Value();
  const Value& left = n.at("left");
  const Value& right = n.at("right");
  // Composite here means typed boolean but not itself a variable reference, so `a == b` over two
  // boolean variables yields nothing.
  auto composite = [](const Value& side) { return side.get("sem_type") == "boolean" && !logic_is_var_ref(side); };
  if (_is_bool_var(left) && composite(right)) return Value::tuple({left, right});
  if (_is_bool_var(right) && composite(left)) return Value::tuple({right, left});
  return Value();
}

std::string SciPyCSCCodeGenerator::_bounds_list_literal(const Value& bounds_list) {
  std::string out = "[";
  out.reserve(bounds_list.items().size() * 12 + 2);
  auto side = [&out](const Value& v) {
    // An infinite double of either sign is written as None; a NaN is a double but not finite, so
    // it falls through to the ModelError.
    if (v.is_none() || (v.is_double() && std::isinf(v.as_double()))) {
      out += "None";
    } else if (v.is_number() && std::isfinite(v.as_double())) {
      v.append_literal(out);
    } else {
      throw ModelError("a bound of a variable is " + message_value_text(v) + "; a bound must be a number or infinity");
    }
  };
  bool first = true;
  for (const Value& pair : bounds_list.items()) {
    const ValueVector& lu = pair.items();
    // Only the first two items of a pair are read; any further items are ignored.
    if (lu.size() < 2) throw IndexError("bound pair must hold a lower and an upper bound");
    if (!first) out += ", ";
    first = false;
    out += '[';
    side(lu[0]);
    out += ", ";
    side(lu[1]);
    out += ']';
  }
  out += ']';
  return out;
}

}  // namespace ostrel::codegen
