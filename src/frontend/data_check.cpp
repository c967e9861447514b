#include "frontend/data_check.h"

#include "core/errors.h"
#include "frontend/value_index.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace ostrel::frontend {
namespace {

constexpr int kMaxDepth = 200;

// A value as the data writes it: tuples as <"a", 1>, a range as 1..3, a
// keyed array as #[a: 1]#.
std::string data_text(const Value& v) {
  if (!v.is_map()) return message_value_text(v);
  if (v.get("type") == "range_data") return data_text(v.get("start")) + ".." + data_text(v.get("end"));
  std::string out = "#[";
  bool first = true;
  for (const auto& [key, x] : v.as_map()) {
    out += (first ? "" : ", ") + data_text(key) + ": " + data_text(x);
    first = false;
  }
  return out + "]#";
}

std::string shown(const Value& v) {
  std::string r = data_text(v);
  if (r.size() > 60) r = r.substr(0, 57) + "...";
  return r;
}

[[noreturn]] void refuse(const std::string& what, const Value& v) {
  throw ShapeError("must be " + what + ", not " + shown(v));
}

class Conformer {
 public:
  Conformer(const ModelInfo& info, const NamedTuples* named, ValuePositions* positions, bool owned, bool model_value)
      : info_(info), named_(named), positions_(positions), owned_(owned), model_value_(model_value) {}

  Value value(const Value& v, const Shape& s, int depth = 0) {
    if (depth > kMaxDepth) throw ShapeError("is nested too deeply");
    if (s.dims > 0) return array(v, s, depth);
    if (s.is_set) return set(v, s, depth);
    return scalar(v, s.elem, depth);
  }

 private:
  Value set(const Value& v, const Shape& s, int depth) {
    if (!v.is_list()) refuse("a set { ... }", v);
    Shape member{s.elem, 0, false};
    // members of a tuple type with key fields: one member per key
    std::vector<std::size_t> key_fields;
    if (s.elem.base == BaseType::Tuple) {
      auto it = info_.tuple_types.find(s.elem.tuple);
      if (it != info_.tuple_types.end())
        for (std::size_t k = 0; k < it->second.size(); ++k)
          if (it->second[k].key) key_fields.push_back(k);
    }
    if (key_fields.empty()) {
      // members conformed in place, in the list itself when it is ours
      // alone, else in a copy; dropping a repeated member cannot fail: all
      // members first, then the repeats
      Value out = owned_ ? v : v.shallow_copy();
      ValueVector& items = out.as_list();
      for (std::size_t k = 0; k < items.size(); ++k) items[k] = item(v, k, items[k], member, depth + 1);
      drop_repeats(items);
      return out;
    }
    ValueVector out;
    out.reserve(v.size());
    // a set holds each member once: a repeated member is dropped
    ValueIndex seen;
    seen.reserve(v.size());
    ValueVector key_list;
    ValueIndex keys;
    for (const Value& m : v.as_list()) {
      Value x = value(m, member, depth + 1);
      auto at = [&](ShapeError e) {
        if (const SourcePos* pos = tuple_position(positions_, m)) e.at = *pos;
        return e;
      };
      std::size_t h = 0;
      const bool hashed = hash_of(x, h);
      if (hashed && seen.find(out, x, h) >= 0) continue;
      if (x.is_tuple() && x.size() > key_fields.back()) {
        ValueVector key;
        for (std::size_t k : key_fields) key.push_back(x.items()[k]);
        Value kv = Value::tuple(std::move(key));
        std::size_t kh = 0;
        if (hash_of(kv, kh)) {
          if (keys.find(key_list, kv, kh) >= 0)
            throw at(ShapeError("has two members with the key " + shown(kv.size() == 1 ? kv.items()[0] : kv) +
                                " (the second is " + shown(x) + ")"));
          key_list.push_back(std::move(kv));
          keys.add(key_list.size() - 1, kh);
        }
      }
      out.push_back(std::move(x));
      if (hashed) seen.add(out.size() - 1, h);
    }
    return Value::list(std::move(out));
  }

