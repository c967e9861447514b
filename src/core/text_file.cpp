#include "core/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/file_descriptor.h"
#include "core/utf8.h"

namespace ostrel {

namespace {

std::string quoted_path(const std::string& path) { return repr_text(path); }

// What a path that is not a regular file is, for the refusal.
const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file of a known kind";
}

void check_entry(const struct stat& st, const std::string& path) {
  if (S_ISDIR(st.st_mode)) throw OsError(EISDIR, path);
  if (!S_ISREG(st.st_mode)) throw OsError(EINVAL, path, std::string("not a regular file (") + kind_of(st.st_mode) + ")");
}

// The kernel's pseudo file systems: their "files" are views of the system
// (a process's environment, its memory map, kernel settings), never a
// model, and what they show is not the user's to quote in a message. Told
// by the file system's type, so that no link or bind mount leads around it.
struct PseudoFs {
  unsigned long magic;
  const char* name;
};
constexpr PseudoFs kPseudoFs[] = {
    {0x9fa0, "proc"},           {0x62656572, "sysfs"},      {0x64626720, "debugfs"},
    {0x73636673, "securityfs"}, {0x27e0eb, "cgroup"},       {0x63677270, "cgroup2"},
    {0x74726163, "tracefs"},    {0xcafe4a11, "bpf"},        {0x6165676c, "pstore"},
    {0xde5e81e4, "efivarfs"},   {0x62656570, "configfs"},   {0x1cd1, "devpts"},
    {0x65735543, "fusectl"},    {0xf97cff8c, "selinuxfs"},  {0x43415d53, "smackfs"},
    {0x42494e4d, "binfmt_misc"}, {0x19800202, "mqueue"},    {0x6e736673, "nsfs"},
};

void check_file_system(const struct statfs& fs, const std::string& path) {
  const auto magic = static_cast<unsigned long>(static_cast<std::uint32_t>(fs.f_type));
  for (const PseudoFs& p : kPseudoFs)
    if (p.magic == magic)
      throw OsError(EINVAL, path, std::string("not a regular file (a view of the kernel's '") + p.name + "' file system)");
}

[[noreturn]] void too_large(const std::string& path, std::uint64_t limit) {
  throw OsError(EFBIG, path,
                "file larger than the limit of " + std::to_string(limit) +
                    " bytes (the setting OSTREL_MAX_FILE_SIZE)");
}

// The limit for reading `path`; a bad setting refuses the read.
std::uint64_t size_limit(const std::string& path) {
  try {
    return max_file_size();
  } catch (const ValueError& e) {
    throw OsError(EINVAL, path, e.what());
  }
}

// Text in an encoding the reader does not take: UTF-16 or UTF-32, told by
// its byte-order mark, or without one by its many NUL bytes (every other
// byte of ASCII text in UTF-16). Null when the bytes may be read.
const char* wide_encoding(std::string_view bytes) {
  auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
  using namespace std::string_view_literals;
  if (starts("\x00\x00\xFE\xFF"sv)) return "UTF-32 (big-endian)";
  if (starts("\xFF\xFE\x00\x00"sv)) return "UTF-32 (little-endian)";
  if (starts("\xFE\xFF"sv)) return "UTF-16 (big-endian)";
  if (starts("\xFF\xFE"sv)) return "UTF-16 (little-endian)";
  const std::string_view head = bytes.substr(0, 4096);
  std::size_t nul = 0;
  for (char c : head) nul += c == '\0';
  if (head.size() >= 4 && nul * 4 >= head.size()) return "UTF-16 or UTF-32";
  return nullptr;
}

// Windows-1252's characters for the bytes 0x80-0x9F (0: the byte's own
// control character).
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // runs of ASCII first, eight bytes at a time: most of a model is
    for (; i + 8 <= s.size(); i += 8) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, sizeof word);
      if (word & 0x8080808080808080ull) break;
    }
    if (i >= s.size()) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Step step = utf8_step(s, i);
    if (step.fault != Utf8Step::kNone) return false;
    i += step.length;
  }
  return true;
}

}  // namespace

OsError::OsError(int err, const std::string& path) : OsError(err, path, std::strerror(err)) {}

OsError::OsError(int err, const std::string& path, const std::string& reason)
    : Error("[Errno " + std::to_string(err) + "] " + reason + ": " + quoted_path(path)),
      err_(err),
      path_(path),
      reason_(reason) {}

void check_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos)
    throw ValueError("embedded null byte in the path " + repr_text(path));
}

namespace {
thread_local OutputGuard* innermost_guard = nullptr;
}  // namespace

