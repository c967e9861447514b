// Small helpers shared by the evaluator's files: argument checks, the module
// logger, text forms used in messages, coefficient-map arithmetic and the
// index narrowing rules.
#pragma once

#include <string>

#include "codegen/eval/evaluator.h"
#include "core/log.h"
#include "core/value.h"

namespace ostrel::codegen::eval_support {

// The module's logger (ostrel.lp_codegen_sparse).
const Logger& eval_logger();

// TypeError naming the argument unless v is a map.
void require_map(const Value& v, const char* arg);

// "(coef, value)" as the host prints a pair.
std::string pair_text(const EvalResult& r);
// The host's class notation of a value's type: <class 'float'>.
std::string class_name(const Value& v);

// Whether any text in the subtree is the name (conservative: a field or a
// text literal of that spelling counts too).
bool mentions(const Value& node, const Value& name);
// Whether the value can be a key (no list or map, at any depth of a tuple).
bool hashable(const Value& v);

// A coefficient map (or aux_var node) with at least one entry.
bool non_ground(const Value& coef);

// New map: left's entries, then right's entries scaled by sign added in.
Value merge_coefs(const Value& left, const Value& right, double sign);
// New map with every coefficient multiplied by s (keys and order kept).
Value scale_coefs(const Value& coef, double s);
// The same by a number value: where it or a coefficient is an integer, the
// products are exact (an integer past 2^53 stays one), and with `integers`
// (the product typed int) refused beyond 64 bits.
Value scale_coefs(const Value& coef, const Value& s, bool integers);

// An integral finite double becomes the int of the same value.
Value narrow(const Value& v);
// A text spelling a whole decimal integer becomes that int; other values stay.
Value numeric_text_to_int(const Value& v);

// The evaluator's double conversion of an operand value (numbers only;
// TypeError otherwise).
double as_number(const Value& v);

}  // namespace ostrel::codegen::eval_support
