// What the model parser knows about the names a model declares: kinds,
// element types and dimensions. The compiler checks the data against it.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/value.h"
#include "frontend/diagnostics.h"

namespace ostrel::frontend {

enum class BaseType { Unknown, Int, Float, String, Bool, Tuple, Set };

struct TypeInfo {
  BaseType base = BaseType::Unknown;
  std::string tuple;  // the tuple type's name when base is Tuple
  bool operator==(const TypeInfo& o) const { return base == o.base && tuple == o.tuple; }
};

std::string type_name(const TypeInfo& t);

// The shape of a declared value: a scalar, a tuple, a set of members, or an
// array of `dims` subscripts over such values.
struct Shape {
  TypeInfo elem;
  int dims = 0;
  bool is_set = false;
};

// A component of a tuple type. Array and set components are kept as the
// lists the data give.
struct FieldInfo {
  std::string name;
  TypeInfo type;  // element type for array and set components
  int dims = 0;   // array component: number of subscripts
  bool is_set = false;
  bool key = false;
  std::vector<std::string> index_sets;  // array component: per subscript, the set or range ("" if unknown)
};

enum class SymKind { Param, Set, Range, TupleType, TupleArray, Dvar, Dexpr, Iterator, ConstraintLabel };

struct Symbol {
  SymKind kind = SymKind::Param;
  TypeInfo elem;  // value type; members of a set; bound values of an iterator
  int dims = 0;   // subscripts of an array, dvar or dexpr
  // per subscript: the name of the indexing set or range ("" for a..b)
  std::vector<std::string> index_sets;
  Value dimensions;  // an array of data: its dimension records, as declared
  bool external = false;  // "= ...": the value stands in the data
  Value inline_members;   // inline sets: their members (used to order keyed data)
  bool computed = false;  // the front end computes the value from other names
  // declared without a value: zeros an execute block fills (after the
  // constraints: a value the solve gives)
  bool unfilled = false;
  // a set declared `sorted` or `reversed`: its members in that order
  // (`ordered` and a plain declaration keep the order they are given in)
  enum class Order { AsGiven, Sorted, Reversed } order = Order::AsGiven;
  bool generator_side = true;  // false: known to the front end only (arrays of sets)
  Value decl;             // the declaration record
  // An iterator that stands for an expression: a component of a tuple
  // pattern (the field of the hidden member iterator it names).
  Value alias;
  bool has_dvar = false;  // a dexpr over decision variables
  bool post_solve = false;  // a value read from the solution: not in the model
  // a dexpr whose expression no row can hold (a division by decision
  // variables): kept out of the model, refused where a row or the
  // objective uses it, at this place with this message
  std::optional<std::pair<SourcePos, std::string>> refusal;
  SourcePos pos;
};

namespace script {
struct Block;
}

// Work for the lowering pass once the data are read, in model order: a
// declaration whose value the front end computes, an assertion to check, or
// a `with` clause of a tuple set, or an execute block that fills data.
struct GroundStep {
  enum Kind { Compute, Assert, With, Script, RangeBound } kind = Compute;
  std::string name;      // Compute: the declared name; With: the tuple set; RangeBound: the range (or none)
  Value iterators;       // Compute: iterator records of named subscripts ([s in S]), or none
  Value expression;      // Compute: the value (none: zeros, for a declaration without one); Assert: the condition;
                         // RangeBound: the bound
  std::string field;     // With: the field
  std::string domain;    // With: the set the field's values must belong to
  std::string text;      // Assert: the assertion as written; RangeBound: "start" or "end"
  std::shared_ptr<const script::Block> script;  // Script: the block
  // Compute from a whole array ('int b[1..3] = a;'): that array and the
  // domains of its subscripts, which must hold the declared ones
  std::string source;
  Value source_domains;
  SourcePos pos;
};

// Where the statements of the model tree were written: each constraint
// statement, declaration and the objective, by the identity of its node.
// The generator notes the nodes it works on in its errors (ErrorOrigin),
// and the compiler reports an error at the innermost one found here. The
// table holds the nodes, so no address is reused while it lives. Passes
// that replace a node note the new one at the old one's position (`copy`).
class NodeOrigins {
 public:
  // Notes `node` (a map) at `pos`, unless it is noted already: a statement
  // inside another keeps its own, nearer position.
  void note(const Value& node, SourcePos pos) {
    if (const void* id = identity(node)) table_.try_emplace(id, Entry{node, pos});
  }
  // Notes the items of `list` from index `from` on.
  void note_items(const Value& list, std::size_t from, SourcePos pos) {
    if (!list.is_list()) return;
    const ValueVector& items = list.as_list();
    for (std::size_t i = from; i < items.size(); ++i) note(items[i], pos);
  }
  void copy(const Value& from, const Value& to) {
    if (const SourcePos* p = find(identity(from))) note(to, *p);
  }
  const SourcePos* find(const void* node) const {
    auto it = node ? table_.find(node) : table_.end();
    return it == table_.end() ? nullptr : &it->second.pos;
  }
  const SourcePos* find(const Value& node) const { return find(identity(node)); }

