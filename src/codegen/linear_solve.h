// The solve step of the solve road: a finished model (arrays from the
// generator) handed to SciPy's HiGHS the way the generated script's solve
// block hands it, with the same results dictionary.
#pragma once

#include <pybind11/pybind11.h>

#include "codegen/linear_model.h"
#include "codegen/solver_process.h"

namespace ostrel::py {

// Makes the script's linprog call on the model's arrays (NumPy arrays over
// the model's own buffers, no Python object per element) and returns the
// dictionary the script leaves under results_container['scipy_output'].
// The model's buffers move into the arrays. A MILP, or an LP too large to
// finish in milliseconds, is solved in the solver process (the one given,
// forked when the solve started, else one forked now), so that a stop ends
// it at once. Requires the GIL.
pybind11::object solve_linear_model(codegen::LinearModel&& model, SolverProcess* process = nullptr);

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
