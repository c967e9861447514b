// The ground evaluator: names, indexing, arithmetic and the dispatch on
// node kinds. Functions and aggregates are in ground_functions.cpp.
#include "frontend/ground_eval.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "codegen/numbers/ground_numbers.h"
#include "core/int_range.h"
#include "frontend/data_check.h"
#include "frontend/ground_narrow.h"
#include "frontend/ground_ops.h"
#include "frontend/interned.h"
#include "frontend/model_size.h"
#include "core/stop.h"

namespace ostrel::frontend {

// (kinds and operators are compared as views: by their length first)
using namespace std::string_view_literals;
namespace {

// The cap on how many integers range_list will list. Since the check is on hi - lo, 1..50'000'000
// (50,000,000 integers) is still allowed, while 1..50'000'001 is refused.
constexpr std::int64_t kMaxRange = 50'000'000;

// Booleans become the integers 0 and 1, and every other value passes unchanged. This lets true and
// 1 land in the same group of members_equal and members_with_field, and compare equal in
// text_operation.
Value as_number(const Value& v) {
  if (v.is_bool()) return Value(static_cast<std::int64_t>(v.as_bool()));
  return v;
}

// Whether a value can serve as a hash key for member lookup: lists and maps cannot, and a tuple
// can only when each of its components can, checked recursively. for_each uses it to choose
// between a keyed lookup and a plain walk.
bool hashable_value(const Value& v) {
  if (v.is_list() || v.is_map()) return false;
  if (v.is_tuple())
    for (const Value& x : v.as_tuple())
      if (!hashable_value(x)) return false;
  return true;
}

}  // namespace

// The node's "type" entry as a view, or an empty view when the node is not a map or has no text
// type. The view points into the node, so it lives only as long as the node does.
std::string_view kind_of(const Value& node) {
  const Value* t = node.is_map() ? node.as_map().find(lit<"type">) : nullptr;
  return t && t->is_text() ? std::string_view(t->as_text()) : std::string_view();
}

// Integer range a..b as a list.
Value range_list(std::int64_t lo, std::int64_t hi) {
  // The span is taken in long double so that extreme bounds such as the int64 minimum and maximum
  // cannot overflow the subtraction. An empty range (hi < lo) is never refused and yields an empty
  // list: 3..5 gives [3, 4, 5], and 5..3 gives [].
  if (hi >= lo && static_cast<long double>(hi) - static_cast<long double>(lo) >= kMaxRange) throw GroundError("the range " + std::to_string(lo) + ".." +
                                                          std::to_string(hi) + " is too large to enumerate");
  ValueVector out;
  if (hi >= lo) out.reserve(static_cast<std::size_t>(range_length(lo, hi)));
  for_each_in_range(lo, hi, [&](std::int64_t i) { out.emplace_back(i); });
  return Value::list(std::move(out));
}

std::int64_t integer_of(const Value& v, const char* what) {
  if (v.is_integral()) return v.as_int();
  if (v.is_double() && std::isfinite(v.as_double()) && v.as_double() == std::trunc(v.as_double())) {
    std::int64_t whole = 0;
    if (is_integral_double(v.as_double(), whole)) return whole;
    throw GroundError(std::string(what) + " is beyond the 64-bit integers: " + message_value_text(v));
  }
  throw GroundError(std::string(what) + " must be an integer, not " + message_value_text(v));
}

// Data that is not a map is replaced by an empty map, so every data_.as_map() lookup below has a
// map to search.
GroundEvaluator::GroundEvaluator(const ModelInfo& info, const Value& data)
    : info_(info), data_(data.is_map() ? data : Value::map()) {}

// Copies the data, the computed tables and the computed values of another evaluator, but under a
// different ModelInfo. The lookup caches (positions_, keys_, member groups, kept elements) are not
// in the list and start out empty. tables_ is a shared pointer, so once it exists both evaluators
// read and add to the same table map.
GroundEvaluator::GroundEvaluator(const GroundEvaluator& other, const ModelInfo& info)
    : info_(info), data_(other.data_), tables_(other.tables_), computed_(other.computed_) {}

// The table map is made on the first table added, and a later table with the same name replaces
// the earlier one.
void GroundEvaluator::add_computed_table(const std::string& name, ComputedTable table) {
  if (!tables_) tables_ = std::make_shared<std::unordered_map<std::string, ComputedTable>>();
  (*tables_)[name] = std::move(table);
}

// Gives nullopt when no table has this name, so indexed() goes on to data and declarations. The
// table's free iterator names are bound to the indices pair by pair, and any surplus on either
// side is ignored before the table's node is evaluated.
std::optional<Value> GroundEvaluator::computed_entry(const std::string& name, const ValueVector& indices) const {
  if (!tables_) return std::nullopt;
  const auto it = tables_->find(name);
  if (it == tables_->end()) return std::nullopt;
  const ComputedTable& t = it->second;
  GroundEnv env;
  for (std::size_t k = 0; k < t.free.size() && k < indices.size(); ++k) env.bind(t.free[k], indices[k]);
  std::vector<KeptElement>* kept = nullptr;
  // Only a read with every index given can reuse kept elements. The list for a table is built
  // once, on its first such read, and is then kept in kept_elements_ under the table's name.
  if (keep_elements_ && indices.size() == t.free.size()) {
    auto [at, fresh] = kept_elements_.try_emplace(name);
    if (fresh) at->second = elements_to_keep(t);
    if (!at->second.empty()) kept = &at->second;
  }
  // The guard points reading_ at this table's kept elements for the length of the eval and
  // restores the outer list afterwards, even when eval throws. This way a table read inside
  // another table's entry sees only its own list.
  struct Reading {
    std::vector<KeptElement>*& slot;
    std::vector<KeptElement>* saved;
    ~Reading() { slot = saved; }
  } reading{reading_, reading_};
  reading_ = kept;
  Value v = eval(t.node, env);
  // A truth value is stored as 0 or 1, and sets, tuples and arrays cannot be an entry.
  if (v.is_bool()) v = Value(static_cast<std::int64_t>(v.as_bool()));
  if (!v.is_number() && !v.is_text()) throw GroundError("a set, tuple or array cannot stand here (" + message_value_text(v) + ")");
  // A non-empty `integral` requires a whole value and doubles as its role in the message: 4.0 is
  // stored as 4, and 4.5 throws.
  if (!t.integral.empty()) v = Value(integer_of(v, t.integral.c_str()));
  return v;
}

// The array elements of a table's node outside any loop of its own, that
// mention fewer of the table's iterators than it has.
std::vector<GroundEvaluator::KeptElement> GroundEvaluator::elements_to_keep(const ComputedTable& t) const {
  // A depth-first walk over the node's maps and lists, using an explicit stack.
  std::vector<KeptElement> out;
  std::vector<const Value*> stack{&t.node};
  while (!stack.empty()) {
    const Value& node = *stack.back();
    stack.pop_back();
    if (node.is_list()) {
      for (const Value& x : node.as_list()) stack.push_back(&x);
      continue;
    }
    if (!node.is_map() || node.has(lit<"iterators">)) continue;  // (an aggregate binds names of its own)
    // An element that mentions only some of the table's iterators keeps its value while those
    // iterators stay put. For a table over i and j, a[i] is read once per i rather than once per
    // (i, j). Its children are not walked further. An element that mentions every iterator is not
    // kept, and its children are searched instead.
    if (kind_of(node) == "indexed_name") {
      KeptElement e;
      e.node = &node.as_map();
      for (const std::string& f : t.free)
        if (mentions_text(node, Value(f))) e.names.push_back(f);
      if (e.names.size() < t.free.size()) {
        out.push_back(std::move(e));
        continue;
      }
    }
    for (const auto& [key, x] : node.as_map())
      if (x.is_map() || x.is_list()) stack.push_back(&x);
  }
  return out;
}

namespace {

// The same value of the same kind (1 and 1.0 read different elements of
// some arrays).
bool same_value(const Value& a, const Value& b) {
  // Tuples are compared component by component, so the rule that 1 and 1.0 differ holds inside
  // them as well.
  if (a.kind() != b.kind()) return false;
  if (!a.is_tuple()) return a == b;
  const ValueVector& x = a.as_tuple();
  const ValueVector& y = b.as_tuple();
  if (x.size() != y.size()) return false;
  for (std::size_t k = 0; k < x.size(); ++k)
    if (!same_value(x[k], y[k])) return false;
  return true;
}

}  // namespace

// Returns the stored value while every name the element mentions is bound to the same value as at
// the last read. Otherwise it reads the element and records the new bindings and value. With names
// {i}, the reads i=1, i=1, i=2 evaluate the element twice. Until `known` is set, the first read
// always evaluates.
Value GroundEvaluator::kept_element(KeptElement& e, const Value& node, GroundEnv& env) const {
  bool same = e.known;
  for (std::size_t k = 0; k < e.names.size(); ++k) {
    const Value* v = env.find(e.names[k]);
    if (!v) return indexed(node, env);  // (not bound here: read as it stands)
    same = same && same_value(*v, e.at[k]);
  }
  if (same) return e.value;
  Value v = indexed(node, env);
  e.at.clear();
  for (const std::string& name : e.names) e.at.push_back(*env.find(name));
  e.value = v;
  e.known = true;
  return v;
}

// Since named() looks in computed_ first, a value set here takes precedence over the data and the
// declaration of the name.
void GroundEvaluator::set_value(const std::string& name, Value v) { computed_[name] = std::move(v); }

// lacks_value screens the failures of named() that happen before anything is read. The catch
// covers the failures that happen later, such as a range too large to list. Either way the answer
// is null instead of an exception. A value that is found is cached in computed_, so later named()
// calls return it without evaluating again.
const Value* GroundEvaluator::value_of(const std::string& name) const {
  if (lacks_value(name)) return nullptr;  // (without a throw)
  try {
    Value v = named(name);
    computed_[name] = v;
    return &computed_[name];
  } catch (const GroundError&) {
    return nullptr;
  }
}

// Only Range symbols have bounds. They are sought in this order: a computed value (a start/end
// map, or a list read from its first to its last item, where the empty list gives 1..0), then a
// start/end map in the data, then an inline declaration evaluated with no bindings. The
// declaration is used only when the data has no entry under the name at all. Otherwise the answer
// is false.
bool GroundEvaluator::range_bounds(const std::string& n, std::int64_t& lo, std::int64_t& hi) const {
  auto s = info_.symbols.find(n);
  if (s == info_.symbols.end() || s->second.kind != SymKind::Range) return false;
  if (auto it = computed_.find(n); it != computed_.end()) {
    const Value& v = it->second;
    if (v.is_map() && v.has(lit<"start">) && v.has(lit<"end">)) {
      lo = integer_of(v.at(lit<"start">), "the start of a range");
      hi = integer_of(v.at(lit<"end">), "the end of a range");
      return true;
    }
    // already listed: its integers run from the first to the last
    if (!v.is_list()) return false;
    const ValueVector& items = it->second.as_list();
    if (items.empty()) {
      lo = 1;
      hi = 0;
      return true;
    }
    lo = integer_of(items.front(), "the start of a range");
    hi = integer_of(items.back(), "the end of a range");
    return true;
  }
  const Value* d = data_.as_map().find_text(n);
  if (d && d->is_map() && d->has(lit<"start">) && d->has(lit<"end">)) {
    lo = integer_of(d->at(lit<"start">), "the start of a range");
    hi = integer_of(d->at(lit<"end">), "the end of a range");
    return true;
  }
  const Value& decl = s->second.decl;
  if (!d && decl.get(lit<"type">) == lit<"range_declaration_inline">) {
    GroundEnv env;
    lo = integer_of(eval(decl.at(lit<"start">), env), "the start of a range");
    hi = integer_of(eval(decl.at(lit<"end">), env), "the end of a range");
    return true;
  }
  return false;
}

// An explicit a..b gives its bounds evaluated in `env`, a parenthesized expression is unwrapped,
// and range-like names go through range_bounds. nullopt tells callers to list the members instead.
std::optional<std::pair<std::int64_t, std::int64_t>> GroundEvaluator::range_of(const Value& node,
                                                                               GroundEnv& env) const {
  const std::string_view k = kind_of(node);
  if (k == "range_specifier"sv || k == "range_index"sv) {
    const std::int64_t lo = integer_of(eval(node.at(lit<"start">), env), "the start of a range");
    return std::pair{lo, integer_of(eval(node.at(lit<"end">), env), "the end of a range")};
  }
  if (k == "parenthesized_expression"sv) return range_of(node.at(lit<"expression">), env);
  const Value* name = nullptr;
  if (k == "named_range"sv || k == "named_set"sv || k == "named_set_dimension"sv || k == "named_range_dimension"sv) {
    name = &node.at(lit<"name">);
  } else if (k == "name"sv) {
    name = &node.at(lit<"value">);
    // A name bound in the loop is the iterator's value, not a declared range of the same name, so
    // it yields no bounds.
    if (env.find(name->as_text())) return std::nullopt;
  }
  std::int64_t lo = 0;
  std::int64_t hi = -1;
  if (!name || !name->is_text() || !range_bounds(name->as_text(), lo, hi)) return std::nullopt;
  return std::pair{lo, hi};
}

// The list is stored in computed_, so later reads through named() do not list the range again.
Value GroundEvaluator::range_value(const std::string& name, const Value& decl) const {
  GroundEnv env;
  std::int64_t lo = integer_of(eval(decl.at(lit<"start">), env), "the start of a range");
  std::int64_t hi = integer_of(eval(decl.at(lit<"end">), env), "the end of a range");
  Value v = range_list(lo, hi);
  computed_[name] = v;
  return v;
}

// A value already in computed_ is returned before the symbol is looked up, so names computed by
// the front end need no symbol.
Value GroundEvaluator::named(const std::string& n) const {
  if (auto it = computed_.find(n); it != computed_.end()) return it->second;
  auto s = info_.symbols.find(n);
  if (s == info_.symbols.end()) throw GroundError("unknown name '" + n + "'");
  return symbol_value(n, s->second);
}

// The same as above, for a caller that has already found the symbol, which saves a second lookup.
Value GroundEvaluator::named(const std::string& n, const Symbol& sym) const {
  if (auto it = computed_.find(n); it != computed_.end()) return it->second;
  return symbol_value(n, sym);
}

// Kinds without a value throw at once. After that the data is searched first: a range given as a
// start/end map is listed and cached, a plain set given as a map yields only its "elements", and
// anything else is returned as written. Without data, the inline range, the inline set members or
// the declared value are used, in that order.
Value GroundEvaluator::symbol_value(const std::string& n, const Symbol& sym) const {
  switch (sym.kind) {
    case SymKind::Dvar: throw GroundError("'" + n + "' is a decision variable");
    case SymKind::Dexpr: throw GroundError("'" + n + "' is a decision expression");
    case SymKind::TupleType: throw GroundError("'" + n + "' is a tuple type, not a value");
    case SymKind::ConstraintLabel: throw GroundError("'" + n + "' is a constraint label, not a value");
    case SymKind::Iterator: throw GroundError("the iterator '" + n + "' is not bound here");
    default: break;
  }
  if (const Value* d = data_.as_map().find_text(n)) {
    if (sym.kind == SymKind::Range && d->is_map()) {
      Value v = range_list(integer_of(d->at(lit<"start">), "the start of a range"),
                           integer_of(d->at(lit<"end">), "the end of a range"));
      computed_[n] = v;
      return v;
    }
    if (d->is_map() && d->has(lit<"elements">) && sym.kind == SymKind::Set && sym.dims == 0)
      return d->at(lit<"elements">);
    return *d;
  }
  if (sym.kind == SymKind::Range && sym.decl.get(lit<"type">) == lit<"range_declaration_inline">)
    return range_value(n, sym.decl);
  if (sym.kind == SymKind::Set && !sym.inline_members.is_none()) return sym.inline_members;
  if (sym.decl.is_map() && sym.decl.has(lit<"value">)) return sym.decl.at(lit<"value">);
  throw GroundError("'" + n + "' has no value");
}

// The cases of named() that fail before any value is read, in its order.
bool GroundEvaluator::lacks_value(const std::string& n) const {
  // Returns true just where named() would throw before reading any value, and the checks are made
  // in the same order. A false answer does not promise that the read succeeds, since listing a
  // range or evaluating a value can still throw.
  if (computed_.count(n)) return false;
  auto s = info_.symbols.find(n);
  if (s == info_.symbols.end()) return true;
  const Symbol& sym = s->second;
  switch (sym.kind) {
    case SymKind::Dvar:
    case SymKind::Dexpr:
    case SymKind::TupleType:
    case SymKind::ConstraintLabel:
    case SymKind::Iterator: return true;
    default: break;
  }
  if (data_.as_map().find_text(n)) return false;
  if (sym.kind == SymKind::Range && sym.decl.get(lit<"type">) == lit<"range_declaration_inline">) return false;
  if (sym.kind == SymKind::Set && !sym.inline_members.is_none()) return false;
  if (sym.decl.is_map() && sym.decl.has(lit<"value">)) return false;
  return true;
}

// Gives the 0-based place of `member` in the set list, or -1 when it is absent. Sets of fewer than
// 8 members are scanned with ==. Larger sets get a hash index, cached under the address of the
// list's storage and rebuilt when the entry is new or the size has changed. `owner` is cleared
// before a rebuild, so a build cut short is done again on the next call.
std::ptrdiff_t GroundEvaluator::position(const Value& set, const Value& member) const {
  if (!set.is_list()) throw GroundError("expected a set, not " + message_value_text(set));
  const ValueVector& items = set.as_list();
  if (items.size() < 8) {
    for (std::size_t i = 0; i < items.size(); ++i)
      if (items[i] == member) return static_cast<std::ptrdiff_t>(i);
    return -1;
  }
  Positions& p = positions_[set.list_ptr().get()];
  if (p.owner.is_none() || p.indexed != items.size()) {
    p.owner = Value();
    p.at = ValueIndex();
    p.at.reserve(items.size());
    std::vector<std::size_t> hashes(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) hashes[i] = items[i].hash();
    p.repeats = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (p.at.find(items, items[i], hashes[i]) < 0) {
        p.at.add(i, hashes[i]);
      } else {
        // Because the first occurrence wins, a set with repeats gives the earliest place of a
        // member.
        p.repeats = true;  // the first one wins
      }
    }
    p.next = 0;
    p.owner = set;
    p.indexed = items.size();
  }
  // a loop over the set asks for its members in order, and holds the very
  // tuple or text the set holds: known without a look-up when the set has
  // no repeats
  if (!p.repeats && p.next < items.size()) {
    // This is an identity check, comparing the addresses of the tuple or text storage, not ==. It
    // is used only without repeats, because an identical object at a later place would otherwise
    // give a later index than the first-one-wins rule.
    const Value& at = items[p.next];
    if ((member.is_tuple() && at.is_tuple() && &member.as_tuple() == &at.as_tuple()) ||
        (member.is_text() && at.is_text() && &member.as_text() == &at.as_text()))
      return static_cast<std::ptrdiff_t>(p.next++);
  }
  const std::ptrdiff_t found = p.at.find(items, member, member.hash());
  // After a found lookup, `next` moves just past it, so a walk in order that had to fall back to a
  // lookup picks up the fast path again.
  if (found >= 0) p.next = static_cast<std::size_t>(found) + 1;
  return found;
}

