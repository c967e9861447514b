// The expression evaluator: turns one expression node of the model tree,
// under an iterator environment, into an evaluation result, the pair
// (coefficient map, value).
//
// The coefficient map goes from variable key to coefficient (empty when the
// expression is ground). The value is a double, a text (a datum or symbolic
// text), a tuple, or a record (map) while a field access evaluates its base.
// The evaluator keeps no state besides its generator and the count of open
// record windows; every call reads the generator's fields afresh.
#pragma once

#include <cstddef>
#include <unordered_map>

#include "codegen/generator.h"
#include "codegen/node_kind.h"
#include "core/errors.h"
#include "core/value.h"

namespace ostrel::codegen {

// The model error of a reference to a declared parameter whose data lacks
// the entry referenced. A sum counts such a term as zero; every other model
// error of a term fails the sum.
class MissingDataEntry : public ModelError {
 public:
  using ModelError::ModelError;
};

class ExpressionEvaluator {
 public:
  explicit ExpressionEvaluator(SciPyCSCCodeGenerator& parent_) : parent(parent_) {}

  // Evaluates expr (a map) under env (a map or none).
  EvalResult eval(const Value& expr, const Value& env = Value());
  // The index path: keeps integers, narrows integral doubles, turns numeric
  // texts into integers; arithmetic that is not between integers becomes
  // symbolic text.
  EvalResult _eval_index_expr(const Value& dim_expr, const Value& env);
  // The value of _eval_index_expr (what every index position uses).
  Value _index_value(const Value& dim_expr, const Value& env);

  // A pair whose first item is a map stands for its second item.
  static Value _extract_index_value(const Value& idx);
  static Value _rewrite_implies(const Value& expr);

  // Handlers, one per node kind (called through eval).
  EvalResult _eval_number(const Value& expr, const Value& env);
  EvalResult _eval_boolean_literal(const Value& expr, const Value& env);
  EvalResult _eval_tuple_literal(const Value& expr, const Value& env);
  EvalResult _eval_parenthesized_expression(const Value& expr, const Value& env);
  EvalResult _eval_conditional(const Value& expr, const Value& env);
  EvalResult _eval_name(const Value& expr, const Value& env);
  EvalResult _eval_indexed_name(const Value& expr, const Value& env);
  EvalResult _eval_name_reference_index(const Value& expr, const Value& env);
  EvalResult _eval_field_access(const Value& expr, const Value& env);
  EvalResult _eval_binop(const Value& expr, const Value& env);
  EvalResult _eval_uminus(const Value& expr, const Value& env);
  EvalResult _eval_not(const Value& expr, const Value& env);
  EvalResult _eval_and(const Value& expr, const Value& env);
  EvalResult _eval_or(const Value& expr, const Value& env);
  EvalResult _eval_sum(const Value& expr, const Value& env);
  EvalResult _eval_minl(const Value& expr, const Value& env);
  EvalResult _eval_maxl(const Value& expr, const Value& env);

  EvalResult _handle_tuple_indexed(const Value& expr, const Value& indices);
  EvalResult _handle_binop_add(const Value& left, const Value& right, const Value& env);
  EvalResult _handle_binop_sub(const Value& left, const Value& right, const Value& env);
  EvalResult _handle_binop_mul(const Value& left, const Value& right, const Value& env);
  EvalResult _handle_binop_div(const Value& left, const Value& right, const Value& env);
  EvalResult _handle_binop_cmp(const Value& left, const Value& right, const Value& op, const Value& env);
  bool _sum_index_constraint_satisfied(const Value& expr, const Value& env2);

  // A symbolic text of the index path (or of a field that could not be
  // read), noted on the generator so that parameter look-ups read it as
  // index arithmetic. Texts of the expression path are not noted: they
  // never stand in an index position, and a long sum would note a text per
  // term.
  Value _symbolic(std::string text);

  SciPyCSCCodeGenerator& parent;  // not owning

 private:
  using Handler = EvalResult (ExpressionEvaluator::*)(const Value&, const Value&);
  static Handler _get_handler(NodeKind kind);
  EvalResult _handle_literal_fallback(const Value& t, const Value& expr, const Value& env);
  EvalResult _check_result(const std::string& t, EvalResult result, bool debug);
  EvalResult _eval_equality(const Value& expr, const Value& env);
  // + - (`subtract`) and * of the binop `expr`; with `integers` (both
  // operands typed int) a constant beyond 64 bits is refused.
  EvalResult _sum_of(const Value& left, const Value& right, const Value& env, bool subtract, bool integers);
  EvalResult _product_of(const Value& left, const Value& right, const Value& env, bool integers);
  EvalResult _eval_list_extreme(const Value& expr, const Value& env, bool want_max);
  Value _index_tuple_element(const Value& element, const Value& env);
  bool _in_constraint_context() const;
  Value _first_decl(const Value& name);
  bool _is_tuple_indexed_name(const Value& name);
  // The name look-up; a miss of a declared parameter is MissingDataEntry.
  LookupResult _lookup(const Value& name, const Value& indices, const Value& env);
  [[noreturn]] void _rethrow_lookup_error(const Value& name, const ModelError& e);

  std::ptrdiff_t _member_position(const Value& set_name, const Value& tuple_key);

  int record_windows_ = 0;
  // Member positions of tuple sets, rebuilt when the set's source changes.
  struct MemberIndex {
    const void* source = nullptr;
    std::size_t size = 0;
    std::unordered_map<Value, std::size_t, ValueHash> positions;
    Value members;
    bool linear = false;
  };
  std::unordered_map<Value, MemberIndex, ValueHash> _member_index;
};

}  // namespace ostrel::codegen
