#include "frontend/ground_narrow.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/int_range.h"
#include "core/unwinding.h"
#include "frontend/ground_ops.h"
#include "frontend/interned.h"

namespace ostrel::frontend {
namespace {

const Value& unbracketed(const Value& node) {
  const Value* at = &node;
  while (kind_of(*at) == "parenthesized_expression") at = &at->at(lit<"expression">);
  return *at;
}

void leading_tests(const Value& node, std::vector<Value>& out) {
  const Value& at = unbracketed(node);
  if (kind_of(at) == "and") {
    leading_tests(at.at(lit<"left">), out);
    leading_tests(at.at(lit<"right">), out);
  } else {
    out.push_back(at);
  }
}

}  // namespace

void narrow_range(const GroundEvaluator& ev, const Value& records, std::size_t k, const Value& filter, GroundEnv& env,
                  std::int64_t& lo, std::int64_t& hi) {
  if (filter.is_none() || !records.is_list() || k >= records.size()) return;
  const ValueVector& recs = records.as_list();
  std::vector<Value> tests;
  leading_tests(filter, tests);
  auto iterator_at = [&](const Value& node) -> std::optional<std::size_t> {
    const Value& n = unbracketed(node);
    if (kind_of(n) != "name") return std::nullopt;
    const Value& name = n.at(lit<"value">);
    for (std::size_t j = recs.size(); j-- > 0;)  // the innermost of that name
      if (recs[j].get(lit<"iterator">) == name) return j;
    return std::nullopt;
  };
  constexpr double kExact = 9007199254740992.0;  // 2^53: compared alike as integers and as doubles
  std::int64_t new_lo = lo;
  std::int64_t new_hi = hi;
  for (const Value& test : tests) {
    if (kind_of(test) != "binop") return;
    const Value op_value = test.get(lit<"op">);
    const std::string op = op_value.is_text() ? op_value.as_text() : std::string();
    if (op != "<" && op != "<=" && op != ">" && op != ">=") return;
    std::optional<std::size_t> it = iterator_at(test.at(lit<"left">));
    bool flipped = false;
    const Value* side = &test.at(lit<"right">);
    if (!it) {
      it = iterator_at(test.at(lit<"right">));
      side = &test.at(lit<"left">);
      flipped = true;
    }
    if (!it) return;
    for (std::size_t j = k; j < recs.size(); ++j)
      if (mentions_text(*side, recs[j].get(lit<"iterator">))) return;
    double d = 0.0;
    try {
      const Value v = ev.eval(*side, env);
      if (!v.is_int() && !v.is_double()) return;
      d = v.to_double();
    } catch (const core::Unwinding&) {
      throw;
    } catch (...) {
      return;
    }
    if (!(std::fabs(d) < kExact)) return;
    if (*it != k) continue;
    narrow_by_test(op, flipped, d, new_lo, new_hi);
  }
  lo = new_lo;
  hi = new_hi;
}

}  // namespace ostrel::frontend
