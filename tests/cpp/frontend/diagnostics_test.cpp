/*
 * Checks that format_report writes a control byte in the quoted source line as the three bytes
 * shown, with the caret still under column 3.
 */
#include "frontend/diagnostics.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel::frontend {
namespace {

TEST(Diagnostics, ControlCharactersAreNotWrittenIntoReports) {
  EXPECT_EQ(format_report(SourceText{"f.mod", "a\x01" "b;"}, SourcePos{1, 3}, "m"),
            "f.mod:1:3: error: m\na\xef\xbf\xbd" "b;\n  ^");
}

}  // namespace
}  // namespace ostrel::frontend
