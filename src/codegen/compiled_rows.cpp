// The compiled road of the linear passes. A top-level constraint whose
// comparisons are plain linear forms (sums over fixed domains, + and -,
// numbers, scalar names, data element references and variable element
// references indexed by loop names, literals or loop names plus or minus a
// literal, a variable times a ground factor) is compiled once: names
// resolved to loop slots, columns to layout positions, data to the lists
// they are read from. The program then runs over the combinations by
// domain position, writing rows straight into the row store; the objective's
// sums of direct terms likewise into c.
//
// Every step mirrors what the general road (linearizer.cpp, accumulate.cpp,
// fast_terms.cpp, the direct column of variables.cpp) does for the same
// node, in the same order, so rows, terms and floating-point sums are the
// same bit for bit. A shape the compiler is not certain of leaves the whole
// constraint to the general road; so does a miss while running (an element
// outside its data or its variable): the rows written so far are taken back
// first, and the general road then gives its own result or located error.
#include <cmath>
#include <limits>
#include <memory>

#include "codegen/generator.h"
#include "codegen/logic/truth.h"

namespace ostrel::codegen {

namespace {

using Gen = SciPyCSCCodeGenerator;

constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();

struct NotCompiled {};  // the compiler leaves the constraint to the general road
struct Miss {};         // a run met a case only the general road decides

bool is_kind(const Value& node, const char* kind) { return node.is_map() && node.get("type").equals_text(kind); }

const Value* text_field(const Value& node, const char* key) {
  if (!node.is_map()) return nullptr;
  const Value* v = node.as_map().find(key);
  return v && v->is_text() ? v : nullptr;
}

// One loop of a program: its domain, computed once.
struct Loop {
  ValueVector domain;
  std::vector<std::int64_t> ints;  // the value as an integer where it is one, else kNone
};

// Where one index of an element reference points, as a position.
struct Index {
  enum Kind { Fixed, Table, Arith } kind = Fixed;
  std::int64_t fixed = 0;          // Fixed
  int loop = -1;                   // Table: per domain position of the loop
  std::vector<std::int64_t> table;
  int a = -1, b = -1;              // Arith: loop slots (or -1: the literal)
  std::int64_t a_lit = 0, b_lit = 0;
  bool minus = false;
  const Gen::IndexedLayout::Dim* dim = nullptr;
};

struct VarRef {
  std::int64_t first = 0;
  std::vector<std::int64_t> sizes;
  std::vector<Index> dims;
};

struct ParamRef {
  Value datum;
  std::vector<Index> levels;  // list offsets (Fixed or Table)
};

struct Node {
  enum Kind { Const, Column, Term, Param, AddSub, Sum, SumBinop, LoopValue, Ground };
  Kind kind = Const;
  double value = 0.0;     // Const; Term with a constant factor; AddSub/SumBinop: sign of the right operand
  std::int64_t col = 0;   // Column
  VarRef var;             // Term
  int factor = 0;         // Term: 0 none, 1 the constant `value`, 2 `param`; Ground: 1 with a constant
  ParamRef param;         // Param; Term's factor
  std::vector<int> loops; // Sum: slots, outermost first; the body in `a`; LoopValue: the slot
  Gen::LinearForm ground; // Ground: an evaluation that sees no loop value, resolved to columns
  std::unique_ptr<Node> a, b;
};

using NodePtr = std::unique_ptr<Node>;

// Position of a value among the elements of one layout dimension, as the
// direct column finds it.
std::optional<std::int64_t> layout_position(const Gen::IndexedLayout::Dim& ld, const Value& v) {
  std::int64_t pos;
  if (ld.integer_range) {
    if (v.is_integral()) {
      pos = v.as_int() - ld.start;
    } else if (v.is_double() && v.as_double() == std::trunc(v.as_double()) && std::fabs(v.as_double()) < 9e18) {
      pos = static_cast<std::int64_t>(v.as_double()) - ld.start;
    } else {
      return std::nullopt;
    }
    if (pos < 0 || pos >= ld.size) return std::nullopt;
    return pos;
  }
  if (v.is_list() || v.is_map()) return std::nullopt;
  const auto it = ld.position.find(v);
  if (it == ld.position.end()) return std::nullopt;
  return it->second;
}

struct Body {
  NodePtr left, right;
  int op = 0;  // 0 ==, 1 <=, 2 >=
};

class Program {
 public:
  explicit Program(Gen& g) : g_(g) {}

