// Reading the model's replies: the model file and data file of a generation
// reply, and the sections of a feedback reply.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ostrel::genai {

struct CodeBlock {
  std::string info;   // the text after the opening fence
  std::string label;  // the last non-empty line before the fence
  std::string body;
};

// The fenced code blocks (``` or ~~~) of a markdown text, in order. An
// unclosed block runs to the end of the text.
std::vector<CodeBlock> fenced_blocks(const std::string& text);

struct GeneratedFiles {
  std::string model;
  std::string data;  // empty when the reply gave no data block
};

// The model file and data file of a reply: blocks marked as model (".mod",
// "model") or data (".dat", "data") by their fence text or the line before
// them, else told apart by their content; the last block of each kind wins.
// None when the reply holds no model.
std::optional<GeneratedFiles> extract_files(const std::string& reply);

struct FeedbackSections {
  std::string feedback;
  std::string summary;
};

// The "Feedback" and "Summary" sections of a feedback reply (markdown
// headings or "Feedback:" lines); without them the whole reply is the
// feedback and its first paragraph the summary.
FeedbackSections split_feedback(const std::string& reply);

}  // namespace ostrel::genai