  // The hash of a set member; false for one that has none (a member
  // holding a set), which is kept as given.
  static bool hash_of(const Value& x, std::size_t& h) {
    if (x.is_list() || x.is_map()) return false;
    try {
      h = x.hash();
      return true;
    } catch (const TypeError&) {
      return false;
    }
  }

  // The order of two members when both are ints, texts, doubles other
  // than nan, or tuples of these (item by item, the shorter first): -1, 0
  // (equal) or 1; 2 for any other pair.
  static int member_order(const Value& a, const Value& b) {
    if (a.kind() != b.kind()) return 2;
    switch (a.kind()) {
      case Value::Kind::Int: {
        const std::int64_t x = a.as_int(), y = b.as_int();
        return x < y ? -1 : (y < x ? 1 : 0);
      }
      case Value::Kind::Double: {
        const double x = a.as_double(), y = b.as_double();
        return x < y ? -1 : (y < x ? 1 : (x == y ? 0 : 2));
      }
      case Value::Kind::Text: {
        const int c = a.as_text().compare(b.as_text());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
      }
      case Value::Kind::Tuple: {
        const ValueVector& x = a.as_tuple();
        const ValueVector& y = b.as_tuple();
        const std::size_t n = std::min(x.size(), y.size());
        for (std::size_t k = 0; k < n; ++k)
          if (const int c = member_order(x[k], y[k]); c != 0) return c;
        return x.size() < y.size() ? -1 : (y.size() < x.size() ? 1 : 0);
      }
      default:
        return 2;
    }
  }

  // Drops each member equal to one before it. Members written in
  // increasing order (data made by a program mostly are) have no repeats.
  static void drop_repeats(ValueVector& items) {
    const std::size_t n = items.size();
    std::size_t k = 1;
    while (k < n && member_order(items[k - 1], items[k]) == -1) ++k;
    if (k >= n) return;
    std::vector<std::size_t> hashes(n);
    std::vector<char> hashed(n);
    for (std::size_t i = 0; i < n; ++i) hashed[i] = hash_of(items[i], hashes[i]);
    ValueIndex seen;
    seen.reserve(n);
    constexpr std::size_t kAhead = 8;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (i + kAhead < n && hashed[i + kAhead]) seen.prefetch(hashes[i + kAhead]);
      if (hashed[i] && seen.find(items, items[i], hashes[i]) >= 0) continue;
      if (kept != i) items[kept] = std::move(items[i]);
      if (hashed[i]) seen.add(kept, hashes[i]);
      ++kept;
    }
    items.resize(kept);
  }

  bool is_named(const Value& v) const { return v.is_map() && named_ && named_->count(&v.as_map()); }

  // True when `items` are numbers that `s`, a scalar int or float, takes
  // as they are: the list conformed is the list itself.
  static bool leaves_fit(const ValueVector& items, const Shape& s, int depth) {
    if (s.dims != 0 || s.is_set || depth > kMaxDepth) return false;
    if (s.elem.base == BaseType::Int) {
      for (const Value& x : items)
        if (!x.is_int()) return false;
      return true;
    }
    if (s.elem.base == BaseType::Float) {
      for (const Value& x : items)
        if (!x.is_int() && !x.is_double()) return false;
      return true;
    }
    return false;
  }

