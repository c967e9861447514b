/*
 * Pulls structure out of a model's markdown reply. fenced_blocks splits the text into fenced code
 * blocks, keeping each block's fence text and the line before it. extract_files sorts those blocks
 * into model, data, foreign or unknown through classify. classify tries the fence's language
 * first, then marks in the fence text, then the label, then the body. split_feedback walks the
 * lines and routes each one into the feedback or summary section that follows a matching heading.
 */
#include "genai/reply_parser.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

#include "genai/environment.h"

namespace ostrel::genai {

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    // Drops a trailing carriage return so CRLF replies split like LF ones; a final newline yields
    // no empty last line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The fence of a line: its character and length, or length 0.
std::pair<char, std::size_t> fence_of(const std::string& line) {
  std::size_t i = line.find_first_not_of(' ');
  // Up to three leading spaces are allowed, as in CommonMark; a tab is not counted as indentation.
  if (i == std::string::npos || i > 3) return {0, 0};
  char c = line[i];
  if (c != '`' && c != '~') return {0, 0};
  std::size_t n = 0;
  while (i + n < line.size() && line[i + n] == c) ++n;
  // "  ````opl" gives ('`', 4), while a run of two backticks gives length 0.
  return n >= 3 ? std::make_pair(c, n) : std::make_pair(char(0), std::size_t(0));
}

bool has_word(const std::string& text, const std::string& word) {
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    // Whole-word match: the "data" in "metadata" follows 'a' and is skipped, but in "model_data"
    // it counts, because '_' is not alphanumeric.
    bool before = at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1]));
    std::size_t end = at + word.size();
    bool after = end >= text.size() || !std::isalnum(static_cast<unsigned char>(text[end]));
    if (before && after) return true;
  }
  return false;
}

enum class Kind { Unknown, Model, Data, Other };

Kind kind_from_marks(const std::string& marks) {
  std::string m = lower(marks);
  // File extensions are checked before bare words, so "data for model.mod" is a model.
  if (m.find(".mod") != std::string::npos) return Kind::Model;
  if (m.find(".dat") != std::string::npos) return Kind::Data;
  if (has_word(m, "data")) return Kind::Data;
  if (has_word(m, "model")) return Kind::Model;
  return Kind::Unknown;
}

// A model declares (`int n = ...;`, `range R = 1..n;`, `dvar ...`) and
// states an objective; a data file only assigns (`n = 3;`).
Kind kind_from_body(const std::string& body) {
  // Lowercased first, so "Minimize" and "DVAR" match too.
  std::string b = lower(body);
  if (has_word(b, "dvar") || has_word(b, "minimize") || has_word(b, "maximize") || has_word(b, "subject") ||
      b.find("...") != std::string::npos)
    return Kind::Model;
  for (const auto& line : lines_of(b)) {
    std::string t = trim(line);
    for (const char* word : {"int", "float", "range", "string", "tuple", "boolean", "{"}) {
      std::size_t n = std::strlen(word);
      // A line counts only when the word ends the line or is followed by a non-alphanumeric
      // character: "int n = 3;" matches, "integer x" does not.
      if (t.rfind(word, 0) == 0 && (t.size() == n || !std::isalnum(static_cast<unsigned char>(t[n]))))
        return Kind::Model;
    }
  }
  // With no declaration found, any text holding both '=' and ';' is taken as data.
  if (b.find('=') != std::string::npos && b.find(';') != std::string::npos) return Kind::Data;
  return Kind::Unknown;
}

Kind classify(const CodeBlock& block) {
  std::string language = lower(trim(block.info));
  // The language is the info text's first word, cut at a blank, a tab or '{', so "opl model.mod"
  // gives "opl".
  language = language.substr(0, language.find_first_of(" \t{"));
  static const char* foreign[] = {"python", "py", "json", "bash", "sh", "text", "txt", "console", "diff"};
  // A block tagged with one of these languages is never a model or data file, whatever its marks
  // or body say.
  if (std::find(std::begin(foreign), std::end(foreign), language) != std::end(foreign)) return Kind::Other;
  Kind k = kind_from_marks(block.info);
  if (k == Kind::Unknown) k = kind_from_marks(block.label);
  if (k == Kind::Unknown) k = kind_from_body(block.body);
  return k;
}

bool is_heading_for(const std::string& line, const std::string& word) {
  std::string l = lower(trim(line));
  std::size_t i = 0;
  while (i < l.size() && (l[i] == '#' || l[i] == '*' || l[i] == '_' || l[i] == ' ')) ++i;
  // Leading '#', '*', '_' and blanks are skipped, and the word must follow right after them.
  if (l.compare(i, word.size(), word) != 0) return false;
  std::string rest = l.substr(i + word.size());
  rest.erase(std::remove_if(rest.begin(), rest.end(), [](char c) { return c == '*' || c == '_' || c == ' '; }),
             rest.end());
  bool heading = l[0] == '#' || l[0] == '*';
  // Without a colon, only a markdown heading or bold line counts. "## Feedback" and "**Summary**"
  // match, "Feedback is below" does not, and "Feedback: fine" matches through its colon.
  return rest.empty() ? heading : rest[0] == ':';
}

