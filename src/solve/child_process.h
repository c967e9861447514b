// Child processes held by descriptors, for a library that is a guest in
// its caller's process.
//
// A child is held by a pidfd, never by its process id alone: a signal sent
// through the pidfd reaches that process or none, also once its id is free
// again, and its end is seen by polling the pidfd, without waiting for it.
// A host that ignores SIGCHLD (the kernel then reaps its children at once)
// or that reaps every child with waitpid(-1) may take its exit status
// first: then how it ended is what the kernel keeps for the pidfd, where
// it keeps it (Linux 6.15 on), and unknown elsewhere.
//
// A host that closes the pidfd (a daemonising closerange) leaves its child
// to this library all the same: the child is found again by its process id
// where that process's start time shows that it is still the same one (a
// zombie keeps its id until it is reaped), and only then signalled and
// reaped; a process that is not ours is never waited for.
//
// Every descriptor made here in the caller's process is 3 or above
// (core/file_descriptor.h).
//
// The descriptors a child is held by (its pidfd, its socket, its error
// file) are "held": a fork of this process without exec (os.fork in
// another thread, while a solve runs) closes them in its child at once, so
// that the child of the fork neither holds the solver's socket open nor can
// signal the solver. Each held descriptor is known by its identity (device
// and inode) as well as its number, and is closed only while the number
// still names it: a caller that closed it (a daemonising closerange) and
// reused the number keeps what it put there.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace ostrel::solve {

// One held descriptor: its number and the identity of what it names.
class HeldFd {
 public:
  HeldFd() = default;
  // Holds `fd` (registered for the fork handler); -1 holds nothing.
  explicit HeldFd(int fd);
  int fd() const { return fd_; }
  bool empty() const { return fd_ < 0; }
  // Whether the number still names what was held.
  bool still_ours() const;
  // Closes it when the number still names it; the number is left alone
  // otherwise. Either way nothing is held any more.
  void close();

 private:
  int fd_ = -1;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// What a child runs and with which descriptors.
struct ChildSpec {
  std::string program;  // a path, run as it is (no search)
  std::vector<std::string> argv, envp;
  int channel = -1;                  // becomes descriptor 3 (required)
  int error_out = -1;                // becomes descriptor 2; -1: /dev/null
  std::vector<int> default_signals;  // set to their default action
};

// How a child ended, as far as it can be known.
struct ChildEnd {
  bool known = false;
  bool signaled = false;
  int code = 0;  // the exit status, or the signal
};

// A running child: its id, its pidfd, and its start time (in clock ticks
// after boot, as /proc gives it; 0 where it is not known), by which the id
// is known to be still the child's once the pidfd is lost.
struct Child {
  pid_t pid = -1;
  HeldFd pidfd;
  unsigned long long started = 0;
  bool valid() const { return !pidfd.empty(); }
};

// Starts the program in a new process group, with descriptors 0 and 1 on
// /dev/null, 2 and 3 as `spec` says and no other descriptor, no blocked
// signal, and the caller's handlers reset to their defaults. Call from a
// thread that blocks every signal and lives as long as the children (their
// parent-death signal is tied to it). On failure, `why` says why and the
// child is not valid.
Child start_child(const ChildSpec& spec, std::string& why);

// Whether the child has ended (it is not reaped).
bool child_ended(const Child& child);

// Waits up to `milliseconds` for the child to end; whether it has.
bool wait_child_end(const Child& child, int milliseconds);

// Ends the child (SIGKILL through its pidfd) unless `kill` is false, reaps
// it and lets it go; how it ended when that can still be known. A child
// whose pidfd was lost is found again by its id and start time, and ended
// and reaped the same way where that shows it is still ours.
ChildEnd finish_child(Child& child, bool kill = true);

}  // namespace ostrel::solve
