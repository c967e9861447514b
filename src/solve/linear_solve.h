// The solve step of the solve road: a finished model (arrays from the
// generator) solved by the current HiGHS (highspy) in a solver process (see
// solver_process.h), with the results dictionary the generated script's
// solve block makes with linprog.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "codegen/linear_model.h"

namespace ostrel::py {

// Solves the model and returns the dictionary the script leaves under
// results_container['scipy_output']: the same keys, statuses and messages
// (linprog's words, its checks of the input and of the answer), stats as
// linprog's result gives them. The arrays go to the solver process as they
// are (no Python object per element); the objective's constant goes to
// HiGHS as the model's offset. A solver process that ends before it
// answers (a crash) gives status ERROR with a message that says how it
// ended. The calling thread's stop flag ends the solver process at once
// (Stopped). The model's buffers are released on the way, and `leftovers`
// (what built the model, if anything) once the request is sent, while the
// solver works. Requires the GIL, which is let go while HiGHS works.
pybind11::object solve_linear_model(codegen::LinearModel&& model, std::shared_ptr<void> leftovers = {});

// What solve_linear_model hands to HiGHS for the model, without solving:
// each piece of the request by name as bytes (the solver process's layout),
// and the columns' names ("names", each ended by a NUL byte); a model
// without columns as "no_columns" (its verdict and constant). For
// comparing what two builds solve (tools/compare_generated.py).
pybind11::dict linear_model_arrays(codegen::LinearModel&& model);

}  // namespace ostrel::py
