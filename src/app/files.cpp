#include "app/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "core/file_descriptor.h"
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

void write_all(int fd, const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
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

// Writes into an existing non-regular file (FIFO, character device, the
// process's own standard output) where it stands: a rename would put a
// regular file in its place and the reader would never see the text.
void write_in_place(const std::string& path, const std::string& text) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) throw OsError(errno, path);
  try {
    write_all(fd.get(), text);
  } catch (int err) {
    throw OsError(err, path);
  }
  if (::close(fd.release()) != 0 && errno != EINTR) throw OsError(errno, path);
}

}  // namespace

void write_text(const std::string& path, const std::string& text) {
  check_path(path);
  struct stat st;
  // The file a write lands in, links followed (a /dev/stdout link ends at a
  // pipe or terminal that has no path of its own).
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw OsError(EISDIR, path);
    if (!S_ISREG(st.st_mode)) return write_in_place(path, text);
  }
  const std::string target = write_target(path);
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) throw OsError(EISDIR, path);
  if (exists && !S_ISREG(st.st_mode)) return write_in_place(path, text);

  const std::string dir = parent_dir(target);
  std::string tmp;
  int raw = -1;
  for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
    // a name near the file system's limit still leaves room for the suffix
    tmp = dir + "/." + base_name(target).substr(0, 100) + "." + random_suffix() + ".tmp";
    raw = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw < 0 && errno != EEXIST) throw OsError(errno, path);
  }
  if (raw < 0) throw OsError(EEXIST, path);
  FileDescriptor fd(raw);
  try {
    if (exists) (void)::fchmod(fd.get(), st.st_mode & 07777);
    write_all(fd.get(), text);
    if (::fsync(fd.get()) != 0 && errno != EINVAL) throw errno;
    if (::close(fd.release()) != 0) throw errno;
    if (::rename(tmp.c_str(), target.c_str()) != 0) throw errno;
  } catch (int err) {
    ::unlink(tmp.c_str());
    throw OsError(err, path);
  }
}

void check_writable(const std::string& path) {
  check_path(path);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) throw OsError(EISDIR, path);
    if (!S_ISREG(st.st_mode)) return;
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
  // the way write_text writes: a new file beside the target
  const std::string probe = dir + "/." + base_name(target).substr(0, 100) + "." + random_suffix() + ".tmp";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int err = errno;
    if (err == EEXIST) return;  // a name taken by chance: the folder takes files
    throw OsError(err, path, "no file can be made in the folder " + repr_text(dir) + " (" + std::strerror(err) + ")");
  }
  ::close(fd);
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
