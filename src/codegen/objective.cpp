// The objective pass: the objective vector with its constant offset and
// sense, written as the script's objective section.
#include "codegen/generator.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "codegen/logic/truth.h"

namespace ostrel::codegen {

namespace {

// A node counts as a sum only when it is a map whose "type" is "sum"; for numbers, texts and other
// non-map nodes the test stops before get is called.
bool is_sum(const Value& node) { return node.is_map() && node.get("type") == "sum"; }

// Starting extreme in _objective_bound_term: -infinity for a maximum and +infinity for a minimum,
// so the first argument's bounds always replace it.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The objective's columns grow while it is built (the columns of its
// maxima and minima).
void add_terms(std::vector<double>& work, const SciPyCSCCodeGenerator::LinearForm& form) {
  // Repeated columns add up, so the terms x and 2x leave 3 in x's slot; a column past the end
  // grows work with zeros first.
  for (const auto& [col, coef] : form.terms) {
    if (static_cast<std::size_t>(col) >= work.size()) work.resize(col + 1, 0.0);
    work[col] += coef;
  }
}

}  // namespace

// Order matters: the offset and both bound lists are reset, then the expression is accumulated,
// the bound weights are checked before any negation, NaNs are refused, and only then is the
// maximise sign applied and c stored.
void SciPyCSCCodeGenerator::_build_objective() {
  _add_code_line("# Objective vector c");
  // One zero per column known now; columns created while accumulating (maxl/minl values) extend it
  // through add_terms and the resize below.
  std::vector<double> work(var_names.size(), 0.0);
  obj_const_offset = 0.0;
  _objective_bounds.clear();
  _objective_bound_rows.clear();
  // A model without an objective is a feasibility problem: zero vector.
  const Value objective = ast.get("objective");
  bool maximize = false;
  if (!objective.is_none()) {
    const Value& type = objective.at("type");
    const Value& expression = objective.at("expression");
    maximize = type == "maximize";
    at_node(objective, [&] {
      _accumulate_objective(expression, work);
      // After this every column has a slot, so work[b.col] in _check_objective_bounds is in range
      // even for a column that got no objective term.
      work.resize(var_names.size(), 0.0);  // the columns of the bounds
      _check_objective_bounds(work, maximize);
      // the solver takes no objective coefficient that is not a number
      for (double v : work) {
        // inf - inf and 0 * inf both give NaN, which is what this loop catches.
        if (std::isnan(v)) {
          throw ModelError("a coefficient of the objective is not a number (it computes to infinity - infinity, "
                           "0 * infinity or the like)");
        }
      }
    });
  }
  // Maximising w is handled as minimising -w; obj_const_offset is not negated here.
  if (maximize) {
    for (double& v : work) v = -v;
  }
  ValueVector entries;
  entries.reserve(work.size());
  for (double v : work) entries.emplace_back(v);
  // c is filled even when no text is produced; only the written lines depend on _text_output.
  c = Value::list(std::move(entries));
  if (!_text_output) return;  // the lines below are text only
  std::string line = "c = ";
  append_double_list(line, work);
  _placeholder_lines.c = _add_placeholder_line(line);
  std::string offset = "objective_offset = ";
  append_double(offset, obj_const_offset);
  _add_code_line(offset);
}

// Each argument is reduced to a linear form, and the bound of the result is the max (or min) of
// the argument bounds: max over [0,5] and [2,3] gives lo = max(0,2) = 2, hi = max(5,3) = 5; min
// over the same gives lo = 0, hi = 3.
EvalResult SciPyCSCCodeGenerator::_objective_bound_term(const Value& node, const Value& env, bool is_max) {
  std::vector<LinearForm> forms;
  double lo = is_max ? -kInfinity : kInfinity, hi = lo;
  bool ground = true;
  for (const Value& arg : node.at("args").items()) {
    LinearForm f;
    _add_evaluated(_eval_expr(arg, env), 1.0, f, "objective");
    const auto [l, u] = logic::terms_range(*this, f.terms);
    lo = is_max ? std::max(lo, l + f.constant) : std::min(lo, l + f.constant);
    hi = is_max ? std::max(hi, u + f.constant) : std::min(hi, u + f.constant);
    ground = ground && f.terms.empty();
    forms.push_back(std::move(f));
  }
  // Checked after the loop; with no arguments lo and hi would still be infinite.
  if (forms.empty()) throw ModelError(std::string(is_max ? "maxl()" : "minl()") + " requires at least one argument");
  if (ground) return {Value::map(), Value(lo)};  // lo is then the maximum / minimum
  const Value what = node.get("objective_bound");
  // The new column t takes [lo, hi] as its bounds; each argument then gets a row f <= t for a
  // maximum or t <= f for a minimum.
  const std::int64_t t = logic::new_column(*this, what.str() + "_value", lo, hi, false);
  for (LinearForm& f : forms) {
    // max: f - t <= 0; min: t - f <= 0
    if (!is_max) {
      for (auto& [col, coef] : f.terms) coef = -coef;
      f.constant = -f.constant;
    }
    f.terms.emplace_back(t, is_max ? -1.0 : 1.0);
    _objective_bound_rows.push_back(std::move(f));
  }
  // Recorded so _check_objective_bounds can reject an objective that pulls t the wrong way, since
  // the rows bound t on one side only.
  _objective_bounds.push_back({t, is_max, node});
  // The term stands for t alone: coefficient 1 on t's name and no constant.
  return {Value::map({{var_names.items()[t], Value(1.0)}}), Value(0.0)};
}

void SciPyCSCCodeGenerator::_check_objective_bounds(const std::vector<double>& work, bool maximize) {
  for (const ObjectiveBound& b : _objective_bounds) {
    // the objective must push a maximum down and a minimum up (a zero
    // weight leaves t free above / below, which changes nothing)
    const double weight = maximize ? -work[b.col] : work[b.col];
    // Example: when maximising with work[t] = 2, weight is -2; for a maximum that fails weight >=
    // 0, so the error below is raised.
    if (b.is_max ? weight >= 0.0 : weight <= 0.0) continue;
    const Value what = b.node.get("objective_bound");
    std::string text;
    if (what == "abs") {
      text = "'abs' of an expression with decision variables here is not supported; it is lowered in a "
             "constraint 'abs(e) <= k' and in an objective that keeps it down (minimised with a positive weight, "
             "or maximised with a negative one) only";
    } else {
      text = std::string(b.is_max ? "a maximum ('max', 'maxl')" : "a minimum ('min', 'minl')") +
             " of decision variables is not supported here; in an objective it is lowered when the objective " +
             (b.is_max ? "keeps it down (minimised with a positive weight, or maximised with a negative one)"
                       : "keeps it up (maximised with a positive weight, or minimised with a negative one)");
    }
    // Run under at_node so the message is located at the max/min/abs node, not at the objective as
    // a whole.
    at_node(b.node, [&] { throw with_located_message(ModelError(text), text); });
  }
}

void SciPyCSCCodeGenerator::_accumulate_objective(const Value& expr, std::vector<double>& work) {
  if (is_sum(expr)) {
    _accumulate_objective_sum(expr, work, 1.0);
  } else if (expr.is_map() && expr.get("type") == "binop") {
    _accumulate_objective_binop(expr, work);
  } else {
    LinearForm form;
    _add_evaluated(_eval_expr(expr), 1.0, form, "objective");
    add_terms(work, form);
    obj_const_offset += form.constant;
  }
}

// sign multiplies every term and the constant, so 3 - sum(...) adds each term with -1.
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
      // The end is written with + 1, so the model's end bound is inclusive; a missing start or end
      // leaves that slot empty in the text.
      range_texts.push_back(name + " in range(" + (start.is_none() ? "" : _emit_symbolic_expr(start)) + ", " +
                            (end.is_none() ? "" : _emit_symbolic_expr(end)) + " + 1)");
    } else {
      range_texts.push_back(name + " in " + range.at("name").str());
    }
    // Each iterator is bound to its own name, so the printed body keeps the iterator names instead
    // of values.
    symbolic_env.as_map().set(it.at("iterator"), Value(name));
  }
  std::string ranges;
  for (std::size_t i = 0; i < range_texts.size(); ++i) ranges += (i ? ", " : "") + range_texts[i];
  _add_comment_line("# Symbolic objective: sum(" + _emit_python_expr(expr.at("expression"), symbolic_env) + " for " +
                    ranges + ")");

  // When the compiled path handles the sum nothing more is added; otherwise every binding is read
  // as a direct term or, failing that, evaluated.
  if (_compiled_objective_sum(expr, work, sign)) return;
  LinearForm form;
  const Value& body = expr.at("expression");
  _for_each_sum_term(expr, Value::map(), [&](const Value& env) {
    if (_add_direct_term(body, env, sign, form)) return;
    _add_evaluated(_eval_expr(body, env), sign, form, "objective sum term");
  });
  add_terms(work, form);
  obj_const_offset += form.constant;
}

// Only a + or - with a sum on either side is split; a * or / beside a sum is refused by
// _additive_sign, and a binop with no sum is evaluated whole.
void SciPyCSCCodeGenerator::_accumulate_objective_binop(const Value& expr, std::vector<double>& work) {
  const Value& left = expr.at("left");
  const Value& right = expr.at("right");
  const bool left_sum = is_sum(left);
  const bool right_sum = is_sum(right);
  auto evaluated = [&](const Value& operand, double factor) {
    LinearForm form;
    _add_evaluated(_eval_expr(operand), factor, form, "objective");
    add_terms(work, form);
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
      // The right sum is accumulated, with its comment line, before the left operand is evaluated.
      _accumulate_objective_sum(right, work, factor);
      evaluated(left, 1.0);
    }
    return;
  }
  evaluated(expr, 1.0);
}

}  // namespace ostrel::codegen
