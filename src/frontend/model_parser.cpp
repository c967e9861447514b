// Model parser: tokens, items, declarations and the constraint block.
// Expressions are in model_expr.cpp.
#include "frontend/model_parser.h"
#include "frontend/interned.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unordered_set>
#include <utility>

#include "core/text_file.h"
#include "frontend/data_check.h"
#include "frontend/lower_constraints.h"

namespace ostrel::frontend {
namespace {

bool is_comparison_op(const Value& op) {
  if (!op.is_text()) return false;
  const std::string& s = op.as_text();
  return s == "==" || s == "!=" || s == "<" || s == ">" || s == "<=" || s == ">=";
}

Value unwrap_parens(Value node) {
  while (node.is_map() && node.get(lit<"type">) == lit<"parenthesized_expression">) node = node.at(lit<"expression">);
  return node;
}

bool is_comparison_node(const Value& n) {
  return n.is_map() && n.get(lit<"type">) == lit<"binop"> && is_comparison_op(n.get(lit<"op">));
}

}  // namespace

const std::unordered_set<std::string_view>& keywords() {
  static const std::unordered_set<std::string_view> words = {
      "int",   "float",   "string",  "boolean", "dvar",  "dexpr", "range",   "tuple",  "key",     "minimize",
      "maximize", "subject", "to",   "constraints", "forall", "sum", "in", "execute", "main", "assert",
      "using", "include", "setof",   "with",    "if",    "else",  "true",    "false",  "constraint", "infinity",
      "maxint", "div",    "mod",     "not"};
  return words;
}

std::string type_name(const TypeInfo& t) {
  switch (t.base) {
    case BaseType::Int: return "int";
    case BaseType::Float: return "float";
    case BaseType::String: return "string";
    case BaseType::Bool: return "boolean";
    case BaseType::Tuple: return t.tuple.empty() ? "tuple" : t.tuple;
    case BaseType::Set: return "set";
    default: return "value";
  }
}

ParsedModel parse_model(const SourceText& src, const IncludeRule& includes) {
  return ModelParser(src, includes).parse();
}

// ---------------------------------------------------------------- tokens

Token ModelParser::expect_ident(std::string_view what) {
  const Token& t = peek();
  if (t.kind != TokKind::Ident) fail_expected(t, std::string(what));
  if (keywords().count(t.text)) fail(t, "expected " + std::string(what) + " but got the keyword " + t.describe());
  return pop();
}

void ModelParser::skip_bracketed() {
  int depth = 0;
  do {
    Token u = pop();
    if (u.kind == TokKind::End) fail_expected(u, "']'");
    if (u.is("[")) ++depth;
    if (u.is("]")) --depth;
  } while (depth > 0);
}

// ---------------------------------------------------------------- model

// model := { item } end
// Items after a constraint block are read like those before it: further
// blocks add their constraints, the objective may come late, and
// declarations that read the solution (post-solve values) are left aside.
ParsedModel ModelParser::parse() {
  while (peek().kind != TokKind::End) {
    SourcePos at = peek().begin;
    NoteAppended declarations(info_.origins, declarations_, at);
    NoteAppended bounds(info_.origins, bound_constraints_, at);
    item();
  }
  info_.origins.note(objective_, info_.objective_pos);
  if (!seen_model_item_ && main_pos_.line > 0) {
    fail_at(src_, main_pos_,
            "this file holds only a 'main { }' flow-control script; a model needs declarations, an objective "
            "and constraints");
  }
  if (main_pos_.line > 0) {
    // the script decides what is solved and how; solving the declarations
    // alone would answer another question
    fail_at(src_, main_pos_,
            "a 'main' block (a flow-control script that drives the solve) is not supported; remove the block to "
            "solve the model as it is declared");
  }
  Value objective = objective_;
  if (objective.is_none()) {
    // a feasibility model: minimise the constant 0
    objective = Value::map({{lit<"type">, lit<"minimize">},
                            {lit<"expression">, Value::map({{lit<"type">, lit<"number">},
                            {lit<"value">, 0}})}});
  }
  ParsedModel out;
  out.tree = Value::map({{lit<"declarations">, declarations_},
                         {lit<"objective">, objective},
                         {lit<"constraints">, constraints_}});
  if (bound_constraints_.size() > 0) {
    // declared bounds come first, in declaration order
    ValueVector rows = bound_constraints_.as_list();
    for (const Value& c : constraints_.as_list()) rows.push_back(c);
    out.tree.as_map().set(lit<"constraints">, Value::list(std::move(rows)));
  }
  out.info = std::move(info_);
  return out;
}

// item := 'using' name ';' | 'include' string ';' | ('execute' [name] | 'main') '{' script '}'
//       | 'assert' ... ';' | label_decl | tuple_decl | dvar_decl | dexpr_decl
//       | range_decl | set_decl | typed_decl | objective | constraint_block | ';'
void ModelParser::item() {
  const Token& t = peek();
  if (t.is(";")) {
    drop();
    return;
  }
  if (t.is("{") || (t.is_ident("setof") && peek(1).is("("))) {
    set_declaration();
    return;
  }
  if (t.kind != TokKind::Ident) fail_expected(t, "a declaration, an objective or a constraint block");
  std::string word(t.text);
  if (word == "using") {
    Token u = pop();
    Token name = expect_ident("an engine name after 'using'");
    if (name.text == "CP") unsupported(u.begin, "'using CP;' (a constraint programming model)");
    if (name.text != "CPLEX") fail(name, "unknown engine '" + std::string(name.text) + "' after 'using'");
    expect(";");
  } else if (word == "include") {
    include_file();
  } else if (word == "execute" || word == "main") {
    Token w = pop();
    if (word == "main" && main_pos_.line == 0) main_pos_ = w.begin;
    std::string_view block_name;
    if (peek().kind == TokKind::Ident) block_name = pop().text;
    std::string_view text = skip_script_block();
    if (word == "execute") warn_solver_settings(w, text);
    // after the constraints a block runs after the solve: it cannot change the model
    if (word == "execute" && !seen_constraints_) check_script(w, block_name, text);
  } else if (word == "assert") {
    assertion();
  } else if (word == "constraint") {
    label_declaration();
  } else if (word == "tuple") {
    tuple_declaration();
  } else if (word == "dvar") {
    dvar_declaration();
  } else if (word == "dexpr") {
    dexpr_declaration();
  } else if (word == "range") {
    range_declaration();
  } else if (word == "minimize" || word == "maximize") {
    objective();
  } else if (word == "subject" || word == "constraints") {
    constraint_block();
  } else if (word == "sorted" || word == "ordered" || word == "reversed") {
    // a set in its own order (the default), sorted, or in reverse order
    drop();
    if (!peek().is("{") && !(peek().is_ident("setof") && peek(1).is("(")))
      fail_expected(peek(), "a set type such as '{string}' after '" + word + "'");
    set_declaration(word == "sorted" ? Symbol::Order::Sorted
                    : word == "reversed" ? Symbol::Order::Reversed : Symbol::Order::AsGiven);
  } else if (word == "int" || word == "float" || word == "string" || word == "boolean" ||
             info_.tuple_types.count(word)) {
    typed_declaration();
  } else if (word == "pwlFunction") {
    unsupported(t.begin, "a piecewise-linear function ('pwlFunction')", piecewise_hint);
  } else if (word == "stochastic" || word == "dinterval" || word == "dintervalvar" ||
             word == "intervalVar" || word == "sequenceVar" || word == "cumulFunction" || word == "stateFunction") {
    unsupported(t.begin, "'" + word + "' (a scheduling or constraint programming construct)");
  } else {
    fail_expected(t, "a declaration, an objective or a constraint block");
  }
}

// include := 'include' string ';'
// The file is read in place of the statement; a relative name is found from
// the folder of the file that includes it.
void ModelParser::include_file() {
  if (!includes_.allowed) fail(peek(), "include is not allowed in a model given as text");
  drop();
  const Token& file = peek();
  if (file.kind != TokKind::String) fail_expected(file, "the name of a file in quotes after 'include'");
  Token name = pop();
  expect(";", "';' after the included file");
  if (name.value.find('\0') != std::string::npos)
    fail(name, "the name of the included file holds a NUL byte");
  namespace fs = std::filesystem;
  // the file that holds the statement: an included one, or the model's own
  const std::string& from = name.begin.src ? name.begin.src->name : includes_.path;
  fs::path path(name.value);
  if (path.is_relative() && !from.empty() && from.front() != '<') path = fs::path(from).parent_path() / path;
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(path, ec);
  std::string key = ec ? path.lexically_normal().string() : canonical.string();
  if (!included_paths_.insert(key).second || key == fs::weakly_canonical(fs::path(includes_.path), ec).string())
    fail(name, "'" + path.string() + "' is included a second time (an include cycle, or the same file twice)");
  if (included_paths_.size() > 64) fail(name, "more than 64 included files");
  std::string text;
  try {
    text = read_text_file(path.string());
  } catch (const OsError& e) {
    fail(name, "cannot read the included file '" + path.string() + "': " +
                   (e.err() == EISDIR ? std::string("it is a folder") : e.reason()));
  }
  auto inc = std::make_shared<IncludedFile>();
  inc->name = path.string();
  inc->text = std::move(text);
  inc->src = SourceText{inc->name, inc->text};
  info_.includes.push_back(inc);
  push_source(inc->src);
}

void ModelParser::declare(const std::string& name, Symbol sym, const Token& at) {
  auto it = info_.symbols.find(name);
  if (it != info_.symbols.end())
    fail(at, "'" + name + "' is already declared (line " + std::to_string(it->second.pos.line) + ")");
  sym.pos = at.begin;
  if (sym.external) info_.external_names.push_back(name);
  info_.symbols.emplace(name, std::move(sym));
  declared_.push_back(name);
  seen_model_item_ = true;
}

// scalar_type := 'int' ['+'] | 'float' ['+'] | 'string' | 'boolean' | tuple_type_name
TypeInfo ModelParser::scalar_type() {
  const Token& t = peek();
  TypeInfo type;
  if (t.is_ident("int")) {
    type.base = BaseType::Int;
  } else if (t.is_ident("float")) {
    type.base = BaseType::Float;
  } else if (t.is_ident("string")) {
    type.base = BaseType::String;
  } else if (t.is_ident("boolean")) {
    type.base = BaseType::Bool;
  } else if (t.kind == TokKind::Ident && info_.tuple_types.count(std::string(t.text))) {
    type.base = BaseType::Tuple;
    type.tuple = std::string(t.text);
  } else {
    fail_expected(t, "a type (int, float, string or a tuple type)");
  }
  drop();
  if (type.base == BaseType::Int || type.base == BaseType::Float) accept("+");
  return type;
}

// set_type := '{' scalar_type '}' | 'setof' '(' scalar_type ')'
TypeInfo ModelParser::set_type() {
  if (accept("{")) {
    TypeInfo elem = scalar_type();
    expect("}");
    return elem;
  }
  pop();  // setof
  expect("(", "'(' after 'setof'");
  TypeInfo elem = scalar_type();
  expect(")", "')' after the type of the members");
  return elem;
}

// tuple_decl := 'tuple' name '{' { ['key'] (scalar_type | set_type) name { '[' ... ']' } ';' } '}' [';']
void ModelParser::tuple_declaration() {
  drop();
  Token name = expect_ident("the name of the tuple type");
  expect("{");
  std::vector<FieldInfo> fields;
  Value records = Value::list();
  while (!accept("}")) {
    FieldInfo f;
    f.key = accept_word("key");
    if (peek().is("{") || (peek().is_ident("setof") && peek(1).is("("))) {
      f.type = set_type();
      f.is_set = true;
    } else {
      f.type = scalar_type();
    }
    Token fname = expect_ident("a field name");
    f.name = std::string(fname.text);
    while (peek().is("[")) {
      // the index set is kept when it is a name: t.field[i] reads list data by it
      std::string index_set;
      if (peek(1).kind == TokKind::Ident && peek(2).is("]")) {
        const Symbol* sym = lookup(std::string(peek(1).text));
        if (sym && (sym->kind == SymKind::Set || sym->kind == SymKind::Range)) index_set = std::string(peek(1).text);
      }
      skip_bracketed();
      ++f.dims;
      f.index_sets.push_back(index_set);
    }
    expect(";", "';' after the field");
    for (const FieldInfo& g : fields)
      if (g.name == f.name)
        fail(fname, "the field '" + f.name + "' appears twice in tuple '" + std::string(name.text) + "'");
    records.as_list().push_back(Value::map({{lit<"name">, f.name}, {lit<"key">, f.key}}));
    fields.push_back(std::move(f));
  }
  accept(";");
  Symbol sym;
  sym.kind = SymKind::TupleType;
  sym.decl = Value::map({{lit<"type">, lit<"tuple_type">},
                         {lit<"name">, std::string(name.text)},
                         {lit<"fields">, records}});
  declare(std::string(name.text), sym, name);
  info_.tuple_types[std::string(name.text)] = std::move(fields);
  declarations_.as_list().push_back(sym.decl);
}

// dims := { '[' dimension { ',' dimension } ']' }
Value ModelParser::dimensions(std::vector<std::string>& index_sets, std::vector<std::string>* index_names) {
  Value dims = Value::list();
  while (accept("[")) {
    do {
      std::string set, index;
      dims.as_list().push_back(dimension(set, index_names ? &index : nullptr));
      index_sets.push_back(set);
      if (index_names) index_names->push_back(index);
    } while (accept(","));
    expect("]");
  }
  return dims;
}

// dimension := [name 'in'] (set_name | range_name | expr '..' expr)
Value ModelParser::dimension(std::string& index_set, std::string* index_name) {
  const Token& t = peek();
  if (t.is("<")) {
    // a tuple pattern: [<a, b> in S] names the components of each member
    if (!index_name) unsupported(t.begin, "a tuple pattern as the index of a declaration here");
    SourcePos at = pop().begin;
    std::vector<std::pair<std::string, SourcePos>> names;
    do {
      Token n = expect_ident("a component name in the tuple pattern");
      for (const auto& [m, p] : names)
        if (m == n.text) fail(n, "'" + m + "' appears twice in the tuple pattern");
      names.emplace_back(std::string(n.text), n.begin);
    } while (accept(","));
    expect(">", "'>' to close the tuple pattern");
    if (!accept_word("in")) fail_expected(peek(), "'in' after the tuple pattern");
    *index_name = hidden_name("index");
    index_patterns_[*index_name] = std::move(names);
    Value d = dimension(index_set);
    const Symbol* set = index_set.empty() ? nullptr : lookup(index_set);
    if (!set || set->kind != SymKind::Set || set->elem.base != BaseType::Tuple)
      fail_at(src_, at, "a tuple pattern indexes a set of tuples, and this index is not one");
    return d;
  }
  if (t.kind == TokKind::Ident && peek(1).is_ident("in")) {
    if (!index_name) unsupported(t.begin, "a named index in a declaration ('[" + std::string(t.text) + " in ...]')");
    *index_name = std::string(expect_ident("an index name").text);
    drop();
  }
  SourcePos at = peek().begin;
  Expr lo = additive();
  if (accept("..")) {
    Expr hi = additive();
    integer_range_bounds(lo, hi);
    return Value::map({{lit<"type">, lit<"range_index">}, {lit<"start">, lo.node}, {lit<"end">, hi.node}});
  }
  lo.node = unwrap_parens(lo.node);  // [(R)] is [R]
  if (lo.node.get(lit<"type">) == lit<"range_specifier">)  // (a..b)
    return Value::map({{lit<"type">, lit<"range_index">}, {lit<"start">, lo.node.at(lit<"start">)},
                       {lit<"end">, lo.node.at(lit<"end">)}});
  if (lo.node.get(lit<"type">) == lit<"name">) {
    const std::string& name = lo.node.at(lit<"value">).as_text();
    const Symbol* sym = lookup(name);
    if (sym && sym->kind == SymKind::Set && sym->dims == 0) {
      index_set = name;
      return Value::map({{lit<"type">, lit<"named_set_dimension">}, {lit<"name">, name}});
    }
    if (sym && sym->kind == SymKind::Range) {
      index_set = name;
      Value d = Value::map({{lit<"type">, lit<"named_range_dimension">}, {lit<"name">, name}});
      if (sym->decl.get(lit<"type">) == lit<"range_declaration_inline">) {
        d.as_map().set(lit<"start">, sym->decl.at(lit<"start">));
        d.as_map().set(lit<"end">, sym->decl.at(lit<"end">));
      }
      return d;
    }
  }
  if (lo.node.get(lit<"type">) == lit<"set_literal"> || lo.node.get(lit<"type">) == lit<"set_comprehension">) {
    // a set written in place ([k in {"a", "b"}], [{1, 3, 5}]) is declared
    // as a set of its own, under a name no model can write
    if (lo.has_dvar) unsupported(at, "an index set that depends on decision variables");
    if (lo.set_elem.base == BaseType::Unknown)
      fail_at(src_, at, "an empty set cannot index an array");
    if (lo.set_elem.base == BaseType::Tuple && lo.set_elem.tuple.empty())
      fail_at(src_, at,
              "a set of tuples written in place cannot index an array, as its tuples have no type: declare "
              "the set first ({t} S = {...};)");
    const std::string name = hidden_name("set");
    Symbol sym;
    sym.kind = SymKind::Set;
    sym.elem = lo.set_elem;
    computed_value(sym, name, Value::list(), {}, at, &lo);
    if (sym.generator_side) declarations_.as_list().push_back(sym.decl);
    sym.pos = at;
    info_.symbols.emplace(name, std::move(sym));
    declared_.push_back(name);
    index_set = name;
    return Value::map({{lit<"type">, lit<"named_set_dimension">}, {lit<"name">, name}});
  }
  fail_at(src_, at, "expected a set, a range or 'a..b' as the index of an array");
}

// range_decl := 'range' name '=' (expr '..' expr | '...') ';'
void ModelParser::range_declaration() {
  drop();
  if (peek().is_ident("float")) unsupported(peek().begin, "'range float'");
  Token name = expect_ident("the name of the range");
  expect("=");
  Symbol sym;
  sym.kind = SymKind::Range;
  sym.elem.base = BaseType::Int;
  if (accept("...")) {
    sym.external = true;
    sym.decl = Value::map({{lit<"type">, lit<"range_declaration_external">}, {lit<"name">, std::string(name.text)}});
  } else {
    Expr lo = additive();
    Expr hi;
    // range R = (a..b); its bounds were checked as those of any range
    const bool bracketed = lo.node.get(lit<"type">) == lit<"range_specifier">;
    if (bracketed) {
      hi = lo;
      lo.node = lo.node.at(lit<"start">);
      hi.node = hi.node.at(lit<"end">);
    } else {
      expect("..", "'..' between the bounds of the range");
      hi = additive();
    }
    if (lo.has_dvar || hi.has_dvar) fail(name, "the bounds of a range cannot depend on decision variables");
    // a bound that is not an integer by its type is checked once its value
    // is known, and reported here (not where the range is first used)
    for (const Expr* bound : {&lo, &hi}) {
      if (bracketed) break;
      const BaseType b = bound->type.base;
      if (b == BaseType::Int || b == BaseType::Bool || b == BaseType::Unknown) continue;
      GroundStep step;
      step.kind = GroundStep::RangeBound;
      step.name = std::string(name.text);
      step.expression = bound->node;
      step.text = bound == &lo ? "start" : "end";
      step.pos = bound->pos;
      info_.ground_steps.push_back(std::move(step));
    }
    sym.decl = Value::map({{lit<"type">, lit<"range_declaration_inline">},
                           {lit<"name">, std::string(name.text)},
                           {lit<"start">, lo.node},
                           {lit<"end">, hi.node}});
  }
  expect(";");
  declarations_.as_list().push_back(sym.decl);
  declare(std::string(name.text), sym, name);
}

namespace {

// The iteration domain that a dimension record stands for.
Value dimension_range(const Value& dim) {
  const Value kind = dim.at(lit<"type">);
  if (kind == lit<"named_set_dimension">) return Value::map({{lit<"type">, lit<"named_set">}, {lit<"name">, dim.at(lit<"name">)}});
  if (kind == lit<"named_range_dimension">)
    return Value::map({{lit<"type">, lit<"named_range">}, {lit<"name">, dim.at(lit<"name">)}});
  return Value::map({{lit<"type">, lit<"range_specifier">}, {lit<"start">, dim.at(lit<"start">)}, {lit<"end">, dim.at(lit<"end">)}});
}

}  // namespace

// The named subscripts of a declaration ('[s in S]'), in scope for its value.
void ModelParser::push_index_names(const std::vector<std::string>& names, const std::vector<std::string>& sets) {
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (names[k].empty()) continue;
    const Symbol* set = sets[k].empty() ? nullptr : lookup(sets[k]);
    TypeInfo elem;
    elem.base = BaseType::Int;
    push_index_iterator(names[k], set && set->kind == SymKind::Set ? set->elem : elem);
  }
}

