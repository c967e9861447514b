// Dense disjunction and conjunction rows: a list of comparisons written as
// rows of the generator's own dense matrices (A_ub/b_ub, A_eq/b_eq), with
// one flag per disjunct and a covering row for a disjunction. Every member
// gets rows: a strict member uses the margin (_strict_margin: 1 over
// integer forms), a non-strict one is exact, and "!=" is "<" or ">", with a
// flag for each side.
#include "codegen/generator.h"
#include "codegen/logic/keys.h"

namespace ostrel::codegen {

namespace {

void check_arguments(const Value& comparisons, const Value& env) {
  if (!comparisons.is_list()) throw TypeError("comparisons must be a list");
  if (!env.is_none() && !env.is_map()) throw TypeError("env must be a dict or None");
}

}  // namespace

void SciPyCSCCodeGenerator::_linearize_or(const Value& comparisons, const Value& env_in) {
  check_arguments(comparisons, env_in);
  _materialize_dense_fields();
  const Value env = env_in.is_map() && !env_in.as_map().empty() ? env_in : Value::map();
  std::vector<std::int64_t> flags;
  auto dense_row = [&](const LinearForm& f, double sign, std::int64_t flag, double m_coef, double rhs) {
    ValueVector row(var_names.size(), Value(0.0));
    for (const auto& [col, coef] : f.terms) row[col] = Value(row[col].as_double() + sign * coef);
    row[flag] = Value(row[flag].as_double() + m_coef);
    A_ub.as_list().push_back(Value::list(std::move(row)));
    b_ub.as_list().push_back(Value(rhs));
  };
  for (const Value& comparison : comparisons.items()) {
    const Value op = comparison.get("op");
    std::vector<std::string> sides;
    if (op == "!=") {
      sides = {"<", ">"};
    } else {
      sides = {op.is_text() ? op.as_text() : std::string()};
    }
    for (const std::string& side_op : sides) {
      const std::int64_t flag = _column_of(Value(_ensure_aux_binary("or_flag")));
      flags.push_back(flag);
      if (!logic_is_comparison_op(Value(side_op))) {
        throw ModelError("Unsupported comparison operator in a disjunction: " + op.str());
      }
      const double M = _big_m_for_comparison(comparison, env);
      const LinearForm f = _comparison_difference(comparison, env);
      const double k = f.constant;
      const double m = _strict_margin(f);
      // With the flag at 1 the member holds; at 0 its rows are relaxed by M.
      if (side_op == "<=" || side_op == "==") dense_row(f, 1.0, flag, M, M - k);
      if (side_op == ">=" || side_op == "==") dense_row(f, -1.0, flag, M, M + k);
      if (side_op == "<") dense_row(f, 1.0, flag, M, M - m - k);
      if (side_op == ">") dense_row(f, -1.0, flag, M, M - m + k);
    }
  }
  if (flags.empty()) return;
  ValueVector cover(var_names.size(), Value(0.0));
  for (std::int64_t flag : flags) cover[flag] = Value(cover[flag].as_double() - 1.0);
  A_ub.as_list().push_back(Value::list(std::move(cover)));
  b_ub.as_list().push_back(Value(-1.0));
}

void SciPyCSCCodeGenerator::_expand_and(const Value& comparisons, const Value& env_in) {
  check_arguments(comparisons, env_in);
  _materialize_dense_fields();
  const Value env = env_in.is_map() && !env_in.as_map().empty() ? env_in : Value::map();
  auto dense_row = [&](Value& matrix, Value& rhs_list, const LinearForm& f, double sign,
                       std::optional<std::pair<std::int64_t, double>> extra, double rhs) {
    ValueVector row(var_names.size(), Value(0.0));
    for (const auto& [col, coef] : f.terms) row[col] = Value(row[col].as_double() + sign * coef);
    if (extra) row[extra->first] = Value(row[extra->first].as_double() + extra->second);
    matrix.as_list().push_back(Value::list(std::move(row)));
    rhs_list.as_list().push_back(Value(rhs));
  };
  for (const Value& comparison : comparisons.items()) {
    const LinearForm f = _comparison_difference(comparison, env);
    const Value& op = comparison.at("op");
    const double k = f.constant;
    const double m = _strict_margin(f);
    if (op == "==") {
      dense_row(A_eq, b_eq, f, 1.0, std::nullopt, -k);
    } else if (op == "<=") {
      dense_row(A_ub, b_ub, f, 1.0, std::nullopt, -k);
    } else if (op == ">=") {
      dense_row(A_ub, b_ub, f, -1.0, std::nullopt, k);
    } else if (op == "<") {
      dense_row(A_ub, b_ub, f, 1.0, std::nullopt, -m - k);
    } else if (op == ">") {
      dense_row(A_ub, b_ub, f, -1.0, std::nullopt, -m + k);
    } else if (op == "!=") {
      // f <= -m when g = 0, f >= m when g = 1.
      const double M = _big_m_for_comparison(comparison, env);
      const std::int64_t g = _column_of(Value(_ensure_aux_binary("neq_flag")));
      dense_row(A_ub, b_ub, f, 1.0, std::make_pair(g, -M), -m - k);
      dense_row(A_ub, b_ub, f, -1.0, std::make_pair(g, M), M - m + k);
    } else {
      throw ModelError("Unsupported comparison operator in a conjunction: " + op.str());
    }
  }
}

}  // namespace ostrel::codegen
