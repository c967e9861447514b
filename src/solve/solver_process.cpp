#include "solve/solver_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pybind11/pybind11.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/stop.h"

extern char** environ;

namespace pyb = pybind11;

namespace ostrel::py {

namespace {

// The solver process's program, read from its socket (descriptor 3) by a
// short bootstrap (kBootstrap, run as `python FLAGS -c BOOTSTRAP size
// parent-pid` with the caller's interpreter flags, /dev/null on 0, 1 and 2
// and no other descriptor open). It ignores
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
// The answer is its length (8 bytes, not counting itself), then a head of
// seven 64-bit integers and five doubles, all little-endian (kind: 0 a
// result, 1 an error; status; nit; crossover_nit; flags: 1 x given, 2 fun
// given, 4 crossover_nit given; the message's length in bytes; x's length;
// then fun, began, ended, mip_dual_bound, mip_gap), then the message
// (UTF-8) and x's values (doubles). A result's fields are those of
// linprog's result the solve steps read, made the way linprog makes them
// (its checks of the input and of HiGHS's answer, its statuses and
// messages; a MILP's also its dual bound and gap); an error carries its
// text as the message. An answer that linprog calls status 4 is sought
// once more without presolve (unless the options say once), as the script
// does. Nothing in it is
// ever run or built into objects by the reader: it is read as numbers and
// bytes and checked against this layout.
//
// `fault` is for tests only (the environment variable
// OSTREL_TEST_SOLVER_FAULT of the solving process): 1 ends the solver
// process by SIGSEGV instead of solving, 2 makes it spin for ever.
const char* const kProgram = R"PY(
import os, signal, struct, sys
signal.signal(signal.SIGINT, signal.SIG_IGN)

HEAD = struct.Struct("<8qd")
ANSWER = struct.Struct("<7q5d")
NAN = float("nan")
MOST_TEXT = 1 << 20  # bytes of a message (the reader takes no more)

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
        fields = {"x": None, "fun": None, "nit": 0, "crossover_nit": None, "mip_dual_bound": NAN, "mip_gap": NAN}
        row_value = None
        text = h.modelStatusToString(status)
        if run is not None and run != hc.HighsStatus.kError:
            info = h.getInfo()
            limits = (S.kTimeLimit, S.kIterationLimit, S.kSolutionLimit)
            if mip:
                failed = status not in (S.kOptimal, *limits) or (
                    status in limits and info.objective_function_value == hc.kHighsInf)
                fields["mip_dual_bound"] = getattr(info, "mip_dual_bound", NAN)
                fields["mip_gap"] = getattr(info, "mip_gap", NAN)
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

def pieces(np, answer):
    # the answer in its layout (above), as the byte strings to send
    if answer[0] == "error":
        text = answer[1].encode("utf-8", "backslashreplace")[:MOST_TEXT]
        return [ANSWER.pack(1, 0, 0, 0, 0, len(text), 0, NAN, 0.0, 0.0, NAN, NAN), text]
    _, f, began, ended = answer
    text = f["message"].encode("utf-8", "backslashreplace")[:MOST_TEXT]
    x = None if f["x"] is None else np.ascontiguousarray(f["x"], "<f8")
    flags = (x is not None) | (f["fun"] is not None) << 1 | (f["crossover_nit"] is not None) << 2
    head = ANSWER.pack(0, f["status"], f["nit"], f["crossover_nit"] or 0, flags, len(text),
                       0 if x is None else len(x), NAN if f["fun"] is None else f["fun"], began, ended,
                       f["mip_dual_bound"], f["mip_gap"])
    return [head, text] + ([] if x is None else [x])

def send(channel, parts):
    # the parts in one call where the socket takes them (one wake-up of the reader)
    whole = sum(memoryview(part).nbytes for part in parts)
    views = [memoryview(part).cast("B") for part in [whole.to_bytes(8, "little"), *parts]]
    while views:
        k = os.writev(channel.fileno(), views)
        while views and k >= len(views[0]):
            k -= len(views.pop(0))
        if views:
            views[0] = views[0][k:]

def main(parent):
    import ctypes, resource, time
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
    np = None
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
        try:
            parts = pieces(np, answer)
        except Exception as e:
            parts = pieces(None, ("error", f"the solver's answer could not be written: {e}"))
        del answer
        send(channel, parts)
        del parts

main(int(sys.argv[2]))
)PY";

const char* const kBootstrap =
    "import os, sys\n"
    "size, program = int(sys.argv[1]), b''\n"
    "while len(program) < size:\n"
    "    program += os.read(3, size - len(program)) or sys.exit(1)\n"
    "exec(compile(program, '<ostrel solver>', 'exec'))\n";

// A solver process, with the socket it answers on: the descriptor's number
// and the socket's identity (its device and inode), by which a descriptor
// the caller closed, or that now names something else, is told apart.
struct Worker {
  pid_t pid = -1;
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  bool valid() const { return pid > 0; }
};

// Whether the worker's descriptor number still names its socket.
bool still_ours(const Worker& w) {
  struct stat st;
  return w.fd >= 0 && ::fstat(w.fd, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == w.dev &&
         st.st_ino == w.ino;
}

// Ends a solver process at once and reaps it (unless `reaped`: it was).
// Its descriptor is closed only while it still names its socket: a number
// the caller closed and maybe reused is not touched.
void end_worker(Worker& w, bool reaped = false) {
  if (!w.valid()) return;
  if (!reaped) ::kill(w.pid, SIGKILL);
  if (still_ours(w)) ::close(w.fd);
  int status = 0;
  while (!reaped && ::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
  }
  w = Worker{};
}

std::string errno_text(int err) {
  std::string text = std::strerror(err);
  if (err == EMFILE) text += " (this process has reached its limit of open descriptors)";
  if (err == ENFILE) text += " (the system has reached its limit of open files)";
  return text;
}

// The interpreter options that run Python as the caller runs it, as
// Python's subprocess passes them on (sys.flags, sys.warnoptions and the
// -X options), with -P always (the solver's program does not import from
// the folder it runs in).
std::vector<std::string> interpreter_flags() {
  pyb::module_ sys = pyb::module_::import("sys");
  const pyb::object flags = sys.attr("flags");
  auto flag = [&](const char* name) -> long {
    return pyb::hasattr(flags, name) ? pyb::int_(flags.attr(name)).cast<long>() : 0;
  };
  std::vector<std::string> args;
  if (flag("optimize") > 0) args.push_back("-" + std::string(static_cast<std::size_t>(flag("optimize")), 'O'));
  const std::initializer_list<std::pair<const char*, char>> letters{
      {"debug", 'd'}, {"dont_write_bytecode", 'B'}, {"no_site", 'S'}, {"verbose", 'v'}, {"bytes_warning", 'b'},
      {"quiet", 'q'}};
  for (const auto& [name, letter] : letters) {
    const long v = flag(name);
    if (v > 0) args.push_back("-" + std::string(static_cast<std::size_t>(std::min(v, 3L)), letter));
  }
  if (flag("isolated")) {
    args.push_back("-I");
  } else {
    if (flag("ignore_environment")) args.push_back("-E");
    if (flag("no_user_site")) args.push_back("-s");
    if (PY_VERSION_HEX >= 0x030b0000) args.push_back("-P");
  }
  std::vector<std::string> warnings;
  for (const pyb::handle w : pyb::list(sys.attr("warnoptions"))) warnings.push_back(pyb::str(w));
  auto drop = [&](const std::string& option) {
    const auto it = std::find(warnings.begin(), warnings.end(), option);
    if (it != warnings.end()) warnings.erase(it);
  };
  const long bytes_warning = flag("bytes_warning");
  if (bytes_warning > 1) drop("error::BytesWarning");
  else if (bytes_warning) drop("default::BytesWarning");
  if (flag("dev_mode")) drop("default");
  for (const std::string& w : warnings) args.push_back("-W" + w);
  if (flag("dev_mode")) args.insert(args.end(), {"-X", "dev"});
  const pyb::dict xoptions = pyb::hasattr(sys, "_xoptions") ? pyb::dict(sys.attr("_xoptions")) : pyb::dict();
  for (const char* option : {"faulthandler", "tracemalloc", "importtime", "frozen_modules", "showrefcount", "utf8"}) {
    if (!xoptions.contains(option)) continue;
    const pyb::object value = xoptions[option];
    args.insert(args.end(), {"-X", value.is(pyb::bool_(true)) ? std::string(option)
                                                              : std::string(option) + "=" + std::string(pyb::str(value))});
  }
  return args;
}

// Starts a solver process (called in the spawning thread); on failure,
// says why in `why`.
Worker start_worker(const SolverLaunch& launch, std::string& why) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    why = "its socket could not be made: " + errno_text(errno);
    return {};
  }
  // the child's end away from 3, so that the dup2 below always clears its
  // close-on-exec flag
  const int theirs = ::fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
  const int dup_error = errno;
  ::close(pair[1]);
  if (theirs < 0) {
    ::close(pair[0]);
    why = "its socket could not be made: " + errno_text(dup_error);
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
  for (const std::string& flag : launch.flags) argv.push_back(flag.c_str());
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
  // none of the caller's descriptors: a pipe it hands to a child of its
  // own is not held open here
  const int closing = posix_spawn_file_actions_addclosefrom_np(&actions, 4);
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
  const int err = closing != 0 ? closing
                               : ::posix_spawn(&pid, launch.python.c_str(), &actions, &attr,
                                               const_cast<char* const*>(argv.data()), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(theirs);
  if (err != 0) {
    ::close(pair[0]);
    why = launch.python + ": " + errno_text(err);
    return {};
  }
  struct stat st;
  ::fstat(pair[0], &st);
  Worker w{pid, pair[0], st.st_dev, st.st_ino};
  // the program, which the socket's buffer takes at once
  for (std::size_t sent = 0, whole = std::strlen(kProgram); sent < whole;) {
    const ssize_t n = ::send(w.fd, kProgram + sent, whole - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      why = "it ended as it started (" + launch.python + ")";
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
  Worker spawn(const SolverLaunch& launch, std::string& why) {
    Job job{&launch, {}, {}, false};
    std::unique_lock<std::mutex> lock(mutex_);
    if (!started_) {
      try {
        std::thread([this] { run(); }).detach();
      } catch (const std::system_error& e) {
        why = std::string("no thread could be started to make it: ") + e.what();
        return {};
      }
      started_ = true;
    }
    jobs_.push_back(&job);
    wake_.notify_all();
    done_.wait(lock, [&] { return job.done; });
    why = job.why;
    return job.worker;
  }

 private:
  struct Job {
    const SolverLaunch* launch;
    Worker worker;
    std::string why;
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
      std::string why;
      Worker w = start_worker(*job->launch, why);
      lock.lock();
      job->worker = w;
      job->why = std::move(why);
      job->done = true;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  std::deque<Job*> jobs_;
  bool started_ = false;
};

// How long a peak of solves at once keeps its idle processes.
constexpr auto kPeakKept = std::chrono::seconds(60);

// The solver processes: those idle (most recent last), and the count of
// all that live (idle, busy or being made), which never passes the cap.
struct State {
  Spawner spawner;
  std::mutex mutex;
  std::condition_variable freed;  // a process became idle, or one fewer lives
  std::vector<Worker> idle;
  std::size_t live = 0;
  std::size_t cap = std::max(2u, std::thread::hardware_concurrency());
  std::size_t busy = 0;  // solves under way (waiting for a process or answered by one)
  std::size_t peak = 1;  // the most solves at once lately
  std::chrono::steady_clock::time_point peak_at{};

  // Notes the solves under way (call with the lock held); a peak older
  // than kPeakKept gives way to the present count.
  void note_busy() {
    const auto now = std::chrono::steady_clock::now();
    if (busy >= peak || now - peak_at > kPeakKept) {
      peak = std::max<std::size_t>(busy, 1);
      peak_at = now;
    }
  }
};

// Made on first need and never destroyed (the spawning thread outlives
// every destructor). A child forked from this process has neither that
// thread nor these processes: it starts afresh.
std::atomic<State*> state{nullptr};

void forget_in_child() {
  State* s = state.exchange(nullptr);
  if (!s) return;
  for (Worker& w : s->idle)
    if (still_ours(w)) ::close(w.fd);  // theirs, not the child's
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

// Ends processes that are no longer counted as idle, and counts them out.
void end_workers(State& s, std::vector<std::pair<Worker, bool>>& gone) {
  if (gone.empty()) return;
  for (auto& [w, reaped] : gone) end_worker(w, reaped);
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.live -= gone.size();
  }
  gone.clear();
  s.freed.notify_all();
}

// Makes a process in a place already counted in `live`; a failure gives
// the place back.
Worker spawn_counted(State& s, const SolverLaunch& launch, std::string& why) {
  Worker w = s.spawner.spawn(launch, why);
  if (!w.valid()) {
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      --s.live;
    }
    s.freed.notify_all();
  }
  return w;
}

// A process for one solve: an idle one that is alive and whose descriptor
// is still its socket (one that is not is ended, its descriptor number
// left alone), or a new one while fewer than the cap live; else waits for
// one, the calling thread's stop flag checked meanwhile.
Worker take_worker(State& s, const SolverLaunch& launch, std::string& why) {
  std::vector<std::pair<Worker, bool>> gone;
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    while (!s.idle.empty()) {
      Worker w = s.idle.back();
      s.idle.pop_back();
      int status = 0;
      const bool ended = ::waitpid(w.pid, &status, WNOHANG) == w.pid;  // and reaped now
      if (!ended && still_ours(w)) {
        lock.unlock();
        end_workers(s, gone);
        return w;
      }
      gone.emplace_back(w, ended);
    }
    if (s.live < s.cap) {
      ++s.live;
      lock.unlock();
      end_workers(s, gone);
      return spawn_counted(s, launch, why);
    }
    if (!gone.empty()) {
      lock.unlock();
      end_workers(s, gone);
      lock.lock();
      continue;
    }
    s.freed.wait_for(lock, std::chrono::milliseconds(50));
    lock.unlock();
    core::check_stop();
    lock.lock();
  }
}

// A process that answered, back among the idle ones when the solves seen
// lately need it, else ended; idle ones beyond that need are ended too.
void give_back(State& s, Worker w) {
  std::vector<std::pair<Worker, bool>> gone;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.note_busy();
    s.idle.push_back(w);
    while (s.idle.size() > s.peak) {
      gone.emplace_back(s.idle.front(), false);
      s.idle.erase(s.idle.begin());
    }
  }
  s.freed.notify_all();
  end_workers(s, gone);
}

// Ends a process taken for a solve that did not end in an answer.
void end_taken(State& s, Worker& w, bool reaped = false) {
  if (!w.valid()) return;
  std::vector<std::pair<Worker, bool>> gone{{w, reaped}};
  w = Worker{};
  end_workers(s, gone);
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

std::uint64_t little_endian(const char* data) {
  std::uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(data[k]);
  return v;
}

// The answer's head: seven integers and five doubles (see kProgram).
constexpr std::size_t kAnswerHead = 12 * 8;
constexpr std::size_t kMostText = 1 << 20;

// Reads an answer (without its length) into `a`; false when it does not
// keep the layout (a process that does not is not trusted again).
bool decode_answer(const char* in, std::size_t size, std::size_t columns, SolverAnswer& a) {
  if (size < kAnswerHead) return false;
  auto integer = [&](std::size_t k) { return static_cast<std::int64_t>(little_endian(in + 8 * k)); };
  auto real = [&](std::size_t k) { return std::bit_cast<double>(little_endian(in + 8 * k)); };
  const std::int64_t kind = integer(0), flags = integer(4), text = integer(5), count = integer(6);
  if ((kind != 0 && kind != 1) || (flags & ~std::int64_t{7}) != 0 || text < 0 ||
      static_cast<std::uint64_t>(text) > kMostText)
    return false;
  const bool has_x = kind == 0 && (flags & 1);
  if (count != (has_x ? static_cast<std::int64_t>(columns) : 0)) return false;
  if (size != kAnswerHead + static_cast<std::size_t>(text) + 8 * static_cast<std::size_t>(count)) return false;
  std::string message(in + kAnswerHead, static_cast<std::size_t>(text));
  if (kind == 1) {
    a.kind = SolverAnswer::Kind::kError;
    a.text = std::move(message);
    return true;
  }
  SolveResult& r = a.result;
  r.status = integer(1);
  if (r.status < 0 || r.status > 4) return false;
  r.message = std::move(message);
  r.nit = integer(2);
  r.has_crossover_nit = (flags & 4) != 0;
  r.crossover_nit = r.has_crossover_nit ? integer(3) : 0;
  r.has_fun = (flags & 2) != 0;
  r.fun = r.has_fun ? real(7) : SolveResult::kNaN;
  r.began = real(8);
  r.ended = real(9);
  r.mip_dual_bound = real(10);
  r.mip_gap = real(11);
  r.has_x = has_x;
  r.x.resize(static_cast<std::size_t>(count));
  const char* values = in + kAnswerHead + static_cast<std::size_t>(text);
  if constexpr (std::endian::native == std::endian::little) {
    if (count) std::memcpy(r.x.data(), values, 8 * r.x.size());
  } else {
    for (std::size_t j = 0; j < r.x.size(); ++j) r.x[j] = std::bit_cast<double>(little_endian(values + 8 * j));
  }
  a.kind = SolverAnswer::Kind::kResult;
  return true;
}

}  // namespace

const char* solver_program() { return kProgram; }

SolverLaunch SolverLaunch::current() {
  SolverLaunch launch;
  pyb::module_ sys = pyb::module_::import("sys");
  pyb::object executable = sys.attr("executable");
  if (!executable.is_none()) launch.python = executable.cast<std::string>();
  launch.flags = interpreter_flags();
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
    if (!s.idle.empty() || s.live >= s.cap) return;
  }
  SolverLaunch launch = SolverLaunch::current();
  if (launch.python.empty()) return;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.live >= s.cap) return;
    ++s.live;
  }
  Worker w;
  {
    pyb::gil_scoped_release nogil;
    std::string why;
    w = spawn_counted(s, launch, why);
  }
  if (!w.valid()) return;
  pid_ = w.pid;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.idle.push_back(w);  // for this thread's solve: kept whatever the recent need
  }
  s.freed.notify_all();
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
  end_taken(s, w);
}

