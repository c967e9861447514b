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

// File bytes and the text they are read as.
const std::pair<std::string, std::string> kDecodings[] = {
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

TEST(DecodeText, Utf8AsItIsElseWindows1252) {
  for (const auto& [bytes, text] : kDecodings) EXPECT_EQ(decode_text(bytes), text) << bytes;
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
  // a file is decoded as its bytes are, also where they are their own text
  for (const auto& [bytes, text] : kDecodings) EXPECT_EQ(read_text_file(put("d.mod", bytes)), text) << bytes;
  EXPECT_EQ(read_text_file(put("plain.mod", "x \xe2\x82\xac\n")), "x \xe2\x82\xac\n");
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
  // empty: as if unset
  ::setenv("OSTREL_MAX_FILE_SIZE", "", 1);
  EXPECT_EQ(max_file_size(), 256u << 20);
  // anything but digits, and a zero, refuse every read, naming the setting
  for (const char* bad : {" -5", "-5", "+5", " 5", "5 ", "0", "00", "12k", "1e3", "0x10", "99999999999999999999x"}) {
    ::setenv("OSTREL_MAX_FILE_SIZE", bad, 1);
    EXPECT_THROW(max_file_size(), ValueError) << bad;
    const OsError e = refusal(big);
    EXPECT_EQ(e.err(), EINVAL);
    EXPECT_EQ(e.reason(), "the setting OSTREL_MAX_FILE_SIZE=" + repr_text(bad) +
                              " is not a whole number of bytes above 0 (leave it unset for the default, 268435456)");
  }
  // the largest 64-bit number and any beyond it are whole numbers too: no practical limit
  for (const char* huge : {"18446744073709551615", "18446744073709551616", "000100000000000000000000000000"}) {
    ::setenv("OSTREL_MAX_FILE_SIZE", huge, 1);
    EXPECT_EQ(max_file_size(), UINT64_MAX) << huge;
    EXPECT_EQ(read_file_bytes(big).size(), 100u) << huge;
  }
}

TEST_F(Files, TheKernelsViewsAreNeverRead) {
  // told by the file system, so a link from elsewhere leads nowhere either
  const std::string link = dir_ + "/env.mod";
  ASSERT_EQ(::symlink("/proc/self/environ", link.c_str()), 0);
  const std::pair<std::string, std::string> cases[] = {
      {"/proc/self/environ", "proc"}, {"/proc/self/status", "proc"}, {link, "proc"},
      {"/sys/kernel/address_bits", "sysfs"}};
  for (const auto& [path, fs_name] : cases) {
    if (!fs::exists(path)) continue;  // /sys is not mounted everywhere
    const OsError e = refusal(path);
    EXPECT_EQ(e.err(), EINVAL);
    EXPECT_EQ(std::string(e.what()), "[Errno 22] not a regular file (a view of the kernel's '" + fs_name +
                                         "' file system): '" + path + "'");
  }
}

TEST_F(Files, TextInWideEncodingsIsRefusedWithAHint) {
  using namespace std::string_literals;
  const std::string ascii = "dvar float+ x;\nminimize x;\n";
  auto utf16 = [&](bool big_endian) {
    std::string out;
    for (char c : ascii) out += big_endian ? "\0"s + c : std::string(1, c) + '\0';
    return out;
  };
  const std::pair<std::string, std::string> cases[] = {
      {"\xFF\xFE"s + utf16(false), "UTF-16 (little-endian)"},
      {"\xFE\xFF"s + utf16(true), "UTF-16 (big-endian)"},
      {"\xFF\xFE\0\0"s + "d\0\0\0v\0\0\0", "UTF-32 (little-endian)"},
      {"\0\0\xFE\xFF"s + "\0\0\0d\0\0\0v", "UTF-32 (big-endian)"},
      {utf16(false), "UTF-16 or UTF-32"},
  };
  for (const auto& [bytes, encoding] : cases) {
    const std::string path = put("wide.mod", bytes);
    try {
      read_text_file(path);
      ADD_FAILURE() << encoding << " was read";
    } catch (const OsError& e) {
      EXPECT_EQ(e.err(), EILSEQ);
      EXPECT_EQ(e.reason(), encoding + " text, which is not read (save the file as UTF-8)");
    }
  }
  // a stray NUL in a text is the parser's to report, with its place
  EXPECT_EQ(read_text_file(put("nul.mod", ascii + '\0' + ascii)), ascii + '\0' + ascii);
  // a UTF-8 byte-order mark stays
  EXPECT_EQ(read_text_file(put("bom.mod", "\xEF\xBB\xBF" + ascii)), "\xEF\xBB\xBF" + ascii);
}

}  // namespace
}  // namespace ostrel