  // ---- compiling

  int lookup(const Value& name) const {
    for (auto it = scope_.rbegin(); it != scope_.rend(); ++it) {
      if (it->first == name) return it->second;
    }
    return -1;
  }

  // Whether any text in the tree is a loop name in scope (a domain that
  // may depend on loop values).
  bool mentions_loop(const Value& v) const {
    if (v.is_text()) return lookup(v) >= 0;
    if (v.is_map()) {
      for (const auto& [k, item] : v.as_map()) {
        if (mentions_loop(item)) return true;
      }
    } else if (v.is_sequence()) {
      for (const Value& item : v.items()) {
        if (mentions_loop(item)) return true;
      }
    }
    return false;
  }

  // Pushes the loops of an iterator list into scope; returns their slots.
  std::vector<int> add_loops(const Value& iterators) {
    if (!iterators.is_list()) throw NotCompiled{};
    std::vector<int> slots;
    for (const Value& rec : iterators.items()) {
      const Value* name = text_field(rec, "iterator");
      const Value* range = rec.is_map() ? rec.as_map().find("range") : nullptr;
      if (!name || !range || mentions_loop(*range)) throw NotCompiled{};
      Loop loop;
      loop.domain = iterate(g_._unroll_iterators(Value::list({rec}), Value::map()).second.items()[0]);
      loop.ints.reserve(loop.domain.size());
      for (const Value& v : loop.domain) loop.ints.push_back(v.is_int() ? v.as_int() : kNone);
      loops_.push_back(std::move(loop));
      const int slot = static_cast<int>(loops_.size()) - 1;
      scope_.emplace_back(*name, slot);
      slots.push_back(slot);
    }
    return slots;
  }

  // An operand of an integer index: a loop slot, or an integer literal.
  void int_operand(const Value& node, int& slot, std::int64_t& literal) const {
    const Value* kind = text_field(node, "type");
    if (!kind) throw NotCompiled{};
    const std::string& k = kind->as_text();
    if (k == "number" || k == "number_literal_index") {
      const Value* v = node.as_map().find("value");
      if (!v || !v->is_int()) throw NotCompiled{};
      slot = -1;
      literal = v->as_int();
      return;
    }
    if (k == "name" || k == "name_reference_index") {
      const Value* name = text_field(node, k == "name" ? "value" : "name");
      if (!name || (slot = lookup(*name)) < 0) throw NotCompiled{};
      return;
    }
    throw NotCompiled{};
  }

  bool is_var_ref(const Value& node) const {
    const Value* name = text_field(node, "name");
    return is_kind(node, "indexed_name") && name && g_._indexed_layouts.count(name->as_text()) > 0;
  }

  VarRef var_ref(const Value& node) const {
    const Gen::IndexedLayout& layout = g_._indexed_layouts.at(node.as_map().find("name")->as_text());
    const Value* dims = node.as_map().find("dimensions");
    if (!dims || !dims->is_list() || dims->items().size() != layout.dims.size()) throw NotCompiled{};
    VarRef ref;
    ref.first = layout.first;
    for (std::size_t d = 0; d < layout.dims.size(); ++d) {
      const Value& dim = dims->items()[d];
      const Gen::IndexedLayout::Dim& ld = layout.dims[d];
      const Value* kind = text_field(dim, "type");
      if (!kind) throw NotCompiled{};
      Index ix;
      ix.dim = &ld;
      if (kind->as_text() == "number_literal_index") {
        const Value* v = dim.as_map().find("value");
        const auto pos = v ? layout_position(ld, *v) : std::nullopt;
        if (!pos) throw NotCompiled{};
        ix.fixed = *pos;
      } else if (kind->as_text() == "name_reference_index") {
        const Value* name = text_field(dim, "name");
        if (!name || (ix.loop = lookup(*name)) < 0) throw NotCompiled{};
        ix.kind = Index::Table;
        for (const Value& v : loops_[ix.loop].domain) ix.table.push_back(layout_position(ld, v).value_or(kNone));
      } else if (kind->as_text() == "binop") {
        const Value* op = text_field(dim, "op");
        const Value* left = dim.as_map().find("left");
        const Value* right = dim.as_map().find("right");
        if (!op || (op->as_text() != "+" && op->as_text() != "-") || !left || !right) throw NotCompiled{};
        ix.kind = Index::Arith;
        ix.minus = op->as_text() == "-";
        int_operand(*left, ix.a, ix.a_lit);
        int_operand(*right, ix.b, ix.b_lit);
      } else {
        throw NotCompiled{};
      }
      ref.sizes.push_back(ld.size);
      ref.dims.push_back(std::move(ix));
    }
    return ref;
  }

