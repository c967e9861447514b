// The data declarations pass: its frame, the checks of parameter data
// against their declarations, and the data-file section of the script.
#include <unordered_set>

#include "codegen/data/data_pass.h"
#include "codegen/data/data_support.h"
#include "codegen/generator.h"
#include "codegen/data/tuple_bank.h"
#include "core/int_range.h"
#include "core/errors.h"

namespace ostrel::codegen {

using namespace data_support;

// The phases must run in this order: data is checked and reshaped before any line is written.
// param_decl_map is fetched again after the reshaping phases, so the emitting phases use the map
// as it stands at that point.
void SciPyCSCCodeGenerator::_generate_data_declarations(const Value& data_dict) {
  if (!data_dict.is_map()) {
    throw TypeError(std::string("argument 'data_dict' must be a dict, not '") + data_dict.type_name() + "'");
  }
  DataPass pass{*this, data_dict, _get_param_decl_map(), {}};
  check_parameter_data(pass);
  reshape_set_matrices(pass);
  reshape_tuple_set_matrices(pass);
  pass.param_decl_map = _get_param_decl_map();
  emit_declared_data(pass);
  emit_data_file_section(pass);
}

namespace {

std::string count_text(std::size_t n) { return std::to_string(n); }

// Example message: "Parameter 'p' has 3 items but declared range 'R' expects 4."
ModelError range_length_error(const Value& param, std::size_t n, const Value& range, std::int64_t expected) {
  return ModelError("Parameter '" + param.str() + "' has " + count_text(n) + " items but declared range '" +
                    range.str() + "' expects " + std::to_string(expected) + ".");
}

ModelError set_size_error(const Value& param, std::size_t n, const Value& set, std::size_t size) {
  return ModelError("Parameter '" + param.str() + "' has " + count_text(n) + " items but declared set '" + set.str() +
                    "' has " + count_text(size) + " elements.");
}

// List data of an indexed parameter against its declared dimensions.
void check_shape(SciPyCSCCodeGenerator& gen, const Value& param_data, const Value& dims, const Value& ast,
                 const Value& data_dict, const Value& param_name) {
  // Map data is not checked here. For a range dimension, only the first range_declaration_inline
  // with the matching name is used, and without one the list is not checked.
  if (!dims.is_list() || param_data.is_map()) return;
  const ValueVector& d = dims.as_list();
  if (d.size() == 1 && param_data.is_list()) {
    const Value& d0 = d[0];
    const std::size_t n = param_data.as_list().size();
    if (has_type(d0, "named_range_dimension")) {
      const Value range_name = d0.get("name");
      for (const Value& decl : declarations(ast)) {
        if (!has_type(decl, "range_declaration_inline") || decl.get("name") != range_name) continue;
        const std::int64_t start = gen._range_bound(decl.at("start"), Value(), "the start of a range");
        const std::int64_t end = gen._range_bound(decl.at("end"), Value(), "the end of a range");
        const std::int64_t expected = range_length(start, end);
        if (static_cast<std::int64_t>(n) != expected) throw range_length_error(param_name, n, range_name, expected);
        break;
      }
    } else if (has_type(d0, "named_set_dimension")) {
      // The set's size comes from its data entry or else from the first declaration with its name.
      // If that declaration is neither a typed_set nor a set_declaration, values stays None and
      // its size is 0.
      const Value set_name = d0.get("name");
      Value values;
      if (data_dict.has(set_name)) {
        values = data_dict.at(set_name);
      } else {
        for (const Value& decl : declarations(ast)) {
          if (decl.get("name") != set_name) continue;
          if (has_type(decl, "typed_set") || has_type(decl, "set_declaration")) {
            values = decl.get("value");
            if (!values.truthy()) values = Value::list();
          }
          break;
        }
      }
      const std::size_t size = set_size(values);
      // A size of 0 turns the check off, so an empty or unresolved set never rejects the data.
      if (size != 0 && n != size) throw set_size_error(param_name, n, set_name, size);
    }
    return;
  }
  // The two-dimensional check runs only when every row is a sequence. It requires equal row
  // lengths but does not compare them with either dimension.
  if (d.size() == 2 && param_data.is_list()) {
    const ValueVector& rows = param_data.as_list();
    for (const Value& row : rows) {
      if (!row.is_sequence()) return;
    }
    const std::size_t width = rows.empty() ? 0 : rows[0].items().size();
    for (const Value& row : rows) {
      if (row.items().size() != width) {
        throw ModelError("Parameter '" + param_name.str() + "' 2-D data must be rectangular (all rows same length).");
      }
    }
  }
}

}  // namespace

// Failures are noted at the parameter's name (ErrorOrigin), so that they
// are reported at its item in the data file or at its declaration.
void check_parameter_data(DataPass& pass) {
  // The first loop rejects 1-D keyed data that has container values, for example {"a": [2.0]}. The
  // second loop converts flat key/value lists to maps when _convert_flat_kv_to_dict returns a map,
  // and shape-checks other sequence data. Parameters without dimensions are skipped by the second
  // loop.
  const Value& data_dict = pass.data_dict;
  auto check_keyed = [](const Value& name, const Value& decl, const Value& data) {
    const ValueVector dims = dimensions_of(decl);
    if (dims.size() != 1) return;
    if (!has_type(dims[0], "named_set_dimension") && !has_type(dims[0], "named_range_dimension")) return;
    if (!data.is_map()) return;
    for (const auto& [key, value] : data.as_map()) {
      if (value.is_list() || value.is_tuple() || value.is_map()) {
        throw ModelError("Parameter '" + name.str() + "' declared as 1-D over '" +
                         dims[0].get("name", Value("")).str() +
                         "' expects scalar values per key, but data provides an array for key " + key.literal() +
                         ". Use scalar values (e.g., 2.0), not [2.0].");
      }
    }
  };
  for (const auto& [name, decl] : pass.param_decl_map.as_map()) {
    at_name(name, [&] { check_keyed(name, decl, data_dict.get(name)); });
  }
  const Value& ast = pass.gen.ast;
  for (const Value& decl : declarations(ast)) {
    if (!is_param_kind(decl.get("type"))) continue;
    const Value dims = decl.get("dimensions");
    if (!dims.truthy()) continue;
    const Value name = decl.at("name");
    at_name(name, [&] {
      const Value param_data = data_dict.get(name);
      const Value converted = pass.gen._convert_flat_kv_to_dict(param_data);
      if (converted.is_map()) {
        data_dict.as_map().set(name, converted);
      } else if (param_data.is_sequence()) {
        check_shape(pass.gen, param_data, dims, ast, data_dict, name);
      }
    });
  }
}

namespace {

bool is_set_kind(const Value& type) {
  static const std::unordered_set<std::string> kinds = {"set",          "typed_set",     "typed_set_external",
                                                        "set_declaration", "set_of_tuples", "set_of_tuples_external"};
  return type.is_text() && kinds.count(type.as_text()) > 0;
}

// Unlike ints_and_texts, an empty list fails this test, so an empty list gets no _index line here.
bool indexable_list(const Value& v) {
  if (!v.is_list() || v.as_list().empty()) return false;
  for (const Value& item : v.as_list()) {
    if (!item.is_integral() && !item.is_text()) return false;
  }
  return true;
}

// The length check of list data written for a one-dimensional parameter.
void check_written_length(DataPass& pass, const Value& name, const Value& value) {
  // Only non-empty list data of a 1-D parameter is checked. A range dimension needs an inline
  // range declaration. A set dimension is checked only when the set has a data entry, and then
  // even a size of 0 is enforced: two values against an empty set raise the error.
  const Value decl = pass.param_decl_map.get(name);
  if (!decl.is_map() || !value.is_list() || value.as_list().empty()) return;
  const ValueVector dims = dimensions_of(decl);
  if (dims.size() != 1) return;
  const Value& dim = dims[0];
  const std::size_t n = value.as_list().size();
  if (has_type(dim, "named_range_dimension")) {
    const Value range_name = dim.get("name");
    const Value rdecl = pass.gen._find_decl(range_name, Value("range_declaration_inline"));
    if (!rdecl.is_map()) return;
    const std::int64_t start = pass.gen._range_bound(rdecl.at("start"), Value(), "the start of a range");
    const std::int64_t end = pass.gen._range_bound(rdecl.at("end"), Value(), "the end of a range");
    if (static_cast<std::int64_t>(n) != range_length(start, end))
      throw range_length_error(name, n, range_name, range_length(start, end));
  } else if (has_type(dim, "named_set_dimension")) {
    const Value set_name = dim.get("name");
    if (!pass.data_dict.has(set_name)) return;
    const std::size_t size = set_size(pass.data_dict.at(set_name));
    if (n != size) throw set_size_error(name, n, set_name, size);
  }
}

}  // namespace

// An empty dictionary yields only a blank line. Otherwise the header is written and then one entry
// after another, in the dictionary's order. Each entry is handled under at_name, so a length error
// is reported at the entry.
void emit_data_file_section(DataPass& pass) {
  SciPyCSCCodeGenerator& gen = pass.gen;
  if (pass.data_dict.as_map().empty()) {
    gen._add_code_line("");
    return;
  }
  gen._add_code_line("# Data from .dat file");
  std::unordered_set<Value, ValueHash> tuple_arrays, tuple_sets, sets, params;
  for (const Value& decl : declarations(gen.ast)) {
    const Value type = decl.get("type");
    const Value name = decl.get("name");
    // A tuple array is also added to tuple_sets, so it never gets an _index line.
    if (type == "tuple_array" || type == "tuple_array_external") {
      tuple_arrays.insert(name);
      tuple_sets.insert(name);
    } else if (type == "set_of_tuples" || type == "set_of_tuples_external") {
      tuple_sets.insert(name);
    }
    if (is_set_kind(type)) sets.insert(name);
    if (is_param_kind(type)) params.insert(name);
  }
  // Entries are read from a snapshot: nothing below changes the dictionary.
  const std::vector<Map::Entry> entries = pass.data_dict.as_map().entries();
  auto emit = [&](const Value& name, const Value& raw) {
    // Inline tuple parameters were already written by emit_declared_data. The length check runs
    // before the tuple-array and range_data skips.
    if (pass.emitted_inline_tuple_params.count(name)) return;
    check_written_length(pass, name, raw);
    if (tuple_arrays.count(name)) return;
    // range_data entries hold only bounds, which the reshaping phase reads; they are never
    // written.
    if (raw.is_map() && raw.get("type") == "range_data") return;
    Value value = raw;
    // A value is converted to its set form when it belongs to a declared set, or when it is a
    // wrapped value whose name is not a parameter.
    if (sets.count(name) || (raw.is_map() && raw.has("elements") && !params.count(name))) {
      value = script_set_value(raw);
    }
    bool written = false;
    write_assignment_or_note(gen, name, "", value, &written);
    if (!written) return;
    const std::string n = name.str();
    if (!tuple_sets.count(name) && indexable_list(value) &&
        SciPyCSCCodeGenerator::_is_assignable_data_name(Value(n + "_index"))) {
      gen._add_code_line(n + "_index = {v: i for i, v in enumerate(" + n + ")}");
    }
  };
  for (const auto& [name, raw] : entries) at_name(name, [&] { emit(name, raw); });
  gen._add_code_line("");
}

}  // namespace ostrel::codegen
