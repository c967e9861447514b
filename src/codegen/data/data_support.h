// Helpers of the data declarations pass: declaration walks, range bounds,
// set elements, and the script-name check of data lines.
#pragma once

#include <cstdint>
#include <string>

#include "core/value.h"

namespace ostrel::codegen {
class SciPyCSCCodeGenerator;
}

namespace ostrel::codegen::data_support {

// The model tree's declarations (an empty list when absent).
const ValueVector& declarations(const Value& ast);

// One of the six parameter declaration kinds.
bool is_param_kind(const Value& type);
// The declaration's dimensions (an empty list when absent or none).
ValueVector dimensions_of(const Value& decl);
// type entry of a record equals kind.
bool has_type(const Value& record, const char* kind);

// The elements of a named set: from the data (an elements wrapper is
// unwrapped; lists and tuples among the items become tuples) or from a
// typed_set / set_declaration / set_of_tuples declaration; none when the set
// is unknown.
Value resolve_set_elems(const Value& set_name, const Value& ast, const Value& data_dict);

// An elements wrapper around a whole set gives its elements; any other value
// is returned as it is.
Value unwrap_elements(const Value& v);

// A set's value as the script receives it: an elements wrapper around the
// whole set is unwrapped, and members given as wrappers become tuples.
Value script_set_value(const Value& value);

// The number of entries of a set value (elements of a wrapper).
std::size_t set_size(const Value& v);

// Writes "name<suffix> = <literal>", or, when the name is not safe to
// assign in the script, a comment line in its place; *written (when given)
// tells which.
void write_assignment_or_note(SciPyCSCCodeGenerator& gen, const Value& name, const std::string& suffix,
                              const Value& value, bool* written = nullptr);

}  // namespace ostrel::codegen::data_support
