// Warnings where the solver's tolerances can move the answer, read from the
// finished rows and objective once the constraint pass is done (one walk
// over the stored entries, so the cost is linear in the model's size):
//   - a row of integer and continuous columns in which a continuous
//     column's coefficient is finer than the integrality tolerance (1e-6)
//     relative to the largest integer coefficient: an integer column the
//     solver takes as whole within that tolerance moves the row by more than
//     that column's coefficient, and the continuous column by a unit or more
//     (0.3*x + 1e-7*y <= 1.20000005 takes x = 3.999999 as 4 and moves y by 3);
//   - a row or the objective whose coefficients span more than the solver
//     resolves (largest over smallest above kResolvedSpan, the ratio beyond
//     which a big-M is refused): the small ones drown in the tolerances.
// One warning of each kind per statement, located at the statement.
#include <cmath>
#include <iomanip>
#include <sstream>
#include <unordered_set>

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

// The extremes of one row (or the objective) as its entries go by.
struct RowScan {
  // the largest integer coefficient, and the finest continuous one of a
  // column that can move (its bounds differ)
  double int_coef = 0.0, fine_coef = HUGE_VAL;
  std::int64_t int_col = -1, fine_col = -1;
  // the largest and smallest magnitude of all
  double largest = 0.0, smallest = HUGE_VAL;
  std::int64_t largest_col = -1, smallest_col = -1;

  void add(std::int64_t col, double coef, bool integer, bool movable) {
    const double a = std::fabs(coef);
    if (!(a > 0.0) || !std::isfinite(a)) return;
    if (integer && a > int_coef) {
      int_coef = a;
      int_col = col;
    }
    if (!integer && movable && a < fine_coef) {
      fine_coef = a;
      fine_col = col;
    }
    if (a > largest) {
      largest = a;
      largest_col = col;
    }
    if (a < smallest) {
      smallest = a;
      smallest_col = col;
    }
  }
  bool too_fine() const { return int_col >= 0 && fine_col >= 0 && fine_coef < int_coef * BOOL_EPS; }
  bool too_wide() const { return largest_col >= 0 && largest > smallest * kResolvedSpan; }
};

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
  const std::size_t n = var_names.size();
  std::vector<bool> integer(n, false), movable(n, true);
  if (integrality) {
    const ValueVector& flags = integrality->items();
    for (std::size_t k = 0; k < n && k < flags.size(); ++k)
      integer[k] = flags[k].is_number() && flags[k].as_double() != 0.0;
  }
  if (bounds.is_list()) {
    const ValueVector& pairs = bounds.items();
    for (std::size_t k = 0; k < n && k < pairs.size(); ++k) {
      const Value& pair = pairs[k];
      if (!pair.is_sequence() || pair.size() != 2) continue;
      const Value& lo = pair.items()[0];
      const Value& hi = pair.items()[1];
      movable[k] = !(lo.is_number() && hi.is_number() && lo.as_double() == hi.as_double());
    }
  }
  auto column = [&](std::int64_t col) { return col >= 0 && static_cast<std::size_t>(col) < n; };

  // a warning of each kind once per statement; one the build warned of
  // already (a big-M the integrality tolerance can open, an integer form
  // without an exact scale) is not told of the tolerance again
  std::unordered_set<const void*> fine_warned, wide_warned;
  for (const auto& [node, message] : _build_warnings) {
    fine_warned.insert(identity(node));
    if (message.find(kWideSpan) != std::string::npos) wide_warned.insert(identity(node));
  }
  auto warn = [&](const Value& node, const RowScan& scan, const char* what) {
    if (scan.too_fine() && fine_warned.insert(identity(node)).second) {
      const double moves = scan.int_coef * BOOL_EPS / scan.fine_coef;
      _build_warnings.emplace_back(
          node, std::string(what) + " mixes integer and continuous variables, and the coefficient " +
                    number_text(scan.fine_coef) + " of '" + _column_model_text(scan.fine_col) +
                    "' is finer than the solver's integrality tolerance (" + number_text(BOOL_EPS) +
                    ") relative to the coefficient " + number_text(scan.int_coef) + " of the integer variable '" +
                    _column_model_text(scan.int_col) + "': a value of '" + _column_model_text(scan.int_col) +
                    "' within that tolerance of a whole number can move '" + _column_model_text(scan.fine_col) +
                    "' by " + number_text(moves) + ", so the answer may not be exact; scale '" +
                    _column_model_text(scan.fine_col) + "' or the row");
    }
    if (scan.too_wide() && wide_warned.insert(identity(node)).second) {
      _build_warnings.emplace_back(
          node, _wide_span_text(what, scan.smallest, scan.smallest_col, scan.largest, scan.largest_col));
    }
  };

  const Value objective = ast.get("objective");
  // The rows of each statement, half by half: a row's entries are stored
  // together, in row order.
  // a row divided to be taken is told of in the numbers the model writes
  // (the ratios, and so what is told of, are the same)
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
        RowScan scan;
        for (; k < nnz && half.rows[k] == row; ++k) {
          const std::int64_t col = half.cols[k];
          if (!column(col)) continue;
          const auto c = static_cast<std::size_t>(col);
          scan.add(col, divided.empty() ? half.data[k] : as_written(half.data[k], divided, row), integer[c],
                   movable[c]);
        }
        const bool of_objective = identity(span.node) == identity(objective);
        warn(span.node, scan, of_objective ? "a row of the objective" : "a row of this constraint");
      }
    }
  };
  scan_half(_row_store.eq, &StatementRows::eq_begin, &StatementRows::eq_end, _divided_eq_rows);
  scan_half(_row_store.ub, &StatementRows::ub_begin, &StatementRows::ub_end, _divided_ub_rows);

  // The objective's coefficients (the mix of integer and continuous columns
  // matters in rows only).
  if (objective.is_map() && c.is_list()) {
    RowScan scan;
    const ValueVector& entries = c.items();
    for (std::size_t k = 0; k < entries.size() && k < n; ++k)
      if (entries[k].is_number()) scan.add(static_cast<std::int64_t>(k), entries[k].as_double(), false, false);
    if (scan.too_wide()) warn(objective, scan, "the objective");
  }
}

}  // namespace ostrel::codegen
