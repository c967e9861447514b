// Whole-file reads and writes for the generative back ends.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/temporary_folder.h"

namespace ostrel::genai {

// The file's text, read as the front end reads model files (a regular file
// of bounded size, UTF-8 or else Windows-1252); FileError when it cannot be
// read. Paths with a NUL byte are refused here and below with a ValueError
// (ostrel::check_path).
std::string read_text_file(const std::string& path);

// Writes each (path, text) pair as a whole file: the text goes to a new
// temporary file beside the target, is flushed to disk, and then renamed
// over the target. All temporary files are written before the first rename,
// so a failure while writing leaves every target as it was. FileError on
// failure; temporary files are removed.
void write_files_atomically(const std::vector<std::pair<std::string, std::string>>& files);

// FileError (ENOENT or ENOTDIR) unless the folder that is to hold `path`
// exists; checked before any work whose result would be written there.
void require_parent_directory(const std::string& path);

// require_parent_directory, and FileError too when `path` names an existing
// entry (links followed) that is not a regular file: a folder (EISDIR), a
// FIFO or a device, which the whole-file write would replace.
void require_writable_file(const std::string& path);

// Whether two paths name one file: the same device and inode where both
// exist; where neither does, the same name in the same folder once symbolic
// links (the final name's as well) are followed and "." and ".." resolved,
// the folders told by device and inode, so that "m.mod", "./m.mod",
// "d/../m.mod" and the name through a bind mount of the folder are one.
bool same_file(const std::string& a, const std::string& b);

// ValueError when the model file and the data file of a generation are one
// file (same_file): the data would replace the model.
void refuse_one_file_as_both(const std::string& model_path, const std::string& data_path);

// A new private directory under the system's temporary directory, removed
// with its files when the object goes away.
class ScratchDir {
 public:
  ScratchDir();
  const std::string& path() const { return folder_.path(); }
  // Writes `text` to `name` inside the directory; returns the file's path.
  std::string write(const std::string& name, const std::string& text) const;

 private:
  core::TemporaryFolder folder_;
};

}  // namespace ostrel::genai
