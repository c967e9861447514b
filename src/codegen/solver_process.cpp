#include "codegen/solver_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pybind11/pybind11.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/stop.h"

extern char** environ;

namespace pyb = pybind11;

namespace ostrel::py {

namespace {

// The solver process's program, read from its socket (descriptor 3) by a
// short bootstrap (kBootstrap, run as `python -c BOOTSTRAP size parent-pid`,
// with /dev/null on 0, 1 and 2). It ignores
// Ctrl-C (the process that started it decides what ends), dies with that
// process's thread that made it, never dumps core, loads highspy once and
// then answers requests until its socket closes.
//
// A request is a head of eight 64-bit integers and one double (fault, n
// columns, m_ub rows, m_eq rows, nonzeros, mip, the solve's options (bits:
// whole_answer.h), one unused; the objective's offset), then the arrays, doubles first so that each stays aligned: cost,
// column lower and upper bounds (n each), row lower and upper bounds (m =
// m_ub + m_eq each: the <= rows first, as linprog orders them), the matrix
// values (nonzeros), then 32-bit integers: the row starts (m + 1), the
// column indices (nonzeros) and, for a MILP, the integrality (n).
//
// The answer is its length (8 bytes) and the pickle of ("result", fields,
// start, end), whose fields are those of linprog's result the solve step
// reads, made the way linprog makes them (its checks of the input and of
// HiGHS's answer, its statuses and messages; a MILP's also its dual bound
// and gap), or of ("error", text). An answer that linprog calls status 4
// is sought once more without presolve (unless the options say once), as
// the script does.
//
// `fault` is for tests only (the environment variable
// OSTREL_TEST_SOLVER_FAULT of the solving process): 1 ends the solver
// process by SIGSEGV instead of solving, 2 makes it spin for ever.
const char* const kProgram = R"PY(
import os, signal, struct, sys
signal.signal(signal.SIGINT, signal.SIG_IGN)

HEAD = struct.Struct("<8qd")

# HiGHS's model status -> linprog's status and the start of its message
SCIPY = {
    "kNotset": (4, ""), "kLoadError": (4, ""), "kModelError": (2, ""), "kPresolveError": (4, ""),
    "kSolveError": (4, ""), "kPostsolveError": (4, ""), "kModelEmpty": (4, ""), "kObjectiveBound": (4, ""),
    "kObjectiveTarget": (4, ""), "kOptimal": (0, "Optimization terminated successfully. "),
    "kTimeLimit": (1, "Time limit reached. "), "kIterationLimit": (1, "Iteration limit reached. "),
    "kInfeasible": (2, "The problem is infeasible. "), "kUnbounded": (3, "The problem is unbounded. "),
    "kUnboundedOrInfeasible": (4, "The problem is unbounded or infeasible. "),
}
UNRECOGNIZED = (4, "The HiGHS status code was not recognized. ")

def read_into(channel, view):
    got = 0
    while got < len(view):
        k = channel.readinto(view[got:])
        if not k:
            return False
        got += k
    return True

def refusal(np, m_ub, m_eq, arrays):
    # linprog's checks of its input, in its order and words
    c, lower, upper, row_lower, row_upper, value, start, index, integrality = arrays
    split = int(start[m_ub])
    for name, a in (("c", c), ("A_ub", value[:split] if m_ub else None), ("b_ub", row_upper[:m_ub]),
                    ("A_eq", value[split:] if m_eq else None), ("b_eq", row_upper[m_ub:])):
        if a is not None and not np.isfinite(a).all():
            return f"Invalid input for linprog: {name} must not contain values inf, nan, or None"
    return None

def checked(np, status, message, x, fun, row_value, m_ub, arrays):
    # linprog's check of HiGHS's answer against the rows and bounds
    c, lower, upper, row_lower, row_upper, value, start, index, integrality = arrays
    tol = np.sqrt(1e-9) * 10
    if x is None:
        if status == 0:
            return 4, ("The solver did not provide a solution nor did it "
                       "report a failure. Please submit a bug report.")
        return status, message
    residual = row_upper - row_value
    slack, con = residual[:m_ub], residual[m_ub:]
    if np.isnan(x).any() or np.isnan(fun) or np.isnan(slack).any() or np.isnan(con).any():
        feasible = False
    else:
        invalid_bounds = not np.all((x >= lower - tol) & (x <= upper + tol))
        invalid_slack = status != 3 and (slack < -tol).any()
        invalid_con = status != 3 and (np.abs(con) > tol).any()
        feasible = not (invalid_bounds or invalid_slack or invalid_con)
    if status == 0 and not feasible:
        return 4, ("The solution does not satisfy the constraints within the "
                   "required tolerance of " + f"{tol:.2E}" + ", yet "
                   "no errors were raised and there is no certificate of "
                   "infeasibility or unboundedness. Check whether "
                   "the slack and constraint residuals are acceptable; "
                   "if not, consider enabling presolve, adjusting the "
                   "tolerance option(s), and/or using a different method. "
                   "Please consider submitting a bug report.")
    if status == 2 and feasible:
        return 4, ("The solution is feasible, but the solver did not report "
                   "that the solution was optimal. Please try a different "
                   "method.")
    return status, message

def solve(hc, np, time, n, m, m_ub, nnz, mip, offset, arrays, options):
    # options (the head's seventh slot; whole_answer.h): 1 the tight
    # integrality tolerance, 2 the tight primal tolerance of the polish,
    # 4 no second run without presolve
    c, lower, upper, row_lower, row_upper, value, start, index, integrality = arrays
    S = hc.HighsModelStatus
    h = hc._Highs()
    h.setOptionValue("output_flag", False)
    if mip and options & 1:
        h.setOptionValue("mip_feasibility_tolerance", 1e-9)
    if options & 2:
        h.setOptionValue("primal_feasibility_tolerance", 1e-9)
    began = ended = time.time()

