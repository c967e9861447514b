// Reshaping of matrix-shaped parameter data into nested maps: over a set
// and a range, over two sets, and over a tuple set and a range.
#include "codegen/data/data_pass.h"
#include "codegen/data/data_support.h"
#include "codegen/generator.h"
#include "codegen/data/tuple_bank.h"
#include "core/int_range.h"
#include "core/errors.h"

namespace ostrel::codegen {

using namespace data_support;

namespace {

// Set elements given as lists or tuples become tuple keys.
Value key_of(const Value& element) { return element.is_sequence() ? Value::tuple(element.items()) : element; }

// An empty map passes this test. Its reshaped result is then empty and is not stored.
bool all_rows_are_containers(const Value& data) {
  for (const auto& [k, row] : data.as_map()) {
    if (!row.is_sequence() && !row.is_map()) return false;
  }
  return true;
}

// Example message: "Parameter 'p' row 'a' has 2 items but 3 are expected."
ModelError row_length_error(const Value& param, const Value& row_key, std::size_t n, std::int64_t expected) {
  return ModelError("Parameter '" + param.str() + "' row " + message_value_text(row_key) + " has " + std::to_string(n) +
                    " items but " + std::to_string(expected) + " are expected.");
}

// Two parameter dimensions of the given kinds.
bool two_dims(const Value& decl, const char* first, const char* second, ValueVector& dims) {
  // dims is overwritten for any parameter declaration, even one that does not match. Callers read
  // it only when the function returns true.
  if (!is_param_kind(decl.get("type"))) return false;
  dims = dimensions_of(decl);
  return dims.size() == 2 && has_type(dims[0], first) && has_type(dims[1], second);
}

// A cell of a reshaped matrix. Data the front end has checked against the
// declarations (it tells the integer parameters) keep their values as read,
// as every other shape of data does: a text stays a text and a number stays
// as written (an integer is exact). Data given to the generator directly are
// numbers, each read as a double.
Value cell(const SciPyCSCCodeGenerator& gen, const Value& v) {
  // When _integer_parameters is set, the value is kept as it is; otherwise it is converted, so 3
  // becomes 3.0.
  return gen._integer_parameters ? v : Value(v.to_double());
}

// The range values become the keys and the row's items are consumed in order. The caller must
// ensure the row has exactly range_length(start, end) items. For a range covering 1, 2 and 3, the
// row [a, b, c] gives {1: a, 2: b, 3: c}.
Value range_row(const SciPyCSCCodeGenerator& gen, const Value& row, std::int64_t start, std::int64_t end) {
  Value inner = Value::map();
  const ValueVector& items = row.items();
  std::size_t k = 0;
  for_each_in_range(start, end, [&](std::int64_t j) { inner.as_map().set(Value(j), cell(gen, items[k++])); });
  return inner;
}

// Two data shapes are accepted. A map whose values are all containers is accepted: map rows get
// their keys converted with to_int, and a list row of the wrong length raises a ModelError. A list
// is accepted when it has one fitting row per set element. Any other shape is left unchanged
// without an error.
void reshape_set_by_range(DataPass& pass, const Value& decl, const ValueVector& dims) {
  const Value& data_dict = pass.data_dict;
  const Value name = decl.at("name");
  const Value data = data_dict.get(name);
  if (data.is_none()) return;
  const Value set_name = dims[0].at("name");
  const Value& rng = dims[1];
  if (!rng.has("start") || !rng.has("end")) return;
  std::int64_t start = 0, end = 0;
  try {
    start = pass.gen._range_bound(rng.at("start"), Value(), "the start of a range");
    end = pass.gen._range_bound(rng.at("end"), Value(), "the end of a range");
  } catch (const std::exception&) {
    return;  // bounds that do not evaluate leave the data alone
  }
  const std::int64_t expected = range_length(start, end);
  const Value elems = resolve_set_elems(set_name, pass.gen.ast, data_dict);
  // The map shape is tried first, and a map never falls through to the list checks.
  if (data.is_map() && all_rows_are_containers(data)) {
    Value nested = Value::map();
    for (const auto& [row_key, row] : data.as_map()) {
      if (row.is_map()) {
        Value inner = Value::map();
        // Writes go through as_map() into the pass's dictionary, even though the dictionary is
        // held as a const reference.
        for (const auto& [k, v] : row.as_map()) inner.as_map().set(Value(k.to_int()), cell(pass.gen, v));
        nested.as_map().set(row_key, inner);
      } else if (static_cast<std::int64_t>(row.items().size()) == expected) {
        nested.as_map().set(row_key, range_row(pass.gen, row, start, end));
      } else {
        throw row_length_error(name, row_key, row.items().size(), expected);
      }
    }
    if (!nested.as_map().empty()) data_dict.as_map().set(name, nested);
    return;
  }
  // A mismatch in the list shape (row count, a row that is not a sequence, or a row length) leaves
  // the data untouched without raising.
  if (!data.is_list() || !elems.is_list() || elems.as_list().size() != data.as_list().size()) return;
  for (const Value& row : data.as_list()) {
    if (!row.is_sequence() || static_cast<std::int64_t>(row.items().size()) != expected) return;
  }
  Value nested = Value::map();
  const ValueVector& rows = data.as_list();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    nested.as_map().set(key_of(elems.as_list()[i]), range_row(pass.gen, rows[i], start, end));
  }
  data_dict.as_map().set(name, nested);
}

void reshape_set_by_set(DataPass& pass, const Value& decl, const ValueVector& dims) {
  const Value& data_dict = pass.data_dict;
  const Value name = decl.at("name");
  const Value data = data_dict.get(name);
  if (data.is_none()) return;
  const Value s1 = dims[0].at("name");
  const Value s2 = dims[1].at("name");
  const Value keys1 = resolve_set_elems(s1, pass.gen.ast, data_dict);
  const Value keys2 = resolve_set_elems(s2, pass.gen.ast, data_dict);
  if (!keys1.truthy() || !keys2.truthy()) return;
  const ValueVector k1 = iterate(keys1), k2 = iterate(keys2);
  auto columns = [&](const Value& row) {
    Value inner = Value::map();
    for (std::size_t j = 0; j < k2.size(); ++j) inner.as_map().set(key_of(k2[j]), cell(pass.gen, row.items()[j]));
    return inner;
  };
  // If the list does not fit, control falls through to the map branch, which ignores lists, so
  // such data stays as it was.
  if (data.is_list() && data.as_list().size() == k1.size()) {
    bool fits = true;
    for (const Value& row : data.as_list()) fits = fits && row.is_sequence() && row.items().size() == k2.size();
    if (fits) {
      Value nested = Value::map();
      for (std::size_t i = 0; i < k1.size(); ++i) nested.as_map().set(key_of(k1[i]), columns(data.as_list()[i]));
      data_dict.as_map().set(name, nested);
      return;
    }
  }
  if (data.is_map() && all_rows_are_containers(data)) {
    Value nested = Value::map();
    for (const auto& [row_key, row] : data.as_map()) {
      if (row.is_map()) {
        Value inner = Value::map();
        // Unlike the set-by-range case, inner keys go through key_of and are not converted to
        // integers.
        for (const auto& [k, v] : row.as_map()) inner.as_map().set(key_of(k), cell(pass.gen, v));
        nested.as_map().set(row_key, inner);
      } else if (row.items().size() == k2.size()) {
        nested.as_map().set(row_key, columns(row));
      } else {
        throw row_length_error(name, row_key, row.items().size(), static_cast<std::int64_t>(k2.size()));
      }
    }
    if (!nested.as_map().empty()) data_dict.as_map().set(name, nested);
  }
}

}  // namespace

