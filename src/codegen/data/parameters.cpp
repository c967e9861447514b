// Parameter values: from the data dictionary (with list data turned into
// maps), from parameters declared with their values in the model, and the
// fields of tuple values.
#include <cmath>

#include "codegen/generator.h"
#include "core/int_range.h"

namespace ostrel::codegen {

namespace {

// A parameter's number as the look-up hands it on: a double, but for an
// integer a double does not hold, which stays exact (ExactNumber).
Value looked_up_number(const Value& v) {
  // An integer is handed to ExactNumber::of_int and its to_value result is returned; any other
  // value is read with as_double, so callers pass only numbers, and the is_int flag they set
  // beside it records which branch was taken.
  return v.is_int() ? ExactNumber::of_int(v.as_int()).to_value() : Value(v.as_double());
}

}  // namespace

namespace {

// _resolve_parameter tries the entry named name plus this suffix before the entry named name
// itself, so for p the data entry p__map wins over p.
const char* kMapSuffix = "__map";

// Numbers are never key-like, so a plain list of numbers such as [1, 2, 3, 4] is read as neither
// the flat nor the pair form.
bool is_key_like(const Value& v) { return v.is_text() || v.is_list() || v.is_tuple(); }

// A list key becomes a tuple, so a key written [i, j] matches the tuple key the look-up builds
// from several indices.
Value as_key(const Value& v) { return v.is_list() ? Value::tuple(v.as_list()) : v; }

// The flat form k1, v1, k2, v2, ... or the pair form [(k1, v1), ...] as a
// map; none when the list has neither form.
Value list_data_as_map(const Value& list) {
  const ValueVector& items = list.as_list();
  // The flat form needs an even count of at least two with a key-like item before each number:
  // ["a", 1, "b", 2] gives {"a": 1, "b": 2}, while ["a", 1, "b"] goes on to the pair test.
  bool flat = items.size() >= 2 && items.size() % 2 == 0;
  for (std::size_t i = 0; flat && i < items.size(); i += 2) {
    flat = is_key_like(items[i]) && items[i + 1].is_number();
  }
  if (flat) {
    Value out = Value::map();
    for (std::size_t i = 0; i < items.size(); i += 2) out.as_map().set(as_key(items[i]), items[i + 1]);
    return out;
  }
  // Every item must be a two-item sequence of a key-like value and a number; one failing item
  // gives none, and the caller then keeps the list. An empty list passes this loop and becomes an
  // empty map.
  for (const Value& pair : items) {
    if (!pair.is_sequence() || pair.items().size() != 2) return Value();
    const Value& k = pair.items()[0];
    const Value& v = pair.items()[1];
    if (!is_key_like(k) || !v.is_number()) return Value();
  }
  Value out = Value::map();
  for (const Value& pair : items) out.as_map().set(as_key(pair.items()[0]), pair.items()[1]);
  return out;
}

// The n-th character (code point) of a UTF-8 text.
Value nth_character(const std::string& s, std::int64_t n) {
  std::int64_t k = 0;
  for (std::size_t i = 0; i < s.size();) {
    // The byte length comes from the lead byte: at least 0xF0 is four bytes, 0xE0 three, 0xC0 two,
    // else one. For "héllo" and n = 2 the walk counts h (one byte) and é (two bytes), then returns
    // "l".
    std::size_t len = 1;
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0xF0) len = 4;
    else if (b >= 0xE0) len = 3;
    else if (b >= 0xC0) len = 2;
    if (k == n) return Value(s.substr(i, len));
    ++k;
    i += len;
  }
  // An n at or past the number of characters ends the walk here.
  throw IndexError("string index out of range");
}

// Python-style class text around type_name; it appears only in debug and error texts of the
// look-up.
std::string type_text(const Value& v) { return std::string("<class '") + v.type_name() + "'>"; }

}  // namespace

// ---- index texts

void SciPyCSCCodeGenerator::_note_symbolic_text(const Value& text) {
  // Only texts recorded here are evaluated as index expressions by _index_for_lookup; any other
  // text stays a literal key.
  if (text.is_text()) _symbolic_texts.insert(text.as_text());
}

