#include "core/file_descriptor.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace ostrel {

namespace {

std::atomic<int> held_streams[3] = {0, 0, 0};

// Whether `fd` is the null device (what a held descriptor holds).
bool is_null_device(int fd) {
  struct stat st, null;
  return ::fstat(fd, &st) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(st.st_mode) &&
         st.st_rdev == null.st_rdev;
}

// ---- the placeholders of the standard descriptors

struct Placeholder {
  int fd;
  dev_t dev;
  ino_t ino;
};

std::mutex slots_mutex;  // taken around a fork too: the child sees whole slots
int slots_users = 0;
Placeholder slots[3];
int slots_held = 0;

// Whether `fd` still holds the placeholder.
bool still_placeholder(const Placeholder& p) {
  struct stat st;
  return ::fstat(p.fd, &st) == 0 && st.st_dev == p.dev && st.st_ino == p.ino;
}

void release_slots() {  // with slots_mutex held
  for (int k = 0; k < slots_held; ++k)
    if (still_placeholder(slots[k])) ::close(slots[k].fd);
  slots_held = 0;
}

void slots_before_fork() { slots_mutex.lock(); }
void slots_after_fork_parent() { slots_mutex.unlock(); }
void slots_after_fork_child() {
  release_slots();
  slots_users = 0;
  slots_mutex.unlock();
}

}  // namespace

StandardSlotsHeld::StandardSlotsHeld() {
  static std::once_flag once;
  std::call_once(once, [] { ::pthread_atfork(slots_before_fork, slots_after_fork_parent, slots_after_fork_child); });
  std::lock_guard<std::mutex> lock(slots_mutex);
  if (slots_users++ > 0) return;
  bool closed = false;
  for (int fd = 0; fd <= 2; ++fd) closed = closed || (::fcntl(fd, F_GETFD) == -1 && errno == EBADF);
  if (!closed) return;
  // each takes the lowest free number: the closed standard ones first
  while (slots_held < 3) {
    const int fd = ::memfd_create("ostrel-held", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return;
    struct stat st;
    if (fd > 2 || ::fstat(fd, &st) != 0) {
      ::close(fd);
      return;
    }
    ::fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL);
    slots[slots_held++] = {fd, st.st_dev, st.st_ino};
  }
}

StandardSlotsHeld::~StandardSlotsHeld() {
  std::lock_guard<std::mutex> lock(slots_mutex);
  if (--slots_users == 0) release_slots();
}

int above_standard(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int err = errno;
  ::close(fd);
  errno = err;
  return moved;
}

std::string descriptor_error_text(int err) {
  std::string text = std::strerror(err);
  if (err == EMFILE) {
    text += " (this process has reached its limit of open descriptors";
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
      text += ", " + std::to_string(limit.rlim_cur);
    text += ")";
  }
  if (err == ENFILE) text += " (the system has reached its limit of open files)";
  return text;
}

int hold_standard_descriptors() {
  int closed = 0;
  for (int fd = 0; fd <= 2; ++fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    const int wrong_way = fd == 0 ? O_WRONLY : O_RDONLY;
    if (flags == -1 ? errno != EBADF : (flags & O_ACCMODE) != wrong_way) continue;
    closed |= 1 << fd;
    held_streams[fd].store(static_cast<int>(flags == -1 ? HeldStream::Closed : HeldStream::WrongWay));
    // the lowest free number: this one, the lower ones being open by now
    // (one open the wrong way round is replaced in place)
    const int held = ::open("/dev/null", (fd == 0 ? O_RDONLY : O_WRONLY) | O_NOCTTY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
  return closed;
}

HeldStream held_stream(int fd) {
  if (fd < 0 || fd > 2) return HeldStream::Open;
  const auto held = static_cast<HeldStream>(held_streams[fd].load());
  return held != HeldStream::Open && is_null_device(fd) ? held : HeldStream::Open;
}

}  // namespace ostrel
