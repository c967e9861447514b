#include "app/files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/file_descriptor.h"
#include "core/stop.h"
#include "core/unfinished_file.h"
#include "core/value.h"

namespace ostrel::app {

namespace {

std::string parent_dir(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_name(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where a write to `path` lands: the end of a chain of symbolic links.
std::string write_target(const std::string& path) {
  std::string target = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
    std::vector<char> buf(PATH_MAX + 1);
    ssize_t n = ::readlink(target.c_str(), buf.data(), buf.size() - 1);
    if (n < 0) return target;
    std::string link(buf.data(), static_cast<std::size_t>(n));
    target = (!link.empty() && link[0] == '/') ? link : parent_dir(target) + "/" + link;
  }
  return target;
}

std::string random_suffix() {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  char buf[20];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(gen()));
  return buf;
}

// How long a write waits at a time (for a FIFO's reader, for a reader to
// take more) before it asks whether to go on.
constexpr int kWaitMs = 100;

// Between two waits of a write: the calling thread's stop flag, then the
// caller's own check; either may throw to abandon the write.
void between_waits(const WaitCheck& check) {
  core::check_stop();
  if (check) check();
}

void write_all(int fd, const std::string& text, const WaitCheck& check = {}) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) {
        between_waits(check);
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // a descriptor that does not block (a shared pipe, a FIFO opened
        // here): wait until it takes more
        pollfd ready{fd, POLLOUT, 0};
        if (::poll(&ready, 1, kWaitMs) < 0 && errno != EINTR) throw errno;
        between_waits(check);
        continue;
      }
      throw errno;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

std::string path_text(std::string_view path) {
  std::string root;
  if (!path.empty() && path[0] == '/') {
    // exactly two leading slashes are kept; three or more read as one
    const bool two = path.size() > 1 && path[1] == '/' && (path.size() == 2 || path[2] != '/');
    root = two ? "//" : "/";
  }
  std::string out = root;
  bool first = true;
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") {
      if (!first) out += '/';
      out += part;
      first = false;
    }
    i = j + 1;
  }
  return out.empty() ? "." : out;
}

bool path_exists(const std::string& path) {
  check_path(path);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  int err = errno;
  if (err == ENOENT || err == ENOTDIR || err == EBADF || err == ELOOP) return false;
  throw OsError(err, path);
}

std::string read_text(const std::string& path) { return read_text_file(path); }

namespace {

// Writes into an existing non-regular file (FIFO, character device) where it
// stands: a rename would put a regular file in its place and the reader
// would never see the text.
// The open of a FIFO waits for its reader, a while at a time, so that the
// wait can be stopped (Ctrl-C in the IDE).
void write_in_place(const std::string& path, const std::string& text, const WaitCheck& check) {
  int raw = -1;
  while ((raw = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_TRUNC | O_CLOEXEC | O_NOCTTY)) < 0) {
    const int err = errno;
    if (err != ENXIO && err != EINTR) throw OsError(err, path);  // ENXIO: a FIFO with no reader yet
    if (err == ENXIO) ::poll(nullptr, 0, kWaitMs);
    between_waits(check);
  }
  FileDescriptor fd(raw);
  struct stat st;
  // a FIFO's writes wait for its reader as its open did; a device is
  // written as it is used to being written
  if (::fstat(fd.get(), &st) == 0 && !S_ISFIFO(st.st_mode))
    (void)::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  try {
    write_all(fd.get(), text, check);
  } catch (int err) {
    throw OsError(err, path);
  }
  if (::close(fd.release()) != 0 && errno != EINTR) throw OsError(errno, path);
}

// Whether `dir` (links resolved) is this process's folder of open
// descriptors: /proc/<pid>/fd or /proc/<pid>/task/<tid>/fd, which
// /dev/fd, /proc/self/fd and /proc/thread-self/fd lead to.
bool is_own_descriptor_folder(const std::string& dir) {
  std::vector<char> buf(PATH_MAX + 1);
  if (!::realpath(dir.c_str(), buf.data())) return false;
  const std::string real = buf.data();
  const std::string own = "/proc/" + std::to_string(::getpid());
  if (real == own + "/fd") return true;
  if (real.rfind(own + "/task/", 0) != 0 || real.size() < 3 || real.compare(real.size() - 3, 3, "/fd") != 0)
    return false;
  const std::string tid = real.substr(own.size() + 6, real.size() - 3 - own.size() - 6);
  return !tid.empty() && tid.find_first_not_of("0123456789") == std::string::npos;
}

// The descriptor that a path names through that folder: /dev/stdout,
// /dev/fd/2, /proc/self/fd/5, or a link to one of them; the number also
// when it is closed. -1 for any other path.
int named_descriptor(const std::string& path) {
  std::string target = path;
  for (int hops = 0; hops < 40; ++hops) {
    const std::string name = base_name(target);
    if (!name.empty() && name.size() < 10 && name.find_first_not_of("0123456789") == std::string::npos &&
        is_own_descriptor_folder(parent_dir(target)))
      return std::stoi(name);
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return -1;
    std::vector<char> buf(PATH_MAX + 1);
    ssize_t n = ::readlink(target.c_str(), buf.data(), buf.size() - 1);
    if (n < 0) return -1;
    std::string link(buf.data(), static_cast<std::size_t>(n));
    target = (!link.empty() && link[0] == '/') ? link : parent_dir(target) + "/" + link;
  }
  return -1;
}

