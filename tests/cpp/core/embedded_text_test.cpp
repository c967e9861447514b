// The Python modules the C++ carries are their files' bytes, whatever the
// text holds: a CMake variable's name between @ signs, a raw string's end,
// a NUL byte.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "embedded/embedded_probe.h"
#include "embedded/mcp_trampolines.h"
#include "embedded/milp_steps.h"
#include "embedded/solver_program.h"

namespace {

std::string file_bytes(const std::string& path) {
  std::ifstream in(std::string(OSTREL_SOURCE_DIR) + "/" + path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(EmbeddedText, EachEmbeddedTextIsItsFile) {
  const std::pair<std::string_view, const char*> cases[] = {
      {ostrel::embedded::kProbe, "tests/cpp/core/embedded_probe.txt"},
      {ostrel::embedded::kMilpSteps, "ostrel/milp_steps.py"},
      {ostrel::embedded::kSolverProgram, "ostrel/solver_program.py"},
      {ostrel::embedded::kMcpTrampolines, "ostrel/mcp_trampolines.py"},
  };
  for (const auto& [text, path] : cases) {
    const std::string bytes = file_bytes(path);
    ASSERT_FALSE(bytes.empty()) << path;
    EXPECT_EQ(std::string(text), bytes) << path;
  }
  // (the probe holds what would be altered: a NUL byte among them)
  EXPECT_NE(ostrel::embedded::kProbe.find(std::string_view("\0", 1)), std::string_view::npos);
  EXPECT_NE(ostrel::embedded::kProbe.find("A@x@y"), std::string_view::npos);
}

}  // namespace
