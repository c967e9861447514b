// The solver process of the solve road: linprog runs in a child process,
// so that stopping a solve is ending that process (at once, with all its
// threads and memory). The process is forked when the solve starts, while
// this process is still small (a cheap fork, and HiGHS starts its workers
// there while the model is being built); the finished arrays reach it
// through shared memory.
#pragma once

#include <mutex>
#include <pybind11/pybind11.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

namespace ostrel::py {

class SolverProcess {
 public:
  // Forks the process; requires the GIL. A process that could not be made
  // leaves the object unstarted (the caller then solves another way).
  SolverProcess();
  // An idle process (the solve stopped or failed before the hand-off, or
  // did not need it) is ended; the reaping is done in the background.
  ~SolverProcess();
  SolverProcess(const SolverProcess&) = delete;
  SolverProcess& operator=(const SolverProcess&) = delete;

  bool started() const { return pid_ > 0; }

  // linprog(c, **kwargs) in the process: ("result", fields, start, end) or
  // ("error", text). Nothing when the process was not started or was gone
  // before it had the arrays. A raised stop flag ends the process and
  // raises Stopped. Requires the GIL (released while waiting). Once only.
  std::optional<pybind11::object> solve(const pybind11::object& c, const pybind11::dict& kwargs);

 private:
  pid_t pid_ = -1;
  int request_ = -1;  // write end: the hand-off message
  int answer_ = -1;   // read end: the pickled answer
  int memory_ = -1;   // the arrays' shared memory
};

// Whether a solve whose model and data texts have this many bytes should
// fork its solver process at the start. Below, the model is small or made
// by the model's own loops; this process stays small then, and a process
// forked at the hand-off costs no more.
constexpr std::size_t kEarlySolverInputBytes = 64 * 1024;

// What a solver process sent on fd (its length first, then the pickle),
// read without the GIL; empty when the process ended before the whole
// answer was in (status then says how it ended). The process is ended and
// reaped on every way out; a raised stop flag ends it at once (Stopped).
// Once the answer is in, its exit is waited for in the background.
std::string wait_for_solver(pid_t pid, int fd, int& status);

// The Python helpers of the solver process (kept for the life of the
// interpreter): name is "child_main", "zygote_main" or "hand_off".
pybind11::object solver_code(const char* name);

// HiGHS in this process and forks of a solver process take turns: while
// one lives, no solve runs HiGHS here and HiGHS's workers have been ended
// and waited for, so a fork copies none of their locks held. Construct with
// the GIL held (it is let go while waiting for a solve in another thread).
class HighsQuiet {
 public:
  HighsQuiet();
 private:
  std::unique_lock<std::mutex> lock_;
};

// Held around a solve that runs HiGHS in this process.
std::mutex& highs_mutex();

// Forks a solver process with HiGHS quiet here (see HighsQuiet): 0 in the
// child, which ignores Ctrl-C (the parent decides what it ends) and dies
// with the parent; the child's pid, or -1, in the parent. Requires the GIL.
pid_t fork_solver_process();

}  // namespace ostrel::py
