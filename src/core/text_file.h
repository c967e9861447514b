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

// The largest file read, in bytes: the environment variable
// OSTREL_MAX_FILE_SIZE, 256 MiB when it is unset or empty. Any other value
// than a whole number above 0 written in digits alone (" -5", "12k", "0")
// throws ValueError naming the setting and its value.
std::uint64_t max_file_size();

// The whole content of the file at `path`. A folder, a device, a FIFO, a
// socket and a file of the kernel's pseudo file systems (/proc, /sys, ...,
// told by the file system's type) are refused before anything is read (a
// FIFO is never waited on), and so is a file larger than max_file_size(), or
// any file when that setting is bad; each throws OsError naming the path.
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