// All set-by-range parameters are handled before any set-by-set parameter. The two dimension
// patterns exclude each other, so no declaration is reshaped twice. Each call runs under at_name,
// so a row-length error is reported at the parameter.
void reshape_set_matrices(DataPass& pass) {
  ValueVector dims;
  const ValueVector decls = declarations(pass.gen.ast);
  for (const Value& decl : decls) {
    if (two_dims(decl, "named_set_dimension", "named_range_dimension", dims))
      at_name(decl.get("name"), [&] { reshape_set_by_range(pass, decl, dims); });
  }
  for (const Value& decl : decls) {
    if (two_dims(decl, "named_set_dimension", "named_set_dimension", dims))
      at_name(decl.get("name"), [&] { reshape_set_by_set(pass, decl, dims); });
  }
}

namespace {

// Bounds are looked up in this order: inline start and end maps on the dimension, then a
// range_declaration_inline with the dimension's name, then a range_data entry in the pass's data.
// If none of these exists, a ModelError is raised.
std::pair<std::int64_t, std::int64_t> get_range_bounds(DataPass& pass, const Value& rng) {
  const Value& data_dict = pass.data_dict;
  if (rng.get("start").is_map() && rng.get("end").is_map()) {
    const std::int64_t s = pass.gen._range_bound(rng.at("start"), Value(), "the start of a range");
    return {s, pass.gen._range_bound(rng.at("end"), Value(), "the end of a range")};
  }
  const Value range_name = rng.get("name");
  const Value rdecl = pass.gen._find_decl(range_name, Value("range_declaration_inline"));
  if (rdecl.is_map()) {
    const std::int64_t s = pass.gen._range_bound(rdecl.at("start"), Value(), "the start of a range");
    return {s, pass.gen._range_bound(rdecl.at("end"), Value(), "the end of a range")};
  }
  const Value rdata = data_dict.get(range_name);
  if (rdata.is_map() && rdata.get("type") == "range_data") {
    return {rdata.at("start").to_int(), rdata.at("end").to_int()};
  }
  throw ModelError("Named range '" + range_name.str() + "' has no bounds.");
}

}  // namespace

