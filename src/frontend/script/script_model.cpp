/*
 * Gives execute blocks their view of the model's data. Dimension records become member lists or
 * set values, and zero values are built by nesting one list level per index set. AddedSets holds
 * one copy per set a block adds to, with a member-to-position index and, for keyed tuple sets, a
 * key-to-position index. A member added out of order only marks the copy unsorted; the sort waits
 * until settle or position reads by position. KeyedMembers builds a key index for a tuple set the
 * first time that set's list is searched.
 */
#include "frontend/script/script_model.h"

#include <algorithm>
#include <functional>

#include "frontend/ground_ops.h"
#include "frontend/interned.h"

namespace ostrel::frontend::script {

// A declaration with no list of dimension records gets one named-set record per index set.
Value dimensions_of(const Symbol& sym) {
  Value dims = sym.decl.get(lit<"dimensions">);
  if (dims.is_list()) return dims;
  dims = Value::list();
  for (const std::string& set : sym.index_sets)
    dims.as_list().push_back(Value::map({{lit<"type">, lit<"named_set_dimension">}, {lit<"name">, set}}));
  return dims;
}

Value dimension_members(const Value& dim, const GroundEvaluator& ev) {
  const std::string_view k = kind_of(dim);
  if (k == "named_set_dimension" || k == "named_range_dimension") {
    const Value& name = dim.at(lit<"name">);
    const Value* v = ev.value_of(name.as_text());
    if (!v) {
      // the reason it has none (a range too long to list, a missing item)
      GroundEnv env;
      // The result is discarded. If this evaluation returns without throwing, the generic error
      // below is thrown instead.
      ev.eval(Value::map({{lit<"type">, lit<"name">}, {lit<"value">, name}}), env);
    }
    if (!v || !v->is_list()) throw GroundError("the index set '" + name.as_text() + "' has no value");
    return *v;
  }
  // Any other record is read as a start..end range and listed in full, unlike in dimension_domain.
  GroundEnv env;
  Value range = Value::map({{lit<"type">, lit<"range_specifier">}, {lit<"start">, dim.at(lit<"start">)},
                            {lit<"end">, dim.at(lit<"end">)}});
  return ev.members(range, env);
}

SVal dimension_domain(const Value& dim, const GroundEvaluator& ev) {
  const std::string_view k = kind_of(dim);
  if (k == "named_set_dimension" || k == "named_range_dimension") {
    const std::string& n = dim.at(lit<"name">).as_text();
    std::int64_t lo = 0;
    std::int64_t hi = -1;
    // A range with known bounds stays unlisted, so a long range costs nothing here.
    if (ev.range_bounds(n, lo, hi)) return range_set(lo, hi);
    SVal set;
    set.kind = SVal::Set;
    set.value = dimension_members(dim, ev);
    return set;
  }
  GroundEnv env;
  return range_set(integer_of(ev.eval(dim.at(lit<"start">), env), "the start of a range"),
                   integer_of(ev.eval(dim.at(lit<"end">), env), "the end of a range"));
}

TypeInfo member_type(const Value& dim, const ModelInfo& info) {
  TypeInfo t;
  t.base = BaseType::Int;
  // Only a named set whose symbol is a Set gives its element type; ranges and unknown names
  // default to Int.
  if (kind_of(dim) == "named_set_dimension") {
    auto s = info.symbols.find(dim.at(lit<"name">).as_text());
    if (s != info.symbols.end() && s->second.kind == SymKind::Set) return s->second.elem;
  }
  return t;
}

Value zero_of(const TypeInfo& type, const ModelInfo& info) {
  if (type.base == BaseType::String) return Value("");
  if (type.base == BaseType::Float) return Value(0.0);
  if (type.base == BaseType::Tuple) {
    ValueVector fields;
    // a set field holds its members as a tuple: none
    for (const FieldInfo& f : info.tuple_types.at(type.tuple))
      fields.push_back(f.is_set ? Value::tuple() : zero_of(f.type, info));
    return Value::tuple(std::move(fields));
  }
  return Value(0);
}

Value zero_of(const Symbol& sym, const ModelInfo& info) {
  if (sym.kind == SymKind::Set) return Value::list();
  return zero_of(sym.elem, info);
}

Value zero_value(const Symbol& sym, const GroundEvaluator& ev, const ModelInfo& info) {
  Value dims = dimensions_of(sym);
  std::vector<Value> domains;
  for (const Value& d : dims.as_list()) domains.push_back(dimension_members(d, ev));
  // Builds one list level per dimension, e.g. domains of sizes 2 and 3 give two lists of three
  // zeros each. Every leaf is a separate zero_of result.
  std::function<Value(std::size_t)> fill = [&](std::size_t level) -> Value {
    if (level == domains.size()) return zero_of(sym, info);
    ValueVector out;
    out.reserve(domains[level].size());
    for (std::size_t k = 0; k < domains[level].size(); ++k) out.push_back(fill(level + 1));
    return Value::list(std::move(out));
  };
  return fill(0);
}

const Value* AddedSets::find(const std::string& name) const {
  auto it = sets_.find(name);
  return it == sets_.end() ? nullptr : &it->second.members;
}

std::size_t AddedSets::settle(const std::string& name, const Value& set) {
  auto it = sets_.find(name);
  // Returns 0 unless the caller holds this very copy's list, since another list's order is not
  // kept here.
  if (it == sets_.end() || !it->second.members.same_object(set)) return 0;
  return it->second.settle();
}

Value AddedSets::Copy::key_of(const Value& member) const {
  ValueVector k;
  for (std::size_t f : keys) k.push_back(member.as_tuple().at(f));
  return Value::tuple(std::move(k));
}

std::size_t AddedSets::Copy::settle() {
  if (!unsorted) return 0;
  unsorted = false;
  ValueVector& items = members.as_list();
  const bool ascending = order == Symbol::Order::Sorted;
  // The stable sort keeps members that compare equal in the order they were added. A reversed set
  // sorts descending by swapping the arguments.
  std::stable_sort(items.begin(), items.end(), [ascending](const Value& a, const Value& b) {
    return ascending ? compare(a, b) < 0 : compare(b, a) < 0;
  });
  // Both position maps are rewritten after the sort, so positions stored before it are
  // overwritten.
  for (std::size_t k = 0; k < items.size(); ++k) {
    index[items[k]] = k;
    if (!keys.empty()) by_key[key_of(items[k])] = k;
  }
  return items.size();
}

void AddedSets::start(const std::string& name, const Value& now, Symbol::Order order, std::vector<std::size_t> keys) {
  Copy c;
  // The members are copied into a new vector, so later adds change only this copy.
  c.members = Value::list(ValueVector(now.as_list()));
  c.keys = std::move(keys);
  c.order = order;  // (`now` is in that order: every value a set is given is put in it)
  for (std::size_t k = 0; k < c.members.size(); ++k) {
    const Value& m = c.members.as_list()[k];
    c.index.emplace(m, k);
    if (!c.keys.empty()) c.by_key.emplace(c.key_of(m), k);
  }
  sets_.emplace(name, std::move(c));
}

AddedSets::Added AddedSets::add(const std::string& name, Value member, Value& holder) {
  Copy& c = sets_.at(name);
  // A member already present is left alone, whatever its key.
  if (c.index.count(member)) return Added::AlreadyThere;
  if (!c.keys.empty()) {
    // The key takes the position the member will get from the push_back below.
    auto [at, fresh] = c.by_key.emplace(c.key_of(member), c.members.size());
    if (!fresh) {
      // On a key clash the existing member is handed back and the set is not changed.
      holder = c.members.as_list()[at->second];
      return Added::KeyTaken;
    }
  }
  ValueVector& items = c.members.as_list();
  if (c.order != Symbol::Order::AsGiven && !items.empty()) {
    // Only the last member is compared. For example, a sorted copy ending at 5 that gets 3 gives
    // step > 0 and is marked unsorted; its place is fixed at the next settle.
    const int step = compare(items.back(), member);
    if (c.order == Symbol::Order::Sorted ? step > 0 : step < 0) c.unsorted = true;
  }
  c.index.emplace(member, items.size());
  items.push_back(std::move(member));
  return Added::Yes;
}

std::optional<std::ptrdiff_t> AddedSets::position(const std::string& name, const Value& set, const Value& key,
                                                  std::size_t& sorted) {
  sorted = 0;
  auto it = sets_.find(name);
  // nullopt means `set` is not this copy, while -1 below means it is the copy but `key` is not a
  // member.
  if (it == sets_.end() || !it->second.members.same_object(set)) return std::nullopt;
  sorted = it->second.settle();
  auto hit = it->second.index.find(key);
  return hit == it->second.index.end() ? -1 : static_cast<std::ptrdiff_t>(hit->second);
}

const Value* KeyedMembers::find(const Value& set, const std::vector<std::size_t>& keys, const Value& key,
                                std::size_t& indexed) {
  indexed = 0;
  // Indexes are keyed by the list's address. operator[] creates an empty entry, and an owner that
  // is none marks the set as not yet indexed.
  Index& index = index_[set.list_ptr().get()];
  if (index.owner.is_none()) {
    // Holding the set keeps its list alive, so its address cannot be taken by another list while
    // the index is kept.
    index.owner = set;
    indexed = set.size();
    for (const Value& m : set.as_list()) {
      ValueVector k;
      for (std::size_t f : keys) k.push_back(m.as_tuple().at(f));
      // emplace keeps the first member when two members share a key.
      index.by_key.emplace(Value::tuple(std::move(k)), m);
    }
  }
  auto hit = index.by_key.find(key);
  return hit == index.by_key.end() ? nullptr : &hit->second;
}

}  // namespace ostrel::frontend::script
