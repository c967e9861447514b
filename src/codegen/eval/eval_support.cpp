/*
 * Shared helpers for the evaluator: argument checks that raise TypeError, text forms for messages,
 * arithmetic on coefficient maps, and index conversions. A non-empty coefficient map marks a value
 * that depends on decision variables. merge_coefs and scale_coefs build new maps and keep integer
 * coefficients exact through ExactNumber, using doubles only when no integer is involved. narrow
 * and numeric_text_to_int convert index values and hand back unchanged anything they cannot
 * convert.
 */
#include "codegen/eval/eval_support.h"

#include <cmath>

#include "codegen/numbers/decimal_arith.h"
#include "codegen/generator.h"
#include "core/errors.h"

namespace ostrel::codegen::eval_support {

const Logger& eval_logger() { return module_logger(); }

void require_map(const Value& v, const char* arg) {
  if (!v.is_map()) {
    throw TypeError(std::string("argument '") + arg + "' must be a dict, not '" + v.type_name() + "'");
  }
}

std::string pair_text(const EvalResult& r) { return Value::tuple({r.coefs, r.value}).str(); }

std::string class_name(const Value& v) {
  return std::string("<class '") + v.type_name() + "'>";
}

bool mentions(const Value& node, const Value& name) { return mentions_text(node, name); }

// Tuples are checked item by item, recursively, so a list nested at any depth inside a tuple makes
// the whole tuple unusable as a key.
bool hashable(const Value& v) {
  if (v.is_list() || v.is_map()) return false;
  if (v.is_tuple()) {
    for (const Value& x : v.as_tuple()) {
      if (!hashable(x)) return false;
    }
  }
  return true;
}

// A non-map value or an empty map counts as ground (a plain constant).
bool non_ground(const Value& coef) { return coef.is_map() && !coef.as_map().empty(); }

Value merge_coefs(const Value& left, const Value& right, double sign) {
  Value out = left.is_map() ? left.shallow_copy() : Value::map();
  Map& m = out.as_map();
  if (right.is_map()) {
    for (const auto& [k, c] : right.as_map()) {
      Value* cur = m.find(k);
      if (c.is_int() || (cur && cur->is_int())) {
        // a coefficient a double does not hold (an integer past 2^53):
        // integers add exactly
        const ExactNumber base = cur ? ExactNumber::of(*cur) : ExactNumber::of_int(0);
        // The sign only chooses add or subtract, so a sign of -1.0 with base 3 and c 5 gives -2.
        m.set(k, base.plus(ExactNumber::of(c), sign < 0).to_value());
        continue;
      }
      double base = cur ? cur->to_double() : 0.0;
      m.set(k, Value(decimal_sum(base, sign * c.to_double())));
    }
  }
  return out;
}

Value scale_coefs(const Value& coef, double s) {
  Value out = Value::map();
  Map& m = out.as_map();
  for (const auto& [k, c] : coef.as_map()) {
    m.set(k, c.is_int() ? ExactNumber::of(c).times(ExactNumber::of_double(s)).to_value() : Value(c.to_double() * s));
  }
  return out;
}

Value scale_coefs(const Value& coef, const Value& s, bool integers) {
  // A non-integer factor over all-double coefficients takes the plain double path; any integer on
  // either side takes the exact path below.
  if (!s.is_int()) {
    bool all_doubles = true;
    for (const auto& [k, c] : coef.as_map()) all_doubles = all_doubles && !c.is_int();
    if (all_doubles) return scale_coefs(coef, s.to_double());
  }
  // integers multiply exactly, and an int-typed product past 64 bits is
  // refused as a constant's is
  const ExactNumber factor = ExactNumber::of(s);
  Value out = Value::map();
  Map& m = out.as_map();
  for (const auto& [k, c] : coef.as_map()) {
    m.set(k, c.is_number() ? ExactNumber::of(c).times(factor, integers).to_value() : Value(c.to_double() * s.to_double()));
  }
  return out;
}

Value narrow(const Value& v) {
  if (!v.is_double()) return v;
  double d = v.as_double();
  // Non-integral or non-finite doubles stay as they are: 2.5 stays a double, while 3.0 becomes int
  // 3.
  if (!std::isfinite(d) || d != std::trunc(d)) return v;
  // The accepted range is [-2^63, 2^63), which is what int64 holds; exactly 2^63 raises
  // OverflowError.
  if (d < -9.2233720368547758e18 || d >= 9.2233720368547758e18) {
    throw OverflowError("index value " + v.repr() + " is too large for an integer");
  }
  return Value(static_cast<std::int64_t>(d));
}

Value numeric_text_to_int(const Value& v) {
  if (!v.is_text()) return v;
  try {
    return Value(v.to_int());
  } catch (const Error&) {
    return v;
  }
}

double as_number(const Value& v) {
  if (!v.is_number()) {
    throw TypeError(std::string("unsupported operand type for arithmetic: '") + v.type_name() + "'");
  }
  return v.as_double();
}

}  // namespace ostrel::codegen::eval_support
