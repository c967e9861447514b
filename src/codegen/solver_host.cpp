#include "codegen/solver_host.h"

#include <poll.h>
#include <pybind11/eval.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "codegen/solver_process.h"
#include "core/stop.h"

namespace pyb = pybind11;

namespace ostrel::py {

namespace {

// The host's own program, run as `python -c HOST fd` after the solver
// process's code: it ignores Ctrl-C (whoever started it decides what ends),
// loads linprog once, then reads requests on its control socket: one byte
// with a socket attached for each solve. For each it forks a solver process
// that sends its pid, reads the request (length first, then the pickle of
// (c, kwargs)) and answers as a forked solver process does. The host never
// runs HiGHS, so its forks start clean; it is single-threaded, so a solver
// process it forks dies with it (PR_SET_PDEATHSIG). A closed control socket
// (the process that started it has ended) ends it.
const char* const kHostMain = R"(
def _read_exactly(fd, n, os):
    parts = []
    while n:
        part = os.read(fd, min(n, 1 << 20))
        if not part:
            raise EOFError("the request ended early")
        parts.append(part)
        n -= len(part)
    return b"".join(parts)

def _solve_for(fd, linprog, pickle, time, os):
    import gc
    gc.disable()
    os.write(fd, os.getpid().to_bytes(8, "little"))
    size = int.from_bytes(_read_exactly(fd, 8, os), "little")
    c, kwargs = pickle.loads(_read_exactly(fd, size, os))
    _answer(fd, linprog, c, kwargs, time, pickle, os)

def _host_main(fd):
    import ctypes, os, pickle, signal, socket, time
    control = socket.socket(fileno=fd)
    from scipy.optimize import linprog
    import scipy.sparse
    prctl = ctypes.CDLL(None).prctl
    signal.signal(signal.SIGCHLD, signal.SIG_IGN)  # solver processes are reaped as they end
    host = os.getpid()
    while True:
        try:
            message, fds, _, _ = socket.recv_fds(control, 1, 1)
        except OSError:
            return
        if not message:
            return
        for f in fds:
            if os.fork() == 0:
                try:
                    control.close()
                    prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
                    if os.getppid() == host:
                        _solve_for(f, linprog, pickle, time.time, os)
                finally:
                    os._exit(0)
            os.close(f)

_host_main(int(sys.argv[1]))
)";

// This process's side: the host started on first need (again if it has
// died, at most a few times), and the hand-over of a solve's socket, both
// under one lock.
const char* const kHostManager = R"(
import os, socket, subprocess, sys, threading

_lock = threading.Lock()
_host = None  # (process, control socket)
_starts = 0
_MOST_STARTS = 3

def _drop():
    global _host
    if _host is not None:
        process, control = _host
        _host = None
        control.close()
        process.kill()
        process.wait()

def _ensure():
    global _host, _starts
    if _host is not None and _host[0].poll() is None:
        return _host[1]
    _drop()
    if not sys.executable or _starts >= _MOST_STARTS:
        return None
    _starts += 1
    ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        env = dict(os.environ)
        env.setdefault("OPENBLAS_NUM_THREADS", "1")
        flags = ["-P"] if sys.version_info >= (3, 11) else []
        process = subprocess.Popen(
            [sys.executable, *flags, "-c", "import signal; signal.signal(signal.SIGINT, signal.SIG_IGN)\n"
             "import sys\n" + HOST, str(theirs.fileno())],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, pass_fds=(theirs.fileno(),), env=env)
    except (OSError, ValueError, subprocess.SubprocessError):
        ours.close()
        return None
    finally:
        theirs.close()
    _host = (process, ours)
    return ours

def send(fd):
    # Hands the socket `fd` of one solve to the host: whether it went.
    with _lock:
        for _ in range(2):
            control = _ensure()
            if control is None:
                return False
            try:
                socket.send_fds(control, [b"s"], [fd])
                return True
            except OSError:
                _drop()
        return False

def failed():
    # A solve got no answer from the host at all: a host that has died is
    # replaced at the next solve.
    with _lock:
        if _host is not None and _host[0].poll() is not None:
            _drop()

def request(c, kwargs):
    import pickle
    data = pickle.dumps((c, kwargs), protocol=pickle.HIGHEST_PROTOCOL)
    return len(data).to_bytes(8, "little") + data
)";

pyb::object host_code(const char* name) {
  static pyb::dict* ns = nullptr;  // kept for the life of the process
  if (!ns) {
    pyb::dict fresh;
    fresh["__builtins__"] = pyb::module_::import("builtins");
    fresh["HOST"] = std::string(solver_code_source()) + kHostMain;
    pyb::exec(kHostManager, fresh);
    ns = new pyb::dict(fresh);
  }
  return (*ns)[name];
}

struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

enum class Outcome { Answer, NoHost, Ended };

std::uint64_t little_endian(const std::string& data, std::size_t at) {
  std::uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(data[at + static_cast<std::size_t>(k)]);
  return v;
}

// Sends the request and reads the solver process's pid and answer, without
// the GIL. A raised stop flag ends the solver process (Stopped).
Outcome talk(int fd, const char* request, std::size_t request_size, std::string& answer) {
  struct Child {
    pid_t pid = 0;
    bool answered = false;
    ~Child() {
      if (pid > 0 && !answered) ::kill(pid, SIGKILL);
    }
  } child;
  std::string in;
  std::size_t sent = 0;
  for (;;) {
    core::check_stop();
    if (child.pid == 0 && in.size() >= 8) child.pid = static_cast<pid_t>(little_endian(in, 0));
    if (in.size() >= 16) {
      const std::uint64_t size = little_endian(in, 8);
      if (in.size() - 16 >= size) {
        child.answered = true;
        answer = in.substr(16, size);
        return Outcome::Answer;
      }
    }
    pollfd p{fd, static_cast<short>(POLLIN | (sent < request_size ? POLLOUT : 0)), 0};
    const int ready = ::poll(&p, 1, 50);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if ((p.revents & POLLOUT) && sent < request_size) {
      const ssize_t n = ::send(fd, request + sent, request_size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) sent += static_cast<std::size_t>(n);
      else if (errno != EAGAIN && errno != EINTR) sent = request_size;  // it stopped reading; its end shows below
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[1 << 16];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) in.append(buffer, static_cast<std::size_t>(n));
      else if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;
    }
  }
  return child.pid > 0 ? Outcome::Ended : Outcome::NoHost;
}

}  // namespace

std::optional<pyb::object> linprog_in_host(const pyb::object& c, const pyb::dict& kwargs) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return std::nullopt;
  Socket ours{pair[0]};
  {
    Socket theirs{pair[1]};
    if (!host_code("send")(theirs.fd).cast<bool>()) return std::nullopt;
  }
  const pyb::bytes request = host_code("request")(c, kwargs);
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(request.ptr(), &data, &size) != 0) throw pyb::error_already_set();
  std::string answer;
  Outcome outcome;
  {
    pyb::gil_scoped_release nogil;
    outcome = talk(ours.fd, data, static_cast<std::size_t>(size), answer);
  }
  if (outcome == Outcome::NoHost) {
    host_code("failed")();
    return std::nullopt;
  }
  if (outcome == Outcome::Ended)
    return pyb::make_tuple("error", "the solver process ended before it gave a result");
  return pyb::module_::import("pickle").attr("loads")(pyb::bytes(answer));
}

}  // namespace ostrel::py
