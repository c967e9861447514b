#include "core/unfinished_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace ostrel::core {
namespace {

namespace fs = std::filesystem;

std::string new_file(const fs::path& folder, const char* name) {
  std::ofstream(folder / name) << "part of the text";
  return (folder / name).string();
}

struct Folder {
  fs::path path;
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "ostrel_test_XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path = pattern;
  }
  ~Folder() { fs::remove_all(path); }
};

TEST(UnfinishedFile, RemovedOnRequestOnlyWhileItIsWritten) {
  Folder folder;
  const std::string done = new_file(folder.path, "done.tmp");
  { UnfinishedFile written(done); }  // renamed or removed: no longer watched
  const std::string writing = new_file(folder.path, "writing.tmp");
  UnfinishedFile watched(writing);
  remove_unfinished_files();
  EXPECT_TRUE(fs::exists(done));
  EXPECT_FALSE(fs::exists(writing));
}

// A signal that ends the program while a file is written removes it first
// and still ends the program by that signal; one the program handles is
// left to the program, and the default comes back once nothing is written.
TEST(UnfinishedFile, AnEndingSignalRemovesItAndEndsTheProgram) {
  Folder folder;
  const std::string writing = new_file(folder.path, "writing.tmp");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGHUP, SIG_IGN);
    UnfinishedFile watched(writing);
    struct sigaction hup {};
    ::sigaction(SIGHUP, nullptr, &hup);
    if (hup.sa_handler != SIG_IGN) ::_exit(3);
    ::raise(SIGTERM);
    ::_exit(2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_FALSE(fs::exists(writing));

  { UnfinishedFile watched((folder.path / "other.tmp").string()); }
  struct sigaction term {};
  ::sigaction(SIGTERM, nullptr, &term);
  EXPECT_EQ(term.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace ostrel::core
