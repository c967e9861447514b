// The common base of the code generators: the state every generator keeps
// and the one operation every generator offers.
#pragma once

#include <string>

#include "core/value.h"

namespace ostrel::codegen {

class LpCodeGeneratorBase {
 public:
  // Leaves every field at its default (a derived generator sets up its own).
  LpCodeGeneratorBase() = default;
  // The base initialiser: keeps ast as given; data_dict when it counts as
  // true, else a new empty map; every table empty.
  LpCodeGeneratorBase(Value ast_, Value data_dict_);
  virtual ~LpCodeGeneratorBase() = default;

  // Always fails: "Subclasses must implement generate_code()".
  virtual std::string generate_code();

  Value ast;
  Value data_dict;
  Value scipy_code_lines;
  Value indent_level;
  Value var_names;
  Value var_indices;
  Value bounds;
  Value c;
  Value A_eq;
  Value b_eq;
  Value A_ub;
  Value b_ub;
  Value results_varname;
  Value integrality;
  Value tuple_types;
};

}  // namespace ostrel::codegen
