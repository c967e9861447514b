// The objective pass: the objective vector with its constant offset and
// sense, written as the script's objective section.
#include "codegen/generator.h"
#include "codegen/node_kind.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "codegen/eval/ground_values.h"
#include "codegen/logic/truth.h"

namespace ostrel::codegen {

namespace {

bool is_sum(const Value& node) { return node.is_map() && node.get("type") == "sum"; }

constexpr double kInfinity = std::numeric_limits<double>::infinity();

bool is_additive(const Value& node) {
  return is_kind(node, "binop") && (node.get("op") == "+" || node.get("op") == "-");
}

// Whether a node at or below `node` (through lists and maps) satisfies `is`.
template <typename Is>
bool holds_node(const Value& node, const Is& is) {
  if (node.is_list()) {
    for (const Value& x : node.as_list())
      if (holds_node(x, is)) return true;
    return false;
  }
  if (!node.is_map()) return false;
  if (is(node)) return true;
  for (const auto& [k, x] : node.as_map())
    if (holds_node(x, is)) return true;
  return false;
}

bool holds_sum(const Value& node) {
  return holds_node(node, [](const Value& n) { return is_sum(n); });
}

// The terms of a chain of + and - (parentheses around it taken off), each
// with its sign. A part with neither truths nor sums stays one term, its
// constant computed as written (2.5 + ((1e12 - 0.1) - (1e12 - 0.1)) is 2.5).
void additive_terms(const Value& node, double sign, std::vector<std::pair<Value, double>>& out) {
  if ((is_additive(node) || is_kind(node, "parenthesized_expression")) && !logic::holds_logic(node) &&
      !holds_sum(node)) {
    out.emplace_back(node, sign);
  } else if (is_additive(node)) {
    additive_terms(node.get("left"), sign, out);
    additive_terms(node.get("right"), node.get("op") == "-" ? -sign : sign, out);
  } else if (is_kind(node, "parenthesized_expression") && node.get("expression").is_map()) {
    additive_terms(node.get("expression"), sign, out);
  } else {
    out.emplace_back(node, sign);
  }
}

// The objective's columns grow while it is built (the columns of its
// maxima and minima).
void add_terms(std::vector<double>& work, SciPyCSCCodeGenerator::LinearForm& form) {
  // (coefficients a double does not hold merged exactly first, in place;
  // what the merge leaves no double of, x/3, is its nearest double)
  if (!form.exact.empty()) form.settle();
  for (const auto& [col, coef] : form.terms) {
    if (static_cast<std::size_t>(col) >= work.size()) work.resize(col + 1, 0.0);
    work[col] += coef;
  }
}

// The solver reads a cost of this magnitude or more as infinite.
constexpr double kSolverInfiniteCost = 1e20;

// A cost the solver would read as infinite is refused (the objective it
// would solve is another one).
void refuse_infinite_cost(SciPyCSCCodeGenerator& g, std::size_t col, double coef) {
  if (!(std::fabs(coef) >= kSolverInfiniteCost)) return;
  const std::string column = g._column_model_text(static_cast<std::int64_t>(col));
  if (std::isinf(coef))
    throw ModelError("the coefficient of '" + column + "' in the objective computes to " + Value(coef).str() +
                     ", which is no number the solver takes");
  char number[32];
  const auto end = std::to_chars(number, number + sizeof number, coef).ptr;
  throw ModelError("the coefficient " + std::string(number, end) + " of '" + column +
                   "' in the objective is 1e20 or more, which the solver reads as infinite: rescale the objective");
}

bool holds_objective_bound(const Value& node) {
  return holds_node(node, [](const Value& n) { return n.has("objective_bound"); });
}

}  // namespace

void SciPyCSCCodeGenerator::_objective_form(const Value& term, const Value& env, double sign,
                                            std::vector<double>& work, const char* what) {
  LinearForm form;
  ExactNumber k;
  bool read = false;
  // a term of numbers only (a truth of data times an integer, a maxl of
  // numbers) is folded as a row folds it, exactly
  const bool ground = !logic::may_name_columns(*this, term, env);
  if (ground || (!logic::holds_logic(term) && !holds_objective_bound(term))) {
    try {
      // (a term holding sums, with no loops around it, may take the
      // compiled road)
      if (!(env.is_map() && env.as_map().empty() && !ground && holds_sum(term) &&
            _compiled_objective_form(term, sign, form, k)))
        k = _accumulate_exact(term, env, sign, form);
      read = true;
    } catch (const OverflowError&) {
      throw;
    } catch (const Error&) {
      // what the evaluator reads as a whole and a row does not (an entry
      // missing from sparse data counts 0 in a sum the evaluator runs)
      form = LinearForm{};
    }
  }
  if (!read) {
    _add_evaluated(_eval_expr(term, env), sign, form, what);
    k = ExactNumber::of_double(form.constant);
  }
  add_terms(work, form);
  _obj_offset_exact = form_step(_obj_offset_exact, k);
}

void SciPyCSCCodeGenerator::_build_objective() {
  _add_code_line("# Objective vector c");
  std::vector<double> work(var_names.size(), 0.0);
  obj_const_offset = 0.0;
  _obj_offset_exact = ExactNumber::no_constant();
  _objective_bounds.clear();
  _objective_bound_rows.clear();
  _deferred_objective.clear();
  // A model without an objective is a feasibility problem: zero vector.
  const Value objective = ast.get("objective");
  bool maximize = false;
  if (!objective.is_none()) {
    const Value& type = objective.at("type");
    const Value& expression = objective.at("expression");
    maximize = type == "maximize";
    at_node(objective, [&] {
      _accumulate_objective(expression, work);
      work.resize(var_names.size(), 0.0);  // the columns of the bounds
      _check_objective_bounds(work, maximize);
      // the solver takes no objective coefficient that is not a number
      for (std::size_t col = 0; col < work.size(); ++col) {
        if (std::isnan(work[col])) {
          throw ModelError("a coefficient of the objective is not a number (it computes to infinity - infinity, "
                           "0 * infinity or the like)");
        }
        refuse_infinite_cost(*this, col, work[col]);
      }
    });
  }
  if (!objective.is_none()) at_node(objective, [&] { refuse_two_to_the_63(_obj_offset_exact, 1.0); });
  obj_const_offset = _obj_offset_exact.value();
  // (an answer is a number: no objective of infinity or NaN)
  if (!objective.is_none() && !std::isfinite(obj_const_offset))
    at_node(objective, [&] {
      throw ModelError("the constant of the objective computes to " + Value(obj_const_offset).str() +
                       ", which is no number an answer can hold");
    });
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
  _placeholder_lines.objective_offset = _add_placeholder_line(offset);
}

void SciPyCSCCodeGenerator::_objective_term(const Value& node, const Value& env, double sign,
                                            const std::function<void()>& add) {
  const std::size_t bounds = _objective_bounds.size(), rows = _objective_bound_rows.size();
  try {
    add();
  } catch (const ModelError&) {
    if (!logic::holds_logic(node)) throw;
    // a maximum met before the failure keeps its column, without rows and
    // without weight
    _objective_bounds.resize(bounds);
    _objective_bound_rows.resize(rows);
    _deferred_objective.push_back({node, env.is_map() ? env.shallow_copy() : Value::map(), sign});
  }
}

void SciPyCSCCodeGenerator::_post_deferred_objective() {
  bool exact = false;
  for (const ObjectiveBound& b : _objective_bounds) exact = exact || b.exact;
  if (_deferred_objective.empty() && !exact) return;
  const Value objective = ast.get("objective");
  at_node(objective, [&] {
    for (const ObjectiveBound& b : _objective_bounds) {
      if (!b.exact) continue;
      // t equals at least one argument (each form is argument - t, or t - argument)
      logic::Dnf reached;
      for (std::size_t r = b.first_row; r < b.first_row + b.rows; ++r) {
        const LinearForm& f = _objective_bound_rows[r];
        for (logic::Conj& conj :
             logic::compare_form(*this, f.terms, ExactNumber::of_double(f.constant), "==", false, f.exact_coefficients())) {
          reached.push_back(std::move(conj));
        }
      }
      logic::post_dnf(*this, reached);
    }
    LinearForm form;
    ExactNumber deferred = ExactNumber::of_int(0);
    for (const DeferredObjectiveTerm& d : _deferred_objective)
      deferred = written_sum(deferred, _accumulate_exact(d.node, d.env, d.sign, form));
    form.settle();
    const bool maximize = objective.get("type") == "maximize";
    ValueVector& entries = c.as_list();
    if (entries.size() < var_names.size()) entries.resize(var_names.size(), Value(0.0));
    for (const auto& [col, coef] : form.terms) {
      const double v = entries[static_cast<std::size_t>(col)].as_double() + (maximize ? -coef : coef);
      if (std::isnan(v)) {
        throw ModelError("a coefficient of the objective is not a number (it computes to infinity - infinity, "
                         "0 * infinity or the like)");
      }
      refuse_infinite_cost(*this, static_cast<std::size_t>(col), v);
      entries[static_cast<std::size_t>(col)] = Value(v);
    }
    _obj_offset_exact = written_sum(written_sum(_obj_offset_exact, deferred), ExactNumber::of_double(form.constant));
    obj_const_offset = _obj_offset_exact.value();
  });
  if (_text_output && _placeholder_lines.objective_offset) {
    std::string offset = "objective_offset = ";
    append_double(offset, obj_const_offset);
    _set_code_line(*_placeholder_lines.objective_offset, offset);
  }
}

EvalResult SciPyCSCCodeGenerator::_objective_bound_term(const Value& node, const Value& env, bool is_max) {
  std::vector<LinearForm> forms;
  double lo = is_max ? -kInfinity : kInfinity, hi = lo;
  bool ground = true;
  for (const Value& arg : node.at("args").items()) {
    LinearForm f;
    _add_evaluated(_eval_expr(arg, env), 1.0, f, "objective");
    f.settle();
    const auto [l, u] = logic::terms_range(*this, f.terms);
    lo = is_max ? std::max(lo, l + f.constant) : std::min(lo, l + f.constant);
    hi = is_max ? std::max(hi, u + f.constant) : std::min(hi, u + f.constant);
    ground = ground && f.terms.empty();
    forms.push_back(std::move(f));
  }
  if (forms.empty()) throw ModelError(std::string(is_max ? "maxl()" : "minl()") + " requires at least one argument");
  if (ground) return {Value::map(), Value(lo)};  // lo is then the maximum / minimum
  const Value what = node.get("objective_bound");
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
  _objective_bounds.push_back({t, is_max, node, _objective_bound_rows.size() - forms.size(), forms.size()});
  return {Value::map({{var_names.items()[t], Value(1.0)}}), Value(0.0)};
}

void SciPyCSCCodeGenerator::_refuse_objective_bound_limit(const ObjectiveBound& b, const LinearForm& row) {
  for (const auto& [col, coef] : row.terms) {
    if (col == b.col || !(std::fabs(coef) >= kSolverCoefficientLimit)) continue;
    const Value what = b.node.get("objective_bound");
    const std::string name = what == "abs" ? "abs()" : what == "min" ? "minl()" : "maxl()";
    char number[32];
    const auto end = std::to_chars(number, number + sizeof number, std::fabs(coef)).ptr;
    throw ModelError("the coefficient " + std::string(number, end) + " of '" +
                     _column_model_text(col) + "' in this " + name +
                     " of the objective is 1e15 or more, which the solver does not take, and its row cannot be "
                     "divided by a power of ten exactly (the 1 of its value would be 0.1): rescale '" +
                     _column_model_text(col) + "'");
  }
}

void SciPyCSCCodeGenerator::_check_objective_bounds(const std::vector<double>& work, bool maximize) {
  for (ObjectiveBound& b : _objective_bounds) {
    // the objective must push a maximum down and a minimum up (a zero
    // weight leaves t free above / below, which changes nothing)
    const double weight = maximize ? -work[b.col] : work[b.col];
    if (b.is_max ? weight >= 0.0 : weight <= 0.0) continue;
    if (b.node.get("objective_bound") != "abs") {
      // pulled away from its arguments: the constraint pass makes t equal
      // to one of them
      b.exact = true;
      continue;
    }
    // the weight named as it came out of the model and its data (w[i] * abs(...))
    char number[32];
    const auto end = std::to_chars(number, number + sizeof number, work[b.col]).ptr;
    const std::string text = "'abs' of an expression with decision variables here has the weight " +
                             std::string(number, end) + " in the " + (maximize ? "maximised" : "minimised") +
                             " objective, which pulls it up: an objective keeps an 'abs' down only with a positive "
                             "weight when minimised, or a negative one when maximised";
    at_node(b.node, [&] { throw with_located_message(ModelError(text), text); });
  }
}

void SciPyCSCCodeGenerator::_accumulate_objective(const Value& expr, std::vector<double>& work) {
  if (logic::holds_logic(expr) && (is_additive(expr) || is_kind(expr, "parenthesized_expression"))) {
    // term by term, so a term that waits for the constraint pass leaves the
    // others as they are
    std::vector<std::pair<Value, double>> terms;
    additive_terms(expr, 1.0, terms);
    for (const auto& [term, sign] : terms) {
      if (is_sum(term)) {
        _accumulate_objective_sum(term, work, sign);
        continue;
      }
      _objective_term(term, Value::map(), sign, [&] { _objective_form(term, Value::map(), sign, work, "objective"); });
    }
    return;
  }
  if (is_sum(expr)) {
    _accumulate_objective_sum(expr, work, 1.0);
  } else if (expr.is_map() && expr.get("type") == "binop") {
    _accumulate_objective_binop(expr, work);
  } else {
    _objective_term(expr, Value::map(), 1.0, [&] { _objective_form(expr, Value::map(), 1.0, work, "objective"); });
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

  if (_compiled_objective_sum(expr, work, sign)) return;
  LinearForm form;
  const Value& body = expr.at("expression");
  if (!logic::may_name_columns(*this, body, Value::map()) ||
      (!holds_variable_logic(*this, body) && !holds_objective_bound(body))) {
    // the sum read as a row's sum is (its integers exact, refused beyond 64 bits)
    try {
      const ExactNumber k = _accumulate_sum_expr(expr, Value::map(), sign, form, "objective sum term");
      add_terms(work, form);
      _obj_offset_exact = form_step(_obj_offset_exact, k);
      return;
    } catch (const OverflowError&) {
      throw;
    } catch (const Error&) {
      form = LinearForm{};  // read term by term below instead
    }
  }
  _for_each_sum_term(expr, Value::map(), [&](const Value& env) {
    if (_add_direct_term(body, env, sign, form)) return;
    _objective_term(body, env, sign, [&] { _add_evaluated(_eval_expr(body, env), sign, form, "objective sum term"); });
  });
  add_terms(work, form);
  _obj_offset_exact = written_sum(_obj_offset_exact, ExactNumber::of_double(form.constant));
}

void SciPyCSCCodeGenerator::_accumulate_objective_binop(const Value& expr, std::vector<double>& work) {
  const Value& left = expr.at("left");
  const Value& right = expr.at("right");
  const bool left_sum = is_sum(left);
  const bool right_sum = is_sum(right);
  auto evaluated = [&](const Value& operand, double factor) {
    _objective_term(operand, Value::map(), factor,
                    [&] { _objective_form(operand, Value::map(), factor, work, "objective"); });
  };
  const Value& op = expr.at("op");
  if ((left_sum || right_sum) && op != "*" && op != "/") {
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