void ModelParser::push_index_iterator(const std::string& name, const TypeInfo& elem) {
  push_iterator(name, elem);
  auto pattern = index_patterns_.find(name);
  if (pattern == index_patterns_.end()) return;
  const std::vector<FieldInfo>& fields = info_.tuple_types.at(elem.tuple);
  const auto& parts = pattern->second;
  if (parts.size() != fields.size())
    fail_at(src_, parts[0].second,
            "the pattern has " + std::to_string(parts.size()) + " component(s) but the tuple '" + elem.tuple +
                "' has " + std::to_string(fields.size()) + " field(s)");
  for (std::size_t k = 0; k < fields.size(); ++k) {
    TypeInfo type = fields[k].type;
    if (fields[k].dims > 0 || fields[k].is_set) type.base = BaseType::Set;
    Value base = name_node(name);
    base.as_map().set(lit<"sem_type">, elem.tuple);
    push_iterator(parts[k].first, type);
    iterators_.back().second.alias =
        Value::map({{lit<"type">, lit<"field_access">}, {lit<"base">, base}, {lit<"field">, fields[k].name}});
  }
}

// A declaration whose value is an expression over other names: the value
// is computed once the data are read. With named subscripts ([s in S]) the
// expression gives one element; otherwise it gives the whole value.
void ModelParser::computed_value(Symbol& sym, const std::string& name, const Value& dims,
                                 const std::vector<std::string>& index_names, SourcePos at, const Expr* given) {
  // {int} S = 1..n; is the range's set
  Expr e = given ? *given : sym.kind == SymKind::Set ? set_argument() : expression();
  bool named = false;
  for (const std::string& n : index_names) named = named || !n.empty();
  std::optional<Value> constant = named ? std::nullopt : constant_value(e.node);
  if (e.has_dvar) {
    if (!seen_constraints_)
      unsupported(at, "a declaration whose value depends on decision variables (before the constraints)");
    // a value of the solution, read after the solve: not part of the model
    sym.post_solve = true;
    sym.has_dvar = true;
    return;
  }
  Shape shape;
  shape.elem = sym.elem;
  shape.dims = sym.dims;
  shape.is_set = sym.kind == SymKind::Set;
  bool tuples = sym.elem.base == BaseType::Tuple;
  if (constant && !(shape.is_set && sym.dims > 0)) {
    Value value;
    try {
      value = conform_value(*constant, shape, info_);
    } catch (const ShapeError& err) {
      const std::string whose = "the " + std::string(shape.is_set ? "members" : "value") + " of '" + name + "'";
      if (!err.subject.empty()) fail_at(src_, at, err.subject + " " + err.what() + " (in " + whose + ")");
      fail_at(src_, at, whose + " " + err.what());
    }
    if (shape.is_set) {
      try {
        value = ordered_members(value, sym.order);
      } catch (const ShapeError& err) {
        fail_at(src_, at, "the members of '" + name + "' " + err.what());
      }
      sym.inline_members = value;
      sym.decl = Value::map({{lit<"type">, tuples ? "set_of_tuples" : "typed_set"}, {lit<"name">, name}, {lit<"value">, value}});
    } else if (sym.dims == 0) {
      sym.decl = Value::map({{lit<"type">, lit<"parameter_inline">}, {lit<"name">, name}, {lit<"value">, value}});
    } else {
      sym.decl = Value::map({{lit<"type">, lit<"parameter_inline_indexed">}, {lit<"name">, name},
                             {lit<"dimensions">, dims}, {lit<"value">, value}});
    }
    return;
  }
  GroundStep step;
  step.expression = e.node;
  step.pos = at;
  if (named) {
    step.iterators = Value::list();
    for (std::size_t k = 0; k < dims.size(); ++k) {
      std::string it = index_names[k].empty() ? "__d" + std::to_string(k) : index_names[k];
      step.iterators.as_list().push_back(
          Value::map({{lit<"iterator">, it}, {lit<"range">, dimension_range(dims.as_list()[k])}}));
    }
  }
  computed_declaration(sym, name, dims, std::move(step));
}