// The descriptor a write to `path` goes into, at its current position, as
// printing does: the one the path names (/dev/stdout, /dev/fd/N), or
// standard output when the path is the very file it holds (`--out-file
// r.txt > r.txt`). Writing a new file in place of that file would lose what
// the shell and the command wrote there, and what they write after it. -1:
// the path is written as a file of its own.
int in_place_descriptor(const std::string& path) {
  const int named = named_descriptor(path);
  if (named >= 0) return named;
  struct stat st, out;
  if (::stat(path.c_str(), &st) == 0 && ::fstat(1, &out) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino)
    return 1;
  return -1;
}

// Refuses a descriptor that takes no write: a closed one, one open for
// reading only, and one a path names (/dev/stdout) that was a closed
// standard stream (or one open the wrong way round) when the program
// started, which the null device now holds: what went there would be lost
// without a word.
void require_writable_descriptor(int fd, const std::string& path) {
  const std::string what = "descriptor " + std::to_string(fd);
  const int flags = ::fcntl(fd, F_GETFL);
  const bool named = named_descriptor(path) == fd;
  const HeldStream held = named ? held_stream(fd) : HeldStream::Open;
  if (flags == -1 || held == HeldStream::Closed) throw OsError(EBADF, path, what + " is closed");
  if ((flags & O_ACCMODE) == O_RDONLY || held == HeldStream::WrongWay)
    throw OsError(EBADF, path, what + " is open for reading only");
}

// A device that fails every write (/dev/full: "no space left") fails an
// empty one too: it is refused before the work, not after it. An empty
// write to a character device carries nothing (a socket's or a FIFO's is
// never tried: a datagram socket would send an empty message).
// A terminal is not tried: a program in the background would be stopped
// for it, as for a real write.
void refuse_failing_device(int fd, const std::string& path) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || ::isatty(fd)) return;
  if (::write(fd, "", 0) >= 0) return;
  const int err = errno;
  if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR) throw OsError(err, path);
}

void write_to_descriptor(int fd, const std::string& path, const std::string& text, const WaitCheck& check) {
  try {
    write_all(fd, text, check);
  } catch (int err) {
    throw OsError(err, path);
  }
}

// The longest name a file may have in `dir` (NAME_MAX where the file system
// does not say).
std::size_t name_max(const std::string& dir) {
  const long n = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  return n > 0 ? static_cast<std::size_t>(n) : NAME_MAX;
}

// The new file beside `target` that write_text writes first: hidden, with a
// random part, and within the file system's limits (the target's name is
// cut to make room, so a name at the limit still gets one).
std::string temporary_name(const std::string& target) {
  const std::string dir = parent_dir(target), base = base_name(target);
  std::string suffix = ".";
  suffix += random_suffix();
  suffix += ".tmp";
  const std::size_t fixed = 1 + suffix.size();  // "." in front, the suffix after
  std::size_t room = name_max(dir) > fixed ? name_max(dir) - fixed : 0;
  const std::size_t used = dir.size() + 1 + fixed;  // the folder and "/" in front of the name
  room = std::min(room, used < PATH_MAX ? PATH_MAX - 1 - used : 0);
  std::string name = dir;
  name += "/.";
  name.append(base, 0, room);
  name += suffix;
  return name;
}

// The target's own name within the limits, which the final rename needs.
void check_name_fits(const std::string& target, const std::string& path) {
  const std::size_t limit = name_max(parent_dir(target));
  if (base_name(target).size() > limit)
    throw OsError(ENAMETOOLONG, path,
                  "the name is longer than the file system allows (" + std::to_string(limit) + " bytes)");
  if (target.size() >= PATH_MAX)
    throw OsError(ENAMETOOLONG, path,
                  "the path is longer than the system allows (" + std::to_string(PATH_MAX - 1) + " bytes)");
}

}  // namespace

void check_file_name(const std::string& path) {
  check_path(path);
  if (path.empty()) return;
  const std::string last = base_name(path);
  if (!last.empty() && last != "." && last != "..") return;
  const std::string tail = last.empty() ? "/" : last;
  throw OsError(EISDIR, path, "the name ends in " + repr_text(tail) + ", so it names a folder, not a file");
}

namespace {

// A name that leads into a loop of symbolic links leads to no file; a write
// would put a file in place of one of the links.
void refuse_link_loop(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 && errno == ELOOP) throw OsError(ELOOP, path);
}

}  // namespace

