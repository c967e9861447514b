#include "genai/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/text_file.h"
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

// Writes text into a new temporary file beside `target`; returns its path.
std::string write_temporary(const std::string& target, const std::string& text) {
  fs::path t(target);
  fs::path dir = t.parent_path().empty() ? fs::path(".") : t.parent_path();
  std::string name = ".";
  name += t.filename().string();
  name += ".tmp-XXXXXX";
  std::string pattern = (dir / name).string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) fail(errno, target, "cannot write");
  try {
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
  try {
    for (const auto& [path, text] : files) temporaries.push_back(write_temporary(path, text));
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