// The places of the key fields of the set's tuple type, as ModelInfo gives them. An empty answer
// means no keys.
std::vector<std::size_t> GroundEvaluator::key_fields(const std::string& set) const { return info_.key_fields_of(set); }

// Finds the member whose key fields equal the components of `key`, or null. With key fields {0,
// 2}, the member <"a", 5, "x"> is found under <"a", "x">. The index is built once per list
// storage. Members that are not tuples, or are too short for the last key field, are skipped. For
// repeated keys the first member wins, and the pointer returned points into the list the index
// holds.
const Value* GroundEvaluator::member_by_key(const std::string& set, const Value& key) const {
  const std::vector<std::size_t> keys = key_fields(set);
  if (keys.empty() || !key.is_tuple() || key.size() != keys.size()) return nullptr;
  Value members = named(set);
  if (!members.is_list()) return nullptr;
  KeyIndex& index = keys_[members.list_ptr().get()];
  if (index.owner.is_none()) {
    index.owner = members;
    const ValueVector& items = members.as_list();
    index.at.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!items[i].is_tuple() || items[i].size() <= keys.back()) continue;
      ValueVector k;
      for (std::size_t f : keys) k.push_back(items[i].as_tuple()[f]);
      Value kv = Value::tuple(std::move(k));
      const std::size_t h = kv.hash();
      if (index.at.find(index.keys, kv, h) >= 0) continue;  // the first one wins
      index.keys.push_back(std::move(kv));
      index.member.push_back(i);
      index.at.add(index.keys.size() - 1, h);
    }
  }
  const std::ptrdiff_t at = index.at.find(index.keys, key, key.hash());
  return at < 0 ? nullptr : &index.owner.as_list()[index.member[static_cast<std::size_t>(at)]];
}

