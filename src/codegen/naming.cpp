// Variable keys: the one key builder, the column registry that indexes
// keys by owner, and the name builder for indexed references.
#include "codegen/generator.h"

#include <cmath>

namespace ostrel::codegen {

namespace {

// Copies s with every '(' and ')' dropped and other characters kept in order: "x_(1,2)" becomes
// "x_1,2".
std::string without_parens(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    if (ch != '(' && ch != ')') out += ch;
  }
  return out;
}

// Slot of _paren_blind_keys: owner, a 0x1f separator, then the key without parentheses, so keys
// differing only in parentheses share a slot under one owner.
std::string paren_blind_slot(const std::string& owner, const std::string& key) {
  return owner + '\x1f' + without_parens(key);
}

}  // namespace

// Gives equal indices one form: booleans become 1 and 0, a finite whole double becomes an int64
// (the 9.2e18 bound keeps the cast in range), tuples are normalized item by item.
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

std::string SciPyCSCCodeGenerator::_make_var_key(const std::string& name, const Value& index_values,
                                                 bool tuple_member) {
  const ValueVector& values = index_values.items();
  // A lone index of a tuple member: a tuple gives name[literal], anything else name_ and its text.
  if (tuple_member && values.size() == 1) {
    const Value member = _normalize_key_index(values[0]);
    if (member.is_tuple()) return name + "[" + member.literal() + "]";
    return name + "_" + member.str();
  }
  // Otherwise the normalized indices follow "name_" joined by underscores: "x" with (1, 2.0) gives
  // "x_1_2"; no indices leave "x_".
  std::string key = name + "_";
  bool first = true;
  for (const Value& v : values) {
    if (!first) key += '_';
    first = false;
    key += _normalize_key_index(v).str();
  }
  return key;
}

std::size_t SciPyCSCCodeGenerator::_register_column(const Value& var_names_list, const std::string& key,
                                                    const std::string& owner) {
  Map& indices = var_indices.as_map();
  const Value key_value(key);
  // A key already in var_indices is refused; if it has no owner record, the key itself is named as
  // the other declarer.
  if (indices.contains(key_value)) {
    const auto it = _column_owners.find(key);
    const std::string other = it == _column_owners.end() ? key : it->second;
    throw ModelError("Duplicate variable key '" + key + "': declared by '" + owner + "' and by '" + other + "'");
  }
  ValueVector& names = var_names_list.as_list();
  // The position is taken before the push, so names[pos] is the key and var_indices maps it back
  // to pos.
  const std::size_t pos = names.size();
  names.push_back(key_value);
  indices.set(key_value, Value::from_size(pos));
  _column_owners.emplace(key, owner);
  _paren_blind_keys.emplace(paren_blind_slot(owner, key), key);
  return pos;
}

void SciPyCSCCodeGenerator::_sync_column_registry() {
  const auto& entries = var_indices.as_map().entries();
  // Resumes at _registry_synced, so each var_indices entry is looked at once across calls; owned
  // keys were slotted by _register_column.
  for (; _registry_synced < entries.size(); ++_registry_synced) {
    const Value& k = entries[_registry_synced].first;
    if (!k.is_text() || _column_owners.count(k.as_text())) continue;
    // Owner unknown: any prefix that ends before an underscore may own it.
    const std::string& key = k.as_text();
    // Each underscore gives one candidate owner: "x_a_b" is slotted under "x" and "x_a"; emplace
    // keeps a slot's existing key.
    for (std::size_t cut = key.find('_'); cut != std::string::npos; cut = key.find('_', cut + 1)) {
      _paren_blind_keys.emplace(paren_blind_slot(key.substr(0, cut), key), key);
    }
  }
}

// A key with no recorded owner matches every name.
bool SciPyCSCCodeGenerator::_column_owner_matches(const std::string& key, const std::string& name) {
  const auto it = _column_owners.find(key);
  return it == _column_owners.end() || it->second == name;
}

std::optional<std::string> SciPyCSCCodeGenerator::_paren_blind_column(const std::string& name,
                                                                      const std::string& key) {
  // Syncs first so keys entered into var_indices without _register_column are found too.
  _sync_column_registry();
  const auto it = _paren_blind_keys.find(paren_blind_slot(name, key));
  if (it == _paren_blind_keys.end()) return std::nullopt;
  return it->second;
}

Value SciPyCSCCodeGenerator::_column_owner(const std::string& key) const {
  const auto it = _column_owners.find(key);
  return it == _column_owners.end() ? Value() : Value(it->second);
}

}  // namespace ostrel::codegen
