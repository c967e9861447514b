// The model's data as an execute block sees them: the index sets of its
// arrays, the zeros of declarations without a value, the copies of the sets
// a block adds to, and members of sets of tuples found by their key.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/value.h"
#include "frontend/ground_eval.h"
#include "frontend/model_info.h"
#include "frontend/script/script_values.h"

namespace ostrel::frontend::script {

// The dimension records of a declared array.
Value dimensions_of(const Symbol& sym);
// The members of one dimension record, in order (GroundError when its set has no value).
Value dimension_members(const Value& dim, const GroundEvaluator& ev);
// One dimension as a set value: a range by its bounds (never listed, however
// long), or the members of a set (GroundError when it has no value).
SVal dimension_domain(const Value& dim, const GroundEvaluator& ev);
// The element type of the members of a dimension, for loop variables.
TypeInfo member_type(const Value& dim, const ModelInfo& info);

// Zero of a type: 0, 0.0, "", a tuple of zeros; of a declaration: the
// zero of its elements, an empty set.
Value zero_of(const TypeInfo& type, const ModelInfo& info);
Value zero_of(const Symbol& sym, const ModelInfo& info);

// The value of a declaration without one ('float f[R];', 'T t;', '{T} S;'):
// zeros (texts empty, a tuple of zeros, an empty set) over its index sets.
Value zero_value(const Symbol& sym, const GroundEvaluator& ev, const ModelInfo& info);

// The sets of the model a block adds to: a copy of each, made at the first
// add, with the position of each member. A sorted or reversed set keeps its
// order: a member added out of it is put in its place (the copy sorted
// again) when the members are next read by position (settle).
class AddedSets {
 public:
  // The members so far of a set the block added to, or null (in the order
  // they were added since the set was last settled).
  const Value* find(const std::string& name) const;
  // Puts the members of `set`, when it is the copy of `name`, in the set's
  // order; the number of members sorted (0 when they were in order).
  std::size_t settle(const std::string& name, const Value& set);
  // Whether the block has made a copy of `name` yet.
  bool has(const std::string& name) const { return sets_.count(name) > 0; }
  // Makes the copy of `name` from its value `now`, a set in the order
  // `order`. `keys`: the key fields of a set of tuples that has some (no
  // two members may share a key).
  void start(const std::string& name, const Value& now, Symbol::Order order, std::vector<std::size_t> keys);
  enum class Added { Yes, AlreadyThere, KeyTaken };
  // Adds `member` to the copy of `name` unless it is there or its key is
  // another member's (`holder` is then that member).
  Added add(const std::string& name, Value member, Value& holder);
  // The position of `key` in `set` when `set` is the copy of `name` (the
  // set settled first: `sorted` as for settle).
  std::optional<std::ptrdiff_t> position(const std::string& name, const Value& set, const Value& key,
                                         std::size_t& sorted);

 private:
  struct Copy {
    Value members;
    std::unordered_map<Value, std::size_t, ValueHash> index;
    std::vector<std::size_t> keys;
    std::unordered_map<Value, std::size_t, ValueHash> by_key;
    Symbol::Order order = Symbol::Order::AsGiven;
    bool unsorted = false;  // a member was added out of the set's order
    Value key_of(const Value& member) const;
    // Sorts the members in place (those who hold the list see the order)
    // and renumbers their positions; the number of members sorted.
    std::size_t settle();
  };
  std::unordered_map<std::string, Copy> sets_;
};

// Members of sets of tuples by their key fields, indexed once per set.
class KeyedMembers {
 public:
  // The member of `set` whose fields at `keys` are `key` (a tuple), or
  // null. `indexed` is set to the members indexed for this call (0 when the
  // set's index was already made).
  const Value* find(const Value& set, const std::vector<std::size_t>& keys, const Value& key, std::size_t& indexed);
  // Forgets the index of a set whose members change.
  void forget(const Value& set) { index_.erase(set.list_ptr().get()); }

 private:
  struct Index {
    Value owner;  // keeps the set alive while its index is held
    std::unordered_map<Value, Value, ValueHash> by_key;
  };
  std::unordered_map<const void*, Index> index_;
};

}  // namespace ostrel::frontend::script
