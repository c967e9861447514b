#include "core/file_descriptor.h"

#include <sys/stat.h>

#include <atomic>

namespace ostrel {

namespace {

std::atomic<int> held_streams[3] = {0, 0, 0};

// Whether `fd` is the null device (what a held descriptor holds).
bool is_null_device(int fd) {
  struct stat st, null;
  return ::fstat(fd, &st) == 0 && ::stat("/dev/null", &null) == 0 && S_ISCHR(st.st_mode) &&
         st.st_rdev == null.st_rdev;
}

}  // namespace

int above_standard(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int err = errno;
  ::close(fd);
  errno = err;
  return moved;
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
