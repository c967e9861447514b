// The boolean encoder: a truth-valued tree under an environment becomes one
// binary column equal to the tree's truth, tied to the columns of its parts
// by linking rows. Equal subtrees (equal structural keys) share one binary
// within a constraint pass.
#include "codegen/generator.h"
#include "codegen/logic/keys.h"
#include "codegen/logic/truth.h"

namespace ostrel::codegen {

namespace {

// A node that stands for a truth value.
bool truth_operand(const Value& side) {
  const Value s = logic_unwrap_parens(side);
  if (SciPyCSCCodeGenerator::_is_bool_expr(s)) return true;
  const Value t = s.get("type");
  return t == "implies" || t == "aux_var" || (t == "constraint" && logic_is_comparison_op(s.get("op")));
}

// Linking rows cz*z + cx*x + cy*y <= rhs between a new binary z and the
// binaries x and y. Coefficients of one column add up, so x and y may be one
// column.
class LinkRows {
 public:
  LinkRows(SparseRowStore& store, std::int64_t zc, std::int64_t xc, std::int64_t yc)
      : store_(store), zc_(zc), xc_(xc), yc_(yc) {}
  void operator()(double cz, double cx, double cy, double rhs) {
    row_.clear();
    row_.add(zc_, cz);
    row_.add(xc_, cx);
    row_.add(yc_, cy);
    store_.add_le(row_, rhs);
  }