namespace {

// The type of an array's values as the model writes it: int, {string}, ...
std::string values_type(const Symbol& sym) {
  const TypeInfo& t = sym.elem;
  std::string one = t.base == BaseType::String  ? "string"
                    : t.base == BaseType::Tuple ? t.tuple
                    : t.base == BaseType::Bool  ? "boolean"
                    : t.base == BaseType::Float ? "float"
                                                : "int";
  return sym.kind == SymKind::Set ? "{" + one + "}" : one;
}

}  // namespace

// value := name   (an array of the same index sets, as a whole)
// 'int b[1..3] = a;' is 'int b[i in 1..3] = a[i];' once the index sets of
// both are known to be the same. Returns false when the value is not one
// array's name, for the general rule to read it.
bool ModelParser::whole_array_value(Symbol& sym, const std::string& name, const Value& dims,
                                    const std::vector<std::string>& index_names) {
  const Token& t = peek();
  if (sym.dims == 0 || t.kind != TokKind::Ident || !peek(1).is(";")) return false;
  for (const std::string& n : index_names)
    if (!n.empty()) return false;
  const std::string source(t.text);
  const Symbol* from = lookup(source);
  if (!from || from->dims == 0 || !from->dimensions.is_list() ||
      !(from->kind == SymKind::Param || from->kind == SymKind::TupleArray || from->kind == SymKind::Set))
    return false;
  if (from->dims != sym.dims)
    fail(t, "'" + name + "' has " + std::to_string(sym.dims) + " subscript(s) but its value '" + source + "' has " +
                std::to_string(from->dims));
  const bool numbers = (sym.elem.base == BaseType::Int || sym.elem.base == BaseType::Float) &&
                       (from->elem.base == BaseType::Int || from->elem.base == BaseType::Float);
  const bool same = numbers ? sym.elem.base == BaseType::Float || from->elem.base == BaseType::Int
                            : sym.elem.base == from->elem.base && sym.elem.tuple == from->elem.tuple;
  if (!same || (sym.kind == SymKind::Set) != (from->kind == SymKind::Set))
    fail(t, "'" + name + "' is an array of " + values_type(sym) + " and cannot take '" + source + "', an array of " +
                values_type(*from) + ", as its value");
  GroundStep step;
  step.pos = pop().begin;
  step.iterators = Value::list();
  step.source = source;
  step.source_domains = Value::list();
  Value subscripts = Value::list();
  for (std::size_t k = 0; k < dims.size(); ++k) {
    const std::string it = hidden_name("index");
    step.iterators.as_list().push_back(
        Value::map({{lit<"iterator">, it}, {lit<"range">, dimension_range(dims.as_list()[k])}}));
    step.source_domains.as_list().push_back(dimension_range(from->dimensions.as_list()[k]));
    subscripts.as_list().push_back(index_node_of(name_node(it)));
  }
  step.expression =
      Value::map({{lit<"type">, lit<"indexed_name">}, {lit<"name">, source}, {lit<"dimensions">, subscripts}});
  computed_declaration(sym, name, dims, std::move(step));
  return true;
}

