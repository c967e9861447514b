// Operations of the frame that are being built; each fails until then.
#include "codegen/generator.h"

namespace ostrel::codegen {

// op must be a string literal, since it is joined to the message by adjacent-literal
// concatenation; because the macro throws, non-void functions using it need no return statement.
#define OSTREL_PENDING(op) throw NotImplementedError(op " is not built yet")

// _accumulate_objective_sum calls this for its symbolic comment line before
// _compiled_objective_sum, so an objective containing a sum raises NotImplementedError here before
// any term is added.
std::string SciPyCSCCodeGenerator::_emit_python_expr(const Value&, const Value&) const { OSTREL_PENDING("_emit_python_expr"); }
// Called for the start and end of each range_specifier iterator when an objective sum's comment
// line is built.
std::string SciPyCSCCodeGenerator::_emit_symbolic_expr(const Value&) const { OSTREL_PENDING("_emit_symbolic_expr"); }
std::string SciPyCSCCodeGenerator::_traverse_expression(const Value&) const { OSTREL_PENDING("_traverse_expression"); }
Value SciPyCSCCodeGenerator::_eval_index(const Value&, const Value&) { OSTREL_PENDING("_eval_index"); }
std::pair<Value, Value> SciPyCSCCodeGenerator::_unroll_iterators(const Value&, const Value&) { OSTREL_PENDING("_unroll_iterators"); }
Value SciPyCSCCodeGenerator::_eval_bound(const Value&, const Value&) { OSTREL_PENDING("_eval_bound"); }
std::int64_t SciPyCSCCodeGenerator::_eval_bound_dynamic(const Value&, const Value&) { OSTREL_PENDING("_eval_bound_dynamic"); }
std::vector<std::pair<Value, Value>> SciPyCSCCodeGenerator::_iterate_iterators_dynamic(const Value&, const Value&) { OSTREL_PENDING("_iterate_iterators_dynamic"); }
// _for_each_sum_term routes each iteration through here, so every sum reduced by the linear
// accumulation raises NotImplementedError at this call.
void SciPyCSCCodeGenerator::_for_each_binding(const Value&, const Value&, const std::function<void(const Value&)>&) { OSTREL_PENDING("_for_each_binding"); }
Value SciPyCSCCodeGenerator::_get_tuple_set_names(const Value&) { OSTREL_PENDING("_get_tuple_set_names"); }
std::pair<Value, bool> SciPyCSCCodeGenerator::_should_include_sum_term(const Value&, const Value&, const Value&, const Value&, const Value&, const Value&, const Value&) { OSTREL_PENDING("_should_include_sum_term"); }
std::string SciPyCSCCodeGenerator::_multi_indexed_var_name(const Value&, const Value&, const IndexEvalFn&) { OSTREL_PENDING("_multi_indexed_var_name"); }
bool SciPyCSCCodeGenerator::_is_tuple_indexed(const Value&) { OSTREL_PENDING("_is_tuple_indexed"); }
bool SciPyCSCCodeGenerator::_is_number_literal_index(const Value&) { OSTREL_PENDING("_is_number_literal_index"); }
bool SciPyCSCCodeGenerator::_is_field_access_index(const Value&) { OSTREL_PENDING("_is_field_access_index"); }
Value SciPyCSCCodeGenerator::_extract_field_access_index(const Value&, const Value&) { OSTREL_PENDING("_extract_field_access_index"); }
Value SciPyCSCCodeGenerator::_extract_tuple_index(const Value&, const Value&) { OSTREL_PENDING("_extract_tuple_index"); }
Value SciPyCSCCodeGenerator::_extract_normal_index(const Value&, const Value&) { OSTREL_PENDING("_extract_normal_index"); }
Value SciPyCSCCodeGenerator::_normalize_index_for_varname(const Value&) { OSTREL_PENDING("_normalize_index_for_varname"); }
std::string SciPyCSCCodeGenerator::_format_varname(const Value&, const Value&, const Value&) { OSTREL_PENDING("_format_varname"); }

}  // namespace ostrel::codegen