bool SciPyCSCCodeGenerator::_is_symbolic_text(const Value& text) const {
  return text.is_text() && _symbolic_texts.count(text.as_text()) > 0;
}

Value SciPyCSCCodeGenerator::_index_for_lookup(const Value& idx, const Value& env) {
  // A noted symbolic text is evaluated under env; anything else, such as a literal set member "a"
  // or a number, is itself the key.
  return _is_symbolic_text(idx) ? _eval_index(idx, env) : idx;
}

// ---- data dictionary

Value SciPyCSCCodeGenerator::_convert_flat_kv_to_dict(const Value& param_data) {
  // This is stricter than list_data_as_map: it accepts only the flat form with text keys, and
  // returns none for a non-list, an odd count or fewer than two items.
  if (!param_data.is_list()) return Value();
  const ValueVector& items = param_data.as_list();
  if (items.size() < 2 || items.size() % 2 != 0) return Value();
  for (std::size_t i = 0; i < items.size(); i += 2) {
    if (!items[i].is_text() || !items[i + 1].is_number()) return Value();
  }
  Value out = Value::map();
  for (std::size_t i = 0; i < items.size(); i += 2) out.as_map().set(items[i], items[i + 1]);
  return out;
}

// The datum is found under name__map, else name. Indexed list data is turned into a map when it
// can be. A tuple-keyed map is tried with one joined key, then the indices are walked one level at
// a time. Any Error on the way falls through to the not-found path, which gives 0.0 or a
// ModelError.
LookupResult SciPyCSCCodeGenerator::_resolve_parameter(const Value& name, const Value& indices, const Value& env,
                                                       bool default_zero_if_missing) {
  if (!name.is_text()) throw TypeError(std::string("name must be str, not '") + name.type_name() + "'");
  if (!indices.is_list() && !indices.is_none()) {
    throw TypeError(std::string("indices must be a list or None, not '") + indices.type_name() + "'");
  }
  if (!env.is_map()) throw TypeError(std::string("env must be a dict, not '") + env.type_name() + "'");
  const std::string& n = name.as_text();
  // A reference, not a copy: the conversion below writes into the generator's own data dictionary.
  Map& data = data_dict.as_map();

  Value datum;
  if (const Value* mapped = data.find_text(n + kMapSuffix)) {
    datum = *mapped;
  } else {
    datum = data.get(name);
  }

  // Conversion happens only for an indexed look-up; an unindexed look-up leaves list data as it
  // is. A failure while converting is swallowed and the list kept.
  if (!indices.is_none() && datum.is_list()) {
    try {
      Value converted = list_data_as_map(datum);
      if (!converted.is_none()) {
        // The converted map is stored under name, so the next indexed look-up of name reads a map
        // and skips the conversion.
        data.set(name, converted);
        _debug([&] {
          return "[resolve_parameter] Converted flat KV list to dict for param '" + n + "': " + converted.str();
        });
        datum = converted;
      }
    } catch (const Error&) {
    }
  }
  _debug([&] {
    return "[resolve_parameter] Lookup param: " + n + ", indices=" + indices.str() + ", val=" + datum.str() +
           ", env=" + env.str();
  });

  // Classification of the value found; nullopt: not found.
  auto classify = [&](const Value& v, bool tuple_path) -> std::optional<LookupResult> {
    // Numbers go through looked_up_number with their int origin flagged; text, maps, lists and
    // tuples come back as they are. Another value, such as a bool or none, is accepted only on the
    // tuple-key path; on the walked path it counts as not found.
    if (v.is_number()) {
      _debug([&] { return "[resolve_parameter] Found numeric param: " + v.str(); });
      return LookupResult{false, looked_up_number(v), false, v.is_int()};
    }
    if (v.is_text()) {
      _debug([&] { return "[resolve_parameter] Found scalar indexed param: " + v.repr(); });
      return LookupResult{false, v, false};
    }
    if (v.is_map()) {
      _debug([&] { return "[resolve_parameter] Found dict param: " + v.str(); });
      return LookupResult{false, v, false};
    }
    if (v.is_sequence()) {
      _debug([&] { return "[resolve_parameter] Found list/tuple param: " + v.str(); });
      return LookupResult{false, v, false};
    }
    if (tuple_path) return LookupResult{false, v, false};
    return std::nullopt;
  };

  // Each KeyError, IndexError, TypeError or ValueError thrown inside this block is caught below,
  // and the call then continues to the not-found path.
  if (!indices.is_none() && !datum.is_none()) {
    try {
      const ValueVector& idx = indices.as_list();
      if (datum.is_map()) {
        // All indices are evaluated and joined into one tuple key: indices [i, j] with i = 1 and j
        // = "a" give the key (1, "a"). A single index that is already a tuple is the key itself. A
        // miss falls through to the per-level walk.
        if (_map_has_tuple_keys(datum)) {
          ValueVector evaluated;
          for (const Value& i : idx) evaluated.push_back(_index_for_lookup(i, env));
          const Value key = evaluated.size() == 1 && evaluated[0].is_tuple() ? evaluated[0] : Value::tuple(evaluated);
          if (const Value* hit = datum.as_map().find(key)) return *classify(*hit, true);
        }
      }
      // Each level consumes one index and replaces cur by the part it selects; after the last
      // index cur is the result.
      Value cur = datum;
      for (std::size_t level = 0; level < idx.size(); ++level) {
        Value ev = _index_for_lookup(idx[level], env);
        _debug([&] {
          return "[resolve_parameter] Index eval: idx=" + idx[level].str() + ", idx_eval=" + ev.str() +
                 ", v=" + cur.str() + ", env=" + env.str();
        });
        if (cur.is_map()) {
          _debug([&] {
            ValueVector keys;
            for (const auto& entry : cur.as_map()) keys.push_back(entry.first);
            return "[resolve_parameter] Dict lookup: v[" + ev.str() + "] (keys=" + Value::list(keys).str() + ")";
          });
          // A map level takes the entry under the evaluated index as it is, with no integer
          // conversion, so keys keep their own type.
          cur = cur.at(ev);
          continue;
        }
        if (cur.is_list()) {
          // List data over a named set is read at the member's position: for the set ["a", "b",
          // "c"] and the list [10, 20, 30], index "b" gives position 1 and so 20. A return of -1
          // means the index is not a member. A return of -2, meaning the members are unknown,
          // falls through to integer addressing.
          if (auto set_name = _set_dimension_name(name, level)) {
            // List data over a named set: the member's position in the set.
            const std::ptrdiff_t pos = _member_position(*set_name, ev);
            if (pos == -1) throw KeyError(ev);
            if (pos >= 0) {
              if (static_cast<std::size_t>(pos) >= cur.as_list().size()) throw IndexError("list index out of range");
              cur = cur.as_list()[static_cast<std::size_t>(pos)];
              continue;
            }
          }
        }
        // A whole double such as 3.0 becomes the integer 3. The 9.2e18 bound keeps the cast within
        // int64. A double such as 2.5 stays a double and is rejected just below.
        if (ev.is_double() && std::isfinite(ev.as_double()) && ev.as_double() == std::trunc(ev.as_double()) &&
            std::fabs(ev.as_double()) < 9.2e18) {
          ev = Value(static_cast<std::int64_t>(ev.as_double()));
        }
        if (!ev.is_integral()) {
          _debug([&] {
            return "[resolve_parameter] Non-int index: idx_eval=" + ev.str() + " (type=" + type_text(ev) + ")";
          });
          throw ValueError("an index of '" + n + "' is " + message_value_text(ev) + ", not an integer");
        }
        const std::int64_t at = ev.as_int();
        if (cur.is_list()) {
          // A list level counts from its declared start, which is 1 unless the dimension is a
          // range: with the default, index 3 reads the third item. An offset below zero or past
          // the end is refused, never wrapped around.
          const std::int64_t start = _list_level_start(name, level);
          const std::int64_t offset = position_from(at, start);
          const auto size = static_cast<std::int64_t>(cur.as_list().size());
          _debug([&] {
            return "[resolve_parameter] List lookup with start=" + std::to_string(start) + ": v[" +
                   std::to_string(offset) + "] (len=" + std::to_string(size) + ")";
          });
          // A position before the first is not found (no wrap-around).
          if (offset < 0 || offset >= size) throw IndexError("list index out of range");
          cur = cur.as_list()[static_cast<std::size_t>(offset)];
          continue;
        }
        _debug([&] {
          return "[resolve_parameter] List/dict lookup: v[" + ev.str() + "] (type=" + type_text(cur) + ")";
        });
        // Tuples are addressed from 0 with no declared start, unlike lists; text is addressed by
        // code point.
        if (cur.is_tuple()) {
          const auto size = static_cast<std::int64_t>(cur.as_tuple().size());
          if (at < 0 || at >= size) throw IndexError("tuple index out of range");
          cur = cur.as_tuple()[static_cast<std::size_t>(at)];
        } else if (cur.is_text()) {
          if (at < 0) throw IndexError("string index out of range");
          cur = nth_character(cur.as_text(), at);
        } else {
          throw TypeError(std::string("'") + cur.type_name() + "' object is not subscriptable");
        }
      }
      // A final value that classify rejects, such as none or a bool, falls through to the
      // not-found path like a failed walk.
      if (auto found = classify(cur, false)) return *found;
    } catch (const Error& e) {
      _debug([&] { return std::string("[resolve_parameter] Exception during lookup: ") + e.what(); });
    }
  } else if (indices.is_none() && !datum.is_none()) {
    // An unindexed map or list datum matches neither branch, so it is reported as not found.
    if (datum.is_bool() || datum.is_text()) {
      _debug([&] { return "[resolve_parameter] Found scalar non-numeric param: " + datum.repr(); });
      return {false, datum, false};
    }
    if (datum.is_int() || datum.is_double()) {
      _debug([&] { return "[resolve_parameter] Found scalar param: " + datum.str(); });
      return {false, looked_up_number(datum), false, datum.is_int()};
    }
  }

  _debug([&] { return "[resolve_parameter] Param not found: " + n + ", indices=" + indices.str(); });
  // The zero default serves only a declared parameter whose data lacks the
  // entry; an undeclared name stays an error.
  if (default_zero_if_missing && _is_declared_parameter(name)) return {false, Value(0.0), false};
  // with_no_entry attaches name and indices to the error, so a caller can tell which entry was
  // missing.
  throw with_no_entry(
      ModelError("Parameter or variable '" + n + "' with indices " + message_value_text(indices) +
                 " not found in environment."),
      name, indices);
}