// A declaration whose value the front end computes once the data are read,
// by `step`.
void ModelParser::computed_declaration(Symbol& sym, const std::string& name, const Value& dims, GroundStep step) {
  sym.computed = true;
  step.kind = GroundStep::Compute;
  step.name = name;
  info_.ground_steps.push_back(std::move(step));
  const bool tuples = sym.elem.base == BaseType::Tuple;
  if (sym.kind == SymKind::Set && sym.dims > 0) {
    sym.generator_side = false;
    sym.decl = Value::map({{lit<"type">, lit<"indexed_set">}, {lit<"name">, name}, {lit<"dimensions">, dims}});
  } else if (sym.kind == SymKind::Set) {
    sym.decl = Value::map({{lit<"type">, tuples ? "set_of_tuples_external" : "typed_set_external"}, {lit<"name">, name}});
  } else if (sym.dims == 0) {
    sym.decl = Value::map({{lit<"type">, lit<"parameter_external">}, {lit<"name">, name}});
  } else {
    sym.decl = Value::map({{lit<"type">, lit<"parameter_external_indexed">}, {lit<"name">, name},
                           {lit<"dimensions">, dims}});
  }
}

// set_decl := ('{' scalar_type '}' | 'setof' '(' scalar_type ')') name dims
//             ['with' field {',' field} 'in' set {',' field {',' field} 'in' set}] ['=' ('...' | expr)] ';'
// Without a value the set starts empty, for an execute block to fill; after
// the constraints it is filled after the solve and left aside.
void ModelParser::set_declaration(Symbol::Order order) {
  TypeInfo elem = set_type();
  Token name = expect_ident("the name of the set");
  std::string n(name.text);
  Symbol sym;
  sym.kind = SymKind::Set;
  sym.elem = elem;
  sym.order = order;
  std::size_t mark = scope_mark();
  std::vector<std::string> index_names;
  Value dims = dimensions(sym.index_sets, &index_names);
  sym.dims = static_cast<int>(dims.size());
  sym.dimensions = dims;
  push_index_names(index_names, sym.index_sets);
  std::vector<GroundStep> withs;
  if (accept_word("with")) {
    // with field in set (or range): every member's field must belong to it
    if (elem.base != BaseType::Tuple || sym.dims > 0) fail(name, "'with' applies to a set of tuples");
    // several fields may share a set: 'with a, b in N'
    do {
      std::vector<Token> fields;
      do {
        Token field = expect_ident("a field name after 'with'");
        bool known = false;
        for (const FieldInfo& f : info_.tuple_types.at(elem.tuple)) known = known || f.name == field.text;
        if (!known) fail(field, "the tuple type '" + elem.tuple + "' has no field '" + std::string(field.text) + "'");
        fields.push_back(field);
      } while (accept(","));
      if (!accept_word("in")) fail_expected(peek(), "'in' after the field of the 'with' clause");
      Token set = expect_ident("the name of a set");
      const Symbol* s = lookup(std::string(set.text));
      if (!s) fail(set, "unknown name '" + std::string(set.text) + "' (names must be declared before they are used)");
      if (!(s->kind == SymKind::Set && s->dims == 0) && s->kind != SymKind::Range)
        fail(set, "'" + std::string(set.text) + "' is not a set or a range");
      for (const Token& field : fields) {
        GroundStep step;
        step.kind = GroundStep::With;
        step.name = n;
        step.field = std::string(field.text);
        step.domain = std::string(set.text);
        step.pos = field.begin;
        withs.push_back(std::move(step));
      }
    } while (accept(","));
  }
  bool tuples = elem.base == BaseType::Tuple;
  // the record of a set whose members come from the data or a block (an
  // array of sets is known to the front end only)
  auto set_from_outside = [&] {
    if (sym.dims > 0) {
      sym.generator_side = false;
      sym.decl = Value::map({{lit<"type">, lit<"indexed_set">}, {lit<"name">, n}, {lit<"dimensions">, dims}});
    } else {
      sym.decl =
          Value::map({{lit<"type">, tuples ? "set_of_tuples_external" : "typed_set_external"}, {lit<"name">, n}});
    }
  };
  if (peek().is(";") && seen_constraints_) {
    // filled after the solve by a block of post-processing: no part of the model
    sym.post_solve = true;
    sym.has_dvar = true;
    sym.unfilled = true;
  } else if (peek().is(";")) {
    // empty (each member of an array of sets too), for an execute block to
    // fill ('S.add(...)', 'A[i].add(...)')
    unfilled_declaration(sym, n, dims, name.begin);
    set_from_outside();
  } else {
    expect("=");
    if (reads_solution()) {
      sym.post_solve = true;
      sym.has_dvar = true;
    } else if (accept("...")) {
      sym.external = true;
      set_from_outside();
    } else {
      const Token& v = peek();
      if (v.is("#[") || v.is("#<")) unsupported(v.begin, "data-file syntax ('" + std::string(v.text) + "') in a model");
      if (!whole_array_value(sym, n, dims, index_names)) computed_value(sym, n, dims, index_names, v.begin);
    }
  }
  pop_scope(mark);
  expect(";");
  if (sym.generator_side && !sym.post_solve) declarations_.as_list().push_back(sym.decl);
  declare(n, sym, name);
  for (GroundStep& w : withs) {
    info_.with_steps[n].push_back(info_.ground_steps.size());
    info_.ground_steps.push_back(std::move(w));
  }
}

