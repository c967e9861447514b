#include "solve/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "core/file_descriptor.h"

namespace ostrel::solve {

namespace {

// ---- the held descriptors, closed in the child of a fork

struct Held {
  int fd;
  dev_t dev;
  ino_t ino;
};

// A fixed table (a fork handler may not allocate): a slot is free when its
// fd is -1. More descriptors than slots are held, just not closed in a
// fork's child.
constexpr int kSlots = 1024;
Held held_table[kSlots];
std::mutex held_mutex;  // taken around a fork too: the child sees a whole table
bool table_ready = false;

void before_fork() { held_mutex.lock(); }
void after_fork_parent() { held_mutex.unlock(); }
void after_fork_child() {
  for (Held& h : held_table) {
    struct stat st;
    if (h.fd >= 0 && ::fstat(h.fd, &st) == 0 && st.st_dev == h.dev && st.st_ino == h.ino) ::close(h.fd);
    h.fd = -1;
  }
  held_mutex.unlock();
}

void prepare_table() {  // with held_mutex held
  if (table_ready) return;
  for (Held& h : held_table) h.fd = -1;
  ::pthread_atfork(before_fork, after_fork_parent, after_fork_child);
  table_ready = true;
}

void remember(int fd, dev_t dev, ino_t ino) {
  std::lock_guard<std::mutex> lock(held_mutex);
  prepare_table();
  for (Held& h : held_table) {
    if (h.fd < 0) {
      h = {fd, dev, ino};
      return;
    }
  }
}

void forget(int fd, dev_t dev, ino_t ino) {
  std::lock_guard<std::mutex> lock(held_mutex);
  for (Held& h : held_table) {
    if (h.fd == fd && h.dev == dev && h.ino == ino) {
      h.fd = -1;
      return;
    }
  }
}

// ---- the child's side of the start: runs on its own stack in the memory
// of this process (CLONE_VM) until it runs the program, so it calls no
// allocator and touches nothing but its arguments.

struct StartArgs {
  const char* program;
  char* const* argv;
  char* const* envp;
  int channel, error_out;
  const int* defaults;
  std::size_t n_defaults;
  int failure;  // errno of what failed, written by the child
};

// Puts /dev/null on `target` (when `target` is not already being kept).
bool null_on(int target, int flags) {
  const int fd = ::open("/dev/null", flags);
  if (fd < 0) return false;
  if (fd != target) {
    if (::dup2(fd, target) < 0) return false;
    if (fd > 3) ::close(fd);
  }
  return true;
}

__attribute__((no_sanitize("address", "undefined"))) int child_main(void* raw) {
  auto* a = static_cast<StartArgs*>(raw);
  int err = a->error_out;
  // the channel onto 3, without losing an error file that sits there
  if (err == 3 && (err = ::dup(3)) < 0) goto failed;
  if (a->channel == 3 ? ::fcntl(3, F_SETFD, 0) < 0 : ::dup2(a->channel, 3) < 0) goto failed;
  if (err >= 0) {
    if (err == 2 ? ::fcntl(2, F_SETFD, 0) < 0 : ::dup2(err, 2) < 0) goto failed;
  } else if (!null_on(2, O_WRONLY)) {
    goto failed;
  }
  if (!null_on(0, O_RDONLY) || !null_on(1, O_WRONLY)) goto failed;
  if (::syscall(SYS_close_range, 4u, ~0u, 0u) != 0) {
    for (int fd = 4, most = static_cast<int>(::sysconf(_SC_OPEN_MAX)); fd < most; ++fd) ::close(fd);
  }
  // a group of its own: the terminal's Ctrl-C and hang-up reach only the
  // process that decides what to end
  if (::setpgid(0, 0) != 0) goto failed;
  // no handler of this process may run in the child (they are reset by
  // the program's start anyway); the listed signals to their default too
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction now;
    if (::sigaction(sig, nullptr, &now) != 0) continue;
    bool reset = now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN;
    for (std::size_t k = 0; k < a->n_defaults; ++k) reset = reset || a->defaults[k] == sig;
    if (!reset) continue;
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    ::sigaction(sig, &dfl, nullptr);
  }
  {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
  }
  ::execve(a->program, a->argv, a->envp);
failed:
  a->failure = errno ? errno : EINVAL;
  ::_exit(127);
}

// How a process held by a pidfd ended, also once another has reaped it,
// where the kernel keeps it (Linux 6.15 on: PIDFD_GET_INFO with
// PIDFD_INFO_EXIT; the first published layout of its answer).
struct PidfdInfo {
  std::uint64_t mask;
  std::uint64_t cgroupid;
  std::uint32_t pid, tgid, ppid, ruid, rgid, euid, egid, suid, sgid, fsuid, fsgid;
  std::int32_t exit_code;
};
static_assert(sizeof(PidfdInfo) == 64);
constexpr std::uint64_t kPidfdInfoExit = 1u << 3;
constexpr unsigned long kPidfdGetInfo = _IOWR(0xFF, 11, PidfdInfo);

// The start time of process `pid` (field 22 of /proc/PID/stat, in clock
// ticks after boot), or 0 where it cannot be read.
unsigned long long start_time(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return 0;
  const std::size_t name_end = line.rfind(')');  // (the name may hold spaces and brackets)
  if (name_end == std::string::npos) return 0;
  std::istringstream fields(line.substr(name_end + 1));
  std::string field;
  for (int k = 3; k <= 22; ++k) {
    if (!(fields >> field)) return 0;
  }
  return std::strtoull(field.c_str(), nullptr, 10);
}

// A new pidfd for a child whose own was lost, where the process of its id
// is the child still (its start time is the child's: checked after the
// pidfd is made, so that the pidfd names the process checked); else -1.
int find_again(const Child& child) {
  if (child.pid <= 0 || child.started == 0) return -1;
  const StandardSlotsHeld slots;
  const int fd = above_standard(static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0u)));
  if (fd < 0) return -1;
  if (start_time(child.pid) != child.started) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool exit_kept_by_kernel(int pidfd, ChildEnd& end) {
  PidfdInfo info;
  std::memset(&info, 0, sizeof info);
  info.mask = kPidfdInfoExit;
  if (::ioctl(pidfd, kPidfdGetInfo, &info) != 0 || !(info.mask & kPidfdInfoExit)) return false;
  const int status = info.exit_code;
  end.known = WIFEXITED(status) || WIFSIGNALED(status);
  end.signaled = WIFSIGNALED(status);
  end.code = end.signaled ? WTERMSIG(status) : WEXITSTATUS(status);
  return end.known;
}

}  // namespace

