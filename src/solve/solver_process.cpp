#include "solve/solver_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pybind11/pybind11.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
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

#include "core/file_descriptor.h"
#include "core/stop.h"
#include "embedded/milp_steps.h"
#include "embedded/solver_program.h"
#include "solve/child_process.h"
#include "solve/recent_peak.h"

namespace pyb = pybind11;

namespace ostrel::py {

namespace {

// The solver process's program (ostrel/solver_program.py, built in: its
// request and answer layout is described there) and the solve steps it
// runs (ostrel/milp_steps.py, which the exported script carries too), read
// from its socket (descriptor 3) in that order by a short bootstrap
// (kBootstrap, run as `python FLAGS -c BOOTSTRAP aid program-size
// steps-size parent-pid` with the caller's interpreter flags, /dev/null on
// 0 and 1, its error file on 2 and no other descriptor open).
const char* const kBootstrap =
    "import os, sys\n"
    "size, program = int(sys.argv[2]), b''\n"
    "while len(program) < size:\n"
    "    program += os.read(3, size - len(program)) or sys.exit(1)\n"
    "exec(compile(program, 'ostrel/solver_program.py', 'exec'))\n";

// A solver process, held by its pidfd (child_process.h), with the socket
// it answers on and the file its standard error goes to (read for the
// first lines of a start that failed). Each descriptor is known by its
// identity too, by which a descriptor the caller closed, or that now
// names something else, is told apart.
struct Worker {
  solve::Child child;
  solve::HeldFd socket, errors;
  bool valid() const { return child.valid(); }
  int fd() const { return socket.fd(); }
};

// Whether the worker's descriptor number still names its socket.
bool still_ours(const Worker& w) { return w.socket.still_ours(); }

// The byte that tells an idle solver process that a request is being made
// (see read_head in ostrel/solver_program.py); a request's head never begins
// with it.
constexpr char kWake = '\xff';

// Tells an idle process that its next request is being made, so that it is
// awake when the request comes. Best effort: a process that is gone, or a
// socket that is full, is left to the solve to find.
void wake(const Worker& w) {
  if (!still_ours(w)) return;
  ::send(w.fd(), &kWake, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Ends a solver process at once and reaps it; how it ended when that can
// be known. Its descriptors are closed only while they still name what
// they held: a number the caller closed and maybe reused is not touched.
solve::ChildEnd end_worker(Worker& w, bool kill = true) {
  if (!w.valid()) return {};
  w.socket.close();
  solve::ChildEnd end = solve::finish_child(w.child, kill);
  w.errors.close();
  return end;
}

std::string errno_text(int err) { return descriptor_error_text(err); }

// Starts a solver process (called in the spawning thread); on failure,
// says why in `why`. Its standard error goes to a file of its own in
// memory, read only when it ends before it answers (the first lines of a
// Python that cannot start, say). Its descriptors here are 3 or above.
Worker start_worker(const SolverLaunch& launch, std::string& why) {
  const StandardSlotsHeld slots;  // (its descriptors made above them)
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    why = "its socket could not be made: " + errno_text(errno);
    return {};
  }
  pair[0] = above_standard(pair[0]);
  const int err = errno;
  pair[1] = above_standard(pair[1]);
  if (pair[0] < 0 || pair[1] < 0) {
    why = "its socket could not be made: " + errno_text(pair[0] < 0 ? err : errno);
    for (int fd : pair)
      if (fd >= 0) ::close(fd);
    return {};
  }
  Worker w;
  w.socket = solve::HeldFd(pair[0]);
  solve::HeldFd theirs(pair[1]);
  w.errors = solve::HeldFd(above_standard(::memfd_create("ostrel-solver-errors", MFD_CLOEXEC)));  // best effort
  const int buffer = 4 << 20;  // large arrays in fewer pieces (best effort)
  for (int fd : {pair[0], pair[1]}) {
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  }

  const std::string_view program = embedded::kSolverProgram, steps = embedded::kMilpSteps;
  solve::ChildSpec spec;
  spec.program = launch.python;
  spec.argv.push_back(launch.python);
  spec.argv.insert(spec.argv.end(), launch.flags.begin(), launch.flags.end());
  spec.argv.insert(spec.argv.end(), {"-c", kBootstrap, launch.aid, std::to_string(program.size()),
                                     std::to_string(steps.size()), std::to_string(::getpid())});
  spec.envp = launch.environment;
  spec.channel = pair[1];
  spec.error_out = w.errors.fd();
  spec.default_signals = {SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};
  std::string failure;
  w.child = solve::start_child(spec, failure);
  theirs.close();
  if (!w.valid()) {
    w.socket.close();
    w.errors.close();
    why = failure;
    return {};
  }
  // the program and the steps, which the socket's buffer takes at once
  for (const std::string_view text : {program, steps}) {
    for (std::size_t sent = 0, whole = text.size(); sent < whole;) {
      const ssize_t n = ::send(w.fd(), text.data() + sent, whole - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        why = "it ended as it started (" + launch.python + ")";
        end_worker(w);
        return {};
      }
      sent += static_cast<std::size_t>(n);
    }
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

// How long solves at once keep their idle processes.
constexpr auto kPeakKept = std::chrono::seconds(60);

// The solver processes: those idle (most recent last), and the count of
// all that live (idle, busy or being made), which never passes the cap.
struct State {
  using Clock = std::chrono::steady_clock;
  Spawner spawner;
  std::mutex mutex;
  std::condition_variable freed;  // a process became idle, or one fewer lives
  std::condition_variable look;   // for the keeper: more are idle, or the clock moved
  std::vector<Worker> idle;
  std::size_t live = 0;
  std::size_t cap = std::max(2u, std::thread::hardware_concurrency());
  std::size_t busy = 0;  // solves under way (waiting for a process or answered by one)
  solve::RecentPeak recent{kPeakKept};  // the most solves at once within kPeakKept
  Clock::duration moved{};              // the clock moved forward (tests: move_solver_clock)
  bool keeping = false;                 // the keeper thread runs

  Clock::time_point now() const { return Clock::now() + moved; }

  // Notes the solves under way (call with the lock held).
  void note_busy() { recent.note(busy, now()); }

  // How many idle processes the recent solves need: as many as ran at once
  // within kPeakKept, one at least (call with the lock held).
  std::size_t need() { return std::max<std::size_t>({recent.most(now()), busy, 1}); }

  // Moves to `gone` the idle processes that have died or whose socket the
  // caller closed (their descriptor numbers are left alone), and, where
  // `trim`, the oldest ones beyond the need (call with the lock held). A
  // solve about to take one trims none: the idle ones may be those made
  // ahead for the solves of other calls still generating their models.
  void sweep(std::vector<Worker>& gone, bool trim) {
    std::erase_if(idle, [&](const Worker& w) {
      // a dead one is seen through its pidfd, without reaping it here
      const bool lost = solve::child_ended(w.child) || !still_ours(w);
      if (lost) gone.push_back(w);
      return lost;
    });
    const std::size_t keep = trim ? need() : idle.size();
    if (idle.size() > keep) {
      const auto beyond = idle.begin() + static_cast<std::ptrdiff_t>(idle.size() - keep);
      gone.insert(gone.end(), idle.begin(), beyond);
      idle.erase(idle.begin(), beyond);
    }
  }
};

// Made on first need and never destroyed (the spawning thread outlives
// every destructor). A child forked from this process has neither that
// thread nor these processes: it starts afresh, and the descriptors of
// every process of the old state, idle or busy in another thread, are
// closed in it as it starts (child_process.h).
std::atomic<State*> state{nullptr};

void forget_in_child() {
  // the old state (its locks maybe held by threads that are not here) is
  // left as it is
  state.store(nullptr);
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
void end_workers(State& s, std::vector<Worker>& gone) {
  if (gone.empty()) return;
  for (Worker& w : gone) end_worker(w);
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.live -= gone.size();
  }
  gone.clear();
  s.freed.notify_all();
}

// The keeper: a thread that ends the idle processes beyond the need when
// the need falls, without waiting for the next solve, and while processes
// are idle looks at least once per kPeakKept for those that died or that
// the caller's closing of descriptors left (their process is reaped). It
// lives as long as this process and takes no signals.
void keep(State& s) {
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    std::vector<Worker> gone;
    s.sweep(gone, true);
    if (!gone.empty()) {
      lock.unlock();
      end_workers(s, gone);
      lock.lock();
      continue;
    }
    State::Clock::time_point due = State::Clock::time_point::max();
    if (!s.idle.empty()) due = std::min(s.idle.size() > 1 ? s.recent.next_fall() : due, s.now() + kPeakKept);
    if (due == State::Clock::time_point::max()) {
      s.look.wait(lock);
    } else {
      s.look.wait_for(lock, due - s.now());
    }
  }
}

// Starts the keeper once processes are idle (call with the lock held). A
// thread that cannot be started is tried again at the next answer.
void start_keeper(State& s) {
  if (s.keeping) return;
  try {
    std::thread([&s] { keep(s); }).detach();
    s.keeping = true;
  } catch (const std::system_error&) {
  }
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
// is still its socket (those that are not are ended, their descriptor
// numbers left alone), or a new one while fewer than the cap live; else
// waits for one, the calling thread's stop flag checked meanwhile.
Worker take_worker(State& s, const SolverLaunch& launch, std::string& why) {
  // those found dead are ended and counted out on every way out, a stop
  // while waiting included
  struct Gone {
    State& s;
    std::vector<Worker> workers;
    ~Gone() { end_workers(s, workers); }
  } dead{s, {}};
  std::vector<Worker>& gone = dead.workers;
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    s.sweep(gone, false);
    if (!s.idle.empty()) {
      Worker w = s.idle.back();
      s.idle.pop_back();
      lock.unlock();
      end_workers(s, gone);
      return w;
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
// lately need it, else ended; idle ones beyond that need are ended too
// (now, and by the keeper once the need falls).
void give_back(State& s, Worker w) {
  std::vector<Worker> gone;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.note_busy();  // (this solve still counted: it ran beside the others until now)
    s.idle.push_back(w);
    s.sweep(gone, true);
    start_keeper(s);
  }
  s.look.notify_all();
  s.freed.notify_all();
  end_workers(s, gone);
}

// Ends a process taken for a solve that did not end in an answer.
void end_taken(State& s, Worker& w) {
  if (!w.valid()) return;
  std::vector<Worker> gone{w};
  w = Worker{};
  end_workers(s, gone);
}

// What the solver wrote to its standard error, in a line: a Python that
// cannot start says why in a block that begins "Fatal Python error" (after
// its path configuration and before its threads), which is taken; else the
// first line and, after a longer text, the last one (an exception's), or
// nothing.
std::string error_lines(const solve::HeldFd& errors) {
  if (!errors.still_ours()) return {};
  std::string text(64 << 10, '\0');
  const ssize_t n = ::pread(errors.fd(), text.data(), text.size(), 0);
  if (n <= 0) return {};
  text.resize(static_cast<std::size_t>(n));
  std::vector<std::string> lines;  // empty ones kept: they end a block
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, std::min<std::size_t>(end - at, 300));
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    lines.push_back(std::move(line));
    at = end + 1;
  }
  std::vector<std::string> taken;
  const auto fatal = std::find_if(lines.begin(), lines.end(),
                                  [](const std::string& l) { return l.rfind("Fatal Python error", 0) == 0; });
  if (fatal != lines.end()) {
    for (auto it = fatal; it != lines.end() && !it->empty() && taken.size() < 4; ++it) taken.push_back(*it);
  } else {
    for (const std::string& line : lines)
      if (!line.empty()) taken.push_back(line);
    if (taken.size() > 2) taken = {taken.front(), "...", taken.back()};
  }
  std::string out;
  for (const std::string& line : taken) out += (out.empty() ? "" : " | ") + line;
  return out;
}

std::string how_it_ended(const solve::ChildEnd& end, const std::string& errors) {
  std::string text;
  if (end.known && end.signaled) {
    const char* what = ::sigdescr_np(end.code);
    text = "the solver ended by signal " + std::to_string(end.code) + (what ? std::string(" (") + what + ")" : "") +
           " before it gave a result";
  } else if (end.known) {
    text = "the solver ended with status " + std::to_string(end.code) + " before it gave a result";
  } else {
    text = "the solver ended before it gave a result";
  }
  if (!errors.empty()) text += ": " + errors;
  return text;
}

std::uint64_t little_endian(const char* data) {
  std::uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(data[k]);
  return v;
}

// The answer's head: eight integers and five doubles (see
// ostrel/solver_program.py).
constexpr std::size_t kAnswerHead = 13 * 8;
constexpr std::size_t kMostText = 1 << 20;

// Reads an answer (without its length) into `a`; false when it does not
// keep the layout (a process that does not is not trusted again).
bool decode_answer(const char* in, std::size_t size, std::size_t columns, SolverAnswer& a) {
  if (size < kAnswerHead) return false;
  auto integer = [&](std::size_t k) { return static_cast<std::int64_t>(little_endian(in + 8 * k)); };
  auto real = [&](std::size_t k) { return std::bit_cast<double>(little_endian(in + 8 * k)); };
  const std::int64_t kind = integer(0), flags = integer(4), text = integer(5), count = integer(6),
                     notes = integer(7);
  if ((kind != 0 && kind != 1) || (flags & ~std::int64_t{15}) != 0 || text < 0 ||
      static_cast<std::uint64_t>(text) > kMostText || notes < 0 || static_cast<std::uint64_t>(notes) > kMostText)
    return false;
  const bool has_x = kind == 0 && (flags & 1);
  if (count != (has_x ? static_cast<std::int64_t>(columns) : 0)) return false;
  if (size != kAnswerHead + static_cast<std::size_t>(text) + static_cast<std::size_t>(notes) +
                  8 * static_cast<std::size_t>(count))
    return false;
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
  r.fun = r.has_fun ? real(8) : SolveResult::kNaN;
  r.began = real(9);
  r.ended = real(10);
  r.mip_dual_bound = real(11);
  r.mip_gap = real(12);
  r.spent = (flags & 8) != 0;
  r.notes.assign(in + kAnswerHead + static_cast<std::size_t>(text), static_cast<std::size_t>(notes));
  r.has_x = has_x;
  r.x.resize(static_cast<std::size_t>(count));
  const char* values = in + kAnswerHead + static_cast<std::size_t>(text) + static_cast<std::size_t>(notes);
  if constexpr (std::endian::native == std::endian::little) {
    if (count) std::memcpy(r.x.data(), values, 8 * r.x.size());
  } else {
    for (std::size_t j = 0; j < r.x.size(); ++j) r.x[j] = std::bit_cast<double>(little_endian(values + 8 * j));
  }
  a.kind = SolverAnswer::Kind::kResult;
  return true;
}

}  // namespace

PrestartedSolver::PrestartedSolver(bool wake_idle) {
  State& s = the_state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.idle.empty()) {
      // the one the solve will take (unless another thread's takes it
      // first) waits for the request awake
      if (wake_idle) wake(s.idle.back());
      return;
    }
    if (s.live >= s.cap) return;
  }
  const std::shared_ptr<const SolverLaunch> launch = SolverLaunch::current();
  if (launch->python.empty()) return;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.live >= s.cap) return;
    ++s.live;
  }
  Worker w;
  {
    pyb::gil_scoped_release nogil;
    std::string why;
    w = spawn_counted(s, *launch, why);
  }
  if (!w.valid()) return;
  pid_ = w.child.pid;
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
      if (it->child.pid == pid_) {
        w = *it;
        s.idle.erase(it);
        break;
      }
    }
  }
  end_taken(s, w);
}

