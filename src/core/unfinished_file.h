// Files written under a temporary name and renamed into place when whole.
// While one is being written, a signal that would end the program without a
// word (SIGTERM, SIGHUP, ... left at their default action) removes it first,
// and then ends the program as the signal would have; a program that
// handles such a signal itself (a server that stops its calls first) calls
// remove_unfinished_files() before it ends.
#pragma once

#include <string>

namespace ostrel::core {

// Marks `path` as a file being written while it lives. Create it before the
// file is made; destroy it once the file has been renamed or removed.
class UnfinishedFile {
 public:
  explicit UnfinishedFile(const std::string& path);
  ~UnfinishedFile();
  UnfinishedFile(const UnfinishedFile&) = delete;
  UnfinishedFile& operator=(const UnfinishedFile&) = delete;

 private:
  int slot_ = -1;  // -1: too many at once (or a path too long) to be watched
};

// Removes every file being written now. Safe in a signal handler.
void remove_unfinished_files() noexcept;

}  // namespace ostrel::core