// typed_decl := scalar_type name dims ['=' ('...' | expr)] ';'
// Without a value: zeros, for an execute block to fill; after the
// constraints, filled after the solve and left aside.
void ModelParser::typed_declaration() {
  TypeInfo type = scalar_type();
  Token name = expect_ident("a name");
  std::string n(name.text);
  Symbol sym;
  sym.elem = type;
  std::size_t mark = scope_mark();
  std::vector<std::string> index_names;
  Value dims = dimensions(sym.index_sets, &index_names);
  sym.dims = static_cast<int>(dims.size());
  sym.dimensions = dims;
  push_index_names(index_names, sym.index_sets);
  bool tuple_array = type.base == BaseType::Tuple && sym.dims > 0;
  sym.kind = tuple_array ? SymKind::TupleArray : SymKind::Param;
  if (peek().is(";") && seen_constraints_) {
    sym.post_solve = true;
    sym.has_dvar = true;
    sym.unfilled = true;
    goto done;
  }
  if (!peek().is("=")) {
    if (peek().is(";") &&
        (type.base == BaseType::Int || type.base == BaseType::Float || type.base == BaseType::String ||
         (type.base == BaseType::Tuple && fields_are_scalars(type.tuple)))) {
      if (type.base == BaseType::Tuple) {
        // tuples of zeros, filled field by field: values the front end holds
        sym.kind = SymKind::Param;
        sym.generator_side = false;
      }
      unfilled_declaration(sym, n, dims, name.begin);  // zeros, for an execute block to fill
      pop_scope(mark);
      drop();
      if (sym.generator_side) declarations_.as_list().push_back(sym.decl);
      declare(n, sym, name);
      return;
    }
    if (peek().is(";"))
      fail(peek(), "'" + n + "' has no value: write '= ...;' to read it from the data file, or give its value");
    fail_expected(peek(), "'='");
  }
  drop();
  if (reads_solution()) {
    sym.post_solve = true;
    sym.has_dvar = true;
    goto done;
  }
  if (type.base == BaseType::Bool) unsupported(name.begin, "a boolean parameter");
  if (type.base == BaseType::Tuple &&
      !(tuple_array && sym.dims == 1 && !sym.index_sets[0].empty() &&
        lookup(sym.index_sets[0])->kind == SymKind::Set && peek().is("..."))) {
    // a single tuple, or an array of tuples the model computes or that is
    // not indexed by one set: values the front end holds; every use is
    // computed into the rows
    sym.kind = SymKind::Param;
    sym.generator_side = false;
    if (accept("...")) {
      sym.external = true;
      sym.decl = Value::map({{lit<"type">, lit<"parameter_external">}, {lit<"name">, n}});
      // its index sets and ranges as written (a range a..b has no name to find it by)
      if (sym.dims > 0) sym.decl.as_map().set(lit<"dimensions">, dims);
    } else {
      const Token& v = peek();
      if (v.is("#[") || v.is("#<")) unsupported(v.begin, "data-file syntax ('" + std::string(v.text) + "') in a model");
      if (!whole_array_value(sym, n, dims, index_names)) computed_value(sym, n, dims, index_names, v.begin);
    }
  } else if (tuple_array) {
    drop();
    sym.external = true;
    sym.decl = Value::map({{lit<"type">, lit<"tuple_array_external">},
                           {lit<"name">, n},
                           {lit<"tuple_type">, type.tuple},
                           {lit<"index_set">, sym.index_sets[0]}});
  } else if (accept("...")) {
    sym.external = true;
    if (sym.dims == 0) {
      sym.decl = Value::map({{lit<"type">, lit<"parameter_external">}, {lit<"name">, n}});
    } else {
      sym.decl = Value::map({{lit<"type">, lit<"parameter_external_indexed">},
                             {lit<"name">, n},
                             {lit<"dimensions">, dims}});
    }
  } else {
    const Token& v = peek();
    if (v.is("#[") || v.is("#<")) unsupported(v.begin, "data-file syntax ('" + std::string(v.text) + "') in a model");
    if (!whole_array_value(sym, n, dims, index_names)) computed_value(sym, n, dims, index_names, v.begin);
  }
done:
  pop_scope(mark);
  expect(";");
  if (!sym.post_solve && sym.generator_side) declarations_.as_list().push_back(sym.decl);
  declare(n, sym, name);
}