    def outcome(status, run):
        fields = {"x": None, "fun": None, "nit": 0, "crossover_nit": None}
        row_value = None
        text = h.modelStatusToString(status)
        if run is not None and run != hc.HighsStatus.kError:
            info = h.getInfo()
            limits = (S.kTimeLimit, S.kIterationLimit, S.kSolutionLimit)
            if mip:
                failed = status not in (S.kOptimal, *limits) or (
                    status in limits and info.objective_function_value == hc.kHighsInf)
                fields["mip_dual_bound"] = info.mip_dual_bound
                fields["mip_gap"] = info.mip_gap
            else:
                failed = status != S.kOptimal
            fields["nit"] = info.simplex_iteration_count or info.ipm_iteration_count
            fields["crossover_nit"] = info.crossover_iteration_count
            if failed:
                text = (f"model_status is {text}; primal_status is "
                        f"{h.solutionStatusToString(info.primal_solution_status)}")
            else:
                solution = h.getSolution()
                fields["x"] = np.array(solution.col_value)
                fields["fun"] = info.objective_function_value
                row_value = np.array(solution.row_value)
        code, words = SCIPY.get(status.name, UNRECOGNIZED)
        fields["status"], fields["message"] = checked(np, code, f"{words}(HiGHS Status {int(status)}: {text})",
                                                      fields["x"], fields["fun"], row_value, m_ub, arrays)
        fields["success"] = fields["status"] == 0
        return fields

