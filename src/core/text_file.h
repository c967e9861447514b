// Reading model, data and included files: one reader for every entry point.
// Only regular files of bounded size are read; their bytes become text as
// UTF-8 when they are UTF-8, else as Windows-1252, with line ends made "\n".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace ostrel {

// A failure of the operating system on a path. Its text reads like the host
// runtime's: "[Errno 2] No such file or directory: 'a/b.txt'"; a refusal of
// our own (a FIFO, a file over the size limit) gives its reason in place of
// the system's text.
class OsError : public Error {
 public:
  OsError(int err, const std::string& path);
  OsError(int err, const std::string& path, const std::string& reason);
  int err() const { return err_; }
  const std::string& path() const { return path_; }
  // The reason alone ("No such file or directory", "not a regular file (a FIFO)").
  const std::string& reason() const { return reason_; }

 private:
  int err_;
  std::string path_;
  std::string reason_;
};

// Refuses a path that holds a NUL byte, as the host runtime refuses one
// (ValueError "embedded null byte"): the operating system would take the
// path cut short at the NUL, a file other than the one named. Every function
// here and in app/files.h that takes a path checks it first.
void check_path(std::string_view path);

// While a guard lives, read_file_bytes in the same thread refuses to read the
// file `output` names, told by device and inode whatever path leads to it: a
// command that is to write its result there must not take that file as an
// input too (a file the model includes, say), for the write would destroy
// it. An output that does not exist yet, or is not a regular file, guards
// nothing. Guards nest: every guard alive in the thread is checked.
class OutputGuard {
 public:
  explicit OutputGuard(const std::string& output);
  ~OutputGuard();
  OutputGuard(const OutputGuard&) = delete;
  OutputGuard& operator=(const OutputGuard&) = delete;
  // The path of the refused read (empty: none was refused).
  const std::string& refused() const { return refused_; }

 private:
  friend std::string read_file_bytes(const std::string& path);
  std::string output_;
  bool active_ = false;
  unsigned long long dev_ = 0, ino_ = 0;
  std::string refused_;
  OutputGuard* outer_;
};

// The largest file read, in bytes: the environment variable
// OSTREL_MAX_FILE_SIZE, 256 MiB when it is unset or empty. Any other value
// than a whole number above 0 written in digits alone (" -5", "12k", "0")
// throws ValueError naming the setting and its value; one above 2^64-1 is
// taken as 2^64-1 (no practical limit).
std::uint64_t max_file_size();

// The whole content of the file at `path`. A folder, a device, a FIFO, a
// socket and a file of the kernel's pseudo file systems (/proc, /sys, ...,
// told by the file system's type) are refused before anything is read (a
// FIFO is never waited on), and so is a file larger than max_file_size(), or
// any file when that setting is bad, or the output file of an OutputGuard;
// each throws OsError naming the path. A path with a NUL byte throws
// ValueError (check_path).
// Running out of memory throws OutOfMemory naming it.
std::string read_file_bytes(const std::string& path);

// The text of a file's bytes: as UTF-8 when they are valid UTF-8, else as
// Windows-1252 (the five bytes that code page leaves free read as the control
// characters of the same number); "\r\n" and "\r" read as "\n". A byte-order
// mark is kept.
std::string decode_text(std::string_view bytes);

// read_file_bytes, then decode_text. UTF-16 and UTF-32 text (a byte-order
// mark, or NUL bytes in a quarter of its start) is refused with an OsError
// (EILSEQ) that says to save the file as UTF-8.
std::string read_text_file(const std::string& path);

}  // namespace ostrel
