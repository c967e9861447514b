// Lowering of constraint idioms into the nodes the generator takes:
// declared variable bounds, `abs(e) <= k`, `if` in the constraint block,
// bounds that bind nothing (`x <= infinity`) and decision expressions.
//
// Idioms that only some contexts can lower travel through the parser as
// marker nodes of the front end's own kinds ("abs", "aggregate_over_variables"),
// each with the `line` and `col` of the construct; a marker that is still
// in a finished statement could not be lowered there and is refused.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/value.h"
#include "frontend/diagnostics.h"

namespace ostrel::frontend {

// ---- node builders
Value name_node(const std::string& name);
Value number_node(Value v);
Value constraint_node(const Value& op, const Value& left, const Value& right);
Value and_node(const Value& left, const Value& right);
Value paren_node(const Value& inner);
Value uminus_node(const Value& value);
// A forall over a one-value range whose filter decides whether the body
// applies: how a condition that only the unrolled loops can decide guards
// its constraints.
Value guarded(const std::string& iterator, const Value& condition, const Value& body);

// True when the node is infinity or maxint (sign > 0), or their negation
// (sign < 0): such a variable bound means "no bound".
bool is_no_bound(const Value& node, int sign);

// True for a comparison that no value can violate because one side is an
// unbounded constant on the loose side (x <= infinity, -maxint <= x).
bool never_binds(const Value& op, const Value& left, const Value& right);

// The comparison that holds exactly when `op` fails ("<=" -> ">").
std::optional<std::string> negated_op(const std::string& op);

// ---- markers
Value marker(const char* kind, SourcePos pos);
bool is_marker(const Value& node);
SourcePos marker_pos(const Value& node);
// The first marker in a node, depth first, or none.
Value find_marker(const Value& node);

// `abs(e) <= k`, `abs(e) < k` and their mirror images (`k >= abs(e)`) as
// the two rows e <= k and e >= -k, appended to `out`. False, with `out`
// untouched, when neither side is an abs marker or the sense does not fit.
bool lower_abs_comparison(const Value& op, const Value& left, const Value& right, Value& out);
// An abs marker turned in place into `maxl(e, -(e))` carrying the entry
// `mark`: `value`; the place of the abs, or none (and the node untouched)
// when e holds another marker (abs(abs(e) - 1) is no maximum of linear terms).
std::optional<SourcePos> abs_as_maximum(const Value& node, const Value& mark, const Value& value);
// The `abs(e)` of a comparison `left op right` (op <=, <, >=, >) that stand
// on its small side (added on the left of `<=`, subtracted on its right;
// through brackets, sums and weights written as numbers) become maximums
// `maxl(e, -(e))` marked "convex_abs": the generator gives each a column
// bounded below by both, which is exact there (the row keeps it down).
// Each is passed to `note` with the place of its abs. Other abs markers stay.
void lower_convex_abs(const Value& op, const Value& left, const Value& right,
                      const std::function<void(const Value&, SourcePos)>& note);

// A copy of `node` with the free names of `by` replaced by copies of their
// values (name nodes by the node, subscripts by the matching index node).
// Names that a `sum` inside rebinds are left alone there.
Value substitute(const Value& node, const std::unordered_map<std::string, Value>& by);

// The index node that stands for an expression in a subscript.
Value index_node_of(const Value& expr);

Value deep_copy_value(const Value& v);

}  // namespace ostrel::frontend