// The text after "Word:" on a heading line, when the section starts there.
std::string inline_text(const std::string& line) {
  auto colon = line.find(':');
  if (colon == std::string::npos) return "";
  std::string rest = line.substr(colon + 1);
  // Asterisks are removed, so "**Summary:** All good" gives "All good".
  rest.erase(std::remove(rest.begin(), rest.end(), '*'), rest.end());
  return trim(rest);
}

}  // namespace

std::vector<CodeBlock> fenced_blocks(const std::string& text) {
  std::vector<CodeBlock> blocks;
  std::vector<std::string> lines = lines_of(text);
  std::string last_text_line;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto [c, n] = fence_of(lines[i]);
    if (!n) {
      // The label is the last non-blank line since the previous block; it is cleared after each
      // block, so text above one block does not label the next.
      if (!trim(lines[i]).empty()) last_text_line = trim(lines[i]);
      continue;
    }
    CodeBlock block;
    // The info is whatever follows the fence run on the opening line.
    block.info = trim(lines[i].substr(lines[i].find(std::string(n, c)) + n));
    block.label = last_text_line;
    std::size_t j = i + 1;
    for (; j < lines.size(); ++j) {
      auto [c2, n2] = fence_of(lines[j]);
      // A closing fence uses the same character, is at least as long and holds nothing else; any
      // other fence line stays in the body.
      if (c2 == c && n2 >= n && trim(lines[j]) == std::string(n2, c)) break;
      block.body += lines[j] + "\n";
    }
    blocks.push_back(std::move(block));
    // Resumes at the closing fence, which the loop's increment then steps past. For an unclosed
    // block, j is the line count and the loop ends.
    i = j;
    last_text_line.clear();
  }
  return blocks;
}

std::optional<GeneratedFiles> extract_files(const std::string& reply) {
  std::vector<CodeBlock> blocks = fenced_blocks(reply);
  const CodeBlock* model = nullptr;
  const CodeBlock* data = nullptr;
  std::vector<const CodeBlock*> unknown;
  for (const auto& b : blocks) {
    // Blocks holding only whitespace are ignored.
    if (trim(b.body).empty()) continue;
    switch (classify(b)) {
      // Later blocks of the same kind overwrite earlier ones.
      case Kind::Model: model = &b; break;
      case Kind::Data: data = &b; break;
      case Kind::Unknown: unknown.push_back(&b); break;
      case Kind::Other: break;
    }
  }
  // Unmarked blocks fill the missing roles in order: model first, then data.
  for (const CodeBlock* b : unknown) {
    // The first unknown block takes the model role when no model was marked; the next takes the
    // data role when no data was marked. Any further unknown blocks are ignored, so two unmarked
    // blocks become model and data in order.
    if (!model) model = b;
    else if (!data && b != model) data = b;
  }
  if (!model) return std::nullopt;
  // Without a data block the data text is empty.
  GeneratedFiles files{model->body, data ? data->body : std::string()};
  return files;
}

FeedbackSections split_feedback(const std::string& reply) {
  std::vector<std::string> lines = lines_of(reply);
  std::string feedback, summary;
  std::string* target = nullptr;
  bool found = false;
  for (const auto& line : lines) {
    // A heading line switches the section that later lines go to. Text before the first heading is
    // dropped, while text after "Feedback:" on the heading line itself is kept.
    if (is_heading_for(line, "feedback")) {
      target = &feedback;
      found = true;
      *target += inline_text(line).empty() ? "" : inline_text(line) + "\n";
      continue;
    }
    if (is_heading_for(line, "summary")) {
      target = &summary;
      found = true;
      *target += inline_text(line).empty() ? "" : inline_text(line) + "\n";
      continue;
    }
    if (target) *target += line + "\n";
  }
  FeedbackSections out{trim(feedback), trim(summary)};
  // With no heading, or with headings whose sections are both empty, the whole reply becomes the
  // feedback.
  if (!found || (out.feedback.empty() && out.summary.empty())) {
    out.feedback = trim(reply);
    out.summary.clear();
  }
  if (out.feedback.empty()) out.feedback = out.summary;
  if (out.summary.empty()) {
    // The summary falls back to the feedback's first paragraph, up to the first blank line,
    // shortened to 600 characters.
    std::string first = out.feedback.substr(0, out.feedback.find("\n\n"));
    out.summary = shorten(trim(first), 600);
  }
  return out;
}

}  // namespace ostrel::genai
