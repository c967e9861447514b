// The text that tells of a row or comparison whose coefficients span more
// than the solver resolves, and the pass after the constraints that tells
// of a row entry HiGHS takes as 0 beside larger ones (one walk over the
// stored entries).
#include <cmath>
#include <iomanip>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "codegen/generator.h"

namespace ostrel::codegen {

namespace {

// Largest over smallest coefficient magnitude that the solver resolves.
constexpr double kResolvedSpan = 1e9;
// A matrix entry HiGHS takes as 0 (its small_matrix_value).
constexpr double kHighsIgnored = 1e-9;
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
  // MILP's certificate, ostrel/milp_steps.py), and told from what was measured.
  // What is told here is a number HiGHS certainly mishandles: a row entry
  // it takes as 0 (kHighsIgnored or less) beside larger ones.
  const std::size_t n = var_names.size();
  const Value objective = ast.get("objective");
  std::unordered_set<const void*> warned;
  for (const auto& [node, message] : _build_warnings) {
    if (message.find(kWideSpan) != std::string::npos) warned.insert(identity(node));
  }
  auto as_written = [](double coef, const std::unordered_map<std::int64_t, int>& divided, std::int64_t row) {
    const auto it = divided.find(row);
    if (it == divided.end()) return coef;
    mpz_class ten;
    mpz_ui_pow_ui(ten.get_mpz_t(), 10, static_cast<unsigned long>(std::abs(it->second)));
    // (a row raised to be taken: a negative power)
    const mpq_class written = it->second > 0 ? mpq_class(ExactNumber::exact_of_double(coef) * ten)
                                             : mpq_class(ExactNumber::exact_of_double(coef) / ten);
    return ExactNumber::nearest_double(written);
  };
  auto scan_half = [&](const SparseRows& half, std::int64_t StatementRows::*begin,
                       std::int64_t StatementRows::*end, const std::unordered_map<std::int64_t, int>& divided) {
    std::size_t k = 0;
    const std::size_t nnz = half.nnz();
    for (const StatementRows& span : _statement_rows) {
      if (span.*end <= span.*begin) continue;
      while (k < nnz && half.rows[k] < span.*begin) ++k;
      while (k < nnz && half.rows[k] < span.*end) {
        const std::int64_t row = half.rows[k];
        double largest = 0.0, smallest = HUGE_VAL;
        std::int64_t largest_col = -1, smallest_col = -1;
        for (; k < nnz && half.rows[k] == row; ++k) {
          const std::int64_t col = half.cols[k];
          if (col < 0 || static_cast<std::size_t>(col) >= n) continue;
          const double a = std::fabs(divided.empty() ? half.data[k] : as_written(half.data[k], divided, row));
          if (!(a > 0.0) || !std::isfinite(a)) continue;
          if (a > largest) largest = a, largest_col = col;
          if (a < smallest) smallest = a, smallest_col = col;
        }
        if (smallest_col < 0 || smallest > kHighsIgnored || !(largest > smallest * kResolvedSpan)) continue;
        if (!warned.insert(identity(span.node)).second) continue;
        const bool of_objective = identity(span.node) == identity(objective);
        _build_warnings.emplace_back(span.node, _wide_span_text(of_objective ? "a row of the objective"
                                                                              : "a row of this constraint",
                                                                smallest, smallest_col, largest, largest_col));
      }
    }
  };
  scan_half(_row_store.eq, &StatementRows::eq_begin, &StatementRows::eq_end, _divided_eq_rows);
  scan_half(_row_store.ub, &StatementRows::ub_begin, &StatementRows::ub_end, _divided_ub_rows);
}

}  // namespace ostrel::codegen