// Only list data is handled here. A set-by-range parameter that reshape_set_matrices has already
// turned into a map is therefore skipped.
void reshape_tuple_set_matrices(DataPass& pass) {
  const Value& data_dict = pass.data_dict;
  ValueVector dims;
  for (const Value& decl : declarations(pass.gen.ast)) {
    if (!is_param_kind(decl.get("type"))) continue;
    const Value name = decl.at("name");
    const Value data = data_dict.get(name);
    if (!data.is_list()) continue;
    if (!two_dims(decl, "named_set_dimension", "named_range_dimension", dims)) continue;
    const Value set_name = dims[0].at("name");
    // Only sets declared as tuple sets are reshaped here.
    Value set_decl = pass.gen._find_decl(set_name, Value("set_of_tuples"));
    if (!set_decl.is_map()) set_decl = pass.gen._find_decl(set_name, Value("set_of_tuples_external"));
    if (!set_decl.is_map()) continue;
    ValueVector members;
    // The set's data entry takes precedence over its declared value. An entry that unwraps to None
    // skips the parameter.
    if (data_dict.has(set_name)) {
      const Value source = unwrap_elements(data_dict.at(set_name));
      if (source.is_none()) continue;
      members = iterate(source);
    } else if (set_decl.get("value").truthy()) {
      for (const Value& item : iterate(set_decl.at("value"))) members.push_back(item.at("elements"));
    } else {
      continue;
    }
    ValueVector keys;
    keys.reserve(members.size());
    // Wrapped members go through to_tuple_recursive, sequences become tuples, and a scalar becomes
    // a one-item tuple, so 5 becomes (5,).
    for (const Value& m : members) {
      if (m.is_map() && m.has("elements")) keys.push_back(TupleBank::to_tuple_recursive(m));
      else if (m.is_sequence()) keys.push_back(Value::tuple(m.items()));
      else keys.push_back(Value::tuple({m}));
    }
    // Unlike reshape_set_by_range, a bound that fails here is not caught, so the error propagates
    // under the parameter's name.
    const auto [start, end] = at_name(name, [&] { return get_range_bounds(pass, dims[1]); });
    const std::int64_t row_len = range_length(start, end);
    const ValueVector& rows = data.as_list();
    // A mismatch in row count or row length skips the parameter without an error.
    if (keys.size() != rows.size()) continue;
    bool fits = true;
    for (const Value& row : rows) {
      fits = fits && row.is_sequence() && static_cast<std::int64_t>(row.items().size()) == row_len;
    }
    if (!fits) continue;
    Value nested = Value::map();
    for (std::size_t i = 0; i < rows.size(); ++i) nested.as_map().set(keys[i], range_row(pass.gen, rows[i], start, end));
    data_dict.as_map().set(name, nested);
  }
}

}  // namespace ostrel::codegen
