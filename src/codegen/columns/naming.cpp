// Variable keys: the one key builder, the column registry that indexes
// keys by owner, and the name builder for indexed references.
#include "codegen/generator.h"

#include <cmath>

namespace ostrel::codegen {

namespace {

// Drops every '(' and ')' and keeps all other characters in order, so "x[(1, 2)]" becomes "x[1,
// 2]" and a tuple written with or without parentheses gives the same text.
std::string without_parens(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    if (ch != '(' && ch != ')') out += ch;
  }
  return out;
}

// Joins the owner and the parenthesis-free key with the ASCII unit separator byte, so the owner
// and the key text remain two distinct parts of one lookup slot.
std::string paren_blind_slot(const std::string& owner, const std::string& key) {
  return owner + '\x1f' + without_parens(key);
}

}  // namespace

// Makes equal index values give equal key text: true and false become 1 and 0, and a finite whole
// double becomes an int64, so 3.0 and 3 build the same key. The 9.2e18 limit stays below the int64
// maximum, so the cast is defined. Tuples are normalized member by member, and every other value
// passes through unchanged.
Value SciPyCSCCodeGenerator::_normalize_key_index(const Value& v) {
  if (v.is_bool()) return Value(static_cast<std::int64_t>(v.as_bool() ? 1 : 0));
  if (v.is_double()) {
    const double d = v.as_double();
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18) return Value(static_cast<std::int64_t>(d));
    return v;
  }
  if (v.is_tuple()) {
    ValueVector items;
    items.reserve(v.as_tuple().size());
    for (const Value& x : v.as_tuple()) items.push_back(_normalize_key_index(x));
    return Value::tuple(std::move(items));
  }
  return v;
}

// With tuple_member set and a single value, a tuple member gives the bracketed form
// "name[<literal>]" and any other member gives "name_<member>". Otherwise each normalized value is
// appended after "name_", separated by '_': name "x" with [1, 2.0] gives "x_1_2", and no values
// gives "x_".
std::string SciPyCSCCodeGenerator::_make_var_key(const std::string& name, const Value& index_values,
                                                 bool tuple_member) {
  const ValueVector& values = index_values.items();
  if (tuple_member && values.size() == 1) {
    const Value member = _normalize_key_index(values[0]);
    if (member.is_tuple()) return name + "[" + member.literal() + "]";
    return name + "_" + member.str();
  }
  std::string key = name + "_";
  bool first = true;
  for (const Value& v : values) {
    if (!first) key += '_';
    first = false;
    key += _normalize_key_index(v).str();
  }
  return key;
}

std::uint32_t SciPyCSCCodeGenerator::_owner_id(const std::string& owner) {
  // Columns come in runs of one owner: the last one is the likely one.
  if (!_owner_names.empty() && _owner_names.back() == owner) return static_cast<std::uint32_t>(_owner_names.size() - 1);
  // Ids are handed out densely in first-seen order, and _owner_names[id] always holds the owner of
  // that id, because a name is appended only when try_emplace added it.
  const auto [it, added] = _owner_ids.try_emplace(owner, static_cast<std::uint32_t>(_owner_names.size()));
  if (added) _owner_names.push_back(owner);
  return it->second;
}

std::size_t SciPyCSCCodeGenerator::_register_column(const Value& var_names_list, const std::string& key,
                                                    const std::string& owner, bool known_absent) {
  // A key that is already present comes back as nullopt, and the owner index is caught up only on
  // this failing path so the message can name the first declarer. A key that entered var_indices
  // without registration has no owner, so the key itself is named in its place.
  if (const auto pos = _register_new_column(var_names_list, key, owner, known_absent)) return *pos;
  _index_column_owners();
  const auto it = _column_owner_ids.find(key);
  const std::string other = it == _column_owner_ids.end() ? key : _owner_names[it->second];
  throw ModelError("Duplicate variable key '" + key + "': declared by '" + owner + "' and by '" + other + "'");
}

