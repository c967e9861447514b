/*
 * Supplies the base generator's constructor, which starts every model table empty, and a
 * generate_code that only throws, so a derived generator must override it before generating
 * anything.
 */
#include "codegen/generator_base.h"

#include "core/errors.h"

namespace ostrel::codegen {

// Apart from ast and data_dict, the only non-empty starting values are indent_level at 0 and
// results_varname as "results".
LpCodeGeneratorBase::LpCodeGeneratorBase(Value ast_, Value data_dict_)
    : ast(std::move(ast_)),
      data_dict(data_dict_.truthy() ? std::move(data_dict_) : Value::map()),
      scipy_code_lines(Value::list()),
      indent_level(0),
      var_names(Value::list()),
      var_indices(Value::map()),
      bounds(Value::list()),
      c(Value::list()),
      A_eq(Value::list()),
      b_eq(Value::list()),
      A_ub(Value::list()),
      b_ub(Value::list()),
      results_varname("results"),
      integrality(Value::list()),
      tuple_types(Value::map()) {}

std::string LpCodeGeneratorBase::generate_code() {
  throw NotImplementedError("Subclasses must implement generate_code()");
}

}  // namespace ostrel::codegen
