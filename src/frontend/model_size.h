// The size of a model before anything is enumerated: the columns of every
// decision variable, the rows of every constraint (the product of its
// `forall` domains), the terms of every `sum` in them, from the sizes of
// the domains alone. A model the solver cannot take (more than 2^31 - 1
// columns, rows or nonzeros) is refused at once, at the construct that
// makes it too large, instead of running for hours or until memory runs out.
#pragma once

#include "core/value.h"
#include "frontend/diagnostics.h"
#include "frontend/ground_eval.h"
#include "frontend/model_info.h"

namespace ostrel::frontend {

// The most columns, rows or nonzeros a model may have (and the most
// combinations a loop over the data may run): what the solver's 32-bit
// indices hold, 2147483647, or less when the environment variable
// OSTREL_MAX_MODEL_SIZE gives a smaller positive count (for machines or
// test runs that want large models refused sooner).
long double max_model_size();

// A count as messages show it: in full below 10^18, "about 1.23e+20" above.
std::string size_count_text(long double n);

// The side that a top-level equality of a filter fixes iterator k of its
// list to (j == i or i == j, against a side that names no iterator from k
// on, and iterator k not bound again later in the list), or none. Such an
// iterator is bound to the member equal to that side instead of walking
// its domain, and counts once.
Value filter_fixed_side(const Value& filter, const Value& iterators, std::size_t k);
// The same for a field of iterator k (r.p == p): the field access node, or
// none. Such an iterator walks the members whose field equals that side.
Value filter_fixed_field(const Value& filter, const Value& iterators, std::size_t k);
// The other side of that field's equality, or none.
Value filter_fixed_field_side(const Value& filter, const Value& iterators, std::size_t k);

// Checks the lowered tree (generator node kinds) against the limit; an
// OplError at the declaration, `forall`, `sum` or objective otherwise.
// Domains that only the enumeration can size (those depending on an outer
// iterator) count as one member.
void check_model_size(const Value& tree, const Value& data, const ModelInfo& info, const GroundEvaluator& ground,
                      const SourceText& model_src);

}  // namespace ostrel::frontend
