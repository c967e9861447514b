// Stub: replaced by the decision variables and bounds implementation.
#include "codegen/generator.h"

namespace ostrel::codegen {

// Least the frame needs: scalar columns only.
void SciPyCSCCodeGenerator::_handle_scalar_variable_declaration(const Value& decl, const Value& var_names,
                                                                const Value& bounds, const Value& integrality) {
  // decl must carry "name"; the column is registered under that name as both of its labels.
  const std::string name = decl.at("name").as_text();
  const Value type = decl.get("var_type");
  _register_column(var_names, name, name);
  // Each branch appends one [lower, upper] pair to bounds and one integrality flag, so both lists
  // stay aligned with the registered columns; an empty Value stands on an unbounded side.
  if (type == Value("boolean")) {
    bounds.as_list().push_back(Value::list({0, 1}));
    integrality.as_list().push_back(1);
  } else if (type == Value("int+")) {
    bounds.as_list().push_back(Value::list({0, Value()}));
    integrality.as_list().push_back(1);
  } else if (type == Value("int")) {
    bounds.as_list().push_back(Value::list({Value(), Value()}));
    integrality.as_list().push_back(1);
  } else if (type == Value("float+")) {
    bounds.as_list().push_back(Value::list({0, Value()}));
    integrality.as_list().push_back(0);
  } else {
    bounds.as_list().push_back(Value::list({Value(), Value()}));
    integrality.as_list().push_back(0);
  }
}

void SciPyCSCCodeGenerator::_handle_indexed_variable_declaration(const Value&, const Value&, const Value&,
                                                                 const Value&) {
  throw NotImplementedError("_handle_indexed_variable_declaration is not built yet");
}

void SciPyCSCCodeGenerator::_tighten_bounds_from_constraints(const Value&, const Value&, const Value&,
                                                             const Value&) {}

std::string SciPyCSCCodeGenerator::_ensure_aux_binary(const std::string&) {
  throw NotImplementedError("_ensure_aux_binary is not built yet");
}

// Each bound is appended only to a member that currently holds a list; the first argument is not
// read.
void SciPyCSCCodeGenerator::_add_variable(const Value&, double lower, double upper) {
  if (lower_bounds.is_list()) lower_bounds.as_list().push_back(lower);
  if (upper_bounds.is_list()) upper_bounds.as_list().push_back(upper);
}

}  // namespace ostrel::codegen