std::optional<Value> SciPyCSCCodeGenerator::_set_dimension_name(const Value& name, std::size_t level) {
  // While the pass cache is active, the answer is kept per (name, level), including a nullopt
  // answer; otherwise it is recomputed on every call.
  if (_pass_cache.active && name.is_text()) {
    PassCache::Level& facts = _pass_cache.level(name.as_text(), level);
    if (!facts.set_name) facts.set_name = _set_dimension_name_uncached(name, level);
    return *facts.set_name;
  }
  return _set_dimension_name_uncached(name, level);
}

std::optional<Value> SciPyCSCCodeGenerator::_set_dimension_name_uncached(const Value& name, std::size_t level) {
  // Any Error while reading the declaration gives nullopt, and so does a level past the declared
  // dimensions or a dimension that is not a named set.
  try {
    const Value decl = _find_decl(name);
    const Value dims = decl.get("dimensions");
    if (!dims.is_list() || level >= dims.size()) return std::nullopt;
    const Value& dim = dims.items()[level];
    const Value kind = dim.get("type");
    if (kind != "named_set_dimension") return std::nullopt;
    // A set name that is an inline range keeps the range addressing.
    if (!_find_decl(dim.get("name"), "range_declaration_inline").is_none()) return std::nullopt;
    return dim.get("name");
  } catch (const Error&) {
    return std::nullopt;
  }
}