    if h.passModel(n, m, nnz, 2, 1, offset, c, lower, upper, row_lower, row_upper, start, index, value,
                   integrality) == hc.HighsStatus.kError:
        fields = outcome(S.kModelError, None)
    else:
        began = time.time()
        run = h.run()
        fields = outcome(h.getModelStatus(), run)
        if fields["status"] == 4 and not options & 4:
            # what linprog calls status 4 (a solve error, "unbounded or
            # infeasible", an answer off the rows): once more without
            # presolve, as the script does
            h.setOptionValue("presolve", "off")
            h.clearSolver()
            run = h.run()
            fields = outcome(h.getModelStatus(), run)
        ended = time.time()
    return ("result", fields, began, ended)

def main(parent):
    import ctypes, pickle, resource, time
    try:
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    except (ValueError, OSError):
        pass
    try:
        ctypes.CDLL(None).prctl(1, int(signal.SIGKILL))  # PR_SET_PDEATHSIG
    except (AttributeError, OSError):
        pass
    if os.getppid() != parent:
        return
    try:
        import numpy as np
        from highspy import _core as hc
        missing = None
    except Exception as e:
        missing = f"the solver could not be loaded: {e}"
    channel = open(3, "r+b", buffering=0)
    head = bytearray(HEAD.size)
    while read_into(channel, memoryview(head)):
        fault, n, m_ub, m_eq, nnz, mip, options, _, offset = HEAD.unpack(head)
        m = m_ub + m_eq
        sizes = [(8 * n, "d")] * 3 + [(8 * m, "d")] * 2 + [(8 * nnz, "d"), (4 * (m + 1), "i"), (4 * nnz, "i"),
                                                          (4 * n if mip else 0, "i")]
        body = bytearray(sum(size for size, _ in sizes))
        if not read_into(channel, memoryview(body)):
            return
        if fault == 1:
            os.kill(os.getpid(), signal.SIGSEGV)
        while fault == 2:
            pass
        if missing:
            answer = ("error", missing)
        else:
            try:
                arrays, at = [], 0
                for size, kind in sizes:
                    dtype = np.float64 if kind == "d" else np.int32
                    arrays.append(np.frombuffer(body, dtype, size // dtype(0).itemsize, at) if size
                                  else np.zeros(0, dtype))
                    at += size
                if not mip:
                    arrays[-1] = np.zeros(n, np.int32)
                refused = refusal(np, m_ub, m_eq, arrays)
                answer = (("error", refused) if refused else
                          solve(hc, np, time, n, m, m_ub, nnz, mip, offset, arrays, options))
            except Exception as e:
                answer = ("error", str(e) or type(e).__name__)
            del arrays
        del body
        data = pickle.dumps(answer, protocol=pickle.HIGHEST_PROTOCOL)
        del answer
        out = memoryview(len(data).to_bytes(8, "little") + data)
        del data
        while out:
            out = out[channel.write(out):]
        del out

main(int(sys.argv[2]))
)PY";

const char* const kBootstrap =
    "import os, sys\n"
    "size, program = int(sys.argv[1]), b''\n"
    "while len(program) < size:\n"
    "    program += os.read(3, size - len(program)) or sys.exit(1)\n"
    "exec(compile(program, '<ostrel solver>', 'exec'))\n";

struct Worker {
  pid_t pid = -1;
  int fd = -1;
  bool valid() const { return pid > 0; }
};

// Ends a solver process at once and reaps it.
void end_worker(Worker& w) {
  if (!w.valid()) return;
  ::kill(w.pid, SIGKILL);
  ::close(w.fd);
  int status = 0;
  while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
  }
  w = Worker{};
}

// Starts a solver process (called in the spawning thread).
Worker start_worker(const SolverLaunch& launch) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return {};
  // the child's end away from 3, so that the dup2 below always clears its
  // close-on-exec flag
  const int theirs = ::fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
  ::close(pair[1]);
  if (theirs < 0) {
    ::close(pair[0]);
    return {};
  }
  const int buffer = 4 << 20;  // large arrays in fewer pieces (best effort)
  ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  ::setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  ::setsockopt(theirs, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  ::setsockopt(theirs, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);

  const std::string parent = std::to_string(::getpid());
  const std::string size = std::to_string(std::strlen(kProgram));
  std::vector<const char*> argv{launch.python.c_str()};
  if (!launch.flags.empty()) argv.push_back(launch.flags.c_str());
  argv.insert(argv.end(), {"-c", kBootstrap, size.c_str(), parent.c_str(), nullptr});
  std::vector<char*> envp;
  for (const std::string& e : launch.environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_adddup2(&actions, theirs, 3);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // a group of its own: the terminal's Ctrl-C and hang-up reach only the
  // process that decides what to end
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  const int err = ::posix_spawn(&pid, launch.python.c_str(), &actions, &attr, const_cast<char* const*>(argv.data()),
                                envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(theirs);
  if (err != 0) {
    ::close(pair[0]);
    return {};
  }
  Worker w{pid, pair[0]};
  // the program, which the socket's buffer takes at once
  for (std::size_t sent = 0, whole = std::strlen(kProgram); sent < whole;) {
    const ssize_t n = ::send(w.fd, kProgram + sent, whole - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      end_worker(w);
      return {};
    }
    sent += static_cast<std::size_t>(n);
  }
  return w;
}

// The thread that makes the solver processes: their parent-death signal is
// tied to the thread that made them, and this one lives as long as the
// process. It takes no signals.
class Spawner {
 public:
  Worker spawn(const SolverLaunch& launch) {
    Job job{&launch, {}, false};
    std::unique_lock<std::mutex> lock(mutex_);
    if (!started_) {
      try {
        std::thread([this] { run(); }).detach();
      } catch (const std::system_error&) {
        return {};
      }
      started_ = true;
    }
    jobs_.push_back(&job);
    wake_.notify_all();
    done_.wait(lock, [&] { return job.done; });
    return job.worker;
  }

 private:
  struct Job {
    const SolverLaunch* launch;
    Worker worker;
    bool done;
  };

  void run() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !jobs_.empty(); });
      Job* job = jobs_.front();
      jobs_.pop_front();
      lock.unlock();
      Worker w = start_worker(*job->launch);
      lock.lock();
      job->worker = w;
      job->done = true;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<Job*> jobs_;
  bool started_ = false;
};

// The idle solver processes, most recent last.
constexpr std::size_t kKeptIdle = 2;

struct State {
  Spawner spawner;
  std::mutex mutex;
  std::vector<Worker> idle;
};

// Made on first need and never destroyed (the spawning thread outlives
// every destructor). A child forked from this process has neither that
// thread nor these processes: it starts afresh.
std::atomic<State*> state{nullptr};

void forget_in_child() {
  State* s = state.exchange(nullptr);
  if (!s) return;
  for (Worker& w : s->idle) ::close(w.fd);  // theirs, not the child's
  // the old state (its locks maybe held by threads that are not here) is
  // left as it is
}

State& the_state() {
  static std::once_flag once;
  std::call_once(once, [] { ::pthread_atfork(nullptr, nullptr, forget_in_child); });
  State* s = state.load();
  if (s) return *s;
  auto* fresh = new State;
  State* expected = nullptr;
  if (!state.compare_exchange_strong(expected, fresh)) {
    delete fresh;
    return *expected;
  }
  return *fresh;
}

// An idle process that is still alive, or none.
Worker take_idle(State& s) {
  std::lock_guard<std::mutex> lock(s.mutex);
  while (!s.idle.empty()) {
    Worker w = s.idle.back();
    s.idle.pop_back();
    int status = 0;
    if (::waitpid(w.pid, &status, WNOHANG) == 0) return w;
    ::close(w.fd);  // it ended while idle (and is reaped now)
  }
  return {};
}

void keep_idle(State& s, Worker w) {
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.idle.size() < kKeptIdle) {
      s.idle.push_back(w);
      return;
    }
  }
  end_worker(w);
}