// Where an index value sits in list data over one dimension record.
std::int64_t GroundEvaluator::list_offset(const Value& dim, const Value& index) const {
  // Gives a 0-based offset. Over a range it is the index minus the range start: range 3..7 with
  // index 5 gives 2. Over a set it is the member's place, or -1. Over an inline a..b it is the
  // index minus the evaluated a. With no dimension record the index counts from 1, so 1 gives 0.
  const std::string_view k = kind_of(dim);
  if (k == "named_set_dimension"sv || k == "named_range_dimension"sv || k == "named_set"sv || k == "named_range"sv) {
    const std::string& set = dim.at(lit<"name">).as_text();
    auto s = info_.symbols.find(set);
    if (s != info_.symbols.end() && s->second.kind == SymKind::Range) {
      std::int64_t start = 0;
      std::int64_t end = -1;
      if (!range_bounds(set, start, end)) {
        Value r = named(set);
        // Without known bounds, the range is listed and its first member taken as the start.
        start = r.size() ? r.as_list()[0].as_int() : 0;
      } else if (end < start) {
        start = 0;  // (as the empty list gives it)
      }
      return integer_of(index, "an index over a range") - start;
    }
    return position(s != info_.symbols.end() ? named(set, s->second) : named(set), index);
  }
  if (k == "range_index"sv || k == "range_specifier"sv) {
    GroundEnv env;
    return integer_of(index, "an index over a range") - integer_of(eval(dim.at(lit<"start">), env), "a range start");
  }
  return integer_of(index, "an index") - 1;
}

