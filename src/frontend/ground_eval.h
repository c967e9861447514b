// The ground evaluator: values of expressions that hold no decision
// variables, computed by the front end over the data and the values the
// model declares. Computed declarations, assertions, `with` clauses and the
// ground parts of constraints are evaluated with it once the data are read
// (see ground_lower.h), so that what reaches the generator is plain data in
// the shapes it reads.
//
// Values: numbers (int or double, as written; int op int stays int except
// '/'), texts, booleans, tuples (Value::tuple, components in field order,
// nested tuples for tuple components), sets as lists of distinct members in
// their order of first insertion, arrays as lists (one level per subscript,
// in the order of the indexing set or range) or, for keyed arrays, maps.
//
// Node kinds. The evaluator reads the model-tree kinds that can be ground
// (`number`, `name`, `indexed_name`, `binop`, `uminus`, `parenthesized_
// expression`, `sum`, `minl`, `maxl`, `conditional`, `boolean_literal`,
// `string_literal`, `tuple_literal`, `field_access`, `not`, `and`, `or`,
// `implies`, the index kinds `number_literal_index`, `name_reference_index`,
// `field_access_index`, and `range_specifier` as the set of its integers)
// and these kinds, which the parser makes for constructs the generator has no
// node for. None of them may reach the generator: the lowering pass folds
// every ground subtree that holds one into a number, a text or a synthetic
// parameter (see ground_lower.h).
//
// | kind | entries | meaning |
// |---|---|---|
// | `binop` with `op` "div" or "mod" | `left`, `right` | integer division truncated toward zero, and its remainder (also written `%`) |
// | `aggregate` | `op`: "prod", "min", "max", "and", "or"; `iterators`; `index_constraint` (optional); `expression` | `prod(i in S) e` and friends; `forall(...)` in an assertion is "and"; empty min/max are errors, empty and/or are true/false |
// | `call` | `name`: text; `args`: list of nodes | card, ord, first, last, next, prev, nextc, prevc, item, asSet, union, inter, diff, symdiff, abs, floor, ceil, round, trunc, frac, sqrt, exp, ln, log, lg, pow, sgn, min, max; also the model kinds minl, maxl over numbers |
// | `set_op` | `op`: "union", "inter", "diff", "symdiff"; `left`, `right` | set operations; the order of members follows the left operand, then the right |
// | `in` | `value`; `set`; `negated`: boolean | membership, `not in` when negated |
// | `set_literal` | `elements`: list of nodes | `{ a, b, c }` inside an expression |
// | `set_comprehension` | `iterators`; `index_constraint` (optional); `expression` | `{ e | i in S : filter }`; duplicates kept once |
// | `array_comprehension` | `iterators`; `index_constraint` (optional); `key` (optional node); `expression` | `[ e | i in S ]` (a list), `[ k : e | i in S ]` (a map from k to e; later keys win) |
// | `array_literal` | `elements`: list of nodes; `keys`: list of nodes (optional) | `[ a, b, c ]` inside an expression; with keys `[ k1 : a, k2 : b ]`, a map |
// | `subscript` | `base`: node; `dimensions`: list of nodes; `index_sets`: list of texts (the set or range per subscript, "" unknown) | indexing a value that is not a declared name, such as the array field of a tuple (`Product[p].use[r]`) |
//
// Also made by the parser and resolved by the lowering pass:
// - the range node `set_expression` (`expression`: a set-valued node): an
//   iteration domain that is not a plain named set or range (`o in Orig[p]`,
//   `m in Product[p].machines`, `i in asSet(1..n)`, `s in S diff T`). The pass
//   iterates a synthetic named set holding the union of its values instead,
//   and filters each combination by membership (through a 0/1 synthetic
//   parameter), so the generator sees `named_set` and an `index_constraint`.
// - the constraint node `if_constraint` (`condition`: a ground node; `then`,
//   `else`: lists of constraint nodes, `else` possibly empty): the pass keeps
//   the list that the condition selects: at once when it uses no iterator,
//   else through a `forall_constraint` without iterators whose
//   `index_constraint` is the condition (or its negation), decided per
//   combination of the enclosing loops. A condition over decision variables
//   must be lowered to implications by the parser instead.
//
// Names resolve in this order: iterator bindings (innermost first), values
// the front end computed (declarations in model order), data entries,
// inline declarations. A decision variable, a dexpr or an unknown name is a
// GroundError.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/value.h"
#include "frontend/model_info.h"
#include "frontend/value_index.h"

namespace ostrel::frontend {

struct GroundHost;

// Why a ground expression has no value: a sentence such as
// "division by zero" or "'x' is a decision variable". The caller places it
// at a source position.
class GroundError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  // For an index that finds no value: which index of the reference (from
  // 0, -1 otherwise), and, once the reference noted them, its index node
  // and the loop values bound there (", at i = 3"), so that the caller can
  // place the error under the index.
  std::ptrdiff_t index_position = -1;
  const void* index_node = nullptr;
  std::string loop_values;
};