// A single tuple index is written as-is inside the brackets. Any other list, including a single
// scalar, is wrapped in one tuple literal, so the result cannot take the underscore form that
// collided.
std::string SciPyCSCCodeGenerator::_bracketed_var_key(const std::string& owner, const ValueVector& index_values) {
  ValueVector values;
  values.reserve(index_values.size());
  for (const Value& v : index_values) values.push_back(_normalize_key_index(v));
  if (values.size() == 1 && values[0].is_tuple()) return owner + "[" + values[0].literal() + "]";
  return owner + "[" + Value::tuple(std::move(values)).literal() + "]";
}

std::size_t SciPyCSCCodeGenerator::_register_renamed_column(const Value& var_names_list, const std::string& key,
                                                            const std::string& owner,
                                                            const ValueVector& index_values) {
  // Registers the bracketed form under the same owner in place of the colliding plain key. If the
  // bracketed key is also taken, _register_column throws ModelError. The plain key is remembered
  // in _renamed_keys.
  const std::size_t pos = _register_column(var_names_list, _bracketed_var_key(owner, index_values), owner);
  _renamed_keys.insert(key);
  return pos;
}

std::optional<std::size_t> SciPyCSCCodeGenerator::_register_new_column(const Value& var_names_list,
                                                                       const std::string& key,
                                                                       const std::string& owner, bool known_absent) {
  Map& indices = var_indices.as_map();
  ValueVector& names = var_names_list.as_list();
  // The new column's position is the length of the name list before the push, and that position is
  // the value stored under the key, so var_indices and the name list must grow in step.
  const std::size_t pos = names.size();
  Value key_value(key);
  // known_absent skips the presence check because the caller has already shown the key is new.
  // Otherwise insert_new refuses an existing key, and nothing is changed before the nullopt is
  // returned.
  if (known_absent) {
    indices.append_absent(key_value, Value::from_size(pos));
  } else if (!indices.insert_new(key_value, Value::from_size(pos))) {
    return std::nullopt;
  }
  names.push_back(key_value);
  // Records which map received the first registration. Once a registration lands in a different
  // map object, _registered_elsewhere stays set, and _owner_id_of gives up its position shortcut
  // for good.
  if (_registered_columns.empty() && !_registered_elsewhere) {
    _registered_into = var_indices;
  } else if (!var_indices.same_object(_registered_into)) {
    _registered_elsewhere = true;
  }
  // _registration_at maps a column position to its entry in _registered_columns. Positions filled
  // without registration keep kNotRegistered.
  if (_registration_at.size() <= pos) _registration_at.resize(pos + 1, kNotRegistered);
  _registration_at[pos] = static_cast<std::uint32_t>(_registered_columns.size());
  const std::uint32_t owner_id = _owner_id(owner);
  _registered_columns.emplace_back(std::move(key_value), owner_id);
  return pos;
}