namespace {

// Records which subscript found nothing, so indexed() can attach the index the user wrote and the
// loop values to the error.
GroundError no_value_at(const std::string& text, std::size_t k) {
  GroundError e(text);
  e.index_position = static_cast<std::ptrdiff_t>(k);
  return e;
}

}  // namespace

// Gives text such as ", at i = 1, j = 2", in binding order, or empty when nothing is bound or
// shown.
std::string GroundEnv::loop_text() const {
  std::string out;
  for (const auto& [name, value] : bindings_) {
    if (name.find('$') != std::string::npos) continue;  // a name the front end made up
    out += (out.empty() ? ", at " : ", ") + name + " = " + message_value_text(value);
  }
  return out;
}

// Takes the subscripts one at a time. Keyed data (a map) is tried first, on the first step of a
// multi-subscript read, with all the subscripts as one tuple key, because data may be keyed by
// whole tuples. Otherwise it is keyed by each subscript in turn. List data uses list_offset over
// dims[k]: for a[2][3] over lists counting from 1, the offsets are 1 and 2. A missing key or an
// offset out of bounds throws with the place k recorded.
Value GroundEvaluator::lookup_index(const std::string& name, Value array, const Value& dims,
                                    const std::vector<Value>& idx) const {
  auto what = [&] { return name.empty() ? std::string("this array") : "'" + name + "'"; };
  for (std::size_t k = 0; k < idx.size(); ++k) {
    if (array.is_map()) {
      if (k == 0 && idx.size() > 1) {
        if (const Value* hit = array.as_map().find(Value::tuple(ValueVector(idx.begin(), idx.end())))) return *hit;
      }
      const Value* hit = array.as_map().find(idx[k]);
      if (!hit) throw no_value_at(what() + " has no value at index " + message_value_text(idx[k]), k);
      Value next = *hit;  // copied first: `array` may hold the only reference to its map
      array = std::move(next);
      continue;
    }
    // A scalar reached while subscripts remain means the array has fewer dimensions than were
    // written.
    if (!array.is_list()) throw GroundError(what() + " takes fewer subscripts");
    Value dim = dims.is_list() && k < dims.size() ? dims.as_list()[k] : Value();
    std::int64_t at = list_offset(dim, idx[k]);
    if (at < 0 || at >= static_cast<std::int64_t>(array.size()))
      throw no_value_at(what() + " has no value at index " + message_value_text(idx[k]), k);
    Value next = array.as_list()[static_cast<std::size_t>(at)];  // (as above)
    array = std::move(next);
  }
  return array;
}