OutputGuard::OutputGuard(const std::string& output) : output_(output), outer_(innermost_guard) {
  struct stat st;
  if (output.find('\0') == std::string::npos && ::stat(output.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    active_ = true;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
  }
  innermost_guard = this;
}

OutputGuard::~OutputGuard() { innermost_guard = outer_; }

std::uint64_t max_file_size() {
  constexpr std::uint64_t kDefault = 256ull << 20;
  const char* text = std::getenv("OSTREL_MAX_FILE_SIZE");
  if (!text || !*text) return kDefault;
  // digits only: no blank, no sign (strtoull would take " -5" as a huge
  // number), no unit; a number past the largest size a file can have is
  // no limit at all
  std::uint64_t v = 0;
  bool ok = true;
  for (const char* p = text; *p && ok; ++p) {
    ok = *p >= '0' && *p <= '9';
    const auto digit = static_cast<std::uint64_t>(*p - '0');
    if (ok) v = v <= (UINT64_MAX - digit) / 10 ? v * 10 + digit : UINT64_MAX;
  }
  if (!ok || v == 0)
    throw ValueError("the setting OSTREL_MAX_FILE_SIZE=" + repr_text(text) +
                     " is not a whole number of bytes above 0 (leave it unset for the default, " +
                     std::to_string(kDefault) + ")");
  return v;
}

std::string read_file_bytes(const std::string& path) {
  // Looked at before it is opened (opening a device may do something), and
  // again once open (the entry may have changed in between). O_NONBLOCK: a
  // FIFO that slipped in is not waited on.
  check_path(path);
  const std::uint64_t limit = size_limit(path);
  struct stat st;
  struct statfs fs;
  if (::stat(path.c_str(), &st) != 0) throw OsError(errno, path);
  check_entry(st, path);
  if (::statfs(path.c_str(), &fs) != 0) throw OsError(errno, path);
  check_file_system(fs, path);
  if (static_cast<std::uint64_t>(st.st_size) > limit) too_large(path, limit);
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) throw OsError(errno, path);
  if (::fstat(fd.get(), &st) != 0) throw OsError(errno, path);
  check_entry(st, path);
  for (OutputGuard* guard = innermost_guard; guard; guard = guard->outer_) {
    if (guard->active_ && st.st_dev == guard->dev_ && st.st_ino == guard->ino_) {
      guard->refused_ = path;
      throw OsError(EINVAL, path, "it is the output file " + quoted_path(guard->output_) + ", left untouched");
    }
  }
  if (::fstatfs(fd.get(), &fs) != 0) throw OsError(errno, path);
  check_file_system(fs, path);
  if (static_cast<std::uint64_t>(st.st_size) > limit) too_large(path, limit);
  std::string bytes;
  try {
    // read into the text itself, with room for one byte more than the
    // file says it has (a file that says it is small may still hold more)
    std::size_t have = 0;
    bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    for (;;) {
      if (have == bytes.size()) {
        // (more than it said: room grows, to one byte past the limit at most)
        const std::uint64_t most = limit == UINT64_MAX ? limit : limit + 1;
        bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(have * 2, 1 << 16), most)));
      }
      ssize_t n = ::read(fd.get(), bytes.data() + have, std::min<std::size_t>(bytes.size() - have, 1 << 30));
      if (n < 0) {
        if (errno == EINTR) continue;
        throw OsError(errno, path);
      }
      if (n == 0) break;
      if (have + static_cast<std::uint64_t>(n) > limit) too_large(path, limit);
      have += static_cast<std::size_t>(n);
    }
    bytes.resize(have);
  } catch (const std::bad_alloc&) {
    throw OutOfMemory("out of memory while reading the file " + quoted_path(path) + " (" +
                      std::to_string(st.st_size) + " bytes)");
  }
  return bytes;
}

std::string decode_text(std::string_view bytes) {
  const bool utf8 = is_utf8(bytes);
  std::string text;
  text.reserve(bytes.size() + (utf8 ? 0 : bytes.size() / 8));
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '\r') {
      text += '\n';
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else if (c < 0x80 || utf8) {
      text += static_cast<char>(c);
    } else if (c < 0xA0) {
      const char16_t w = kCp1252High[c - 0x80];
      append_utf8(text, w ? w : c);
    } else {
      append_utf8(text, c);
    }
  }
  return text;
}

std::string read_text_file(const std::string& path) {
  std::string bytes = read_file_bytes(path);
  if (const char* encoding = wide_encoding(bytes))
    throw OsError(EILSEQ, path,
                  std::string(encoding) + " text, which is not read (save the file as UTF-8)");
  // UTF-8 with no carriage return is its own text (decode_text would copy
  // it byte by byte)
  if (bytes.find('\r') == std::string::npos && is_utf8(bytes)) return bytes;
  try {
    return decode_text(bytes);
  } catch (const std::bad_alloc&) {
    throw OutOfMemory("out of memory while reading the file " + quoted_path(path) + " (" +
                      std::to_string(bytes.size()) + " bytes)");
  }
}

}  // namespace ostrel
