// The lexer shared by the model and the data parser: identifiers, numbers,
// strings and punctuation, each with its begin and end position. Comments
// (// and /* */) and white space are skipped. A character that starts no
// token, an unterminated string or comment, or a number out of range gives
// an Error token whose text is the message; the parser reports it when it
// meets it, so looking ahead never fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/value.h"
#include "frontend/diagnostics.h"

namespace ostrel::frontend {

enum class TokKind { End, Ident, Int, Float, String, Punct, Error };

struct Token {
  TokKind kind = TokKind::End;
  std::string_view text;  // the token's source text (Punct, Ident, numbers)
  std::string value;      // decoded content of a String; message of an Error
  std::int64_t ival = 0;
  double dval = 0.0;
  SourcePos begin;
  SourcePos end;
  std::size_t end_offset = 0;  // byte offset just after the token

  bool is(std::string_view punct) const { return kind == TokKind::Punct && same_text(text, punct); }
  bool is_ident(std::string_view word) const { return kind == TokKind::Ident && same_text(text, word); }
  // How the token is named in messages: 'text', or "end of file".
  std::string describe() const;
};

// Whether the token is the integer 9223372036854775808 (2^63): out of
// range on its own, it is the magnitude of the least 64-bit integer, which
// the parsers take when a '-' stands right before it.
bool is_least_integer_magnitude(const Token& t);

class Lexer {
 public:
  explicit Lexer(std::string_view src) : src_(src) {}

  Token next();

  // Continues after a '{' that ended at end_offset/end, skipping a block of
  // script text up to its matching '}' (strings, character literals and
  // comments are respected). Returns false when the text ends first.
  bool skip_braced(std::size_t end_offset, SourcePos end);

  SourcePos pos() const { return {line_, col_}; }
  // Continues at a byte offset whose position is known (the script parser
  // reads an execute block in place, with the model file's positions).
  void seek(std::size_t offset, SourcePos pos) {
    i_ = offset;
    line_ = pos.line;
    col_ = pos.col;
  }
  std::size_t offset() const { return i_; }

  // The data parser's fast road through a list of plain items: reads items
  // of the form item[','] into `out`, where an item is a number ([sign]
  // digits, the sign written right before them), a text of printable ASCII
  // characters without escapes, or a name (infinity and maxint being
  // numbers), with spaces, tabs and line breaks between them, as the token
  // by token road reads them (an int, or a double with the sign applied
  // after reading). It stops before the first item it does not take this
  // way (anything else, a comment, a number out of range), which is left
  // to next(). True when it stops after an item whose ',' it has not read
  // (one may still follow, after a comment).
  bool read_plain_items(ValueVector& out);
  // The same road through a tuple '<' items '>' whose items are all plain
  // (at least one), starting right here: appends them to `out`; given
  // `comma`, also reads a ',' right after it (white space between),
  // telling whether there was one. False, with nothing read, for anything
  // else.
  bool read_plain_tuple(ValueVector& out, bool* comma);
  // Skips spaces, tabs and line breaks.
  void skip_plain_space();

 private:
  void advance();
  // An optional ',' at `i`, maybe after white space: when there is one, moves
  // `i`, `line` and `col` past it and says so; else leaves them as they are.
  static bool comma_after_space(std::string_view src, std::size_t& i, int& line, int& col);
  bool at(std::size_t i, char c) const { return i < src_.size() && src_[i] == c; }
  bool skip_space_and_comments(Token& error);
  void lex_number(Token& t);
  void lex_string(Token& t);

  std::string_view src_;
  std::size_t i_ = 0;
  int line_ = 1;
  int col_ = 1;
};

}  // namespace ostrel::frontend