std::ptrdiff_t SciPyCSCCodeGenerator::_member_position(const Value& set_name, const Value& member) {
  // The member's position in the set, -1 when it is not a member, and -2 when the set name is not
  // text or its members cannot be found. The index is cached per set name and rebuilt when its
  // source changes: the data entry, else the model's declarations list.
  if (!set_name.is_text()) return -2;
  const Value* entry = data_dict.as_map().find(set_name);
  const Value source = entry && !entry->is_none() ? *entry : ast.get("declarations");
  MemberIndex& index = _member_indexes[set_name.as_text()];
  // A rebuild happens when the source is another object or its size has changed.
  if (!index.source.same_object(source) || index.size != source.size() || index.source.is_none()) {
    index = MemberIndex{};
    const auto members = _set_members(set_name);
    index.source = source.is_none() ? Value(false) : source;
    index.size = source.is_none() ? 0 : source.size();
    if (!members) return -2;
    index.members = Value::list(iterate(*members));
    const ValueVector& listed = index.members.as_list();
    // The walk runs backwards so that earlier positions overwrite later ones: members ["a", "b",
    // "a"] map "a" to 0.
    for (std::size_t i = listed.size(); i-- > 0;) {
      try {
        index.positions[listed[i]] = i;  // the first position wins
      } catch (const TypeError&) {
      }
    }
  }
  if (index.members.is_none()) return -2;
  try {
    const auto it = index.positions.find(member);
    return it == index.positions.end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
  } catch (const TypeError&) {
    const ValueVector& listed = index.members.as_list();
    for (std::size_t i = 0; i < listed.size(); ++i) {
      if (listed[i] == member) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
  }
}

bool SciPyCSCCodeGenerator::_map_has_tuple_keys(const Value& map) {
  // The answer is cached under the map's storage address and reused only while the cached Value is
  // the same object of the same size; it is true when any key is a tuple.
  const void* id = map.map_ptr().get();
  auto& slot = _tuple_keyed_maps[id];
  if (slot.first.same_object(map) && slot.second.first == map.size()) return slot.second.second;
  bool tuple_keyed = false;
  for (const auto& entry : map.as_map()) tuple_keyed = tuple_keyed || entry.first.is_tuple();
  slot = {map, {map.size(), tuple_keyed}};
  return tuple_keyed;
}

std::int64_t SciPyCSCCodeGenerator::_list_level_start(const Value& name, std::size_t level) {
  // This is cached like _set_dimension_name, per (name, level) while the pass cache is active.
  if (_pass_cache.active && name.is_text()) {
    PassCache::Level& facts = _pass_cache.level(name.as_text(), level);
    if (!facts.start) facts.start = _list_level_start_uncached(name, level);
    return *facts.start;
  }
  return _list_level_start_uncached(name, level);
}

std::int64_t SciPyCSCCodeGenerator::_list_level_start_uncached(const Value& name, std::size_t level) {
  // The start is a range_index dimension's own start, or the start of the inline range a named
  // range dimension refers to. Bounds are evaluated with no environment, so loop variables are
  // never seen. Every other case, and any Error, gives 1.
  try {
    const Value decl = _find_decl(name);
    const Value dims = decl.get("dimensions");
    if (!dims.is_list() || level >= dims.size()) return 1;
    const Value& dim = dims.items()[level];
    const Value kind = dim.get("type");
    if (kind == "range_index") return _range_bound(dim.at("start"), Value(), "the start of a range");
    if (kind == "named_range_dimension") {
      const Value range = _find_decl(dim.get("name"), "range_declaration_inline");
      if (!range.is_none()) return _range_bound(range.at("start"), Value(), "the start of a range");
    }
  } catch (const Error&) {
  }
  return 1;
}

// ---- parameters declared with their values

std::int64_t SciPyCSCCodeGenerator::_declared_position(const Value& dim, const Value& index) {
  // A named set gives the member position (-1 or -2 when absent). A range, inline or named, gives
  // the offset from its start, and -1 when the range is unknown, the index is not integral or it
  // lies outside start..end. For the range 2..5, index 4 reads the third item and 6 gives -1.
  const Value kind = dim.get("type");
  if (kind == "named_set_dimension") return _member_position(dim.get("name"), index);
  Value range = dim;
  if (kind == "named_range_dimension") range = _find_decl(dim.get("name"), "range_declaration_inline");
  if (!range.is_map() || !range.has("start") || !range.has("end") || !index.is_integral()) return -1;
  const std::int64_t start = _range_bound(range.at("start"), Value(), "the start of a range");
  const std::int64_t end = _range_bound(range.at("end"), Value(), "the end of a range");
  const std::int64_t i = index.as_int();
  if (i < start || i > end) return -1;
  return position_from(i, start);
}

// The name's declarations are scanned in model order. A parameter_inline match returns its value
// whatever the indices are. An indexed declaration is tried only when indices are given. A
// declaration whose walk throws or ends on a non-number is skipped for the next one, and when none
// gives a number the result is a ModelError.
LookupResult SciPyCSCCodeGenerator::_resolve_ast_parameter(const Value& name, const Value& indices) {
  if (!name.is_text()) throw TypeError(std::string("name must be str, not '") + name.type_name() + "'");
  if (!indices.is_list() && !indices.is_none()) {
    throw TypeError(std::string("indices must be a list or None, not '") + indices.type_name() + "'");
  }
  const Value decls = _find_decls(name);  // this name's declarations, in model order
  for (const Value& decl : decls.items()) {
    const Value kind = decl.get("type");
    if (kind == "parameter_inline" && decl.get("name") == name) {
      const Value& v = decl.at("value");
      return {false, v.is_int() ? looked_up_number(v) : Value(v.to_double()), false, v.is_int()};
    }
    if (kind != "parameter_inline_indexed" || indices.is_none() || decl.get("name") != name) continue;
    try {
      Value v = decl.at("value");
      const Value dims = decl.get("dimensions");
      std::size_t level = 0;
      for (const Value& raw : indices.as_list()) {
        // Indices are evaluated with an empty environment, so no loop value is visible to them
        // here.
        const Value ev = _index_for_lookup(raw, Value::map());
        // a list is read at the index's place in its declared set or range
        // (an index outside them has no value), counted from 1 where the
        // declaration names none
        const Value dim = dims.is_list() && level < dims.size() ? dims.items()[level] : Value();
        ++level;
        if (v.is_list() && !dim.is_none()) {
          const std::int64_t pos = _declared_position(dim, ev);
          if (pos < 0 || pos >= static_cast<std::int64_t>(v.as_list().size())) throw IndexError("list index out of range");
          v = v.as_list()[static_cast<std::size_t>(pos)];
        } else if (v.is_list() && ev.is_integral()) {
          const std::int64_t pos = position_from(ev.as_int(), 1);  // counted from 1
          if (pos < 0 || pos >= static_cast<std::int64_t>(v.as_list().size())) throw IndexError("list index out of range");
          v = v.as_list()[static_cast<std::size_t>(pos)];
        } else if (v.is_map()) {
          v = v.at(ev);
        } else if (v.is_tuple() && ev.is_integral()) {
          const std::int64_t pos = ev.as_int();
          if (pos < 0 || pos >= static_cast<std::int64_t>(v.as_tuple().size())) throw IndexError("tuple index out of range");
          v = v.as_tuple()[static_cast<std::size_t>(pos)];
        } else {
          throw TypeError("value cannot be indexed that way");
        }
      }
      // A walk that ends on something other than a number returns nothing and moves on to the next
      // declaration.
      if (v.is_number()) return {false, looked_up_number(v), false, v.is_int()};
    } catch (const Error&) {
    }
  }
  throw with_no_entry(
      ModelError("AST parameter '" + name.str() + "' with indices " + message_value_text(indices) + " not found."),
      name, indices);
}

// ---- tuple fields

Value SciPyCSCCodeGenerator::_resolve_tuple_field(const Value& tuple_type, const Value& field, const Value& tuple_val) {
  // A field's position is its place in the tuple type's field list. A tuple value is read at that
  // position and a map value by the field name. Without tuple_types, or for an unknown type, an
  // absent field or another kind of value, the result is none. For fields [x, y], field y and
  // value (3, 4), the result is 4.
  if (!tuple_types || !tuple_types->is_map() || tuple_type.is_list() || tuple_type.is_map()) return Value();
  const Value* fields = tuple_types->as_map().find(tuple_type);
  if (!fields) return Value();
  std::size_t pos = 0;
  for (const Value& rec : fields->items()) {
    if (rec.at("name") == field) {
      if (tuple_val.is_tuple()) {
        if (pos >= tuple_val.as_tuple().size()) throw IndexError("tuple index out of range");
        return tuple_val.as_tuple()[pos];
      }
      if (tuple_val.is_map() && !field.is_list() && !field.is_map() && tuple_val.has(field)) return tuple_val.at(field);
      return Value();
    }
    ++pos;
  }
  return Value();
}

}  // namespace ostrel::codegen
