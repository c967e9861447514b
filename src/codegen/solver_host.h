// The solver host: a helper process of its own (a fresh interpreter that
// has loaded SciPy's linprog and never runs HiGHS itself) that forks a
// solver process for each solve sent to it. It serves the solves that find
// HiGHS busy in this process: such a solve cannot run here (HiGHS runs one
// solve at a time per process) and cannot fork this process either (HiGHS's
// workers hold their locks), so it starts at once in a process of its own
// instead of waiting for its turn. Started on first need; it ends when this
// process does (its control socket closes), and its solver processes with
// it.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>

namespace ostrel::py {

// linprog(c, **kwargs) in a solver process of the host: ("result", fields,
// start, end) or ("error", text), as a forked solver process answers;
// nothing when there is no host to ask (the caller then waits for its turn
// here). A raised stop flag ends that solver process at once (Stopped).
// Requires the GIL, which is let go while the solve runs.
std::optional<pybind11::object> linprog_in_host(const pybind11::object& c, const pybind11::dict& kwargs);

}  // namespace ostrel::py
