#include "core/text_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace ostrel {
namespace {

namespace fs = std::filesystem;

TEST(DecodeText, Utf8AsItIsElseWindows1252) {
  const std::pair<std::string, std::string> cases[] = {
      // UTF-8 stays; line ends become "\n"; a byte-order mark is kept
      {"caf\xc3\xa9 \xe2\x82\xac\r\nb\rc\n", "caf\xc3\xa9 \xe2\x82\xac\nb\nc\n"},
      {"\xef\xbb\xbf" "a", "\xef\xbb\xbf" "a"},
      // one byte that is not UTF-8: the whole file is Windows-1252
      {"caf\xe9\r\n// \x80 \x93x\x94", "caf\xc3\xa9\n// \xe2\x82\xac \xe2\x80\x9cx\xe2\x80\x9d"},
      {"\xff\xa0", "\xc3\xbf\xc2\xa0"},
      // the bytes the code page leaves free keep their number
      {"\x81\x8d\x8f\x90\x9d", "\xc2\x81\xc2\x8d\xc2\x8f\xc2\x90\xc2\x9d"},
      // a UTF-8 sequence cut short or an overlong form is not UTF-8
      {"\xc3\xa9\xc3", "\xc3\x83\xc2\xa9\xc3\x83"},
      {"\xc0\x80", "\xc3\x80\xe2\x82\xac"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(decode_text(bytes), text) << bytes;
}

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ostrel_text_file_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    ::unsetenv("OSTREL_MAX_FILE_SIZE");
    fs::remove_all(dir_);
  }
  std::string put(const std::string& name, const std::string& bytes) {
    std::string p = dir_ + "/" + name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  static OsError refusal(const std::string& path) {
    try {
      read_file_bytes(path);
    } catch (const OsError& e) {
      return e;
    }
    ADD_FAILURE() << path << " was read";
    return OsError(0, path);
  }
  std::string dir_;
};

TEST_F(Files, OnlyRegularFilesAreRead) {
  EXPECT_EQ(read_text_file(put("m.mod", "a\r\nb")), "a\nb");
  const std::string fifo = dir_ + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<std::string, std::string> cases[] = {
      {dir_ + "/missing.mod", "[Errno 2] No such file or directory: '" + dir_ + "/missing.mod'"},
      {dir_, "[Errno 21] Is a directory: '" + dir_ + "'"},
      {fifo, "[Errno 22] not a regular file (a FIFO): '" + fifo + "'"},  // not waited on
      {"/dev/zero", "[Errno 22] not a regular file (a character device): '/dev/zero'"},
  };
  for (const auto& [path, text] : cases) EXPECT_EQ(std::string(refusal(path).what()), text);
}

TEST_F(Files, TheSizeLimitIsASetting) {
  const std::string big = put("big.dat", std::string(100, 'x'));
  EXPECT_EQ(max_file_size(), 256u << 20);
  ::setenv("OSTREL_MAX_FILE_SIZE", "100", 1);
  EXPECT_EQ(read_file_bytes(big).size(), 100u);
  ::setenv("OSTREL_MAX_FILE_SIZE", "99", 1);
  const OsError e = refusal(big);
  EXPECT_EQ(e.err(), EFBIG);
  EXPECT_EQ(e.reason(), "file larger than the limit of 99 bytes (the setting OSTREL_MAX_FILE_SIZE)");
  // a file whose size the system does not know is held to the limit as it is read
  ::setenv("OSTREL_MAX_FILE_SIZE", "10", 1);
  EXPECT_EQ(refusal("/proc/self/environ").err(), EFBIG);
  for (const char* bad : {"", "-5", "0", "12k"}) {
    ::setenv("OSTREL_MAX_FILE_SIZE", bad, 1);
    EXPECT_EQ(max_file_size(), 256u << 20) << bad;
  }
}

}  // namespace
}  // namespace ostrel
