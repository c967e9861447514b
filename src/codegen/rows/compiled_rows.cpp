// The compiled road of the linear passes. A top-level constraint (a forall,
// nested foralls, or one comparison) over domains that do not depend on loop
// values, whose comparisons are linear forms of sums, + and -, numbers,
// names, data and variable element references, is compiled once: loop names
// resolved to slots, variable elements to layout positions (loop names,
// literals, a loop name plus or minus a literal), data elements to the lists
// they are read from. The program then runs over the combinations by domain
// position, writing rows straight into the row store; the objective's sums
// likewise into c. What the general road hands to the evaluator (filters,
// data over named sets, expressions of data, negations) is asked of the
// evaluator once per combination of the loops the expression mentions, the
// first time a combination needs it, and kept.
//
// Every step mirrors what the general road (linearizer.cpp, accumulate.cpp,
// fast_terms.cpp, the direct column of variables.cpp) does for the same
// node, in the same order, so rows, terms, floating-point sums, recorded
// bounds and the tree's own normalisation are the same. A shape the compiler
// is not certain of leaves the whole constraint to the general road; so does
// a miss while running (an element outside its data or its variable, an
// evaluation that does not give what the direct way needs, an infinite
// side): the rows written so far are taken back first, and the general road
// then gives its own result or located error.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <unordered_map>

#include "codegen/eval/evaluator.h"
#include "codegen/generator.h"
#include "codegen/logic/truth.h"
#include "codegen/node_kind.h"
#include "codegen/numbers/decimal_arith.h"
#include "codegen/numbers/ground_arith.h"
#include "codegen/rows/compiled_road_probe.h"
#include "core/int_range.h"
#include "core/range_filter.h"
#include "core/stop.h"

namespace ostrel::codegen {

namespace {

using Gen = SciPyCSCCodeGenerator;

constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();
// Tables of evaluated values stay below this many entries.
constexpr std::size_t kTableLimit = 1u << 24;
// Tables of more entries than this keep none (see Table::kept).
constexpr std::size_t kKeptLimit = 1u << 20;
// Row-store entries reserved at most at once for the rows of one forall.
constexpr std::size_t kReserveLimit = std::size_t{1} << 28;

struct NotCompiled {};  // the compiler leaves the constraint to the general road
struct Miss {};         // a run met a case only the general road decides

const Value* text_field(const Value& node, const char* key) {
  if (!node.is_map()) return nullptr;
  const Value* v = node.as_map().find(key);
  return v && v->is_text() ? v : nullptr;
}

// A field of the tuple a loop name is bound to (i.weight) as the evaluator
// reads it (_eval_field_access: the bound member's field by the tuple
// type, then the check of a handler's result), where that is a number;
// nullopt leaves the node to the evaluator.
std::optional<Value> member_field_number(Gen& g, const Value& node, const Value& env) {
  if (g._installed_resolve_param_value || g._debug_logging || !env.is_map()) return std::nullopt;
  const Value* base = node.find_text("base");
  const Value* field = node.find_text("field");
  if (!base || !field || !is_kind(*base, "name")) return std::nullopt;
  const Value* name = text_field(*base, "value");
  const Value* bound = name ? env.as_map().find(*name) : nullptr;
  const Value* sem_type = base->find_text("sem_type");
  if (!bound || !(bound->is_tuple() || bound->is_map()) || !sem_type || !sem_type->truthy()) return std::nullopt;
  const Value v = g._resolve_tuple_field(*sem_type, *field, *bound);
  if (v.is_int()) return ExactNumber::of_int(v.as_int()).to_value();
  if (v.is_bool()) return Value(v.as_double());
  if (v.is_double()) return v;
  return std::nullopt;
}

// A tuple-set sum filtered by a field of its own member equal to another
// value (sum(i in Items: i.cat == c)): the general road visits only the
// group of members the other value asks for, and so does a compiled sum.
bool filters_by_member_field(const Value& sum_node) {
  const Value* filter = sum_node.find_text("index_constraint");
  if (!filter || filter->is_none() || !is_kind(*filter, "binop")) return false;
  const Value* op = filter->find_text("op");
  const Value* iterators = sum_node.find_text("iterators");
  if (!op || !op->equals_text("==") || !iterators || !iterators->is_list()) return false;
  auto field_of_member = [&](const Value* side) {
    if (!side || !is_kind(*side, "field_access")) return false;
    const Value* base = side->find_text("base");
    if (!base || !is_kind(*base, "name")) return false;
    const Value* name = base->find_text("value");
    for (const Value& rec : iterators->items()) {
      const Value* iterator = text_field(rec, "iterator");
      if (iterator && (name ? *iterator == *name : *iterator == Value())) return true;
    }
    return false;
  };
  return field_of_member(filter->find_text("left")) || field_of_member(filter->find_text("right"));
}

// k * (form) or (form) * k, a sum for the form too.
bool factor_times_form(const Value& node) {
  if (!is_kind(node, "binop") || node.get("op") != "*") return false;
  for (const Value* side : {&node.at("left"), &node.at("right")})
    if (is_kind(*side, "parenthesized_expression") || is_kind(*side, "sum")) return true;
  return false;
}

// One loop of a program: its domain, computed once. An integer range is
// gone over by its bounds and never listed, however long.
struct Loop {
  Value name;
  ValueVector domain;              // the members, unless the domain is a range
  std::vector<std::int64_t> ints;  // the value as an integer where it is one, else kNone
  bool is_range = false;
  std::int64_t first = 0;  // a range: its first integer and its length
  std::size_t count = 0;
  // a range: the integers the filter can keep (see _narrow_range)
  std::int64_t at_least = std::numeric_limits<std::int64_t>::min();
  std::int64_t at_most = std::numeric_limits<std::int64_t>::max();
  // A domain that depends on the values of the loops it mentions is worked
  // out again each time its level is entered, as the general road does.
  bool dynamic = false;
  Value record;              // the iterator
  std::vector<int> depends;  // the loops its range (and its narrowing) mentions
  Value env;
  // A range whose filter compares it with values of the loops around it
  // (`t <= i`): narrowed again each time its level is entered.
  Value narrow_iterators, narrow_filter;
  std::size_t narrow_index = 0;
  void narrow_again(const Value& iterators, const Value& filter, std::size_t index) {
    narrow_iterators = iterators;
    narrow_filter = filter;
    narrow_index = index;
  }
  // A level its forall's filter pins to a value (`j == i`): its members
  // are those the pin selects, as the general road's walk picks them.
  Gen::FilterPins* pins = nullptr;
  std::size_t pin_level = 0;