// After a constraint block, the value of a declaration (or an assertion)
// that reads decision variables is computed from the solution: it is no
// part of the model. Such a value is read up to its ';' (brackets must
// balance) and left aside, and true is returned; any other value is put
// back to be parsed as usual.
bool ModelParser::reads_solution() {
  if (!seen_constraints_ || peek().is("...")) return false;
  std::vector<Token> tokens;
  bool solution = false;
  int depth = 0;
  while (true) {
    const Token& t = peek();
    if (t.kind == TokKind::End || t.kind == TokKind::Error) fail_expected(t, "';'");
    if (t.is(";") && depth == 0) break;
    if (t.is("(") || t.is("[") || t.is("{")) ++depth;
    if (t.is(")") || t.is("]") || t.is("}")) {
      if (depth == 0) fail_expected(t, "';'");
      --depth;
    }
    if (depth > kMaxDepth) {
      // nested deeper than any value may be: refused as it is parsed
      push_front(tokens);
      return false;
    }
    if (t.kind == TokKind::Ident) {
      const Symbol* sym = lookup(std::string(t.text));
      solution = solution || (sym && (sym->kind == SymKind::Dvar || sym->has_dvar));
    }
    tokens.push_back(pop());
  }
  if (!solution) push_front(tokens);
  return solution;
}