// Iterator bindings, innermost last; a mark restores an outer scope.
class GroundEnv {
 public:
  std::size_t mark() const { return bindings_.size(); }
  void restore(std::size_t mark) { bindings_.resize(mark); }
  void bind(const std::string& name, Value v) { bindings_.emplace_back(name, std::move(v)); }
  const Value* find(const std::string& name) const {
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it)
      if (same_text(it->first, name)) return &it->second;
    return nullptr;
  }
  // ", at i = 3, s = \"a\"": the names the model wrote and their values,
  // outermost first; empty without any.
  std::string loop_text() const;

 private:
  std::vector<std::pair<std::string, Value>> bindings_;
};

class GroundEvaluator {
 public:
  // `data` is the data dictionary after it was checked against the model.
  GroundEvaluator(const ModelInfo& info, const Value& data);
  // A copy of `other` (its values and its computed tables) over `info`,
  // the same model's info held elsewhere.
  GroundEvaluator(const GroundEvaluator& other, const ModelInfo& info);
  GroundEvaluator(const GroundEvaluator&) = default;

  // A table of a ground part over loops too long to fill (see
  // ground_lower.cpp): its entries are computed one at a time, where the
  // generator reads them, so memory stays flat however long the loops.
  struct ComputedTable {
    Value node;                     // what each entry computes
    std::vector<std::string> free;  // the iterators an entry is keyed by, in order
    std::string integral;           // non-empty: the entry is a range bound ("the end of a range")
    std::string where;              // the part of the model it stands in ("objective", "constraints")
  };
  // The table of that name, or none.
  const ComputedTable* computed_table(const std::string& name) const {
    if (!tables_) return nullptr;
    const auto it = tables_->find(name);
    return it == tables_->end() ? nullptr : &it->second;
  }
  void add_computed_table(const std::string& name, ComputedTable table);
  bool has_computed_tables() const { return tables_ && !tables_->empty(); }
  // The entry of such a table at `indices` (the values of its iterators),
  // a truth read as 0 / 1; nullopt when `name` is no such table.
  // GroundError when the part has no value there.
  std::optional<Value> computed_entry(const std::string& name, const ValueVector& indices) const;
  // From now on, the entries of the computed tables keep the value of each
  // array element they read over fewer of their iterators than the entry
  // (Members[s] in an entry over e and s) for the iterator values it was
  // read at, so entries read in loop order read it once per value. Only
  // once the values the model computes are all set (in the generator).
  void keep_element_values() { keep_elements_ = true; }

  // The value of a node; GroundError when it has none.
  Value eval(const Value& node, GroundEnv& env) const;
  // A float's whole number past 2^53 that a node computes (max(B, F) with
  // B such an integer and F a float): exact, but no double and no int says
  // that it is a float's; nullopt for any other value.
  std::optional<std::int64_t> float_integer(const Value& node, GroundEnv& env) const;
  // The value as a truth value (booleans, and numbers as != 0).
  bool truth(const Value& node, GroundEnv& env) const;
  // The members of an iteration domain: a range node (`range_specifier`,
  // `named_range`, `named_set`, `set_expression`) or any set-valued node.
  Value members(const Value& domain, GroundEnv& env) const;
  // Calls `body` once per combination of the iterator records (outermost
  // first, each domain evaluated with the outer names bound) that passes
  // `filter` (none: every combination). The names stay bound during `body`.
  // A range is narrowed by the filter's tests (see ground_narrow.h) and by
  // those of `narrowing`, which keeps every member it leaves.
  void for_each(const Value& iterators, const Value& filter, GroundEnv& env,
                const std::function<void()>& body, const Value& narrowing = Value()) const;

  // A value the front end computed for a declared name (it shadows data).
  void set_value(const std::string& name, Value v);
  // The value of a declared name outside any iterator scope, or none.
  const Value* value_of(const std::string& name) const;
  // The bounds of a declared range, read without listing its integers (a
  // long range is gone over by its bounds); false when `name` is no range
  // with bounds here. GroundError when a bound is not an integer.
  bool range_bounds(const std::string& name, std::int64_t& lo, std::int64_t& hi) const;
  // The bounds of a domain or an operand that is an integer range (`a..b`,
  // or a declared range's name that no loop binds), for going over it or
  // counting it without listing it; nullopt for any other node.
  std::optional<std::pair<std::int64_t, std::int64_t>> range_of(const Value& node, GroundEnv& env) const;

  // The position (from 0) of a member in a set, -1 when absent; hashed once per set.
  std::ptrdiff_t position(const Value& set, const Value& member) const;

  // Keyed sets of tuples (`tuple t { key string name; float price; }`): the
  // positions of the key fields of the members of `set`, empty unless it is
  // a declared set of tuples with key fields that are fewer than its fields.
  std::vector<std::size_t> key_fields(const std::string& set) const;
  // The member of such a set whose key fields equal `key` (a tuple of their
  // values in field order), or none; hashed once per set.
  const Value* member_by_key(const std::string& set, const Value& key) const;
  // True when the value of `name` cannot be read (yet): an unknown name,
  // one that names no value, or one that nothing has given a value (a set
  // the model computes, before it is computed). Reading it would fail.
  bool lacks_value(const std::string& name) const;