// Returns true only when no text key already in var_indices starts with "name_", which lets the
// caller append a block of keys without looking each one up. A map that already has a key index
// gets false, so the checked insertion is used instead.
bool SciPyCSCCodeGenerator::_block_keys_are_new(const std::string& name) {
  const Map& indices = var_indices.as_map();
  if (indices.indexed()) return false;
  // Recorded blocks describe one map object, so they are dropped when var_indices is another
  // object.
  if (!_unindexed_blocks_map.same_object(var_indices)) {
    _unindexed_blocks.clear();
    _unindexed_blocks_map = var_indices;
  }
  const std::string prefix = name + "_";
  const auto& entries = indices.entries();
  auto starts_with = [](std::string_view text, std::string_view head) {
    return text.size() >= head.size() && text.compare(0, head.size(), head) == 0;
  };
  std::size_t at = 0;
  for (const UnindexedBlock& block : _unindexed_blocks) {
    // a block whose entries moved (the map was changed from outside) is
    // not trusted: every key is looked at then
    if (block.end > entries.size() || block.begin < at) return false;
    if (!entries[block.begin].first.is_text() || !starts_with(entries[block.begin].first.as_text(), block.prefix) ||
        !entries[block.end - 1].first.is_text() || !starts_with(entries[block.end - 1].first.as_text(), block.prefix)) {
      return false;
    }
    // If either prefix starts the other, a recorded block could hold clashing keys. For example,
    // block "x_" holds "x_1_2", which a new name "x_1" would also produce. So the block cannot be
    // skipped, and the method answers false.
    if (starts_with(block.prefix, prefix) || starts_with(prefix, block.prefix)) return false;
    // Only the keys between recorded blocks are scanned. Each block is skipped whole, which needs
    // the blocks to be in entry order and not to overlap, as checked above.
    for (; at < block.begin; ++at) {
      const Value& key = entries[at].first;
      if (key.is_text() && starts_with(key.as_text(), prefix)) return false;
    }
    at = block.end;
  }
  // The keys after the last recorded block, or all keys when no block is recorded, are scanned one
  // by one.
  for (; at < entries.size(); ++at) {
    const Value& key = entries[at].first;
    if (key.is_text() && starts_with(key.as_text(), prefix)) return false;
  }
  return true;
}

std::optional<std::uint32_t> SciPyCSCCodeGenerator::_owner_id_of(const std::string& key) const {
  if (!_registered_elsewhere && var_indices.is_map() && var_indices.same_object(_registered_into)) {
    // Every registered key is in this map (registrations never replace an
    // entry), at the position it was registered at unless that entry was
    // rewritten since: then the key-to-owner map below decides.
    const Value* at = var_indices.as_map().find_text(key);
    if (!at) return std::nullopt;
    // The stored value must be a non-negative int within _registration_at. The registered text
    // must also equal the key, because the position could now hold a key registered later.
    if (at->is_int() && at->as_int() >= 0 && static_cast<std::uint64_t>(at->as_int()) < _registration_at.size()) {
      const std::uint32_t r = _registration_at[static_cast<std::size_t>(at->as_int())];
      if (r != kNotRegistered && _registered_columns[r].first.as_text() == key) return _registered_columns[r].second;
    }
  }
  // The fallback needs the owner index caught up with every registration. A key that was never
  // registered has no owner here.
  _index_column_owners();
  const auto it = _column_owner_ids.find(key);
  if (it == _column_owner_ids.end()) return std::nullopt;
  return it->second;
}

void SciPyCSCCodeGenerator::_index_column_owners() const {
  // In registration order, so the first owner of a key stays its owner.
  for (; _owners_indexed < _registered_columns.size(); ++_owners_indexed) {
    // The map keys are string_views into the text held by _registered_columns, so that text must
    // outlive the entries. The const method advances the _owners_indexed cursor, so each
    // registration is indexed once.
    const auto& [column, id] = _registered_columns[_owners_indexed];
    _column_owner_ids.emplace(std::string_view(column.as_text()), id);
  }
}

// Unowned keys: those that entered var_indices without _register_column.
// Two walks over them keep their own places: the paren-blind index takes
// them only when it is consulted (after the registered columns before
// them), the name set whenever a look-up asks.
void SciPyCSCCodeGenerator::_follow_var_indices() {
  // The same map object needs no reset. Another object restarts both walks, because their cursors
  // count entries of the old map.
  if (_synced_indices.same_object(var_indices)) return;
  _synced_indices = var_indices;
  _registry_synced = 0;
  _names_synced = _names_cursor = 0;
}

