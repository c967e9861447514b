// Stub: replaced by the constraint pass implementation.
#include "codegen/generator.h"

namespace ostrel::codegen {

// Least the frame needs: no rows.
void SciPyCSCCodeGenerator::_build_constraints() {
  b_eq = Value::list();
  b_ub = Value::list();
  A_eq = Value::list();
  A_ub = Value::list();
  _add_code_line("b_eq = []");
  _add_code_line("A_eq = None");
  _add_code_line("b_ub = []");
  _add_code_line("A_ub = None");
}

}  // namespace ostrel::codegen
