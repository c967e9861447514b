// An open file descriptor, closed on every way out of its scope unless
// released.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace ostrel {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // The descriptor, no longer closed here.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Holds each standard descriptor (0, 1, 2) that is closed with the null
// device. A closed one is a free number: the next file or pipe opened would
// take it, and whatever is then written to standard output or error (by
// this process or a child it starts) would land in that file, or read from
// standard input would come from it. Standard output or error open for
// reading only (a launcher's shell can leave one so for `2>&-`) takes no
// write and counts as closed too. Returns the closed ones as bits (1 << fd).
inline int hold_standard_descriptors() {
  int closed = 0;
  for (int fd = 0; fd <= 2; ++fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 ? errno != EBADF : (fd == 0 || (flags & O_ACCMODE) != O_RDONLY)) continue;
    closed |= 1 << fd;
    // the lowest free number: this one, the lower ones being open by now
    const int held = ::open("/dev/null", (fd == 0 ? O_RDONLY : O_WRONLY) | O_NOCTTY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
  return closed;
}

}  // namespace ostrel