// Booleans are taken as they are, and a number is true when it is not zero (0.0 is false, 2 is
// true). Anything else is an error.
bool GroundEvaluator::truth(const Value& node, GroundEnv& env) const {
  Value v = eval(node, env);
  if (v.is_bool()) return v.as_bool();
  if (v.is_number()) return v.as_double() != 0.0;
  throw GroundError("expected a truth value, not " + message_value_text(v));
}

// A written range a..b is listed through range_list, so it is subject to kMaxRange. A name is read
// through named(), and the result must be a list.
Value GroundEvaluator::members(const Value& domain, GroundEnv& env) const {
  const std::string_view k = kind_of(domain);
  Value v;
  // a loop's domain, or the index set of an array's dimension
  if (k == "range_specifier"sv || k == "range_index"sv) {
    v = range_list(integer_of(eval(domain.at(lit<"start">), env), "the start of a range"),
                   integer_of(eval(domain.at(lit<"end">), env), "the end of a range"));
  } else if (k == "named_range"sv || k == "named_set"sv || k == "named_set_dimension"sv || k == "named_range_dimension"sv) {
    v = named(domain.at(lit<"name">).as_text());
  } else if (k == "set_expression"sv) {
    v = eval(domain.at(lit<"expression">), env);
  } else {
    v = eval(domain, env);
  }
  if (!v.is_list()) throw GroundError("expected a set to iterate over, not " + message_value_text(v));
  return v;
}

// Gives the members of `range` equal to `wanted`. A range with known bounds is answered without
// listing: over 1..10, 4 and 4.0 give [4], while 4.5, 11 and texts give []. Other domains are
// grouped once per list storage, by as_number of each member. A group is rebuilt when the stored
// list is a different object or its size has changed, and matches come out in set order.
std::vector<Value> GroundEvaluator::members_equal(const Value& range, const Value& wanted, GroundEnv& env) const {
  if (const auto bounds = range_of(range, env)) {
    // an integer range (a..b, or a declared range however long): the
    // integer the value equals, when it lies within
    const std::int64_t lo = bounds->first, hi = bounds->second;
    const Value v = as_number(wanted);
    if (!v.is_number()) return {};
    // an integer as it is (9999999999999999 is no double)
    if (v.is_int()) {
      if (v.as_int() < lo || v.as_int() > hi) return {};
      return {v};
    }
    const double d = v.as_double();
    if (!(d >= static_cast<double>(lo) && d <= static_cast<double>(hi)) || d != std::trunc(d)) return {};
    return {Value(static_cast<std::int64_t>(d))};
  }
  const Value dom = members(range, env);
  MemberGroups& g = member_groups_[dom.list_ptr().get()];
  if (g.owner.is_none() || !g.owner.same_object(dom) || g.indexed != dom.size()) {
    g = MemberGroups{};
    const ValueVector& items = dom.as_list();
    for (std::size_t i = 0; i < items.size(); ++i) g.at[as_number(items[i])].push_back(i);
    g.owner = dom;
    g.indexed = items.size();
  }
  std::vector<Value> out;
  const auto hit = g.at.find(as_number(wanted));
  if (hit != g.at.end())
    for (std::size_t i : hit->second) out.push_back(dom.as_list()[i]);
  return out;
}

// Gives the members whose given field equals `wanted`, as in a filter r.p == 3. It applies only to
// a named set and a known tuple type whose field is a plain int or string. If any member is not a
// tuple long enough for the field, the answer is nullopt and the caller walks the whole set.
// Groups are cached per list storage and field place.
std::optional<std::vector<Value>> GroundEvaluator::members_with_field(const Value& range, const Value& access,
                                                                      const Value& wanted, GroundEnv& env) const {
  if (kind_of(range) != "named_set") return std::nullopt;
  const Value type = access.at(lit<"base">).get(lit<"sem_type">);
  auto tt = type.is_text() ? info_.tuple_types.find(type.as_text()) : info_.tuple_types.end();
  if (tt == info_.tuple_types.end() || !access.get(lit<"field">).is_text()) return std::nullopt;
  const std::string& f = access.at(lit<"field">).as_text();
  std::size_t at = tt->second.size();
  for (std::size_t i = 0; i < tt->second.size(); ++i)
    if (tt->second[i].name == f) at = i;
  if (at == tt->second.size()) return std::nullopt;
  const FieldInfo& fi = tt->second[at];
  if (fi.dims > 0 || fi.is_set || (fi.type.base != BaseType::Int && fi.type.base != BaseType::String))
    return std::nullopt;
  const Value dom = members(range, env);
  const ValueVector& items = dom.as_list();
  for (const Value& m : items)
    if (!m.is_tuple() || m.size() <= at) return std::nullopt;
  MemberGroups& g = field_groups_[{dom.list_ptr().get(), at}];
  if (g.owner.is_none() || !g.owner.same_object(dom) || g.indexed != dom.size()) {
    g = MemberGroups{};
    for (std::size_t i = 0; i < items.size(); ++i) g.at[as_number(items[i].as_tuple()[at])].push_back(i);
    g.owner = dom;
    g.indexed = items.size();
  }
  std::vector<Value> out;
  const auto hit = g.at.find(as_number(wanted));
  if (hit != g.at.end())
    for (std::size_t i : hit->second) out.push_back(items[i]);
  return out;
}

