// Tokens with lookahead, shared by the model and the data parser: peek at
// any distance, pop, accept and expect, and errors at a token.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/diagnostics.h"
#include "frontend/lexer.h"

namespace ostrel::frontend {

class TokenStream {
 public:
  explicit TokenStream(const SourceText& src) : src_(src), lexer_(src.text) {}

  // Nesting limit of expressions, blocks and literals.
  static constexpr int kMaxDepth = 256;

 protected:
  const Token& peek(std::size_t k = 0) {
    if (k < ahead_.size()) return ahead_[k];
    return fill(k);
  }
  Token pop();
  // pop() without the token
  void drop();
  bool accept(std::string_view punct);
  bool accept_word(std::string_view word);
  // Pops the punctuation or fails with "expected <what> but got ..." at
  // the token found; a ';' missing at the end of a line is reported
  // ("expected <what>") where the token before it ends.
  Token expect(std::string_view punct, std::string_view what = {});
  [[noreturn]] void fail(const Token& at, const std::string& message);
  // "expected <what> but got <the token>" at the token (the end of the
  // file: where its last token ends).
  [[noreturn]] void fail_expected(const Token& at, const std::string& expected);
  // "<construct> is not supported", with "; <hint>" when a hint is given.
  [[noreturn]] void unsupported(SourcePos at, const std::string& construct, const std::string& hint = {});
  // From a '{' (the next token) to its matching '}', as script text;
  // returns the text between the braces.
  std::string_view skip_script_block();
  // Puts tokens back in front of the stream (they are read again first).
  void push_front(const std::vector<Token>& tokens);
  // Reads `src` (which must outlive every token and error) before the rest
  // of the stream: an included file. Its tokens carry `src` in their positions.
  void push_source(const SourceText& src);

  // The lexer of the main file when nothing is read ahead and no included
  // file is open (reading from it directly keeps the order of the
  // tokens), else nullptr.
  Lexer* plain_lexer() { return ahead_.empty() && included_.empty() ? &lexer_ : nullptr; }
  int depth() const { return depth_; }

  // Counts nesting while alive; fails beyond kMaxDepth.
  struct DepthGuard {
    DepthGuard(TokenStream& s, const Token& at);
    ~DepthGuard() { --s.depth_; }
    TokenStream& s;
  };
  // The same for a chain of levels counted one by one, all left together
  // (a chain of operators that nest to the left).
  struct DepthCount {
    explicit DepthCount(TokenStream& stream) : s(stream) {}
    DepthCount(const DepthCount&) = delete;
    DepthCount& operator=(const DepthCount&) = delete;
    ~DepthCount() { s.depth_ -= levels; }
    // One level more; fails beyond kMaxDepth, as a DepthGuard does.
    void add(const Token& at);
    TokenStream& s;
    int levels = 0;
  };

  const SourceText& src_;

 private:
  const Token& fill(std::size_t k);

  struct Included {
    Lexer lexer;
    const SourceText* src;
    std::deque<Token> after;  // tokens of the including file already read ahead
  };

  Lexer lexer_;
  std::vector<Included> included_;  // innermost last
  std::deque<Token> ahead_;
  std::optional<SourcePos> last_end_;  // the end of the token popped last
  int depth_ = 0;
  // One level of nesting more; fails beyond kMaxDepth.
  void deeper(const Token& at);
};

}  // namespace ostrel::frontend