void SciPyCSCCodeGenerator::_sync_column_registry() {
  _follow_var_indices();
  _index_column_owners();
  const auto& entries = var_indices.as_map().entries();
  // A cursor past the end means the map has fewer entries than were walked, so the walk starts
  // again from the first entry.
  if (_registry_synced > entries.size()) _registry_synced = 0;
  for (; _registry_synced < entries.size(); ++_registry_synced) {
    const Value& k = entries[_registry_synced].first;
    // Registered keys are skipped because _paren_blind_column enters them under their real owner.
    // Non-text keys cannot name a column.
    if (!k.is_text() || _column_owner_ids.count(k.as_text())) continue;
    // Owner unknown: any prefix that ends before an underscore may own it.
    const std::string& key = k.as_text();
    // For example, the unowned key "y_a_1" is entered under the candidate owners "y" and "y_a".
    // emplace keeps the first key to reach each slot.
    for (std::size_t cut = key.find('_'); cut != std::string::npos; cut = key.find('_', cut + 1)) {
      _paren_blind_keys.emplace(paren_blind_slot(key.substr(0, cut), key), key);
    }
  }
}

// Answers whether name could own a column. That is true for a registered owner, for a whole
// unowned key or any prefix of it ending before an underscore, and for a name declared as
// dvar_indexed. Otherwise false is returned and may be remembered.
bool SciPyCSCCodeGenerator::_may_name_columns(const Value& name) {
  const std::string& n = name.as_text();
  // While the passes run, a name found without columns stays so until a
  // column enters var_indices (the only way to a new owner or unowned name).
  const bool memo = _pass_cache.active && _synced_indices.same_object(var_indices) &&
                    _pass_cache.no_columns_stamp == var_indices.as_map().size();
  if (memo && _pass_cache.no_columns.count(n)) return false;
  if (_owner_ids.count(n)) return true;
  _follow_var_indices();
  const auto& entries = var_indices.as_map().entries();
  // As in _sync_column_registry, a map that shrank below the cursor restarts the walk, along with
  // the registered-key cursor.
  if (_names_synced > entries.size()) _names_synced = _names_cursor = 0;
  for (; _names_synced < entries.size(); ++_names_synced) {
    const Value& k = entries[_names_synced].first;
    if (!k.is_text()) continue;
    // Registered keys enter var_indices in registration order and share
    // their text with _registered_columns: mostly an address comparison.
    if (_names_cursor < _registered_columns.size() &&
        &_registered_columns[_names_cursor].first.as_text() == &k.as_text()) {
      ++_names_cursor;
      continue;
    }
    // The address test can miss a registered key, for example after registrations into another
    // map. The owner index then settles whether the key is owned.
    _index_column_owners();
    if (_column_owner_ids.count(k.as_text())) continue;
    const std::string& key = k.as_text();
    _unowned_names.insert(key);
    for (std::size_t cut = key.find('_'); cut != std::string::npos; cut = key.find('_', cut + 1)) {
      _unowned_names.insert(key.substr(0, cut));
    }
  }
  if (_unowned_names.count(n)) return true;
  if (_find_decl(name).get("type") == "dvar_indexed") return true;
  // A memo from another map or size is cleared and restamped before this name is added.
  if (_pass_cache.active) {
    if (!memo) {
      _pass_cache.no_columns.clear();
      _pass_cache.no_columns_stamp = var_indices.as_map().size();
    }
    _pass_cache.no_columns.insert(n);
  }
  return false;
}

bool SciPyCSCCodeGenerator::_column_owner_matches(const std::string& key, const std::string& name) {
  const std::optional<std::uint32_t> id = _owner_id_of(key);
  // A key with no known owner, one that entered var_indices without registration, matches any
  // name.
  return !id || _owner_names[*id] == name;
}

// Finds a column of owner name whose key equals key once parentheses are ignored. With owner "x",
// "x[(1, 2)]" and "x[1, 2]" share a slot, and the first column entered under that slot is
// returned.
std::optional<std::string> SciPyCSCCodeGenerator::_paren_blind_column(const std::string& name,
                                                                      const std::string& key) {
  // Registered columns enter the index in registration order, before the
  // unowned ones found since the last look-up.
  for (; _paren_blind_done < _registered_columns.size(); ++_paren_blind_done) {
    const auto& [column, id] = _registered_columns[_paren_blind_done];
    _paren_blind_keys.emplace(paren_blind_slot(_owner_names[id], column.as_text()), column.as_text());
  }
  // Called after the registered columns are entered, so that through this path a registered column
  // takes a slot ahead of any unowned key found in the same look-up.
  _sync_column_registry();
  const auto it = _paren_blind_keys.find(paren_blind_slot(name, key));
  if (it == _paren_blind_keys.end()) return std::nullopt;
  return it->second;
}