// Runs `body` once for each combination of iterators that passes `filter`, binding each iterator
// in `env` only while inner levels run. Before any walking, each level looks for an expression the
// filter fixes it to (i == e), or else a fixed field of a tuple iterator (r.p == e). Such a level
// walks only the matching members.
void GroundEvaluator::for_each(const Value& iterators, const Value& filter, GroundEnv& env,
                               const std::function<void()>& body, const Value& narrowing) const {
  const Value records = iterators.is_list() ? iterators : Value::list();
  // a level that the filter fixes to a value walks the members equal to it
  // (the filter still decides each combination)
  std::vector<Value> fixed(records.size());
  // (a field of a tuple iterator, r.p == p, likewise)
  std::vector<Value> fields(records.size());
  for (std::size_t k = 0; k < records.size(); ++k) {
    fixed[k] = filter_fixed_side(filter, records, k);
    if (fixed[k].is_none()) {
      fields[k] = filter_fixed_field(filter, records, k);
      if (!fields[k].is_none()) fixed[k] = filter_fixed_field_side(filter, records, k);
    }
  }
  // the product of the domains' sizes (each level's first one) is known
  // before the innermost level runs: an iteration no model could hold is
  // refused instead of run
  std::vector<long double> sizes(records.size(), -1.0L);
  // outer_combinations_ carries the product of the enclosing loops into nested for_each calls. The
  // guard restores it when this call ends, whether it returns or throws.
  const long double outer = outer_combinations_;
  struct Restore {
    long double& value;
    long double old;
    ~Restore() { value = old; }
  } restore{outer_combinations_, outer};
  std::function<void(std::size_t)> loop = [&](std::size_t i) {
    // The filter is still checked on each full combination, so fixing or narrowing a level only
    // skips combinations the filter would reject anyway.
    if (i == records.size()) {
      if (filter.is_none() || truth(filter, env)) body();
      return;
    }
    const Value& r = records.as_list()[i];
    if (!fixed[i].is_none()) {
      std::optional<Value> wanted;
      try {
        // A fixed value that fails to evaluate, or cannot be hashed, leaves the level to the plain
        // walk below.
        Value v = eval(fixed[i], env);
        if ((v.is_number() || v.is_bool() || v.is_text() || v.is_tuple()) && hashable_value(v)) wanted = std::move(v);
      } catch (const GroundError&) {
        // read again, and reported, by the filter of the plain walk
      }
      std::optional<std::vector<Value>> by_field;
      if (wanted && !fields[i].is_none()) by_field = members_with_field(r.at(lit<"range">), fields[i], *wanted, env);
      // A field form that members_with_field cannot serve also falls back to the plain walk.
      if (wanted && (fields[i].is_none() || by_field)) {
        const std::vector<Value> picked = by_field ? std::move(*by_field) : members_equal(r.at(lit<"range">), *wanted, env);
        // A fixed level is counted as one member in the size product.
        if (sizes[i] < 0) sizes[i] = 1;
        const std::string& name = r.at(lit<"iterator">).as_text();
        std::size_t mark = env.mark();
        for (const Value& m : picked) {
          env.bind(name, m);
          loop(i + 1);
          env.restore(mark);
        }
        return;
      }
    }
    // a range is gone over by its bounds, never listed
    std::optional<std::pair<std::int64_t, std::int64_t>> bounds = range_of(r.at(lit<"range">), env);
    // The bounds go to narrow_range with the filter and then with `narrowing` before the size is
    // counted and the range is walked.
    if (bounds) {
      narrow_range(*this, records, i, filter, env, bounds->first, bounds->second);
      narrow_range(*this, records, i, narrowing, env, bounds->first, bounds->second);
    }
    Value dom = bounds ? Value() : members(r.at(lit<"range">), env);
    // The size of each level is counted once, from its first domain. With 1000 outer combinations
    // and two levels of 1..1000 and 500 members, the innermost product is 1000 × 1000 × 500 = 5e8,
    // which is then checked against max_model_size().
    if (sizes[i] < 0) {
      sizes[i] = bounds ? std::max(0.0L, static_cast<long double>(bounds->second) - bounds->first + 1)
                        : static_cast<long double>(dom.size());
      long double product = outer;
      for (std::size_t k = 0; k <= i; ++k) product *= sizes[k];
      if (i + 1 == records.size()) outer_combinations_ = product;  // what the body runs inside
      if (product > max_model_size()) {
        throw GroundError("an iteration over " + size_count_text(product) +
                          " combinations (with the loops around it) is too large to enumerate (more than " +
                          std::to_string(static_cast<long long>(max_model_size())) + ")");
      }
    }
    const std::string& name = r.at(lit<"iterator">).as_text();
    std::size_t mark = env.mark();
    if (bounds) {
      for_each_in_range(bounds->first, bounds->second, [&](std::int64_t m) {
        // check_stop runs at each member, so a long walk can be stopped.
        core::check_stop();
        env.bind(name, Value(m));
        loop(i + 1);
        // Rolling back to the mark removes this member's binding and anything the inner levels
        // left behind, before the next member is bound.
        env.restore(mark);
      });
      return;
    }
    for (const Value& m : dom.as_list()) {
      core::check_stop();
      env.bind(name, m);
      loop(i + 1);
      env.restore(mark);
    }
  };
  loop(0);
}

// The tuple type comes from the base node's "sem_type". Unknown types, values that are not tuples,
// missing fields and tuples too short for the field are errors. A set or array field is returned
// thawed, with its array dimensions plus one for a set, so a set field of 1 dimension is thawed to
// depth 2.
Value GroundEvaluator::field(const Value& node, GroundEnv& env) const {
  const Value& base = node.at(lit<"base">);
  Value t = eval(base, env);
  const std::string& f = node.at(lit<"field">).as_text();
  const Value* type = base.is_map() ? base.as_map().find(lit<"sem_type">) : nullptr;
  auto tt = type && type->is_text() ? info_.tuple_types.find(type->as_text()) : info_.tuple_types.end();
  if (tt == info_.tuple_types.end()) throw GroundError("'." + f + "' needs a tuple of a known type");
  if (!t.is_tuple()) throw GroundError("'." + f + "' needs a tuple, not " + message_value_text(t));
  const auto& fields = tt->second;
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].name == f) {
      if (i >= t.size()) break;
      if (fields[i].dims > 0 || fields[i].is_set)
        return thawed_component(t.as_tuple()[i], fields[i].dims + (fields[i].is_set ? 1 : 0));
      return t.as_tuple()[i];
    }
  throw GroundError("the tuple " + message_value_text(t) + " has no field '" + f + "'");
}

