// The text that tells of a comparison whose coefficients span more than
// the solver resolves (a coefficient the row store would drop beside a
// larger one), and the pass after the constraints that may tell of a
// model's numbers.
#include <cmath>
#include <iomanip>
#include <sstream>

#include "codegen/generator.h"

namespace ostrel::codegen {

namespace {

// Largest over smallest coefficient magnitude that the solver resolves.
constexpr double kResolvedSpan = 1e9;
// What the warning of a wider span says.
constexpr const char* kWideSpan = "more than the solver resolves";

// A number in a message: six significant digits ("1e-07", "0.3", "1e+12").
std::string number_text(double v) {
  std::ostringstream out;
  out << std::setprecision(6) << v + 0.0;
  return out.str();
}

}  // namespace

std::string SciPyCSCCodeGenerator::_wide_span_text(const char* what, double smallest, std::int64_t smallest_col,
                                                   double largest, std::int64_t largest_col) {
  return std::string(what) + " has coefficients from " + number_text(smallest) + " ('" +
         _column_model_text(smallest_col) + "') to " + number_text(largest) + " ('" + _column_model_text(largest_col) +
         "'), " + kWideSpan + " (a ratio of " + number_text(kResolvedSpan) +
         "): its tolerances can move the answer, which may not be exact; rescale the variables or tighten their "
         "ranges";
}

void SciPyCSCCodeGenerator::_check_tolerances() {
  // Nothing is told from the shape of a row alone: a capacity in the
  // millions beside a unit flow, a big-M above 1e6 or an objective from
  // 0.0008 to 2.5e6 are sound, and HiGHS answers them exactly. Whether the
  // solver's tolerances moved an answer is measured on the answer itself (a
  // MILP's certificate, whole_answer.h), and told from what was measured.
}

}  // namespace ostrel::codegen
