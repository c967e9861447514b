// Error reports of the OPL front end: "file:line:col: error: message",
// then the source line and a caret under the offending token.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace ostrel::frontend {

struct SourceText;

// A position in a source text; line and column count from 1, the column in
// characters (UTF-8 code points), a tab counting as one. `src` names the
// included file the position is in (none: the file being read).
struct SourcePos {
  int line = 1;
  int col = 1;
  const SourceText* src = nullptr;
};

// A source text with the name used in messages (a path, or "<model>").
struct SourceText {
  std::string name;
  std::string_view text;
};

// Every error of the front end: syntax errors, references to undeclared
// names, unsupported constructs and data that do not fit the model. It is
// a ValueError of the host, with the full report as its text.
class OplError : public ValueError {
 public:
  OplError(std::string report, std::string message, SourcePos pos)
      : ValueError(std::move(report)), message_(std::move(message)), pos_(pos) {}
  const std::string& message() const { return message_; }
  SourcePos pos() const { return pos_; }

 private:
  std::string message_;
  SourcePos pos_;
};

// The report text: "name:line:col: error: message\n<line>\n<caret>" (a
// warning with `kind` "warning").
std::string format_report(const SourceText& src, SourcePos pos, std::string_view message,
                          std::string_view kind = "error");

// Throws OplError at pos (in pos.src when it is set, else in src).
[[noreturn]] void fail_at(const SourceText& src, SourcePos pos, const std::string& message);

// How a token or text is quoted in a message: 'x', or "end of file".
std::string quote_for_message(std::string_view text);

}  // namespace ostrel::frontend
