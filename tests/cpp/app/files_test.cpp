#include "app/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/insight.h"

namespace ostrel::app {
namespace {

namespace fs = std::filesystem;

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ostrel_files_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  static void put(const std::string& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
  static std::string get(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string dir_;
};

TEST(PathText, LikeTheHostPathType) {
  const std::pair<const char*, const char*> cases[] = {
      {"a//b/./c/", "a/b/c"}, {"./m.mod", "m.mod"}, {"", "."},      {".", "."},   {"/", "/"},
      {"//a", "//a"},         {"///a//", "/a"},     {"a/../b", "a/../b"}, {"../x", "../x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(path_text(in), out) << in;
}

TEST_F(TempDir, WriteTextReplacesInOneStep) {
  const std::string out = path("out.json");
  write_text(out, "");
  EXPECT_EQ(get(out), "");
  put(out, "old content that is longer");
  ::chmod(out.c_str(), 0640);
  write_text(out, "new");
  EXPECT_EQ(get(out), "new");
  struct stat st;
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(entries(), std::vector<std::string>{"out.json"});  // no temporary file left behind

  // a name at the file system's limit (255 bytes) is written like any other
  const std::string longest = path(std::string(250, 'r') + ".json");
  put(longest, "old");
  write_text(longest, "new");
  EXPECT_EQ(get(longest), "new");
  fs::remove(longest);

  // a symbolic link is written through
  fs::create_symlink("out.json", path("link.json"));
  write_text(path("link.json"), "via link");
  EXPECT_TRUE(fs::is_symlink(path("link.json")));
  EXPECT_EQ(get(out), "via link");
}

TEST_F(TempDir, ADescriptorNamedByPathIsWrittenWhereItStands) {
  // An open file named through the process's descriptor folder (as
  // `--out-file /dev/stdout` names the shell's file) takes the text at its
  // position, appended where it was opened so; never a new file in its place.
  const std::string log = path("log.txt");
  put(log, "kept\n");
  struct stat before;
  ASSERT_EQ(::stat(log.c_str(), &before), 0);
  const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  const std::string n = std::to_string(fd);
  fs::create_symlink("/dev/fd/" + n, path("link"));
  for (const std::string& name : {"/dev/fd/" + n, "/proc/self/fd/" + n, path("link")}) {
    check_writable(name);
    write_text(name, name + "\n");
  }
  // the very file standard output holds, named by its own path, goes the same way
  const int saved = ::dup(1);
  ASSERT_EQ(::dup2(fd, 1), 1);
  write_text(log, "through standard output\n");
  ::dup2(saved, 1);
  ::close(saved);
  ::close(fd);
  EXPECT_EQ(get(log), "kept\n/dev/fd/" + n + "\n/proc/self/fd/" + n + "\n" + path("link") + "\n" +
                          "through standard output\n");
  struct stat after;
  ASSERT_EQ(::stat(log.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(entries(), (std::vector<std::string>{"link", "log.txt"}));

  // a descriptor open for reading only is refused before any work
  const int in = ::open(log.c_str(), O_RDONLY);
  ASSERT_GE(in, 0);
  try {
    check_writable("/dev/fd/" + std::to_string(in));
    ADD_FAILURE() << "a read-only descriptor passed";
  } catch (const OsError& e) {
    EXPECT_EQ(e.reason(), "descriptor " + std::to_string(in) + " is open for reading only");
  }
  ::close(in);
}

TEST_F(TempDir, NamesPastTheFileSystemsLimitAreRefusedBeforeAnyWrite) {
  // every length near the limit (255 bytes here): the new file written first
  // must fit as well as the name it takes in the end
  for (std::size_t length : {230u, 234u, 235u, 254u, 255u}) {
    const std::string name = path(std::string(length, 'n'));
    check_writable(name);
    write_text(name, "fits");
    EXPECT_EQ(get(name), "fits") << length;
    write_text(name, "again");  // over an existing file of that name
    EXPECT_EQ(get(name), "again") << length;
    fs::remove(name);
  }
  const std::string too_long = path(std::string(256, 'n'));
  // a folder within the limit, and a name within it, that together pass PATH_MAX
  const std::string too_deep = dir_ + std::string(4000 - dir_.size(), '/') + std::string(200, 'd');
  const std::pair<std::string, std::string> cases[] = {
      {too_long, "the name is longer than the file system allows (255 bytes)"},
      {too_deep, "the path is longer than the system allows (4095 bytes)"},
  };
  for (const auto& [name, reason] : cases) {
    for (const auto& call : std::vector<std::function<void()>>{[&] { check_writable(name); },
                                                                [&] { write_text(name, "lost"); }}) {
      try {
        call();
        ADD_FAILURE() << reason;
      } catch (const OsError& e) {
        EXPECT_EQ(e.err(), ENAMETOOLONG);
        EXPECT_EQ(e.reason(), reason);
      }
    }
  }
  EXPECT_TRUE(entries().empty());
}

TEST_F(TempDir, WriteTextFailuresLeaveEverythingAsItWas) {
  try {
    write_text(path("nodir/out.json"), "x");
    FAIL();
  } catch (const OsError& e) {
    EXPECT_EQ(e.err(), ENOENT);
    EXPECT_NE(std::string(e.what()).find("nodir/out.json'"), std::string::npos);
  }
  fs::create_directory(path("folder"));
  try {
    write_text(path("folder"), "x");
    FAIL();
  } catch (const OsError& e) {
    EXPECT_EQ(e.err(), EISDIR);
  }
  fs::create_directory(path("ro"));
  put(path("ro/keep.txt"), "kept");
  if (::geteuid() != 0) {  // root writes anywhere
    ::chmod(path("ro").c_str(), 0555);
    EXPECT_THROW(write_text(path("ro/keep.txt"), "lost"), OsError);
    ::chmod(path("ro").c_str(), 0755);
    EXPECT_EQ(get(path("ro/keep.txt")), "kept");
  }
  EXPECT_EQ(entries(), (std::vector<std::string>{"folder", "ro"}));
}

TEST_F(TempDir, WriteTextCutShortKeepsTheOldFile) {
  // A file-size limit makes the write fail half-way (as a full disk would).
  const std::string out = path("results.json");
  put(out, "the previous results");
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 8;
  {
    // the limit and the handler come back whatever the write does
    struct Restore {
      rlimit limit;
      void (*handler)(int);
      ~Restore() {
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, handler);
      }
    } restore{old, old_handler};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    try {
      write_text(out, std::string(100, 'x'));
      ADD_FAILURE() << "the write went through";
    } catch (const OsError& e) {
      EXPECT_EQ(e.err(), EFBIG);
    }
  }
  EXPECT_EQ(get(out), "the previous results");
  EXPECT_EQ(entries(), std::vector<std::string>{"results.json"});
}

TEST_F(TempDir, MakeDirsAndExistence) {
  make_dirs(path("a/b/c"));
  make_dirs(path("a/b/c"));  // an existing folder is fine
  EXPECT_TRUE(path_exists(path("a/b/c")));
  EXPECT_FALSE(path_exists(path("a/none")));
  put(path("file"), "");
  EXPECT_FALSE(path_exists(path("file/below")));  // not a folder: no entry, no failure
  EXPECT_THROW(make_dirs(path("file")), OsError);
  // a failure other than a missing entry is reported, not taken for "missing"
  EXPECT_THROW(path_exists(path(std::string(300, 'n'))), OsError);
}

TEST_F(TempDir, GeneratedFileNamesAreReservedOnePairPerRun) {
  const std::string stamp = "2026-01-02_03-04-05";
  const std::string base = path("gen_ostrel_" + stamp);
  GeneratedFiles first = reserve_generated_files(dir_, stamp);
  EXPECT_EQ(first.model, base + ".mod");
  EXPECT_EQ(first.data, base + ".dat");
  GeneratedFiles second = reserve_generated_files(dir_, stamp);
  EXPECT_EQ(second.model, base + "_1.mod");
  EXPECT_EQ(second.data, base + "_1.dat");

  // a taken data name moves both names on; so does a taken name of either kind
  const std::string other = "2026-01-02_03-04-06";
  const std::string obase = path("gen_ostrel_" + other);
  put(obase + ".dat", "");
  put(obase + "_1.mod", "");
  GeneratedFiles third = reserve_generated_files(dir_, other);
  EXPECT_EQ(third.model, obase + "_2.mod");
  EXPECT_EQ(third.data, obase + "_2.dat");
  EXPECT_FALSE(fs::exists(obase + ".mod"));  // the half-taken pair was given back
  EXPECT_TRUE(fs::exists(third.model) && fs::exists(third.data));
}

TEST_F(TempDir, PathsWithANulByteAreRefusedBeforeTheSystemSeesThem) {
  // The system would take each path cut at the NUL: the decoy file, which
  // must be neither read, written, replaced nor taken as existing.
  put(path("decoy"), "kept");
  fs::create_directory(path("dir"));
  const std::string cut = path("decoy") + std::string(1, '\0') + ".txt";
  const std::string in_dir = path("dir") + std::string(1, '\0') + "/new";
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"path_exists", [&] { path_exists(cut); }},
      {"read_text", [&] { read_text(cut); }},
      {"write_text", [&] { write_text(cut, "lost"); }},
      {"check_writable", [&] { check_writable(cut); }},
      {"refuse_writing_over_inputs (output)", [&] { refuse_writing_over_inputs(cut, {path("other")}); }},
      {"refuse_writing_over_inputs (input)", [&] { refuse_writing_over_inputs(path("other"), {cut}); }},
      {"make_dirs", [&] { make_dirs(in_dir); }},
      {"create_new_file", [&] { create_new_file(in_dir); }},
  };
  for (const auto& [name, call] : calls) {
    try {
      call();
      ADD_FAILURE() << name << " took the path";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("embedded null byte in the path '", 0), 0u) << name << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find("\\x00"), std::string::npos) << name << ": " << e.what();
    }
  }
  EXPECT_EQ(get(path("decoy")), "kept");
  EXPECT_EQ(entries(), (std::vector<std::string>{"decoy", "dir"}));
  EXPECT_TRUE(fs::is_empty(path("dir")));
}

TEST_F(TempDir, AnOutputGuardRefusesToReadTheOutputByAnyName) {
  put(path("out.mod"), "int p = 1;\n");
  put(path("other.mod"), "int q = 2;\n");
  fs::create_symlink("out.mod", path("link.mod"));
  fs::create_hard_link(path("out.mod"), path("hard.mod"));
  {
    OutputGuard guard(path("out.mod"));
    EXPECT_EQ(read_text(path("other.mod")), "int q = 2;\n");
    EXPECT_EQ(guard.refused(), "");
    const std::string round_about = "./../" + fs::path(dir_).filename().string() + "/out.mod";
    for (const std::string& name : {std::string("out.mod"), std::string("link.mod"), std::string("hard.mod"),
                                    round_about}) {
      try {
        read_text(path(name));
        ADD_FAILURE() << name << " was read";
      } catch (const OsError& e) {
        EXPECT_EQ(e.path(), path(name));
      }
      EXPECT_EQ(guard.refused(), path(name));
    }
    {
      // an inner guard, on a file not made yet, guards nothing of its own and
      // leaves the outer one at work
      OutputGuard inner(path("new.json"));
      EXPECT_EQ(read_text(path("other.mod")), "int q = 2;\n");
      EXPECT_THROW(read_text(path("out.mod")), OsError);
      EXPECT_EQ(inner.refused(), "");
    }
    EXPECT_THROW(read_text(path("out.mod")), OsError);
  }
  EXPECT_EQ(read_text(path("out.mod")), "int p = 1;\n");  // the guard's end frees the file
  EXPECT_EQ(get(path("out.mod")), "int p = 1;\n");
}

TEST(FileStamp, Layout) {
  std::string stamp = file_stamp(std::time(nullptr));
  ASSERT_EQ(stamp.size(), 19u);
  for (std::size_t k : {4u, 7u, 13u, 16u}) EXPECT_EQ(stamp[k], '-');
  EXPECT_EQ(stamp[10], '_');
}

}  // namespace
}  // namespace ostrel::app