  // A data element reference read the direct way; false when its shape
  // or data is not one the direct way reads.
  bool param_ref(const Value& node, ParamRef& out) const {
    const Gen::PassCache::DirectParam* p = g_._prepared_direct_param(node);
    if (!p) return false;
    const Value* datum = g_._direct_param_datum(*p);
    if (!datum) return false;
    out.datum = *datum;
    for (std::size_t level = 0; level < p->indices.size(); ++level) {
      const auto& index = p->indices[level];
      const std::int64_t start = p->starts[level];
      Index ix;
      if (index.loop_name.is_none()) {
        ix.fixed = index.literal - start;
      } else {
        if ((ix.loop = lookup(index.loop_name)) < 0) throw NotCompiled{};
        ix.kind = Index::Table;
        for (const Value& v : loops_[ix.loop].domain) ix.table.push_back(v.is_int() ? v.as_int() - start : kNone);
      }
      out.levels.push_back(std::move(ix));
    }
    return true;
  }

  // The evaluator's value of a ground number or name (not a loop name).
  double ground_number(const Value& node) const {
    const bool number = is_kind(node, "number");
    const Value* name = text_field(node, "value");
    if (!number && !(is_kind(node, "name") && name && lookup(*name) < 0)) throw NotCompiled{};
    const EvalResult r = g_._eval_expr(node, Value::map());
    if (!(r.coefs.is_map() && r.coefs.as_map().empty() && r.value.is_number())) throw NotCompiled{};
    return r.value.as_double();
  }

  // A direct term (_add_direct_term): a variable element, or a ground
  // factor times one; nullptr for another shape.
  NodePtr direct_term(const Value& node) const {
    auto term = std::make_unique<Node>();
    term->kind = Node::Term;
    if (is_var_ref(node)) {
      term->var = var_ref(node);
      return term;
    }
    const Value* op = text_field(node, "op");
    if (!is_kind(node, "binop") || !op || op->as_text() != "*") return nullptr;
    const Value left = node.get("left");
    const Value right = node.get("right");
    for (const auto& [var, factor] : {std::pair{right, left}, std::pair{left, right}}) {
      if (!is_var_ref(var)) continue;
      term->var = var_ref(var);
      if (param_ref(factor, term->param)) {
        term->factor = 2;
      } else {
        term->factor = 1;
        term->value = ground_number(factor);
      }
      return term;
    }
    return nullptr;
  }

  NodePtr sum(const Value& node) {
    if (!node.get("index_constraint").is_none()) throw NotCompiled{};
    const std::size_t mark = scope_.size();
    auto out = std::make_unique<Node>();
    out->kind = Node::Sum;
    out->loops = add_loops(node.at("iterators"));
    out->a = direct_term(node.at("expression"));
    if (!out->a) throw NotCompiled{};
    scope_.resize(mark);
    return out;
  }

  // An operand of + or - next to a sum, which the general road hands to
  // the evaluator: only the shapes whose evaluation is the direct reading.
  NodePtr evaluated_operand(const Value& node) {
    if (is_kind(node, "sum")) return sum(node);
    auto out = std::make_unique<Node>();
    if (is_kind(node, "number")) {
      out->kind = Node::Const;
      out->value = ground_number(node);
    } else if (is_var_ref(node)) {
      out->kind = Node::Term;
      out->var = var_ref(node);
    } else if (is_kind(node, "indexed_name") && param_ref(node, out->param)) {
      out->kind = Node::Param;
    } else if (is_kind(node, "name") && node.get("value").is_text() && lookup(node.get("value")) < 0) {
      // what _add_evaluated makes of the evaluator's answer, once
      const EvalResult r = g_._eval_expr(node, Value::map());
      out->kind = Node::Ground;
      if (r.coefs.is_map()) {
        const Map& coefs = r.coefs.as_map();
        if (coefs.contains(Value("type"))) throw NotCompiled{};
        for (const auto& [key, coef] : coefs) out->ground.terms.emplace_back(g_._column_of(key), coef.as_double());
      } else if (!r.coefs.is_none()) {
        throw NotCompiled{};
      }
      if (r.value.is_number()) {
        out->factor = 1;  // the evaluation has a number to add
        out->ground.constant = r.value.as_double();
      } else if (!r.value.is_none()) {
        throw NotCompiled{};
      }
    } else {
      throw NotCompiled{};
    }
    return out;
  }