// dvar_decl := 'dvar' ('int' | 'int+' | 'float' | 'float+' | 'boolean') name dims
//              ['in' (expr '..' expr | range_name)] ';'
void ModelParser::dvar_declaration() {
  drop();
  const Token& t = peek();
  std::string var_type;
  Symbol sym;
  sym.kind = SymKind::Dvar;
  if (t.is_ident("int") || t.is_ident("float")) {
    var_type = std::string(t.text);
    sym.elem.base = t.is_ident("int") ? BaseType::Int : BaseType::Float;
    drop();
    if (accept("+")) var_type += "+";
  } else if (t.is_ident("boolean")) {
    var_type = "boolean";
    sym.elem.base = BaseType::Bool;
    drop();
  } else if (t.kind == TokKind::Ident && (t.text == "interval" || t.text == "sequence")) {
    unsupported(t.begin, "'dvar " + std::string(t.text) + "' (a scheduling variable)");
  } else {
    fail_expected(t, "the type of the decision variable (int, int+, float, float+ or boolean)");
  }
  Token name = expect_ident("the name of the decision variable");
  std::string n(name.text);
  std::vector<std::string> index_names;
  Value dims = dimensions(sym.index_sets, &index_names);
  sym.dims = static_cast<int>(dims.size());
  if (accept_word("in")) dvar_bounds(n, var_type, sym, dims, index_names);
  expect(";", "';' after the decision variable");
  if (sym.dims == 0) {
    sym.decl = Value::map({{lit<"type">, lit<"dvar">}, {lit<"name">, n}, {lit<"var_type">, var_type}});
  } else {
    sym.decl = Value::map({{lit<"type">, lit<"dvar_indexed">},
                           {lit<"name">, n},
                           {lit<"var_type">, var_type},
                           {lit<"dimensions">, dims}});
  }
  declarations_.as_list().push_back(sym.decl);
  declare(n, sym, name);
}

// dexpr_decl := 'dexpr' scalar_type name dims '=' expr ';'
// A decision expression is expanded where it is used.
void ModelParser::dexpr_declaration() {
  drop();
  Symbol sym;
  sym.kind = SymKind::Dexpr;
  sym.elem = scalar_type();
  Token name = expect_ident("the name of the decision expression");
  std::string n(name.text);
  std::vector<std::string> index_names;
  Value dims = dimensions(sym.index_sets, &index_names);
  sym.dims = static_cast<int>(dims.size());
  expect("=");
  std::size_t mark = scope_mark();
  Value names = Value::list();
  for (std::size_t k = 0; k < index_names.size(); ++k) {
    names.as_list().push_back(index_names[k]);
    if (index_names[k].empty()) continue;
    const Symbol* set = sym.index_sets[k].empty() ? nullptr : lookup(sym.index_sets[k]);
    TypeInfo elem;
    elem.base = BaseType::Int;
    push_index_iterator(index_names[k], set && set->kind == SymKind::Set ? set->elem : elem);
  }
  // a form no row holds (y / x) stops nothing until a row or the objective
  // uses the dexpr: one that only the results would read is left out
  std::optional<std::pair<SourcePos, std::string>> refusal;
  Expr e;
  {
    auto* outer = std::exchange(dexpr_refusal_, &refusal);
    struct Restore {
      ModelParser& p;
      std::optional<std::pair<SourcePos, std::string>>* outer;
      ~Restore() { p.dexpr_refusal_ = outer; }
    } restore{*this, outer};
    e = expression();
  }
  pop_scope(mark);
  expect(";");
  sym.has_dvar = e.has_dvar;
  if (refusal) {
    sym.refusal = std::move(refusal);
    sym.decl = Value::map({{lit<"type">, lit<"dexpr">}, {lit<"name">, n}});
    declare(n, sym, name);
    return;
  }
  if (e.has_dvar && !fits_inline(e.node)) {
    // too large to copy into every use: a column of its own, defined by a row
    define_dexpr_column(n, sym, dims, index_names, e.node);
    declare(n, sym, name);
    return;
  }
  sym.decl = Value::map({{lit<"type">, sym.dims ? "dexpr_indexed" : "dexpr"}, {lit<"name">, n}});
  if (sym.dims) {
    sym.decl.as_map().set(lit<"dimensions">, dims);
    sym.decl.as_map().set(lit<"index_names">, names);
  }
  sym.decl.as_map().set(lit<"expression">, e.node);
  declarations_.as_list().push_back(sym.decl);
  declare(n, sym, name);
}

// objective := ('minimize' | 'maximize') expr ';'
void ModelParser::objective() {
  Token sense = pop();
  info_.objective_pos = sense.begin;
  if (!objective_.is_none()) fail(sense, "the model already has an objective");
  if (peek().is_ident("staticLex") || peek().is_ident("staticLexFull"))
    unsupported(peek().begin, "a lexicographic objective ('" + std::string(peek().text) + "')");
  Expr e = expression();
  expect(";", "';' after the objective");
  mark_objective_bounds(e.node);
  refuse_markers(e.node);
  objective_ = Value::map({{lit<"type">, std::string(sense.text)}, {lit<"expression">, e.node}});
  seen_model_item_ = true;
}

// constraint_block := ('subject' 'to' | 'constraints') '{' { constraint } '}' [';']
void ModelParser::constraint_block() {
  Token w = pop();
  info_.constraints_pos = w.begin;
  if (w.text == "subject" && !accept_word("to")) fail_expected(peek(), "'to' after 'subject'");
  expect("{", "'{' to open the constraint block");
  while (!accept("}")) {
    if (peek().kind == TokKind::End) fail_expected(peek(), "'}' to close the constraint block");
    constraint_statement(constraints_);
  }
  accept(";");
  seen_constraints_ = true;
  seen_model_item_ = true;
}

// label_decl := 'constraint' name { '[' ... ']' } { ',' name { '[' ... ']' } } ';'
// The names may then label constraints by assignment ('ct[i] = x[i] <= 5;');
// labels are not kept.
void ModelParser::label_declaration() {
  drop();
  do {
    Token name = expect_ident("the name of the constraint label");
    Symbol sym;
    sym.kind = SymKind::ConstraintLabel;
    while (peek().is("[")) {
      skip_bracketed();
      ++sym.dims;
    }
    declare(std::string(name.text), std::move(sym), name);
  } while (accept(","));
  expect(";", "';' after the constraint label");
}