  // True when every component is a plain number, text or boolean that its
  // field takes as it is: the tuple conformed is the tuple itself.
  static bool components_fit(const ValueVector& items, const std::vector<FieldInfo>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const FieldInfo& f = fields[i];
      const Value& x = items[i];
      if (f.dims != 0 || f.is_set) return false;
      switch (f.type.base) {
        case BaseType::Int:
          if (!x.is_int()) return false;
          break;
        case BaseType::Float:
          if (!x.is_int() && !x.is_double()) return false;
          break;
        case BaseType::String:
          if (!x.is_text()) return false;
          break;
        case BaseType::Bool:
          if (!x.is_bool()) return false;
          break;
        default:
          return false;
      }
    }
    return true;
  }

  Value array(const Value& v, const Shape& s, int depth) {
    Shape inner = s;
    --inner.dims;
    // Entries are conformed in place: in the list or keyed array itself
    // when it is ours alone (one that already fits is kept as it is), else
    // in a copy, so no model value shares a list with another.
    if (v.is_list()) {
      Value out = owned_ ? v : v.shallow_copy();
      ValueVector& items = out.as_list();
      if (owned_ && leaves_fit(items, inner, depth + 1)) return out;
      for (std::size_t k = 0; k < items.size(); ++k) items[k] = item(v, k, items[k], inner, depth + 1);
      return out;
    }
    if (v.is_map() && !is_named(v)) {
      Shape leaf = s;
      leaf.dims = 0;
      Value out = owned_ ? v : v.shallow_copy();
      for (auto& [k, x] : out.as_map().mutable_entries()) {
        // a key that is the tuple of all subscripts addresses a leaf (a row
        // is no leaf: its key is a member, #[ <"a", "x">: [1, 2] ]#)
        const bool row = !s.is_set && (x.is_list() || (x.is_map() && !is_named(x)));
        const bool all = s.dims > 1 && k.is_tuple() && static_cast<int>(k.size()) == s.dims && !row;
        x = value(x, all ? leaf : inner, depth + 1);
      }
      return out;
    }
    refuse("an array with " + std::to_string(s.dims) + " subscript(s) ([ ... ] or #[ ... ]#)", v);
  }

  // The item k of the data's list `list`, conformed; a fault of its own
  // (not of a tuple in it, which places itself) is placed at the item.
  Value item(const Value& list, std::size_t k, const Value& x, const Shape& s, int depth) {
    try {
      return value(x, s, depth);
    } catch (ShapeError& e) {
      if (!e.at && positions_)
        if (const SourcePos* pos = positions_->item(list, k)) e.at = *pos;
      throw;
    }
  }

  Value scalar(const Value& v, const TypeInfo& t, int depth) {
    // a truth is 0 or 1 where a number is declared (only the model writes
    // truths: a data file has none)
    if (v.is_bool() && (t.base == BaseType::Int || t.base == BaseType::Float))
      return Value(static_cast<std::int64_t>(v.as_bool()));
    switch (t.base) {
      case BaseType::Int:
        if (v.is_int()) return v;
        // a whole float within the 64-bit integers is that integer (9.2e18)
        if (std::int64_t whole = 0; v.is_double() && is_integral_double(v.as_double(), whole)) return Value(whole);
        refuse("an integer", v);
      case BaseType::Float:
        // kept as written: 500 and 500.0 are one value, and keys built
        // from tuples keep the data's spelling
        if (v.is_int() || v.is_double()) return v;
        refuse("a number", v);
      case BaseType::String:
        if (v.is_text()) return v;
        refuse("a text", v);
      case BaseType::Bool:
        if (v.is_bool()) return v;
        if (v.is_int() && (v.as_int() == 0 || v.as_int() == 1)) return Value(v.as_int() == 1);
        refuse("a boolean", v);
      case BaseType::Tuple:
        return tuple(v, t.tuple, depth);
      default:
        return v;
    }
  }

  // A fault inside a tuple the data file wrote is placed at that tuple (the
  // innermost one).
  Value tuple(const Value& v, const std::string& type, int depth) {
    const SourcePos* found = tuple_position(positions_, v);
    if (!found) return tuple_items(v, type, depth);
    const SourcePos pos = *found;
    Value out;
    try {
      out = tuple_items(v, type, depth);
    } catch (ShapeError& e) {
      if (!e.at) e.at = pos;
      throw;
    }
    positions_->note(out, pos);
    return out;
  }

  Value tuple_items(const Value& v, const std::string& type, int depth) {
    auto it = info_.tuple_types.find(type);
    if (it == info_.tuple_types.end()) return v;
    const std::vector<FieldInfo>& fields = it->second;
    ValueVector out;
    out.reserve(fields.size());
    if (is_named(v)) {
      const Map& m = v.as_map();
      for (const FieldInfo& f : fields) {
        const Value* x = m.find_text(f.name);
        if (!x) throw ShapeError("lacks the field '" + f.name + "' of tuple type '" + type + "'");
        out.push_back(component(*x, f, type, depth));
      }
      for (const auto& [k, x] : m) {
        bool known = false;
        for (const FieldInfo& f : fields) known = known || Value(f.name) == k;
        if (!known) throw ShapeError("has a field " + k.repr() + " that tuple type '" + type + "' does not have");
      }
      return Value::tuple(std::move(out));
    }
    // a component of a keyed tuple type may be given by its key alone: it
    // stays the tuple of its key values until a 'with' clause resolves it
    std::vector<const FieldInfo*> keys;
    for (const FieldInfo& f : fields)
      if (f.key) keys.push_back(&f);
    if (in_component_ && !keys.empty() && keys.size() < fields.size() &&
        (v.is_sequence() ? v.size() == keys.size() : keys.size() == 1)) {
      ValueVector key;
      for (std::size_t i = 0; i < keys.size(); ++i)
        key.push_back(value(v.is_sequence() ? v.items()[i] : v, Shape{keys[i]->type, keys[i]->dims, keys[i]->is_set},
                            depth + 1));
      return Value::tuple(std::move(key));
    }
    if (!v.is_sequence()) refuse("a tuple < ... > of type '" + type + "'", v);
    if (v.size() != fields.size())
      throw ShapeError("must be a tuple of " + std::to_string(fields.size()) + " components (type '" + type +
                       "'), not " + shown(v));
    if (v.is_tuple() && components_fit(v.as_tuple(), fields)) return v;
    for (std::size_t i = 0; i < fields.size(); ++i)
      out.push_back(component(v.items()[i], fields[i], type, depth));
    return Value::tuple(std::move(out));
  }

  Value component(const Value& x, const FieldInfo& f, const std::string& type, int depth) {
    bool outer = in_component_;
    in_component_ = f.dims == 0 && !f.is_set;
    Value out;
    const bool frozen = model_value_ && (f.dims > 0 || f.is_set) && x.is_tuple();
    try {
      out = value(frozen ? thawed_component(x, f.dims + (f.is_set ? 1 : 0)) : x, Shape{f.type, f.dims, f.is_set},
                  depth + 1);
    } catch (ShapeError& e) {
      in_component_ = outer;
      if (e.subject.empty()) e.subject = "field '" + f.name + "' of tuple '" + type + "'";
      throw;
    }
    in_component_ = outer;
    return f.dims > 0 || f.is_set ? frozen_component(out) : out;
  }

  const ModelInfo& info_;
  const NamedTuples* named_;
  ValuePositions* positions_;
  bool owned_;
  bool model_value_;
  bool in_component_ = false;  // conforming a tuple's component (not a set member)
};

}  // namespace