// The most request pieces handed to one sendmsg (a request has eleven).
constexpr std::size_t kPiecesAtOnce = 16;

SolverAnswer solve_in_solver_process(const SolverLaunch& launch, const std::vector<RequestPiece>& request,
                                     std::size_t columns) {
  SolverAnswer result;
  if (launch.python.empty()) {
    result.text = "the solver cannot start: this Python does not name its interpreter (sys.executable)";
    return result;
  }
  State& s = the_state();
  // counted among the solves under way until it returns
  struct Busy {
    State& s;
    explicit Busy(State& state) : s(state) {
      std::lock_guard<std::mutex> lock(s.mutex);
      ++s.busy;
      s.note_busy();
    }
    ~Busy() {
      std::lock_guard<std::mutex> lock(s.mutex);
      --s.busy;
    }
  } busy{s};
  // Ends the process on every way out but an answer: a stop, an error.
  struct Held {
    State& s;
    Worker w;
    ~Held() { end_taken(s, w); }
  } held{s, {}};
  std::string why;
  held.w = take_worker(s, launch, why);
  if (!held.w.valid()) {
    result.text = "the solver process could not be started: " + why;
    return result;
  }

  // the answer's length bounds what is read: its head, a message, x
  const std::size_t most = 8 + kAnswerHead + kMostText + 8 * columns;
  std::size_t piece = 0, sent = 0;  // the next byte to send
  std::string in;
  std::size_t have = 0, whole = 0;  // bytes in; the answer's length with its own, once known
  bool unreadable = false;          // an answer that does not keep the layout
  bool lost = false;                // the descriptor was closed under the solve
  for (;;) {
    core::check_stop();
    // the descriptor is the solver's no more (the caller closed it): its
    // number is not touched again
    if (!still_ours(held.w)) {
      held.w.fd = -1;
      lost = true;
      break;
    }
    while (piece < request.size() && sent == request[piece].size) {
      ++piece;
      sent = 0;
    }
    const bool sending = piece < request.size();
    pollfd p{held.w.fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    const int ready = ::poll(&p, 1, 50);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (p.revents & POLLNVAL) {
      held.w.fd = -1;
      lost = true;
      break;
    }
    if (sending && (p.revents & POLLOUT)) {
      // every piece left in one call, so that a small request reaches the
      // solver at once (not one wake-up of it per piece)
      iovec parts[kPiecesAtOnce];
      msghdr message{};
      message.msg_iov = parts;
      for (std::size_t k = piece, from = sent; k < request.size() && message.msg_iovlen < kPiecesAtOnce;
           ++k, from = 0) {
        parts[message.msg_iovlen++] = {const_cast<char*>(static_cast<const char*>(request[k].data)) + from,
                                       request[k].size - from};
      }
      ssize_t n = ::sendmsg(held.w.fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        for (; n > 0 && piece < request.size(); ++piece, sent = 0) {
          const std::size_t left = request[piece].size - sent;
          if (static_cast<std::size_t>(n) < left) {
            sent += static_cast<std::size_t>(n);
            break;
          }
          n -= static_cast<ssize_t>(left);
        }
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
        if (!whole && have >= 8) {
          const std::uint64_t length = little_endian(in.data());
          if (length > most - 8) {
            unreadable = true;
            break;
          }
          whole = static_cast<std::size_t>(length) + 8;
        }
        if (whole && have >= whole) {
          if (have > whole || !decode_answer(in.data() + 8, whole - 8, columns, result)) {
            result = SolverAnswer{};
            unreadable = true;
            break;
          }
          give_back(s, held.w);
          held.w = Worker{};
          return result;
        }
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        break;
      }
    }
  }
  // The process ended (or its socket failed, or is gone, or it answered
  // out of its layout) before the whole answer was in: how it ended, once
  // it has (a process that lingers is ended).
  const pid_t pid = held.w.pid;
  if (still_ours(held.w)) ::close(held.w.fd);
  held.w.fd = -1;
  int status = 0;
  pid_t reaped = 0;
  if (!unreadable && !lost) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while ((reaped = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (reaped == 0) {
    ::kill(pid, SIGKILL);
    while ((reaped = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
  }
  held.w = Worker{};
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    --s.live;
  }
  s.freed.notify_all();
  result.kind = SolverAnswer::Kind::kNone;
  result.text = unreadable      ? "the solver gave an answer that could not be read"
                : lost          ? "the solver's socket was closed by this process during the solve"
                : reaped == pid ? how_it_ended(status)
                                : "the solver ended before it gave a result";
  // one in its place at once, for the next solve
  bool room = false;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.live < s.cap && s.idle.empty()) {
      ++s.live;
      room = true;
    }
  }
  if (room) {
    Worker fresh = spawn_counted(s, launch, why);
    if (fresh.valid()) give_back(s, fresh);
  }
  return result;
}

}  // namespace ostrel::py