// Turns a column position into model text such as "x[2][a]" using its owner's layout. Every case
// the layout cannot vouch for returns the stored key: no owner, no layout, an overflowing or
// non-positive dimension size, an offset outside the block, or a declared column count that
// differs from the layout's product.
std::string SciPyCSCCodeGenerator::_column_model_text(std::int64_t col) {
  const std::string key = var_names.items().at(static_cast<std::size_t>(col)).str();
  const std::optional<std::uint32_t> id = _owner_id_of(key);
  if (!id) return key;
  const std::string& owner = _owner_names[*id];
  const auto layout_it = _indexed_layouts.find(owner);
  if (layout_it == _indexed_layouts.end()) return key;
  const IndexedLayout& layout = layout_it->second;
  // the columns of the declaration lie in product order from `first`, the
  // last dimension varying fastest
  std::int64_t offset = col - layout.first;
  std::int64_t count = 1;
  for (const IndexedLayout::Dim& d : layout.dims)
    if (d.size <= 0 || __builtin_mul_overflow(count, d.size, &count)) return key;
  const auto declared = _declared_column_counts.find(owner);
  if (offset < 0 || offset >= count || declared == _declared_column_counts.end() || declared->second != count)
    return key;
  std::vector<std::int64_t> at(layout.dims.size());
  // Mixed-radix decomposition, with the last dimension fastest: for sizes 3 and 4 and offset 7,
  // at[1] = 7 % 4 = 3, the offset becomes 1, then at[0] = 1.
  for (std::size_t d = layout.dims.size(); d-- > 0;) {
    at[d] = offset % layout.dims[d].size;
    offset /= layout.dims[d].size;
  }
  // The member-by-position tables are built once per owner. An integer-range dimension keeps an
  // empty table, because its value is start + position.
  auto [members, fresh] = _layout_members.try_emplace(owner);
  if (fresh) {
    for (const IndexedLayout::Dim& d : layout.dims) {
      ValueVector by_position(d.integer_range ? 0 : static_cast<std::size_t>(d.size));
      if (!d.integer_range)
        for (const auto& [member, position] : d.position) by_position.at(static_cast<std::size_t>(position)) = member;
      members->second.push_back(std::move(by_position));
    }
  }
  std::string out = owner;
  for (std::size_t d = 0; d < layout.dims.size(); ++d) {
    const Value v = layout.dims[d].integer_range ? Value(layout.dims[d].start + at[d])
                                                 : members->second[d][static_cast<std::size_t>(at[d])];
    if (v.is_none()) return key;  // a member with no position (a list)
    out += "[" + model_index_text(v) + "]";
  }
  return out;
}

// Returns the owner's name, or an empty Value when the key has no known owner.
Value SciPyCSCCodeGenerator::_column_owner(const std::string& key) const {
  const std::optional<std::uint32_t> id = _owner_id_of(key);
  return id ? Value(_owner_names[*id]) : Value();
}

}  // namespace ostrel::codegen

namespace ostrel::codegen {

namespace {

bool has_kind(const Value& v, const char* kind) {
  // True only when v has a "type" entry whose text equals kind.
  const Value* type = v.find_text("type");
  return type && type->equals_text(kind);
}

Value unwrap_eval_pair(const Value& v) {
  // A 2-tuple whose first element is a map is reduced to its second element. Any other value is
  // returned as it is.
  if (v.is_tuple() && v.as_tuple().size() == 2 && v.as_tuple()[0].is_map()) return v.as_tuple()[1];
  return v;
}

// Joins the values' text with '_' and does no normalization. An empty list gives "".
std::string join_plain(const ValueVector& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += '_';
    out += values[i].str();
  }
  return out;
}

}  // namespace

