// Keys of comparisons and boolean subtrees. An operand is keyed by its
// evaluated linear form (columns, coefficients, constant), so one key names
// exactly one comparison under its environment: x[t-1] <= 3 under t = 2 and
// under t = 3 are two keys, and a tuple field, a negation, minl or a
// conditional are keyed by what they evaluate to. An operand that does not
// evaluate to a number is keyed by its text together with the whole
// environment.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>

#include "codegen/generator.h"
#include "codegen/logic/keys.h"
#include "codegen/logic/truth.h"

namespace ostrel::codegen {

namespace {

// Rank of a key's kind. Keys of different kinds compare by this rank alone, so a number always
// sorts before any text, and a text before any tuple, whatever their contents.
int rank(const Value& v) {
  if (v.is_none()) return 0;
  if (v.is_number()) return 1;
  if (v.is_text()) return 2;
  if (v.is_sequence()) return 3;
  return 4;
}

// Turns a difference into -1, 0 or 1. A NaN difference gives 0, so it counts as equal.
int sign(double d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

}  // namespace

bool logic_is_var_ref(const Value& n) { return logic_is_kind(n, "name") || logic_is_kind(n, "indexed_name"); }

// Only a number node whose value compares exactly equal to 0 or 1 passes. A value of 0.5, or a
// text "1", fails.
bool logic_is_num01(const Value& n) {
  if (!logic_is_kind(n, "number")) return false;
  const Value v = n.get("value");
  return v.is_number() && (v.as_double() == 0.0 || v.as_double() == 1.0);
}

// Gives -1, 0 or 1. A key of each kind is placed by rank first, then compared within its kind.
int logic_key_compare(const Value& a, const Value& b) {
  const int ra = rank(a);
  const int rb = rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  switch (ra) {
    case 0:
      return 0;
    case 1:
      // Two integral values compare as integers, so large int64 keys that would round to one
      // double still differ. Mixed pairs compare as doubles: 2 against 2.5 gives sign(-0.5) = -1.
      if (a.is_integral() && b.is_integral()) return a.as_int() < b.as_int() ? -1 : (a.as_int() > b.as_int() ? 1 : 0);
      return sign(a.as_double() - b.as_double());
    case 2: {
      const int c = a.as_text().compare(b.as_text());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // Comparison is lexicographic by recursive compare. If one side is a prefix of the other, the
    // shorter sorts first: (1, 2) < (1, 2, 0).
    case 3: {
      const ValueVector& x = a.items();
      const ValueVector& y = b.items();
      for (std::size_t k = 0; k < x.size() && k < y.size(); ++k) {
        const int c = logic_key_compare(x[k], y[k]);
        if (c != 0) return c;
      }
      return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
    }
    // Maps and any other kind compare by their literal text.
    default: {
      const int c = a.literal().compare(b.literal());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
  }
}

// A node with no parentheses, or a non-map, comes back unchanged.
Value logic_unwrap_parens(Value node) {
  while (logic_is_kind(node, "parenthesized_expression")) node = node.get("expression");
  return node;
}

bool logic_is_comparison_op(const Value& op) {
  return op == "<=" || op == ">=" || op == "==" || op == "!=" || op == "<" || op == ">";
}

// Sorts the pairs by the literal texts of name and value, so two environments with the same
// bindings in any insertion order give one signature. The order is textual, not numeric. A non-map
// or empty environment gives the empty tuple.
Value SciPyCSCCodeGenerator::_env_signature(const Value& env) {
  if (!env.is_map() || env.as_map().empty()) return Value::tuple();
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& [name, value] : env.as_map()) pairs.emplace_back(name.literal(), value.literal());
  std::sort(pairs.begin(), pairs.end());
  ValueVector out;
  out.reserve(pairs.size());
  for (auto& [n, v] : pairs) out.push_back(Value::tuple({Value(std::move(n)), Value(std::move(v))}));
  return Value::tuple(std::move(out));
}

// A map node is keyed by the address of its map storage, so two equal-looking nodes at different
// places get different identities. A copy goes into held_nodes so that storage stays held while
// keys naming its address are in use. A non-map is keyed by its own value.
Value SciPyCSCCodeGenerator::_node_identity(const Value& node) {
  if (!node.is_map()) return Value::tuple({Value("lit"), node});
  const void* id = node.map_ptr().get();
  _logic.held_nodes.emplace(id, node);
  return Value(static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(id)));
}

// An operand that evaluates to a linear form with a numeric constant is keyed by columns, not
// names. Terms naming one column are summed, and std::map orders them by column. So 2*x[1] + 3 and
// 3 + x[1] + x[1] share ("lin", ((c, 2)), 3).
Value SciPyCSCCodeGenerator::_operand_key(const Value& operand, const Value& env) {
  const Value part = logic_unwrap_parens(operand);
  if (!part.is_map()) return Value::tuple({Value("lit"), part});
  try {
    const EvalResult r = _eval_expr(part, env);
    // A coefs map holding "type" is a node, not a form, so it takes the text key.
    if (r.coefs.is_map() && !r.coefs.as_map().contains(Value("type")) && r.value.is_number()) {
      std::map<std::int64_t, double> per_column;
      for (const auto& [key, coef] : r.coefs.as_map()) per_column[_column_of(key)] += coef.as_double();
      ValueVector terms;
      for (const auto& [col, coef] : per_column) {
        // Zero sums are dropped, so x - x + 3 keys like the constant 3.
        if (coef != 0.0) terms.push_back(Value::tuple({Value(col), Value(coef)}));
      }
      return Value::tuple({Value("lin"), Value::tuple(std::move(terms)), Value(r.value.as_double())});
    }
  } catch (const std::exception&) {
    // keyed by its text and the environment below
  }
  // This text key includes the whole environment, so it is shared only under identical bindings.
  return Value::tuple({Value("expr"), Value(part.literal()), _env_signature(env)});
}

Value SciPyCSCCodeGenerator::_comparison_key(const Value& node, const Value& env) {
  const Value op = node.get("op");
  Value a = _operand_key(node.get("left"), env);
  Value b = _operand_key(node.get("right"), env);
  // Only == and != are symmetric, so only they are sorted. a <= b and b >= a still get different
  // keys.
  if ((op == "==" || op == "!=") && logic_key_less(b, a)) std::swap(a, b);
  return Value::tuple({Value("cmp"), op, a, b});
}

// Memoized per node identity and environment only while _logic.active. Outside a pass, every call
// rebuilds the key.
Value SciPyCSCCodeGenerator::_struct_key(const Value& node, const Value& env) {
  const Value n = logic_unwrap_parens(node);
  if (!n.is_map()) return Value::tuple({Value("lit"), n});
  Value memo_key;
  if (_logic.active) {
    memo_key = Value::tuple({_node_identity(n), _env_signature(env)});
    if (const Value* hit = _logic.key_memo.as_map().find(memo_key)) return *hit;
  }
  // Commutative operators sort their two sub-keys, so a && b and b && a share one key.
  auto sorted_pair = [](Value a, Value b) {
    if (logic_key_less(b, a)) std::swap(a, b);
    return Value::tuple({a, b});
  };
  auto truth_operand = [](const Value& side) {
    const Value s = logic_unwrap_parens(side);
    if (_is_bool_expr(s)) return true;
    const Value t = s.get("type");
    return t == "implies" || t == "aux_var" || (t == "constraint" && logic_is_comparison_op(s.get("op")));
  };
  Value key;
  const Value t = n.get("type");
  const Value op = n.get("op");
  const bool comparison =
      (t == "binop" || t == "constraint") && logic_is_comparison_op(op);
  // Both sides truth-valued: keyed as xnor/xor of the sorted sub-keys, the same case the encoder
  // turns into an xor binary.
  if (comparison && (op == "==" || op == "!=") && truth_operand(n.get("left")) && truth_operand(n.get("right"))) {
    key = Value::tuple({Value(op == "==" ? "xnor" : "xor"),
                        sorted_pair(_struct_key(n.at("left"), env), _struct_key(n.at("right"), env))});
  } else if (comparison) {
    // An atom v == 0/1 (or v != 0/1) over a 0/1 column is the column or its negation.
    if (op == "==" || op == "!=") {
      const Value& left = n.get("left");
      const Value& right = n.get("right");
      const bool var_left = logic_is_var_ref(left) && logic_is_num01(right);
      if (var_left || (logic_is_var_ref(right) && logic_is_num01(left))) {
        const Value& var = var_left ? left : right;
        const double v = (var_left ? right : left).get("value").as_double();
        const std::string vkey = _var_key_of(var, env);
        const Value* col = var_indices.as_map().find(Value(vkey));
        if (col && logic::is_01_column(*this, col->as_int())) {
          const bool positive = (v == 1.0) == (op == "==");
          key = Value::tuple({Value("atom"), Value(vkey), Value(positive ? 1 : 0)});
        }
      }
    }
    // Also reached when the variable has no column yet or is not 0/1.
    if (key.is_none()) key = _comparison_key(n, env);
  } else if (logic_is_var_ref(n) && n.get("sem_type") == "boolean") {
    key = Value::tuple({Value("atom"), Value(_var_key_of(n, env)), Value(1)});
  } else if (t == "boolean_literal") {
    // Every true literal shares ("const", true), and every false literal shares ("const", false).
    key = Value::tuple({Value("const"), Value(n.get("value").truthy())});
  } else if (t == "aux_var") {
    key = Value::tuple({Value("aux"), n.get("name")});
  } else if (t == "not") {
    // Negations nest, so !!x keeps a key of its own, distinct from x.
    key = Value::tuple({Value("not"), _struct_key(n.at("value"), env)});
  } else if (t == "and" || t == "or") {
    Value a = _struct_key(n.at("left"), env);
    Value b = _struct_key(n.at("right"), env);
    // The tag is the node's own type text, so an and and an or over the same parts differ.
    key = Value::tuple({t, sorted_pair(a, b)});
  } else if (t == "implies") {
    // The key of the disjunction (not left) or right that encodes it.
    Value a = Value::tuple({Value("not"), _struct_key(n.at("left"), env)});
    Value b = _struct_key(n.at("right"), env);
    key = Value::tuple({Value("or"), sorted_pair(a, b)});
  } else {
    // Keyed by identity, so an unrecognised node never shares a key with another node.
    key = Value::tuple({Value("unknown"), _node_identity(n)});
  }
  // Stored only when the memo key was built, that is, while the pass is active.
  if (!memo_key.is_none()) _logic.key_memo.as_map().set(memo_key, key);
  return key;
}

}  // namespace ostrel::codegen
