/*
 * Provides small stateless helpers for the evaluator: argument checks, text forms for logs and
 * messages, arithmetic on coefficient maps (variable key to coefficient), and coercion of index
 * values. An integral double is narrowed to a 64-bit integer, and a numeric text becomes an
 * integer.
 */
#include "codegen/eval_support.h"

#include <cmath>

#include "codegen/decimal_arith.h"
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

// Lists and maps are not hashable. A tuple is hashable only if every member is, checked
// recursively, so (1, (2, [3])) is not.
bool hashable(const Value& v) {
  if (v.is_list() || v.is_map()) return false;
  if (v.is_tuple()) {
    for (const Value& x : v.as_tuple()) {
      if (!hashable(x)) return false;
    }
  }
  return true;
}

// A coefficient value that is not a map counts as ground.
bool non_ground(const Value& coef) { return coef.is_map() && !coef.as_map().empty(); }

// Shallow-copies left, so the caller's map is unchanged. Each right coefficient times sign is
// added with decimal_sum to the existing entry, or to 0. For example, left {x: 1}, right {x: 2, y:
// 3} and sign -1 give {x: -1, y: -3}. Entries that reach zero are kept.
Value merge_coefs(const Value& left, const Value& right, double sign) {
  Value out = left.is_map() ? left.shallow_copy() : Value::map();
  Map& m = out.as_map();
  if (right.is_map()) {
    for (const auto& [k, c] : right.as_map()) {
      Value* cur = m.find(k);
      double base = cur ? cur->to_double() : 0.0;
      m.set(k, Value(decimal_sum(base, sign * c.to_double())));
    }
  }
  return out;
}

Value scale_coefs(const Value& coef, double s) {
  Value out = Value::map();
  Map& m = out.as_map();
  for (const auto& [k, c] : coef.as_map()) m.set(k, Value(c.to_double() * s));
  return out;
}

// 3.0 becomes the integer 3, while 3.5, infinities and NaN are returned unchanged. The bounds are
// ±2^63: -2^63 fits, but 2^63 and beyond raise OverflowError.
Value narrow(const Value& v) {
  if (!v.is_double()) return v;
  double d = v.as_double();
  if (!std::isfinite(d) || d != std::trunc(d)) return v;
  if (d < -9.2233720368547758e18 || d >= 9.2233720368547758e18) {
    throw OverflowError("index value " + v.repr() + " is too large for an integer");
  }
  return Value(static_cast<std::int64_t>(d));
}

// A text that to_int rejects with any Error is returned as the same text.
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