// Builds each index value: a number literal's own value, else the given evaluator, else the
// environment entry for the index's name. Key forms are then tried in order, and the first one
// accepted is returned. If none is, the bare name is returned.
std::string SciPyCSCCodeGenerator::_multi_indexed_var_name(const Value& expr, const Value& env,
                                                           const IndexEvalFn& eval_index_expr) {
  if (expr.at("type") != "indexed_name") return expr.at("name").str();
  const std::string name = expr.at("name").str();
  ValueVector values;
  const Value dims = expr.get("dimensions", Value::list());
  for (const Value& idx : dims.items()) {
    Value v;
    if (has_kind(idx, "number_literal_index")) {
      v = idx.at("value");
    } else if (eval_index_expr) {
      v = eval_index_expr(idx, env).value;
    } else {
      v = env.get(idx.get("name"));
    }
    values.push_back(_normalize_key_index(unwrap_eval_pair(v)));
  }

  const Map& columns = var_indices.as_map();
  const Map& data = data_dict.as_map();
  // A key is accepted if it is a column whose owner matches the name when own_column_only is set,
  // or, when it is not a column, if data_dict has it.
  auto accepted = [&](const std::string& key, bool own_column_only) {
    const Value k(key);
    if (columns.contains(k)) return !own_column_only || _column_owner_matches(key, name);
    return data.contains(k);
  };
  if (values.size() == 1 && values[0].is_tuple()) {
    const std::string key = name + "[" + values[0].literal() + "]";
    if (accepted(key, true)) return key;
  }
  {
    const std::string key = name + "[" + Value::tuple(values).literal() + "]";
    if (accepted(key, true)) return key;
  }
  if (!values.empty()) {
    const std::string key = _make_var_key(name, Value::list(values));
    if (accepted(key, true)) return key;
  }
  // A name that itself carries brackets is flattened: "y[a, b]" becomes "y_a_b", and with values
  // [1] the key tried is "y_a_b_1". The owner is not checked for this form.
  if (name.find('[') != std::string::npos && name.find(']') != std::string::npos) {
    std::string cleaned;
    for (char ch : name) {
      if (ch == '[' || ch == ',') cleaned += '_';
      else if (ch != ']' && ch != '(' && ch != ')' && ch != ' ') cleaned += ch;
    }
    const std::string key = cleaned + "_" + join_plain(values);
    if (accepted(key, false)) return key;
  }
  return name;
}

bool SciPyCSCCodeGenerator::_is_tuple_indexed(const Value& decl) {
  // True only for exactly one dimension that is a named set whose declaration is a set of tuples,
  // external or not.
  if (decl.is_none()) return false;
  const Value dims = decl.get("dimensions", Value::list());
  if (dims.size() != 1) return false;
  const Value& dim = dims.items()[0];
  if (dim.get("type") != "named_set_dimension") return false;
  const Value set_decl = _find_decl(dim.get("name"));
  const Value kind = set_decl.get("type");
  return kind == "set_of_tuples" || kind == "set_of_tuples_external";
}

bool SciPyCSCCodeGenerator::_is_number_literal_index(const Value& dim) { return has_kind(dim, "number_literal_index"); }

bool SciPyCSCCodeGenerator::_is_field_access_index(const Value& dim) { return has_kind(dim, "field_access_index"); }