  // One side of a comparison (_accumulate_into).
  NodePtr linear(const Value& expr) {
    const Value* kind_p = text_field(expr, "type");
    if (!kind_p) throw NotCompiled{};
    const std::string& kind = kind_p->as_text();
    auto out = std::make_unique<Node>();
    if (kind == "sum") return sum(expr);
    if (kind == "binop" && (is_kind(expr.at("left"), "sum") || is_kind(expr.at("right"), "sum")) &&
        !logic::is_truth_node(expr)) {
      const Value op = expr.get("op");
      if (op != "+" && op != "-") throw NotCompiled{};
      out->kind = Node::SumBinop;
      out->value = op == "+" ? 1.0 : -1.0;
      out->a = evaluated_operand(expr.at("left"));
      out->b = evaluated_operand(expr.at("right"));
      return out;
    }
    if (kind == "name") {
      const Value name = expr.get("value");
      if (!name.is_text()) throw NotCompiled{};
      if (const int slot = lookup(name); slot >= 0) {
        // a loop value: the look-up answers it from the environment
        if (g_._installed_resolve_param_value) throw NotCompiled{};
        out->kind = Node::LoopValue;
        out->loops = {slot};
        return out;
      }
      const LookupResult r = g_._lookup_var_or_param(name, Value(), Value::map());
      if (r.is_variable) {
        out->kind = Node::Column;
        out->col = g_._column_of(r.value_or_varname);
      } else if (!r.is_symbolic && r.value_or_varname.is_number()) {
        out->value = r.value_or_varname.as_double();
      } else {
        throw NotCompiled{};
      }
      return out;
    }
    if (kind == "number") {
      out->value = expr.get("value", Value(0.0)).to_double();
      return out;
    }
    if (kind == "binop" && (expr.get("op") == "+" || expr.get("op") == "-")) {
      out->kind = Node::AddSub;
      out->value = expr.get("op") == "+" ? 1.0 : -1.0;
      out->a = linear(expr.at("left"));
      out->b = linear(expr.at("right"));
      return out;
    }
    if (kind == "parenthesized_expression") return linear(expr.at("expression"));
    if (kind != "indexed_name" && logic::holds_logic(expr)) throw NotCompiled{};
    if (NodePtr term = direct_term(expr)) return term;
    if (is_kind(expr, "indexed_name") && param_ref(expr, out->param)) {
      out->kind = Node::Param;
      return out;
    }
    throw NotCompiled{};
  }

  // A comparison posted as one row per combination (_handle_comparison
  // with nothing but _write_linear_row to do).
  Body comparison(const Value& c) {
    if (!is_kind(c, "constraint")) throw NotCompiled{};
    const Value op = c.get("op");
    Body body;
    if (op == "==") {
      body.op = 0;
    } else if (op == "<=") {
      body.op = 1;
    } else if (op == ">=") {
      body.op = 2;
    } else {
      throw NotCompiled{};
    }
    const Value left = c.get("left");
    const Value right = c.get("right");
    if (!left.is_map() || !right.is_map()) throw NotCompiled{};
    // Nothing for side normalisation, the simple bounds or the logical
    // handlers to do; no parameter without data.
    for (const Value& side : {left, right}) {
      if (is_kind(side, "parenthesized_expression") || logic::is_truth_node(side) || is_kind(side, "not")) {
        throw NotCompiled{};
      }
      if (g_._is_unbound_param_node(side)) throw NotCompiled{};
    }
    auto is_var = [](const Value& n) { return is_kind(n, "name") || is_kind(n, "indexed_name"); };
    if ((is_var(left) && is_kind(right, "number")) || (is_var(right) && is_kind(left, "number"))) throw NotCompiled{};
    body.left = linear(left);
    body.right = linear(right);
    return body;
  }

  // ---- running

  std::int64_t loop_int(int slot) const {
    const std::int64_t v = loops_[slot].ints[pos_[slot]];
    if (v == kNone) throw Miss{};
    return v;
  }

