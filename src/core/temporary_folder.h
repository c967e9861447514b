// Temporary folders of work in progress (a model sent as text, the drafts
// of a generation). A TemporaryFolder removes its folder, with what it
// holds, when the work is done, unless the work keeps it as its output.
// While one lives its folder is listed, so that a process that ends with
// work still running (a server whose client has gone, or that is told to
// terminate) removes them all as it ends.
#pragma once

#include <string>

namespace ostrel::core {

class TemporaryFolder {
 public:
  // Takes charge of an existing folder. Once the process has removed its
  // folders (remove_temporary_folders), the folder is removed at once and
  // Stopped is thrown: the work is ending with the process.
  explicit TemporaryFolder(std::string path);
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::string& path() const { return path_; }
  // The folder outlives the work (it holds the work's result): it is no
  // longer removed, neither by this object nor as the process ends. Work
  // whose stop flag is raised, or a process that has removed its folders
  // already, keeps nothing: Stopped is thrown and the folder goes with
  // this object.
  void keep();

 private:
  std::string path_;
  bool kept_ = false;
};

// Removes the folders of every TemporaryFolder alive now; folders taken
// from now on are removed at once. For a process that ends.
void remove_temporary_folders();

}  // namespace ostrel::core
