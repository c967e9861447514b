// The constraint linearizer: one constraint node under an iterator
// environment becomes rows of the sparse row store. Linear comparisons,
// simple bounds, forall, side normalisation and the plain disequalities are
// handled here; implications, truths compared with literals, general
// disequalities and strict comparisons go to the logical handlers
// (codegen/logic), and truths or maxl/minl inside arithmetic reach them
// through the linear accumulator. No constraint is ever dropped.
#include <cmath>
#include <limits>

#include "codegen/eval/eval_support.h"
#include "codegen/generator.h"
#include "codegen/logic/truth.h"
#include "codegen/node_kind.h"
#include "codegen/numbers/decimal_arith.h"

namespace ostrel::codegen {

namespace {

bool is_var(const Value& n) { return is_kind(n, "name") || is_kind(n, "indexed_name"); }
bool is_num(const Value& n) { return is_kind(n, "number"); }

bool one_of(const Value& v, std::initializer_list<const char*> options) {
  for (const char* o : options) {
    if (v.equals_text(o)) return true;
  }
  return false;
}

Value unwrap_parens(Value node) {
  while (is_kind(node, "parenthesized_expression")) node = node.get("expression");
  return node;
}

Value node_of(std::initializer_list<std::pair<Value, Value>> entries) { return Value::map(entries); }

Value bool_literal(bool v) {
  return node_of({{"type", "boolean_literal"}, {"value", v}, {"sem_type", "boolean"}});
}

}  // namespace

void SciPyCSCCodeGenerator::handle_constraint(const Value& constr, const Value& env, const Value&) {
  const Value type = constr.get("type");
  if (type == "constraint") {
    if (_is_unbound_param_node(constr.get("left")) || _is_unbound_param_node(constr.get("right"))) {
      throw ModelError("Constraint references parameter with no data provided");
    }
  }
  const Logger& log = module_logger();
  if (_debug_constraints) log.debug("[SciPyCSCCodeGenerator] handle_constraint: " + constr.str());
  if (type == "constraint" && one_of(constr.get("op"), {">=", "<=", "=="})) {
    try {
      _record_simple_bounds(constr, env);
    } catch (const std::exception&) {
      // a bound that cannot be read is only not recorded
    }
  }
  if (type == "implication_constraint") {
    logic::handle_implication(*this, constr, env);
    return;
  }
  const Value& kind = constr.at("type");
  if (kind == "constraint") {
    _handle_comparison(constr, env);
  } else if (kind == "forall_constraint") {
    _handle_forall(constr, env);
  } else {
    if (_debug_constraints) log.debug("Unsupported constraint type: " + kind.str());
  }
}

std::optional<ValueVector> forall_body_nodes(const Value& forall) {
  if (forall.has("constraint")) return ValueVector{forall.at("constraint")};
  if (forall.has("constraints")) return forall.at("constraints").items();
  return std::nullopt;
}

void SciPyCSCCodeGenerator::_handle_forall(const Value& constr, const Value& env) {
  const Value iterators = constr.get("iterators");
  const Value filter = constr.get("index_constraint");
  if (iterators.is_none())
    throw with_located_message(_unsupported_type_error(Value("forall_constraint"), Value("missing iterators")),
                               "this forall has no iterators");
  const std::optional<ValueVector> nodes = forall_body_nodes(constr);
  if (!nodes)
    throw with_located_message(_unsupported_type_error(Value("forall_constraint"), Value("missing constraint(s)")),
                               "this forall holds no constraint");
  const ValueVector& body = *nodes;
  // Level by level, so an inner domain can use the outer values
  // (forall(i in 1..n, j in i+1..n)).
  _for_each_binding(iterators, env.is_map() ? env : Value::map(), [&](const Value& combo_env) {
    // A filter is decided per combination: one that cannot be evaluated,
    // or that depends on decision variables, is an error of the model
    // (keeping every combination would post constraints the model excludes).
    if (!filter.is_none() && !_filter_keeps(filter, combo_env, "forall")) return;
    for (const Value& node : body) at_node(node, [&] { handle_constraint(node, combo_env); });
  }, true, filter);
}

namespace {

// A filter the lowering left as `T[i][j]... == 1` over a table it computes
// where it is read (a ground part over more combinations than it fills):
// the entry read at once, by the loop values, without the evaluator's walk
// through the subscripts. Nullopt where the filter is not of that shape or
// the entry gives no number (the evaluator then decides, and words any
// refusal).
using ComputedFilter = SciPyCSCCodeGenerator::PassCache::ComputedFilter;

ComputedFilter computed_filter_shape(const Value& filter) {
  ComputedFilter out;
  out.node = filter;
  const Value* type = filter.find_text("type");
  const Value* op = filter.find_text("op");
  if (!type || !type->equals_text("binop") || !op || !op->equals_text("==")) return out;
  const Value& right = filter.at("right");
  const Value& left = filter.at("left");
  if (!is_num(right) || !is_kind(left, "indexed_name")) return out;
  const Value& one = right.at("value");
  const Value& name = left.at("name");
  const Value& dims = left.at("dimensions");
  // (a table over one tuple set is read the tuple-set way: not here)
  if (!one.is_number() || !name.is_text() || !dims.is_list() || dims.size() < 2) return out;
  for (const Value& d : dims.as_list()) {
    if (!is_kind(d, "name_reference_index")) return out;
    out.loop_names.push_back(d.at("name"));
  }
  out.name = name;
  out.map_name = Value(name.as_text() + "__map");
  out.one = one;
  out.usable = true;
  return out;
}

// A number as the evaluator compares it (an int a double holds becomes that
// double); nullopt for anything else, which is left to the evaluator.
std::optional<double> compared_number(const Value& v) {
  if (v.is_int()) {
    const std::int64_t i = v.as_int();
    if (i < -(std::int64_t{1} << 53) || i > (std::int64_t{1} << 53)) return std::nullopt;
    return static_cast<double>(i);
  }
  if (v.is_double() && !std::isnan(v.as_double())) return v.as_double();
  return std::nullopt;
}

// The element of a table that the data holds by the tuple of its indices
// (the tables the front end writes for a membership test, as `f in
// p.legs`), as _resolve_parameter finds it by its tuple key, where it is a
// number; nullopt leaves the filter to the evaluator.
std::optional<bool> data_filter(SciPyCSCCodeGenerator& g, ComputedFilter& shape, const ValueVector& indices) {
  const Map& data = g.data_dict.as_map();
  if (data.find(shape.map_name)) return std::nullopt;
  const Value* datum = data.find(shape.name);
  if (!datum || !datum->is_map()) return std::nullopt;
  if (!shape.declared_for_tuple_key) {
    // a name declared over one dimension may be read the tuple-set way
    // (ExpressionEvaluator::_is_tuple_indexed_name): not here
    bool declared = true;
    try {
      const Value decl = g._find_decl(shape.name);
      if (!decl.is_none()) {
        const Value dims = decl.is_map() ? decl.get("dimensions", Value::list()) : Value();
        declared = dims.is_sequence() && dims.items().size() != 1;
      }
    } catch (const Error&) {
      declared = false;
    }
    shape.declared_for_tuple_key = declared;
  }
  if (!*shape.declared_for_tuple_key) return std::nullopt;
  for (const Value& index : indices) {
    if (g._is_symbolic_text(index)) return std::nullopt;
  }
  if (!g._map_has_tuple_keys(*datum)) return std::nullopt;
  const Value* hit = datum->as_map().find(Value::tuple(indices));
  if (!hit) return std::nullopt;
  const std::optional<double> value = compared_number(*hit);
  const std::optional<double> one = compared_number(shape.one);
  if (!value || !one) return std::nullopt;
  return *value == *one;
}

std::optional<bool> computed_filter(SciPyCSCCodeGenerator& g, const Value& filter, const Value& env) {
  // (a resolver installed for a while, or debug notes, want the evaluator's way)
  if (g._installed_resolve_param_value || g._debug_logging || !filter.is_map() || !env.is_map())
    return std::nullopt;
  // the filter's parts are read once while the passes run (it is read per combination)
  ComputedFilter local;
  ComputedFilter* shape = &local;
  if (g._pass_cache.active) {
    auto [at, fresh] = g._pass_cache.computed_filters.try_emplace(filter.map_ptr().get());
    if (fresh) at->second = computed_filter_shape(filter);
    shape = &at->second;
  } else {
    local = computed_filter_shape(filter);
  }
  if (!shape->usable) return std::nullopt;
  const Value& name = shape->name;
  const Value& one = shape->one;
  ValueVector indices;
  indices.reserve(shape->loop_names.size());
  for (const Value& loop : shape->loop_names) {
    const Value* bound = env.as_map().find(loop);
    if (!bound) return std::nullopt;
    indices.push_back(eval_support::narrow(*bound));
  }
  // a name that columns answer to is read the evaluator's way
  if (g._may_name_columns(name)) return std::nullopt;
  const Value index_list = Value::list(std::move(indices));
  if (g._computed_entry) {
    std::optional<Value> v;
    try {
      v = g._computed_entry(name, index_list);
    } catch (const ModelError&) {
      return std::nullopt;
    } catch (const ValueError&) {
      return std::nullopt;
    }
    if (v) {
      if (!v->is_number()) return std::nullopt;
      return *v == one;
    }
  }
  // no table computed where it is read: the data's
  return data_filter(g, *shape, index_list.as_list());
}

}  // namespace

bool SciPyCSCCodeGenerator::_filter_keeps(const Value& filter, const Value& env, const char* owner) {
  if (const std::optional<bool> keeps = computed_filter(*this, filter, env)) return *keeps;
  const EvalResult r = _eval_expr(filter, env);
  if ((r.coefs.is_map() && !r.coefs.as_map().empty()) || !(r.value.is_number() || r.value.is_none())) {
    throw ModelError(std::string("The filter of a ") + owner + " depends on decision variables or cannot be decided: " +
                     _emit_symbolic_expr(filter));
  }
  return r.value.truthy();
}

void SciPyCSCCodeGenerator::_handle_comparison(const Value& constr, const Value& env) {
  Value left = constr.at("left");
  Value right = constr.at("right");
  Value op = constr.get("op");
  _normalize_sides(constr, left, right, op);
  if (op == "!=") {
    _handle_disequality(left, right, env);
    return;
  }
  if (op == "==" && is_kind(left, "not") && is_kind(right, "boolean_literal")) {
    _handle_negated_comparison(left, right, env);
    return;
  }
  // A truth (comparison, connective, implication) compared with true,
  // false or a number; truths inside arithmetic go through the linear
  // accumulator.
  if (logic::handle_truth_against_literal(*this, left, op, right, env)) return;
  if (logic::handle_var_equals_truth(*this, left, op, right, env)) return;
  // maxl(a, b) <= r is a <= r and b <= r (minl(a, b) >= r likewise): rows
  // of their own, exact as every row (over integer forms rounded from the
  // side's exact value), not a column of the maximum left to the solver's
  // tolerance
  const Value written_op = constr.at("op");
  const bool less = written_op == "<=" || written_op == "<";
  const bool greater = written_op == ">=" || written_op == ">";
  auto extreme_of = [&](const Value& side, const char* kind) {
    const Value n = unwrap_parens(side);
    const Value args = n.get("args");
    return is_kind(n, kind) && args.is_list() && !args.items().empty() ? n : Value();
  };
  for (const auto& [kind, form_left] : {std::pair{"maxl", less}, std::pair{"minl", greater}}) {
    const Value on_left = extreme_of(left, kind);
    if (form_left && !on_left.is_none() && !logic::holds_logic(right)) {
      const Value args = on_left.get("args");
      for (const Value& arg : args.items()) _write_linear_row(arg, right, written_op, env);
      return;
    }
    const Value on_right = extreme_of(right, kind);
    if (!form_left && (less || greater) && !on_right.is_none() && !logic::holds_logic(left)) {
      const Value args = on_right.get("args");
      for (const Value& arg : args.items()) _write_linear_row(left, arg, written_op, env);
      return;
    }
  }
  _write_linear_row(left, right, written_op, env);
}

void SciPyCSCCodeGenerator::_normalize_sides(const Value& constr, Value& left, Value& right, Value& op) {
  Map& node = constr.as_map();
  while (is_kind(left, "parenthesized_expression") && left.get("expression").is_map()) {
    left = left.get("expression");
    node.set("left", left);
  }
  while (is_kind(right, "parenthesized_expression") && right.get("expression").is_map()) {
    right = right.get("expression");
    node.set("right", right);
  }
  auto folds = [&](bool literal) {
    return op == "==" && is_kind(right, "boolean_literal") && right.get("value").is_bool() &&
           right.get("value").as_bool() == literal && is_kind(left, "binop") &&
           left.get("sem_type") == "boolean" && one_of(left.get("op"), {"<=", ">=", "==", "!="});
  };
  if (folds(true)) {
    const Value inner = left;
    node.set("op", inner.at("op"));
    node.set("left", inner.at("left"));
    node.set("right", inner.at("right"));
    left = node.at("left");
    right = node.at("right");
    op = node.get("op");
  }
  if (folds(false)) {
    const Value inner = left;
    const Value comparison =
        node_of({{"type", "constraint"}, {"op", inner.at("op")}, {"left", inner.at("left")},
                 {"right", inner.at("right")}});
    node.set("left", node_of({{"type", "not"}, {"value", comparison}, {"sem_type", "boolean"}}));
    node.set("right", bool_literal(true));
    left = node.at("left");
    right = node.at("right");
    op = node.get("op");
  }
}

void SciPyCSCCodeGenerator::_handle_disequality(const Value& left, const Value& right, const Value& env) {
  auto is_01 = [](const Value& n) {
    return is_num(n) && (n.get("value") == Value(0) || n.get("value") == Value(1));
  };
  const bool left_bool = _is_boolean_var_node(left);
  const bool right_bool = _is_boolean_var_node(right);
  RowBuilder row;
  if (left_bool && right_bool) {
    row.add(_column_of(Value(_var_key_of(left, env))), 1.0);
    row.add(_column_of(Value(_var_key_of(right, env))), 1.0);
    _row_store.add_eq(row, 1.0);
    _add_code_line("# encoded != (boolean xor)");
    return;
  }
  if ((left_bool && is_01(right)) || (right_bool && is_01(left))) {
    const Value& var = left_bool ? left : right;
    const Value& literal = left_bool ? right : left;
    row.add(_column_of(Value(_var_key_of(var, env))), 1.0);
    _row_store.add_eq(row, 1.0 - literal.get("value").to_double());
    _add_code_line("# encoded != (boolean var vs literal)");
    return;
  }
  logic::handle_general_disequality(*this, left, right, env);
}

void SciPyCSCCodeGenerator::_handle_negated_comparison(const Value& left, const Value& right, const Value& env) {
  const Value inner = unwrap_parens(left.get("value"));
  auto rewritten = [](const char* op, const Value& l, const Value& r) {
    return node_of({{"type", "constraint"}, {"op", op}, {"left", l}, {"right", r}});
  };
  // not X == false is X == true.
  if (!right.get("value").truthy()) {
    handle_constraint(rewritten("==", inner, bool_literal(true)), env);
    return;
  }
  if (is_kind(inner, "constraint")) {
    const Value op2 = inner.get("op");
    const Value l = inner.get("left");
    const Value r = inner.get("right");
    // not (L <= R) is L > R, and so on: the strict comparison takes its
    // margin where it is written as a row (1 over integer-valued forms).
    if (op2 == "<=" || op2 == ">=") {
      if (!r.is_map()) throw AttributeError("'" + std::string(r.type_name()) + "' object has no attribute 'get'");
      handle_constraint(rewritten(op2 == "<=" ? ">" : "<", l, r), env);
      return;
    }
    if (op2 == "==") {
      _add_code_line("# encoded != (NOT of ==)");
      handle_constraint(rewritten("!=", l, r), env);
      return;
    }
    if (op2 == "!=") {
      handle_constraint(rewritten("==", l, r), env);
      return;
    }
  }
  handle_constraint(rewritten("==", inner, bool_literal(false)), env);
}

void SciPyCSCCodeGenerator::_write_linear_row(const Value& left, const Value& right, const Value& op,
                                              const Value& env) {
  const LinearForm lhs = _linear_form(left, env);
  const LinearForm rhs = _linear_form(right, env);
  RowBuilder row;
  // (coefficients a double does not hold are merged exactly first)
  const bool exact = !lhs.exact.empty() || !rhs.exact.empty();
  if (exact) {
    const LinearForm both = LinearForm::joined(lhs, rhs, -1.0);
    for (const auto& [col, coef] : both.terms) row.add(col, coef);
    for (const auto& [at, c] : both.exact) row.set_exact(both.terms[at].first, c);
  } else {
    for (const auto& [col, coef] : lhs.terms) row.add(col, coef);
    for (const auto& [col, coef] : rhs.terms) row.add(col, -coef);
  }
  const ExactNumber side = exact_side_difference(rhs.written, lhs.written);
  const double rhs_value = side.value();
  // A side that is not a number (infinity - infinity, 0 * infinity, nan in
  // the data) decides nothing: the solver would only fail on it.
  if (std::isnan(rhs_value)) throw ModelError(logic::kSideNotANumber);
  // An infinite side (a bound of infinity held in the data) decides the row
  // whatever its columns hold: a row that always holds is left out, one that
  // never holds makes the model infeasible.
  if (std::isinf(rhs_value) && (op == "==" || op == "<=" || op == ">=" || op == "<" || op == ">")) {
    const bool holds = rhs_value > 0 ? (op == "<=" || op == "<") : (op == ">=" || op == ">");
    if (!holds) logic::post_infeasible(*this);
    return;
  }
  // So does maxint there (x <= maxint, x <= m with int m = maxint): a
  // bound it sets is no bound.
  if (logic::loose_side_is_maxint(op.as_text(), lhs, rhs)) return;
  if (_debug_constraints) {
    const Logger& log = module_logger();
    auto text = [this](const LinearForm& f) {
      std::string out = "{";
      for (std::size_t k = 0; k < f.terms.size(); ++k) {
        out += (k ? ", " : "") + var_names.items()[f.terms[k].first].repr() + ": " + Value(f.terms[k].second).repr();
      }
      return out + "}";
    };
    log.debug("[SciPyCSCCodeGenerator] lhs_dict: " + text(lhs) + ", lhs_const: " + Value(lhs.constant).repr());
    log.debug("[SciPyCSCCodeGenerator] rhs_dict: " + text(rhs) + ", rhs_const: " + Value(rhs.constant).repr());
    log.debug("[SciPyCSCCodeGenerator] Final constraint row: " + text(LinearForm{row.finish(), 0.0, ExactNumber::of_int(0), {}}) +
              ", rhs_value: " + Value(rhs_value).repr());
  }
  // a strict row of integer coefficients over integer columns is the
  // non-strict row one step inside, from the side's exact value
  // (3e12*x + 1e-7 > 6e12 is 3e12*x >= 6e12 + 1)
  if ((op == "<" || op == ">") && !row.finish().empty() && logic::terms_integral(*this, row.finish()) &&
      std::all_of(row.finish().begin(), row.finish().end(), [](const auto& t) { return t.second == std::round(t.second); })) {
    const bool less = op == "<";
    // the coefficients' common divisor first, so the step is one of the
    // form's own values (1e15*x + 2e15*z > 3e15 is x + 2*z >= 4, and
    // takes no side of 3e15 + 1 that no division keeps exact)
    ExactNumber divided = side;
    const std::int64_t g = logic::common_divisor(row.finish());
    if (g > 1) {
      RowBuilder reduced;
      for (const auto& [col, coef] : row.finish()) reduced.add(col, coef / static_cast<double>(g));
      row = std::move(reduced);
      divided = written_quotient(side, ExactNumber::of_int(g));
    }
    if (const auto step = divided.rounded_times(1, less)) {
      logic::post_linear_row(*this, row, ExactNumber::of_double(less ? *step - 1.0 : *step + 1.0), less ? "<=" : ">=");
      return;
    }
  }
  // the row finished once: no column left, integer rows, the solver's limits
  if (op == "==" || op == "<=" || op == ">=" || ((op == "<" || op == ">") && row.finish().empty())) {
    logic::post_linear_row(*this, row, side, op.as_text());
  } else if (op == "<" || op == ">") {
    // Strict: shifted by one over integer-valued forms, else by the strict
    // margin (compare_form).
    LinearForm both = LinearForm::joined(lhs, rhs, -1.0);
    const ExactCoefficients exact_terms = both.exact_coefficients();
    logic::post_dnf(*this, logic::compare_form(*this, std::move(both.terms), exact_side_difference(lhs.written, rhs.written),
                                               op.as_text(), false, exact_terms));
  } else {
    // An unknown comparison would otherwise vanish from the model.
    throw ModelError("Unsupported comparison operator in a linear constraint: " + op.str());
  }
}

// ---- simple bounds and collected bounds

void SciPyCSCCodeGenerator::_record_simple_bounds(const Value& constr, const Value& env) {
  const Value op = constr.get("op");
  const Value left = constr.get("left");
  const Value right = constr.get("right");
  Value var, number;
  bool mirrored = false;
  if (is_var(left) && is_num(right)) {
    var = left;
    number = right;
  } else if (is_var(right) && is_num(left)) {
    var = right;
    number = left;
    mirrored = true;
  } else {
    return;
  }
  const bool indexed = is_kind(var, "indexed_name");
  const std::string symbol = _var_key_of(var, env);
  // An element whose key names no column records nothing (its base name
  // must not stand in for it).
  if (indexed && !var_indices.as_map().contains(Value(symbol))) return;
  const double value = number.get("value").to_double();
  if (std::isnan(value)) return;  // the row refuses it
  // number >= var bounds var from above, and so on.
  // (maxint on the loose side bounds nothing: logic::loose_side_is_maxint)
  const bool lower = op == "==" || (op == Value(mirrored ? "<=" : ">=") && value != -logic::kMaxint);
  const bool upper = op == "==" || (op == Value(mirrored ? ">=" : "<=") && value != logic::kMaxint);
  if (lower) _tighten_lower_bound(Value(symbol), value);
  if (upper) _tighten_upper_bound(Value(symbol), value);
  if (indexed) {
    const Value base = var.get("name");
    if (base.is_text()) {
      if (lower) _record_element_bound(base.as_text(), symbol, true, value);
      if (upper) _record_element_bound(base.as_text(), symbol, false, value);
    }
  }
}

void SciPyCSCCodeGenerator::_tighten_lower_bound(const Value& symbol, double val) {
  Map& lbs = _collected_lbs->as_map();
  const Value prev = lbs.get(symbol, Value(-std::numeric_limits<double>::infinity()));
  lbs.set(symbol, val > prev.as_double() ? Value(val) : prev);
}

void SciPyCSCCodeGenerator::_tighten_upper_bound(const Value& symbol, double val) {
  Map& ubs = _collected_ubs->as_map();
  const Value prev = ubs.get(symbol, Value(std::numeric_limits<double>::infinity()));
  ubs.set(symbol, val < prev.as_double() ? Value(val) : prev);
}

void SciPyCSCCodeGenerator::_tighten_bounds(const Value& symbol, double val) {
  _tighten_lower_bound(symbol, val);
  _tighten_upper_bound(symbol, val);
}

void SciPyCSCCodeGenerator::_record_element_bound(const std::string& base, const std::string& key, bool lower,
                                                  double) {
  // Only the elements of the declared variable count, so the base name's
  // bound holds for every element once each one has a bound of its own.
  if (_column_owner(key) != Value(base)) return;
  const auto count = _declared_column_counts.find(base);
  if (count == _declared_column_counts.end()) return;
  BaseBoundTracker& tracker = _base_bound_trackers[base];
  auto& per_element = lower ? tracker.lower : tracker.upper;
  auto& values = lower ? tracker.lower_values : tracker.upper_values;
  const Value& collected = lower ? *_collected_lbs : *_collected_ubs;
  const double now = collected.at(Value(key)).as_double();
  const auto it = per_element.find(key);
  if (it != per_element.end()) {
    values.erase(values.find(it->second));
    it->second = now;
  } else {
    per_element.emplace(key, now);
  }
  values.insert(now);
  if (static_cast<std::int64_t>(per_element.size()) == count->second) {
    Map& target = (lower ? *_collected_lbs : *_collected_ubs).as_map();
    target.set(Value(base), Value(lower ? *values.begin() : *values.rbegin()));
  }
}

bool SciPyCSCCodeGenerator::_is_unbound_param_node(const Value& node) {
  if (!is_var(node)) return false;
  const Value base = is_kind(node, "name") ? node.get("value") : node.get("name");
  if (base.is_none()) return false;
  const Value decl = _find_decl(base);
  if (decl.is_none()) return false;
  const Value t = decl.get("type");
  if (!one_of(t, {"parameter_inline", "parameter_inline_indexed", "parameter_external", "parameter_external_indexed",
                  "parameter_external_explicit", "parameter_external_explicit_indexed"})) {
    return false;
  }
  if (one_of(t, {"parameter_inline", "parameter_inline_indexed"}) && !decl.get("value").is_none()) return false;
  return data_dict.get(base).is_none();
}

bool SciPyCSCCodeGenerator::_is_boolean_var_node(const Value& node) {
  if (!is_var(node)) return false;
  const Value name = is_kind(node, "name") ? node.get("value") : node.get("name");
  const Value decls = ast.get("declarations", Value::list());
  for (const Value& decl : decls.items()) {
    if (decl.get("name") != name) continue;
    if (!one_of(decl.get("type"), {"dvar", "dvar_indexed"})) continue;
    return decl.get("var_type") == "boolean";
  }
  return false;
}

std::string SciPyCSCCodeGenerator::_var_key_of(const Value& node, const Value& env) {
  if (is_kind(node, "indexed_name")) {
    return _multi_indexed_var_name(node, env,
                                   [this](const Value& dim, const Value& e) { return _eval_index_expr(dim, e); });
  }
  return node.at("value").str();
}

}  // namespace ostrel::codegen