// label := name { '[' ... ']' } ':'   (or '=' after a declared label name)
// Returns the token count of the label with its ':' or '=', 0 when none
// starts here.
std::size_t ModelParser::at_label() {
  if (peek().kind != TokKind::Ident || keywords().count(peek().text)) return 0;
  std::size_t k = 1;
  while (peek(k).is("[")) {
    int depth = 0;
    do {
      const Token& u = peek(k++);
      if (u.kind == TokKind::End) return 0;
      if (u.is("[")) ++depth;
      if (u.is("]")) --depth;
      if (depth > kMaxDepth) return 0;  // no label: refused as it is parsed, nested too deep
    } while (depth > 0);
  }
  if (peek(k).is(":")) return k + 1;
  if (!peek(k).is("=")) return 0;
  const std::string name(peek().text);
  const Symbol* sym = lookup(name);
  if (!sym) {
    const std::string label = name + (k > 1 ? "[...]" : "");
    fail(peek(), "unknown name '" + name + "': a constraint label set with '=' is declared before the constraints "
                 "('constraint " + label + ";'), or written as a label ('" + label + ":')");
  }
  return sym->kind == SymKind::ConstraintLabel ? k + 1 : 0;
}

// constraint := ';' | label constraint | 'forall' '(' iterators ')' (constraint | '{' { constraint } '}')
//             | '{' { constraint } '}' | expr ';'
void ModelParser::constraint_statement(Value& out) {
  DepthGuard guard(*this, peek());
  NoteAppended statements(info_.origins, out, peek().begin);
  if (accept(";")) return;
  if (std::size_t label_tokens = at_label()) {
    // a plain label names one constraint: the same name twice is a typo
    // (an indexed label, ct[i], names the members of a constraint array)
    if (label_tokens == 2) {
      const Token& label = peek();
      auto [first, fresh] = labels_.emplace(std::string(label.text), label.begin);
      if (!fresh)
        fail(label, "label '" + std::string(label.text) + "' is already used (line " +
                        std::to_string(first->second.line) + ")");
    }
    const Token label = peek();
    while (label_tokens-- > 0) pop();
    // what follows the label is the constraint it names: another label, or
    // nothing at all, leaves it naming none
    const std::string labels_none = "the label '" + std::string(label.text) + "' labels no constraint";
    if (peek().is(";") || peek().is("}") || peek().kind == TokKind::End) fail(label, labels_none);
    if (std::size_t next = at_label(); next > 0 && peek(next - 1).is(":"))
      fail(label, labels_none + ": '" + std::string(peek().text) + "' is another label");
  }
  const Token& t = peek();
  if (t.is_ident("forall")) {
    const SourcePos forall_at = pop().begin;
    expect("(", "'(' after 'forall'");
    std::size_t mark = scope_mark();
    Value filter;
    Value iters = iterators(filter);
    expect(")");
    Value body = Value::list();
    if (accept("{")) {
      while (!accept("}")) {
        if (peek().kind == TokKind::End) fail_expected(peek(), "'}'");
        constraint_statement(body);
      }
    } else {
      constraint_statement(body);
    }
    pop_scope(mark);
    if (body.size() == 0) return;
    Value node = Value::map({{lit<"type">, lit<"forall_constraint">}, {lit<"iterators">, iters}});
    info_.note_construct(node, forall_at);
    if (!filter.is_none()) node.as_map().set(lit<"index_constraint">, filter);
    if (body.size() == 1) {
      node.as_map().set(lit<"constraint">, body.as_list()[0]);
    } else {
      node.as_map().set(lit<"constraints">, body);
    }
    out.as_list().push_back(node);
    return;
  }
  if (t.is_ident("if")) {
    if_statement(out);
    return;
  }
  if (t.is("{")) {
    drop();
    while (!accept("}")) {
      if (peek().kind == TokKind::End) fail_expected(peek(), "'}'");
      constraint_statement(out);
    }
    return;
  }
  Expr e = expression();
  expect(";", "';' after the constraint");
  std::size_t before = out.size();
  if (!statement_nodes(e, out))
    fail_at(src_, e.pos, "a constraint must compare two expressions (==, <=, >=, <, >, !=) or be a logical expression");
  for (std::size_t k = before; k < out.size(); ++k) refuse_markers(out.as_list()[k]);
}

// A truth-valued expression as a constraint node of its own.
Value ModelParser::as_constraint(const Value& node) {
  Value n = unwrap_parens(node);
  if (is_comparison_node(n))
    return Value::map({{lit<"type">, lit<"constraint">},
                       {lit<"op">, n.at(lit<"op">)},
                       {lit<"left">, n.at(lit<"left">)},
                       {lit<"right">, n.at(lit<"right">)}});
  return Value::map({{lit<"type">, lit<"constraint">},
                     {lit<"op">, lit<"==">},
                     {lit<"left">, node},
                     {lit<"right">, Value::map({{lit<"type">, lit<"boolean_literal">}, {lit<"value">, true}})}});
}

// The constraint nodes that one stated constraint stands for: a comparison
// is a `constraint`; a conjunction (also a chain a <= x <= b) is its parts;
// an implication between comparisons is an `implication_constraint`; any
// other logical expression must hold true. `abs(e) <= k` is two rows, and a
// comparison with an unbounded constant on its loose side (x <= infinity)
// binds nothing and is dropped. False when the expression is no constraint.
bool ModelParser::statement_nodes(const Expr& e, Value& out) {
  Value n = unwrap_parens(e.node);
  const Value type = n.get(lit<"type">);
  std::string kind = type.is_text() ? type.as_text() : "";
  if (kind == "and") {
    Expr part = e;
    part.node = n.at(lit<"left">);
    bool left = statement_nodes(part, out);
    part.node = n.at(lit<"right">);
    return statement_nodes(part, out) && left;
  }
  if (is_comparison_node(n)) {
    const Value& op = n.at(lit<"op">);
    if (never_binds(op, n.at(lit<"left">), n.at(lit<"right">))) return true;
    if (lower_abs_comparison(op, n.at(lit<"left">), n.at(lit<"right">), out)) return true;
    lower_convex_abs(op, n.at(lit<"left">), n.at(lit<"right">),
                     [&](const Value& node, SourcePos pos) { info_.origins.note(node, pos); });
    out.as_list().push_back(as_constraint(n));
    return true;
  }
  if (kind == "implies") {
    Value a = unwrap_parens(n.at(lit<"left">));
    Value c = unwrap_parens(n.at(lit<"right">));
    if (is_comparison_node(a) && is_comparison_node(c)) {
      out.as_list().push_back(Value::map(
          {{lit<"type">, lit<"implication_constraint">},
           {lit<"antecedent">, as_constraint(a)},
           {lit<"consequent">, as_constraint(c)}}));
      return true;
    }
  }
  bool truth = kind == "or" || kind == "not" || kind == "implies" || kind == "boolean_literal" ||
               n.get(lit<"sem_type">) == lit<"boolean">;
  if (truth) out.as_list().push_back(as_constraint(n));
  return truth;
}

}  // namespace ostrel::frontend