// These are the operations handed back when the operands are not both numbers. Texts are joined by
// +. == and != compare any values after booleans become 0 or 1. Ordering needs two texts or two
// tuples and goes through compare(), so "ab" < "b" holds if compare() orders texts by their bytes.
// Anything else is an error.
Value text_operation(const std::string& op, const Value& x, const Value& y) {
  const Value a = as_number(x), b = as_number(y);
  if (op == "+"sv && a.is_text() && b.is_text()) return Value(a.as_text() + b.as_text());
  const bool comparison = op == "=="sv || op == "!="sv || op == "<"sv || op == ">"sv || op == "<="sv || op == ">="sv;
  if (!comparison)
    throw GroundError("'" + op + "' needs numbers, not " + message_value_text(a) + " and " + message_value_text(b));
  if (op == "=="sv) return Value(a == b);
  if (op == "!="sv) return Value(a != b);
  if (!(a.kind() == b.kind() && (a.is_text() || a.is_tuple())))
    throw GroundError("cannot compare " + message_value_text(a) + " and " + message_value_text(b) + " with '" + op + "'");
  const int c = compare(a, b, op.c_str());
  if (op == "<"sv) return Value(c < 0);
  if (op == ">"sv) return Value(c > 0);
  if (op == "<="sv) return Value(c <= 0);
  return Value(c >= 0);
}

// The front end as the host of the evaluator of ground numbers: names,
// elements, fields and the other functions are its own, and so are its
// loops and its errors.
struct GroundHost {
  using Env = GroundEnv;
  // The evaluator whose names, leaves, loops and integer rules this host lends to the evaluator of
  // ground numbers.
  const GroundEvaluator& ev;
  Value value(const Value& node, codegen::NodeKind, GroundEnv& env) const { return ev.leaf_value(node, env); }
  bool integer_typed(const Value& node, codegen::NodeKind, const Value& v, GroundEnv& env) const {
    return ev.integer_typed(node, v, env);
  }
  Value others(const std::string& op, const Value& a, const Value& b) const { return text_operation(op, a, b); }
  [[noreturn]] void not_a_number(const std::string& what, const Value& v) const {
    throw GroundError(v.is_none() ? what : what + ", not " + message_value_text(v));
  }
  // Every value handed here is refused, with the message that truth() gives.
  bool truth_of(const Value& v) const { throw GroundError("expected a truth value, not " + message_value_text(v)); }
  template <class F>
  void for_each(const Value& node, GroundEnv& env, F&& body) const {
    // The node's "index_constraint" serves as the loop's filter, and the body gets the same `env`
    // the loop binds.
    ev.for_each(node.at(lit<"iterators">), node.get(lit<"index_constraint">), env, [&] { body(env); });
  }
  // Other errors are turned into GroundError with the same text, so callers catch a single type.
  [[noreturn]] void fail(const Error& e) const { throw GroundError(e.what()); }
};

// Arithmetic, logic, calls and aggregates are all evaluated by GroundNumbers with this evaluator
// as its host, which calls back into leaf_value and for_each.
Value GroundEvaluator::numbers(const Value& node, GroundEnv& env) const {
  GroundHost host{*this};
  return codegen::ground::GroundNumbers<GroundHost>(host).eval_held(node, env).value();
}

// Gives the integer GroundNumbers holds for a number result that is not a truth value and not
// typed integer, whole, and for which beyond_double() holds. Every other result gives nullopt.
std::optional<std::int64_t> GroundEvaluator::float_integer(const Value& node, GroundEnv& env) const {
  GroundHost host{*this};
  const codegen::ground::Ground g = codegen::ground::GroundNumbers<GroundHost>(host).eval(node, env);
  if (!g.is_number || g.is_truth || g.number.integer || !g.number.whole || !g.number.beyond_double())
    return std::nullopt;
  return g.number.i;
}

// Decides whether an int value counts as the model's integer type. Loop values, unknown names and
// most other nodes keep an int as given. A declared name or a tuple field counts only when its
// declared base type is Int, so an int read from a float declaration gives false. A value that is
// not an int always gives false.
bool GroundEvaluator::integer_typed(const Value& node, const Value& v, GroundEnv& env) const {
  if (!v.is_int()) return false;
  auto declared = [&](const std::string& name) {
    auto s = info_.symbols.find(name);
    if (s == info_.symbols.end()) return true;  // (a value of the front end's own: an int as given)
    return s->second.elem.base == BaseType::Int;
  };
  switch (codegen::kind_of(node)) {
    case codegen::NodeKind::Name:
    case codegen::NodeKind::NameReferenceIndex: {
      const Value* value = node.as_map().find(lit<"value">);
      const std::string& n = (value ? *value : node.at(lit<"name">)).as_text();
      if (env.find(n)) return true;  // a loop's integer
      return declared(n);
    }
    case codegen::NodeKind::IndexedName: {
      const std::string& n = node.at(lit<"name">).as_text();
      if (env.find(n)) return true;
      return declared(n);
    }
    case codegen::NodeKind::FieldAccess: {
      const Value& base = node.at(lit<"base">);
      const Value* type = base.is_map() ? base.as_map().find(lit<"sem_type">) : nullptr;
      auto tt = type && type->is_text() ? info_.tuple_types.find(type->as_text()) : info_.tuple_types.end();
      if (tt == info_.tuple_types.end()) return true;
      const std::string& f = node.at(lit<"field">).as_text();
      for (const FieldInfo& field : tt->second)
        if (field.name == f) return field.type.base == BaseType::Int;
      return true;
    }
    default:
      return true;  // card, ord, a tuple's component, ... (an int as given)
  }
}

