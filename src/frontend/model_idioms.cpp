// Model parser: the idioms of real models that the parser lowers on the
// spot into the model tree's vocabulary: bounds in variable declarations,
// `if` in the constraint block, tuple patterns in iterators, decision
// expressions. The node building is in lower_constraints.cpp.
#include <functional>

#include "frontend/interned.h"
#include "frontend/lower_constraints.h"
#include "frontend/model_parser.h"

namespace ostrel::frontend {
namespace {

const char* const kAbsHint =
    "it is lowered where a constraint keeps it down ('abs(e) <= k', 'abs(a) + 2*abs(b) <= k', "
    "'k - abs(e) >= 0', with weights written as numbers) and in an objective that keeps it down (minimised with a "
    "positive weight, or maximised with a negative one) only";

// The first abs marker below, depth first (the markers of aggregates are
// lowered later), or none.
Value find_abs_marker(const Value& node) {
  if (node.is_list()) {
    for (const Value& x : node.as_list()) {
      Value m = find_abs_marker(x);
      if (!m.is_none()) return m;
    }
    return Value();
  }
  if (!node.is_map()) return Value();
  if (const Value* kind = node.as_map().find(lit<"type">); kind && *kind == lit<"abs">) return node;
  for (const auto& [k, x] : node.as_map()) {
    Value m = find_abs_marker(x);
    if (!m.is_none()) return m;
  }
  return Value();
}

// A maxl / minl node anywhere below.
bool has_extreme(const Value& node) {
  if (node.is_list()) {
    for (const Value& x : node.as_list())
      if (has_extreme(x)) return true;
    return false;
  }
  if (!node.is_map()) return false;
  const Value* kind = node.as_map().find(lit<"type">);
  if (kind && (*kind == lit<"maxl"> || *kind == lit<"minl">)) return true;
  for (const auto& [k, x] : node.as_map())
    if (has_extreme(x)) return true;
  return false;
}

Value unwrap(Value node) {
  while (node.is_map() && node.get(lit<"type">) == lit<"parenthesized_expression">) node = node.at(lit<"expression">);
  return node;
}

bool is_comparison(const Value& n) {
  if (!n.is_map() || n.get(lit<"type">) != lit<"binop">) return false;
  return negated_op(n.at(lit<"op">).as_text()).has_value();
}

// A condition the generator can take as a truth: a comparison or a
// connective of truths.
bool is_truth(const Value& node) {
  Value n = unwrap(node);
  if (is_comparison(n)) return true;
  const Value kind = n.get(lit<"type">);
  if (kind == lit<"and"> || kind == lit<"or"> || kind == lit<"implies">)
    return is_truth(n.at(lit<"left">)) && is_truth(n.at(lit<"right">));
  if (kind == lit<"not">) return is_truth(n.at(lit<"value">));
  return kind == lit<"boolean_literal"> || n.get(lit<"sem_type">) == lit<"boolean">;
}

// The range node that iterates the values of a declaration's subscript.
Value range_of_dimension(const Value& dim) {
  const Value& kind = dim.at(lit<"type">);
  if (kind == lit<"named_set_dimension">)
    return Value::map({{lit<"type">, lit<"named_set">}, {lit<"name">, dim.at(lit<"name">)}});
  if (kind == lit<"named_range_dimension">)
    return Value::map({{lit<"type">, lit<"named_range">}, {lit<"name">, dim.at(lit<"name">)}});
  return Value::map({{lit<"type">, lit<"range_specifier">},
                     {lit<"start">, deep_copy_value(dim.at(lit<"start">))},
                     {lit<"end">, deep_copy_value(dim.at(lit<"end">))}});
}

// The truth of a condition made of constants only, if it is one.
std::optional<bool> constant_truth(const Value& node) {
  Value n = unwrap(node);
  const Value kind = n.get(lit<"type">);
  if (kind == lit<"not">) {
    auto v = constant_truth(n.at(lit<"value">));
    if (v) return !*v;
    return std::nullopt;
  }
  if (kind == lit<"and"> || kind == lit<"or">) {
    auto a = constant_truth(n.at(lit<"left">));
    auto b = constant_truth(n.at(lit<"right">));
    if (!a || !b) return std::nullopt;
    return kind == lit<"and"> ? (*a && *b) : (*a || *b);
  }
  if (is_comparison(n)) {
    auto a = fold_constant(n.at(lit<"left">));
    auto b = fold_constant(n.at(lit<"right">));
    if (!a || !b || a->is_number() != b->is_number()) return std::nullopt;
    int c = compare(*a, *b);
    const std::string& op = n.at(lit<"op">).as_text();
    if (op == "==") return c == 0;
    if (op == "!=") return c != 0;
    if (op == "<") return c < 0;
    if (op == "<=") return c <= 0;
    if (op == ">") return c > 0;
    return c >= 0;
  }
  auto v = fold_constant(n);
  if (v && (v->is_number() || v->is_bool())) return v->truthy();
  return std::nullopt;
}

// The reference var[n1][n2]... by index names; the plain name when there
// are none.
Value reference_node(const std::string& var, const std::vector<std::string>& names) {
  if (names.empty()) return name_node(var);
  Value subs = Value::list();
  for (const std::string& n : names)
    subs.as_list().push_back(Value::map({{lit<"type">, lit<"name_reference_index">}, {lit<"name">, n}}));
  return Value::map({{lit<"type">, lit<"indexed_name">}, {lit<"name">, var}, {lit<"dimensions">, subs}});
}

}  // namespace

// bounds := expr '..' expr | range_name   (after 'in' in a dvar declaration)
// The bounds become the rows var >= lo and var <= hi, inside a forall over
// the declaration's subscripts when it has any; infinity and maxint (and
// their negations) mean no bound on their side.
void ModelParser::dvar_bounds(const std::string& var, const std::string& var_type, const Symbol& sym, const Value& dims,
                              const std::vector<std::string>& index_names) {
  std::size_t mark = scope_mark();
  std::vector<std::string> names;
  for (std::size_t k = 0; k < index_names.size(); ++k) {
    names.push_back(index_names[k].empty() ? hidden_name("index") : index_names[k]);
    const Symbol* set = sym.index_sets[k].empty() ? nullptr : lookup(sym.index_sets[k]);
    TypeInfo elem;
    elem.base = BaseType::Int;
    push_index_iterator(names.back(), set && set->kind == SymKind::Set ? set->elem : elem);
  }
  SourcePos at = peek().begin;
  Expr lo = additive();
  Value lo_node, hi_node;
  if (accept("..")) {
    Expr hi = additive();
    if (lo.has_dvar || hi.has_dvar)
      fail_at(src_, at, "the bounds of a decision variable cannot hold decision variables");
    lo_node = lo.node;
    hi_node = hi.node;
  } else if (lo.node.get(lit<"type">) == lit<"range_specifier">) {  // in (lo..hi)
    lo_node = lo.node.at(lit<"start">);
    hi_node = lo.node.at(lit<"end">);
  } else {
    const Symbol* range =
        lo.node.get(lit<"type">) == lit<"name"> ? lookup(lo.node.at(lit<"value">).as_text()) : nullptr;
    if (!range || range->kind != SymKind::Range) fail_at(src_, at, "expected 'lo..hi' or a range after 'in'");
    if (range->decl.get(lit<"type">) == lit<"range_declaration_inline">) {
      lo_node = deep_copy_value(range->decl.at(lit<"start">));
      hi_node = deep_copy_value(range->decl.at(lit<"end">));
    } else {
      // the data give the range: its ends, which the pass after the data folds
      auto end = [&](const char* which) {
        return Value::map({{lit<"type">, lit<"call">}, {lit<"name">, Value(which)},
                           {lit<"args">, Value::list({deep_copy_value(lo.node)})}});
      };
      lo_node = end("first");
      hi_node = end("last");
    }
  }
  pop_scope(mark);

  const Value ref = reference_node(var, names);
  // a constant bound that the type already implies needs no row
  const bool nonnegative = var_type == "int+" || var_type == "float+" || var_type == "boolean";
  std::optional<Value> lo_value = fold_constant(lo_node), hi_value = fold_constant(hi_node);
  const bool lo_implied = nonnegative && lo_value && lo_value->is_number() && lo_value->as_double() <= 0;
  const bool hi_implied = var_type == "boolean" && hi_value && hi_value->is_number() && hi_value->as_double() >= 1;
  Value rows = Value::list();
  if (!lo_implied && !is_no_bound(lo_node, -1)) rows.as_list().push_back(constraint_node(Value(">="), ref, lo_node));
  if (!hi_implied && !is_no_bound(hi_node, 1))
    rows.as_list().push_back(constraint_node(Value("<="), deep_copy_value(ref), hi_node));
  if (rows.size() == 0) return;
  if (names.empty()) {
    for (const Value& r : rows.as_list()) bound_constraints_.as_list().push_back(r);
    return;
  }
  Value iters = Value::list();
  for (std::size_t k = 0; k < names.size(); ++k)
    iters.as_list().push_back(
        Value::map({{lit<"iterator">, names[k]}, {lit<"range">, range_of_dimension(dims.items()[k])}}));
  Value node = Value::map({{lit<"type">, lit<"forall_constraint">}, {lit<"iterators">, iters}});
  if (rows.size() == 1) {
    node.as_map().set(lit<"constraint">, rows.items()[0]);
  } else {
    node.as_map().set(lit<"constraints">, rows);
  }
  bound_constraints_.as_list().push_back(node);
}

// if := 'if' '(' expr ')' constraint ['else' constraint]
// A condition of constants is decided here. A condition without decision
// variables becomes an `if_constraint`, which the pass after the data
// decides per combination of the enclosing loops. A condition over decision
// variables (a comparison or a connective of truths) becomes the antecedent
// of an implication to each constraint of the first branch, and its
// negation that of each constraint of the else branch.
void ModelParser::if_statement(Value& out) {
  Token word = pop();
  expect("(", "'(' after 'if'");
  Expr cond = expression();
  expect(")", "')' after the condition of 'if'");
  Value then_body = Value::list();
  constraint_statement(then_body);
  Value else_body = Value::list();
  if (accept_word("else")) constraint_statement(else_body);
  std::optional<bool> constant = cond.has_dvar ? std::nullopt : constant_truth(cond.node);
  if (constant) {
    for (const Value& c : (*constant ? then_body : else_body).as_list()) out.as_list().push_back(c);
    return;
  }
  if (!cond.has_dvar) {
    if (then_body.size() == 0 && else_body.size() == 0) return;
    out.as_list().push_back(Value::map({{lit<"type">, lit<"if_constraint">},
                                        {lit<"condition">, cond.node},
                                        {lit<"then">, then_body},
                                        {lit<"else">, else_body}}));
    return;
  }
  Value c = unwrap(cond.node);
  if (!is_truth(c)) unsupported(word.begin, "an 'if' whose condition over decision variables is not a truth value");
  // A comparison and its negation become comparisons; any other truth
  // (&&, ||, !, =>) stays a tree, negated by a `not`.
  Value antecedent = is_comparison(c) ? as_constraint(c) : deep_copy_value(c);
  Value negated = is_comparison(c)
                      ? Value::map({{lit<"type">, lit<"constraint">},
                                    {lit<"op">, *negated_op(c.at(lit<"op">).as_text())},
                                    {lit<"left">, deep_copy_value(c.at(lit<"left">))},
                                    {lit<"right">, deep_copy_value(c.at(lit<"right">))}})
                      : Value::map({{lit<"type">, lit<"not">}, {lit<"value">, deep_copy_value(c)}});
  auto imply = [&](const Value& antecedent, const Value& body) {
    for (const Value& node : body.as_list()) {
      Value consequent = node;
      const Value kind = node.get(lit<"type">);
      if (kind == lit<"implication_constraint">) {
        // if (c) { a => b; } holds when c && a implies b
        consequent = Value::map({{lit<"type">, lit<"implies">},
                                 {lit<"left">, node.at(lit<"antecedent">)},
                                 {lit<"right">, node.at(lit<"consequent">)}});
      } else if (kind != lit<"constraint"> || !negated_op(node.at(lit<"op">).as_text())) {
        unsupported(word.begin, "an 'if' over decision variables whose branches hold more than comparisons",
                    "write each constraint of a loop as its own 'if' inside the loop");
      }
      out.as_list().push_back(Value::map({{lit<"type">, lit<"implication_constraint">},
                                          {lit<"antecedent">, deep_copy_value(antecedent)},
                                          {lit<"consequent">, consequent}}));
    }
  };
  std::size_t before = out.size();
  imply(antecedent, then_body);
  imply(negated, else_body);
  for (std::size_t k = before; k < out.size(); ++k) refuse_markers(out.as_list()[k]);
}

// A lowering marker left in a finished statement could not be lowered
// where it stands.
void ModelParser::refuse_markers(const Value& nodes) {
  Value m = find_abs_marker(nodes);
  if (!m.is_none()) unsupported(marker_pos(m), "'abs' of an expression with decision variables here", kAbsHint);
}

bool ModelParser::mentions_dvar(const Value& node) const {
  if (node.is_list()) {
    for (const Value& x : node.as_list())
      if (mentions_dvar(x)) return true;
    return false;
  }
  if (!node.is_map()) return false;
  if (is_marker(node)) return true;
  const Value kind = node.get(lit<"type">);
  Value name;
  if (kind == lit<"name">) name = node.get(lit<"value">);
  if (kind == lit<"indexed_name">) name = node.get(lit<"name">);
  if (name.is_text()) {
    const Symbol* sym = lookup(name.as_text());
    if (sym && (sym->kind == SymKind::Dvar || (sym->kind == SymKind::Dexpr && sym->has_dvar))) return true;
  }
  for (const auto& [k, x] : node.as_map())
    if (mentions_dvar(x)) return true;
  return false;
}

// The maxima and minima over decision variables (abs(e) is max(e, -e))
// that stand in the objective as terms of a sum, each times a factor
// without decision variables: the generator gives each a column t with
// t >= every argument (t <= for a minimum), which is exact when the
// objective pushes t towards the argument (a maximum minimised with a
// positive weight, or maximised with a negative one; a minimum the other
// way round). The generator checks that sign once the weights are known.
// A marker found anywhere else stays, and is refused.
void ModelParser::mark_objective_bounds(const Value& node) {
  if (!node.is_map()) return;
  const Value kind = node.get(lit<"type">);
  if (kind == lit<"parenthesized_expression"> || kind == lit<"sum">) {
    mark_objective_bounds(node.get(lit<"expression">));
  } else if (kind == lit<"uminus">) {
    mark_objective_bounds(node.get(lit<"value">));
  } else if (kind == lit<"binop">) {
    const Value op = node.get(lit<"op">), left = node.get(lit<"left">), right = node.get(lit<"right">);
    if (op == "+" || op == "-") {
      mark_objective_bounds(left);
      mark_objective_bounds(right);
    } else if (op == "*") {
      if (!mentions_dvar(left)) mark_objective_bounds(right);
      else if (!mentions_dvar(right)) mark_objective_bounds(left);
    } else if (op == "/") {
      if (!mentions_dvar(right)) mark_objective_bounds(left);
    }
  } else if (kind == lit<"abs">) {
    if (auto pos = abs_as_maximum(node, lit<"objective_bound">, lit<"abs">)) info_.origins.note(node, *pos);
  } else if (kind == lit<"maxl"> || kind == lit<"minl"> ||
             (kind == lit<"aggregate_over_variables"> &&
              (node.get(lit<"op">) == "maxl" || node.get(lit<"op">) == "minl"))) {
    // a maximum of maxima, of abs and the like is no maximum of linear terms
    const Value inner = kind == lit<"aggregate_over_variables"> ? node.get(lit<"expression">) : node.get(lit<"args">);
    if (!mentions_dvar(inner) || !find_marker(inner).is_none() || has_extreme(inner)) return;
    if (kind == lit<"aggregate_over_variables">) info_.origins.note(node, marker_pos(node));
    node.as_map().set(lit<"objective_bound">, kind == lit<"minl"> || node.get(lit<"op">) == "minl"
                                                  ? Value("min")
                                                  : Value("max"));
  }
}

// pattern := '<' part { ',' part } '>'
// part := pattern | new_name | expr
// A tuple pattern iterates the members of a tuple set through a hidden
// iterator: a new name stands for its field (a field access), a nested
// pattern for the fields of a tuple field, and any other part (a bound
// name, a constant, an expression) is an equality filter on its field.
namespace {

struct PatternPart {
  SourcePos pos;
  std::string name;            // a new name
  Value expr;                  // an equality filter
  std::vector<PatternPart> parts;  // a nested pattern
  bool nested = false;
};

}  // namespace

void ModelParser::tuple_pattern(Value& records, std::vector<Value>& conditions) {
  std::vector<std::string> fresh;
  std::function<PatternPart()> parse_pattern = [&]() {
    DepthGuard guard(*this, peek());  // <<<...>>> nests like brackets
    PatternPart p;
    p.pos = peek().begin;
    p.nested = true;
    expect("<");
    do {
      const Token& t = peek();
      if (t.is("<")) {
        p.parts.push_back(parse_pattern());
        continue;
      }
      PatternPart part;
      part.pos = t.begin;
      bool plain = t.kind == TokKind::Ident && !keywords().count(t.text) && (peek(1).is(",") || peek(1).is(">"));
      const Symbol* bound = plain ? lookup(std::string(t.text)) : nullptr;
      if (plain && !(bound && bound->kind == SymKind::Iterator)) {
        part.name = std::string(pop().text);
        for (const std::string& f : fresh)
          if (f == part.name) fail_at(src_, part.pos, "'" + part.name + "' appears twice in the tuple pattern");
        fresh.push_back(part.name);
      } else {
        Expr e = additive();
        if (e.has_dvar) unsupported(e.pos, "a tuple pattern that depends on decision variables");
        part.expr = e.node;
      }
      p.parts.push_back(std::move(part));
    } while (accept(","));
    expect(">", "'>' to close the tuple pattern");
    return p;
  };
  PatternPart pattern = parse_pattern();
  if (!peek().is_ident("in")) fail_expected(peek(), "'in' after the tuple pattern");
  drop();
  SourcePos at = peek().begin;
  TypeInfo elem;
  Value range = domain(elem);
  if (elem.base != BaseType::Tuple || elem.tuple.empty())
    fail_at(src_, at, "a tuple pattern iterates a set of tuples, and this domain is not one");
  std::string hidden = hidden_name("tuple");
  records.as_list().push_back(Value::map({{lit<"iterator">, hidden}, {lit<"range">, range}}));
  push_iterator(hidden, elem);

  std::function<void(const PatternPart&, const Value&, const std::string&)> bind =
      [&](const PatternPart& p, const Value& base, const std::string& tuple) {
        const std::vector<FieldInfo>& fields = info_.tuple_types.at(tuple);
        if (p.parts.size() != fields.size())
          fail_at(src_, p.pos, "the pattern has " + std::to_string(p.parts.size()) + " component(s) but the tuple '" +
                                   tuple + "' has " + std::to_string(fields.size()) + " field(s)");
        for (std::size_t k = 0; k < fields.size(); ++k) {
          const FieldInfo& f = fields[k];
          const PatternPart& part = p.parts[k];
          Value b = deep_copy_value(base);
          b.as_map().set(lit<"sem_type">, tuple);
          Value path = Value::map({{lit<"type">, lit<"field_access">}, {lit<"base">, b}, {lit<"field">, f.name}});
          if (part.nested) {
            if (f.type.base != BaseType::Tuple || f.dims > 0 || f.is_set)
              fail_at(src_, part.pos, "the field '" + f.name + "' of '" + tuple + "' is not a tuple");
            bind(part, path, f.type.tuple);
          } else if (!part.name.empty()) {
            TypeInfo type = f.type;
            if (f.dims > 0 || f.is_set) type.base = BaseType::Set;
            push_iterator(part.name, type);
            iterators_.back().second.alias = path;
          } else {
            conditions.push_back(Value::map({{lit<"type">, lit<"binop">},
                                             {lit<"op">, Value("==")},
                                             {lit<"left">, path},
                                             {lit<"right">, part.expr},
                                             {lit<"sem_type">, lit<"boolean">}}));
          }
        }
      };
  bind(pattern, name_node(hidden), elem.tuple);
}

// The expression a decision expression stands for at a use: a copy, with
// the declared index names replaced by the subscripts of the use.
void ModelParser::nonlinear(SourcePos at, const std::string& construct) {
  if (!dexpr_refusal_) unsupported(at, construct);
  if (!*dexpr_refusal_) *dexpr_refusal_ = std::make_pair(at, construct + " is not supported");
}

Expr ModelParser::expand_dexpr(const Symbol& sym, const std::vector<Value>& subscripts, SourcePos pos) {
  if (sym.refusal) {
    // the cause is in the dexpr; the use is what asks a row of it
    const std::string use = " (in the decision expression '" + sym.decl.at(lit<"name">).as_text() +
                            "', used on line " + std::to_string(pos.line) + ")";
    if (!dexpr_refusal_) fail_at(src_, sym.refusal->first, sym.refusal->second + use);
    if (!*dexpr_refusal_) *dexpr_refusal_ = std::make_pair(sym.refusal->first, sym.refusal->second + use);
    Expr out;  // the dexpr being read is refused in turn; this stands in for the use
    out.pos = pos;
    out.node = number_node(Value(0));
    out.type = sym.elem;
    out.has_dvar = true;
    return out;
  }
  std::unordered_map<std::string, Value> by;
  const Value names = sym.decl.get(lit<"index_names">);
  for (std::size_t k = 0; k < subscripts.size() && names.is_list() && k < names.size(); ++k) {
    const std::string& n = names.items()[k].as_text();
    if (!n.empty()) by.emplace(n, subscripts[k]);  // a subscript without a name takes any value alike
  }
  Expr out;
  out.pos = pos;
  out.node = paren_node(substitute(sym.decl.at(lit<"expression">), by));
  out.type = sym.elem;
  out.has_dvar = sym.has_dvar;
  return out;
}

// A decision expression is copied into every use, which keeps the model
// tree in the generator's vocabulary. A chain of dexprs that each use the
// one before more than once would double at every link, so an expression
// larger than this many nodes is not copied: it becomes a free column of
// its own, named like the dexpr, with a row defining it (`e == expr`, per
// subscript for an indexed dexpr), and uses refer to the column. The
// optimum is the same; the solution lists the dexpr's values as well.
constexpr std::size_t kInlineDexprNodes = 400;

bool ModelParser::fits_inline(const Value& node) {
  std::size_t count = 0;
  std::vector<const Value*> todo{&node};
  while (!todo.empty()) {
    const Value* v = todo.back();
    todo.pop_back();
    if (v->is_map()) {
      if (++count > kInlineDexprNodes) return false;
      for (const auto& [k, x] : v->as_map())
        if (x.is_map() || x.is_list()) todo.push_back(&x);
    } else if (v->is_list()) {
      for (const Value& x : v->as_list())
        if (x.is_map() || x.is_list()) todo.push_back(&x);
    }
  }
  return true;
}

void ModelParser::define_dexpr_column(const std::string& name, Symbol& sym, const Value& dims,
                                      const std::vector<std::string>& index_names, const Value& expression) {
  sym.kind = SymKind::Dvar;
  sym.elem.base = BaseType::Float;
  sym.has_dvar = true;
  if (sym.dims == 0) {
    sym.decl = Value::map({{lit<"type">, lit<"dvar">}, {lit<"name">, name}, {lit<"var_type">, "float"}});
  } else {
    sym.decl = Value::map({{lit<"type">, lit<"dvar_indexed">}, {lit<"name">, name}, {lit<"var_type">, "float"},
                           {lit<"dimensions">, dims}});
  }
  declarations_.as_list().push_back(sym.decl);
  std::vector<std::string> names;
  for (const std::string& k : index_names) names.push_back(k.empty() ? hidden_name("index") : k);
  const Value ref = reference_node(name, names);
  Value row = constraint_node(Value("=="), ref, expression);
  refuse_markers(row);
  if (names.empty()) {
    bound_constraints_.as_list().push_back(row);
    return;
  }
  Value iters = Value::list();
  for (std::size_t k = 0; k < names.size(); ++k)
    iters.as_list().push_back(
        Value::map({{lit<"iterator">, names[k]}, {lit<"range">, range_of_dimension(dims.items()[k])}}));
  bound_constraints_.as_list().push_back(
      Value::map({{lit<"type">, lit<"forall_constraint">}, {lit<"iterators">, iters}, {lit<"constraint">, row}}));
}

}  // namespace ostrel::frontend