void write_text(const std::string& path, const std::string& text, const WaitCheck& while_waiting) {
  check_file_name(path);
  const int fd = in_place_descriptor(path);
  if (fd >= 0) {
    require_writable_descriptor(fd, path);
    return write_to_descriptor(fd, path, text, while_waiting);
  }
  refuse_link_loop(path);
  struct stat st;
  // The file a write lands in, links followed (a link to a FIFO or a
  // terminal ends at a file written in place).
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw OsError(EISDIR, path);
    if (!S_ISREG(st.st_mode)) return write_in_place(path, text, while_waiting);
  }
  const std::string target = write_target(path);
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) throw OsError(EISDIR, path);
  if (exists && !S_ISREG(st.st_mode)) return write_in_place(path, text, while_waiting);
  check_name_fits(target, path);

  std::string tmp;
  int raw = -1;
  // the new file is watched from before it exists until it is renamed or
  // removed: a signal that ends the program meanwhile removes it first
  std::optional<core::UnfinishedFile> unfinished;
  for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
    tmp = temporary_name(target);
    unfinished.emplace(tmp);
    raw = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw < 0) {
      const int err = errno;
      unfinished.reset();  // not ours: another file has the name
      if (err != EEXIST) throw OsError(err, path);
    }
  }
  if (raw < 0) throw OsError(EEXIST, path);
  FileDescriptor out(raw);
  try {
    if (exists) (void)::fchmod(out.get(), st.st_mode & 07777);
    write_all(out.get(), text, while_waiting);
    if (::fsync(out.get()) != 0 && errno != EINVAL) throw errno;
    if (::close(out.release()) != 0) throw errno;
    // an interrupt taken while the file was written stops it here, with
    // the old file in place; one after the rename finds the work done
    if (while_waiting) while_waiting();
    if (::rename(tmp.c_str(), target.c_str()) != 0) throw errno;
  } catch (int err) {
    ::unlink(tmp.c_str());
    throw OsError(err, path);
  } catch (...) {
    ::unlink(tmp.c_str());  // a write stopped on request
    throw;
  }
}

void check_writable(const std::string& path) {
  check_file_name(path);
  const int fd = in_place_descriptor(path);
  if (fd >= 0) {
    require_writable_descriptor(fd, path);
    return refuse_failing_device(fd, path);
  }
  refuse_link_loop(path);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw OsError(EISDIR, path);
    if (!S_ISREG(st.st_mode)) {
      // written in place: it must take a write
      if (::access(path.c_str(), W_OK) != 0) throw OsError(errno, path);
      if (S_ISCHR(st.st_mode)) {
        const FileDescriptor device(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (device.get() < 0) throw OsError(errno, path);
        refuse_failing_device(device.get(), path);
      }
      return;
    }
  }
  const std::string target = write_target(path);
  if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return;
  const std::string dir = parent_dir(target);
  if (::stat(dir.c_str(), &st) != 0) {
    const int err = errno;
    if (err == ENOENT) throw OsError(err, path, "the folder " + repr_text(dir) + " does not exist");
    if (err == ENOTDIR)
      throw OsError(err, path, "the folder " + repr_text(dir) + " does not exist (a part of its path is a file)");
    throw OsError(err, path, "the folder " + repr_text(dir) + ": " + std::strerror(err));
  }
  if (!S_ISDIR(st.st_mode)) throw OsError(ENOTDIR, path, repr_text(dir) + " is not a folder");
  check_name_fits(target, path);
  // the way write_text writes: a new file beside the target, under a name
  // made as it makes one
  const std::string probe = temporary_name(target);
  const int probe_fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (probe_fd < 0) {
    const int err = errno;
    if (err == EEXIST) return;  // a name taken by chance: the folder takes files
    throw OsError(err, path, "no file can be made in the folder " + repr_text(dir) + " (" + std::strerror(err) + ")");
  }
  ::close(probe_fd);
  ::unlink(probe.c_str());
}

void refuse_writing_over_inputs(const std::string& output, const std::vector<std::string>& inputs) {
  check_path(output);
  for (const std::string& input : inputs) check_path(input);
  struct stat out;
  // only a regular file can be written over; a FIFO or a terminal is not
  if (::stat(output.c_str(), &out) != 0 || !S_ISREG(out.st_mode)) return;
  for (const std::string& input : inputs) {
    struct stat in;
    if (::stat(input.c_str(), &in) != 0) continue;
    if (in.st_dev == out.st_dev && in.st_ino == out.st_ino)
      throw ValueError(overwrite_refusal(output, input));
  }
}

std::string overwrite_refusal(const std::string& output, const std::string& input) {
  return "the output file " + repr_text(output) + " is the input file " + repr_text(input) + "; it is left untouched";
}

void make_dirs(const std::string& path) {
  check_path(path);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    throw OsError(EEXIST, path);
  }
  const std::string parent = parent_dir(path);
  if (parent != path && parent != "." && parent != "/") make_dirs(parent);
  if (::mkdir(path.c_str(), 0777) != 0) {
    int err = errno;
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    throw OsError(err, path);
  }
}

bool create_new_file(const std::string& path) {
  check_path(path);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw OsError(errno, path);
  }
  ::close(fd);
  return true;
}

std::string current_dir() {
  std::vector<char> buf(PATH_MAX + 1);
  if (!::getcwd(buf.data(), buf.size())) throw OsError(errno, ".");
  return buf.data();
}

std::string file_stamp(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d_%H-%M-%S", &tm);
  return buf;
}

}  // namespace ostrel::app