Value frozen_component(const Value& v) {
  if (!v.is_list() && !v.is_tuple()) return v;
  ValueVector items;
  items.reserve(v.size());
  for (const Value& x : v.items()) items.push_back(frozen_component(x));
  return Value::tuple(std::move(items));
}

Value thawed_component(const Value& v, int levels) {
  if (levels <= 0 || !v.is_tuple()) return v;
  ValueVector items;
  items.reserve(v.size());
  for (const Value& x : v.items()) items.push_back(thawed_component(x, levels - 1));
  return Value::list(std::move(items));
}

const void* ValuePositions::identity(const Value& v) {
  if (v.is_map()) return &v.as_map();
  if (v.is_tuple()) return &v.items();
  return nullptr;
}

void ValuePositions::note(const Value& v, SourcePos pos) {
  const void* key = identity(v);
  if (!key || !at_.emplace(key, pos).second) return;
  held_.push_back(v);
}

const SourcePos* ValuePositions::find(const Value& v) const {
  const void* key = identity(v);
  if (!key) return nullptr;
  auto it = at_.find(key);
  return it == at_.end() ? nullptr : &it->second;
}

void ValuePositions::note_items(const Value& list, std::vector<SourcePos> places) {
  if (!list.is_list() || !items_at_.emplace(&list.as_list(), std::move(places)).second) return;
  held_.push_back(list);
}