 private:
  friend struct GroundHost;
  // The numbers, truths and aggregates of numbers: computed by the one
  // evaluator of ground numbers (codegen/numbers/ground_numbers.h), whose
  // host this evaluator is.
  Value numbers(const Value& node, GroundEnv& env) const;
  // The value of a node that evaluator leaves to its host.
  Value leaf_value(const Value& node, GroundEnv& env) const;
  // Whether the number `v` that `node` gave is typed int.
  bool integer_typed(const Value& node, const Value& v, GroundEnv& env) const;
  // The combinations of the for_each loops running around the current one
  // (an aggregate inside an aggregate multiplies).
  mutable long double outer_combinations_ = 1;
  Value named(const std::string& name) const;
  // The same for a name whose symbol the caller has found already.
  Value named(const std::string& name, const Symbol& sym) const;
  // named() past the values computed: what the symbol of `name` holds.
  Value symbol_value(const std::string& name, const Symbol& sym) const;
  Value range_value(const std::string& name, const Value& decl) const;
  // `name` is the array's name in messages ("" for an unnamed value).
  Value lookup_index(const std::string& name, Value array, const Value& dims, const std::vector<Value>& idx) const;
  std::int64_t list_offset(const Value& dim, const Value& index) const;
  Value call(const Value& node, GroundEnv& env) const;
  std::optional<Value> over_range(const std::string& f, const Value& args, GroundEnv& env) const;
  Value set_operation(const std::string& op, const Value& left, const Value& right) const;
  Value aggregate(const Value& node, GroundEnv& env) const;
  Value item_by_tuple(const Value& set_node, const Value& set, const Value& key, GroundEnv& env) const;
  Value set_aggregate(const std::string& op, const Value& node, GroundEnv& env) const;
  Value field(const Value& node, GroundEnv& env) const;
  Value indexed(const Value& node, GroundEnv& env) const;
  Value binop(const Value& node, GroundEnv& env) const;

  struct Positions {
    Value owner;  // keeps the set alive while its index is cached
    ValueIndex at;  // over the owner's members
    std::size_t indexed = 0;  // members indexed
    bool repeats = false;  // a member equals one before it
    std::size_t next = 0;  // after the last position found (loops ask in order)
  };

  const ModelInfo& info_;
  Value data_;
  std::shared_ptr<std::unordered_map<std::string, ComputedTable>> tables_;
  mutable std::unordered_map<std::string, Value> computed_;  // also caches ranges as lists
  mutable std::unordered_map<const void*, Positions> positions_;
  // The positions of each member of a set (repeats too), hashed once per set.
  struct MemberGroups {
    Value owner;  // keeps the set alive while its index is cached
    std::size_t indexed = 0;
    std::unordered_map<Value, std::vector<std::size_t>, ValueHash> at;
  };
  mutable std::unordered_map<const void*, MemberGroups> member_groups_;
  // The members of domain `range` equal to `wanted`, in set order.
  std::vector<Value> members_equal(const Value& range, const Value& wanted, GroundEnv& env) const;
  // The members of a named set of tuples whose field `field` (an integer
  // or text field) equals `wanted`, in set order; none when the set is not
  // such a set (the level is then walked in full).
  std::optional<std::vector<Value>> members_with_field(const Value& range, const Value& access, const Value& wanted,
                                                       GroundEnv& env) const;
  struct PtrField {
    std::size_t operator()(const std::pair<const void*, std::size_t>& k) const {
      return std::hash<const void*>()(k.first) * 31 + k.second;
    }
  };
  mutable std::unordered_map<std::pair<const void*, std::size_t>, MemberGroups, PtrField> field_groups_;
  struct KeyIndex {
    Value owner;  // keeps the set alive while its index is cached
    ValueVector keys;  // the key tuples of the members indexed
    std::vector<std::size_t> member;  // per key tuple: the position of its member
    ValueIndex at;  // over keys
  };
  mutable std::unordered_map<const void*, KeyIndex> keys_;

  // An array element read by the entries of a computed table (see
  // keep_element_values): the iterators it reads, and its last value with
  // their values then.
  struct KeptElement {
    const Map* node = nullptr;
    std::vector<std::string> names;
    ValueVector at;
    Value value;
    bool known = false;
  };
  bool keep_elements_ = false;
  mutable std::unordered_map<std::string, std::vector<KeptElement>> kept_elements_;  // per table
  mutable std::vector<KeptElement>* reading_ = nullptr;  // the entry's elements while one is computed
  std::vector<KeptElement> elements_to_keep(const ComputedTable& t) const;
  Value kept_element(KeptElement& e, const Value& node, GroundEnv& env) const;
};

}  // namespace ostrel::frontend