 private:
  SparseRowStore& store_;
  std::int64_t zc_, xc_, yc_;
  RowBuilder row_;
};

}  // namespace

std::string SciPyCSCCodeGenerator::_bool_expr_var(const Value& node, const Value& env_in) {
  _require_logic_build("The boolean encoding");
  const Value env = env_in.is_map() ? env_in : Value::map();
  const Value memo_key = Value::tuple({_node_identity(node), _env_signature(env)});
  const Value sk = _struct_key(node, env);
  if (const Value* hit = _bool_subtree_cache.as_map().find(sk)) return hit->as_text();
  if (const Value* hit = _logic.expr_memo.as_map().find(memo_key)) return hit->as_text();
  if (!node.is_map()) throw ModelError("Invalid boolean expr node (not a dict): " + node.literal());
  const std::string result = _encode_bool_node(node, env);
  _bool_subtree_cache.as_map().set(sk, Value(result));
  _logic.expr_memo.as_map().set(memo_key, Value(result));
  return result;
}

std::string SciPyCSCCodeGenerator::_encode_bool_node(const Value& node, const Value& env) {
  const Value t = node.get("type");
  const Value op = node.get("op");
  if (t == "aux_var") {
    const Value name = node.at("name");
    const Value* col = var_indices.as_map().find(name);
    if (!col) throw ModelError("Boolean auxiliary variable '" + name.str() + "' has no column");
    _debug([&] { return "[DEBUG] aux_var node already registered: " + name.str() + " (idx=" + col->str() + ")"; });
    return name.str();
  }
  if (t == "parenthesized_expression") return _bool_expr_var(node.get("expression"), env);
  if ((t == "binop" || t == "constraint") && logic_is_comparison_op(op)) {
    const Value left = node.get("left");
    const Value right = node.get("right");
    if ((op == "==" || op == "!=") && truth_operand(left) && truth_operand(right)) {
      const std::string x = _bool_expr_var(left, env);
      const std::string y = _bool_expr_var(right, env);
      return _encode_xor(x, y, op == "==");
    }
    if (op == "==" || op == "!=") {
      // v == 1 is v itself and v == 0 its negation, when v is a 0/1 column.
      const bool var_left = logic_is_var_ref(left) && logic_is_num01(right);
      if (var_left || (logic_is_var_ref(right) && logic_is_num01(left))) {
        const std::string key = _var_key_of(var_left ? left : right, env);
        const Value* col = var_indices.as_map().find(Value(key));
        if (col && logic::is_01_column(*this, col->as_int())) {
          const double v = (var_left ? right : left).get("value").as_double();
          const bool positive = (v == 1.0) == (op == "==");
          return positive ? key : _negation_var(key);
        }
      }
    }
    return _comparison_truth_var(node, env);
  }
  if (logic_is_var_ref(node) && node.get("sem_type") == "boolean") {
    const std::string key = _var_key_of(node, env);
    const std::int64_t col = _column_of(Value(key));
    if (!logic::is_01_column(*this, col)) {
      throw ModelError("Boolean variable '" + _column_model_text(col) + "' is not a 0/1 column");
    }
    return key;
  }
  if (t == "boolean_literal" && node.get("value").is_bool()) {
    const std::string z = _new_aux();
    _fix_binary(z, node.get("value").as_bool() ? 1.0 : 0.0);
    return z;
  }
  if (t == "not") return _negation_var(_bool_expr_var(node.at("value"), env));
  if (t == "and" || t == "or") return _encode_connective(node, env);
  if (t == "implies") {
    // not left or right; the two nodes are held for the pass by the keys.
    const Value negated = Value::map({{"type", "not"}, {"value", node.at("left")}});
    const Value disjunction = Value::map({{"type", "or"}, {"left", negated}, {"right", node.at("right")}});
    return _bool_expr_var(disjunction, env);
  }
  throw with_located_message(ModelError("Unsupported or non-resolvable boolean expression node type: " + t.str() +
                                        " (" + node.literal() + ")"),
                             "this part of a logical constraint has no truth value (use a comparison, a boolean "
                             "variable, or these joined with !, &&, ||, =>)");
}

std::string SciPyCSCCodeGenerator::_encode_connective(const Value& node, const Value& env) {
  const Value left = node.at("left");
  const Value right = node.at("right");
  const std::string x = _bool_expr_var(left, env);
  const std::string y = _bool_expr_var(right, env);
  if (x == y) return x;
  const std::string z = _new_aux();
  const std::int64_t zc = _column_of(Value(z));
  const std::int64_t xc = _column_of(Value(x));
  const std::int64_t yc = _column_of(Value(y));
  LinkRows le(_row_store, zc, xc, yc);
  if (node.get("type") == "and") {
    le(1.0, -1.0, 0.0, 0.0);   // z <= x
    le(1.0, 0.0, -1.0, 0.0);   // z <= y
    le(-1.0, 1.0, 1.0, 1.0);   // z >= x + y - 1
  } else {
    le(-1.0, 1.0, 0.0, 0.0);   // z >= x
    le(-1.0, 0.0, 1.0, 0.0);   // z >= y
    le(1.0, -1.0, -1.0, 0.0);  // z <= x + y
  }
  return z;
}

std::string SciPyCSCCodeGenerator::_encode_xor(const std::string& x, const std::string& y, bool equal) {
  const std::string z = _new_aux();
  const std::int64_t zc = _column_of(Value(z));
  const std::int64_t xc = _column_of(Value(x));
  const std::int64_t yc = _column_of(Value(y));
  LinkRows le(_row_store, zc, xc, yc);
  if (!equal) {
    le(-1.0, 1.0, -1.0, 0.0);  // z >= x - y
    le(-1.0, -1.0, 1.0, 0.0);  // z >= y - x
    le(1.0, -1.0, -1.0, 0.0);  // z <= x + y
    le(1.0, 1.0, 1.0, 2.0);    // z <= 2 - x - y
  } else {
    le(-1.0, 1.0, 1.0, 1.0);   // z >= x + y - 1
    le(-1.0, -1.0, -1.0, -1.0);  // z >= 1 - x - y
    le(1.0, 1.0, -1.0, 1.0);   // z <= 1 - x + y
    le(1.0, -1.0, 1.0, 1.0);   // z <= 1 + x - y
  }
  return z;
}

void SciPyCSCCodeGenerator::_encode_truth_constraint(const Value& tree, double value, const Value& env) {
  _fix_binary(_bool_expr_var(tree, env), value);
}

}  // namespace ostrel::codegen
