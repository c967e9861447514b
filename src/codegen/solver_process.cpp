#include "codegen/solver_process.h"

#include <mutex>
#include <poll.h>
#include <pybind11/eval.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <thread>

#include "core/stop.h"

namespace pyb = pybind11;

namespace ostrel::py {

namespace {

// The Python side of the solver process. The process shares this one's
// memory as it was at the fork (the arrays too); a collection there would
// touch, and so copy, every page of this process's objects, and the
// process is short-lived: collections are off in it. child_main sends the
// fields of the result the solve step reads, pickled, length first.
const char* const kSolverCode = R"(
def _fresh_scheduler():
    # Workers of a HiGHS run of the parent are not in this process: HiGHS
    # must start its own.
    try:
        from scipy.optimize._highspy._core import _Highs
        _Highs.resetGlobalScheduler(False)
    except (ImportError, AttributeError):
        pass

def quiet_scheduler():
    # Before a fork: HiGHS's workers of a run in this process are ended and
    # waited for, so that no lock of theirs is copied held into the child
    # (its own start of HiGHS would wait on it for ever).
    try:
        from scipy.optimize._highspy._core import _Highs
        _Highs.resetGlobalScheduler(True)
    except (ImportError, AttributeError):
        pass

def _answer(fd, linprog, c, kwargs, time, pickle, os):
    try:
        start = time()
        res = linprog(c, **kwargs)
        end = time()
        fields = {name: getattr(res, name) for name in ("status", "success", "x", "fun", "message", "nit")}
        if hasattr(res, "crossover_nit"):
            fields["crossover_nit"] = res.crossover_nit
        payload = ("result", fields, start, end)
    except Exception as e:
        payload = ("error", str(e))
    data = pickle.dumps(payload, protocol=pickle.HIGHEST_PROTOCOL)
    data = memoryview(len(data).to_bytes(8, "little") + data)
    while data:
        data = data[os.write(fd, data):]

def child_main(fd, linprog, c, kwargs, time, pickle, os):
    try:
        import gc
        gc.disable()
        _fresh_scheduler()
        _answer(fd, linprog, c, kwargs, time, pickle, os)
    finally:
        os._exit(0)
)";

void reap_in_background(pid_t pid) {
  std::thread([pid] {
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

const char* solver_code_source() { return kSolverCode; }

pyb::object solver_code(const char* name) {
  static pyb::dict* ns = nullptr;  // kept for the life of the process
  if (!ns) {
    pyb::dict fresh;
    fresh["__builtins__"] = pyb::module_::import("builtins");
    pyb::exec(kSolverCode, fresh);
    ns = new pyb::dict(fresh);
  }
  return (*ns)[name];
}

namespace {
std::mutex& highs_turns() {
  static std::mutex turns;
  return turns;
}
}  // namespace

std::unique_lock<std::mutex> try_highs_turn() { return std::unique_lock<std::mutex>(highs_turns(), std::try_to_lock); }

std::unique_lock<std::mutex> highs_turn() {
  std::unique_lock<std::mutex> turn = try_highs_turn();
  if (turn.owns_lock()) return turn;
  pyb::gil_scoped_release nogil;  // the solve or fork that holds it may need the GIL to finish
  for (;;) {
    core::check_stop();
    if (turn.try_lock()) return turn;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

HighsQuiet::HighsQuiet(bool wait) : lock_(wait ? highs_turn() : try_highs_turn()) {
  if (lock_.owns_lock()) solver_code("quiet_scheduler")();
}

pid_t fork_solver_process(bool wait) {
  const pid_t parent = ::getpid();
  HighsQuiet quiet(wait);
  if (!quiet.quiet()) return kHighsBusy;
  PyOS_BeforeFork();
  const pid_t pid = ::fork();
  if (pid == 0) {
    PyOS_AfterFork_Child();
    ::signal(SIGINT, SIG_IGN);  // the parent decides what Ctrl-C ends
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    return 0;
  }
  PyOS_AfterFork_Parent();
  return pid;
}

std::string wait_for_solver(pid_t pid, int fd, int& status) {
  struct Reap {
    pid_t pid;
    int* status;
    bool done = false;
    ~Reap() {
      if (done) return;
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
      }
    }
  } reap{pid, &status};
  std::string data;
  std::size_t have = 0;
  auto expected = [&]() -> std::size_t {  // the whole message's length, once its head is in
    if (have < 8) return 0;
    std::uint64_t size = 0;
    for (int k = 7; k >= 0; --k) size = size << 8 | static_cast<unsigned char>(data[static_cast<std::size_t>(k)]);
    return static_cast<std::size_t>(size) + 8;
  };
  for (;;) {
    const std::size_t whole = expected();
    if (whole && have >= whole) {
      reap.done = true;
      reap_in_background(pid);
      data.resize(have);
      return data.erase(0, 8);
    }
    core::check_stop();
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 50);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    // Read straight into the answer's buffer, in large pieces.
    const std::size_t room = std::max<std::size_t>(whole > have ? whole - have : 0, 1 << 16);
    if (data.size() < have + room) data.resize(have + room);
    const ssize_t n = ::read(fd, data.data() + have, room);
    if (n > 0) {
      have += static_cast<std::size_t>(n);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      break;
    }
  }
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  reap.done = true;
  return std::string();  // ended before the whole answer was in
}

}  // namespace ostrel::py