HeldFd::HeldFd(int fd) : fd_(fd) {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
    fd_ = -1;
    return;
  }
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  remember(fd_, dev_, ino_);
}

bool HeldFd::still_ours() const {
  struct stat st;
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
}

void HeldFd::close() {
  if (fd_ < 0) return;
  // no longer named in the table before it is closed: a fork meanwhile
  // cannot close a number reused after
  forget(fd_, dev_, ino_);
  if (still_ours()) ::close(fd_);
  fd_ = -1;
}

Child start_child(const ChildSpec& spec, std::string& why) {
  std::vector<char*> argv, envp;
  for (const std::string& s : spec.argv) argv.push_back(const_cast<char*>(s.c_str()));
  argv.push_back(nullptr);
  for (const std::string& s : spec.envp) envp.push_back(const_cast<char*>(s.c_str()));
  envp.push_back(nullptr);
  StartArgs args{spec.program.c_str(), argv.data(),   envp.data(), spec.channel, spec.error_out,
                 spec.default_signals.data(), spec.default_signals.size(), 0};
  constexpr std::size_t kStack = 256 << 10;
  std::unique_ptr<char[]> stack(new char[kStack]);
  int pidfd = -1;
  // CLONE_VFORK: this thread waits until the child runs the program (or
  // fails to)
  const pid_t pid =
      ::clone(child_main, stack.get() + kStack, CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD, &args, &pidfd);
  if (pid < 0) {
    why = descriptor_error_text(errno);
    return {};
  }
  // the pidfd above the standard descriptors (it took the lowest free
  // number); where no number is free, the child is ended through it
  const int moved = pidfd <= 2 ? ::fcntl(pidfd, F_DUPFD_CLOEXEC, 3) : pidfd;
  if (moved < 0) {
    const int err = errno;
    Child lost{pid, HeldFd(pidfd)};
    finish_child(lost, true);
    why = descriptor_error_text(err);
    return {};
  }
  if (moved != pidfd) ::close(pidfd);
  Child child{pid, HeldFd(moved)};
  if (args.failure != 0) {
    finish_child(child, false);
    why = spec.program + ": " + descriptor_error_text(args.failure);
    return {};
  }
  // its start time, kept where the child still holds its id after the
  // reading (alive, or ended and not yet reaped); else it stays unknown:
  // the id might already have named another process
  const unsigned long long started = start_time(pid);
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  if (!child_ended(child) ||
      (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(child.pidfd.fd()), &info,
                WEXITED | WNOHANG | WNOWAIT | __WALL) == 0 &&
       info.si_pid == pid))
    child.started = started;
  return child;
}

bool child_ended(const Child& child) { return wait_child_end(child, 0); }

bool wait_child_end(const Child& child, int milliseconds) {
  if (!child.pidfd.still_ours()) return true;  // lost to the caller: as good as gone
  pollfd p{child.pidfd.fd(), POLLIN, 0};
  int n;
  while ((n = ::poll(&p, 1, milliseconds)) < 0 && errno == EINTR) {
  }
  return n != 0;
}

ChildEnd finish_child(Child& child, bool kill) {
  ChildEnd end;
  if (!child.valid()) return end;
  // a pidfd lost to the caller: the child found again by its id, where it
  // still names the child
  const bool lost = !child.pidfd.still_ours();
  const int fd = lost ? find_again(child) : child.pidfd.fd();
  if (fd >= 0) {
    if (kill) ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0u);
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    int r;
    while ((r = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(fd), &info, WEXITED | __WALL)) < 0 &&
           errno == EINTR) {
    }
    if (r == 0 && info.si_pid != 0) {
      end.known = true;
      end.signaled = info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
      end.code = info.si_status;
    } else if (!lost) {
      // reaped by another (a host that ignores SIGCHLD, or reaps every
      // child): what the kernel kept, if it keeps it
      wait_child_end(child, -1);
      exit_kept_by_kernel(fd, end);
    }
    if (lost) ::close(fd);
  }
  child.pidfd.close();
  child.pid = -1;
  return end;
}

}  // namespace ostrel::solve
