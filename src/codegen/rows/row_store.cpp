#include "codegen/rows/row_store.h"

#include "codegen/numbers/decimal_arith.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/errors.h"
#include "core/value.h"
#include "core/stop.h"

namespace ostrel::codegen {

const std::vector<std::pair<std::int64_t, double>>& RowBuilder::finish() {
  if (finished_) return terms_;
  finished_ = true;
  const auto by_column = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (terms_.size() > 1 && !std::is_sorted(terms_.begin(), terms_.end(), by_column)) {
    if (terms_.size() <= 32) {
      // a short row: insertion sort, as stable as the sort below and
      // without its buffer
      for (std::size_t i = 1; i < terms_.size(); ++i) {
        const auto term = terms_[i];
        std::size_t j = i;
        for (; j > 0 && term.first < terms_[j - 1].first; --j) terms_[j] = terms_[j - 1];
        terms_[j] = term;
      }
    } else {
      // a long row is most often a few runs in column order (z[s] before
      // the sum of the w[a]): those merged in turn, from the left (as
      // stable as the sort below, in one pass a run); a row of many runs
      // sorted
      constexpr std::size_t kMostRuns = 8;
      std::size_t ends[kMostRuns];
      std::size_t runs = 0;
      for (std::size_t i = 1; i <= terms_.size() && runs < kMostRuns + 1; ++i)
        if (i == terms_.size() || terms_[i].first < terms_[i - 1].first) {
          if (runs == kMostRuns) {
            ++runs;
            break;
          }
          ends[runs++] = i;
        }
      if (runs <= kMostRuns) {
        for (std::size_t r = 1; r < runs; ++r)
          std::inplace_merge(terms_.begin(), terms_.begin() + static_cast<std::ptrdiff_t>(ends[r - 1]),
                             terms_.begin() + static_cast<std::ptrdiff_t>(ends[r]), by_column);
      } else {
        std::stable_sort(terms_.begin(), terms_.end(), by_column);
      }
    }
  }
  std::size_t out = 0;
  for (std::size_t i = 0; i < terms_.size();) {
    std::int64_t col = terms_[i].first;
    double sum = 0.0;
    for (; i < terms_.size() && terms_[i].first == col; ++i) sum = decimal_sum(sum, terms_[i].second);
    // only an exact 0 is dropped (x/3 - 0.333333333333333*x is x/3e15, a
    // coefficient merged exactly; 1e-12*x is as written): a row the
    // solver would not take whole is raised before it gets here
    // (logic::raise_tiny_row)
    if (sum != 0.0 || (!exact_.empty() && exact_nonzero(col))) terms_[out++] = {col, sum};
  }
  terms_.resize(out);
  return terms_;
}

namespace {

// The solver reads a side of this size or more as infinite.
constexpr double kSolverInfiniteSide = 1e20;

// A side the solver would read as an infinite bound that no point meets
// (x >= 1e25, x == -1e30) is refused where the row is made: the solver
// itself would only say "model error". A side it reads as no bound at all
// (x <= 1e30) is left as written.
void refuse_infinite_side(bool equality, double rhs, double sign) {
  const double bound = sign * rhs;
  if (!(equality ? std::fabs(bound) >= kSolverInfiniteSide : bound <= -kSolverInfiniteSide)) return;
  throw ModelError("the side " + Value(rhs).str() +
                   " of this constraint is 1e20 or more in size, which the solver reads as infinite: rescale the constraint");
}

}  // namespace

void SparseRowStore::commit(SparseRows& half, RowBuilder& row, double rhs, double sign) {
  core::check_stop();
  const std::int64_t r = half.next_row();
  for (const auto& [col, coef] : row.finish()) {
    half.rows.push_back(r);
    half.cols.push_back(col);
    half.data.push_back(sign * coef);
  }
  half.rhs.push_back(sign * rhs);
}

void SparseRowStore::add_eq(RowBuilder& row, double rhs) {
  refuse_infinite_side(true, rhs, 1.0);
  commit(eq, row, rhs, 1.0);
}
void SparseRowStore::add_le(RowBuilder& row, double rhs) {
  refuse_infinite_side(false, rhs, 1.0);
  commit(ub, row, rhs, 1.0);
}
void SparseRowStore::add_ge(RowBuilder& row, double rhs) {
  refuse_infinite_side(false, rhs, -1.0);
  commit(ub, row, rhs, -1.0);
}

// ------------------------------------------------------------------ writers

void append_double(std::string& out, double d) {
  // Whole numbers well inside the exact range print as digits plus ".0",
  // which is the host's repr for them; everything else takes the general path.
  if (d != 0.0 && std::fabs(d) < 1e15 && d == std::trunc(d)) {
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(d));
    out.append(buf, res.ptr);
    out += ".0";
    return;
  }
  append_literal_double(out, d);
}

void append_int_list(std::string& out, const std::vector<std::int64_t>& v) {
  out.reserve(out.size() + v.size() * 8 + 2);
  out += '[';
  char buf[24];
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ", ";
    auto res = std::to_chars(buf, buf + sizeof buf, v[i]);
    out.append(buf, res.ptr);
  }
  out += ']';
}

void append_double_list(std::string& out, const std::vector<double>& v) {
  out.reserve(out.size() + v.size() * 6 + 2);
  out += '[';
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ", ";
    append_double(out, v[i]);
  }
  out += ']';
}

std::vector<std::string> SparseRowStore::script_lines(std::int64_t n_vars) const {
  std::vector<std::string> lines;
  lines.reserve(11);
  lines.emplace_back("from scipy.sparse import csr_matrix");
  auto ints = [&](const char* label, const std::vector<std::int64_t>& v) {
    std::string s(label);
    append_int_list(s, v);
    lines.push_back(std::move(s));
  };
  auto doubles = [&](const char* label, const std::vector<double>& v) {
    std::string s(label);
    append_double_list(s, v);
    lines.push_back(std::move(s));
  };
  ints("A_eq_rows = ", eq.rows);
  ints("A_eq_cols = ", eq.cols);
  doubles("A_eq_data = ", eq.data);
  doubles("b_eq = ", eq.rhs);
  ints("A_ub_rows = ", ub.rows);
  ints("A_ub_cols = ", ub.cols);
  doubles("A_ub_data = ", ub.data);
  doubles("b_ub = ", ub.rhs);
  const std::string n = std::to_string(n_vars);
  lines.push_back("A_eq = csr_matrix((A_eq_data, (A_eq_rows, A_eq_cols)), shape=(" + std::to_string(eq.rhs.size()) +
                  ", " + n + ")) if len(b_eq) > 0 else None");
  lines.push_back("A_ub = csr_matrix((A_ub_data, (A_ub_rows, A_ub_cols)), shape=(" + std::to_string(ub.rhs.size()) +
                  ", " + n + ")) if len(b_ub) > 0 else None");
  return lines;
}

}  // namespace ostrel::codegen