std::string how_it_ended(int status) {
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    const char* what = ::sigdescr_np(sig);
    return "the solver ended by signal " + std::to_string(sig) + (what ? std::string(" (") + what + ")" : "") +
           " before it gave a result";
  }
  if (WIFEXITED(status))
    return "the solver ended with status " + std::to_string(WEXITSTATUS(status)) + " before it gave a result";
  return "the solver ended before it gave a result";
}

std::uint64_t little_endian(const std::string& data) {
  std::uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(data[static_cast<std::size_t>(k)]);
  return v;
}

}  // namespace

const char* solver_program() { return kProgram; }

SolverLaunch SolverLaunch::current() {
  SolverLaunch launch;
  pyb::module_ sys = pyb::module_::import("sys");
  pyb::object executable = sys.attr("executable");
  if (!executable.is_none()) launch.python = executable.cast<std::string>();
  if (PY_VERSION_HEX >= 0x030b0000) launch.flags = "-P";  // not the folder it runs in
  bool blas = false;
  for (char** e = environ; e && *e; ++e) {
    launch.environment.emplace_back(*e);
    if (std::strncmp(*e, "OPENBLAS_NUM_THREADS=", 21) == 0) blas = true;
  }
  // the process does no linear algebra of NumPy's: no pool of its threads
  if (!blas) launch.environment.emplace_back("OPENBLAS_NUM_THREADS=1");
  return launch;
}

