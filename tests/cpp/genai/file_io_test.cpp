#include "genai/file_io.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "genai/errors.h"

namespace ostrel::genai {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WriteFilesAtomically, ReplacesWholeFilesAndLeavesNoTemporaries) {
  ScratchDir dir;
  fs::path a = fs::path(dir.path()) / "a.mod", b = fs::path(dir.path()) / "b.dat";
  dir.write("a.mod", "old");
  write_files_atomically({{a.string(), "model text"}, {b.string(), ""}});
  EXPECT_EQ(slurp(a), "model text");
  EXPECT_EQ(slurp(b), "");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(WriteFilesAtomically, AFailureLeavesEveryTargetAsItWas) {
  ScratchDir dir;
  fs::path a = fs::path(dir.path()) / "a.mod";
  dir.write("a.mod", "old");
  fs::path missing = fs::path(dir.path()) / "no-such-dir" / "b.dat";
  try {
    write_files_atomically({{a.string(), "new"}, {missing.string(), "data"}});
    FAIL() << "no error";
  } catch (const FileError& e) {
    EXPECT_EQ(e.error_number(), ENOENT);
    EXPECT_EQ(e.path(), missing.string());
  }
  EXPECT_EQ(slurp(a), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(ReadTextFile, MissingFileAndDirectory) {
  ScratchDir dir;
  EXPECT_THROW(read_text_file(dir.path() + "/none"), FileError);
  EXPECT_THROW(read_text_file(dir.path()), FileError);
  EXPECT_EQ(read_text_file(dir.write("x", "abc\n")), "abc\n");
}

TEST(ScratchDir, IsRemovedWithItsFiles) {
  std::string path;
  {
    ScratchDir dir;
    path = dir.path();
    dir.write("f", "x");
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace ostrel::genai
