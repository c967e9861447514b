// Linear accumulation: one side of a linear constraint (sums with
// iterators and filters, + and -, parentheses, names, numbers, anything the
// evaluator reduces) to a linear form over columns.
#include <cmath>

#include "codegen/eval/ground_values.h"
#include "codegen/generator.h"
#include "codegen/logic/truth.h"
#include "codegen/node_kind.h"
#include "codegen/numbers/exact_number.h"

namespace ostrel::codegen {

namespace {

// k * (form) or (form) * k, a sum or a quotient for the form too (2 *
// sum(i in I) (x[i] + v) reaches a row as sum(i in I) 2 * (x[i] + v);
// x[i]/d*2 keeps 2/d exactly).
bool factor_times_form(const Value& node) {
  if (!is_kind(node, "binop") || node.get("op") != "*") return false;
  for (const Value* side : {&node.at("left"), &node.at("right")})
    if (is_kind(*side, "parenthesized_expression") || is_kind(*side, "sum") ||
        (is_kind(*side, "binop") && side->get("op") == "/"))
      return true;
  return false;
}

}  // namespace

double SciPyCSCCodeGenerator::_additive_sign(const Value& op, const char* context) {
  if (op == "+") return 1.0;
  if (op == "-") return -1.0;
  throw _unsupported_operator_error(Value(context), op);
}

void SciPyCSCCodeGenerator::_for_each_sum_term(const Value& sum_node, const Value& env,
                                               const std::function<void(const Value&)>& body) {
  const Value& iterators = sum_node.at("iterators");
  const Value filter = sum_node.get("index_constraint");
  if (!filter.is_none() && _for_each_grouped_sum_term(sum_node, env, filter, body)) return;
  // Level by level, so an inner domain can use the outer values; a filter
  // that cannot be evaluated is an error of the model.
  // The bodies of sum terms only read the environment while they run.
  _for_each_binding(
      iterators, env.is_map() ? env : Value::map(),
      [&](const Value& e) {
        if (!filter.is_none() && !_filter_keeps(filter, e, "sum")) return;
        body(e);
      },
      false, filter);
}

void SciPyCSCCodeGenerator::_add_factor_term(std::int64_t col, const Value& factor, double sign, LinearForm& out) {
  // an integer past 2^53 is no double: the coefficient stays exact
  if (factor.is_int() && (sign == 1.0 || sign == -1.0)) {
    const ExactNumber k = ExactNumber::of_int(factor.as_int());
    if (!k.held_by_double()) {
      out.add_term(col, sign == 1.0 ? k : k.negated());
      return;
    }
  }
  out.terms.emplace_back(col, sign * factor.as_double());
}

bool SciPyCSCCodeGenerator::_add_direct_term(const Value& node, const Value& env, double sign, LinearForm& out) {
  if (const auto col = _direct_var_column(node, env)) {
    out.terms.emplace_back(*col, sign);
    return true;
  }
  if (!is_kind(node, "binop") || node.get("op") != "*") return false;
  const Value left = node.get("left");
  const Value right = node.get("right");
  for (const auto& [var, factor] : {std::pair{right, left}, std::pair{left, right}}) {
    const auto col = _direct_var_column(var, env);
    if (!col) continue;
    if (const Value* v = _direct_param_number(factor, env)) {
      _add_factor_term(*col, *v, sign, out);
      return true;
    }
    // a factor computed from numbers (a[i] / b[i], 7 * 2.3): its exact value
    if (_computed_factor(factor)) {
      const std::optional<ExactNumber> k = _exact_factor(factor, env);
      if (!k) return false;
      out.add_term(*col, sign == 1.0    ? *k
                         : sign == -1.0 ? k->negated()
                                        : written_product(ExactNumber::of_double(sign), *k, false));
      return true;
    }
    const EvalResult r = _eval_expr(factor, env);
    if (!(r.coefs.is_map() && r.coefs.as_map().empty() && r.value.is_number())) return false;
    _add_factor_term(*col, r.value, sign, out);
    return true;
  }
  return false;
}

void SciPyCSCCodeGenerator::_append_times(const LinearForm& part, const ExactNumber& factor, double sign,
                                          bool integers, LinearForm& out) {
  std::size_t next = 0;
  for (std::size_t at = 0; at < part.terms.size(); ++at) {
    const auto [col, coef] = part.terms[at];
    const bool exact = next < part.exact.size() && part.exact[next].first == at;
    const double product = factor.value() * coef;
    // the common case: a product of whole numbers a double holds; decimals
    // multiply as the decimals written (x * 7 * 2.3 is 16.1*x)
    if (!exact && factor.held_by_double() && !ExactNumber::beyond(product) && factor.value() == std::trunc(factor.value()) &&
        coef == std::trunc(coef)) {
      out.terms.emplace_back(col, sign * product);
      continue;
    }
    ExactNumber c = exact ? part.exact[next++].second : ExactNumber::of_double(coef);
    std::int64_t whole = 0;
    if (!c.whole && ExactNumber::integral(c, whole)) c = ExactNumber::of_int(whole);
    const ExactNumber p = written_product(factor, c, integers);
    out.add_term(col, sign == 1.0 ? p : sign == -1.0 ? p.negated() : p.times(ExactNumber::of_double(sign)));
  }
}

void SciPyCSCCodeGenerator::_add_evaluated(const EvalResult& r, double sign, LinearForm& out, const char* what) {
  if (r.coefs.is_map()) {
    const Map& coefs = r.coefs.as_map();
    if (coefs.contains(Value("type")) && coefs.at(Value("type")) == "aux_var") {
      throw ModelError(std::string("Boolean expression used as a number in ") + what +
                       " is not supported yet (it needs a boolean encoding)");
    }
    for (const auto& [key, coef] : coefs) {
      if (coef.is_int()) {
        // a coefficient a double does not hold (an integer past 2^53)
        const ExactNumber c = ExactNumber::of_int(coef.as_int());
        out.add_term(_column_of(key), sign == 1.0 ? c : sign == -1.0 ? c.negated() : c.times(ExactNumber::of_double(sign)));
      } else {
        out.terms.emplace_back(_column_of(key), sign * coef.as_double());
      }
    }
  }
  if (r.value.is_number()) {
    out.constant += sign * r.value.as_double();
  } else if (r.value.is_text()) {
    throw ModelError(std::string("Non-linear or logical term in ") + what + " is not supported here: " +
                     r.value.as_text());
  } else if (!r.value.is_none()) {
    throw ModelError(std::string("Term of ") + what + " is not a number: " + message_value_text(r.value));
  }
}

SciPyCSCCodeGenerator::LinearForm SciPyCSCCodeGenerator::_linear_form(const Value& expr, const Value& env,
                                                                      double sign) {
  LinearForm form;
  const ExactNumber c = _accumulate_exact(expr, env, sign, form);
  refuse_two_to_the_63(c, sign);
  form.written = form.constant == 0.0 ? c : written_sum(ExactNumber::of_double(form.constant), c);
  form.constant += c.value();
  return form;
}

std::pair<Value, double> SciPyCSCCodeGenerator::_accumulate_sum_to_dict(const Value& expr, const Value& env,
                                                                        double sign) {
  const LinearForm form = _linear_form(expr, env, sign).settled();
  Value coefs = Value::map();
  Map& map = coefs.as_map();
  const ValueVector& names = var_names.items();
  for (const auto& [col, coef] : form.terms) {
    Value& slot = map[names.at(col)];
    slot = Value((slot.is_none() ? 0.0 : slot.as_double()) + coef);
  }
  return {coefs, form.constant};
}

void SciPyCSCCodeGenerator::_accumulate_into(const Value& expr, const Value& env, double sign, LinearForm& out) {
  const ExactNumber c = _accumulate_exact(expr, env, sign, out);
  refuse_two_to_the_63(c, sign);
  out.constant += c.value();
}

namespace {

// sign * v: exact for the signs +1 and -1 of + and - chains.
ExactNumber signed_number(const ExactNumber& v, double sign) {
  if (sign == 1.0) return v;
  if (sign == -1.0) return v.negated();
  return ExactNumber::of_double(sign * v.value());
}

}  // namespace

bool SciPyCSCCodeGenerator::_declared_integer(const Value& name, const Value& env) const {
  if (env.is_map() && env.as_map().find(name)) return true;
  return !_integer_parameters || (name.is_text() && _integer_parameters->count(name.as_text()) != 0);
}

bool SciPyCSCCodeGenerator::_written_as_integer(const Value& node, const Value& env) {
  if (!node.is_map()) return false;
  if (node.get("sem_type") == "int") return true;
  const Value kind = node.get("type");
  if (kind == "number") return node.get("value").is_int();
  if (kind == "parenthesized_expression") return _written_as_integer(node.at("expression"), env);
  if (kind == "indexed_name") {
    const Value* v = _direct_param_number(node, env);
    return v && v->is_int() && _declared_integer(node.get("name"), Value());
  }
  if (kind != "name") return false;
  try {
    const LookupResult r = _lookup_var_or_param(node.get("value"), Value(), env);
    return !r.is_variable && !r.is_symbolic && r.integer && _declared_integer(node.get("value"), env);
  } catch (const Error&) {
    return false;
  }
}

bool SciPyCSCCodeGenerator::_integer_coefficients(const Value& node, const Value& env) {
  if (!node.is_map()) return false;
  if (node.get("sem_type") == "int") return true;
  const Value kind = node.get("type");
  if (kind == "parenthesized_expression" || kind == "sum") return _integer_coefficients(node.at("expression"), env);
  if (kind == "uminus") return _integer_coefficients(node.at("value"), env);
  if (kind == "binop") {
    const Value op = node.get("op");
    return (op == "+" || op == "-" || op == "*") && _integer_coefficients(node.at("left"), env) &&
           _integer_coefficients(node.at("right"), env);
  }
  if (kind == "name" || kind == "indexed_name") {
    // a column's coefficient is 1
    const Value name = kind == "name" ? node.get("value") : node.get("name");
    if (!(env.is_map() && env.as_map().find(name))) {
      const Value decls = ast.get("declarations", Value::list());
      for (const Value& decl : decls.items()) {
        if (decl.get("name") != name) continue;
        const Value type = decl.get("type");
        if (type == "dvar" || type == "dvar_indexed") return true;
      }
    }
  }
  return _written_as_integer(node, env);
}

// The terms go to `out`; the constant is returned, computed as the
// expression writes it: a + b and (a) are folded operand by operand
// (brackets kept, integers exact, other numbers as the decimals written:
// written_sum), so `(1e12 - 0.1) - (1e12 - 0.1) + 2.5` is 2.5 here as in a
// bound read from the same row, and `5.0622 - 5` is 0.0622.
ExactNumber SciPyCSCCodeGenerator::_accumulate_exact(const Value& expr, const Value& env, double sign,
                                                     LinearForm& out) {
  const Value& kind = expr.at("type");
  // what adds its constant to out.constant itself, taken apart from the rest
  auto apart = [&](auto&& add) {
    const double before = out.constant;
    out.constant = 0.0;
    add();
    const double c = out.constant;
    out.constant = before;
    return ExactNumber::of_double(c);
  };
  // a ground part (numbers and data): the evaluator of ground expressions
  if (const std::optional<ExactNumber> v = _ground_number(expr, env)) return signed_number(*v, sign);
  if (kind == "sum") return _accumulate_sum_expr(expr, env, sign, out);
  // a product of numbers (7 * 2.3): exact, as their sum is
  if (kind == "binop" && expr.get("op") == "*" && _computed_factor(expr) && !logic::may_name_columns(*this, expr, env))
    if (const std::optional<ExactNumber> v = _exact_factor(expr, env)) return signed_number(*v, sign);
  // k * (form), (form) * k and k * sum(...) with k a number: the form read
  // as a form, its constant times k exactly (2 * (x + v) keeps v's digits)
  if (kind == "binop" && expr.get("op") == "*" && !logic::is_truth_node(expr)) {
    const Value& left = expr.at("left");
    const Value& right = expr.at("right");
    for (const auto& [form_node, factor_node] : {std::pair{&right, &left}, std::pair{&left, &right}}) {
      // (also a product or quotient of columns and numbers, x * 7 * 2.3, and
      // any form times a factor computed from numbers, (7 * 2.3) * x)
      const bool product = (is_kind(*form_node, "binop") && (form_node->get("op") == "*" || form_node->get("op") == "/")) ||
                           is_kind(*form_node, "uminus");
      if (!(is_kind(*form_node, "parenthesized_expression") || is_kind(*form_node, "sum") || product ||
            _computed_factor(*factor_node)) ||
          logic::holds_logic(*form_node) || logic::holds_logic(*factor_node))
        continue;
      const EvalResult k = _eval_expr(*factor_node, env);
      if (!(k.coefs.is_map() && k.coefs.as_map().empty() && k.value.is_number())) continue;
      ExactNumber factor = ExactNumber::of(k.value);
      if (_computed_factor(*factor_node))
        if (const std::optional<ExactNumber> e = _exact_factor(*factor_node, env)) factor = *e;
      // (the evaluator hands small integers on as doubles: an int-typed
      // factor is its integer)
      std::int64_t whole_factor = 0;
      const bool integer = _written_as_integer(*factor_node, env);
      if (!factor.whole && integer && ExactNumber::integral(factor, whole_factor))
        factor = ExactNumber::of_int(whole_factor);
      factor.integer = integer;
      LinearForm part;
      const ExactNumber c = _accumulate_exact(*form_node, env, 1.0, part);
      const bool integers = expr.get("sem_type") == "int";
      // (an integer times a form of integer coefficients over float
      // columns multiplies integers too)
      bool integer_factors = integers;
      if (!integers && factor.integer) {
        double largest = 0.0;
        for (const auto& [col, coef] : part.terms) largest = std::max(largest, std::fabs(coef));
        integer_factors = largest * std::fabs(factor.value()) >= 0x1p63 && _integer_coefficients(*form_node, env);
      }
      _append_times(part, factor, sign, integer_factors, out);
      return signed_number(written_product(factor, c, integers), sign);
    }
  }
  // (form) / k with k a number, also under a minus or times a factor
  // (-(x/3), x/3*2): each coefficient and the constant the exact quotient
  // (x/3 has 1/3, which no double holds: the merge of the row reads it
  // exactly); a ground quotient is the evaluator's
  if (kind == "uminus" || (kind == "binop" && (expr.get("op") == "/" || expr.get("op") == "*"))) {
    if (std::optional<ExactNumber> c = _quotient_term(expr, env, sign, out)) return *c;
  }
  // -(form): the form read with its sign turned, its constant folded as
  // written (-(12*(x - 0.3)) has the constant 3.6, not 12 * 0.3 in doubles)
  if (kind == "uminus" && (sign == 1.0 || sign == -1.0) && !logic::holds_logic(expr)) {
    const Value& inner = expr.at("value");
    if (is_kind(inner, "parenthesized_expression") || is_kind(inner, "binop") || is_kind(inner, "sum"))
      return _accumulate_exact(inner, env, -sign, out);
  }
  // (a sum beside + or - folds below, its constant exact as the others)
  if (kind == "binop" && (is_kind(expr.at("left"), "sum") || is_kind(expr.at("right"), "sum")) &&
      !logic::is_truth_node(expr) && expr.get("op") != "+" && expr.get("op") != "-") {
    return apart([&] { _accumulate_binop_with_sum(expr, env, sign, out); });
  }
  if (kind == "name") {
    // An unresolvable name is an error of the model, never a silent zero.
    const Value name = expr.get("value");
    const LookupResult r = _lookup_var_or_param(name, Value(), env);
    if (r.is_variable) {
      out.terms.emplace_back(_column_of(r.value_or_varname), sign);
      return ExactNumber::no_constant();
    }
    if (!r.is_symbolic && r.value_or_varname.is_number())
      return signed_number(
          ExactNumber::of(r.value_or_varname).written_integer(r.integer && _declared_integer(name, env)), sign);
    throw ModelError("Name '" + name.str() + "' has no numeric value in a linear expression");
  }
  if (kind == "number") {
    const Value v = expr.get("value", Value(0.0));
    return signed_number(
        v.is_int() ? ExactNumber::of_int(v.as_int()).written_integer(true) : ExactNumber::of_double(v.to_double()),
        sign);
  }
  if (kind == "binop" && (expr.get("op") == "+" || expr.get("op") == "-")) {
    const bool minus = expr.get("op") == "-";
    const ExactNumber l = _accumulate_exact(expr.at("left"), env, sign, out);
    const ExactNumber r = _accumulate_exact(expr.at("right"), env, minus ? -sign : sign, out);
    // integers as written (l and r come signed): a op b, refused beyond
    // 64 bits, then signed; so too two integers beside a float column
    // (x + v + 1: v + 1 is a step of integers)
    const bool integers = expr.get("sem_type") == "int" || (l.integer && r.integer);
    if (!integers || (sign != 1.0 && sign != -1.0)) return written_sum(l, r);
    return integer_chain_step(l, r, minus, sign);
  }
  if (kind == "parenthesized_expression") return _accumulate_exact(expr.at("expression"), env, sign, out);
  if (kind != "indexed_name" && logic::holds_logic(expr)) {
    bool taken = false;
    ExactNumber exact = ExactNumber::no_constant();
    const ExactNumber c = apart([&] { taken = logic::accumulate_logic_term(*this, expr, env, sign, out, &exact); });
    // a truth counts 0 or 1 (a binary equal to it), maxl/minl a column of its own
    if (taken) return c.sign() == 0 ? exact : written_sum(c, exact);
  }
  if (_add_direct_term(expr, env, sign, out)) return ExactNumber::no_constant();
  if (const Value* v = _direct_param_number(expr, env))
    return signed_number(
        ExactNumber::of(*v).written_integer(v->is_int() && _declared_integer(expr.get("name"), Value())), sign);
  // indexed names and everything else: the evaluator's linear reduction
  const EvalResult r = _eval_expr(expr, env);
  // (an element of an int array the direct reading does not take, a["a"],
  // is one of the array's integers)
  const bool integer = expr.get("sem_type") == "int" ||
                       (kind == "indexed_name" && _integer_parameters && _declared_integer(expr.get("name"), Value()));
  if (r.value.is_int()) {
    const ExactNumber c = signed_number(ExactNumber::of_int(r.value.as_int()).written_integer(integer), sign);
    _add_evaluated(EvalResult{r.coefs, Value()}, sign, out, "a linear expression");
    return c;
  }
  const std::size_t before = out.terms.size();
  const ExactNumber c = apart([&] { _add_evaluated(r, sign, out, "a linear expression"); });
  // a form with columns and no constant (x/2): the 0 of no constant
  if (c.sign() == 0 && out.terms.size() != before) return ExactNumber::no_constant();
  return c.written_integer(integer);
}

std::optional<ExactNumber> SciPyCSCCodeGenerator::_quotient_form(const Value& expr, const Value& env, double sign,
                                                                  LinearForm& out) {
  const Value& left = expr.at("left");
  const Value& right = expr.at("right");
  if (logic::is_truth_node(expr) || logic::holds_logic(left) || logic::holds_logic(right)) return std::nullopt;
  const EvalResult k = _eval_expr(right, env);
  if (!(k.coefs.is_map() && k.coefs.as_map().empty() && k.value.is_number())) return std::nullopt;
  const ExactNumber divisor = ExactNumber::of(k.value);
  // (a divisor near 0 is the evaluator's error, as are infinities)
  if (!(std::fabs(divisor.value()) >= 1e-12) || !std::isfinite(divisor.value())) return std::nullopt;
  LinearForm part;
  const ExactNumber c = _accumulate_exact(left, env, 1.0, part);
  if (part.terms.empty()) {
    // a ground quotient in a form: the exact quotient of the numbers as
    // written (30*(29999993/30) - 29999993 is 0, not the 1.2e-9 of doubles)
    if (part.constant != 0.0 || !std::isfinite(c.value())) return std::nullopt;
    return signed_number(written_quotient(c.written_integer(false), divisor), sign);
  }
  std::size_t next = 0;
  for (std::size_t at = 0; at < part.terms.size(); ++at) {
    const auto [col, coef] = part.terms[at];
    const bool exact = next < part.exact.size() && part.exact[next].first == at;
    const ExactNumber q = written_quotient(exact ? part.exact[next++].second : ExactNumber::of_double(coef), divisor);
    out.add_term(col, signed_number(q, sign));
  }
  const ExactNumber constant = written_quotient(c.written_integer(false), divisor);
  // a form with columns and no constant (x/2): the 0 of no constant
  if (constant.sign() == 0) return ExactNumber::no_constant();
  return signed_number(constant, sign);
}

std::optional<ExactNumber> SciPyCSCCodeGenerator::_quotient_term(const Value& expr, const Value& env, double sign,
                                                                  LinearForm& out) {
  const Value& kind = expr.at("type");
  auto quotient = [](const Value& node) { return is_kind(node, "binop") && node.get("op") == "/"; };
  if (kind == "uminus") {
    const Value* inner = &expr.at("value");
    while (is_kind(*inner, "parenthesized_expression")) inner = &inner->at("expression");
    if (!quotient(*inner)) return std::nullopt;
    return _quotient_form(*inner, env, -sign, out);
  }
  if (quotient(expr)) return _quotient_form(expr, env, sign, out);
  const Value& left = expr.at("left");
  const Value& right = expr.at("right");
  if (!(quotient(left) || quotient(right)) || logic::is_truth_node(expr)) return std::nullopt;
  for (const auto& [form_node, factor_node] : {std::pair{&left, &right}, std::pair{&right, &left}}) {
    if (!quotient(*form_node) || logic::holds_logic(*factor_node)) continue;
    const EvalResult k = _eval_expr(*factor_node, env);
    if (!(k.coefs.is_map() && k.coefs.as_map().empty() && k.value.is_number())) continue;
    LinearForm part;
    const std::optional<ExactNumber> c = _quotient_form(*form_node, env, 1.0, part);
    if (!c) continue;
    const ExactNumber factor = ExactNumber::of(k.value);
    _append_times(part, factor, sign, false, out);
    return signed_number(written_product(factor, *c, false), sign);
  }
  return std::nullopt;
}

// The constant of a sum is folded term by term as a + or - chain folds its
// own (written_sum): integers exact, and refused beyond 64 bits where the
// sum is typed int or its terms' constants are integers as written (the
// v of x[i] + v); decimals as written. A body that is itself a + or -
// chain or a bracket (x[i] + v) is read as a form, so its integers are
// exact too.
ExactNumber SciPyCSCCodeGenerator::_accumulate_sum_expr(const Value& expr, const Value& env, double sign,
                                                        LinearForm& out, const char* what) {
  bool integers = expr.get("sem_type") == "int";
  ExactNumber whole = ExactNumber::no_constant();   // the sum as written (unsigned)
  ExactNumber folded = ExactNumber::no_constant();  // the signed terms, folded as written
  _for_each_sum_term(expr, env, [&](const Value& loop_env) {
    const Value& body = expr.at("expression");
    if (_add_direct_term(body, loop_env, sign, out)) return;
    ExactNumber c;
    if (logic::holds_logic(body) || is_kind(body, "parenthesized_expression") || is_kind(body, "sum") ||
        is_kind(body, "uminus") ||
        (is_kind(body, "binop") && (body.get("op") == "+" || body.get("op") == "-" || body.get("op") == "/")) ||
        factor_times_form(body)) {
      // Comparisons and connectives over decision variables count 0 or 1
      // each (counting and weighted boolean sums).
      // (a truth of numbers is an integer, 0 or 1)
      const bool truths = holds_variable_logic(*this, body);
      if (truths) integers = false;
      c = _accumulate_exact(body, loop_env, sign, out);
      if (truths) c.integer = false;
    } else {
      const EvalResult r = _eval_expr(body, loop_env);
      if (!r.value.is_number()) integers = false;
      _add_evaluated(EvalResult{r.coefs, r.value.is_number() ? Value() : r.value}, sign, out, what);
      if (!r.value.is_number()) return;
      c = signed_number(ExactNumber::of(r.value).written_integer(integers), sign);
    }
    if (whole.integer) whole = whole.plus(sign == -1.0 ? c.negated() : c, false, integers);
    folded = written_sum(folded, c);
  });
  if (whole.integer && (sign == 1.0 || sign == -1.0)) return signed_number(whole, sign);
  return folded;
}

void SciPyCSCCodeGenerator::_accumulate_binop_with_sum(const Value& expr, const Value& env, double sign,
                                                       LinearForm& out) {
  const Value op = expr.get("op");
  const Value left = expr.get("left");
  const Value right = expr.get("right");
  auto operand = [&](const Value& node) {
    LinearForm part;
    if (is_kind(node, "sum")) {
      part.constant += _accumulate_sum_expr(node, env, 1.0, part).value();
    } else if (logic::holds_logic(node)) {
      _accumulate_into(node, env, 1.0, part);
    } else {
      _add_evaluated(_eval_expr(node, env), 1.0, part, "a linear expression");
    }
    return part;
  };
  const LinearForm l = operand(left);
  const LinearForm r = operand(right);
  if (op == "*" || op == "/") {
    // x * sum(i in I) c[i], sum(...) * k, x / count(...): one side is a
    // factor without decision variables
    auto scaled = [&](const LinearForm& form, double k) {
      _append_times(form, ExactNumber::of_double(k), sign, false, out);
      out.constant += sign * (k * form.constant);
    };
    if (op == "/") {
      if (!r.terms.empty()) throw _unsupported_type_error("nonlinear term", "division by variable");
      if (std::fabs(r.constant) < 1e-12) throw ModelError("Division by zero");
      // divided as written (a reciprocal first would round twice)
      for (const auto& [col, coef] : l.terms) out.terms.emplace_back(col, sign * (coef / r.constant));
      out.constant += sign * (l.constant / r.constant);
    } else if (l.terms.empty()) {
      scaled(r, l.constant);
    } else if (r.terms.empty()) {
      scaled(l, r.constant);
    } else {
      throw ModelError("A product of two expressions with decision variables is not linear");
    }
    return;
  }
  const double factor = _additive_sign(op, "binop-with-sum");
  out.append(l, sign);
  out.append(r, sign * factor);
  out.constant += sign * (l.constant + factor * r.constant);
}

}  // namespace ostrel::codegen