  std::int64_t table_at(const Index& ix) const {
    const std::int64_t v = ix.table[pos_[ix.loop]];
    if (v == kNone) throw Miss{};
    return v;
  }

  std::int64_t var_position(const Index& ix) const {
    if (ix.kind == Index::Fixed) return ix.fixed;
    if (ix.kind == Index::Table) return table_at(ix);
    const std::int64_t l = ix.a >= 0 ? loop_int(ix.a) : ix.a_lit;
    const std::int64_t r = ix.b >= 0 ? loop_int(ix.b) : ix.b_lit;
    std::int64_t k;
    if (ix.minus ? __builtin_sub_overflow(l, r, &k) : __builtin_add_overflow(l, r, &k)) throw Miss{};
    const auto pos = layout_position(*ix.dim, Value(k));
    if (!pos) throw Miss{};
    return *pos;
  }

  std::int64_t column(const VarRef& v) const {
    std::int64_t offset = 0;
    for (std::size_t d = 0; d < v.dims.size(); ++d) offset = offset * v.sizes[d] + var_position(v.dims[d]);
    return v.first + offset;
  }

  double param_value(const ParamRef& p) const {
    const Value* cur = &p.datum;
    for (const Index& ix : p.levels) {
      const std::int64_t offset = ix.kind == Index::Fixed ? ix.fixed : table_at(ix);
      if (!cur->is_list()) throw Miss{};
      const ValueVector& items = cur->as_list();
      if (offset < 0 || offset >= static_cast<std::int64_t>(items.size())) throw Miss{};
      cur = &items[static_cast<std::size_t>(offset)];
    }
    if (!cur->is_number()) throw Miss{};
    return cur->as_double();
  }

  void sum_levels(const Node& n, std::size_t k, double sign, Gen::LinearForm& out) {
    const int slot = n.loops[k];
    const std::size_t count = loops_[slot].domain.size();
    const bool last = k + 1 == n.loops.size();
    for (std::size_t p = 0; p < count; ++p) {
      pos_[slot] = p;
      if (last) {
        accumulate(*n.a, sign, out);
      } else {
        sum_levels(n, k + 1, sign, out);
      }
    }
  }

  void accumulate(const Node& n, double sign, Gen::LinearForm& out) {
    switch (n.kind) {
      case Node::Const:
        out.constant += sign * n.value;
        return;
      case Node::Column:
        out.terms.emplace_back(n.col, sign);
        return;
      case Node::Term: {
        const std::int64_t col = column(n.var);
        if (n.factor == 0) {
          out.terms.emplace_back(col, sign);
        } else {
          out.terms.emplace_back(col, sign * (n.factor == 1 ? n.value : param_value(n.param)));
        }
        return;
      }
      case Node::Param:
        out.constant += sign * param_value(n.param);
        return;
      case Node::AddSub:
        accumulate(*n.a, sign, out);
        accumulate(*n.b, sign * n.value, out);
        return;
      case Node::Sum:
        if (n.loops.empty()) {
          accumulate(*n.a, sign, out);
        } else {
          sum_levels(n, 0, sign, out);
        }
        return;
      case Node::LoopValue: {
        const Value& v = loops_[n.loops[0]].domain[pos_[n.loops[0]]];
        if (!v.is_number()) throw Miss{};
        out.constant += sign * v.as_double();
        return;
      }
      case Node::Ground:
        for (const auto& [col, coef] : n.ground.terms) out.terms.emplace_back(col, sign * coef);
        if (n.factor == 1) out.constant += sign * n.ground.constant;
        return;
      case Node::SumBinop: {
        Gen::LinearForm l, r;
        accumulate(*n.a, 1.0, l);
        accumulate(*n.b, 1.0, r);
        const double factor = n.value;
        for (const auto& [col, coef] : l.terms) out.terms.emplace_back(col, sign * coef);
        for (const auto& [col, coef] : r.terms) out.terms.emplace_back(col, sign * factor * coef);
        out.constant += sign * (l.constant + factor * r.constant);
        return;
      }
    }
  }