const SourcePos* ValuePositions::item(const Value& list, std::size_t k) const {
  if (!list.is_list()) return nullptr;
  auto it = items_at_.find(&list.as_list());
  return it == items_at_.end() || k >= it->second.size() ? nullptr : &it->second[k];
}

Value conform_value(const Value& v, const Shape& shape, const ModelInfo& info, const NamedTuples* named,
                    ValuePositions* positions, bool owned, bool model_value) {
  return Conformer(info, named, positions, owned, model_value).value(v, shape);
}

Value ordered_members(const Value& members, Symbol::Order order) {
  if (order == Symbol::Order::AsGiven || !members.is_list()) return members;
  // sorted: ascending; reversed: descending (tuples field by field, texts
  // by their bytes)
  ValueVector items = members.as_list();
  const bool ascending = order == Symbol::Order::Sorted;
  try {
    std::stable_sort(items.begin(), items.end(),
                     [ascending](const Value& a, const Value& b) { return ascending ? compare(a, b) < 0 : compare(b, a) < 0; });
  } catch (const TypeError&) {
    throw ShapeError("cannot be sorted: its members are not all numbers or all texts");
  }
  return Value::list(std::move(items));
}

Value ordered_sets(const Value& v, Symbol::Order order, int dims) {
  if (order == Symbol::Order::AsGiven) return v;
  if (dims <= 0) return ordered_members(v, order);
  if (v.is_list()) {
    Value out = v.shallow_copy();
    for (Value& x : out.as_list()) x = ordered_sets(x, order, dims - 1);
    return out;
  }
  if (v.is_map()) {
    Value out = v.shallow_copy();
    for (auto& [k, x] : out.as_map().mutable_entries()) {
      // a key that is the tuple of all subscripts addresses a set
      const bool all = dims > 1 && k.is_tuple() && static_cast<int>(k.size()) == dims;
      x = ordered_sets(x, order, all ? 0 : dims - 1);
    }
    return out;
  }
  return v;
}

// An array of tuples given as #[ key: row ]#, as the list of its rows in
// the order of the index set's members. A member of a set of tuples with
// key fields may be named by its key fields alone (#[ <"a", "x">: ... ]#).
// A key that is not a member is named before a member left without a row.
Value rows_in_index_order(const Value& keyed, const Value& members, const std::string& set,
                          const std::vector<std::size_t>& key_fields) {
  auto key_of = [&](const Value& m) {
    if (key_fields.empty() || !m.is_tuple() || m.size() <= key_fields.back()) return Value();
    ValueVector k;
    for (std::size_t f : key_fields) k.push_back(m.items()[f]);
    return Value::tuple(std::move(k));
  };
  ValueVector rows;
  Value missing;
  for (const Value& m : members.items()) {
    const Value* row = keyed.as_map().find(m);
    if (!row) {
      const Value k = key_of(m);
      if (!k.is_none()) row = keyed.as_map().find(k);
    }
    if (!row && missing.is_none()) missing = m;
    if (row) rows.push_back(*row);
  }
  if (keyed.size() != rows.size()) {
    Value member_keys = Value::map();
    for (const Value& m : members.items()) {
      member_keys.as_map().set(m, Value(true));
      const Value k = key_of(m);
      if (!k.is_none()) member_keys.as_map().set(k, Value(true));
    }
    for (const auto& [key, row] : keyed.as_map()) {
      if (member_keys.has(key)) continue;
      if (key.is_tuple() && !key_fields.empty() && key.size() == key_fields.size())
        throw ShapeError("has the key " + message_value_text(key) + ", but no member of '" + set +
                         "' has the key fields " + message_value_text(key));
      throw ShapeError("has the key " + message_value_text(key) + ", but " + message_value_text(key) +
                       " is not a member of '" + set + "'");
    }
    throw ShapeError("names a member of '" + set + "' twice (by the whole member and by its key fields)");
  }
  if (!missing.is_none()) throw ShapeError("has no row for " + message_value_text(missing) + ", a member of '" + set + "'");
  return Value::list(std::move(rows));
}

}  // namespace ostrel::frontend
