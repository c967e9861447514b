#include "genai/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/text_file.h"
#include "core/unfinished_file.h"
#include "core/value.h"
#include "genai/errors.h"

namespace ostrel::genai {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(int err, const std::string& path, const std::string& what) {
  throw FileError(err, path, what + " '" + path + "': " + std::strerror(err));
}

void write_all(int fd, const std::string& text, const std::string& path) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno, path, "cannot write");
    }
    done += static_cast<std::size_t>(n);
  }
}

// The file-creation mask, read without changing it (umask() would, for a
// moment, in every thread).
mode_t process_umask() {
  static const mode_t mask = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    return static_cast<mode_t>(022);
  }();
  return mask;
}

using Watched = std::vector<std::unique_ptr<core::UnfinishedFile>>;

// Writes text into a new temporary file beside `target`; returns its path.
// The file is watched (`watched`) from its making on: a signal that ends the
// program removes it.
std::string write_temporary(const std::string& target, const std::string& text, Watched& watched) {
  fs::path t(target);
  fs::path dir = t.parent_path().empty() ? fs::path(".") : t.parent_path();
  std::string name = ".";
  name += t.filename().string();
  name += ".tmp-XXXXXX";
  std::string pattern = (dir / name).string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) fail(errno, target, "cannot write");
  try {
    watched.push_back(std::make_unique<core::UnfinishedFile>(pattern));
    write_all(fd, text, target);
    if (::fsync(fd) != 0) fail(errno, target, "cannot write");
    // mkstemp makes the file private; the target gets the usual rights.
    ::fchmod(fd, 0666 & ~process_umask());
  } catch (...) {
    ::close(fd);
    ::unlink(pattern.c_str());
    throw;
  }
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(pattern.c_str());
    fail(err, target, "cannot write");
  }
  return pattern;
}

}  // namespace

std::string read_text_file(const std::string& path) {
  try {
    return ostrel::read_text_file(path);
  } catch (const OsError& e) {
    throw FileError(e.err(), path, "cannot read '" + path + "': " + e.reason());
  }
}

void write_files_atomically(const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& file : files) check_path(file.first);
  std::vector<std::string> temporaries;
  Watched watched;  // released after the files are renamed or removed
  try {
    for (const auto& [path, text] : files) temporaries.push_back(write_temporary(path, text, watched));
    for (std::size_t k = 0; k < files.size(); ++k) {
      if (::rename(temporaries[k].c_str(), files[k].first.c_str()) != 0) fail(errno, files[k].first, "cannot write");
      temporaries[k].clear();
    }
  } catch (...) {
    for (const auto& t : temporaries)
      if (!t.empty()) ::unlink(t.c_str());
    throw;
  }
}

void require_parent_directory(const std::string& path) {
  check_path(path);
  fs::path parent = fs::path(path).parent_path();
  if (parent.empty()) return;
  std::error_code ec;
  auto status = fs::status(parent, ec);
  if (!fs::exists(status)) fail(ENOENT, path, "cannot write");
  if (!fs::is_directory(status)) fail(ENOTDIR, path, "cannot write");
}

void require_writable_file(const std::string& path) {
  require_parent_directory(path);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return;
  if (S_ISDIR(st.st_mode)) fail(EISDIR, path, "cannot write");
  throw FileError(EINVAL, path, "cannot write '" + path + "': not a regular file");
}

namespace {

// A file as same_file tells it: its device and inode, or for a name that
// does not exist (yet) the name a write would make, within its folder told
// by device and inode (one folder reached by two paths: a link, a bind
// mount), else within the folder's absolute path.
struct FileKey {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string path;
};

FileKey file_key(const std::string& path) {
  check_path(path);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return {true, st.st_dev, st.st_ino, {}};
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  if (ec) p = path;
  for (int hops = 0; hops < 40; ++hops) {  // a dangling link: the name it points to
    if (!fs::is_symlink(fs::symlink_status(p, ec))) break;
    fs::path link = fs::read_symlink(p, ec);
    if (ec) break;
    p = link.is_absolute() ? link : p.parent_path() / link;
  }
  fs::path resolved = fs::weakly_canonical(p, ec);
  const fs::path target = ec ? p.lexically_normal() : resolved;
  const std::string name = target.filename().string();
  if (::stat(target.parent_path().c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !name.empty() && name != "." &&
      name != "..")
    return {false, st.st_dev, st.st_ino, name};
  return {false, 0, 0, target.string()};
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
  const FileKey x = file_key(a), y = file_key(b);
  if (x.exists != y.exists) return false;
  return x.dev == y.dev && x.ino == y.ino && (x.exists || x.path == y.path);
}

void refuse_one_file_as_both(const std::string& model_path, const std::string& data_path) {
  if (same_file(model_path, data_path))
    throw ValueError("the model file " + repr_text(model_path) + " and the data file " + repr_text(data_path) +
                     " are one file; the data would replace the model");
}

namespace {

std::string new_scratch_folder() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "ostrel_genai_XXXXXX").string();
  if (!::mkdtemp(pattern.data())) fail(errno, pattern, "cannot create directory");
  return pattern;
}

}  // namespace

ScratchDir::ScratchDir() : folder_(new_scratch_folder()) {}

std::string ScratchDir::write(const std::string& name, const std::string& text) const {
  std::string p = (fs::path(path()) / name).string();
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) fail(errno ? errno : EIO, p, "cannot write");
  return p;
}

}  // namespace ostrel::genai