// A name base resolves to its environment value, or to the name text when it is unbound. Any other
// base is evaluated.
Value SciPyCSCCodeGenerator::_extract_field_access_index(const Value& dim, const Value& env) {
  const Value& base = dim.at("base");
  const Value& field = dim.at("field");
  Value bv;
  if (base.at("type") == "name") {
    const Value text = base.get("value");
    bv = env.is_map() && env.as_map().contains(text) ? env.at(text) : text;
  } else {
    bv = _eval_expr(base, env).value;
  }
  // For a sequence, the field's position in the tuple type's field list picks the item, and a
  // position past the end throws IndexError. Without type information, or when the field is not
  // listed, the first item is returned, or an empty Value for an empty sequence.
  if (bv.is_sequence()) {
    const Value sem = base.get("sem_type");
    if (tuple_types && !sem.is_list() && !sem.is_map()) {
      if (const Value* fields = tuple_types->as_map().find(sem)) {
        std::size_t pos = 0;
        for (const Value& rec : fields->items()) {
          if (rec.get("name") == field) {
            if (pos >= bv.items().size()) throw IndexError("tuple index out of range");
            return bv.items()[pos];
          }
          ++pos;
        }
      }
    }
    return bv.items().empty() ? Value() : bv.items()[0];
  }
  // A map is read at the field, except that a list or map field gives an empty Value, as does any
  // other base.
  if (bv.is_map()) return field.is_list() || field.is_map() ? Value() : bv.get(field);
  return Value();
}

Value SciPyCSCCodeGenerator::_extract_tuple_index(const Value& dim, const Value& env) {
  // Without an "elements" list, the whole dimension is evaluated as one expression. Otherwise text
  // elements are kept as they are, named elements take their environment value or stay as the
  // name, and the rest are evaluated.
  if (!dim.is_map() || !dim.has("elements")) return _eval_expr(dim, env).value;
  ValueVector out;
  for (const Value& el : dim.at("elements").items()) {
    if (el.is_text()) {
      out.push_back(el);
    } else if (el.is_map() && el.has("name")) {
      const Value& n = el.at("name");
      out.push_back(env.is_map() && env.as_map().contains(n) ? env.at(n) : n);
    } else {
      out.push_back(_eval_expr(el, env).value);
    }
  }
  return Value::tuple(std::move(out));
}

// A text result is replaced once, first from the environment and then from data_dict. The
// replacement is not resolved again.
Value SciPyCSCCodeGenerator::_extract_normal_index(const Value& dim, const Value& env) {
  const Value v = _eval_expr(dim, env).value;
  if (!v.is_text()) return v;
  if (env.is_map() && env.as_map().contains(v)) return env.at(v);
  if (data_dict.as_map().contains(v)) return data_dict.at(v);
  return v;
}

Value SciPyCSCCodeGenerator::_normalize_index_for_varname(const Value& idx) { return idx; }

std::string SciPyCSCCodeGenerator::_format_varname(const Value& base, const Value& indices,
                                                   const Value& is_tuple_indexed) {
  const ValueVector& values = indices.items();
  // Tuple-indexed names use only the first index, as a bracketed literal, and an empty index list
  // throws IndexError.
  if (is_tuple_indexed.truthy()) {
    if (values.empty()) throw IndexError("list index out of range");
    return base.str() + "[" + values[0].literal() + "]";
  }
  // Whole finite doubles print as integers. Other text has its spaces turned into '_' and its
  // quotes dropped: base "x" with [(1, "a b"), 2.0] gives "x_1_a_b_2".
  auto part = [](const Value& v) {
    if (v.is_number()) {
      if (v.is_double() && std::isfinite(v.as_double()) && v.as_double() == std::trunc(v.as_double()) &&
          std::fabs(v.as_double()) < 9.2e18) {
        return Value(static_cast<std::int64_t>(v.as_double())).str();
      }
      return v.str();
    }
    std::string out;
    for (char ch : v.str()) {
      if (ch == ' ') out += '_';
      else if (ch != '\'' && ch != '"') out += ch;
    }
    return out;
  };
  std::vector<std::string> parts;
  for (const Value& v : values) {
    if (v.is_tuple()) {
      std::string joined;
      for (std::size_t i = 0; i < v.as_tuple().size(); ++i) joined += (i ? "_" : "") + part(v.as_tuple()[i]);
      parts.push_back(joined);
    } else {
      parts.push_back(part(v));
    }
  }
  std::string out = base.str() + "_";
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "_" : "") + parts[i];
  return out;
}

}  // namespace ostrel::codegen
