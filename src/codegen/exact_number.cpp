#include "codegen/exact_number.h"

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

}  // namespace ostrel::codegen
