// Data checked against the shapes a model declares: the values of data
// files and of literals written in the model. Numbers stay as written (an
// int where float is declared stays an int; an integral double where int is
// declared becomes an int), tuples take their components in field order
// (named tuples are reordered by field name), and anything that does not fit
// is refused with a message.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/value.h"
#include "frontend/model_info.h"

namespace ostrel::frontend {

// What a value lacks: a sentence fragment such as "must be an integer, not 2.5".
// Conforming data-file values can also tell where the fault is: the tuple
// member of the data that holds it (`at`) and the field it is in
// (`subject`, such as "field 'b' of tuple 't'").
class ShapeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  std::optional<SourcePos> at;
  std::string subject;
};

// How a message names a declaration's dimension: its set, "its index set"
// for one written in place, or "its index range".
std::string dimension_text(const Value& dim);

// Maps written as named tuples (#< field: value >#); other maps are keyed data.
using NamedTuples = std::unordered_set<const Map*>;

// Where the data file writes each tuple, by the identity of the tuple (its
// items, or its map for a named tuple). Conforming adds the tuples it makes
// from them, so the checks that run later on the data can place a member
// too. The table holds the tuples, so no address is reused while it lives.
class ValuePositions {
 public:
  void note(const Value& v, SourcePos pos);
  const SourcePos* find(const Value& v) const;
  // Where each item of a list (an array or a set) of the data starts.
  void note_items(const Value& list, std::vector<SourcePos> places);
  const SourcePos* item(const Value& list, std::size_t k) const;

 private:
  static const void* identity(const Value& v);
  std::unordered_map<const void*, SourcePos> at_;
  std::unordered_map<const void*, std::vector<SourcePos>> items_at_;
  ValueVector held_;
};

// The position of a tuple of the data, if it is one the data file wrote.
inline const SourcePos* tuple_position(const ValuePositions* positions, const Value& v) {
  return positions ? positions->find(v) : nullptr;
}

// A set's members in the order its declaration asks for.
Value ordered_members(const Value& members, Symbol::Order order);
// The same for each set of an array of sets with `dims` subscripts (a
// plain set when dims is 0).
Value ordered_sets(const Value& v, Symbol::Order order, int dims);

// `owned`: `v` is the caller's alone (a value just read from a data file),
// so lists of numbers that already fit are kept instead of copied.
// `model_value`: `v` was made from the model's values (computed, or written
// by an execute block), whose tuples hold their array and set components
// frozen (below): such a component is taken as the lists it stands for.
Value conform_value(const Value& v, const Shape& shape, const ModelInfo& info, const NamedTuples* named = nullptr,
                    ValuePositions* positions = nullptr, bool owned = false, bool model_value = false);

// Array and set components of a tuple are held as tuples (one level per
// subscript, and one for a set), so that members holding them can be keys
// and set members; reading the field gives lists again (`levels` deep).
Value frozen_component(const Value& v);
Value thawed_component(const Value& v, int levels);

// An array of tuples given as #[ key: row ]#, as the list of its rows in
// the order of `members`, the members of its index set `set`.
Value rows_in_index_order(const Value& keyed, const Value& members, const std::string& set,
                          const std::vector<std::size_t>& key_fields);

}  // namespace ostrel::frontend
