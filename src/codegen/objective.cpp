// The objective pass: the objective vector with its constant offset and
// sense, written as the script's objective section.
#include "codegen/generator.h"

namespace ostrel::codegen {

namespace {

bool is_sum(const Value& node) { return node.is_map() && node.get("type") == "sum"; }

}  // namespace

void SciPyCSCCodeGenerator::_build_objective() {
  _add_code_line("# Objective vector c");
  std::vector<double> work(var_names.size(), 0.0);
  obj_const_offset = 0.0;
  // A model without an objective is a feasibility problem: zero vector.
  const Value objective = ast.get("objective");
  bool maximize = false;
  if (!objective.is_none()) {
    const Value& type = objective.at("type");
    const Value& expression = objective.at("expression");
    at_node(objective, [&] { _accumulate_objective(expression, work); });
    maximize = type == "maximize";
  }
  if (maximize) {
    for (double& v : work) v = -v;
  }
  ValueVector entries;
  entries.reserve(work.size());
  for (double v : work) entries.emplace_back(v);
  c = Value::list(std::move(entries));
  if (!_text_output) return;  // the lines below are text only
  std::string line = "c = ";
  append_double_list(line, work);
  _placeholder_lines.c = _add_placeholder_line(line);
  std::string offset = "objective_offset = ";
  append_double(offset, obj_const_offset);
  _add_code_line(offset);
}

void SciPyCSCCodeGenerator::_accumulate_objective(const Value& expr, std::vector<double>& work) {
  if (is_sum(expr)) {
    _accumulate_objective_sum(expr, work, 1.0);
  } else if (expr.is_map() && expr.get("type") == "binop") {
    _accumulate_objective_binop(expr, work);
  } else {
    LinearForm form;
    _add_evaluated(_eval_expr(expr), 1.0, form, "objective");
    for (const auto& [col, coef] : form.terms) work.at(col) += coef;
    obj_const_offset += form.constant;
  }
}

void SciPyCSCCodeGenerator::_accumulate_objective_sum(const Value& expr, std::vector<double>& work, double sign) {
  const Value& iterators = expr.at("iterators");
  std::vector<std::string> range_texts;
  Value symbolic_env = Value::map();
  for (const Value& it : iterators.items()) {
    const std::string name = it.at("iterator").str();
    const Value& range = it.at("range");
    if (range.at("type") == "range_specifier") {
      const Value start = range.get("start");
      const Value end = range.get("end");
      range_texts.push_back(name + " in range(" + (start.is_none() ? "" : _emit_symbolic_expr(start)) + ", " +
                            (end.is_none() ? "" : _emit_symbolic_expr(end)) + " + 1)");
    } else {
      range_texts.push_back(name + " in " + range.at("name").str());
    }
    symbolic_env.as_map().set(it.at("iterator"), Value(name));
  }
  std::string ranges;
  for (std::size_t i = 0; i < range_texts.size(); ++i) ranges += (i ? ", " : "") + range_texts[i];
  _add_comment_line("# Symbolic objective: sum(" + _emit_python_expr(expr.at("expression"), symbolic_env) + " for " +
                    ranges + ")");

  LinearForm form;
  const Value& body = expr.at("expression");
  _for_each_sum_term(expr, Value::map(), [&](const Value& env) {
    if (_add_direct_term(body, env, sign, form)) return;
    _add_evaluated(_eval_expr(body, env), sign, form, "objective sum term");
  });
  for (const auto& [col, coef] : form.terms) work.at(col) += coef;
  obj_const_offset += form.constant;
}

void SciPyCSCCodeGenerator::_accumulate_objective_binop(const Value& expr, std::vector<double>& work) {
  const Value& left = expr.at("left");
  const Value& right = expr.at("right");
  const bool left_sum = is_sum(left);
  const bool right_sum = is_sum(right);
  auto evaluated = [&](const Value& operand, double factor) {
    LinearForm form;
    _add_evaluated(_eval_expr(operand), factor, form, "objective");
    for (const auto& [col, coef] : form.terms) work.at(col) += coef;
    obj_const_offset += form.constant;
  };
  if (left_sum || right_sum) {
    const Value& op = expr.at("op");
    const double factor = _additive_sign(op, "objective binop");
    if (left_sum && right_sum) {
      _accumulate_objective_sum(left, work, 1.0);
      _accumulate_objective_sum(right, work, factor);
    } else if (left_sum) {
      _accumulate_objective_sum(left, work, 1.0);
      evaluated(right, factor);
    } else {
      _accumulate_objective_sum(right, work, factor);
      evaluated(left, 1.0);
    }
    return;
  }
  evaluated(expr, 1.0);
}

}  // namespace ostrel::codegen
