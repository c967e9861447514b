// The solver processes of the solve road. HiGHS never runs in the caller's
// process: each solve goes to a kept solver process (a fresh interpreter
// that has loaded highspy) as raw arrays over a socket, and its answer comes
// back the same way. Whatever HiGHS does there (a crash, a search that
// never ends and checks nothing) cannot take the caller down: a process
// that dies is an error answer, and a solve that is stopped (Ctrl-C, a
// cancelled call, a server that ends) ends its process at once.
//
// Idle processes are kept for the next solve (a few at most); one that
// died or was ended is replaced when next needed, and one that crashed at
// once. They are made by a thread of their own that lives as long as this
// process, and each dies with this process (its parent-death signal is tied
// to that thread), so none is left behind however this process ends.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace ostrel::py {

// One piece of a request: bytes that stay valid until the solve returns.
struct RequestPiece {
  const void* data;
  std::size_t size;
};

// How a solve in a solver process ended.
struct SolverAnswer {
  bool answered = false;  // `data` holds the process's answer
  std::string data;       // the answer (a pickle), or what went wrong
};

// The Python that runs a solver process, in the words it needs: the
// program name (sys.executable) and the environment, taken with the GIL
// held before a solve starts or a process is made ahead.
struct SolverLaunch {
  std::string python;
  std::string flags;  // one interpreter option, or none
  std::vector<std::string> environment;
  static SolverLaunch current();  // requires the GIL
};

// Makes a solver process now unless one is idle, so that its start
// overlaps the model's generation. Best effort. Requires the GIL. While it
// lives, a process it made that no solve has taken when the calling
// thread's work stops (Ctrl-C, a cancel) is ended, so that a stopped call
// leaves no process behind.
class PrestartedSolver {
 public:
  PrestartedSolver();
  ~PrestartedSolver();
  PrestartedSolver(const PrestartedSolver&) = delete;
  PrestartedSolver& operator=(const PrestartedSolver&) = delete;

 private:
  pid_t pid_ = -1;
};

// Sends the request pieces, in order, to an idle solver process (made now
// when none is), and returns its answer. A process that ends before it
// answers gives `answered` false and a message saying how it ended ("the
// solver ended by signal 11 (Segmentation fault) before it gave a result").
// A raised stop flag of the calling thread ends the process at once
// (Stopped). Call without the GIL.
SolverAnswer solve_in_solver_process(const SolverLaunch& launch, const std::vector<RequestPiece>& request);

// The source of the solver process's program (its request and answer
// layout is described there).
const char* solver_program();

}  // namespace ostrel::py
