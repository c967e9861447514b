/*
 * Provides helpers shared by the data pass: reading the declaration list and dimensions from the
 * AST maps, and classifying declaration kinds. It also resolves a set's members, from its data
 * entry or from its declaration, and turns values wrapped as {"elements": ...} into tuples for the
 * script. Set resolution always tries the data entry before the declarations. Assignment lines are
 * written only for names that pass the generator's assignable-name check.
 */
#include "codegen/data/data_support.h"

#include <cstdint>
#include <unordered_set>

#include "codegen/generator.h"
#include "codegen/node_kind.h"
#include "codegen/numbers/index_arith.h"
#include "codegen/data/tuple_bank.h"
#include "core/errors.h"

namespace ostrel::codegen::data_support {

// A missing or non-sequence declarations entry yields a shared empty vector. Otherwise the
// returned reference points into the AST.
const ValueVector& declarations(const Value& ast) {
  static const ValueVector empty;
  const Value* decls = ast.is_map() ? ast.as_map().find(Value("declarations")) : nullptr;
  if (decls == nullptr || !decls->is_sequence()) return empty;
  return decls->items();
}

bool is_param_kind(const Value& type) {
  static const std::unordered_set<std::string> kinds = {
      "parameter_external",          "parameter_external_indexed", "parameter_external_explicit",
      "parameter_external_explicit_indexed", "parameter_inline",   "parameter_inline_indexed"};
  return type.is_text() && kinds.count(type.as_text()) > 0;
}

ValueVector dimensions_of(const Value& decl) {
  const Value dims = decl.get("dimensions");
  if (!dims.is_sequence()) return {};
  return dims.items();
}

bool has_type(const Value& record, const char* kind) { return is_kind(record, kind); }

Value unwrap_elements(const Value& v) {
  if (v.is_map() && v.has("elements")) return v.at("elements");
  return v;
}

// The value is rebuilt only when some member is wrapped. A list stays a list and a tuple stays a
// tuple.
Value script_set_value(const Value& value) {
  Value v = unwrap_elements(value);
  if (!v.is_sequence()) return v;
  bool wrapped_member = false;
  for (const Value& m : v.items()) wrapped_member = wrapped_member || (m.is_map() && m.has("elements"));
  if (!wrapped_member) return v;
  ValueVector out;
  for (const Value& m : v.items()) {
    out.push_back(m.is_map() && m.has("elements") ? TupleBank::to_tuple_recursive(m) : m);
  }
  return v.is_list() ? Value::list(std::move(out)) : Value::tuple(std::move(out));
}

// A missing value counts as 0 elements.
std::size_t set_size(const Value& v) {
  const Value u = unwrap_elements(v);
  if (u.is_none()) return 0;
  return u.size();
}

// Members of a data entry that are sequences become tuples. For the declarations, a typed_set or
// set_declaration returns its value, or an empty list when the value is falsy. A set_of_tuples
// returns its members as tuples only when it has a value; otherwise the search moves on to later
// declarations. If nothing is found, None is returned.
Value resolve_set_elems(const Value& set_name, const Value& ast, const Value& data_dict) {
  if (data_dict.has(set_name)) {
    ValueVector out;
    for (const Value& item : iterate(unwrap_elements(data_dict.at(set_name)))) {
      out.push_back(item.is_sequence() ? Value::tuple(item.items()) : item);
    }
    return Value::list(std::move(out));
  }
  for (const Value& decl : declarations(ast)) {
    if (decl.get("name") != set_name) continue;
    const Value value = decl.get("value");
    if (has_type(decl, "typed_set") || has_type(decl, "set_declaration")) {
      return value.truthy() ? value : Value::list();
    }
    if (has_type(decl, "set_of_tuples") && value.truthy()) {
      ValueVector out;
      for (const Value& m : iterate(value)) out.push_back(Value::tuple(iterate(unwrap_elements(m))));
      return Value::list(std::move(out));
    }
  }
  return Value();
}

void write_assignment_or_note(SciPyCSCCodeGenerator& gen, const Value& name, const std::string& suffix,
                              const Value& value, bool* written) {
  // Both the bare name and the suffixed name must be assignable, so "p" with "_data" checks both
  // "p" and "p_data".
  const bool ok = SciPyCSCCodeGenerator::_is_assignable_data_name(name) &&
                  SciPyCSCCodeGenerator::_is_assignable_data_name(Value(name.str() + suffix));
  if (written) *written = ok;
  if (!ok) {
    // a set the front end names for one written in place (x[{"a", "b"}]) is
    // no data of the user's: nothing to say about it
    if (name.is_text() && name.as_text().find('$') != std::string::npos) return;
    gen._add_comment_line("# data entry " + name.literal() + " not written: its name is not a safe script name");
    return;
  }
  // The line is added only when text output is on, but *written already reports whether the names
  // were accepted.
  if (gen._text_output) gen._add_code_line(name.str() + suffix + " = " + value.literal());
}

}  // namespace ostrel::codegen::data_support