// How long a caller told that the answer is near waits for it awake.
constexpr auto kAwakeAtMost = std::chrono::milliseconds(5);

// The most request pieces handed to one sendmsg (a request has eleven).
constexpr std::size_t kPiecesAtOnce = 16;

void move_solver_clock(double seconds) {
  State& s = the_state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.moved += std::chrono::duration_cast<State::Clock::duration>(std::chrono::duration<double>(seconds));
  }
  s.look.notify_all();
}

SolverAnswer solve_in_solver_process(const SolverLaunch& launch, const std::vector<RequestPiece>& request,
                                     std::size_t columns, const std::function<void()>& sent_work) {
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
  };
  std::string why;
  Held held{s, take_worker(s, launch, why)};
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
  bool worked = false;              // the caller's own work once the request is sent, done
  // Told that the answer is near, the caller waits for it awake until
  // then (a thread asleep in poll takes a while to wake).
  std::chrono::steady_clock::time_point awake_until{};
  for (;;) {
    core::check_stop();
    // the descriptor is the solver's no more (the caller closed it): its
    // number is not touched again
    if (!still_ours(held.w)) {
      lost = true;
      break;
    }
    while (piece < request.size() && sent == request[piece].size) {
      ++piece;
      sent = 0;
    }
    const bool sending = piece < request.size();
    if (!sending && !worked) {
      worked = true;
      if (sent_work) sent_work();
    }
    pollfd p{held.w.fd(), static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    const bool awake = awake_until != std::chrono::steady_clock::time_point{} &&
                       std::chrono::steady_clock::now() < awake_until;
    const int ready = ::poll(&p, 1, awake ? 0 : 50);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    // poll reads the number again while it waits: what it saw ready may be
    // what the caller put on the number meanwhile (dup2), which is never
    // written to nor read
    if ((p.revents & POLLNVAL) || !still_ours(held.w)) {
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
      ssize_t n = ::sendmsg(held.w.fd(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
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
      // A small answer in one read, into a buffer under 1 KiB: the C
      // library serves a larger one only after sweeping up every small
      // block the generation freed, a cost paid on every solve.
      const std::size_t room = std::max<std::size_t>(whole > have ? whole - have : 0, 960);
      if (in.size() < have + room) in.resize(have + room);
      const ssize_t n = ::recv(held.w.fd(), in.data() + have, room, MSG_DONTWAIT);
      const int err = errno;
      // (a number replaced between the look above and the read: what was
      // read is not the solver's)
      if (!still_ours(held.w)) {
        lost = true;
        break;
      }
      if (n > 0) {
        have += static_cast<std::size_t>(n);
        // an answer of length 0 before the answer: it is near
        while (!whole && have >= 8 && little_endian(in.data()) == 0) {
          std::memmove(in.data(), in.data() + 8, have - 8);
          have -= 8;
          awake_until = std::chrono::steady_clock::now() + kAwakeAtMost;
        }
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
          // a process whose HiGHS was left in a presolve that does not end
          // is ended, not kept
          if (result.kind == SolverAnswer::Kind::kResult && result.result.spent) {
            end_taken(s, held.w);
          } else {
            give_back(s, held.w);
          }
          held.w = Worker{};
          return result;
        }
      } else if (n == 0 || (err != EAGAIN && err != EINTR)) {
        break;
      }
    }
  }
  // The process ended (or its socket failed, or is gone, or it answered
  // out of its layout) before the whole answer was in: how it ended, once
  // it has (a process that lingers is ended).
  lost = lost || !still_ours(held.w);
  held.w.socket.close();
  if (!unreadable && !lost) solve::wait_child_end(held.w.child, 2000);
  // a Python that could not start says why on its standard error
  const std::string errors = error_lines(held.w.errors);
  const solve::ChildEnd end = end_worker(held.w);
  held.w = Worker{};
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    --s.live;
  }
  s.freed.notify_all();
  result.kind = SolverAnswer::Kind::kNone;
  result.text = unreadable      ? "the solver gave an answer that could not be read"
                : lost          ? "the solver's socket was closed by this process during the solve"
                                : how_it_ended(end, end.known && !end.signaled && end.code != 0 ? errors : "");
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
