// Files of the command line: path text forms, existence tests, whole text
// files in and out, and the reservation of new file names.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/text_file.h"

namespace ostrel::app {

// A failure of the operating system on a path (see core/text_file.h).
using ostrel::OsError;
// Every function here that takes a path refuses one holding a NUL byte with
// a ValueError, before any system call could read the path cut short.
using ostrel::check_path;
using ostrel::OutputGuard;

// The text form of a path as the host's path type shows it: repeated
// separators, "." components and a trailing separator removed; "" is ".".
std::string path_text(std::string_view path);

// Whether an entry (file, folder, ...) exists. A missing entry or a missing
// folder on the way gives false; any other failure (no permission to look,
// say) throws OsError.
bool path_exists(const std::string& path);

// The whole content of a model, data or text file, read as every entry point
// reads one (ostrel::read_text_file): a regular file of bounded size, outside
// the kernel's pseudo file systems, UTF-8 or else Windows-1252 (UTF-16 and
// UTF-32 refused), line ends "\r\n" and "\r" read as "\n", a byte-order
// mark kept. Failures throw OsError naming the path.
std::string read_text(const std::string& path);

// Writes `text` to `path` exactly (nothing added). A regular file (or a new
// name) gets the text through a new file beside the target, which then
// replaces the target in one step, so a failed write never leaves the target
// emptied or cut short. An existing target keeps its permission bits; a
// symbolic link is written through. Written in place instead, as printing
// writes: a path naming one of the process's open descriptors (/dev/stdout,
// /dev/fd/N, /proc/self/fd/N) goes into that descriptor at its position
// (honouring O_APPEND; one closed or open for reading only is refused as
// check_writable refuses it), and so does the very file standard output holds,
// however it is named; a target that is not a regular file (a FIFO, a
// terminal, /dev/null) is opened and written where it stands. A reader that
// has gone gives OsError with EPIPE. The folder is not created. Failures
// throw OsError naming `path`. The new file beside the target is removed on
// every way out, also when a signal ends the program while it is written
// (core/unfinished_file.h). A write that waits (a FIFO for its reader, a
// reader that takes no more) waits a while at a time and calls
// `while_waiting` between the waits and when a signal interrupts one, after
// checking the calling thread's stop flag: either may throw to abandon the
// write (the user's Ctrl-C).
using WaitCheck = std::function<void()>;
void write_text(const std::string& path, const std::string& text, const WaitCheck& while_waiting = {});

// Refuses a name that names no file to write: one that ends in "/" or in a
// "." or ".." component ("new/", "out.json/", "dir/.") names a folder, and a
// write would make or replace a file under the name without it. Throws
// OsError (EISDIR) naming `path`. Give it the path as the user wrote it:
// path_text drops a trailing "/". write_text and check_writable check it too.
void check_file_name(const std::string& path);

// Checks, before any work, that write_text can write `path`: a missing
// folder, a folder where the file should be, a name or path longer than the
// file system allows, or a folder that takes no new file (no permission, a
// read-only or pseudo file system) throws OsError naming `path` with the
// reason; a missing folder gives ENOENT; a name that ends in "/"
// (check_file_name) or leads into a loop of symbolic links (ELOOP) is
// refused too. The folder is tried with the new file write_text would make
// there, removed at once. A target written in place is tried for writing
// without a write: a descriptor that is closed or open for reading only
// (also a standard stream that was so when the program started and is held
// with the null device, see hold_standard_descriptors), or a FIFO or device
// without write permission, is refused; so is a device (not a terminal)
// that fails a write of nothing, as /dev/full does ("No space left on
// device").
void check_writable(const std::string& path);

// Refuses to let `output` be one of `inputs`: the same file reached by any
// name (a symbolic link, a hard link, another spelling of the path), told by
// device and inode. Throws ValueError naming both; inputs that do not exist
// and an output that does not exist yet pass.
void refuse_writing_over_inputs(const std::string& output, const std::vector<std::string>& inputs);

// The text of that refusal: "the output file 'o' is the input file 'i'; it
// is left untouched" (also for a file the model includes, which an
// OutputGuard finds as the model is read).
std::string overwrite_refusal(const std::string& output, const std::string& input);

// Creates the folder and any missing parents; an existing folder is
// accepted, anything else in the way fails (OsError).
void make_dirs(const std::string& path);

// Creates `path` as a new empty file; false when the name is taken.
// Other failures throw OsError.
bool create_new_file(const std::string& path);

// The working directory as the operating system reports it.
std::string current_dir();

// A time as "YYYY-MM-DD_HH-MM-SS" (local time).
std::string file_stamp(std::time_t t);

}  // namespace ostrel::app
