// Decision variables as columns: the declaration handlers, auxiliary
// binaries, and the one resolver from a coefficient key to its column.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "codegen/generator.h"
#include "codegen/domains/combinations.h"
#include "codegen/numbers/index_arith.h"
#include "codegen/data/tuple_bank.h"

namespace ostrel::codegen {

namespace {

struct TypeColumns {
  Value lower, upper;
  int integrality;
};

// Bound pair and integrality of a declaration's var_type (exact text).
TypeColumns columns_of_type(const Value& var_type) {
  if (var_type.is_text()) {
    const std::string& t = var_type.as_text();
    if (t == "boolean") return {Value(0), Value(1), 1};
    if (t == "int+") return {Value(0), Value(), 1};
    if (t == "int") return {Value(), Value(), 1};
    if (t == "float+") return {Value(0), Value(), 0};
  }
  return {Value(), Value(), 0};
}

// Builds a new bound pair for the one column. It is used for scalar declarations.
void append_column_tables(const TypeColumns& tc, const Value& bounds, const Value& integrality) {
  bounds.as_list().push_back(Value::list({tc.lower, tc.upper}));
  integrality.as_list().push_back(Value(tc.integrality));
}

// The columns of one indexed declaration share one bound pair (a pair is
// replaced, never changed in place, once it is shared: see
// _tighten_bounds_from_constraints).
void append_column_tables(const Value& pair, int flag, const Value& bounds, const Value& integrality) {
  bounds.as_list().push_back(pair);
  integrality.as_list().push_back(Value(flag));
}

// Beyond this many columns of one declaration, the tables grow as they fill.
constexpr std::size_t kNoReserve = std::size_t(1) << 27;
// From this many columns of one declaration over integer ranges, the keys
// enter var_indices without a look-up each when that is known to be safe.
constexpr std::size_t kUnindexedFrom = 64;

// True only for a map whose "type" is a set of tuples, external or not.
bool is_tuple_set_decl(const Value& decl) {
  if (!decl.is_map()) return false;
  const Value t = decl.get("type");
  return t == "set_of_tuples" || t == "set_of_tuples_external";
}

}  // namespace

void SciPyCSCCodeGenerator::_reserve_columns(std::size_t count, const Value& names, const Value& pairs,
                                             const Value& flags) {
  // Zero columns need no room. At kNoReserve or more, or when the count overflowed and was set to
  // kNoReserve, nothing is reserved and the tables grow as they fill.
  if (count == 0 || count >= kNoReserve) return;
  const std::size_t total = names.size() + count;
  // entries only: a key index, when there is none yet, is built on first use
  var_indices.as_map().reserve_entries(total);
  names.as_list().reserve(total);
  pairs.as_list().reserve(pairs.size() + count);
  flags.as_list().reserve(flags.size() + count);
  _registered_columns.reserve(_registered_columns.size() + count);
  // _registration_at is indexed by column position, so it needs room for every column, not only
  // the new ones.
  _registration_at.reserve(total);
}

void SciPyCSCCodeGenerator::_handle_scalar_variable_declaration(const Value& decl, const Value& names,
                                                                const Value& pairs, const Value& flags) {
  const std::string name = decl.at("name").str();
  // The key and the owner are both the name. A second declaration of the name makes
  // _register_column throw ModelError.
  _register_column(names, name, name);
  // One bound pair and one integrality flag per column keep those tables aligned with the column
  // positions.
  append_column_tables(columns_of_type(decl.get("var_type")), pairs, flags);
}

void SciPyCSCCodeGenerator::_handle_indexed_variable_declaration(const Value& decl, const Value& names,
                                                                 const Value& pairs, const Value& flags) {
  const std::string name = decl.at("name").str();
  const Value& dims = decl.at("dimensions");
  const Logger& log = module_logger();
  const bool debug = _debug_logging;
  if (debug) {
    log.debug("[SciPyCSCCodeGenerator] _handle_indexed_variable_declaration: name=" + name + ", dims=" + dims.str());
  }
  const Value var_type = decl.get("var_type");
  const TypeColumns tc = columns_of_type(var_type);
  const Value shared_pair = Value::list({tc.lower, tc.upper});
  const std::size_t first_column = names.size();

  // Members of a named set: a tuple set's members, else whatever the data
  // or the set's declaration lists (an elements wrapper unwrapped).
  auto set_members = [&](const Value& set_name) -> Value {
    if (is_tuple_set_decl(_find_decl(set_name))) return TupleBank::get_tuple_set(set_name, ast, data_dict);
    std::optional<Value> members = _set_members(set_name);
    return members ? *members : Value::list();
  };

  const ValueVector& dim_list = dims.items();
  // A single named-set dimension keys each column from the member itself: 3 gives "x_3" and a
  // tuple member gives the bracketed literal. A plain key that collides is renamed to the
  // bracketed form.
  if (dim_list.size() == 1 && dim_list[0].is_map() && dim_list[0].get("type") == "named_set_dimension") {
    const Value set_name = dim_list[0].at("name");
    const Value members = set_members(set_name);
    if (debug) {
      log.debug("[SciPyCSCCodeGenerator] Elements for " + name + " over " + set_name.str() + ": " + members.str());
    }
    IndexedLayout::Dim dim;
    const ValueVector listed = iterate(members);
    _reserve_columns(listed.size(), names, pairs, flags);
    for (const Value& member : listed) {
      const std::string key = _make_var_key(name, Value::tuple({member}), true);
      if (!_register_new_column(names, key, name)) _register_renamed_column(names, key, name, {member});
      append_column_tables(shared_pair, tc.integrality, pairs, flags);
      // Only members usable as map keys get a position. The size still counts every column, so
      // positions match the column offsets.
      if (!member.is_list() && !member.is_map()) dim.position.emplace(member, dim.size);
      ++dim.size;
    }
    // The declared count and the layout starting at first_column let _column_model_text and
    // _direct_var_column work back and forth between members and columns.
    _declared_column_counts[name] = static_cast<std::int64_t>(names.size() - first_column);
    _indexed_layouts[name] = IndexedLayout{static_cast<std::int64_t>(first_column), {std::move(dim)}};
    return;
  }

  if (debug) log.debug("[SciPyCSCCodeGenerator] Fallback for " + name + ", dims=" + dims.str());
  std::vector<ValueVector> dim_values;
  std::vector<std::string> texts;
  IndexedLayout layout{static_cast<std::int64_t>(first_column), {}};
  // An integer range's values are not listed: the layout holds its start
  // and size (an empty entry stands in dim_values).
  auto integer_range = [&layout](const Value& start, const Value& end) {
    const std::int64_t lo = start.to_int();
    const std::int64_t hi = end.to_int();
    IndexedLayout::Dim dim;
    dim.integer_range = true;
    dim.start = lo;
    const std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
    dim.size = hi < lo ? 0 : static_cast<std::int64_t>(std::min<std::uint64_t>(span, INT64_MAX - 1) + 1);
    layout.dims.push_back(std::move(dim));
    return ValueVector();
  };
  // Only ranges, named ranges and named sets are handled. A dimension of any other kind adds
  // neither a layout entry nor a key part.
  for (const Value& dim : dim_list) {
    const Value& kind = dim.at("type");
    if (kind == "range_index") {
      const Value start(_range_bound(dim.at("start"), Value(), "the start of a range"));
      const Value end(_range_bound(dim.at("end"), Value(), "the end of a range"));
      if (debug) {
        log.debug("[SciPyCSCCodeGenerator] Range for " + name + ": start=" + start.str() + ", end=" + end.str());
      }
      dim_values.push_back(integer_range(start, end));
      texts.push_back("range(" + _emit_symbolic_expr(dim.at("start")) + ", " + _emit_symbolic_expr(dim.at("end")) +
                      " + 1)");
    } else if (kind == "named_range_dimension") {
      const Value& range_name = dim.at("name");
      const Value range_decl = _find_decl(range_name, Value("range_declaration_inline"));
      if (range_decl.is_none()) throw _not_found_error(Value("range"), range_name);
      const Value start(_range_bound(range_decl.at("start"), Value(), "the start of a range"));
      const Value end(_range_bound(range_decl.at("end"), Value(), "the end of a range"));
      if (debug) {
        log.debug("[SciPyCSCCodeGenerator] Named range for " + name + ": start=" + start.str() +
                  ", end=" + end.str());
      }
      dim_values.push_back(integer_range(start, end));
      texts.push_back("range(" + _emit_symbolic_expr(range_decl.at("start")) + ", " +
                      _emit_symbolic_expr(range_decl.at("end")) + " + 1)");
    } else if (kind == "named_set_dimension") {
      const Value& set_name = dim.at("name");
      const Value members = set_members(set_name);
      if (debug) log.debug("[SciPyCSCCodeGenerator] Named set for " + name + ": " + members.str());
      dim_values.push_back(iterate(members));
      texts.push_back(set_name.str());
      IndexedLayout::Dim set_dim;
      for (const Value& member : dim_values.back()) {
        if (!member.is_list() && !member.is_map()) set_dim.position.emplace(member, set_dim.size);
        ++set_dim.size;
      }
      layout.dims.push_back(std::move(set_dim));
    }
  }
  std::string dims_text;
  for (std::size_t i = 0; i < texts.size(); ++i) dims_text += (i ? ", " : "") + texts[i];
  _add_comment_line("# OPL: dvar " + var_type.str() + " " + name + "[" + dims_text + "]");

  // The product of the dimensions, the last varying fastest.
  // Each dimension's part of a key, as _make_var_key writes it: the
  // decimal integer of a range value, or a set member's text made once.
  std::vector<PackedNames::Dim> parts(dim_values.size());
  std::vector<std::size_t> sizes;
  for (std::size_t d = 0; d < dim_values.size(); ++d) {
    PackedNames::Dim& part = parts[d];
    if (layout.dims[d].integer_range) {
      part.start = layout.dims[d].start;
      part.size = static_cast<std::size_t>(layout.dims[d].size);
    } else {
      part.size = dim_values[d].size();
      part.texts.reserve(part.size);
      for (const Value& v : dim_values[d]) part.texts.push_back(_normalize_key_index(v).str());
    }
    // An empty dimension means the product has no columns, so the count is recorded as 0 and no
    // layout is stored.
    if (part.size == 0) {
      _declared_column_counts[name] = 0;
      return;
    }
    sizes.push_back(part.size);
  }
  std::vector<std::size_t> at(dim_values.size(), 0);
  std::size_t count = 1;
  // An overflowing product is set to kNoReserve, which turns off reservation and both block
  // records below.
  for (std::size_t size : sizes) count = __builtin_mul_overflow(count, size, &count) ? kNoReserve : count;
  _reserve_columns(count, names, pairs, flags);
  // Over integer ranges only: every part is an integer without '_', so the
  // keys of this declaration differ from each other.
  bool ranges_only = layout.dims.size() == dim_list.size();
  for (const IndexedLayout::Dim& dim : layout.dims) ranges_only = ranges_only && dim.integer_range;
  // Keys may be appended without a look-up only when every dimension is a range, there are at
  // least kUnindexedFrom and fewer than kNoReserve columns, and no key already in the map starts
  // with "name_".
  const bool known_absent = ranges_only && count >= kUnindexedFrom && count < kNoReserve && _block_keys_are_new(name);
  // The map's size before the loop marks where this declaration's appended block will begin.
  const std::size_t block_begin = var_indices.as_map().size();
  ValueVector& flag_list = flags.as_list();
  ValueVector& pair_list = pairs.as_list();
  const Value flag(tc.integrality);
  std::string key;
  bool renamed = false;
  // The body runs at least once, which fits here because every size is nonzero, so at least one
  // column exists.
  do {
    key.assign(name);
    key += '_';
    for (std::size_t d = 0; d < dim_values.size(); ++d) {
      if (d > 0) key += '_';
      parts[d].append(key, at[d]);
    }
    if (debug) log.debug("[SciPyCSCCodeGenerator] Adding range-indexed variable: " + key);
    // On a collision, the index values are rebuilt, as start + position for a range or the listed
    // member for a set, to form the bracketed key.
    if (!_register_new_column(names, key, name, known_absent)) {
      ValueVector values;
      for (std::size_t d = 0; d < dim_values.size(); ++d) {
        values.push_back(layout.dims[d].integer_range ? Value(layout.dims[d].start + static_cast<std::int64_t>(at[d]))
                                                      : dim_values[d][at[d]]);
      }
      _register_renamed_column(names, key, name, values);
      renamed = true;
    }
    pair_list.push_back(shared_pair);
    flag_list.push_back(flag);
  } while (next_combination(at, sizes));
  // Recording the block lets later _block_keys_are_new calls skip these entries instead of
  // scanning them.
  if (known_absent) _unindexed_blocks.push_back({block_begin, var_indices.as_map().size(), name + "_"});
  // A name block is recorded only when every column of the product was added under its plain key.
  // The blocks are reset when the name list is another object.
  if (count >= kUnindexedFrom && count < kNoReserve && names.size() - first_column == count && !renamed) {
    if (!_name_blocks_list.same_object(names)) {
      _name_blocks.clear();
      _name_blocks_list = names;
    }
    _name_blocks.push_back({first_column, count, name + "_", std::move(parts)});
  }
  _declared_column_counts[name] = static_cast<std::int64_t>(names.size() - first_column);
  // The layout is stored only when every dimension was a range or a named set, because otherwise
  // its offsets would not match the columns.
  if (layout.dims.size() == dim_list.size()) _indexed_layouts[name] = std::move(layout);
}

// ---- auxiliary binaries and column helpers

std::string SciPyCSCCodeGenerator::_ensure_aux_binary(const std::string& base_name) {
  Map& indices = var_indices.as_map();
  std::string candidate = base_name;
  // Tries base_name, then base_name_1, base_name_2, and so on, until one is absent from
  // var_indices: with "z" and "z_1" taken, "z_2" is used.
  for (std::int64_t counter = 1; indices.contains(Value(candidate)); ++counter) {
    candidate = base_name + "_" + std::to_string(counter);
  }
  _register_column(var_names, candidate, candidate);
  // Each table is created when it is missing. The new column is binary, with bounds [0, 1],
  // integrality 1 and objective coefficient 0.0, and its name is added to aux_created.
  if (!bounds.is_list()) bounds = Value::list();
  bounds.as_list().push_back(Value::list({0, 1}));
  if (!integrality) integrality = Value::list();
  integrality->as_list().push_back(1);
  if (!c.is_list()) c = Value::list();
  c.as_list().push_back(0.0);
  if (!aux_created) aux_created = Value::list();
  aux_created->as_list().push_back(Value(candidate));
  return candidate;
}

std::pair<std::string, std::int64_t> SciPyCSCCodeGenerator::_add_variable(const Value& base_name, double lower,
                                                                          double upper) {
  const std::string base = base_name.str();
  std::string candidate = base;
  // The same numbered-suffix search as _ensure_aux_binary finds a free name.
  for (std::int64_t counter = 1; var_indices.as_map().contains(Value(candidate)); ++counter) {
    candidate = base + "_" + std::to_string(counter);
  }
  const std::size_t pos = _register_column(var_names, candidate, candidate);
  // Bounds are appended only when both bound lists exist. The returned pair is the chosen name and
  // its column position.
  if (lower_bounds.is_list() && upper_bounds.is_list()) {
    lower_bounds.as_list().push_back(lower);
    upper_bounds.as_list().push_back(upper);
  }
  return {candidate, static_cast<std::int64_t>(pos)};
}

// Computes an indexed reference's column from its owner's layout without building a key. Only
// number literals, environment names and integer binops are resolved. Any other form, arity
// mismatch or non-member gives nullopt.
std::optional<std::int64_t> SciPyCSCCodeGenerator::_direct_var_column(const Value& node, const Value& env) {
  if (!node.is_map() || !env.is_map()) return std::nullopt;
  const Map& n = node.as_map();
  const Value* kind = n.find("type");
  if (!kind || *kind != "indexed_name") return std::nullopt;
  const Value* name = n.find("name");
  if (!name || !name->is_text()) return std::nullopt;
  const auto layout_it = _indexed_layouts.find(name->as_text());
  if (layout_it == _indexed_layouts.end()) return std::nullopt;
  const IndexedLayout& layout = layout_it->second;
  const Value* dims = n.find("dimensions");
  if (!dims || !dims->is_list() || dims->items().size() != layout.dims.size()) return std::nullopt;
  std::int64_t offset = 0;
  for (std::size_t d = 0; d < layout.dims.size(); ++d) {
    const Value& dim = dims->items()[d];
    if (!dim.is_map()) return std::nullopt;
    const Map& dm = dim.as_map();
    const Value* dim_kind = dm.find("type");
    const Value* v = nullptr;
    Value computed;
    if (dim_kind && *dim_kind == "number_literal_index") {
      v = dm.find("value");
    } else if (dim_kind && *dim_kind == "name_reference_index") {
      const Value* ref = dm.find("name");
      if (ref) v = ref->is_text() ? env.as_map().find_text(ref->as_text()) : env.as_map().find(*ref);
    } else if (dim_kind && *dim_kind == "binop") {
      if (const auto k = _direct_int_index(dim, env)) {
        computed = Value(*k);
        v = &computed;
      }
    }
    if (!v) return std::nullopt;
    const IndexedLayout::Dim& ld = layout.dims[d];
    std::int64_t pos;
    if (ld.integer_range) {
      // an index far outside the range is no member (and no overflow)
      if (v->is_integral()) {
        if (__builtin_sub_overflow(v->as_int(), ld.start, &pos)) return std::nullopt;
      } else if (v->is_double() && v->as_double() == std::trunc(v->as_double()) && std::fabs(v->as_double()) < 9e18) {
        if (__builtin_sub_overflow(static_cast<std::int64_t>(v->as_double()), ld.start, &pos)) return std::nullopt;
      } else {
        return std::nullopt;
      }
      if (pos < 0 || pos >= ld.size) return std::nullopt;
    } else {
      if (v->is_list() || v->is_map()) return std::nullopt;  // unhashable: not a member
      const auto it = ld.position.find(*v);
      if (it == ld.position.end()) return std::nullopt;
      pos = it->second;
    }
    // The same mixed radix as _column_model_text: with sizes 3 and 4 and positions 1 and 3, the
    // offset is 1 * 4 + 3 = 7, and the column is first + 7.
    offset = offset * ld.size + pos;
  }
  return layout.first + offset;
}

std::int64_t SciPyCSCCodeGenerator::_column_of(const Value& key) {
  // An integer key is taken as a column position and must lie within var_names. Any other key is
  // looked up in var_indices, then as a bracketed tuple name.
  if (key.is_integral()) {
    const std::int64_t col = key.as_int();
    if (col >= 0 && col < static_cast<std::int64_t>(var_names.size())) return col;
    throw ModelError("Column " + key.str() + " does not exist");
  }
  if (const Value* pos = var_indices.as_map().find(key)) return pos->as_int();
  const std::string text = key.str();
  const Value col = _resolve_tuple_index_varname(text);
  if (col.is_none()) throw ModelError("Variable '" + text + "' not found in environment.");
  return col.as_int();
}

Value SciPyCSCCodeGenerator::_resolve_tuple_index_varname(const std::string& vname) {
  const std::size_t open = vname.find('[');
  // Only a name with '[' that does not start with a quote is tried. Every trailing ']' is
  // stripped, and the rest must be a parenthesized literal.
  if (open != std::string::npos && !vname.empty() && vname[0] != '\'') {
    const std::string base = vname.substr(0, open);
    std::string rest = vname.substr(open + 1);
    while (!rest.empty() && rest.back() == ']') rest.pop_back();
    if (rest.size() >= 2 && rest.front() == '(' && rest.back() == ')') {
      // The literal is parsed and written back through literal(), so differently spaced forms of
      // the same tuple find the stored key. Unparsable text returns an empty Value. Every other
      // failure throws ModelError.
      std::optional<Value> literal = read_index_literal(rest);
      if (!literal) return Value();
      const std::string key = base + "[" + literal->literal() + "]";
      if (const Value* pos = var_indices.as_map().find(Value(key))) return Value(pos->as_int());
    }
  }
  throw ModelError("Variable '" + vname + "' not found in environment.");
}

void SciPyCSCCodeGenerator::_update_vector_from_coef_dict(const Value& coef_dict, std::vector<double>& vector,
                                                          const Value& op) {
  for (const auto& [key, coef] : coef_dict.as_map()) {
    const std::int64_t col = _column_of(key);
    if (col >= static_cast<std::int64_t>(vector.size())) throw IndexError("list index out of range");
    const double v = coef.as_double();
    // "+" adds, "-" subtracts, and any other op overwrites the entry. A column beyond the vector's
    // end throws IndexError.
    if (op == "+") {
      vector[col] += v;
    } else if (op == "-") {
      vector[col] -= v;
    } else {
      vector[col] = v;
    }
  }
}

std::vector<double> SciPyCSCCodeGenerator::_make_constraint_row(const Value& coef_dict) {
  std::vector<double> row(var_names.size(), 0.0);
  // Coefficients of keys that resolve to the same column add up in one dense row of length
  // var_names.size().
  for (const auto& [key, coef] : coef_dict.as_map()) row[_column_of(key)] += coef.as_double();
  return row;
}

Value SciPyCSCCodeGenerator::normalize_index(const Value& idx) {
  // Lists and tuples become tuples, recursively, so [1, [2, 3]] becomes (1, (2, 3)). Scalars,
  // including doubles, are left as they are.
  if (!idx.is_sequence()) return idx;
  ValueVector items;
  items.reserve(idx.items().size());
  for (const Value& v : idx.items()) items.push_back(normalize_index(v));
  return Value::tuple(std::move(items));
}

}  // namespace ostrel::codegen
