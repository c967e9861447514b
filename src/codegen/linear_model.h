// The finished model of one generation, as plain arrays: what the script's
// solve block hands to linprog, without the script text. The solve road
// (ostrel.solve) turns these arrays into NumPy arrays without copying and
// makes the script's own linprog call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "codegen/row_store.h"

namespace ostrel::codegen {

// Column names packed into one text buffer: name k is
// text[offsets[k] .. offsets[k + 1]).
struct PackedNames {
  std::string text;
  std::vector<std::size_t> offsets{0};

  void push_back(std::string_view name) {
    text.append(name);
    offsets.push_back(text.size());
  }
  std::size_t size() const { return offsets.size() - 1; }
  std::string_view operator[](std::size_t k) const {
    return std::string_view(text).substr(offsets[k], offsets[k + 1] - offsets[k]);
  }
};

struct LinearModel {
  std::string sense = "minimize";  // the objective's type, as the script's `sense`

  // Without any column the script decides without linprog: OPTIMAL with
  // the objective's constant when every constant row holds, else
  // INFEASIBLE.
  bool has_columns = false;
  bool constant_rows_hold = true;
  double constant_objective = 0.0;

  // With columns: c (already negated for maximize), the constant offset,
  // bounds as (lower, upper) per column one after the other (NaN where the
  // script writes None), integrality flags and whether any is set (the
  // script passes integrality only then).
  PackedNames var_names;
  std::vector<double> c;
  double objective_offset = 0.0;
  std::vector<double> bounds;
  std::vector<std::int64_t> integrality;
  bool integer = false;
  SparseRows eq, ub;
};

}  // namespace ostrel::codegen