// A plain value is returned as it is. check_stop runs at each node visited, so deep or long
// evaluations can be stopped.
Value GroundEvaluator::eval(const Value& node, GroundEnv& env) const {
  if (!node.is_map()) return node;  // a plain value (tuple literal elements)
  core::check_stop();
  using codegen::NodeKind;
  switch (codegen::kind_of(node)) {
    case NodeKind::Number:
    case NodeKind::StringLiteral:
    case NodeKind::NumberLiteralIndex:
      return node.at(lit<"value">);
    case NodeKind::BooleanLiteral:
      return Value(node.get(lit<"value">).truthy());
    case NodeKind::Name:
    case NodeKind::NameReferenceIndex: {
      const Value* value = node.as_map().find(lit<"value">);
      const std::string& n = (value ? *value : node.at(lit<"name">)).as_text();
      if (const Value* v = env.find(n)) return *v;
      return named(n);
    }
    case NodeKind::Paren:
      return eval(node.at(lit<"expression">), env);
    case NodeKind::Uminus:
    case NodeKind::Binop:
    case NodeKind::Not:
    case NodeKind::And:
    case NodeKind::Or:
    case NodeKind::Implies:
    case NodeKind::Conditional:
    case NodeKind::Minl:
    case NodeKind::Maxl:
    case NodeKind::Call:
    case NodeKind::Sum:
    case NodeKind::Aggregate:
      return numbers(node, env);
    case NodeKind::FieldAccess:
    case NodeKind::FieldAccessIndex:
      return field(node, env);
    case NodeKind::IndexedName:
      // Kept elements are matched by the address of their node map, so only nodes from the table
      // being read can match.
      if (reading_) {
        for (KeptElement& e : *reading_)
          if (e.node == &node.as_map()) return kept_element(e, node, env);
      }
      return indexed(node, env);
    case NodeKind::Subscript:
      return indexed(node, env);
    case NodeKind::TupleLiteral: {
      ValueVector out;
      for (const Value& e : node.at(lit<"elements">).as_list()) out.push_back(eval(e, env));
      return Value::tuple(std::move(out));
    }
    case NodeKind::RangeSpecifier:
      return members(node, env);
    default:
      return aggregate(node, env);
  }
}

// GroundNumbers calls back here for its leaves. Calls and aggregates are sent straight to call()
// and aggregate(), because eval would hand these kinds back to numbers() again.
Value GroundEvaluator::leaf_value(const Value& node, GroundEnv& env) const {
  switch (codegen::kind_of(node)) {
    case codegen::NodeKind::Call:
    case codegen::NodeKind::Minl:
    case codegen::NodeKind::Maxl:
      return call(node, env);
    case codegen::NodeKind::Sum:
    case codegen::NodeKind::Aggregate:
      return aggregate(node, env);
    default:
      return eval(node, env);
  }
}

// All subscripts are evaluated first, from left to right. A subscript on an expression builds its
// dimensions from "index_sets", where an empty name leaves that dimension counting from 1. A name
// bound in the loop is indexed without dimensions. Otherwise a computed table is tried first, and
// only then the named value.
Value GroundEvaluator::indexed(const Value& node, GroundEnv& env) const {
  std::vector<Value> idx;
  const ValueVector& subscripts = node.at(lit<"dimensions">).as_list();
  idx.reserve(subscripts.size());
  for (const Value& d : subscripts) idx.push_back(eval(d, env));
  if (kind_of(node) == "subscript") {
    Value dims = Value::list();
    const Value sets = node.get(lit<"index_sets">, Value::list());
    for (const Value& s : sets.as_list()) {
      auto sym = info_.symbols.find(s.as_text());
      bool range = sym != info_.symbols.end() && sym->second.kind == SymKind::Range;
      dims.as_list().push_back(s.as_text().empty() ? Value()
                                                   : Value::map({{lit<"type">, range ? "named_range_dimension"
                                                                                       : "named_set_dimension"},
                                                                 {lit<"name">, s}}));
    }
    return lookup_index("", eval(node.at(lit<"base">), env), dims, idx);
  }
  const std::string& n = node.at(lit<"name">).as_text();
  if (const Value* bound = env.find(n)) return lookup_index(n, *bound, Value(), idx);
  // a part computed entry by entry, read inside another
  if (std::optional<Value> v = computed_entry(n, idx)) return *v;
  Value dims;
  auto s = info_.symbols.find(n);
  if (s != info_.symbols.end()) {
    const Symbol& sym = s->second;
    // A tuple array is read over a single set dimension, its first index set.
    if (sym.kind == SymKind::TupleArray)
      dims = Value::list({Value::map({{lit<"type">, lit<"named_set_dimension">}, {lit<"name">, sym.index_sets[0]}})});
    else if (sym.decl.is_map())
      dims = sym.decl.get(lit<"dimensions">);
    // a tuple written with the key fields alone names the member with that key
    for (std::size_t k = 0; k < idx.size() && k < sym.index_sets.size(); ++k) {
      if (!idx[k].is_tuple() || sym.index_sets[k].empty()) continue;
      const std::string& set = sym.index_sets[k];
      // Only a tuple with exactly as many components as the set has key fields is taken as a key.
      // With key field {0} and member <"a", 5>, a[<"a">] reads a[<"a", 5>], and a missing key
      // throws.
      if (key_fields(set).size() != idx[k].size()) continue;
      const Value* member = member_by_key(set, idx[k]);
      if (!member)
        throw GroundError("no member of '" + set + "' has the key " + model_index_text(idx[k]) + " (in " + n + "[" +
                          model_index_text(idx[k]) + "])");
      idx[k] = *member;
    }
  }
  try {
    return lookup_index(n, s != info_.symbols.end() ? named(n, s->second) : named(n), dims, idx);
  } catch (GroundError& e) {
    // under the index that found nothing, with the loop values
    const Value& written = node.at(lit<"dimensions">);
    // Only the first error that carries a place is given its index node and loop values. A lookup
    // failing inside a nested read keeps the innermost place as the error passes outward.
    if (e.index_position >= 0 && !e.index_node && written.is_list() &&
        static_cast<std::size_t>(e.index_position) < written.size()) {
      e.index_node = identity(written.as_list()[static_cast<std::size_t>(e.index_position)]);
      e.loop_values = env.loop_text();
    }
    throw;
  }
}

}  // namespace ostrel::frontend