  void post_rows(std::size_t k) {
    if (k < outer_.size()) {
      const int slot = outer_[k];
      const std::size_t count = loops_[slot].domain.size();
      for (std::size_t p = 0; p < count; ++p) {
        pos_[slot] = p;
        post_rows(k + 1);
      }
      return;
    }
    for (const Body& body : bodies_) {
      lhs_.terms.clear();
      lhs_.constant = 0.0;
      rhs_.terms.clear();
      rhs_.constant = 0.0;
      accumulate(*body.left, 1.0, lhs_);
      accumulate(*body.right, 1.0, rhs_);
      row_.clear();
      for (const auto& [col, coef] : lhs_.terms) row_.add(col, coef);
      for (const auto& [col, coef] : rhs_.terms) row_.add(col, -coef);
      const double rhs_value = rhs_.constant - lhs_.constant;
      // an infinite side decides the row on the general road
      if (std::isinf(rhs_value)) throw Miss{};
      if (body.op == 0) {
        g_._row_store.add_eq(row_, rhs_value);
      } else if (body.op == 1) {
        g_._row_store.add_le(row_, rhs_value);
      } else {
        g_._row_store.add_ge(row_, rhs_value);
      }
    }
  }

  // ---- the two entries

  bool constraint(const Value& constr) {
    if (is_kind(constr, "forall_constraint")) {
      const Value iterators = constr.get("iterators");
      if (iterators.is_none() || !constr.get("index_constraint").is_none()) return false;
      ValueVector nodes;
      if (constr.has("constraint")) {
        nodes.push_back(constr.at("constraint"));
      } else if (constr.has("constraints")) {
        nodes = constr.at("constraints").items();
      } else {
        return false;
      }
      outer_ = add_loops(iterators);
      for (const Value& node : nodes) bodies_.push_back(comparison(node));
    } else if (is_kind(constr, "constraint")) {
      bodies_.push_back(comparison(constr));
    } else {
      return false;
    }
    pos_.assign(loops_.size(), 0);
    SparseRows& eq = g_._row_store.eq;
    SparseRows& ub = g_._row_store.ub;
    const std::size_t eq_nnz = eq.nnz(), eq_rows = eq.rhs.size(), ub_nnz = ub.nnz(), ub_rows = ub.rhs.size();
    try {
      post_rows(0);
    } catch (...) {
      // taken back: the general road decides the whole constraint
      for (auto [half, nnz, rows] : {std::tuple{&eq, eq_nnz, eq_rows}, std::tuple{&ub, ub_nnz, ub_rows}}) {
        half->rows.resize(nnz);
        half->cols.resize(nnz);
        half->data.resize(nnz);
        half->rhs.resize(rows);
      }
      return false;
    }
    return true;
  }

  bool objective_sum(const Value& expr, std::vector<double>& work, double sign) {
    const NodePtr program = sum(expr);
    pos_.assign(loops_.size(), 0);
    Gen::LinearForm form;
    try {
      accumulate(*program, sign, form);
    } catch (const Miss&) {
      return false;
    }
    for (const auto& term : form.terms) {
      if (term.first < 0 || term.first >= static_cast<std::int64_t>(work.size())) return false;
    }
    for (const auto& [col, coef] : form.terms) work[static_cast<std::size_t>(col)] += coef;
    g_.obj_const_offset += form.constant;
    return true;
  }

 private:
  Gen& g_;
  std::vector<Loop> loops_;
  std::vector<std::pair<Value, int>> scope_;
  std::vector<std::size_t> pos_;
  std::vector<int> outer_;
  std::vector<Body> bodies_;
  Gen::LinearForm lhs_, rhs_;
  RowBuilder row_;
};

}  // namespace

bool SciPyCSCCodeGenerator::_compiled_constraint(const Value& constr) {
  if (_general_road_only || !_pass_cache.active || _debug_logging || _debug_constraints) return false;
  bool done = false;
  try {
    Program program(*this);
    done = program.constraint(constr);
  } catch (const NotCompiled&) {
    return false;
  } catch (const std::exception&) {
    return false;  // the general road reports it where it belongs
  }
  if (done) ++_compiled_road_runs;
  return done;
}

bool SciPyCSCCodeGenerator::_compiled_objective_sum(const Value& expr, std::vector<double>& work, double sign) {
  if (_general_road_only || !_pass_cache.active || _debug_logging) return false;
  bool done = false;
  try {
    Program program(*this);
    done = program.objective_sum(expr, work, sign);
  } catch (const NotCompiled&) {
    return false;
  } catch (const std::exception&) {
    return false;
  }
  if (done) ++_compiled_road_runs;
  return done;
}

}  // namespace ostrel::codegen
