#include "codegen/numbers/exact_number.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace ostrel::codegen {

ExactNumber written_sum_rest(const ExactNumber& l, const ExactNumber& r) {
  if (!r.q && !r.whole && !r.minus_least && r.d == 0.0) return l;
  if (!l.q && !l.whole && !l.minus_least && l.d == 0.0) return r;
  if (!l.q && !r.q) {
    // (a sum of the form's own, never refused: see written_sum)
    const ExactNumber sum = l.written_integer(false).plus(r.written_integer(false));
    if (sum.whole) return sum;
    // decimals whose sum has at most 15 digits: the double stands for it
    if (!l.minus_least && !r.minus_least && !l.beyond_double() && !r.beyond_double())
      if (const auto d = decimal_sum_exact(l.value(), r.value())) return ExactNumber::of_double(*d);
  }
  if (!std::isfinite(l.value()) || !std::isfinite(r.value())) return ExactNumber::of_double(l.value() + r.value());
  return ExactNumber::of_exact(l.exact() + r.exact());
}

ExactNumber written_quotient_rest(const ExactNumber& a, const ExactNumber& b) {
  if (!std::isfinite(a.value()) || !std::isfinite(b.value()) || b.sign() == 0)
    return ExactNumber::of_double(a.value() / b.value());
  if (a.sign() == 0) return ExactNumber::of_int(0);
  // a quotient of decimals that is a decimal itself (a / 1000, a / 4)
  // needs no rational: of_exact would give the same number
  if (a.held_by_double() && b.held_by_double())
    if (const auto q = decimal_quotient_exact(a.value(), b.value())) {
      if (q->exponent < 0) return ExactNumber::of_double(decimal_value(*q));
      std::int64_t whole = q->digits;
      for (int e = 0; e < q->exponent; ++e)
        if (__builtin_mul_overflow(whole, std::int64_t{10}, &whole)) return ExactNumber::of_exact(a.exact() / b.exact());
      return ExactNumber::of_int(whole);
    }
  return ExactNumber::of_exact(a.exact() / b.exact());
}

ExactNumber written_quotient_by(const ExactNumber& a, const ExactNumber& b, const std::optional<ShortDecimal>& b_decimal) {
  // a quotient of decimals that is a decimal with digits after the point:
  // the double nearest to it, as both roads of written_quotient give it
  if (b_decimal && a.held_by_double() && b.held_by_double() && a.sign() != 0) {
    // (over a power of ten, the common divisor, in one division)
    if (double q = 0.0; (b_decimal->digits == 1 || b_decimal->digits == -1) &&
                        decimal_over_power_of_ten(a.value(), b_decimal->exponent, q))
      return ExactNumber::of_double(b_decimal->digits == 1 ? q : -q);
    if (const auto x = short_decimal(a.value()))
      if (const auto q = decimal_quotient_exact(*x, *b_decimal))
        if (q->exponent < 0) return ExactNumber::of_double(decimal_value(*q));
  }
  return written_quotient(a, b);
}

void settle_exact_terms(std::vector<std::pair<std::int64_t, double>>& terms, ExactTerms& exact) {
  if (exact.empty()) return;
  std::unordered_map<std::size_t, const ExactNumber*> exact_at;
  std::unordered_map<std::int64_t, ExactNumber> sums;  // column -> its coefficients summed
  std::int64_t low = terms.at(exact.front().first).first, high = low;
  for (const auto& [pos, v] : exact) {
    exact_at.emplace(pos, &v);
    const std::int64_t col = terms.at(pos).first;
    sums.emplace(col, ExactNumber::of_int(0));
    low = std::min(low, col);
    high = std::max(high, col);
  }
  // (the columns with an exact coefficient marked, so the other terms of a
  // long form pass without a look-up)
  std::vector<bool> marked(static_cast<std::size_t>(high - low) + 1, false);
  for (const auto& [col, sum] : sums) marked[static_cast<std::size_t>(col - low)] = true;
  auto has_sum = [&](std::int64_t col) { return col >= low && col <= high && marked[static_cast<std::size_t>(col - low)]; };
  for (std::size_t k = 0; k < terms.size(); ++k) {
    if (!has_sum(terms[k].first)) continue;
    const auto sum = sums.find(terms[k].first);
    if (sum == sums.end()) continue;
    const auto at = exact_at.find(k);
    sum->second = written_sum(sum->second, at != exact_at.end() ? *at->second : ExactNumber::of_double(terms[k].second));
  }
  std::unordered_set<std::int64_t> done;
  ExactTerms unheld;
  std::size_t out = 0;
  for (std::size_t k = 0; k < terms.size(); ++k) {
    const auto sum = has_sum(terms[k].first) ? sums.find(terms[k].first) : sums.end();
    if (sum == sums.end()) {
      terms[out++] = terms[k];
      continue;
    }
    if (!done.insert(terms[k].first).second) continue;  // in the sum at the column's first term
    if (sum->second.sign() == 0) continue;
    if (!sum->second.held_by_double()) unheld.emplace_back(out, sum->second);
    terms[out++] = {terms[k].first, sum->second.value()};
  }
  terms.resize(out);
  exact = std::move(unheld);
}

}  // namespace ostrel::codegen
