// The solver processes of the solve road. HiGHS never runs in the caller's
// process: each solve goes to a kept solver process (a fresh interpreter
// that has loaded highspy) as raw arrays over a socket, and its answer comes
// back the same way. Whatever HiGHS does there (a crash, a search that
// never ends and checks nothing) cannot take the caller down: a process
// that dies is an error answer, and a solve that is stopped (Ctrl-C, a
// cancelled call, a server that ends) ends its process at once.
//
// A solver process is a guest in the caller's process: it starts with no
// descriptor of the caller's, its standard input and output on /dev/null,
// its standard error on a file of its own (read when it ends before it
// answers) and its own socket, under the caller's interpreter flags; it is
// held by a pidfd (child_process.h); it talks over that socket in a fixed
// binary layout (no reply can become code here); its descriptors in this
// process are 3 or above (a caller that closed a standard descriptor never
// writes into them); and before and after each use of the socket the
// descriptor is checked to be still that socket (a caller that closed it,
// as a daemonising step does, or put something of its own on its number,
// makes the process forgotten, ended and replaced, its descriptor number
// left alone and nothing on it read or written).
//
// Idle processes are kept for as many solves at once as ran within the
// last minute (one at least), and those beyond that end within moments of
// the minute, with no further solve (a thread of this library's, the
// keeper, ends them). No more processes than the machine has cores are
// ever made at once: a solve beyond that waits for one. One that died or
// was ended is replaced when next needed, and one that crashed at once. They are made
// by a thread of their own that lives as long as this process, and each
// dies with this process (its parent-death signal is tied to that thread),
// so none is left behind however this process ends.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "solve/solver_launch.h"

namespace ostrel::py {

// One piece of a request: bytes that stay valid until the solve returns.
struct RequestPiece {
  const void* data;
  std::size_t size;
};

// What HiGHS answered, in the fields of linprog's result that the solve
// steps read (made the way linprog makes them: its checks of HiGHS's
// answer, its statuses and messages), and the MILP's bound and gap.
struct SolveResult {
  static constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  std::int64_t status = 4;  // linprog's: 0 optimal ... 4 numerical trouble
  std::string message;      // UTF-8
  bool has_x = false;       // x holds one value per column
  std::vector<double> x;
  bool has_fun = false;
  double fun = kNaN;  // HiGHS's objective, offset included (minimised)
  std::int64_t nit = 0;
  bool has_crossover_nit = false;
  std::int64_t crossover_nit = 0;
  double began = 0.0, ended = 0.0;  // HiGHS's run, in seconds since the epoch
  double mip_dual_bound = kNaN;      // HiGHS's info; NaN for an LP or when absent
  double mip_gap = kNaN;
  // a MILP's notes from the solve steps: each a level letter (I info, W
  // warning) and its text, ended by a NUL
  std::string notes;
  bool spent = false;  // the process left a presolve that does not end spinning
  bool success() const { return status == 0; }
};

// How a solve in a solver process ended.
struct SolverAnswer {
  enum class Kind {
    kNone,    // no answer: `text` says what went wrong (a crash, no process)
    kError,   // the solver refused or failed: `text` is its message
    kResult,  // `result` holds HiGHS's answer
  };
  Kind kind = Kind::kNone;
  std::string text;
  SolveResult result;
  bool answered() const { return kind != Kind::kNone; }
};

// Makes a solver process now unless one is idle, so that its start
// overlaps the model's generation. Best effort. Requires the GIL. While it
// lives, a process it made that no solve has taken when the calling
// thread's work stops (Ctrl-C, a cancel) is ended, so that a stopped call
// leaves no process behind. An idle process is told that a request is
// coming (it then waits for it awake, for a few milliseconds), unless
// `wake_idle` is false: for a generation that takes longer than that, the
// wait would only take a core from the generation.
class PrestartedSolver {
 public:
  explicit PrestartedSolver(bool wake_idle = true);
  ~PrestartedSolver();
  PrestartedSolver(const PrestartedSolver&) = delete;
  PrestartedSolver& operator=(const PrestartedSolver&) = delete;

 private:
  pid_t pid_ = -1;
};

// Sends the request pieces, in order, to an idle solver process (made now
// when none is, or waited for while as many as the cap are busy), and
// returns its answer, read and checked against its layout (`columns`
// values in x). A process that ends before it answers, or whose answer
// does not keep the layout, gives kind kNone and a message saying how it
// ended ("the solver ended by signal 11 (Segmentation fault) before it gave
// a result"). A raised stop flag of the calling thread ends the process at
// once (Stopped). `sent`, where given, is called once the whole request is
// sent (the caller's own work while the solver works; it must not throw).
// Call without the GIL.
SolverAnswer solve_in_solver_process(const SolverLaunch& launch, const std::vector<RequestPiece>& request,
                                     std::size_t columns, const std::function<void()>& sent = {});

// For tests only: moves the clock by which the recent need of idle
// processes is measured `seconds` forward (the keeper then ends those
// beyond the need, as it would that much later).
void move_solver_clock(double seconds);

}  // namespace ostrel::py
