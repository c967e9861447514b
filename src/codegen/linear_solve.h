// The solve step of the solve road: a finished model (arrays from the
// generator) handed to SciPy's HiGHS the way the generated script's solve
// block hands it, with the same results dictionary.
#pragma once

#include <pybind11/pybind11.h>

#include "codegen/linear_model.h"

namespace ostrel::py {

// Makes the script's linprog call on the model's arrays (NumPy arrays over
// the model's own buffers, no Python object per element) and returns the
// dictionary the script leaves under results_container['scipy_output'].
// The model's buffers move into the arrays. The calling thread's stop flag
// stops HiGHS (Stopped): from within, or, for a model too large for its
// checks to come often enough, by ending the solver process it then runs
// in. Requires the GIL.
pybind11::object solve_linear_model(codegen::LinearModel&& model);

// While one lives, file descriptor 1 points at standard error, so nothing
// the solver or its libraries write reaches standard output. Nested and
// concurrent scopes (threads) share one redirection: the first to start
// makes it, the last to end puts the original descriptor back. Python's
// sys.stdout is flushed first. Construct and destroy with the GIL held.
class StdoutToStderr {
 public:
  StdoutToStderr();
  ~StdoutToStderr();
  StdoutToStderr(const StdoutToStderr&) = delete;
  StdoutToStderr& operator=(const StdoutToStderr&) = delete;
};

}  // namespace ostrel::py
