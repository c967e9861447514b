#include "codegen/whole_answer.h"

#include <cmath>

namespace ostrel::codegen {

std::vector<double> whole_integer_columns(const std::vector<double>& x, const std::vector<std::int32_t>& integrality) {
  std::vector<double> whole = x;
  for (std::size_t j = 0; j < whole.size() && j < integrality.size(); ++j) {
    // + 0.0: a column rounded from -0.4 is 0, not -0
    if (integrality[j]) whole[j] = std::round(whole[j]) + 0.0;
  }
  return whole;
}

void fix_integer_columns(const std::vector<double>& whole, const std::vector<std::int32_t>& integrality,
                         std::vector<double>& lower, std::vector<double>& upper) {
  for (std::size_t j = 0; j < whole.size() && j < integrality.size(); ++j) {
    if (integrality[j]) lower[j] = upper[j] = whole[j];
  }
}

void put_whole_columns(const std::vector<double>& whole, const std::vector<std::int32_t>& integrality,
                       std::vector<double>& x) {
  for (std::size_t j = 0; j < x.size() && j < whole.size() && j < integrality.size(); ++j) {
    if (integrality[j]) x[j] = whole[j];
  }
}

std::string unpolished_warning() {
  return "the solver's answer holds the model's rows only within its tolerances: with its integer variables "
         "rounded to whole numbers the other variables cannot be solved again, so the answer (integer "
         "variables rounded) may break a row by up to the integrality tolerance times a coefficient of an "
         "integer variable; tighten the ranges of the variables in big-M rows";
}

std::string mip_options_argument() {
  return ", options={'mip_feasibility_tolerance': 1e-09}";
}

std::vector<std::string> whole_answer_script_names() { return {"whole", "fixed", "polished", "warnings"}; }

std::vector<std::pair<int, std::string>> whole_answer_script_lines() {
  return {
      {0, "if res.success and res.status == 0:"},
      {1, "# the answer as a point whose integer columns are whole: those columns"},
      {1, "# fixed at their rounded values, the others solved again (an LP)"},
      {1, "whole = [float(round(v)) if flag else None for v, flag in zip(res.x, integrality)]"},
      {1, "fixed = [(w, w) if w is not None else b for w, b in zip(whole, bounds)]"},
      {1, "polished = linprog(c, A_ub=A_ub, b_ub=b_ub if b_ub else None, A_eq=A_eq, b_eq=b_eq if b_eq else None, "
          "bounds=fixed, method='highs')"},
      {1, "if polished.success and polished.status == 0:"},
      {2, "res.x, res.fun = polished.x, polished.fun"},
      {1, "else:"},
      {2, "print(\"Warning: " + unpolished_warning() + "\")"},
      {1, "for i, w in enumerate(whole):"},
      {2, "if w is not None:"},
      {3, "res.x[i] = w"},
  };
}

}  // namespace ostrel::codegen
