// Model parser: expressions, one method per precedence level, lowest first:
//   ?:  =>  ||  &&  comparisons  in  + -  * / div mod  unary/aggregates  postfix  primary
// Aggregates (sum) bind tighter than binary + and -: their body is a
// multiplicative expression, so sum(i in I) a[i] * x[i] + y sums a[i] * x[i] only.
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <unordered_set>

#include "codegen/numbers/ground_arith.h"
#include "core/errors.h"
#include "frontend/model_parser.h"
#include "frontend/interned.h"
#include "frontend/lower_constraints.h"

namespace ostrel::frontend {
namespace {

Value node1(const Value& type, const Value& key, Value v) { return Value::map({
    {lit<"type">, type},
    {key, std::move(v)}}); }

bool is_comparison_token(const Token& t) {
  return t.is("==") || t.is("!=") || t.is("<") || t.is(">") || t.is("<=") || t.is(">=");
}

TypeInfo numeric_result(const Expr& a, const Expr& b) {
  TypeInfo t;
  t.base = (a.type.base == BaseType::Float || b.type.base == BaseType::Float) ? BaseType::Float : BaseType::Int;
  return t;
}

TypeInfo of(BaseType b) {
  TypeInfo t;
  t.base = b;
  return t;
}

// Numbers and truths on one side, texts on the other: a text is never a
// number in the model, so comparing them is a type error, not a false.
bool is_numeric(const TypeInfo& t) {
  return t.base == BaseType::Int || t.base == BaseType::Float || t.base == BaseType::Bool;
}
bool text_and_number(const TypeInfo& a, const TypeInfo& b) {
  return (a.base == BaseType::String && is_numeric(b)) || (b.base == BaseType::String && is_numeric(a));
}
const char* kind_word(const TypeInfo& t) {
  return t.base == BaseType::String ? "a text" : t.base == BaseType::Bool ? "a truth value" : "a number";
}

// The number of a node made of number literals and arithmetic, computed
// exactly by the arithmetic of ground expressions, as the same operations
// of named values are; nullopt for any other node and for what that
// arithmetic refuses (an integer past 64 bits, a division by zero), which
// its evaluator then reports where the value is computed.
std::optional<codegen::ExactNumber> fold_number(const Value& node) {
  using namespace codegen::ground;
  const Value kind = node.get(lit<"type">);
  try {
    if (kind == lit<"number"> || kind == lit<"boolean_literal">) {
      const Value& v = node.get(lit<"value">);
      if (!v.is_number()) return std::nullopt;
      return number_of(v, v.is_integral());
    }
    if (kind == lit<"parenthesized_expression">) return fold_number(node.at(lit<"expression">));
    if (kind == lit<"uminus">) {
      auto v = fold_number(node.at(lit<"value">));
      if (!v) return std::nullopt;
      return negate(*v);
    }
    if (kind == lit<"binop">) {
      const std::string& op = node.at(lit<"op">).as_text();
      if (op != "+" && op != "-" && op != "*" && op != "/") return std::nullopt;
      auto a = fold_number(node.at(lit<"left">));
      auto b = a ? fold_number(node.at(lit<"right">)) : std::nullopt;
      if (!b) return std::nullopt;
      return arith(op, *a, *b);
    }
  } catch (const Error&) {
  }
  return std::nullopt;
}

// The constant value of a node made of literals and arithmetic, if any.
std::optional<Value> fold(const Value& node) {
  const Value kind = node.get(lit<"type">);
  if (kind == lit<"number"> || kind == lit<"string_literal"> || kind == lit<"boolean_literal">)
    return node.get(lit<"value">);
  if (kind == lit<"parenthesized_expression">) return fold(node.at(lit<"expression">));
  if (kind != lit<"uminus"> && kind != lit<"binop">) return std::nullopt;
  const auto n = fold_number(node);
  if (!n) return std::nullopt;
  return codegen::ground::to_value(*n);
}

const std::unordered_set<std::string_view>& known_functions() {
  static const std::unordered_set<std::string_view> names = {
      "abs",  "card", "ord",  "first", "last",  "next",  "prev",   "nextc",  "prevc",  "item",   "floor",
      "ceil", "round", "sqrt", "exp",  "ln",    "log",   "pow",    "frac",   "trunc",  "distToInt", "asSet",
      "minl", "maxl", "count", "allDifferent", "piecewise", "lg", "sgn", "staticLex", "staticLexFull",
      "union", "inter", "diff", "symdiff", "append", "ftoi"};
  return names;
}

// A truth-valued node of two operands.
Expr connective(const Value& kind, const Expr& left, const Expr& right) {
  Expr out;
  out.node = Value::map({{lit<"type">, kind}, {lit<"left">, left.node}, {lit<"right">, right.node}});
  out.type = of(BaseType::Bool);
  out.has_dvar = left.has_dvar || right.has_dvar;
  out.pos = left.pos;
  return out;
}

// ---- chains of one operator level
// `a + b - c + ...` (likewise `*`, `&&`, `||`, `union`, `inter`, `symdiff`)
// is a chain of links, each the operator before an operand. A chain reads
// left-nested, as written; a long one is regrouped into a balanced tree of
// the same node kinds, so that no pass over the tree (lowering, evaluation,
// generation, freeing the tree) recurses once per term: a written-out sum of
// 50,000 terms is 16 levels deep. Each run of one associative operator is
// grouped, `-` being the inverse of `+` (a - b + c = a - (b - c)).
struct ChainLink {
  std::string op;  // before the operand; unused on the first link
  Value node;
};

constexpr std::size_t kBalanceFrom = 32;  // shorter chains keep their shape

using MakeNode = Value (*)(const std::string& op, Value left, Value right);

std::string family(const std::string& op) { return op == "-" ? "+" : op; }

bool associative(const std::string& op) {
  return op == "+" || op == "-" || op == "*" || op == "and" || op == "or" || op == "union" || op == "inter" ||
         op == "symdiff";
}

std::string effective(const std::string& op, bool flip) {
  if (!flip) return op;
  return op == "+" ? "-" : op == "-" ? "+" : op;
}

// links [lo, hi) of one run as one operand; with `flip` the signs read
// inverted (the run stands after a '-').
Value balanced(const std::vector<ChainLink>& links, std::size_t lo, std::size_t hi, bool flip, MakeNode make) {
  if (hi - lo == 1) return links[lo].node;
  const std::size_t mid = lo + (hi - lo) / 2;
  Value left = balanced(links, lo, mid, flip, make);
  const std::string op = effective(links[mid].op, flip);
  Value right = balanced(links, mid, hi, flip != (op == "-"), make);
  return make(op, std::move(left), std::move(right));
}

Value chain_tree(const std::vector<ChainLink>& links, MakeNode make, bool balance) {
  Value acc = links[0].node;
  std::size_t k = 1;
  while (k < links.size()) {
    const std::string& op = links[k].op;
    std::size_t end = k + 1;
    if (balance && associative(op))
      while (end < links.size() && family(links[end].op) == family(op)) ++end;
    if (end - k == 1) {
      acc = make(op, std::move(acc), links[k].node);
    } else {
      Value run = balanced(links, k, end, op == "-", make);
      acc = make(op, std::move(acc), std::move(run));
    }
    k = end;
  }
  return acc;
}

Value make_binop(const std::string& op, Value left, Value right) {
  return Value::map({{lit<"type">, lit<"binop">}, {lit<"op">, op}, {lit<"left">, std::move(left)},
                     {lit<"right">, std::move(right)}});
}

// `+`, `-` or `*` of two integers: its result is exact or refused (the
// evaluators refuse one that passes 64 bits, where a double would do for
// any other operands).
Value make_integer_binop(const std::string& op, Value left, Value right) {
  Value node = make_binop(op, std::move(left), std::move(right));
  node.as_map().set(lit<"sem_type">, lit<"int">);
  return node;
}

bool integer_typed(const TypeInfo& t) { return t.base == BaseType::Int; }

Value make_set_op(const std::string& op, Value left, Value right) {
  return Value::map({{lit<"type">, lit<"set_op">}, {lit<"op">, op}, {lit<"left">, std::move(left)},
                     {lit<"right">, std::move(right)}});
}

Value make_connective(const std::string& op, Value left, Value right) {
  return Value::map({{lit<"type">, op}, {lit<"left">, std::move(left)}, {lit<"right">, std::move(right)}});
}

}  // namespace

std::optional<Value> fold_constant(const Value& node) { return fold(node); }

Value ModelParser::deep_copy(const Value& v) { return deep_copy_value(v); }

const Symbol* ModelParser::lookup(const std::string& name) const {
  for (auto it = iterators_.rbegin(); it != iterators_.rend(); ++it)
    if (it->first == name) return &it->second;
  auto it = info_.symbols.find(name);
  return it == info_.symbols.end() ? nullptr : &it->second;
}

void ModelParser::push_iterator(const std::string& name, TypeInfo type) {
  Symbol s;
  s.kind = SymKind::Iterator;
  s.elem = std::move(type);
  iterators_.emplace_back(name, std::move(s));
}

// expr := implication ['?' expr ':' expr]
Expr ModelParser::expression() {
  DepthGuard guard(*this, peek());
  Expr cond = implication();
  if (!peek().is("?")) return cond;
  Token q = pop();
  Expr a = expression();
  expect(":", "':' of the conditional 'c ? a : b'");
  Expr b = expression();
  if (cond.has_dvar) unsupported(q.begin, "a conditional 'c ? a : b' whose condition depends on decision variables");
  Expr out;
  out.node = Value::map({{lit<"type">, lit<"conditional">},
                         {lit<"condition">, cond.node},
                         {lit<"then">, a.node},
                         {lit<"else">, b.node}});
  if (a.type.base == BaseType::Set && b.type.base == BaseType::Set) {
    out.type = a.type;  // a set either way
    out.set_elem = a.set_elem.base != BaseType::Unknown ? a.set_elem : b.set_elem;
  } else if (a.type.base == BaseType::String || b.type.base == BaseType::String) {
    // texts either way, or a mixture whose type is known only once computed
    out.type = of(a.type.base == b.type.base ? BaseType::String : BaseType::Unknown);
  } else {
    out.type = a.type.base == BaseType::Bool && b.type.base == BaseType::Bool ? of(BaseType::Bool) : numeric_result(a, b);
  }
  out.has_dvar = a.has_dvar || b.has_dvar;
  out.pos = cond.pos;
  return out;
}

// A truth over decision variables is a comparison, a logical constraint or
// a boolean decision variable; a number or a column of another type is not
// one (OPL's logical operators take constraints): `x => 1`, meant as
// `x >= 1`, is refused, not read as "x is not 0". A number of the data
// stays a truth as the data reads it (not 0 is true).
void ModelParser::truth_operand(const char* from, const Expr& e, std::string_view op) {
  if (!e.has_dvar || (e.type.base != BaseType::Int && e.type.base != BaseType::Float)) return;
  // the operand as written, when it stands on one line of this file
  const Token& next = peek();
  const char* to = next.kind == TokKind::End ? src_.text.data() + src_.text.size() : next.text.data();
  std::string written;
  if (from >= src_.text.data() && to <= src_.text.data() + src_.text.size() && from < to) {
    written.assign(from, to);
    while (!written.empty() && (written.back() == ' ' || written.back() == '\t')) written.pop_back();
    if (written.find_first_of("\n/") != std::string::npos || written.size() > 40) written.clear();
  }
  const std::string what = written.empty() ? "this operand" : "'" + written + "'";
  const std::string example = written.empty() || written.find(' ') != std::string::npos ? "x" : written;
  fail_at(src_, e.pos,
          what + " is a number over decision variables, not a truth: '" + std::string(op) +
              "' takes comparisons and logical constraints (compare it: '" + example + " >= 1', '" + example +
              " != 0'), or boolean decision variables");
}

// implication := disjunction ['=>' implication]
Expr ModelParser::implication() {
  DepthGuard guard(*this, peek());
  const char* first = peek().text.data();
  Expr left = disjunction();
  if (!peek().is("=>")) return left;
  truth_operand(first, left, "=>");
  drop();
  const char* second = peek().text.data();
  Expr right = implication();
  truth_operand(second, right, "=>");
  return connective(lit<"implies">, left, right);
}

// disjunction := conjunction { '||' conjunction }
Expr ModelParser::disjunction() { return connective_chain(&ModelParser::conjunction, "||", "or"); }

// conjunction := comparison { '&&' comparison }
Expr ModelParser::conjunction() { return connective_chain(&ModelParser::comparison, "&&", "and"); }

// operand { token operand }: one connective of `kind` over the operands, a
// balanced tree when the chain is long.
Expr ModelParser::connective_chain(Expr (ModelParser::*operand)(), std::string_view token, const char* kind) {
  const char* first = peek().text.data();
  Expr left = (this->*operand)();
  if (!peek().is(token)) return left;
  truth_operand(first, left, token);
  std::vector<ChainLink> links{{"", left.node}};
  while (accept(token)) {
    const char* at = peek().text.data();
    Expr right = (this->*operand)();
    truth_operand(at, right, token);
    left.has_dvar = left.has_dvar || right.has_dvar;
    links.push_back({kind, std::move(right.node)});
  }
  left.node = chain_tree(links, make_connective, links.size() >= kBalanceFrom);
  left.type = of(BaseType::Bool);
  return left;
}

// comparison := membership [cmp membership { cmp membership }]
// A chain a <= b <= c reads as (a <= b) && (b <= c).
Expr ModelParser::comparison() {
  Expr left = membership();
  if (!is_comparison_token(peek())) return left;
  Expr result;
  result.pos = left.pos;
  result.type = of(BaseType::Bool);
  Expr mid = left;
  bool first = true;
  std::vector<ChainLink> links;
  while (is_comparison_token(peek())) {
    Token op = pop();
    Expr right = membership();
    if (text_and_number(mid.type, right.type))
      fail(op, std::string("cannot compare ") + kind_word(mid.type) + " with " + kind_word(right.type) + " ('" +
                   std::string(op.text) + "' takes two texts or two numbers)");
    comparable_tuples(mid, right, op);
    Value lhs = first ? mid.node : deep_copy(mid.node);
    Value cmp = Value::map({{lit<"type">, lit<"binop">},
                            {lit<"op">, std::string(op.text)},
                            {lit<"left">, lhs},
                            {lit<"right">, right.node},
                            {lit<"sem_type">, lit<"boolean">}});
    links.push_back({first ? "" : "and", std::move(cmp)});
    result.has_dvar = result.has_dvar || mid.has_dvar || right.has_dvar;
    mid = right;
    first = false;
  }
  result.node = chain_tree(links, make_connective, links.size() >= kBalanceFrom);
  return result;
}

// membership := additive [['not'] 'in' set_argument]
Expr ModelParser::membership() {
  Expr left = additive();
  bool negated = peek().is_ident("not") && peek(1).is_ident("in");
  if (!peek().is_ident("in") && !negated) return left;
  Token at = peek();
  if (negated) pop();
  drop();
  Expr set = set_argument(&ModelParser::additive);
  if (left.has_dvar || set.has_dvar) unsupported(at.begin, "set membership ('in') over decision variables");
  if (set.type.base == BaseType::Set && text_and_number(left.type, set.set_elem))
    fail(at, std::string("cannot look for ") + kind_word(left.type) + " in a set of " +
                 (set.set_elem.base == BaseType::String ? "texts" : "numbers") +
                 " ('in' takes a value of the type of the set's members)");
  Expr out;
  out.pos = left.pos;
  out.type = of(BaseType::Bool);
  out.node = Value::map({{lit<"type">, lit<"in">}, {lit<"value">, left.node}, {lit<"set">, set.node},
                         {lit<"negated">, negated}});
  return out;
}

static bool is_set_operator(const Token& t) {
  return t.is_ident("union") || t.is_ident("inter") || t.is_ident("diff") || t.is_ident("symdiff");
}

// additive := multiplicative { ('+' | '-' | 'union' | 'inter' | 'diff' | 'symdiff') multiplicative }
Expr ModelParser::additive() {
  Expr left = multiplicative();
  if (!peek().is("+") && !peek().is("-") && !is_set_operator(peek())) return left;
  std::vector<ChainLink> links{{"", left.node}};
  std::vector<bool> integers{integer_typed(left.type)};  // of each link's operand
  std::vector<bool> text_links{left.type.base == BaseType::String};
  std::optional<Token> beyond;  // the operator where a chain kept as written passes the nesting limit
  bool sets = false, texts = left.type.base == BaseType::String;
  while (peek().is("+") || peek().is("-") || is_set_operator(peek())) {
    Token op = pop();
    if (!beyond && depth() + static_cast<int>(links.size()) > kMaxDepth) beyond = op;
    Expr right = multiplicative();
    texts = texts || right.type.base == BaseType::String;
    links.push_back({std::string(op.text), std::move(right.node)});
    integers.push_back(integer_typed(right.type));
    text_links.push_back(right.type.base == BaseType::String);
    if (!is_set_operator(op)) {
      numeric_operand(left, op);
      numeric_operand(right, op);
    }
    if (is_set_operator(op)) {
      if (left.has_dvar || right.has_dvar) unsupported(op.begin, "a set operation over decision variables");
      if (left.type.base == BaseType::Set && right.type.base == BaseType::Set &&
          text_and_number(left.set_elem, right.set_elem))
        fail(op, "'" + std::string(op.text) + "' of a set of " +
                     (left.set_elem.base == BaseType::String ? "texts and a set of numbers"
                                                             : "numbers and a set of texts") +
                     " (their members are never the same)");
      sets = true;
      if (left.type.base != BaseType::Set) left.set_elem = right.set_elem;
      left.type = of(BaseType::Set);
      continue;
    }
    // '+' with a text joins texts
    left.type = left.type.base == BaseType::String || right.type.base == BaseType::String ? of(BaseType::String)
                                                                                          : numeric_result(left, right);
    left.has_dvar = left.has_dvar || right.has_dvar;
  }
  // a chain mixing set and arithmetic operators, or texts (where + joins
  // them, which does not regroup), keeps its shape
  bool mixed = false;
  for (std::size_t k = 1; k < links.size(); ++k)
    mixed = mixed || (family(links[k].op) == "+") == sets;
  // such a chain nests one level per operator, as a bracket does
  if ((mixed || texts) && beyond)
    fail(*beyond, "nesting too deep (more than " + std::to_string(kMaxDepth) + " levels of brackets or operators)");
  if (mixed) {
    // as written: each operator builds its own kind of node
    Value acc = links[0].node;
    for (std::size_t k = 1; k < links.size(); ++k) {
      const std::string& op = links[k].op;
      acc = family(op) == "+" ? make_binop(op, acc, links[k].node) : make_set_op(op, acc, links[k].node);
    }
    left.node = acc;
    return left;
  }
  if (texts && !sets) {
    // left to right; each '+' from the first text on joins texts, and is
    // marked so: the front end computes it, wherever it stands
    Value acc = links[0].node;
    bool joins = text_links[0];
    for (std::size_t k = 1; k < links.size(); ++k) {
      joins = joins || text_links[k];
      acc = make_binop(links[k].op, std::move(acc), links[k].node);
      if (joins) acc.as_map().set(lit<"sem_type">, lit<"string">);
    }
    left.node = acc;
    return left;
  }
  const bool balance = links.size() >= kBalanceFrom && !texts;
  const bool all_integers = std::find(integers.begin(), integers.end(), false) == integers.end();
  if (sets || texts || balance || all_integers) {
    left.node = chain_tree(links, sets ? make_set_op : all_integers ? make_integer_binop : make_binop, balance);
    return left;
  }
  // as written, left to right: a sum of integers until the first operand
  // that is not one
  Value acc = links[0].node;
  bool whole = integers[0];
  for (std::size_t k = 1; k < links.size(); ++k) {
    whole = whole && integers[k];
    acc = (whole ? make_integer_binop : make_binop)(links[k].op, std::move(acc), links[k].node);
  }
  left.node = acc;
  return left;
}

// Arithmetic takes numbers: a tuple operand, or a text anywhere but in '+'
// (which joins texts), is refused where it is written.
void ModelParser::numeric_operand(const Expr& e, const Token& op) {
  if (e.type.base == BaseType::Tuple)
    fail_at(src_, e.pos, "'" + std::string(op.text) + "' needs a number, not a tuple");
  if (e.type.base == BaseType::String && !op.is("+"))
    fail_at(src_, e.pos, "'" + std::string(op.text) + "' needs a number, not a text");
}

// multiplicative := unary { ('*' | '/' | 'div' | 'mod' | '%') unary }
Expr ModelParser::multiplicative() {
  Expr left = unary();
  // the chain nests to the left, one level per operator: each counts
  // toward the nesting limit, as a bracket does
  DepthCount levels(*this);
  while (true) {
    const Token& t = peek();
    bool integer_op = t.is("%") || t.is_ident("div") || t.is_ident("mod");
    if (!t.is("*") && !t.is("/") && !integer_op) return left;
    Token op = pop();
    levels.add(op);
    Expr right = unary();
    numeric_operand(left, op);
    numeric_operand(right, op);
    if (integer_op) {
      if (left.has_dvar || right.has_dvar)
        unsupported(op.begin, "the integer operator '" + std::string(op.text) + "' over decision variables");
      left.node = Value::map({{lit<"type">, lit<"binop">},
                              {lit<"op">, op.is_ident("div") ? "div" : "mod"},
                              {lit<"left">, left.node},
                              {lit<"right">, right.node}});
      left.type = of(BaseType::Int);
      continue;
    }
    if (op.is("*") && left.has_dvar && right.has_dvar)
      nonlinear(op.begin, "a quadratic term (a product of two expressions that both hold decision variables)");
    if (op.is("/") && right.has_dvar) nonlinear(op.begin, "division by an expression that holds decision variables");
    const bool integers = op.is("*") && integer_typed(left.type) && integer_typed(right.type);
    left.node = (integers ? make_integer_binop : make_binop)(std::string(op.text), left.node, right.node);
    left.type = op.is("/") ? of(BaseType::Float) : numeric_result(left, right);
    left.has_dvar = left.has_dvar || right.has_dvar;
  }
}

// aggregate := ('sum' | 'prod' | 'min' | 'max' | 'and' | 'or' | 'count' | 'union' | 'inter')
//              '(' iterators ')' multiplicative
bool ModelParser::aggregate_follows() {
  if (!peek(1).is("(")) return false;
  if (peek(2).is("<")) return true;
  std::size_t k = peek(2).is_ident("ordered") ? 3 : 2;
  while (peek(k).kind == TokKind::Ident && peek(k + 1).is(",")) k += 2;
  return peek(k).kind == TokKind::Ident && peek(k + 1).is_ident("in");
}

// unary := ('-' | '+' | '!') unary | aggregate | postfix
Expr ModelParser::unary() {
  DepthGuard guard(*this, peek());
  const Token& t = peek();
  if (t.is("-")) {
    Token op = pop();
    if (is_least_integer_magnitude(peek()) && !peek(1).is("^")) {
      // -9223372036854775808, the least 64-bit integer, as written
      drop();
      Expr out;
      out.pos = op.begin;
      out.node = node1(lit<"number">, lit<"value">, Value(INT64_MIN));
      out.type = of(BaseType::Int);
      return out;
    }
    Expr v = unary();
    numeric_operand(v, op);
    Expr out = v;
    out.pos = op.begin;
    // -b of a truth is a number (0 or -1), no truth
    if (out.type.base == BaseType::Bool) out.type = of(BaseType::Int);
    // a negative number literal is folded into the number
    Value negated = node1(lit<"uminus">, lit<"value">, v.node);
    std::optional<Value> c = v.node.get(lit<"type">) == lit<"number"> ? fold(negated) : std::nullopt;
    out.node = c ? node1(lit<"number">, lit<"value">, *c) : negated;
    if (!c && integer_typed(v.type)) out.node.as_map().set(lit<"sem_type">, lit<"int">);
    return out;
  }
  if (t.is("+")) {
    drop();
    Expr out = unary();
    // +b of a truth is a number (0 or 1), no truth
    if (out.type.base == BaseType::Bool) out.type = of(BaseType::Int);
    return out;
  }
  if (t.is("!")) {
    Token op = pop();
    const char* first = peek().text.data();
    Expr v = unary();
    truth_operand(first, v, "!");
    Expr out = v;
    out.pos = op.begin;
    out.node = node1(lit<"not">, lit<"value">, v.node);
    out.type = of(BaseType::Bool);
    return out;
  }
  if (t.kind == TokKind::Ident &&
      (t.text == "sum" || t.text == "prod" || t.text == "min" || t.text == "max" || t.text == "and" ||
       t.text == "or" || t.text == "count" || t.text == "forall" || t.text == "union" || t.text == "inter") &&
      (t.text == "sum" || aggregate_follows())) {
    Token word = pop();
    return aggregate(word);
  }
  if (t.is_ident("setof") && peek(1).is("(")) return set_of();
  return power();
}

// set_of := 'setof' '(' iterators ')' additive
// The set of the values of the body, as the comprehension { body | iterators }.
Expr ModelParser::set_of() {
  Token word = pop();
  expect("(", "'(' after 'setof'");
  std::size_t mark = scope_mark();
  Value filter;
  Value iters = iterators(filter);
  expect(")");
  Expr body = additive();
  pop_scope(mark);
  if (body.has_dvar) unsupported(word.begin, "a comprehension over decision variables");
  Expr out;
  out.pos = word.begin;
  out.type = of(BaseType::Set);
  out.set_elem = body.type;
  out.node = Value::map({{lit<"type">, lit<"set_comprehension">},
                         {lit<"iterators">, iters},
                         {lit<"expression">, body.node}});
  if (!filter.is_none()) out.node.as_map().set(lit<"index_constraint">, filter);
  return out;
}

// power := postfix ['^' unary]   (right-associative; -a^2 is -(a^2))
// Between ground values it is pow(a, b); over decision variables it would
// be a quadratic (or higher) term.
Expr ModelParser::power() {
  Expr base = postfix();
  if (!peek().is("^")) return base;
  Token op = pop();
  Expr exponent = unary();
  if (base.has_dvar || exponent.has_dvar)
    unsupported(op.begin, "a quadratic term (a power '^' of an expression that holds decision variables)");
  Expr out;
  out.pos = base.pos;
  out.node = Value::map({{lit<"type">, lit<"call">}, {lit<"name">, "pow"},
                         {lit<"args">, Value::list({base.node, exponent.node})}});
  out.type = of(BaseType::Float);
  return out;
}

// The body of an aggregate is a multiplicative expression, except that of
// forall (in assertions), which reaches up to implications.
Expr ModelParser::aggregate(const Token& word) {
  std::string op(word.text);
  expect("(", "'(' after '" + op + "'");
  std::size_t mark = scope_mark();
  Value filter;
  Value iters = iterators(filter);
  expect(")");
  bool logical = op == "and" || op == "or" || op == "forall";
  Expr body = op == "forall" ? implication() : multiplicative();
  pop_scope(mark);
  if (op == "union" || op == "inter") {
    // the union / intersection of one set per member of the domain
    if (body.has_dvar) unsupported(word.begin, "a set operation over decision variables");
    if (body.type.base != BaseType::Set && body.type.base != BaseType::Unknown)
      fail_at(src_, body.pos, "'" + op + "(i in S) ...' takes a set after its iterators, not " +
                                  (body.type.base == BaseType::String ? "a text"
                                   : body.type.base == BaseType::Tuple ? "a tuple"
                                   : body.type.base == BaseType::Bool  ? "a truth value"
                                                                       : "a number"));
    Expr out;
    out.pos = word.begin;
    out.type = of(BaseType::Set);
    out.set_elem = body.set_elem;
    out.node = Value::map({{lit<"type">, lit<"aggregate">},
                           {lit<"op">, op},
                           {lit<"iterators">, iters},
                           {lit<"expression">, body.node}});
    if (!filter.is_none()) out.node.as_map().set(lit<"index_constraint">, filter);
    return out;
  }
  if ((op == "max" || op == "min" || op == "and" || op == "or") && body.has_dvar) {
    // over decision variables: maxl/minl of the unrolled terms, or the
    // conjunction / disjunction of the unrolled conditions, made once the
    // data give the domain
    Expr out = body;
    out.pos = word.begin;
    out.node = marker("aggregate_over_variables", word.begin);
    out.node.as_map().set(lit<"op">, logical ? op : std::string(word.text) + "l");
    if (logical) {
      out.type = of(BaseType::Bool);
      out.node.as_map().set(lit<"sem_type">, lit<"boolean">);
    }
    out.node.as_map().set(lit<"iterators">, iters);
    if (!filter.is_none()) out.node.as_map().set(lit<"index_constraint">, filter);
    out.node.as_map().set(lit<"expression">, body.node);
    return out;
  }
  Expr out;
  out.pos = word.begin;
  if (op == "sum" || op == "count") {
    // count(i in S) c: the number of members for which c holds, a sum of
    // truths (each counts 1 or 0)
    out.node = Value::map({{lit<"type">, lit<"sum">}, {lit<"iterators">, iters}, {lit<"expression">, body.node}});
    info_.note_construct(out.node, word.begin);
  } else {
    if (body.has_dvar) {
      std::string hint = op == "max" || op == "min" ? "maxl(a, b, ...) and minl(a, b, ...) are" : "";
      unsupported(word.begin, "the aggregate '" + op + "(i in S) ...' over decision variables", hint);
    }
    out.node = Value::map({{lit<"type">, lit<"aggregate">},
                           {lit<"op">, op == "forall" ? "and" : op},
                           {lit<"iterators">, iters},
                           {lit<"expression">, body.node}});
  }
  if (!filter.is_none()) out.node.as_map().set(lit<"index_constraint">, filter);
  // a sum or product of integers is exact or refused, as + and * are
  if ((op == "sum" || op == "prod") && integer_typed(body.type)) out.node.as_map().set(lit<"sem_type">, lit<"int">);
  out.type = logical ? of(BaseType::Bool) : body.type.base == BaseType::Float ? of(BaseType::Float) : of(BaseType::Int);
  out.has_dvar = body.has_dvar;
  return out;
}

// iterators := group [':' expr] { ',' group [':' expr] }
// group := ['ordered'] name { ',' name } 'in' domain | pattern 'in' domain
// `ordered i, j in S` takes the pairs with i before j in the order of S.
Value ModelParser::iterators(Value& filter) {
  Value records = Value::list();
  std::vector<Token> pending;
  // conditions of tuple patterns and 'ordered', and filters, in order; a
  // filter (second) is evaluated only where the conditions before it hold
  std::vector<std::pair<Value, bool>> conditions;
  std::vector<Value> implied;
  bool ordered = false;
  SourcePos ordered_at;
  auto take_implied = [&] {
    for (Value& c : implied) conditions.emplace_back(std::move(c), false);
    implied.clear();
  };
  while (true) {
    const Token& t = peek();
    if (t.is("<") && pending.empty() && !ordered) {
      tuple_pattern(records, implied);
      take_implied();
    } else {
      if (t.is_ident("ordered") && pending.empty() && !ordered && peek(1).kind == TokKind::Ident) {
        ordered_at = pop().begin;
        ordered = true;
      }
      Token name = expect_ident("an iterator name");
      if (accept(",")) {
        pending.push_back(name);
        continue;
      }
      if (!peek().is_ident("in")) fail_expected(peek(), "'in' after the iterator name");
      drop();
      pending.push_back(name);
      TypeInfo elem;
      Value range = domain(elem);
      for (std::size_t i = 0; i < pending.size(); ++i) {
        records.as_list().push_back(
            Value::map({{lit<"iterator">, std::string(pending[i].text)},
                        {lit<"range">, i == 0 ? range : deep_copy(range)}}));
      }
      for (const Token& p : pending) push_iterator(std::string(p.text), elem);
      if (ordered) ordered_pairs(pending, range, elem, ordered_at, implied);
      take_implied();
      ordered = false;
      pending.clear();
    }
    if (accept(":")) {
      // a filter on the iterators so far; more iterators may follow it
      Expr f = expression();
      if (f.has_dvar) unsupported(f.pos, "a filter that depends on decision variables");
      conditions.emplace_back(f.node, true);
    }
    if (!accept(",")) break;
  }
  for (const auto& [c, guarded] : conditions) {
    if (filter.is_none()) {
      filter = c;
    } else if (guarded) {
      filter = Value::map({{lit<"type">, lit<"conditional">}, {lit<"condition">, filter}, {lit<"then">, c},
                           {lit<"else">, Value::map({{lit<"type">, lit<"boolean_literal">}, {lit<"value">, false}})},
                           {lit<"guard">, true}, {lit<"sem_type">, lit<"boolean">}});
    } else {
      filter = and_node(filter, c);
    }
  }
  return records;
}

void ModelParser::ordered_pairs(const std::vector<Token>& names, const Value& range, const TypeInfo& elem,
                                SourcePos at, std::vector<Value>& conditions) {
  (void)elem;
  if (names.size() < 2) fail_at(src_, at, "'ordered' needs two or more names over one domain");
  // Over a range the order of the set is that of the integers: i < j. Any
  // other set has its own order (members need not increase, texts and
  // tuples have no order of their own): ord(S, i) < ord(S, j), whose two
  // sides the lowering pass turns into positions indexed by one iterator each.
  const Value kind = range.get(lit<"type">);
  bool by_value = kind == lit<"range_specifier"> || kind == lit<"named_range">;
  Value set;
  if (kind == lit<"named_set">) set = name_node(range.at(lit<"name">).as_text());
  if (kind == lit<"set_expression">) set = range.at(lit<"expression">);
  auto position = [&](const Token& n) {
    return Value::map({{lit<"type">, lit<"call">}, {lit<"name">, "ord"},
                       {lit<"args">, Value::list({deep_copy(set), name_node(std::string(n.text))})}});
  };
  for (std::size_t k = 1; k < names.size(); ++k) {
    Value cond = Value::map({{lit<"type">, lit<"binop">},
                             {lit<"op">, Value("<")},
                             {lit<"left">, by_value ? name_node(std::string(names[k - 1].text)) : position(names[k - 1])},
                             {lit<"right">, by_value ? name_node(std::string(names[k].text)) : position(names[k])},
                             {lit<"sem_type">, lit<"boolean">}});
    if (!by_value) cond.as_map().set(lit<"by_position">, true);
    conditions.push_back(cond);
  }
}

namespace {

// Whether a node reads only names declared outside any loop (no iterator).
bool reads_no_iterator(const Value& node, const std::function<bool(const std::string&)>& global) {
  if (node.is_list()) {
    for (const Value& x : node.as_list())
      if (!reads_no_iterator(x, global)) return false;
    return true;
  }
  if (!node.is_map()) return true;
  const Value kind = node.get(lit<"type">);
  if (kind == lit<"name"> && node.get(lit<"value">).is_text() && !global(node.at(lit<"value">).as_text())) return false;
  if (kind == lit<"name_reference_index"> && node.get(lit<"name">).is_text() && !global(node.at(lit<"name">).as_text()))
    return false;
  for (const auto& [k, x] : node.as_map())
    if (!reads_no_iterator(x, global)) return false;
  return true;
}

}  // namespace

void ModelParser::integer_range_bounds(const Expr& lo, const Expr& hi) {
  for (const Expr* bound : {&lo, &hi}) {
    if (bound->has_dvar)
      fail_at(src_, bound->pos,
              std::string("the ") + (bound == &lo ? "start" : "end") +
                  " of a range is data and cannot depend on decision variables");
    // a bound that is not an integer by its type and reads no iterator is
    // checked once its value is known (the loops would otherwise cut it)
    const BaseType b = bound->type.base;
    if (b == BaseType::Tuple)
      fail_at(src_, bound->pos, std::string("the ") + (bound == &lo ? "start" : "end") +
                                    " of a range must be an integer, not a tuple");
    if (b != BaseType::Int && b != BaseType::Bool && b != BaseType::Unknown &&
        reads_no_iterator(bound->node, [this](const std::string& n) {
          const Symbol* s = lookup(n);
          return s && s->kind != SymKind::Iterator;
        })) {
      GroundStep step;
      step.kind = GroundStep::RangeBound;
      step.expression = bound->node;
      step.text = bound == &lo ? "start" : "end";
      step.pos = bound->pos;
      info_.ground_steps.push_back(std::move(step));
    }
    std::optional<Value> v = fold_constant(bound->node);
    if (!v && b == BaseType::String)
      fail_at(src_, bound->pos, std::string("the ") + (bound == &lo ? "start" : "end") +
                                    " of a range must be an integer, not a text");
    if (!v || v->is_integral() || (v->is_double() && v->as_double() == std::trunc(v->as_double()))) continue;
    if (!v->is_number() && !v->is_text()) continue;
    fail_at(src_, bound->pos,
            std::string("the ") + (bound == &lo ? "start" : "end") + " of a range must be an integer, not " +
                message_value_text(*v));
  }
}

Expr ModelParser::range_of(const Expr& lo, const Expr& hi) {
  integer_range_bounds(lo, hi);
  // where a bound that cannot be computed is reported
  info_.origins.note(lo.node, lo.pos);
  info_.origins.note(hi.node, hi.pos);
  Expr out;
  out.pos = lo.pos;
  out.type = of(BaseType::Set);
  out.set_elem = of(BaseType::Int);
  out.node = Value::map({{lit<"type">, lit<"range_specifier">}, {lit<"start">, lo.node}, {lit<"end">, hi.node}});
  return out;
}

// domain := additive ['..' additive]   ('(' a '..' b ')' is a range too)
Value ModelParser::domain(TypeInfo& elem) {
  Expr lo = additive();
  if (accept("..")) {
    Expr hi = additive();
    elem = of(BaseType::Int);
    return range_of(lo, hi).node;
  }
  if (lo.node.get(lit<"type">) == lit<"range_specifier">) {
    elem = of(BaseType::Int);
    return lo.node;
  }
  if (lo.node.get(lit<"type">) == lit<"name">) {
    const std::string& name = lo.node.at(lit<"value">).as_text();
    const Symbol* sym = lookup(name);
    if (sym && sym->kind == SymKind::Set && sym->dims == 0) {
      elem = sym->elem;
      return Value::map({{lit<"type">, lit<"named_set">}, {lit<"name">, name}});
    }
    if (sym && sym->kind == SymKind::Range) {
      elem = of(BaseType::Int);
      return Value::map({{lit<"type">, lit<"named_range">}, {lit<"name">, name}});
    }
  }
  if (lo.type.base == BaseType::Set && !lo.has_dvar) {
    // an indexed set, a set-valued field, asSet(..), a set operation:
    // the lowering pass turns it into a named set and a filter
    elem = lo.set_elem;
    return Value::map({{lit<"type">, lit<"set_expression">}, {lit<"expression">, lo.node}});
  }
  unsupported(lo.pos, "iteration over this expression (iterate over a set or a range a..b)");
}

// postfix := primary { '[' expr { ',' expr } ']' | '.' name }
Expr ModelParser::postfix() {
  Expr e = primary();
  while (true) {
    if (peek().is("[")) {
      Token open = peek();
      e = indexed(std::move(e), open);
    } else if (peek().is(".")) {
      drop();
      Token field = expect_ident("a field name after '.'");
      e = field_access(std::move(e), field);
    } else {
      return e;
    }
  }
}

Value ModelParser::index_node(const Expr& e) { return index_node_of(e.node); }

Expr ModelParser::indexed(Expr base, const Token& open) {
  if (base.node.get(lit<"type">) == lit<"field_access">) {
    // an array component of a tuple: t.field[i]
    const FieldInfo* f = nullptr;
    const Value type = base.node.at(lit<"base">).get(lit<"sem_type">);
    if (type.is_text() && info_.tuple_types.count(type.as_text()))
      for (const FieldInfo& g : info_.tuple_types.at(type.as_text()))
        if (Value(g.name) == base.node.at(lit<"field">)) f = &g;
    if (!f || f->dims == 0) fail(open, "this field is not an array and cannot take a subscript");
    Value dims = Value::list();
    while (accept("[")) {
      do {
        Expr i = expression();
        if (i.has_dvar) unsupported(i.pos, "a subscript that depends on decision variables");
        dims.as_list().push_back(i.node);
      } while (accept(","));
      expect("]");
    }
    if (static_cast<int>(dims.size()) != f->dims)
      fail(open, "the field '" + f->name + "' has " + std::to_string(f->dims) + " subscript(s) but " +
                     std::to_string(dims.size()) + " are given");
    Value sets = Value::list();
    for (const std::string& n : f->index_sets) sets.as_list().push_back(Value(n));
    Expr out;
    out.pos = base.pos;
    out.node = Value::map({{lit<"type">, lit<"subscript">}, {lit<"base">, base.node}, {lit<"dimensions">, dims},
                           {lit<"index_sets">, sets}});
    out.type = f->type;
    out.has_dvar = base.has_dvar;
    return out;
  }
  if (base.node.get(lit<"type">) != lit<"name">) unsupported(open.begin, "indexing this expression");
  std::string name = base.node.at(lit<"value">).as_text();
  const Symbol* sym = lookup(name);
  Value dims = Value::list();
  std::vector<Value> subscripts;
  while (accept("[")) {
    do {
      Expr i = expression();
      if (i.has_dvar) unsupported(i.pos, "a subscript that depends on decision variables");
      if (sym && subscripts.size() < sym->index_sets.size()) {
        // a text where the index set holds numbers, or the other way round
        const std::string& set = sym->index_sets[subscripts.size()];
        const TypeInfo members = index_members(set);
        if (text_and_number(i.type, members))
          fail_at(src_, i.pos, "'" + name + "' is indexed here by '" + set + "', a set of " +
                                   (members.base == BaseType::String ? "texts" : "numbers") + ", not by " +
                                   kind_word(i.type));
      }
      subscripts.push_back(i.node);
      dims.as_list().push_back(index_node(i));
      info_.origins.note(dims.as_list().back(), i.pos);  // where a look-up outside the domain points
    } while (accept(","));
    expect("]");
  }
  if (sym->kind == SymKind::Dexpr && static_cast<int>(subscripts.size()) == sym->dims)
    return expand_dexpr(*sym, subscripts, base.pos);
  if (sym->kind == SymKind::Iterator || sym->kind == SymKind::Range || sym->dims == 0)
    fail(open, "'" + name + "' is not an array and cannot take a subscript");
  if (static_cast<int>(dims.size()) != sym->dims)
    fail(open, "'" + name + "' has " + std::to_string(sym->dims) + " subscript(s) but " + std::to_string(dims.size()) +
                   " are given");
  Expr out;
  out.pos = base.pos;
  out.node = Value::map({{lit<"type">, lit<"indexed_name">}, {lit<"name">, name}, {lit<"dimensions">, dims}});
  info_.origins.note(out.node, base.pos);
  out.type = sym->elem;
  out.has_dvar = sym->kind == SymKind::Dvar;
  if (sym->kind == SymKind::Set) {  // an array of sets
    out.type = of(BaseType::Set);
    out.set_elem = sym->elem;
  }
  if (sym->kind == SymKind::Dvar && sym->elem.base == BaseType::Bool)
    out.node.as_map().set(lit<"sem_type">, lit<"boolean">);
  return out;
}

TypeInfo ModelParser::index_members(const std::string& set) const {
  auto it = info_.symbols.find(set);
  if (it == info_.symbols.end()) return TypeInfo{};
  const Symbol* sym = &it->second;
  if (sym->kind == SymKind::Range) return of(BaseType::Int);
  if (sym->kind == SymKind::Set && sym->dims == 0) return sym->elem;
  return TypeInfo{};
}

Expr ModelParser::field_access(Expr base, const Token& field) {
  if (base.type.base != BaseType::Tuple || base.type.tuple.empty())
    fail(field, "'." + std::string(field.text) + "' needs a tuple, and this value is not one");
  const auto& fields = info_.tuple_types.at(base.type.tuple);
  const FieldInfo* f = nullptr;
  for (const FieldInfo& g : fields)
    if (g.name == field.text) f = &g;
  if (!f) fail(field, "the tuple type '" + base.type.tuple + "' has no field '" + std::string(field.text) + "'");
  base.node.as_map().set(lit<"sem_type">, base.type.tuple);
  Expr out;
  out.pos = base.pos;
  out.node = Value::map({{lit<"type">, lit<"field_access">},
                         {lit<"base">, base.node},
                         {lit<"field">, std::string(field.text)}});
  out.type = f->is_set && f->dims == 0 ? of(BaseType::Set) : f->type;
  if (f->is_set && f->dims == 0) out.set_elem = f->type;
  out.has_dvar = base.has_dvar;
  return out;
}

// primary := number | string | 'true' | 'false' | 'infinity' | 'maxint' | name | call
//          | '(' expr ')' | '<' additive { ',' additive } '>'
Expr ModelParser::primary() {
  const Token& t = peek();
  Expr out;
  out.pos = t.begin;
  switch (t.kind) {
    case TokKind::Int:
      out.node = node1(lit<"number">, lit<"value">, Value(t.ival));
      out.type = of(BaseType::Int);
      drop();
      return out;
    case TokKind::Float:
      out.node = node1(lit<"number">, lit<"value">, Value(t.dval));
      out.type = of(BaseType::Float);
      drop();
      return out;
    case TokKind::String:
      out.node = node1(lit<"string_literal">, lit<"value">, Value(t.value));
      out.type = of(BaseType::String);
      drop();
      return out;
    case TokKind::Ident: {
      if (t.text == "true" || t.text == "false") {
        out.node = node1(lit<"boolean_literal">, lit<"value">, Value(t.text == "true"));
        out.type = of(BaseType::Bool);
        drop();
        return out;
      }
      if (t.text == "piecewise" && (peek(1).is("{") || peek(1).is("("))) {
        // piecewise{slope -> breakpoint; ...; slope}(x0, y0) e
        unsupported(t.begin, "a piecewise-linear function ('piecewise')", piecewise_hint);
      }
      if (t.text == "infinity" || t.text == "maxint") {
        out.node = node1(lit<"number">, lit<"value">, t.text == "maxint" ? Value(2147483647) : Value(HUGE_VAL));
        out.type = of(t.text == "maxint" ? BaseType::Int : BaseType::Float);
        drop();
        return out;
      }
      Token name = pop();
      if (peek().is("(")) return call(name);
      return name_reference(name);
    }
    case TokKind::Punct:
      if (t.is("(")) {
        // a range in brackets, (a..b), is the range itself
        drop();
        Expr inner = set_argument();
        expect(")");
        inner.pos = out.pos;
        if (inner.node.get(lit<"type">) != lit<"range_specifier">)
          inner.node = node1(lit<"parenthesized_expression">, lit<"expression">, inner.node);
        return inner;
      }
      if (t.is("<")) return tuple_literal();
      if (t.is("{") || t.is("[")) return collection();
      if (t.is("...")) fail(t, "'...' (data from the data file) can only follow '=' in a declaration");
      break;
    default:
      break;
  }
  fail_expected(t, "an expression");
}

// collection := '{' [items] '}' | '[' [items] ']'
// items := element { ',' element } | head '|' iterators
// element := expr [':' expr] (keys only in [ ])
// The head of a comprehension names the iterators declared after '|': its
// tokens are set aside, the iterators parsed, and the head read afterwards.
Expr ModelParser::collection() {
  Token open = pop();
  bool set = open.is("{");
  const char* close = set ? "}" : "]";
  Expr out;
  out.pos = open.begin;
  out.type = of(set ? BaseType::Set : BaseType::Unknown);
  int depth = 0;
  bool comprehension = false;
  for (std::size_t k = 0;; ++k) {
    const Token& u = peek(k);
    if (u.kind == TokKind::End) break;
    if (u.is("(") || u.is("[") || u.is("{") || u.is("#[")) ++depth;
    // brackets nested deeper than any expression may be are refused as they
    // are parsed, at the bracket too many: the look ahead stops there (going
    // on to the closing bracket, a literal nested a million deep was read
    // ahead once for every level it opened)
    if (depth > kMaxDepth) break;
    if (u.is(")") || u.is("]") || u.is("}") || u.is("]#")) {
      if (depth-- == 0) break;
    }
    if (depth == 0 && u.is("|")) {
      comprehension = true;
      break;
    }
  }
  if (comprehension) {
    std::vector<Token> head;
    depth = 0;
    while (!(depth == 0 && peek().is("|"))) {
      Token u = pop();
      if (u.is("(") || u.is("[") || u.is("{") || u.is("#[")) ++depth;
      if (u.is(")") || u.is("]") || u.is("}") || u.is("]#")) --depth;
      head.push_back(std::move(u));
    }
    head.push_back(pop());  // '|' ends the head when it is read again
    std::size_t mark = scope_mark();
    Value filter;
    Value iters = iterators(filter);
    expect(close, std::string("'") + close + "' to close the comprehension");
    push_front(head);
    Expr e = expression();
    Value key;
    if (!set && accept(":")) {
      key = e.node;
      e = expression();
    }
    expect("|");
    pop_scope(mark);
    if (e.has_dvar) unsupported(out.pos, "a comprehension over decision variables");
    out.node = Value::map({{lit<"type">, set ? "set_comprehension" : "array_comprehension"},
                           {lit<"iterators">, iters},
                           {lit<"expression">, e.node}});
    if (!key.is_none()) out.node.as_map().set(lit<"key">, key);
    if (!filter.is_none()) out.node.as_map().set(lit<"index_constraint">, filter);
    if (set) out.set_elem = e.type;
    return out;
  }
  Value elems = Value::list();
  Value keys = Value::list();
  if (!accept(close)) {
    do {
      Expr e = expression();
      if (!set && accept(":")) {
        keys.as_list().push_back(e.node);
        e = expression();
      }
      if (e.has_dvar) unsupported(e.pos, std::string("decision variables in a ") + (set ? "set" : "array") + " literal");
      if (set) out.set_elem = e.type;
      elems.as_list().push_back(e.node);
    } while (accept(","));
    expect(close);
  }
  if (keys.size() > 0 && keys.size() != elems.size())
    fail_at(src_, out.pos, "give every element of this array a key ('k : value'), or none");
  out.node = Value::map({{lit<"type">, set ? "set_literal" : "array_literal"}, {lit<"elements">, elems}});
  if (keys.size() > 0) out.node.as_map().set(lit<"keys">, keys);
  return out;
}

// set_argument := expr ['..' expr]   (a range stands for the set of its integers)
Expr ModelParser::set_argument() { return set_argument(&ModelParser::expression); }

Expr ModelParser::set_argument(Expr (ModelParser::*operand)()) {
  Expr e = (this->*operand)();
  if (!accept("..")) return e;
  Expr hi = (this->*operand)();
  return range_of(e, hi);
}

Expr ModelParser::call(const Token& name) {
  std::string n(name.text);
  if (n == "maxl" || n == "minl") {
    expect("(");
    Value args = Value::list();
    Expr out;
    out.pos = name.begin;
    out.type = of(BaseType::Int);
    do {
      Expr a = expression();
      args.as_list().push_back(a.node);
      out.has_dvar = out.has_dvar || a.has_dvar;
      if (a.type.base == BaseType::Float) out.type = of(BaseType::Float);
    } while (accept(","));
    expect(")");
    out.node = Value::map({{lit<"type">, n}, {lit<"args">, args}});
    if (out.has_dvar) info_.origins.note(out.node, name.begin);  // where an objective's refusal points
    return out;
  }
  if (n == "abs") {
    // abs over decision variables stays a marker until the constraint
    // that bounds it is lowered (abs(e) <= k), or the objective marks it
    // (mark_objective_bounds)
    expect("(");
    Expr a = expression();
    expect(")", "')' after the argument of 'abs'");
    Expr out = a;
    out.pos = name.begin;
    if (a.has_dvar) {
      out.node = marker("abs", name.begin);
      out.node.as_map().set(lit<"value">, a.node);
    } else {
      out.node = Value::map({{lit<"type">, lit<"call">}, {lit<"name">, lit<"abs">}, {lit<"args">, Value::list({a.node})}});
    }
    return out;
  }
  if (n == "rand")
    unsupported(name.begin, "random data ('rand')", "give the values in the data file (or write them in the model)");
  if (n == "staticLex" || n == "staticLexFull") unsupported(name.begin, "a lexicographic objective ('" + n + "')");
  static const std::unordered_set<std::string_view> ground_functions = {
      "card", "ord", "first", "last", "next", "prev", "nextc", "prevc", "item", "asSet", "union", "inter", "diff",
      "symdiff", "abs", "floor", "ceil", "round", "trunc", "frac", "sqrt", "exp", "ln", "log", "lg", "pow", "sgn",
      "min", "max", "ftoi", "distToInt"};
  static const std::unordered_set<std::string_view> constraint_programming = {
      "allDifferent", "allMinDistance", "allowedAssignments", "forbiddenAssignments", "inverse", "lex", "pack",
      "distribute", "element", "sequence", "noOverlap", "endBeforeStart", "endBeforeEnd", "startBeforeStart",
      "startBeforeEnd", "endAtStart", "endAtEnd", "startAtStart", "startAtEnd", "presenceOf", "alwaysIn",
      "alwaysConstant", "alwaysEqual", "alwaysNoState", "span", "alternative", "synchronize", "startOf", "endOf",
      "lengthOf", "sizeOf", "pulse", "stepAt", "stepAtStart", "stepAtEnd", "typeOfNext", "typeOfPrev",
      "isomorphism", "ifThen", "ifThenElse", "strong", "sizeEval", "startEval", "endEval", "lengthEval"};
  if (constraint_programming.count(n))
    unsupported(name.begin, "the constraint programming construct '" + n + "'",
                "ostrel solves linear and integer models");
  if (!ground_functions.count(n)) {
    if (known_functions().count(n) || n == "sum" || n == "prod" || n == "min" || n == "max")
      unsupported(name.begin, "the function '" + n + "'");
    if (lookup(n)) fail(name, "'" + n + "' is not a function");
    fail(name, "unknown function '" + n + "'");
  }
  expect("(");
  Expr out;
  out.pos = name.begin;
  Value args = Value::list();
  std::vector<Expr> parsed;
  if (!peek().is(")")) {
    do {
      parsed.push_back(set_argument());
      args.as_list().push_back(parsed.back().node);
      out.has_dvar = out.has_dvar || parsed.back().has_dvar;
    } while (accept(","));
  }
  expect(")");
  if (out.has_dvar && (n == "max" || n == "min")) {
    // max(a, b, ...) over decision variables is maxl(a, b, ...)
    out.node = Value::map({{lit<"type">, n == "max" ? lit<"maxl"> : lit<"minl">}, {lit<"args">, args}});
    info_.origins.note(out.node, name.begin);
    out.type = of(BaseType::Int);
    for (const Expr& a : parsed)
      if (a.type.base != BaseType::Int) out.type = of(BaseType::Float);
    return out;
  }
  if (out.has_dvar) unsupported(name.begin, "the function '" + n + "' over decision variables");
  out.node = Value::map({{lit<"type">, lit<"call">}, {lit<"name">, n}, {lit<"args">, args}});
  if (n == "card" || n == "ord" || n == "floor" || n == "ceil" || n == "round" || n == "trunc" || n == "sgn" ||
      n == "ftoi") {
    out.type = of(BaseType::Int);
  } else if (n == "first" || n == "last" || n == "next" || n == "prev" || n == "nextc" || n == "prevc" ||
             n == "item") {
    if (!parsed.empty()) out.type = parsed[0].set_elem;
  } else if (n == "asSet" || n == "union" || n == "inter" || n == "diff" || n == "symdiff") {
    out.type = of(BaseType::Set);
    if (!parsed.empty()) out.set_elem = parsed[0].set_elem;
  } else if (n == "abs") {
    out.type = parsed.size() == 1 ? parsed[0].type : of(BaseType::Float);
  } else if ((n == "max" || n == "min") && parsed.size() > 1 &&
             std::all_of(parsed.begin(), parsed.end(), [](const Expr& a) { return integer_typed(a.type); })) {
    out.type = of(BaseType::Int);  // the greatest (least) of integers is one of them
  } else {
    out.type = of(BaseType::Float);
  }
  return out;
}

Expr ModelParser::name_reference(const Token& name) {
  std::string n(name.text);
  if (keywords().count(n)) fail_expected(name, "an expression");
  const Symbol* sym = lookup(n);
  if (!sym) fail(name, "unknown name '" + n + "' (names must be declared before they are used)");
  Expr out;
  out.pos = name.begin;
  out.node = sym->alias.is_none() ? node1(lit<"name">, lit<"value">, n) : deep_copy(sym->alias);
  out.type = sym->elem;
  switch (sym->kind) {
    case SymKind::Dvar:
      out.has_dvar = true;
      if (sym->dims > 0 && !peek().is("["))
        fail(name, "'" + n + "' is an array of decision variables and needs " + std::to_string(sym->dims) +
                       " subscript(s)");
      if (sym->elem.base == BaseType::Bool) out.node.as_map().set(lit<"sem_type">, lit<"boolean">);
      break;
    case SymKind::Dexpr:
      if (sym->dims > 0) {
        if (!peek().is("["))
          fail(name, "'" + n + "' is an array of decision expressions and needs " + std::to_string(sym->dims) +
                         " subscript(s)");
        break;  // expanded with its subscripts
      }
      return expand_dexpr(*sym, {}, name.begin);
    case SymKind::TupleType:
      fail(name, "'" + n + "' is a tuple type, not a value");
    case SymKind::ConstraintLabel:
      fail(name, "'" + n + "' is a constraint label, not a value");
    case SymKind::Set:
      if (sym->dims > 0 && !peek().is("["))
        fail(name, "'" + n + "' is an array of sets and needs " + std::to_string(sym->dims) + " subscript(s)");
      out.type = of(BaseType::Set);
      out.set_elem = sym->elem;
      break;
    case SymKind::Range:
      out.type = of(BaseType::Set);
      out.set_elem = of(BaseType::Int);
      break;
    case SymKind::TupleArray:
      if (!peek().is("[")) fail(name, "'" + n + "' is an array of tuples and needs a subscript");
      break;
    default:
      if (sym->kind == SymKind::Param && sym->dims > 0 && !peek().is("["))
        fail(name, "'" + n + "' is an array and needs " + std::to_string(sym->dims) + " subscript(s)");
      break;
  }
  return out;
}

void ModelParser::comparable_tuples(const Expr& a, const Expr& b, const Token& op) {
  auto components = [&](const Expr& e) {
    std::vector<TypeInfo> out = e.components;
    auto fields = e.type.base == BaseType::Tuple ? info_.tuple_types.find(e.type.tuple) : info_.tuple_types.end();
    if (out.empty() && fields != info_.tuple_types.end())
      for (const FieldInfo& f : fields->second) out.push_back(f.is_set || f.dims > 0 ? of(BaseType::Set) : f.type);
    return out;
  };
  if (a.type.base != BaseType::Tuple || b.type.base != BaseType::Tuple) return;
  const std::vector<TypeInfo> left = components(a), right = components(b);
  if (left.empty() || right.empty()) return;
  const std::string takes = " ('" + std::string(op.text) + "' takes two tuples of the same types)";
  if (left.size() != right.size())
    fail(op, "cannot compare a tuple of " + std::to_string(left.size()) + " components with one of " +
                 std::to_string(right.size()) + takes);
  for (std::size_t k = 0; k < left.size(); ++k)
    if (text_and_number(left[k], right[k]))
      fail(op, "cannot compare tuples whose component " + std::to_string(k + 1) + " is " + kind_word(left[k]) +
                   " on the left and " + kind_word(right[k]) + " on the right" + takes);
}

// tuple := '<' additive { ',' additive } '>'
Expr ModelParser::tuple_literal() {
  Token open = pop();
  Expr out;
  out.pos = open.begin;
  out.type = of(BaseType::Tuple);
  Value elems = Value::list();
  do {
    Expr e = additive();
    out.has_dvar = out.has_dvar || e.has_dvar;
    elems.as_list().push_back(e.node);
    out.components.push_back(e.type);
  } while (accept(","));
  expect(">", "'>' to close the tuple");
  out.node = Value::map({{lit<"type">, lit<"tuple_literal">}, {lit<"elements">, elems}});
  return out;
}

std::optional<Value> constant_value(const Value& node) {
  const Value kind = node.get(lit<"type">);
  if (kind == lit<"tuple_literal"> || kind == lit<"set_literal"> || kind == lit<"array_literal">) {
    if (node.has(lit<"keys">)) return std::nullopt;
    ValueVector items;
    for (const Value& e : node.at(lit<"elements">).as_list()) {
      auto v = constant_value(e);
      if (!v) return std::nullopt;
      items.push_back(*v);
    }
    return kind == lit<"tuple_literal"> ? Value::tuple(std::move(items)) : Value::list(std::move(items));
  }
  return fold(node);
}

}  // namespace ostrel::frontend
