#include "core/temporary_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/stop.h"

namespace ostrel::core {
namespace {

namespace fs = std::filesystem;

std::string new_folder() {
  std::string pattern = (fs::temp_directory_path() / "ostrel_test_XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  std::ofstream(fs::path(pattern) / "model.mod") << "dvar float+ x;";
  return pattern;
}

TEST(TemporaryFolder, GoesWithItsWorkUnlessKept) {
  std::string gone, kept;
  {
    TemporaryFolder a(new_folder());
    TemporaryFolder b(new_folder());
    gone = a.path();
    kept = b.path();
    b.keep();
  }
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_TRUE(fs::exists(fs::path(kept) / "model.mod"));
  fs::remove_all(kept);
}

// Work stopped after its last step (a cancel the step took as a failure of
// its own) returns no result, so it keeps no folder.
TEST(TemporaryFolder, StoppedWorkKeepsNothing) {
  auto flag = std::make_shared<StopFlag>();
  StopScope scope(flag);
  std::string path;
  bool stopped = false;
  try {
    TemporaryFolder folder(new_folder());
    path = folder.path();
    flag->request(StopReason::Cancel);
    folder.keep();
  } catch (const Stopped& e) {
    stopped = e.reason() == StopReason::Cancel;
  }
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(fs::exists(path));
}

// In a child process: the end of the process is for good.
TEST(TemporaryFolder, AProcessThatEndsRemovesTheFoldersOfWorkStillRunning) {
  EXPECT_EXIT(
      {
        TemporaryFolder running(new_folder());
        TemporaryFolder kept(new_folder());
        kept.keep();
        remove_temporary_folders();
        bool late_refused = false;
        std::string late = new_folder();
        try {
          TemporaryFolder too_late(late);
        } catch (const Stopped&) {
          late_refused = true;
        }
        const bool ok = !fs::exists(running.path()) && fs::exists(kept.path()) && late_refused && !fs::exists(late);
        fs::remove_all(kept.path());
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ostrel::core
