#include "genai/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/errors.h"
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

TEST(SameFile, TellsOneFileByAnyNameAndNewNamesByWhereTheyLand) {
  ScratchDir dir;
  const std::string d = dir.path();
  dir.write("m.mod", "model");
  dir.write("other.mod", "model");
  fs::create_directory(d + "/sub");
  fs::create_hard_link(d + "/m.mod", d + "/hard.mod");
  fs::create_symlink("m.mod", d + "/link.mod");
  fs::create_directory_symlink("sub", d + "/alias");
  fs::create_symlink("new.dat", d + "/dangling.dat");  // names a file that is not there yet
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {"m.mod", "m.mod", true},
      {"m.mod", "hard.mod", true},
      {"link.mod", "m.mod", true},
      {"sub/../m.mod", "./m.mod", true},
      {"m.mod", "other.mod", false},  // equal contents, two files
      {"new.mod", "new.mod", true},
      {"new.mod", "./sub/../new.mod", true},
      {"sub/new.mod", "alias/new.mod", true},
      {"dangling.dat", "new.dat", true},
      {"new.mod", "new.dat", false},
      {"new.mod", "m.mod", false},
      {"none/new.mod", "none/./new.mod", true},
      {"none/new.mod", "sub/new.mod", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_file(d + "/" + c.a, d + "/" + c.b), c.same) << c.a << " " << c.b;
    EXPECT_EQ(same_file(d + "/" + c.b, d + "/" + c.a), c.same) << c.b << " " << c.a;
  }
  EXPECT_THROW(refuse_one_file_as_both(d + "/sub/../new.mod", d + "/new.mod"), ValueError);
  EXPECT_NO_THROW(refuse_one_file_as_both(d + "/new.mod", d + "/new.dat"));
}

TEST(RequireWritableFile, RefusesWhatAWholeFileWriteWouldReplace) {
  ScratchDir dir;
  const std::string d = dir.path();
  dir.write("m.mod", "model");
  fs::create_directory(d + "/sub");
  ASSERT_EQ(::mkfifo((d + "/pipe").c_str(), 0600), 0);
  EXPECT_NO_THROW(require_writable_file(d + "/m.mod"));
  EXPECT_NO_THROW(require_writable_file(d + "/new.mod"));
  const struct {
    std::string name;
    int err;
  } refused[] = {{"sub", EISDIR}, {"pipe", EINVAL}, {"none/new.mod", ENOENT}, {"m.mod/new.mod", ENOTDIR}};
  for (const auto& r : refused) {
    try {
      require_writable_file(d + "/" + r.name);
      ADD_FAILURE() << r.name << ": no error";
    } catch (const FileError& e) {
      EXPECT_EQ(e.error_number(), r.err) << r.name;
    }
  }
}

}  // namespace
}  // namespace ostrel::genai