 private:
  struct Entry {
    Value node;
    SourcePos pos;
  };
  std::unordered_map<const void*, Entry> table_;
};

// Notes, when it goes out of scope, the items appended to `list` since it
// was made, at `pos`.
class NoteAppended {
 public:
  NoteAppended(NodeOrigins& origins, const Value& list, SourcePos pos)
      : origins_(origins), list_(list), from_(list.is_list() ? list.size() : 0), pos_(pos) {}
  ~NoteAppended() { origins_.note_items(list_, from_, pos_); }
  NoteAppended(const NoteAppended&) = delete;
  NoteAppended& operator=(const NoteAppended&) = delete;

 private:
  NodeOrigins& origins_;
  const Value& list_;
  std::size_t from_;
  SourcePos pos_;
};

// A file read through `include "name";`, kept while positions in it may be
// reported.
struct IncludedFile {
  std::string name;  // the path, as found from the including file's folder
  std::string text;
  SourceText src;
};

struct ModelInfo {
  std::unordered_map<std::string, Symbol> symbols;
  std::vector<std::shared_ptr<const IncludedFile>> includes;
  std::unordered_map<std::string, std::vector<FieldInfo>> tuple_types;
  std::vector<std::string> external_names;  // names declared "= ...", in model order
  // (a deque: a model may hold many, and adding one moves none of the others)
  std::deque<GroundStep> ground_steps;
  // the 'with' clauses of each set of tuples, as places in ground_steps
  std::unordered_map<std::string, std::vector<std::size_t>> with_steps;
  SourcePos objective_pos;    // where lowering errors in the objective are reported
  SourcePos constraints_pos;  // ... and in the constraints
  // Lowering passes extend it as they replace nodes, hence mutable.
  mutable NodeOrigins origins;
  // Where the parser met each `forall_constraint` and `sum` node (the nodes
  // are held, so their addresses stay theirs): the size check names them.
  std::unordered_map<const Map*, SourcePos> construct_pos;
  std::vector<Value> construct_nodes;
  void note_construct(const Value& node, SourcePos pos) {
    construct_pos[&node.as_map()] = pos;
    construct_nodes.push_back(node);
  }
  // The positions of the key fields of the members of the set of tuples
  // `set` (none when every field is one, or none is, or `set` is no set of
  // tuples).
  std::vector<std::size_t> key_fields_of(const std::string& set) const {
    std::vector<std::size_t> keys;
    auto s = symbols.find(set);
    if (s == symbols.end() || s->second.kind != SymKind::Set || s->second.elem.base != BaseType::Tuple) return keys;
    auto t = tuple_types.find(s->second.elem.tuple);
    if (t == tuple_types.end()) return keys;
    for (std::size_t i = 0; i < t->second.size(); ++i)
      if (t->second[i].key) keys.push_back(i);
    if (keys.size() == t->second.size()) keys.clear();
    return keys;
  }
};

}  // namespace ostrel::frontend
