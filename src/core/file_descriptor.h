// An open file descriptor, closed on every way out of its scope unless
// released.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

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

// The descriptors this library makes in a caller's process are 3 or above:
// a caller that closed a standard descriptor never meets one of them there
// (its next print, or a warning that another thread logs, would go into
// it). Two guards keep them there:
//
// While a StandardSlotsHeld lives (in any thread), each standard descriptor
// that was closed when the first one began holds a placeholder of this
// library's: an empty memory file sealed against writes, so that a write
// of the caller's there fails, as it would on a closed descriptor, and a
// descriptor made meanwhile takes a number of 3 or above from the start
// (no moment at which the caller's print could reach it). When the last one
// ends, each placeholder is closed where its number still holds it (a
// caller that put something of its own there keeps it). A fork's child
// closes them at once.
class StandardSlotsHeld {
 public:
  StandardSlotsHeld();
  ~StandardSlotsHeld();
  StandardSlotsHeld(const StandardSlotsHeld&) = delete;
  StandardSlotsHeld& operator=(const StandardSlotsHeld&) = delete;
};

// And a descriptor made all the same on 0, 1 or 2 (no placeholder could be
// made) is moved to a number of 3 or above (close-on-exec). Returns the
// descriptor's number, or -1 with errno set, `fd` closed, when no number
// is free (and for -1 itself).
int above_standard(int fd);

// A text for errno `err` that names the descriptor limit where it is the
// cause ("Too many open files (this process has reached its limit of open
// descriptors, 64)").
std::string descriptor_error_text(int err);

// Why a standard descriptor is held with the null device.
enum class HeldStream : int {
  Open = 0,     // not held: the descriptor the process was given
  Closed = 1,   // closed when the program started
  WrongWay = 2, // open the wrong way round: input for writing, output for reading
};

// Holds each standard descriptor (0, 1, 2) that is closed with the null
// device. A closed one is a free number: the next file or pipe opened would
// take it, and whatever is then written to standard output or error (by
// this process or a child it starts) would land in that file, or read from
// standard input would come from it. Standard output or error open for
// reading only (a launcher's shell can leave one so for `2>&-`), or standard
// input open for writing only, takes no write (no read) and counts as
// closed too. Returns the closed ones as bits (1 << fd). Each held one is
// remembered for the process (held_stream), so that a name for it
// (/dev/stdout) is not taken for a stream that writes.
int hold_standard_descriptors();

// How standard descriptor `fd` was found when it was held; Open when it was
// not, or when something other than the null device has been put there since.
HeldStream held_stream(int fd);

}  // namespace ostrel