  std::size_t size() const { return is_range ? count : domain.size(); }
  Value value(std::size_t p) const { return is_range ? Value(int_at(p)) : domain[p]; }
  std::int64_t int_at(std::size_t p) const {
    // first + p stays within first..last, so within the 64-bit integers
    return is_range ? static_cast<std::int64_t>(static_cast<std::uint64_t>(first) + p) : ints[p];
  }
  // The domain worked out under `env`: by its bounds when it is a range.
  void set_domain(Gen& g, const Value& rec, const Value& env) {
    domain.clear();
    ints.clear();
    is_range = false;
    if (pins) {
      if (std::optional<ValueVector> picked = g._pinned_members(*pins, pin_level, rec, env)) {
        domain = std::move(*picked);
        ints.reserve(domain.size());
        for (const Value& v : domain) ints.push_back(v.is_int() ? v.as_int() : kNone);
        return;
      }
    }
    if (const auto bounds = g._range_bounds(rec, env)) {
      is_range = true;
      std::int64_t lo = at_least, hi = at_most;
      if (!narrow_filter.is_none()) g._narrow_range(narrow_iterators, narrow_index, narrow_index, narrow_filter, env, lo, hi);
      first = std::max(bounds->first, lo);
      const std::int64_t last = std::min(bounds->second, hi);
      count = last >= first ? static_cast<std::size_t>(range_length(first, last)) : 0;
      return;
    }
    const Value unrolled = g._unroll_iterators(Value::list({rec}), env).second;
    domain = iterate(unrolled.items()[0]);
    ints.reserve(domain.size());
    for (const Value& v : domain) ints.push_back(v.is_int() ? v.as_int() : kNone);
  }
};

struct Table;

// Where one index of an element reference points, as a position.
struct Index {
  enum Kind { Fixed, Table, Arith, Dynamic, Evaluated } kind = Fixed;
  std::int64_t fixed = 0;          // Fixed
  int loop = -1;                   // Table: per domain position of the loop; Dynamic: from its value
  std::vector<std::int64_t> table;
  int a = -1, b = -1;              // Arith: loop slots (or -1: the literal)
  std::int64_t a_lit = 0, b_lit = 0;
  bool minus = false;
  const Gen::IndexedLayout::Dim* dim = nullptr;
  // A level of data over named sets (set_param_ref): the key per domain
  // position where the level is a map (none: no entry), `table` (or
  // `fixed`, with one key) where it is a list.
  bool keyed = false;
  std::vector<Value> keys;
  // Evaluated: the position per combination of the loops the index mentions
  std::shared_ptr<const ::ostrel::codegen::Table> positions;
};

struct VarRef {
  std::int64_t first = 0;
  std::vector<std::int64_t> sizes;
  std::vector<Index> dims;
};

struct ParamRef {
  Value datum;
  std::vector<Index> levels;  // list offsets (Fixed or Table)
  bool integer = false;       // declared int: its integers are integers as written
};

// One answer of the general road's own calls for an expression: what
// _add_evaluated would add with sign 1 (terms, and a number unless none).
struct FormEntry {
  std::vector<std::pair<std::int64_t, double>> terms;
  std::optional<double> value;
  bool whole = false;  // value is an integer (of at most 2^53: a larger one is a miss)
  // A number kept exactly (a factor's value no double holds, a leaf of a
  // computed factor); `value` is then its double.
  std::optional<ExactNumber> exact;
};

// The entry of a number as the general road folds it (ExactNumber::of);
// an integer a double does not hold is left to the general road.
std::optional<FormEntry> number_entry(const Value& v) {
  if (v.is_int()) {
    const ExactNumber n = ExactNumber::of_int(v.as_int());
    if (n.beyond_double()) return std::nullopt;
    return FormEntry{{}, n.value(), true};
  }
  return FormEntry{{}, v.as_double(), false};
}

using Read = std::function<std::optional<FormEntry>(const Value& env)>;

// The answers for an expression, one per combination of the loops it
// mentions, each worked out the first time a run needs it (so nothing is
// asked that the general road would not ask) under an environment that
// binds just those loops. An answer the general road would not take the
// same way (nullopt) or an error is a miss.
struct Table {
  std::vector<int> slots;
  std::vector<std::size_t> strides;
  Read read;
  mutable Value env;
  enum : std::uint8_t { kKnown = 1, kValued = 2, kTerms = 4, kWhole = 8, kExact = 16 };
  // Over more combinations than kKeptLimit an answer is worked out each
  // time it is needed and not kept (one entry, at 0): memory stays flat
  // however long the loops.
  bool kept = true;
  mutable std::vector<std::uint8_t> state;
  mutable std::vector<double> values;
  mutable std::unordered_map<std::size_t, std::vector<std::pair<std::int64_t, double>>> terms;
  mutable std::vector<ExactNumber> numbers;  // entries with kExact (sized on the first)
};

// A filter read without the evaluator: numbers, loop values, data
// elements read the direct way, + - * and comparisons of them, && || !.
// Values are doubles, as the evaluator's arithmetic makes them; a truth is
// 1 or 0.
struct Cond {
  enum Kind { Num, Loop, Param, Add, Sub, Mul, Neg, Eq, Ne, Lt, Le, Gt, Ge, And, Or, Not } kind = Num;
  double value = 0.0;
  int slot = -1;
  ParamRef param;
  std::unique_ptr<Cond> a, b;
};

// A factor computed from numbers (7 * 2.3, a[i] / b[i], -(p - q)), node by
// node as _exact_factor reads it: each leaf once per combination of the
// loops it mentions (its exact value kept), the arithmetic per combination
// with the same exact steps.
struct Factor {
  enum Kind { Leaf, Neg, Mul, Div, Add, Sub } kind = Leaf;
  Table leaf;
  std::unique_ptr<Factor> a, b;
};

struct Node {
  // Neg: -(a), read with its sign turned. Quotient: a / the number in
  // `table`. Times: the number in `table` times a (a bracket or a sum).
  // Product: a sum's term that the general road hands to the evaluator, a
  // datum (`param`) times a variable's element (`var`) that only the
  // evaluator's look-up finds (a tuple written in the reference).
  enum Kind { Const, Term, Param, AddSub, Sum, LoopValue, Tabled, Neg, Quotient, Times, Product };
  Kind kind = Const;
  mutable double value = 0.0;  // AddSub: sign of the right operand; Quotient: the last divisor
  bool integers = false;  // AddSub, Sum: typed int (a constant beyond 64 bits is refused); Product: its sum's
  ExactNumber number;     // Const
  VarRef var;             // Term
  int factor = 0;         // Term: 0 none, 2 `param`, 3 `table`, 4 `computed`
  std::unique_ptr<Factor> computed;  // Term's factor (factor 4)
  ParamRef param;         // Param; Term's factor
  std::vector<int> loops; // Sum: slots, outermost first; the body in `a`; LoopValue: the slot
  Table table;            // Tabled; Term's factor (factor 3)
  bool filtered = false;  // Sum: combinations kept where `filter` holds 1
  Table filter;
  std::unique_ptr<Cond> fast_filter;  // the filter read directly (else `filter`)
  std::unique_ptr<Node> a, b;
  // Quotient, Times: the form of `a` read apart, per combination
  mutable Gen::LinearForm part;
  // Quotient: whether `value` holds the last divisor, and its short decimal
  mutable bool divisor_read = false;
  mutable std::optional<ShortDecimal> divisor_decimal;
  // Sum: filtered by a field of its member (see filters_by_member_field),
  // visited as the general road visits it: the group of members it asks
  // for (where its walk goes through every member instead, a miss). The
  // loop names around the sum (and their slots) make the environment the
  // group is asked under; the members' positions in the domain are found
  // by value.
  struct Grouped {
    Value sum_node, filter, iterator;
    std::vector<std::pair<Value, int>> visible;
    Value env;
    std::unordered_map<Value, std::size_t, ValueHash> positions;
    std::vector<Value> members;
  };
  std::unique_ptr<Grouped> grouped;
};

using NodePtr = std::unique_ptr<Node>;

// Position of a value among the elements of one layout dimension, as the
// direct column finds it.
std::optional<std::int64_t> layout_position(const Gen::IndexedLayout::Dim& ld, const Value& v) {
  std::int64_t pos;
  if (ld.integer_range) {
    // an index far outside the range is no member (and no overflow)
    if (v.is_integral()) {
      if (__builtin_sub_overflow(v.as_int(), ld.start, &pos)) return std::nullopt;
    } else if (v.is_double() && v.as_double() == std::trunc(v.as_double()) && std::fabs(v.as_double()) < 9e18) {
      if (__builtin_sub_overflow(static_cast<std::int64_t>(v.as_double()), ld.start, &pos)) return std::nullopt;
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
  Value node;  // the comparison
  // A variable compared with a number records a simple bound first, under
  // the loops' values (the general road's own call).
  bool bounds = false;
  std::vector<std::pair<Value, int>> visible;  // loop names and their slots
  mutable Value env;
  // Parentheses around a side are taken off the node by the first row, as
  // the general road does.
  mutable bool normalize = false;
  bool has_filtered_sum = false;
};

// A forall (or the single comparison at the top): its loops, its filter,
// and the comparisons and inner foralls of its body in order.
struct Block {
  std::vector<int> loops;
  bool filtered = false;
  Table filter;
  std::unique_ptr<Cond> fast_filter;
  struct Item {
    std::unique_ptr<Body> body;
    std::unique_ptr<Block> block;
  };
  std::vector<Item> items;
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
  // A range is narrowed by what `filter` can keep, where the filter's tests
  // name no loop.
  //
  // With `pinned`, a level the filter pins to a value is walked over the
  // members the pin selects, worked out each time it is entered (under the
  // loops around it and before it, as the general road's walk does); where
  // the pin selects nothing definite, over its domain narrowed by the
  // filter under those loops.
  std::vector<int> add_loops(const Value& iterators, const Value& filter, bool pinned = false) {
    if (!iterators.is_list()) throw NotCompiled{};
    Gen::FilterPins* pins = pinned && !filter.is_none() ? g_._pins_of(iterators, filter) : nullptr;
    std::vector<int> slots;
    for (const Value& rec : iterators.items()) {
      const Value* name = text_field(rec, "iterator");
      const Value* range = rec.is_map() ? rec.as_map().find("range") : nullptr;
      if (!name || !range) throw NotCompiled{};
      Loop loop;
      loop.name = *name;
      bool narrowed_by_loops = false;
      if (!filter.is_none()) {
        const std::size_t k = slots.size();
        g_._narrow_range(iterators, k, 0, filter, Value::map(), loop.at_least, loop.at_most,
                         [this](const Value& side) { return !mentions_loop(side); });
        // tests against the loops around it or the iterators before it
        // (`t <= i`): narrowed again where its level is entered
        if (mentions_loop(filter) && core::narrows_by_loops(iterators.as_list(), k, filter)) {
          narrowed_by_loops = true;
          loop.narrow_again(iterators, filter, k);
        }
      }
      const std::size_t level = slots.size();
      if (pins && level < pins->levels.size() && !pins->levels[level].outer.is_none()) {
        loop.dynamic = true;
        loop.record = rec;
        loop.pins = pins;
        loop.pin_level = level;
        loop.narrow_again(iterators, filter, level);  // where the pin selects nothing definite
        for (const auto& [outer_name, slot] : scope_)
          if (std::find(loop.depends.begin(), loop.depends.end(), slot) == loop.depends.end()) loop.depends.push_back(slot);
        loop.env = Value::map();
      } else if (mentions_loop(*range) || narrowed_by_loops) {
        loop.dynamic = true;
        loop.record = rec;
        mentioned(*range, loop.depends);
        if (narrowed_by_loops) mentioned(filter, loop.depends);
        loop.env = Value::map();
      } else {
        loop.set_domain(g_, rec, Value::map());
      }
      loops_.push_back(std::move(loop));
      const int slot = static_cast<int>(loops_.size()) - 1;
      scope_.emplace_back(*name, slot);
      slots.push_back(slot);
    }
    return slots;
  }

  // An operand of an integer index: a loop slot, or an integer literal;
  // false for any other operand.
  bool int_operand(const Value& node, int& slot, std::int64_t& literal) const {
    const Value* kind = text_field(node, "type");
    if (!kind) return false;
    const std::string& k = kind->as_text();
    if (k == "number" || k == "number_literal_index") {
      const Value* v = node.as_map().find("value");
      if (!v || !v->is_int()) return false;
      slot = -1;
      literal = v->as_int();
      return true;
    }
    if (k == "name" || k == "name_reference_index") {
      const Value* name = text_field(node, k == "name" ? "value" : "name");
      return name && (slot = lookup(*name)) >= 0;
    }
    return false;
  }

  bool is_var_ref(const Value& node) const {
    const Value* name = text_field(node, "name");
    return is_kind(node, "indexed_name") && name && g_._indexed_layouts.count(name->as_text()) > 0;
  }

  // The element reference as the direct column reads it; nullopt when the
  // direct column never answers for it (an index of another shape, a name
  // no loop binds, a literal outside the variable): the general road then
  // goes on as if it were no element reference.
  //
  // With `evaluated`, a tuple written in the reference (Ship[<d.product,
  // ...>][l]) is an index too, where the reference stands alone: the
  // evaluator reads it once per combination of the loops it mentions, as
  // the general road's look-up reads it, and the member's position is kept.
  // A value that is no member of the variable's set is a miss.
  std::optional<VarRef> var_ref(const Value& node, bool evaluated = false) const {
    const Gen::IndexedLayout& layout = g_._indexed_layouts.at(node.as_map().find("name")->as_text());
    const Value* dims = node.as_map().find("dimensions");
    if (!dims || !dims->is_list() || dims->items().size() != layout.dims.size()) return std::nullopt;
    VarRef ref;
    ref.first = layout.first;
    for (std::size_t d = 0; d < layout.dims.size(); ++d) {
      const Value& dim = dims->items()[d];
      const Gen::IndexedLayout::Dim& ld = layout.dims[d];
      const Value* kind = text_field(dim, "type");
      if (!kind) return std::nullopt;
      Index ix;
      ix.dim = &ld;
      if (kind->as_text() == "number_literal_index") {
        const Value* v = dim.as_map().find("value");
        const auto pos = v ? layout_position(ld, *v) : std::nullopt;
        if (!pos) return std::nullopt;
        ix.fixed = *pos;
      } else if (kind->as_text() == "name_reference_index") {
        const Value* name = text_field(dim, "name");
        if (!name || (ix.loop = lookup(*name)) < 0) return std::nullopt;
        if (loops_[ix.loop].dynamic || loops_[ix.loop].is_range) {
          ix.kind = Index::Dynamic;  // read from the value: no table as long as the range
        } else {
          ix.kind = Index::Table;
          for (const Value& v : loops_[ix.loop].domain) ix.table.push_back(layout_position(ld, v).value_or(kNone));
        }
      } else if (kind->as_text() == "binop") {
        const Value* op = text_field(dim, "op");
        const Value* left = dim.as_map().find("left");
        const Value* right = dim.as_map().find("right");
        if (!op || (op->as_text() != "+" && op->as_text() != "-") || !left || !right) return std::nullopt;
        ix.kind = Index::Arith;
        ix.minus = op->as_text() == "-";
        if (!int_operand(*left, ix.a, ix.a_lit) || !int_operand(*right, ix.b, ix.b_lit)) return std::nullopt;
      } else if (kind->as_text() == "tuple_literal" && evaluated && layout.dims.size() > 1 &&
                 !g_._installed_resolve_param_value) {
        ix.kind = Index::Evaluated;
        Gen* g = &g_;
        ix.positions = std::make_shared<const Table>(table(dim, [g, dim, &ld](const Value& env) -> std::optional<FormEntry> {
          const std::optional<std::int64_t> pos = layout_position(ld, g->_evaluator()._index_value(dim, env));
          if (!pos) return std::nullopt;
          return FormEntry{{}, static_cast<double>(*pos)};
        }));
      } else {
        return std::nullopt;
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
    ParamRef ref;
    ref.datum = *datum;
    ref.integer = g_._declared_integer(p->name, Value());
    for (std::size_t level = 0; level < p->indices.size(); ++level) {
      const auto& index = p->indices[level];
      const std::int64_t start = p->starts[level];
      Index ix;
      if (index.loop_name.is_none()) {
        ix.fixed = position_from(index.literal, start);
      } else {
        // a name no loop binds is never read the direct way
        if ((ix.loop = lookup(index.loop_name)) < 0) return false;
        if (loops_[ix.loop].dynamic || loops_[ix.loop].is_range) {
          ix.kind = Index::Dynamic;
          ix.fixed = start;
        } else {
          ix.kind = Index::Table;
          for (const Value& v : loops_[ix.loop].domain) ix.table.push_back(v.is_int() ? position_from(v.as_int(), start) : kNone);
        }
      }
      ref.levels.push_back(std::move(ix));
    }
    out = std::move(ref);
    return true;
  }

  // A data element over named sets, its indices loop names or fields of a
  // loop's member (content[r][s.q]), read the direct way: each index's
  // value per domain position of its loop, worked out once as the
  // evaluator's look-up finds it, then per level the entry of that key
  // (data kept as a map) or the member's position in the set (list data)
  // or the list offset of an integer; an entry the look-up does not find is
  // a miss. false where the look-up may go another way (list data read as
  // key/value pairs, a map whose tuple keys the whole index may name, a
  // name that columns answer to, a table the front end computes, a
  // parameter over one tuple set).
  bool set_param_ref(const Value& node, ParamRef& out) const {
    if (!is_kind(node, "indexed_name") || g_._installed_resolve_param_value || g_._debug_logging ||
        !g_._pass_cache.active)
      return false;
    const Value* name = text_field(node, "name");
    const Value* dims = node.as_map().find("dimensions");
    if (!name || !dims || !dims->is_list() || dims->items().empty()) return false;
    if (name->as_text().rfind("__", 0) == 0 || g_._may_name_columns(*name)) return false;
    const std::size_t levels = dims->items().size();
    if (levels == 1) {
      // (a parameter over one tuple set is looked up by its tuple)
      const std::optional<Value> set = g_._set_dimension_name(*name, 0);
      if (set) {
        const Value type = g_._find_decl(*set).get("type");
        if (type == "set_of_tuples" || type == "set_of_tuples_external") return false;
      }
    }
    const Map& data = g_.data_dict.as_map();
    const Value* datum = data.find(Value(name->as_text() + "__map"));
    if (!datum) datum = data.find(*name);
    if (!datum) return false;
    if (datum->is_list()) {
      Gen::PassCache::DirectParam direct;  // (list data read as pairs: left to the look-up)
      direct.name = *name;
      direct.map_name = Value(name->as_text() + "__map");
      if (!g_._direct_param_datum(direct)) return false;
    } else if (datum->is_map()) {
      // a whole index that may name a tuple key is looked up whole first
      if (g_._map_has_tuple_keys(*datum)) {
        for (const auto& [key, v] : datum->as_map())
          if (key.is_tuple() && key.as_tuple().size() == levels) return false;
      }
    } else {
      return false;
    }
    ParamRef ref;
    ref.datum = *datum;
    ref.integer = g_._declared_integer(*name, Value());
    for (std::size_t level = 0; level < levels; ++level) {
      const Value& dim = dims->items()[level];
      const std::optional<Value> set = g_._set_dimension_name(*name, level);
      const std::int64_t start = g_._list_level_start(*name, level);
      // the key of a map's level, and the position in a list's
      auto key_and_position = [&](const Value& v, Index& ix) {
        if (g_._is_symbolic_text(v)) {
          ix.keys.emplace_back();
          ix.table.push_back(kNone);
          return;
        }
        ix.keys.push_back(v);
        std::int64_t pos = kNone;
        const std::ptrdiff_t member = set ? g_._member_position(*set, v) : -2;
        if (member >= 0) {
          pos = member;
        } else if (member != -1) {
          Value at = v;
          if (at.is_double() && std::isfinite(at.as_double()) && at.as_double() == std::trunc(at.as_double()) &&
              std::fabs(at.as_double()) < 9.2e18)
            at = Value(static_cast<std::int64_t>(at.as_double()));
          if (at.is_integral()) pos = position_from(at.as_int(), start);
          if (pos < 0) pos = kNone;
        }
        ix.table.push_back(pos);
      };
      Index ix;
      ix.keyed = true;
      std::vector<int> slots;
      mentioned(dim, slots);
      if (slots.empty() && is_kind(dim, "number_literal_index")) {
        const Value* v = dim.as_map().find("value");
        if (!v) return false;
        key_and_position(g_._evaluator()._index_value(dim, Value::map()), ix);
        ix.kind = Index::Fixed;
      } else if (slots.size() == 1 && (is_kind(dim, "name_reference_index") || is_kind(dim, "field_access_index"))) {
        const Loop& loop = loops_[slots[0]];
        if (loop.dynamic || loop.is_range) return false;
        ix.kind = Index::Table;
        ix.loop = slots[0];
        Value env = Value::map();
        for (const Value& member : loop.domain) {
          env.as_map().set(loop.name, member);
          Value v;
          try {
            v = g_._evaluator()._index_value(dim, env);
          } catch (const core::Unwinding&) {
            throw;
          } catch (...) {
            // (the general road says why, if it comes to it)
            ix.keys.emplace_back();
            ix.table.push_back(kNone);
            continue;
          }
          key_and_position(v, ix);
        }
      } else {
        return false;
      }
      ref.levels.push_back(std::move(ix));
    }
    out = std::move(ref);
    return true;
  }

  // Slots of the loops whose names occur anywhere in the tree (the
  // innermost binding of each).
  void mentioned(const Value& v, std::vector<int>& slots) const {
    if (v.is_text()) {
      const int slot = lookup(v);
      if (slot >= 0 && std::find(slots.begin(), slots.end(), slot) == slots.end()) slots.push_back(slot);
    } else if (v.is_map()) {
      for (const auto& [k, item] : v.as_map()) mentioned(item, slots);
    } else if (v.is_sequence()) {
      for (const Value& item : v.items()) mentioned(item, slots);
    }
  }

  // The filter as a Cond, or nullptr for a shape it does not cover.
  std::unique_ptr<Cond> cond(const Value& node) const {
    const Value* kind_p = text_field(node, "type");
    if (!kind_p) return nullptr;
    const std::string& kind = kind_p->as_text();
    auto out = std::make_unique<Cond>();
    if (kind == "number") {
      const Value* v = node.as_map().find("value");
      if (!v || !v->is_number()) return nullptr;
      out->value = v->as_double();
      return out;
    }
    if (kind == "name") {
      const Value* name = text_field(node, "value");
      if (!name) return nullptr;
      if ((out->slot = lookup(*name)) >= 0) {
        out->kind = Cond::Loop;
        return out;
      }
      // a name no loop binds: a number that no combination changes
      try {
        const EvalResult r = g_._eval_expr(node, Value::map());
        if (!(r.coefs.is_map() && r.coefs.as_map().empty() && r.value.is_number())) return nullptr;
        out->value = r.value.as_double();
      } catch (const core::Unwinding&) {
        throw;
      } catch (...) {
        return nullptr;
      }
      return out;
    }
    if (kind == "indexed_name") {
      if (!param_ref(node, out->param)) return nullptr;
      out->kind = Cond::Param;
      return out;
    }
    if (kind == "parenthesized_expression") return cond(node.get("expression"));
    if (kind == "uminus" || kind == "not") {
      out->kind = kind == "uminus" ? Cond::Neg : Cond::Not;
      return (out->a = cond(node.get("value"))) ? std::move(out) : nullptr;
    }
    if (kind == "and" || kind == "or") {
      out->kind = kind == "and" ? Cond::And : Cond::Or;
    } else if (kind == "binop") {
      static const std::pair<const char*, Cond::Kind> ops[] = {
          {"+", Cond::Add}, {"-", Cond::Sub}, {"*", Cond::Mul}, {"==", Cond::Eq}, {"!=", Cond::Ne},
          {"<", Cond::Lt},  {"<=", Cond::Le}, {">", Cond::Gt},  {">=", Cond::Ge}};
      const Value* op = text_field(node, "op");
      if (!op) return nullptr;
      const auto it = std::find_if(std::begin(ops), std::end(ops), [&](const auto& o) { return op->as_text() == o.first; });
      if (it == std::end(ops)) return nullptr;
      out->kind = it->second;
    } else {
      return nullptr;
    }
    if (!(out->a = cond(node.get("left"))) || !(out->b = cond(node.get("right")))) return nullptr;
    return out;
  }

  std::size_t total_limit_for(const Value& node) const { return reads_computed(node) ? std::size_t{1} << 16 : kTableLimit; }

  // Whether a node reads a parameter the front end computes where it is
  // read (its data an empty map): such entries are not kept here either.
  bool reads_computed(const Value& v) const {
    if (!g_._computed_entry) return false;
    if (v.is_map()) {
      if (is_kind(v, "indexed_name")) {
        const Value* name = text_field(v, "name");
        const Value* datum = name ? g_.data_dict.as_map().find(*name) : nullptr;
        if (datum && datum->is_map() && datum->as_map().empty() && name->as_text().rfind("__", 0) == 0) return true;
      }
      for (const auto& [k, item] : v.as_map())
        if ((item.is_map() || item.is_sequence()) && reads_computed(item)) return true;
    } else if (v.is_sequence()) {
      for (const Value& item : v.items())
        if (reads_computed(item)) return true;
    }
    return false;
  }

  Table table(const Value& node, Read read) const {
    Table t;
    mentioned(node, t.slots);
    std::sort(t.slots.begin(), t.slots.end());
    for (const int slot : t.slots) {
      if (loops_[slot].dynamic) throw NotCompiled{};  // entries are kept by domain position
    }
    std::size_t total = 1;
    t.strides.assign(t.slots.size(), 0);
    // a part computed where it is read is left to the general road beyond
    // a small table, so memory does not grow with the loops
    const std::size_t limit = total_limit_for(node);
    for (std::size_t k = t.slots.size(); k-- > 0;) {
      t.strides[k] = total;
      const std::size_t size = std::max<std::size_t>(loops_[t.slots[k]].size(), 1);
      if (size > limit / total) throw NotCompiled{};
      total *= size;
    }
    t.read = std::move(read);
    t.env = Value::map();
    t.kept = total <= kKeptLimit;
    if (!t.kept) total = 1;
    t.state.assign(total, 0);
    t.values.assign(total, 0.0);
    return t;
  }

  // What _add_evaluated adds for an evaluation (with sign 1), when it adds
  // it without an error.
  static std::optional<FormEntry> added_form(Gen& g, const EvalResult& r) {
    FormEntry e;
    if (r.coefs.is_map()) {
      const Map& coefs = r.coefs.as_map();
      if (coefs.contains(Value("type"))) return std::nullopt;
      for (const auto& [key, coef] : coefs) {
        // (a coefficient a double does not hold, an integer past 2^53, is
        // merged exactly by the general road)
        if (!coef.is_number() || coef.is_int()) return std::nullopt;
        e.terms.emplace_back(g._column_of(key), coef.as_double());
      }
    }
    if (r.value.is_number()) {
      const std::optional<FormEntry> n = number_entry(r.value);
      if (!n) return std::nullopt;
      e.value = n->value;
      e.whole = n->whole;
    } else if (!r.value.is_none()) {
      return std::nullopt;
    }
    return e;
  }

  // What the general road adds for an expression it hands to the
  // evaluator; but a quotient or a product of a form by numbers it reads
  // exactly (_accumulate_exact): where that differs from the evaluator's
  // answer in any bit (x/3, (3*x)/10, -(x/3), x/3*2, x*7*2.3), a miss.
  //
  // Without `exact_products`, a product is the evaluator's answer alone: a
  // sum's term the general road hands to the evaluator as it is.
  static std::optional<FormEntry> evaluated_form(Gen& g, const Value& node, const Value& env,
                                                 bool exact_products = true) {
    std::optional<FormEntry> e = added_form(g, g._eval_expr(node, env));
    if (!e || !(is_kind(node, "uminus") ||
                (is_kind(node, "binop") && (node.get("op") == "/" || (exact_products && node.get("op") == "*")))))
      return e;
    Gen::LinearForm f;
    ExactNumber c;
    try {
      c = g._accumulate_exact(node, env, 1.0, f);
    } catch (const Error&) {
      return std::nullopt;  // (the general road says why)
    }
    if (!f.exact.empty() || !c.held_by_double() || f.terms != e->terms || f.constant != 0.0 ||
        c.value() != e->value.value_or(0.0))
      return std::nullopt;
    return e;
  }

  // A direct term (_add_direct_term): a variable element, or a ground
  // factor times one; nullptr for another shape.
  NodePtr direct_term(const Value& node) const {
    auto term = std::make_unique<Node>();
    term->kind = Node::Term;
    if (is_var_ref(node)) {
      std::optional<VarRef> ref = var_ref(node, true);
      if (!ref) return nullptr;  // not a direct term, and not a product either
      term->var = std::move(*ref);
      return term;
    }
    const Value* op = text_field(node, "op");
    if (!is_kind(node, "binop") || !op || op->as_text() != "*") return nullptr;
    const Value left = node.get("left");
    const Value right = node.get("right");
    for (const auto& [var, factor] : {std::pair{right, left}, std::pair{left, right}}) {
      if (!is_var_ref(var)) continue;
      std::optional<VarRef> ref = var_ref(var);
      if (!ref) continue;
      term->var = std::move(*ref);
      // (data over named sets: the evaluator's look-up, read the direct way)
      if (param_ref(factor, term->param) || set_param_ref(factor, term->param)) {
        term->factor = 2;
      } else if (Gen::_computed_factor(factor) && !g_._prepared_direct_param(factor)) {
        term->factor = 4;
        term->computed = computed_factor(factor);
      } else {
        // the direct reading, else the evaluator's pure number
        term->factor = 3;
        Gen* g = &g_;
        term->table = table(factor, [g, factor](const Value& env) -> std::optional<FormEntry> {
          // a factor a double does not hold (an integer past 2^53) is the
          // general road's, which keeps the coefficient exact
          if (const Value* v = g->_direct_param_number(factor, env))
            return number_entry(*v) ? std::optional<FormEntry>(FormEntry{{}, v->as_double()}) : std::nullopt;
          if (is_kind(factor, "field_access")) {
            if (const std::optional<Value> v = member_field_number(*g, factor, env))
              return number_entry(*v) ? std::optional<FormEntry>(FormEntry{{}, v->as_double()}) : std::nullopt;
          }
          // (a factor computed from numbers is its exact value there)
          if (Gen::_computed_factor(factor)) {
            std::optional<ExactNumber> k;
            try {
              k = g->_exact_factor(factor, env);
            } catch (const Error&) {
              return std::nullopt;  // (the general road says why)
            }
            if (!k || !k->held_by_double()) return std::nullopt;
            return FormEntry{{}, k->value()};
          }
          const EvalResult r = g->_eval_expr(factor, env);
          if (!(r.coefs.is_map() && r.coefs.as_map().empty() && r.value.is_number())) return std::nullopt;
          if (!number_entry(r.value)) return std::nullopt;
          return FormEntry{{}, r.value.as_double()};
        });
      }
      return term;
    }
    return nullptr;
  }

  // A sum's term the general road hands to the evaluator: a datum times
  // a variable's element with a tuple written in it (content[r][q] *
  // use[r][<p>]); nullptr for another shape.
  NodePtr product(const Value& body, bool integers) const {
    if (!is_kind(body, "binop") || body.get("op") != "*" || logic::holds_logic(body)) return nullptr;
    const Value& left = body.at("left");
    const Value& right = body.at("right");
    if (is_var_ref(left) == is_var_ref(right)) return nullptr;
    const Value& var = is_var_ref(left) ? left : right;
    const Value& factor = is_var_ref(left) ? right : left;
    auto out = std::make_unique<Node>();
    out->kind = Node::Product;
    out->integers = integers;
    std::optional<VarRef> ref = var_ref(var, true);
    if (!ref || !(param_ref(factor, out->param) || set_param_ref(factor, out->param))) return nullptr;
    out->var = std::move(*ref);
    return out;
  }

  // The factor as _exact_factor reads it (see Factor).
  std::unique_ptr<Factor> computed_factor(const Value& node) const {
    if (is_kind(node, "parenthesized_expression")) return computed_factor(node.at("expression"));
    auto f = std::make_unique<Factor>();
    if (is_kind(node, "uminus")) {
      f->kind = Factor::Neg;
      f->a = computed_factor(node.at("value"));
      return f;
    }
    const Value* op = is_kind(node, "binop") ? text_field(node, "op") : nullptr;
    if (op && (op->as_text() == "+" || op->as_text() == "-" || op->as_text() == "*" || op->as_text() == "/")) {
      const std::string& o = op->as_text();
      f->kind = o == "*" ? Factor::Mul : o == "/" ? Factor::Div : o == "-" ? Factor::Sub : Factor::Add;
      f->a = computed_factor(node.at("left"));
      f->b = computed_factor(node.at("right"));
      return f;
    }
    Gen* g = &g_;
    f->leaf = table(node, [g, node](const Value& env) -> std::optional<FormEntry> {
      const std::optional<ExactNumber> k = g->_exact_factor(node, env);
      if (!k) return std::nullopt;
      FormEntry e;
      e.value = k->value();
      e.exact = *k;
      return e;
    });
    return f;
  }

  NodePtr sum(const Value& node) {
    const Value filter = node.get("index_constraint");
    const std::size_t mark = scope_.size();
    auto out = std::make_unique<Node>();
    out->kind = Node::Sum;
    out->integers = node.get("sem_type") == "int";
    if (filters_by_member_field(node)) {
      out->grouped = std::make_unique<Node::Grouped>();
      Node::Grouped& gr = *out->grouped;
      gr.sum_node = node;
      gr.filter = filter;
      gr.env = Value::map();
      gr.visible = visible_names();
    }
    // (a group's members are found among the whole domain)
    out->loops = add_loops(node.at("iterators"), out->grouped ? Value() : filter);
    if (out->loops.empty()) throw NotCompiled{};
    if (out->grouped) {
      // one member loop over a listed domain that no loop value changes
      // (else the general road's own walk)
      const Loop& loop = loops_[out->loops.front()];
      if (out->loops.size() != 1 || loop.dynamic || loop.is_range) throw NotCompiled{};
      out->grouped->iterator = loop.name;
      for (std::size_t p = 0; p < loop.domain.size(); ++p) out->grouped->positions.emplace(loop.domain[p], p);
      // the members are the group's (else the general road walks them all)
      out->filtered = true;
      filtered_sums_ = true;
    } else if (!filter.is_none()) {
      // a filter that fixes an iterator visits only its members on the
      // general road: left to it
      if (g_._pins_of(node.at("iterators"), filter)) throw NotCompiled{};
      out->filtered = true;
      filtered_sums_ = true;
      Gen* g = &g_;
      out->fast_filter = cond(filter);
      if (!out->fast_filter) {
        out->filter = table(filter, [g, filter](const Value& env) -> std::optional<FormEntry> {
          return FormEntry{{}, g->_filter_keeps(filter, env, "sum") ? 1.0 : 0.0};
        });
      }
    }
    const Value& body = node.at("expression");
    // a factor times a quotient (its coefficients multiplied exactly) and
    // a variable's element times a bracket: left to the general road
    auto quotient = [](const Value& n) { return is_kind(n, "binop") && n.get("op") == "/"; };
    if (is_kind(body, "binop") && body.get("op") == "*" && (quotient(body.at("left")) || quotient(body.at("right"))))
      throw NotCompiled{};
    if (factor_times_form(body) && (is_var_ref(body.at("left")) || is_var_ref(body.at("right")))) throw NotCompiled{};
    out->a = direct_term(body);
    if (!out->a) out->a = product(body, out->integers);
    if (!out->a && !logic::holds_logic(body) &&
        (is_kind(body, "parenthesized_expression") || is_kind(body, "sum") || is_kind(body, "uminus") ||
         (is_kind(body, "binop") && (body.get("op") == "+" || body.get("op") == "-" || body.get("op") == "/")) ||
         factor_times_form(body))) {
      // a + or - chain, a sum, a minus, a quotient or a number times a
      // bracket, read as a form (_accumulate_sum_expr)
      out->a = linear(body);
    }
    if (!out->a) {
      // the evaluator's answer, as _add_evaluated adds it
      if (logic::holds_logic(body)) throw NotCompiled{};
      out->a = std::make_unique<Node>();
      out->a->kind = Node::Tabled;
      Gen* g = &g_;
      // a product of which no operand is a variable's element (w[j] * (c * x[j])):
      // no direct term, so the general road takes the evaluator's answer
      // as it is (_accumulate_sum_expr)
      const bool exact_products = !(is_kind(body, "binop") && body.get("op") == "*" && !is_var_ref(body.at("left")) &&
                                    !is_var_ref(body.at("right")));
      out->a->table = table(body, [g, body = Value(body), exact_products](const Value& env) {
        return evaluated_form(*g, body, env, exact_products);
      });
    }
    scope_.resize(mark);
    return out;
  }

  // A number that the general road asks of the evaluator for a factor or a
  // divisor (a pure number; else a miss), per combination of the loops it
  // mentions, as ExactNumber::of reads it.
  Table number_table(const Value& node, bool factor) const {
    Gen* g = &g_;
    return table(node, [g, node, factor](const Value& env) -> std::optional<FormEntry> {
      const EvalResult k = g->_eval_expr(node, env);
      if (!(k.coefs.is_map() && k.coefs.as_map().empty() && k.value.is_number())) return std::nullopt;
      ExactNumber n = ExactNumber::of(k.value);
      if (factor) {
        // as _accumulate_exact reads a factor before a bracket: its exact
        // value where it is computed from numbers, an integer where it is
        // written as one
        if (Gen::_computed_factor(node))
          if (const std::optional<ExactNumber> e = g->_exact_factor(node, env)) n = *e;
        std::int64_t whole = 0;
        const bool integer = g->_written_as_integer(node, env);
        if (!n.whole && integer && ExactNumber::integral(n, whole)) n = ExactNumber::of_int(whole);
        n.integer = integer;
      }
      FormEntry e;
      e.value = n.value();
      e.exact = n;
      return e;
    });
  }

  // A number times a bracket or a sum, k * (form) or (form) * k
  // (_accumulate_exact's product of a factor and a form); nullptr where the
  // general road reads the product another way first.
  NodePtr times(const Value& expr) {
    if (logic::is_truth_node(expr)) return nullptr;
    // (a product without columns is read as a computed factor first)
    if (Gen::_computed_factor(expr)) {
      Value names = Value::map();
      for (const auto& [name, slot] : scope_) names.as_map().set(name, Value(0));
      if (!logic::may_name_columns(g_, expr, names)) return nullptr;
    }
    const Value& left = expr.at("left");
    const Value& right = expr.at("right");
    for (const auto& [form, factor] : {std::pair{&right, &left}, std::pair{&left, &right}}) {
      const bool product = (is_kind(*form, "binop") && (form->get("op") == "*" || form->get("op") == "/")) ||
                           is_kind(*form, "uminus");
      const bool bracket = is_kind(*form, "parenthesized_expression") || is_kind(*form, "sum");
      if (!(bracket || product || Gen::_computed_factor(*factor)) || logic::holds_logic(*form) ||
          logic::holds_logic(*factor))
        continue;
      // the first pair the general road tries: taken here where its form
      // is a bracket or a sum
      if (!bracket) return nullptr;
      auto out = std::make_unique<Node>();
      out->kind = Node::Times;
      out->integers = expr.get("sem_type") == "int";
      out->table = number_table(*factor, true);
      out->a = linear(*form);
      return out;
    }
    return nullptr;
  }

  // (form) / k (_quotient_form); nullptr where the general road does not
  // read it as a quotient.
  NodePtr quotient(const Value& expr) {
    if (logic::is_truth_node(expr) || logic::holds_logic(expr.at("left")) || logic::holds_logic(expr.at("right")))
      return nullptr;
    auto out = std::make_unique<Node>();
    out->kind = Node::Quotient;
    out->table = number_table(expr.at("right"), false);
    out->a = linear(expr.at("left"));
    return out;
  }

  // -(form), read with its sign turned; a quotient under it
  // (_quotient_term) is the same read. nullptr for a minus the general
  // road reads another way (before an element, a name).
  NodePtr negation(const Value& expr) {
    if (logic::holds_logic(expr)) return nullptr;
    const Value& inner = expr.at("value");
    if (!(is_kind(inner, "parenthesized_expression") || is_kind(inner, "binop") || is_kind(inner, "sum")))
      return nullptr;
    auto out = std::make_unique<Node>();
    out->kind = Node::Neg;
    out->a = linear(inner);
    return out;
  }

  // One side of a comparison (_accumulate_into).
  NodePtr linear(const Value& expr) {
    const Value* kind_p = text_field(expr, "type");
    if (!kind_p) throw NotCompiled{};
    const std::string& kind = kind_p->as_text();
    auto out = std::make_unique<Node>();
    if (kind == "sum") return sum(expr);
    if (kind == "binop" && expr.get("op") == "*" && factor_times_form(expr) && !logic::holds_logic(expr)) {
      if (NodePtr product = times(expr)) return product;
      throw NotCompiled{};
    }
    if (kind == "binop" && expr.get("op") == "/") {
      if (NodePtr q = quotient(expr)) return q;
    }
    if (kind == "uminus") {
      if (NodePtr minus = negation(expr)) return minus;
    }
    // (a sum beside + or - is an operand as any other, below)
    if (kind == "binop" && (is_kind(expr.at("left"), "sum") || is_kind(expr.at("right"), "sum")) &&
        !logic::is_truth_node(expr) && expr.get("op") != "+" && expr.get("op") != "-")
      throw NotCompiled{};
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
      // a column or a number, as the look-up answers it
      out->kind = Node::Tabled;
      Gen* g = &g_;
      out->table = table(expr, [g, name](const Value& env) -> std::optional<FormEntry> {
        const LookupResult r = g->_lookup_var_or_param(name, Value(), env);
        if (r.is_variable) return FormEntry{{{g->_column_of(r.value_or_varname), 1.0}}, std::nullopt};
        if (r.is_symbolic || !r.value_or_varname.is_number()) return std::nullopt;
        std::optional<FormEntry> e = number_entry(r.value_or_varname);
        // (an integer as written is whole, as the general road reads it)
        if (e) e->whole = r.integer && g->_declared_integer(name, env);
        return e;
      });
      return out;
    }
    if (kind == "number") {
      const Value v = expr.get("value", Value(0.0));
      out->number =
          v.is_int() ? ExactNumber::of_int(v.as_int()).written_integer(true) : ExactNumber::of_double(v.to_double());
      if (out->number.beyond_double()) throw NotCompiled{};
      return out;
    }
    if (kind == "binop" && (expr.get("op") == "+" || expr.get("op") == "-")) {
      out->kind = Node::AddSub;
      out->value = expr.get("op") == "+" ? 1.0 : -1.0;
      out->integers = expr.get("sem_type") == "int";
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
    // the direct reading, else what the evaluator's answer adds
    out->kind = Node::Tabled;
    Gen* g = &g_;
    out->table = table(expr, [g, expr](const Value& env) -> std::optional<FormEntry> {
      if (const Value* v = g->_direct_param_number(expr, env)) {
        std::optional<FormEntry> e = number_entry(*v);
        if (e) e->whole = e->whole && g->_declared_integer(expr.get("name"), Value());
        return e;
      }
      return evaluated_form(*g, expr, env);
    });
    return out;
  }

  // The side without its parentheses; whether it had any.
  static bool unbracket(Value& side) {
    bool bracketed = false;
    while (is_kind(side, "parenthesized_expression") && side.get("expression").is_map()) {
      side = side.get("expression");
      bracketed = true;
    }
    return bracketed;
  }

  static bool is_simple_bound(const Value& left, const Value& right) {
    auto is_var = [](const Value& n) { return is_kind(n, "name") || is_kind(n, "indexed_name"); };
    return (is_var(left) && is_kind(right, "number")) || (is_var(right) && is_kind(left, "number"));
  }

  // Whether a node of a constraint's body is one that comparison() leaves
  // to the general road whatever the loops around it: another kind of node
  // or operator, a parameter without data, work for the logical handlers.
  // Decided from the tree alone, before any loop is compiled.
  static bool refused(Gen& g, const Value& c) {
    if (!is_kind(c, "constraint")) return true;
    const Value op = c.get("op");
    if (op != "==" && op != "<=" && op != ">=") return true;
    Value left = c.get("left");
    Value right = c.get("right");
    if (!left.is_map() || !right.is_map()) return true;
    // no parameter without data, as written and once the parentheses are off
    for (const Value& side : {left, right}) {
      if (g._is_unbound_param_node(side)) return true;
    }
    const bool bracketed = unbracket(left) | unbracket(right);
    // Nothing for the logical handlers to do (and, where brackets came off,
    // no parameter without data inside them).
    for (const Value& side : {left, right}) {
      if (logic::is_truth_node(side) || is_kind(side, "not")) return true;
      if (bracketed && g._is_unbound_param_node(side)) return true;
    }
    // a side without its parentheses would record bounds from the second
    // row on: left to the general road
    return bracketed && is_simple_bound(left, right);
  }

  // Whether constraint() leaves `constr` to the general road on the shape
  // of a comparison in it (see refused): asked first, so that the general
  // road takes it without a program compiled and thrown away.
  static bool surely_refused(Gen& g, const Value& constr) {
    if (is_kind(constr, "constraint")) return refused(g, constr);
    if (!is_kind(constr, "forall_constraint")) return false;
    if (constr.get("iterators").is_none()) return true;
    const std::optional<ValueVector> body = forall_body_nodes(constr);
    if (!body) return true;
    for (const Value& node : *body) {
      if (is_kind(node, "forall_constraint") ? surely_refused(g, node) : refused(g, node)) return true;
    }
    return false;
  }

  // A comparison posted as one row per combination (_handle_comparison
  // with nothing but _write_linear_row to do).
  // (constraint() has found it not refused: see surely_refused)
  Body comparison(const Value& c) {
    const Value op = c.get("op");
    Body body;
    if (op == "==") {
      body.op = 0;
    } else if (op == "<=") {
      body.op = 1;
    } else if (op == ">=") {
      body.op = 2;
    }
    Value left = c.get("left");
    Value right = c.get("right");
    body.normalize = unbracket(left) | unbracket(right);
    if (is_simple_bound(left, right)) {
      body.bounds = true;
      body.visible = visible_names();
      body.env = Value::map();
    }
    body.node = c;
    filtered_sums_ = false;
    body.left = linear(left);
    body.right = linear(right);
    body.has_filtered_sum = filtered_sums_;
    return body;
  }

  // ---- running

  std::int64_t loop_int(int slot) const {
    const std::int64_t v = loops_[slot].int_at(pos_[slot]);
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
    if (ix.kind == Index::Evaluated) return static_cast<std::int64_t>(table_value(*ix.positions));
    if (ix.kind == Index::Dynamic) {
      const Loop& loop = loops_[ix.loop];
      if (loop.is_range && ix.dim->integer_range) {
        // (layout_position of the range's integer, without a Value)
        std::int64_t at;
        if (__builtin_sub_overflow(loop.int_at(pos_[ix.loop]), ix.dim->start, &at) || at < 0 || at >= ix.dim->size)
          throw Miss{};
        return at;
      }
      const auto pos = layout_position(*ix.dim, loop.value(pos_[ix.loop]));
      if (!pos) throw Miss{};
      return *pos;
    }
    const std::int64_t l = ix.a >= 0 ? loop_int(ix.a) : ix.a_lit;
    const std::int64_t r = ix.b >= 0 ? loop_int(ix.b) : ix.b_lit;
    std::int64_t k;
    if (ix.minus ? __builtin_sub_overflow(l, r, &k) : __builtin_add_overflow(l, r, &k)) throw Miss{};
    if (ix.dim->integer_range) {
      // (layout_position of the integer, without a Value)
      std::int64_t at;
      if (__builtin_sub_overflow(k, ix.dim->start, &at) || at < 0 || at >= ix.dim->size) throw Miss{};
      return at;
    }
    const auto pos = layout_position(*ix.dim, Value(k));
    if (!pos) throw Miss{};
    return *pos;
  }

  std::int64_t column(const VarRef& v) const {
    std::int64_t offset = 0;
    for (std::size_t d = 0; d < v.dims.size(); ++d) offset = offset * v.sizes[d] + var_position(v.dims[d]);
    return v.first + offset;
  }

  const Value& param_datum(const ParamRef& p) const {
    const Value* cur = &p.datum;
    for (const Index& ix : p.levels) {
      if (ix.keyed) {
        const std::size_t at = ix.kind == Index::Fixed ? 0 : pos_[ix.loop];
        if (cur->is_map()) {
          const Value& key = ix.keys[at];
          if (key.is_none() || !(cur = cur->as_map().find(key))) throw Miss{};
          continue;
        }
        const std::int64_t offset = ix.table[at];
        if (offset == kNone || !cur->is_list() || offset >= static_cast<std::int64_t>(cur->as_list().size())) throw Miss{};
        cur = &cur->as_list()[static_cast<std::size_t>(offset)];
        continue;
      }
      std::int64_t offset = 0;
      if (ix.kind == Index::Fixed) {
        offset = ix.fixed;
      } else if (ix.kind == Index::Table) {
        offset = table_at(ix);
      } else if ((offset = position_from(loop_int(ix.loop), ix.fixed)) < 0) {
        throw Miss{};
      }
      if (!cur->is_list()) throw Miss{};
      const ValueVector& items = cur->as_list();
      if (offset < 0 || offset >= static_cast<std::int64_t>(items.size())) throw Miss{};
      cur = &items[static_cast<std::size_t>(offset)];
    }
    if (!cur->is_number()) throw Miss{};
    // an integer a double does not hold: the general road folds it exactly
    if (cur->is_int() && ExactNumber::of_int(cur->as_int()).beyond_double()) throw Miss{};
    return *cur;
  }
  double param_value(const ParamRef& p) const { return param_datum(p).as_double(); }
  ExactNumber param_number(const ParamRef& p) const {
    const Value& v = param_datum(p);
    return ExactNumber::of(v).written_integer(p.integer && v.is_int());
  }

  // A computed factor's value for the current combination (the operators
  // of the evaluator of ground expressions, as _exact_factor computes it;
  // where it gives none, or an error, a miss).
  ExactNumber factor_value(const Factor& f) const {
    if (f.kind == Factor::Leaf) {
      const std::size_t at = table_entry(f.leaf);
      if (!(f.leaf.state[at] & Table::kExact)) throw Miss{};
      return f.leaf.numbers[at];
    }
    const ExactNumber l = factor_value(*f.a);
    try {
      if (f.kind == Factor::Neg) return ground::negate(l);
      const ExactNumber r = factor_value(*f.b);
      switch (f.kind) {
        case Factor::Mul: return ground::multiply(l, r);
        case Factor::Div: return ground::divide(l, r);
        case Factor::Sub: return ground::subtract(l, r);
        default: return ground::add(l, r);
      }
    } catch (const Error&) {
      throw Miss{};
    }
  }

  // The entry of the current combination, worked out if it is new.
  std::size_t table_entry(const Table& t) const {
    std::size_t at = 0;
    if (t.kept) {
      for (std::size_t k = 0; k < t.slots.size(); ++k) at += pos_[t.slots[k]] * t.strides[k];
      if (t.state[at]) return at;
    } else {
      t.terms.erase(0);
    }
    for (const int slot : t.slots) t.env.as_map().set(loops_[slot].name, loops_[slot].value(pos_[slot]));
    std::optional<FormEntry> e;
    try {
      e = t.read(t.env);
    } catch (const core::Unwinding&) {
      throw;
    } catch (...) {
      throw Miss{};
    }
    if (!e) throw Miss{};
    std::uint8_t state = Table::kKnown;
    if (e->value) {
      state |= Table::kValued;
      if (e->whole) state |= Table::kWhole;
      t.values[at] = *e->value;
    }
    if (!e->terms.empty()) {
      state |= Table::kTerms;
      t.terms[at] = std::move(e->terms);
    }
    if (e->exact) {
      state |= Table::kExact;
      if (t.numbers.size() != t.state.size()) t.numbers.resize(t.state.size());
      t.numbers[at] = *e->exact;
    }
    t.state[at] = state;
    return at;
  }
  // A table whose answers are exact numbers (number_table).
  const ExactNumber& table_number(const Table& t) const {
    const std::size_t at = table_entry(t);
    if (!(t.state[at] & Table::kExact)) throw Miss{};
    return t.numbers[at];
  }
  // A table whose answers are plain numbers.
  double table_value(const Table& t) const {
    const std::size_t at = table_entry(t);
    if ((t.state[at] & ~Table::kWhole) != (Table::kKnown | Table::kValued)) throw Miss{};
    return t.values[at];
  }

  // A number of a filter below 2^53, where doubles count integers exactly;
  // from there on (2^53 + 1 reads as 2^53) the evaluator decides.
  static double held(double x) {
    if (!(std::fabs(x) < 9007199254740992.0)) throw Miss{};
    return x;
  }
  double cond_value(const Cond& c) const {
    switch (c.kind) {
      case Cond::Num: return held(c.value);
      case Cond::Loop: {
        const Loop& loop = loops_[c.slot];
        const std::int64_t v = loop.int_at(pos_[c.slot]);
        if (v != kNone) return held(static_cast<double>(v));
        const Value& x = loop.domain[pos_[c.slot]];
        if (!x.is_double()) throw Miss{};  // texts, tuples, truths: the evaluator decides
        return held(x.as_double());
      }
      case Cond::Param: return held(param_value(c.param));
      case Cond::Neg: return -cond_value(*c.a);
      case Cond::Not: return cond_value(*c.a) != 0.0 ? 0.0 : 1.0;
      default: break;
    }
    const double l = cond_value(*c.a), r = cond_value(*c.b);
    switch (c.kind) {
      case Cond::Add: return held(l + r);
      case Cond::Sub: return held(l - r);
      case Cond::Mul: return held(l * r);
      case Cond::Eq: return l == r;
      case Cond::Ne: return l != r;
      case Cond::Lt: return l < r;
      case Cond::Le: return l <= r;
      case Cond::Gt: return l > r;
      case Cond::Ge: return l >= r;
      case Cond::And: return l != 0.0 && r != 0.0;
      case Cond::Or: return l != 0.0 || r != 0.0;
      default: throw Miss{};
    }
  }
  // Whether a filtered level keeps the current combination.
  bool keeps(const std::unique_ptr<Cond>& fast, const Table& t) const {
    return fast ? cond_value(*fast) != 0.0 : table_value(t) != 0.0;
  }

  // Works out a dependent domain for the current values of the loops it
  // mentions (the general road's own call).
  void enter(int slot) {
    Loop& loop = loops_[slot];
    if (!loop.dynamic) return;
    for (const int other : loop.depends) {
      loop.env.as_map().set(loops_[other].name, loops_[other].value(pos_[other]));
    }
    loop.set_domain(g_, loop.record, loop.env);
  }

  // The sum's constant, term by term into `c` as _accumulate_sum_expr adds it.
  struct SumConstant {
    bool integers;
    ExactNumber whole = ExactNumber::no_constant(), folded = ExactNumber::no_constant();
  };
  void sum_term(const Node& n, double sign, Gen::LinearForm& out, SumConstant& c) {
    // (a term of one column: its constant is none, which leaves `c` as it
    // is while its folded part is whole)
    if (c.folded.whole && column_sum_term(*n.a, sign, out)) return;
    const ExactNumber v = accumulate(*n.a, sign, out);
    // (a term's 0, the common case, leaves both as they are)
    if (v.whole && v.i == 0 && v.integer && c.folded.whole) return;
    if (c.whole.integer) c.whole = c.whole.plus(sign == -1.0 ? v.negated() : v, false, c.integers);
    c.folded = written_sum(c.folded, v);
  }

  // The members of a sum grouped by a field of its member, as the general
  // road's walk visits them (their positions into `at`); false when that
  // walk goes through every member and its filter.
  bool group_members(const Node& n, std::vector<std::size_t>& at) {
    Node::Grouped& gr = *n.grouped;
    for (const auto& [name, slot] : gr.visible) gr.env.as_map().set(name, loops_[slot].value(pos_[slot]));
    gr.members.clear();
    bool grouped = false;
    try {
      grouped = g_._for_each_grouped_sum_term(gr.sum_node, gr.env, gr.filter,
                                              [&](const Value& e) { gr.members.push_back(e.at(gr.iterator)); });
    } catch (const core::Unwinding&) {
      throw;
    } catch (...) {
      throw Miss{};
    }
    if (!grouped) return false;
    at.clear();
    for (const Value& member : gr.members) {
      const auto it = gr.positions.find(member);
      if (it == gr.positions.end()) throw Miss{};
      at.push_back(it->second);
    }
    return true;
  }

  void sum_levels(const Node& n, std::size_t k, double sign, Gen::LinearForm& out, SumConstant& c) {
    const int slot = n.loops[k];
    enter(slot);
    if (n.grouped) {
      std::vector<std::size_t> at;
      if (!group_members(n, at)) throw Miss{};  // every member through the filter: the general road's walk
      for (const std::size_t p : at) {
        pos_[slot] = p;
        sum_term(n, sign, out, c);
      }
      return;
    }
    const std::size_t count = loops_[slot].size();
    const bool last = k + 1 == n.loops.size();
    for (std::size_t p = 0; p < count; ++p) {
      core::check_stop();  // a long filtered range may post nothing for a while
      pos_[slot] = p;
      if (last) {
        if (n.filtered && !keeps(n.fast_filter, n.filter)) continue;
        sum_term(n, sign, out, c);
      } else {
        sum_levels(n, k + 1, sign, out, c);
      }
    }
  }

  // Whether a node is one column, alone or times a datum (x[i], d[i] *
  // x[i]): a term whose constant is none.
  static bool one_column(const Node& a) { return a.kind == Node::Term && (a.factor == 0 || a.factor == 2); }

  // The term of a one_column node into `out`, as accumulate adds it.
  void column_term(const Node& a, double sign, Gen::LinearForm& out) const {
    const std::int64_t col = column(a.var);
    out.terms.emplace_back(col, a.factor == 0 ? sign : sign * param_value(a.param));
  }

  // A quotient's divisor and its short decimal, found once while the
  // divisor stays the same.
  static void read_divisor(const Node& n, const ExactNumber& divisor) {
    if (!(n.value == divisor.value()) || !n.divisor_read) {
      n.value = divisor.value();
      n.divisor_read = true;
      n.divisor_decimal = divisor.held_by_double() ? short_decimal(divisor.value()) : std::nullopt;
    }
  }

  // The term of a quotient of a one_column node (x[i] * d[i] / n, the
  // common case) into `out`: the term the quotient of its form would
  // give, without the form.
  void quotient_term(const Node& n, const ExactNumber& divisor, double sign, Gen::LinearForm& out) const {
    const Node& a = *n.a;
    const std::int64_t col = column(a.var);
    const double coef = a.factor == 2 ? param_value(a.param) : 1.0;
    read_divisor(n, divisor);
    // over a power of ten (a count of scenarios, a percentage), the common
    // case: written_quotient_by's first step, its decimal a double holds
    const std::optional<ShortDecimal>& d = n.divisor_decimal;
    if (double q = 0.0; d && (d->digits == 1 || d->digits == -1) && divisor.held_by_double() &&
                        decimal_over_power_of_ten(coef, d->exponent, q)) {
      out.terms.emplace_back(col, sign * (d->digits == 1 ? q : -q));
      return;
    }
    out.add_term(col, signed_number(written_quotient_by(ExactNumber::of_double(coef), divisor, d), sign));
  }

  // A sum's term that is one column, or a quotient of one by a number,
  // into `out`: true where it was one (its constant, none, leaves the
  // sum's as it is).
  bool column_sum_term(const Node& a, double sign, Gen::LinearForm& out) {
    if (one_column(a)) {
      column_term(a, sign, out);
      return true;
    }
    if (a.kind == Node::Quotient && one_column(*a.a)) {
      const ExactNumber& divisor = table_number(a.table);
      if (!(std::fabs(divisor.value()) >= 1e-12) || !std::isfinite(divisor.value())) throw Miss{};
      quotient_term(a, divisor, sign, out);
      return true;
    }
    return false;
  }

  static ExactNumber signed_number(const ExactNumber& v, double sign) {
    return sign == 1.0 ? v : sign == -1.0 ? v.negated() : ExactNumber::of_double(sign * v.value());
  }

  // Terms into `out`; the constant returned, folded as _accumulate_exact
  // folds it.
  ExactNumber accumulate(const Node& n, double sign, Gen::LinearForm& out) {
    switch (n.kind) {
      case Node::Const:
        return signed_number(n.number, sign);
      case Node::Term: {
        const std::int64_t col = column(n.var);
        if (n.factor == 0) {
          out.terms.emplace_back(col, sign);
        } else if (n.factor == 4) {
          // (as _add_direct_term adds it: a coefficient no double holds exactly)
          const ExactNumber k = factor_value(*n.computed);
          out.add_term(col, sign == 1.0    ? k
                            : sign == -1.0 ? k.negated()
                                           : written_product(ExactNumber::of_double(sign), k, false));
        } else {
          const double factor = n.factor == 2 ? param_value(n.param) : table_value(n.table);
          out.terms.emplace_back(col, sign * factor);
        }
        return ExactNumber::no_constant();
      }
      case Node::Param:
        return signed_number(param_number(n.param), sign);
      case Node::Tabled: {
        const Table& t = n.table;
        const std::size_t at = table_entry(t);
        if (t.state[at] & Table::kTerms) {
          for (const auto& [col, coef] : t.terms.at(at)) out.terms.emplace_back(col, sign * coef);
        }
        // (a form with columns and no constant, x/2: the 0 of no constant)
        const bool columns = t.state[at] & Table::kTerms;
        if (!(t.state[at] & Table::kValued)) return columns ? ExactNumber::no_constant() : ExactNumber::of_double(0.0);
        const double v = t.values[at];
        if (columns && v == 0.0) return ExactNumber::no_constant();
        return signed_number((t.state[at] & Table::kWhole)
                                 ? ExactNumber::of_int(static_cast<std::int64_t>(v)).written_integer(true)
                                 : ExactNumber::of_double(v),
                             sign);
      }
      case Node::AddSub: {
        const ExactNumber l = accumulate(*n.a, sign, out);
        const ExactNumber r = accumulate(*n.b, sign * n.value, out);
        if ((n.integers || (l.integer && r.integer)) && (sign == 1.0 || sign == -1.0))
          return integer_chain_step(l, r, n.value < 0, sign);
        return written_sum(l, r);
      }
      case Node::Sum: {
        SumConstant c{n.integers};
        sum_levels(n, 0, sign, out, c);
        if (c.whole.integer && (sign == 1.0 || sign == -1.0)) return signed_number(c.whole, sign);
        return c.folded;
      }
      case Node::LoopValue: {
        const Value v = loops_[n.loops[0]].value(pos_[n.loops[0]]);
        if (!v.is_number()) throw Miss{};
        const ExactNumber x = ExactNumber::of(v).written_integer(v.is_int());
        if (x.beyond_double()) throw Miss{};
        return signed_number(x, sign);
      }
      case Node::Product: {
        // the evaluator's product of a number s and a column (coefficient
        // s, value s * 0.0), as _accumulate_sum_expr adds it
        const double s = param_value(n.param);
        // (a product reaching 2^63 asks the types of its operands)
        if (!n.integers && !(std::fabs(s) < 0x1p63)) throw Miss{};
        out.terms.emplace_back(column(n.var), sign * s);
        return signed_number(ExactNumber::of_double(s * 0.0).written_integer(n.integers), sign);
      }
      case Node::Neg:
        if (sign != 1.0 && sign != -1.0) throw Miss{};
        return accumulate(*n.a, -sign, out);
      case Node::Quotient: {
        // (_quotient_form)
        const ExactNumber& divisor = table_number(n.table);
        if (!(std::fabs(divisor.value()) >= 1e-12) || !std::isfinite(divisor.value())) throw Miss{};
        if (one_column(*n.a)) {
          quotient_term(n, divisor, sign, out);
          return ExactNumber::no_constant();
        }
        Gen::LinearForm& part = n.part;
        part.terms.clear();
        part.exact.clear();
        const ExactNumber c = accumulate(*n.a, 1.0, part);
        if (part.terms.empty()) {
          if (!std::isfinite(c.value())) throw Miss{};
          return signed_number(written_quotient(c.written_integer(false), divisor), sign);
        }
        read_divisor(n, divisor);
        std::size_t next = 0;
        for (std::size_t at = 0; at < part.terms.size(); ++at) {
          const auto [col, coef] = part.terms[at];
          const bool exact = next < part.exact.size() && part.exact[next].first == at;
          const ExactNumber q = written_quotient_by(exact ? part.exact[next++].second : ExactNumber::of_double(coef),
                                                    divisor, n.divisor_decimal);
          out.add_term(col, signed_number(q, sign));
        }
        // (a form of columns alone, the common case: its 0 over the divisor is 0)
        if (c.whole && c.i == 0) return ExactNumber::no_constant();
        const ExactNumber constant = written_quotient(c.written_integer(false), divisor);
        if (constant.sign() == 0) return ExactNumber::no_constant();
        return signed_number(constant, sign);
      }
      case Node::Times: {
        // (_accumulate_exact's factor times a form)
        const ExactNumber factor = table_number(n.table);
        Gen::LinearForm& part = n.part;
        part.terms.clear();
        part.exact.clear();
        const ExactNumber c = accumulate(*n.a, 1.0, part);
        if (!n.integers && factor.integer) {
          // (an integer times a form of integer coefficients past 2^63:
          // the general road asks the form's types)
          double largest = 0.0;
          for (const auto& [col, coef] : part.terms) largest = std::max(largest, std::fabs(coef));
          if (largest * std::fabs(factor.value()) >= 0x1p63) throw Miss{};
        }
        g_._append_times(part, factor, sign, n.integers, out);
        return signed_number(written_product(factor, c, n.integers), sign);
      }
    }
    return ExactNumber{};
  }

  void post_row(const Body& body) {
    if (body.bounds) {
      for (const auto& [name, slot] : body.visible) body.env.as_map().set(name, loops_[slot].value(pos_[slot]));
      try {
        g_._record_simple_bounds(body.node, body.env);
      } catch (const std::exception&) {
        // a bound that cannot be read is only not recorded
      }
    }
    if (body.normalize) {
      Value left = body.node.at("left");
      Value right = body.node.at("right");
      Value op = body.node.get("op");
      g_._normalize_sides(body.node, left, right, op);
      body.normalize = false;
    }
    lhs_.terms.clear();
    lhs_.exact.clear();
    lhs_.constant = 0.0;
    rhs_.terms.clear();
    rhs_.exact.clear();
    rhs_.constant = 0.0;
    lhs_.written = accumulate(*body.left, 1.0, lhs_);
    rhs_.written = accumulate(*body.right, 1.0, rhs_);
    // a coefficient no double holds: the general road writes the row exactly
    if (!lhs_.exact.empty() || !rhs_.exact.empty()) throw Miss{};
    lhs_.constant = lhs_.written.value();
    rhs_.constant = rhs_.written.value();
    row_.clear();
    for (const auto& [col, coef] : lhs_.terms) row_.add(col, coef);
    for (const auto& [col, coef] : rhs_.terms) row_.add(col, -coef);
    const ExactNumber side = exact_side_difference(rhs_.written, lhs_.written);
    // an infinite side decides the row on the general road, which also
    // refuses a side that is not a number
    if (!std::isfinite(side.value())) throw Miss{};
    // the row finished as on the general road (logic::post_linear_row)
    static const std::string ops[] = {"==", "<=", ">="};
    // (which leaves out a row whose loose side is maxint)
    if (logic::loose_side_is_maxint(ops[body.op], lhs_, rhs_)) throw Miss{};
    logic::post_linear_row(g_, row_, side, ops[body.op]);
  }

  void post_block(const Block& block, std::size_t k) {
    if (k < block.loops.size()) {
      const int slot = block.loops[k];
      enter(slot);
      const std::size_t count = loops_[slot].size();
      for (std::size_t p = 0; p < count; ++p) {
        core::check_stop();
        pos_[slot] = p;
        post_block(block, k + 1);
      }
      return;
    }
    if (block.filtered && !keeps(block.fast_filter, block.filter)) return;
    for (const Block::Item& item : block.items) {
      if (item.body) {
        post_row(*item.body);
      } else {
        post_block(*item.block, 0);
      }
    }
    if (combinations_left_ > 0) reserve_after_first();
  }

  // Room in the row store for every combination of a top-level forall
  // whose rows are alike, once the first combination shows their size.
  // An estimate beyond kReserveLimit entries is not trusted (the arrays
  // then grow as they fill), nor is a reservation the allocator refuses.
  void reserve_after_first() {
    const std::size_t left = combinations_left_;
    combinations_left_ = 0;
    for (auto [half, nnz, rows] : {std::tuple{&g_._row_store.eq, eq_nnz_, eq_rows_},
                                   std::tuple{&g_._row_store.ub, ub_nnz_, ub_rows_}}) {
      const std::size_t first_nnz = half->nnz() - nnz, first_rows = half->rhs.size() - rows;
      if (first_nnz > kReserveLimit / left || first_rows > kReserveLimit / left) continue;
      try {
        half->rows.reserve(half->rows.size() + first_nnz * left);
        half->cols.reserve(half->cols.size() + first_nnz * left);
        half->data.reserve(half->data.size() + first_nnz * left);
        half->rhs.reserve(half->rhs.size() + first_rows * left);
      } catch (const std::exception&) {
        // the arrays grow as they fill
      }
    }
  }

  // A forall (_handle_forall): its loops, its filter, its body.
  std::unique_ptr<Block> forall(const Value& constr) {
    const Value iterators = constr.get("iterators");
    if (iterators.is_none()) throw NotCompiled{};
    const std::optional<ValueVector> body = forall_body_nodes(constr);
    if (!body) throw NotCompiled{};
    const ValueVector& nodes = *body;
    const std::size_t mark = scope_.size();
    auto block = std::make_unique<Block>();
    const Value filter = constr.get("index_constraint");
    block->loops = add_loops(iterators, filter, true);
    if (!filter.is_none()) {
      // kept or not, per combination, as the general road decides it
      block->filtered = true;
      Gen* g = &g_;
      block->fast_filter = cond(filter);
      if (!block->fast_filter) {
        block->filter = table(filter, [g, filter](const Value& env) -> std::optional<FormEntry> {
          return FormEntry{{}, g->_filter_keeps(filter, env, "forall") ? 1.0 : 0.0};
        });
      }
    }
    for (const Value& node : nodes) {
      Block::Item item;
      if (is_kind(node, "forall_constraint")) {
        item.block = forall(node);
      } else {
        item.body = std::make_unique<Body>(comparison(node));
      }
      block->items.push_back(std::move(item));
    }
    scope_.resize(mark);
    return block;
  }

  // ---- the two entries

  bool constraint(const Value& constr) {
    if (surely_refused(g_, constr)) return false;
    std::unique_ptr<Block> top;
    if (is_kind(constr, "forall_constraint")) {
      top = forall(constr);
    } else if (is_kind(constr, "constraint")) {
      top = std::make_unique<Block>();
      top->items.push_back(Block::Item{std::make_unique<Body>(comparison(constr)), nullptr});
    } else {
      return false;
    }
    pos_.assign(loops_.size(), 0);
    SparseRows& eq = g_._row_store.eq;
    SparseRows& ub = g_._row_store.ub;
    const std::size_t eq_nnz = eq.nnz(), eq_rows = eq.rhs.size(), ub_nnz = ub.nnz(), ub_rows = ub.rhs.size();
    // the script's lines so far (a row with no column left writes one)
    const std::size_t code_lines = g_.scipy_code_lines.is_list() ? g_.scipy_code_lines.size() : 0;
    eq_nnz_ = eq_nnz;
    eq_rows_ = eq_rows;
    ub_nnz_ = ub_nnz;
    ub_rows_ = ub_rows;
    // rows alike in every combination: no filter, no inner forall, no
    // filtered sum
    bool alike = !top->filtered && !top->loops.empty();
    for (const Block::Item& item : top->items) alike = alike && item.body && !item.body->has_filtered_sum;
    if (alike) {
      std::size_t combinations = 1;
      for (const int slot : top->loops) {
        if (loops_[slot].dynamic) alike = false;
        // (a product past the reservation's limit reserves nothing)
        const std::size_t size = loops_[slot].size();
        combinations = size != 0 && combinations > std::numeric_limits<std::size_t>::max() / size
                           ? std::numeric_limits<std::size_t>::max()
                           : combinations * size;
      }
      if (alike) combinations_left_ = combinations > 1 ? combinations - 1 : 0;
    }
    try {
      post_block(*top, 0);
    } catch (const core::Unwinding&) {
      throw;
    } catch (...) {
      // taken back: the general road decides the whole constraint
      for (auto [half, nnz, rows] : {std::tuple{&eq, eq_nnz, eq_rows}, std::tuple{&ub, ub_nnz, ub_rows}}) {
        half->rows.resize(nnz);
        half->cols.resize(nnz);
        half->data.resize(nnz);
        half->rhs.resize(rows);
      }
      // and so are its lines of the script, which the general road writes again
      if (g_.scipy_code_lines.is_list()) {
        ValueVector& lines = g_.scipy_code_lines.as_list();
        if (lines.size() > code_lines) lines.resize(code_lines);
      }
      return false;
    }
    return true;
  }

  // A term of the objective read as a form (_objective_form's
  // _accumulate_exact): false on a miss.
  bool objective_form(const Value& term, double sign, Gen::LinearForm& form, ExactNumber& constant) {
    const NodePtr program = linear(term);
    pos_.assign(loops_.size(), 0);
    Gen::LinearForm read;
    // (room for the terms at once: a long objective grows no array again and again)
    read.terms.reserve(std::min<std::size_t>(terms_of(*program), std::size_t{1} << 26));
    try {
      constant = accumulate(*program, sign, read);
    } catch (const Miss&) {
      return false;
    }
    form = std::move(read);
    return true;
  }

  // About how many terms a node writes (a sum's body once per
  // combination of loops whose domains no loop value changes).
  std::size_t terms_of(const Node& n) const {
    switch (n.kind) {
      case Node::Term:
      case Node::Product:
        return 1;
      case Node::Sum: {
        std::size_t count = n.a ? terms_of(*n.a) : 0;
        for (const int slot : n.loops) {
          const std::size_t size = loops_[slot].dynamic ? 1 : loops_[slot].size();
          count = size != 0 && count > (std::size_t{1} << 40) / size ? std::size_t{1} << 40 : count * size;
        }
        return count;
      }
      case Node::AddSub:
        return terms_of(*n.a) + terms_of(*n.b);
      case Node::Neg:
      case Node::Quotient:
      case Node::Times:
        return terms_of(*n.a);
      default:
        return 0;
    }
  }

  bool objective_sum(const Value& expr, std::vector<double>& work, double sign) {
    const NodePtr program = sum(expr);
    pos_.assign(loops_.size(), 0);
    Gen::LinearForm form;
    if (!program->filtered && program->a->kind == Node::Term) {
      std::size_t terms = 1;
      for (const int slot : program->loops) terms *= loops_[slot].dynamic ? 0 : loops_[slot].size();
      form.terms.reserve(terms);
    }
    ExactNumber constant;
    try {
      constant = accumulate(*program, sign, form);
    } catch (const Miss&) {
      return false;
    }
    // (coefficients no double holds merged exactly first, as the general
    // road adds a form to the objective)
    const Gen::LinearForm settled = form.exact.empty() ? Gen::LinearForm{} : form.settled();
    const auto& terms = form.exact.empty() ? form.terms : settled.terms;
    for (const auto& term : terms) {
      if (term.first < 0 || term.first >= static_cast<std::int64_t>(work.size())) return false;
    }
    for (const auto& [col, coef] : terms) work[static_cast<std::size_t>(col)] += coef;
    g_._obj_offset_exact = form_step(g_._obj_offset_exact, constant);
    return true;
  }

 private:
  Gen& g_;
  std::vector<Loop> loops_;
  // The loop names in scope, each with the slot of its innermost binding.
  std::vector<std::pair<Value, int>> visible_names() const {
    std::vector<std::pair<Value, int>> visible;
    for (const auto& [name, slot] : scope_) {
      auto same = [&](const auto& entry) { return entry.first == name; };
      const auto it = std::find_if(visible.begin(), visible.end(), same);
      if (it != visible.end()) {
        it->second = slot;
      } else {
        visible.emplace_back(name, slot);
      }
    }
    return visible;
  }

  std::vector<std::pair<Value, int>> scope_;
  std::vector<std::size_t> pos_;
  Gen::LinearForm lhs_, rhs_;
  RowBuilder row_;
  // the row store's sizes before the constraint, and how many combinations
  // follow the first (0: no reservation to make)
  std::size_t eq_nnz_ = 0, eq_rows_ = 0, ub_nnz_ = 0, ub_rows_ = 0;
  std::size_t combinations_left_ = 0;
  bool filtered_sums_ = false;  // a filtered sum was compiled
};

}  // namespace

namespace {
thread_local CompiledRoadProbe* probe_of_thread = nullptr;
}  // namespace

CompiledRoadProbe::CompiledRoadProbe(bool general_road_only)
    : general_road_only_(general_road_only), outer_(probe_of_thread) {
  probe_of_thread = this;
}

CompiledRoadProbe::~CompiledRoadProbe() { probe_of_thread = outer_; }

bool CompiledRoadProbe::general_road_only() { return probe_of_thread && probe_of_thread->general_road_only_; }

void CompiledRoadProbe::count_run() {
  if (probe_of_thread) ++probe_of_thread->runs_;
}

bool SciPyCSCCodeGenerator::_compiled_constraint(const Value& constr) {
  if (CompiledRoadProbe::general_road_only() || !_pass_cache.active || _debug_logging || _debug_constraints)
    return false;
  bool done = false;
  try {
    Program program(*this);
    done = program.constraint(constr);
  } catch (const NotCompiled&) {
    return false;
  } catch (const std::exception&) {
    return false;  // the general road reports it where it belongs
  }
  if (done) CompiledRoadProbe::count_run();
  return done;
}

namespace {

// A program of the objective run once; false where the general road reads
// the objective's part instead.
template <class Run>
bool run_objective_program(SciPyCSCCodeGenerator& g, const Run& run) {
  if (CompiledRoadProbe::general_road_only() || !g._pass_cache.active || g._debug_logging) return false;
  bool done = false;
  try {
    Program program(g);
    done = run(program);
  } catch (const NotCompiled&) {
    return false;
  } catch (const std::exception&) {
    return false;
  }
  if (done) CompiledRoadProbe::count_run();
  return done;
}

}  // namespace

bool SciPyCSCCodeGenerator::_compiled_objective_form(const Value& term, double sign, LinearForm& form,
                                                     ExactNumber& constant) {
  return run_objective_program(*this, [&](Program& p) { return p.objective_form(term, sign, form, constant); });
}

bool SciPyCSCCodeGenerator::_compiled_objective_sum(const Value& expr, std::vector<double>& work, double sign) {
  return run_objective_program(*this, [&](Program& p) { return p.objective_sum(expr, work, sign); });
}

}  // namespace ostrel::codegen
