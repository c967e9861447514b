// Declared data emission: tuple types are recorded, and the script receives
// the lines of tuple sets, typed sets, tuple arrays and inline indexed
// parameters, in declaration order.
#include "codegen/data/data_pass.h"
#include "codegen/data/data_support.h"
#include "codegen/generator.h"
#include "codegen/data/tuple_bank.h"
#include "core/errors.h"

namespace ostrel::codegen {

using namespace data_support;

namespace {

// Returns true only when both the bare name and name plus suffix pass the assignable-name check.
// It still returns true when text output is off and no line is added. When it returns false,
// write_assignment_or_note has added a note, unless the name contains '$'.
bool write_assignment(SciPyCSCCodeGenerator& gen, const Value& name, const std::string& suffix, const Value& value) {
  bool written = false;
  write_assignment_or_note(gen, name, suffix, value, &written);
  return written;
}

// Stores are best effort: a value that cannot be stored leaves the entry.
template <class F>
void guarded_store(F&& store) {
  // Only Error and the types derived from it are swallowed, so any other exception still
  // propagates. A failed store leaves gen.data_dict without the entry, but any line already
  // written stays in the script.
  try {
    store();
  } catch (const Error&) {
  }
}

// An empty list passes this test, so a typed set that is written but empty still gets its _index
// line.
bool ints_and_texts(const Value& v) {
  if (!v.is_list()) return false;
  for (const Value& item : v.as_list()) {
    if (!item.is_integral() && !item.is_text()) return false;
  }
  return true;
}

// A hashable key for a set member (lists, tuples and wrappers become tuples).
Value member_key(const Value& m) {
  // A plain scalar member is returned unchanged, so it keys the map as itself.
  if (m.is_sequence() || (m.is_map() && m.has("elements"))) return TupleBank::to_tuple_recursive(m);
  return m;
}

void emit_set_of_tuples(DataPass& pass, const Value& decl) {
  const Value name = decl.at("name");
  const Value members = TupleBank::get_tuple_set(name, pass.gen.ast, pass.data_dict);
  if (members.as_list().empty()) return;
  write_assignment(pass.gen, name, "", members);
  pass.gen.data_dict.as_map().set(name, members);
}

// A data entry takes precedence over the declared value, and a missing or falsy declared value
// becomes an empty list. For a set S with values ["a", "b"], the script gets the line for S and
// then S_index = {v: i for i, v in enumerate(S)}, which evaluates to {"a": 0, "b": 1}.
void emit_typed_set(DataPass& pass, const Value& decl) {
  const Value name = decl.at("name");
  Value values;
  if (pass.data_dict.has(name)) {
    values = script_set_value(pass.data_dict.at(name));
  } else {
    values = decl.get("value");
    if (!values.truthy()) values = Value::list();
  }
  const bool written = write_assignment(pass.gen, name, "", values);
  guarded_store([&] { pass.gen.data_dict.as_map().set(name, Value::list(iterate(values))); });
  const Value index_name(name.str() + "_index");
  if (written && ints_and_texts(values) && SciPyCSCCodeGenerator::_is_assignable_data_name(index_name)) {
    pass.gen._add_code_line(name.str() + "_index = {v: i for i, v in enumerate(" + name.str() + ")}");
  }
}

// Items of one tuple-array row, as the host indexes them.
ValueVector row_items(const Value& row, std::size_t wanted) {
  // A text row is split by iterate. A map row yields nothing when no fields are wanted or when the
  // map is empty. A non-empty map raises KeyError(0), as indexing a dict with 0 would. Any other
  // type raises the TypeError that len() would raise.
  if (row.is_sequence()) return row.items();
  if (row.is_text()) return iterate(row);
  if (row.is_map()) {
    if (wanted > 0 && !row.as_map().empty()) throw KeyError(Value(0));
    return {};
  }
  throw TypeError(std::string("object of type '") + row.type_name() + "' has no len()");
}

// The array is skipped when the pass has no data for it or when its tuple type is not yet
// recorded. Tuple types are recorded in declaration order by emit_declared_data, so a tuple type
// declared after the array is not found. Each row maps field names to its items by position: with
// fields [a, b], the row [1, 2, 3] becomes {a: 1, b: 2}, and a short row leaves its trailing
// fields absent.
void emit_tuple_array(DataPass& pass, const Value& decl) {
  SciPyCSCCodeGenerator& gen = pass.gen;
  const Value name = decl.at("name");
  const Value tuple_type = decl.at("tuple_type");
  const Value index_set = decl.at("index_set");
  const Value rows = pass.data_dict.get(name);
  if (rows.is_none()) return;
  if (!gen.tuple_types || !gen.tuple_types->is_map() || !gen.tuple_types->has(tuple_type)) return;
  ValueVector fields;
  for (const Value& f : iterate(gen.tuple_types->at(tuple_type))) fields.push_back(f.at("name"));
  ValueVector records;
  for (const Value& row : iterate(rows)) {
    const ValueVector items = row_items(row, fields.size());
    Value rec = Value::map();
    for (std::size_t i = 0; i < fields.size() && i < items.size(); ++i) rec.as_map().set(fields[i], items[i]);
    records.push_back(rec);
  }
  const Value record_list = Value::list(records);
  // The map over the index set is computed here, so the script needs no
  // name that it may not define.
  ValueVector index_values;
  const Value elems = resolve_set_elems(index_set, gen.ast, pass.data_dict);
  if (elems.is_list()) {
    for (const Value& e : elems.as_list()) index_values.push_back(member_key(e));
  }
  Value by_index = Value::map();
  // Members and records are paired by position, and the surplus on either side is dropped. An
  // index set {x, y, z} with two records gives {x: r0, y: r1}.
  for (std::size_t i = 0; i < index_values.size() && i < records.size(); ++i) {
    by_index.as_map().set(index_values[i], records[i]);
  }
  // The name_data list is written first, and the keyed line is written only when that first line
  // was written.
  if (write_assignment(gen, name, "_data", record_list)) write_assignment(gen, name, "", by_index);
  // The keyed map is stored only when every record found an index member. Otherwise gen.data_dict
  // is left as it was.
  if (index_values.size() == records.size()) guarded_store([&] { gen.data_dict.as_map().set(name, by_index); });
}

// Only a parameter whose single dimension names a set_of_tuples declaration is keyed by tuples.
// Every other parameter is written and stored with its declared value as it is. On the tuple path,
// non-tuple members are turned into tuples and paired with the values by position. The name is
// recorded so that emit_data_file_section does not write it again, but it is not stored in
// gen.data_dict.
void emit_inline_indexed(DataPass& pass, const Value& decl) {
  SciPyCSCCodeGenerator& gen = pass.gen;
  const ValueVector dims = dimensions_of(decl);
  const Value name = decl.at("name");
  bool over_tuple_set = false;
  if (dims.size() == 1 && dims[0].at("type") == "named_set_dimension") {
    const Value set_name = dims[0].at("name");
    for (const Value& d : declarations(gen.ast)) {
      if (has_type(d, "set_of_tuples") && d.at("name") == set_name) {
        over_tuple_set = true;
        break;
      }
    }
  }
  if (!over_tuple_set) {
    const Value value = decl.at("value");
    write_assignment(gen, name, "", value);
    guarded_store([&] { gen.data_dict.as_map().set(name, value); });
    return;
  }
  const Value members = TupleBank::get_tuple_set(dims[0].at("name"), gen.ast, pass.data_dict);
  const ValueVector vals = iterate(decl.at("value"));
  Value keyed = Value::map();
  const ValueVector& ms = members.as_list();
  for (std::size_t i = 0; i < ms.size() && i < vals.size(); ++i) {
    const Value key = ms[i].is_tuple() ? ms[i] : Value::tuple(iterate(ms[i]));
    keyed.as_map().set(key, vals[i]);
  }
  write_assignment(gen, name, "", keyed);
  pass.emitted_inline_tuple_params.insert(name);
}

}  // namespace

// Declarations are handled in their order, and a declaration whose type is not text is skipped.
// Each one runs under at_name, so a failure is reported at its name. The order matters because a
// tuple_type must come before the arrays that use it.
void emit_declared_data(DataPass& pass) {
  SciPyCSCCodeGenerator& gen = pass.gen;
  auto emit = [&](const Value& decl, const std::string& t) {
    if (t == "tuple_type") {
      if (!gen.tuple_types) gen.tuple_types = Value::map();
      gen.tuple_types->as_map().set(decl.at("name"), decl.at("fields"));
    } else if (t == "set_of_tuples") {
      emit_set_of_tuples(pass, decl);
    } else if (t == "typed_set" || t == "typed_set_external") {
      emit_typed_set(pass, decl);
    } else if (t == "tuple_array" || t == "tuple_array_external") {
      emit_tuple_array(pass, decl);
    } else if (t == "parameter_inline_indexed") {
      emit_inline_indexed(pass, decl);
    }
  };
  for (const Value& decl : declarations(gen.ast)) {
    const Value type = decl.get("type");
    if (!type.is_text()) continue;
    at_name(decl.get("name"), [&] { emit(decl, type.as_text()); });
  }
}

}  // namespace ostrel::codegen
