#include "codegen/solver_process.h"

#include <mutex>
#include <fcntl.h>
#include <poll.h>
#include <pybind11/eval.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <thread>

#include "core/stop.h"

namespace pyb = pybind11;

namespace ostrel::py {

namespace {

// The Python side of the solver process. The process shares this one's
// memory as it was at the fork; a collection there would touch, and so
// copy, every page of this process's objects, and the process is
// short-lived: collections are off in it.
//
// child_main: the process forked at the hand-off (the arrays are shared by
// the fork). zygote_main: the process forked when the solve starts; it
// starts HiGHS's workers, then waits for the hand-off message and maps the
// arrays from the shared memory. hand_off: this side of that, the arrays
// pickled out of band into the shared memory (no copy on the other side).
// Both ends send the same answer: the fields of the result the solve step
// reads, pickled, length first.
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

def zygote_main(request_fd, answer_fd, memory_fd, time, pickle, os, mmap):
    try:
        import gc
        gc.disable()
        _fresh_scheduler()
        try:
            # A tiny run starts HiGHS's workers while the model is built.
            # Not through scipy.optimize.linprog: that name is the caller's
            # (it may be wrapped), and it is called once, for the model.
            from scipy.optimize._linprog import linprog as warm
            warm([1.0], bounds=[(0, 1)], method="highs", integrality=[1])
        except Exception:
            pass

        def read(n):
            buf = bytearray()
            while len(buf) < n:
                chunk = os.read(request_fd, n - len(buf))
                if not chunk:
                    return None
                buf += chunk
            return buf

        head = read(8)
        if head is None:
            return
        message = read(int.from_bytes(head, "little"))
        if message is None:
            return
        main, layout, total = pickle.loads(message)
        views = []
        if total:
            flags = mmap.MAP_SHARED | getattr(mmap, "MAP_POPULATE", 0)
            whole = memoryview(mmap.mmap(memory_fd, total, flags=flags))
            views = [whole[offset:offset + size] for offset, size in layout]
        c, kwargs = pickle.loads(main, buffers=views)
        from scipy.optimize import linprog
        _answer(answer_fd, linprog, c, kwargs, time, pickle, os)
    finally:
        os._exit(0)

def hand_off(request_fd, memory_fd, c, kwargs, pickle, os, mmap):
    buffers = []
    main = pickle.dumps((c, kwargs), protocol=5, buffer_callback=buffers.append)
    raws = [b.raw() for b in buffers]
    layout = []
    total = 0
    for raw in raws:
        total = (total + 63) // 64 * 64
        layout.append((total, raw.nbytes))
        total += raw.nbytes
    if total:
        os.ftruncate(memory_fd, total)
        # Mapped with its pages made at once: far cheaper than a fault for
        # each page as the copy goes.
        flags = mmap.MAP_SHARED | getattr(mmap, "MAP_POPULATE", 0)
        with mmap.mmap(memory_fd, total, flags=flags) as memory:
            for (offset, size), raw in zip(layout, raws):
                memory[offset:offset + size] = raw
    del raws, buffers
    message = pickle.dumps((main, layout, total), protocol=5)
    data = memoryview(len(message).to_bytes(8, "little") + message)
    while data:
        data = data[os.write(request_fd, data):]
)";

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void reap_in_background(pid_t pid) {
  std::thread([pid] {
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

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

std::mutex& highs_mutex() {
  static std::mutex m;
  return m;
}

HighsQuiet::HighsQuiet() {
  {
    pyb::gil_scoped_release nogil;  // a solve in another thread may need the GIL to finish
    lock_ = std::unique_lock<std::mutex>(highs_mutex());
  }
  solver_code("quiet_scheduler")();
}

pid_t fork_solver_process() {
  const pid_t parent = ::getpid();
  HighsQuiet quiet;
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

SolverProcess::SolverProcess() {
  pyb::object zygote = solver_code("zygote_main");
  pyb::object time = pyb::module_::import("time").attr("time");
  pyb::object pickle = pyb::module_::import("pickle");
  pyb::object os = pyb::module_::import("os");
  pyb::object mmap = pyb::module_::import("mmap");
  // What the process runs is loaded here, before the fork, once for both.
  pyb::module_::import("numpy");
  pyb::module_::import("scipy.optimize");
  pyb::module_::import("scipy.sparse");
  int request[2] = {-1, -1}, answer[2] = {-1, -1};
  const int memory = ::memfd_create("ostrel-solve", MFD_CLOEXEC);
  if (memory < 0 || ::pipe2(request, O_CLOEXEC) != 0 || ::pipe2(answer, O_CLOEXEC) != 0) {
    for (int fd : {memory, request[0], request[1], answer[0], answer[1]})
      if (fd >= 0) ::close(fd);
    return;
  }
  const pid_t pid = fork_solver_process();
  if (pid == 0) {
    ::close(request[1]);
    ::close(answer[0]);
    try {
      zygote(request[0], answer[1], memory, time, pickle, os, mmap);
    } catch (...) {
    }
    ::_exit(1);
  }
  ::close(request[0]);
  ::close(answer[1]);
  if (pid < 0) {
    ::close(request[1]);
    ::close(answer[0]);
    ::close(memory);
    return;
  }
  // A large answer (the solution) passes in fewer pieces (best effort).
  ::fcntl(answer[0], F_SETPIPE_SZ, 1 << 20);
  pid_ = pid;
  request_ = request[1];
  answer_ = answer[0];
  memory_ = memory;
}

SolverProcess::~SolverProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    reap_in_background(pid_);
  }
  close_fd(request_);
  close_fd(answer_);
  close_fd(memory_);
}

std::optional<pyb::object> SolverProcess::solve(const pyb::object& c, const pyb::dict& kwargs) {
  if (pid_ <= 0) return std::nullopt;
  pyb::object pickle = pyb::module_::import("pickle");
  try {
    solver_code("hand_off")(request_, memory_, c, kwargs, pickle, pyb::module_::import("os"),
                            pyb::module_::import("mmap"));
  } catch (pyb::error_already_set& e) {
    if (!e.matches(PyExc_OSError)) throw;
    return std::nullopt;  // the process is gone: the caller solves another way
  }
  close_fd(request_);
  close_fd(memory_);  // the process has it mapped
  const pid_t pid = pid_;
  pid_ = -1;  // reaped by the wait, on every way out
  int status = 0;
  std::string data;
  {
    pyb::gil_scoped_release nogil;
    data = wait_for_solver(pid, answer_, status);
  }
  close_fd(answer_);
  if (data.empty()) {
    std::string how = WIFSIGNALED(status) ? "was ended by signal " + std::to_string(WTERMSIG(status))
                                          : "ended with status " + std::to_string(WEXITSTATUS(status));
    return pyb::make_tuple("error", "the solver process " + how + " before it gave a result");
  }
  return pickle.attr("loads")(pyb::bytes(data));
}

}  // namespace ostrel::py
