// Builders of model-tree nodes for the evaluator and data section tests.
#pragma once

#include <initializer_list>
#include <string>

#include "core/value.h"

namespace ostrel::codegen::nodes {

// Each builder returns a fresh map whose "type" entry is the node tag. num stores whatever Value
// it gets under "value", so num(2.5) and num(3) differ only in that payload; name, str, boolean
// and lit_index share the same two-key shape.
inline Value num(Value v) { return Value::map({{"type", "number"}, {"value", v}}); }
inline Value name(const char* n) { return Value::map({{"type", "name"}, {"value", n}}); }
inline Value str(const char* s) { return Value::map({{"type", "string_literal"}, {"value", s}}); }
inline Value boolean(bool b) { return Value::map({{"type", "boolean_literal"}, {"value", b}}); }
inline Value lit_index(Value v) { return Value::map({{"type", "number_literal_index"}, {"value", v}}); }
// Unlike lit_index, this node keeps its payload under "name" and not under "value".
inline Value ref_index(const char* n) { return Value::map({{"type", "name_reference_index"}, {"name", n}}); }
inline Value bin(const char* op, Value l, Value r) {
  return Value::map({{"type", "binop"}, {"op", op}, {"left", l}, {"right", r}});
}
// The node tag is a parameter here, so one builder serves every single-operand kind; lr does the
// same for two-operand kinds with "left" and "right".
inline Value un(const char* kind, Value v) { return Value::map({{"type", kind}, {"value", v}}); }
inline Value lr(const char* kind, Value l, Value r) { return Value::map({{"type", kind}, {"left", l}, {"right", r}}); }
inline Value paren(Value e) { return Value::map({{"type", "parenthesized_expression"}, {"expression", e}}); }
inline Value tuple_lit(ValueVector elements) {
  return Value::map({{"type", "tuple_literal"}, {"elements", Value::list(std::move(elements))}});
}
inline Value indexed(const char* n, ValueVector dims) {
  return Value::map({{"type", "indexed_name"}, {"name", n}, {"dimensions", Value::list(std::move(dims))}});
}
inline Value field(Value base, const char* f) {
  return Value::map({{"type", "field_access"}, {"base", base}, {"field", f}});
}
inline Value range(Value start, Value end) {
  return Value::map({{"type", "range_specifier"}, {"start", start}, {"end", end}});
}
inline Value named_set(const char* n) { return Value::map({{"type", "named_set"}, {"name", n}}); }
// This map has no "type" key: it is one entry of a sum's "iterators" list, pairing an iterator
// name with its range node.
inline Value iter(const char* n, Value rng) { return Value::map({{"iterator", n}, {"range", rng}}); }
inline Value sum(ValueVector iterators, Value body, Value filter = Value()) {
  Value s = Value::map({{"type", "sum"}, {"iterators", Value::list(std::move(iterators))}, {"expression", body}});
  // The key is added only when a filter is passed, so an unfiltered sum has no "index_constraint"
  // entry at all rather than a none value.
  if (!filter.is_none()) s.as_map().set("index_constraint", filter);
  return s;
}
inline Value call(const char* kind, ValueVector args) {
  return Value::map({{"type", kind}, {"args", Value::list(std::move(args))}});
}

// Declarations.
inline Value decl(const char* type, const char* n, std::initializer_list<std::pair<Value, Value>> extra = {}) {
  Value d = Value::map({{"type", type}, {"name", n}});
  // The extra pairs are applied in list order, after "type" and "name" are in place.
  for (const auto& [k, v] : extra) d.as_map().set(k, v);
  return d;
}
inline Value set_dim(const char* set) { return Value::map({{"type", "named_set_dimension"}, {"name", set}}); }
inline Value range_dim(const char* n, Value start = Value(), Value end = Value()) {
  Value d = Value::map({{"type", "named_range_dimension"}, {"name", n}});
  // Omitted bounds leave their key out of the node, the same rule sum uses for its filter.
  if (!start.is_none()) d.as_map().set("start", start);
  if (!end.is_none()) d.as_map().set("end", end);
  return d;
}
inline Value range_index(Value start, Value end) {
  return Value::map({{"type", "range_index"}, {"start", start}, {"end", end}});
}
inline Value model(ValueVector decls) {
  // Every tree built here minimises the constant 0 and has no constraints, so only its
  // declarations vary between tests.
  return Value::map({{"declarations", Value::list(std::move(decls))},
                     {"objective", Value::map({{"type", "minimize"}, {"expression", num(0)}})},
                     {"constraints", Value::list()}});
}

}  // namespace ostrel::codegen::nodes
