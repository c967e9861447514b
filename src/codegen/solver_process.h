// The solver process of the solve road: linprog runs in a child process
// forked with the finished arrays, so that stopping a solve is ending that
// process (at once, with all its threads and memory). Used for the models
// whose HiGHS run cannot be stopped from within in time (see
// linear_solve.cpp).
#pragma once

#include <mutex>
#include <pybind11/pybind11.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace ostrel::py {

// What a solver process sent on fd (its length first, then the pickle),
// read without the GIL; empty when the process ended before the whole
// answer was in (status then says how it ended). The process is ended and
// reaped on every way out; a raised stop flag ends it at once (Stopped).
// Once the answer is in, its exit is waited for in the background.
std::string wait_for_solver(pid_t pid, int fd, int& status);

// The Python helpers of the solver process (kept for the life of the
// interpreter): name is "child_main" or "quiet_scheduler".
pybind11::object solver_code(const char* name);
// Their source (the solver host runs the same answer code).
const char* solver_code_source();

// HiGHS in this process and forks of a solver process take turns: while
// one lives, no solve runs HiGHS here and HiGHS's workers have been ended
// and waited for, so a fork copies none of their locks held. Construct with
// the GIL held (it is let go while waiting for a solve in another thread);
// a raised stop flag ends the wait (Stopped).
// With `wait` false it does not wait: quiet() then says whether it got
// the turn.
class HighsQuiet {
 public:
  explicit HighsQuiet(bool wait = true);
  bool quiet() const { return lock_.owns_lock(); }

 private:
  std::unique_lock<std::mutex> lock_;
};

// The turn to run HiGHS in this process (held around a solve that runs it
// here), waited for with the GIL let go; a raised stop flag of the calling
// thread ends the wait (Stopped). Requires the GIL.
std::unique_lock<std::mutex> highs_turn();
// The turn if no one holds it now, else an empty lock (no wait).
std::unique_lock<std::mutex> try_highs_turn();

// Forks a solver process with HiGHS quiet here (see HighsQuiet): 0 in the
// child, which ignores Ctrl-C (the parent decides what it ends) and dies
// with the parent; the child's pid, or -1, in the parent. With `wait`
// false, kHighsBusy at once when a solve runs HiGHS here. Requires the GIL.
inline constexpr pid_t kHighsBusy = -2;
pid_t fork_solver_process(bool wait = true);

}  // namespace ostrel::py
