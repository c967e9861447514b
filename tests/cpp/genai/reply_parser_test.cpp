/*
 * Tests extract_files, which pulls a model and a data file out of a reply's fenced code blocks,
 * and split_feedback, which cuts a review reply into feedback and summary. The parameterised cases
 * cover how a block is assigned: by its info string, by a label on the line before the fence, by
 * what its content looks like, or by order when nothing marks it. They also cover fences with CRLF
 * line ends, fences longer than the backticks inside them, tilde fences and an unclosed last
 * block. No result comes back unless a model block with content is found, even when data was
 * found.
 */
#include "genai/reply_parser.h"

#include <gtest/gtest.h>

namespace ostrel::genai {
namespace {

struct ExtractCase {
  const char* name;
  const char* reply;
  const char* model;  // nullptr: no model found
  // The expected data text, an empty string when the reply has no data block.
  const char* data;
};

class ExtractFiles : public ::testing::TestWithParam<ExtractCase> {};

TEST_P(ExtractFiles, FindsModelAndData) {
  const auto& c = GetParam();
  auto files = extract_files(c.reply);
  if (!c.model) {
    EXPECT_FALSE(files.has_value());
    return;
  }
  ASSERT_TRUE(files.has_value());
  EXPECT_EQ(files->model, c.model);
  EXPECT_EQ(files->data, c.data);
}

// The final lambda names each instance after its case, so every name must be unique and a valid
// test identifier.
INSTANTIATE_TEST_SUITE_P(
    Replies, ExtractFiles,
    ::testing::Values(
        ExtractCase{"info_strings", "```opl model.mod\ndvar int x;\n```\n```opl data.dat\nn = 1;\n```\n",
                    "dvar int x;\n", "n = 1;\n"},
        // data first, marked by the line before the fence; CRLF line ends
        ExtractCase{"labels_before_fence",
                    "**data.dat**\r\n```\r\nn = 1;\r\n```\r\n### The model\r\n```\r\nint n = ...;\r\n```",
                    "int n = ...;\n", "n = 1;\n"},
        ExtractCase{"by_content", "```\nn = 3;\n```\ntext\n```\ndvar float y;\nminimize y;\n```",
                    "dvar float y;\nminimize y;\n", "n = 3;\n"},
        ExtractCase{"unmarked_in_order", "```\nint a = ...;\n```\n```\na = 2;\n```", "int a = ...;\n", "a = 2;\n"},
        // the last block of a kind wins; foreign languages are skipped
        ExtractCase{"last_wins", "```opl model.mod\nold\n```\n```python\nprint(1)\n```\n```opl model.mod\nnew\n```",
                    "new\n", ""},
        ExtractCase{"longer_fence_holds_backticks", "````mod\nx ```inner``` y\n````\n", "x ```inner``` y\n", ""},
        ExtractCase{"tilde_fence_unclosed", "~~~opl model.mod\ndvar int z;\n", "dvar int z;\n", ""},
        ExtractCase{"no_blocks", "I cannot write that model.", nullptr, nullptr},
        ExtractCase{"only_data_or_empty", "```dat\nn = 1;\n```\n```opl model.mod\n\n```", nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SplitFeedback, SectionsHeadingsAndFallback) {
  // Text before the first heading is dropped, and each section is trimmed of its surrounding
  // newlines while blank lines inside it stay.
  auto s = split_feedback("Intro.\n## Feedback\nGood model.\n\nDetails.\n## Summary\nShort.\n");
  EXPECT_EQ(s.feedback, "Good model.\n\nDetails.");
  EXPECT_EQ(s.summary, "Short.");
  // Bold labels ending in a colon also start sections, and text on the label's own line belongs to
  // the section.
  s = split_feedback("**Feedback:** inline start\nmore\n**Summary:** all fine");
  EXPECT_EQ(s.feedback, "inline start\nmore");
  EXPECT_EQ(s.summary, "all fine");
  // no sections: the whole reply, and its first paragraph as summary
  s = split_feedback("First paragraph.\n\nSecond one; the feedback about it.");
  EXPECT_EQ(s.feedback, "First paragraph.\n\nSecond one; the feedback about it.");
  // Without any heading, the summary is the reply up to its first blank line.
  EXPECT_EQ(s.summary, "First paragraph.");
  // only a summary section: it serves as both
  s = split_feedback("# Summary\nJust this.");
  EXPECT_EQ(s.feedback, "Just this.");
  EXPECT_EQ(s.summary, "Just this.");
}

}  // namespace
}  // namespace ostrel::genai
