#include "core/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

[[noreturn]] void too_large(const std::string& path, std::uint64_t limit) {
  throw OsError(EFBIG, path,
                "file larger than the limit of " + std::to_string(limit) +
                    " bytes (the setting OSTREL_MAX_FILE_SIZE)");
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
    // runs of ASCII first: most of a model is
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

std::uint64_t max_file_size() {
  constexpr std::uint64_t kDefault = 256ull << 20;
  const char* text = std::getenv("OSTREL_MAX_FILE_SIZE");
  if (!text || !*text) return kDefault;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || v == 0 || text[0] == '-') return kDefault;
  return v;
}

std::string read_file_bytes(const std::string& path) {
  // Looked at before it is opened (opening a device may do something), and
  // again once open (the entry may have changed in between). O_NONBLOCK: a
  // FIFO that slipped in is not waited on.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw OsError(errno, path);
  check_entry(st, path);
  const std::uint64_t limit = max_file_size();
  if (static_cast<std::uint64_t>(st.st_size) > limit) too_large(path, limit);
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) throw OsError(errno, path);
  if (::fstat(fd.get(), &st) != 0) throw OsError(errno, path);
  check_entry(st, path);
  if (static_cast<std::uint64_t>(st.st_size) > limit) too_large(path, limit);
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw OsError(errno, path);
    }
    if (n == 0) break;
    // a file that says it is small may still hold more (those of /proc do)
    if (bytes.size() + static_cast<std::uint64_t>(n) > limit) too_large(path, limit);
    bytes.append(buf, static_cast<std::size_t>(n));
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

std::string read_text_file(const std::string& path) { return decode_text(read_file_bytes(path)); }

}  // namespace ostrel
