// Operations of the frame that are being built; each fails until then.
#include "codegen/generator.h"

namespace ostrel::codegen {

#define OSTREL_PENDING(op) throw NotImplementedError(op " is not built yet")

std::string SciPyCSCCodeGenerator::_emit_python_expr(const Value&, const Value&) const { OSTREL_PENDING("_emit_python_expr"); }
std::string SciPyCSCCodeGenerator::_emit_symbolic_expr(const Value&) const { OSTREL_PENDING("_emit_symbolic_expr"); }
std::string SciPyCSCCodeGenerator::_traverse_expression(const Value&) const { OSTREL_PENDING("_traverse_expression"); }
Value SciPyCSCCodeGenerator::_find_decl(const Value&, const Value&) { OSTREL_PENDING("_find_decl"); }
Value SciPyCSCCodeGenerator::_find_decls(const Value&, const Value&) { OSTREL_PENDING("_find_decls"); }
std::pair<Value, Value> SciPyCSCCodeGenerator::_infer_var_bounds(const Value&) { OSTREL_PENDING("_infer_var_bounds"); }
Value SciPyCSCCodeGenerator::_get_param_decl_map() { OSTREL_PENDING("_get_param_decl_map"); }
bool SciPyCSCCodeGenerator::_is_declared_parameter(const Value&) { OSTREL_PENDING("_is_declared_parameter"); }
std::optional<Value> SciPyCSCCodeGenerator::_set_members(const Value&) { OSTREL_PENDING("_set_members"); }
LookupResult SciPyCSCCodeGenerator::_lookup_var_or_param(const Value&, const Value&, const Value&, bool) { OSTREL_PENDING("_lookup_var_or_param"); }
LookupResult SciPyCSCCodeGenerator::_resolve_param_value(const Value&, const Value&, const Value&, bool) { OSTREL_PENDING("_resolve_param_value"); }
ResolveParamFn SciPyCSCCodeGenerator::_current_resolver() { OSTREL_PENDING("_current_resolver"); }
SciPyCSCCodeGenerator::ResolverOverride::ResolverOverride(SciPyCSCCodeGenerator& gen, ResolveParamFn replacement) : gen_(gen) { (void)replacement; OSTREL_PENDING("ResolverOverride"); }
SciPyCSCCodeGenerator::ResolverOverride::~ResolverOverride() = default;
std::optional<LookupResult> SciPyCSCCodeGenerator::_resolve_variable(const Value&, const Value&) { OSTREL_PENDING("_resolve_variable"); }
LookupResult SciPyCSCCodeGenerator::_resolve_parameter(const Value&, const Value&, const Value&, bool) { OSTREL_PENDING("_resolve_parameter"); }
LookupResult SciPyCSCCodeGenerator::_resolve_ast_parameter(const Value&, const Value&) { OSTREL_PENDING("_resolve_ast_parameter"); }
Value SciPyCSCCodeGenerator::_resolve_tuple_field(const Value&, const Value&, const Value&) { OSTREL_PENDING("_resolve_tuple_field"); }
Value SciPyCSCCodeGenerator::_convert_flat_kv_to_dict(const Value&) { OSTREL_PENDING("_convert_flat_kv_to_dict"); }
Value SciPyCSCCodeGenerator::_eval_index(const Value&, const Value&) { OSTREL_PENDING("_eval_index"); }
Value SciPyCSCCodeGenerator::_index_for_lookup(const Value&, const Value&) { OSTREL_PENDING("_index_for_lookup"); }
void SciPyCSCCodeGenerator::_note_symbolic_text(const Value&) { OSTREL_PENDING("_note_symbolic_text"); }
bool SciPyCSCCodeGenerator::_is_symbolic_text(const Value&) const { OSTREL_PENDING("_is_symbolic_text"); }
std::pair<Value, Value> SciPyCSCCodeGenerator::_unroll_iterators(const Value&, const Value&) { OSTREL_PENDING("_unroll_iterators"); }
Value SciPyCSCCodeGenerator::_eval_bound(const Value&, const Value&) { OSTREL_PENDING("_eval_bound"); }
std::int64_t SciPyCSCCodeGenerator::_eval_bound_dynamic(const Value&, const Value&) { OSTREL_PENDING("_eval_bound_dynamic"); }
std::vector<std::pair<Value, Value>> SciPyCSCCodeGenerator::_iterate_iterators_dynamic(const Value&, const Value&) { OSTREL_PENDING("_iterate_iterators_dynamic"); }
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
