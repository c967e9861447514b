#include "frontend/diagnostics.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel::frontend {
namespace {

std::string decode_error(std::string_view bytes) {
  try {
    decode_source_text("f.mod", bytes);
  } catch (const OplError& e) {
    return e.what();
  }
  return "";
}

TEST(Diagnostics, SourceTextIsDecodedAsTheHostReadsText) {
  EXPECT_EQ(decode_source_text("f.mod", "a\r\nb\rc\n\xc3\xa9"), "a\nb\nc\n\xc3\xa9");
  // the first byte that is not UTF-8, its column in characters (the 'é' before it is one)
  EXPECT_EQ(decode_error("x;\r\n\xc3\xa9 \xe9t\xff"),
            "f.mod:2:3: error: the file is not UTF-8 text: byte 0xe9 here is not part of a character\n"
            "\xc3\xa9 \xef\xbf\xbdt\xef\xbf\xbd\n"
            "  ^");
  EXPECT_EQ(decode_error("\xed\xa0\x80").substr(0, 10), "f.mod:1:1:");  // an encoded surrogate
  EXPECT_EQ(decode_error("ab\xc3").substr(0, 10), "f.mod:1:3:");        // cut short
}

TEST(Diagnostics, ControlCharactersAreNotWrittenIntoReports) {
  EXPECT_EQ(format_report(SourceText{"f.mod", "a\x01" "b;"}, SourcePos{1, 3}, "m"),
            "f.mod:1:3: error: m\na\xef\xbf\xbd" "b;\n  ^");
}

}  // namespace
}  // namespace ostrel::frontend