PrestartedSolver::PrestartedSolver() {
  State& s = the_state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.idle.empty()) return;
  }
  SolverLaunch launch = SolverLaunch::current();
  if (launch.python.empty()) return;
  Worker w;
  {
    pyb::gil_scoped_release nogil;
    w = s.spawner.spawn(launch);
  }
  if (!w.valid()) return;
  pid_ = w.pid;
  keep_idle(s, w);
}

PrestartedSolver::~PrestartedSolver() {
  if (pid_ < 0 || !core::stop_requested()) return;
  State& s = the_state();
  Worker w;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto it = s.idle.begin(); it != s.idle.end(); ++it) {
      if (it->pid == pid_) {
        w = *it;
        s.idle.erase(it);
        break;
      }
    }
  }
  end_worker(w);
}

SolverAnswer solve_in_solver_process(const SolverLaunch& launch, const std::vector<RequestPiece>& request) {
  SolverAnswer result;
  if (launch.python.empty()) {
    result.data = "the solver cannot start: this Python does not name its interpreter (sys.executable)";
    return result;
  }
  State& s = the_state();
  // Ends the process on every way out but an answer: a stop, an error.
  struct Held {
    Worker w;
    ~Held() { end_worker(w); }
  } held{take_idle(s)};
  if (!held.w.valid()) held.w = s.spawner.spawn(launch);
  if (!held.w.valid()) {
    result.data = "the solver process could not be started";
    return result;
  }

  std::size_t piece = 0, sent = 0;  // the next byte to send
  std::string& in = result.data;
  std::size_t have = 0, whole = 0;  // bytes in; the answer's length with its head, once known
  for (;;) {
    core::check_stop();
    while (piece < request.size() && sent == request[piece].size) {
      ++piece;
      sent = 0;
    }
    const bool sending = piece < request.size();
    pollfd p{held.w.fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    const int ready = ::poll(&p, 1, 50);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (sending && (p.revents & POLLOUT)) {
      const auto* data = static_cast<const char*>(request[piece].data) + sent;
      const ssize_t n = ::send(held.w.fd, data, request[piece].size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (errno != EAGAIN && errno != EINTR) {
        piece = request.size();  // it stopped reading: its end shows below
      }
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      const std::size_t room = std::max<std::size_t>(whole > have ? whole - have : 0, 1 << 16);
      if (in.size() < have + room) in.resize(have + room);
      const ssize_t n = ::recv(held.w.fd, in.data() + have, room, MSG_DONTWAIT);
      if (n > 0) {
        have += static_cast<std::size_t>(n);
        if (!whole && have >= 8) whole = static_cast<std::size_t>(little_endian(in)) + 8;
        if (whole && have >= whole) {
          in.resize(whole);
          in.erase(0, 8);
          result.answered = true;
          keep_idle(s, held.w);
          held.w = Worker{};
          return result;
        }
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        break;
      }
    }
  }
  // The process ended (or its socket failed) before the whole answer was
  // in: how it ended, once it has (a process that lingers is ended).
  const pid_t pid = held.w.pid;
  ::close(held.w.fd);
  held.w = Worker{};
  int status = 0;
  pid_t reaped = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while ((reaped = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (reaped == 0) {
    ::kill(pid, SIGKILL);
    while ((reaped = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
  }
  in = reaped == pid ? how_it_ended(status) : "the solver ended before it gave a result";
  // one in its place at once, for the next solve
  Worker fresh = s.spawner.spawn(launch);
  if (fresh.valid()) keep_idle(s, fresh);
  return result;
}

}  // namespace ostrel::py
