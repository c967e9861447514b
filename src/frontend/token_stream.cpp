/*
 * Tokens come from the main file's lexer, or from the innermost included file's lexer, into the
 * `ahead_` queue, which `peek` fills on demand and `pop` and `drop` empty from the front. Each pop
 * records where the token ended, and `expect` uses that to place a missing ';'. Opening an
 * included file parks the tokens already read ahead; they rejoin the queue once that file's lexer
 * reaches End. `skip_script_block` throws the queue away and lets the lexer scan raw text past a
 * '{'. Nesting depth is counted through `deeper`, and every error passes through `fail_at`.
 */
#include "frontend/token_stream.h"

#include "core/stop.h"

namespace ostrel::frontend {

const Token& TokenStream::fill(std::size_t k) {
  // Lexes only up to index k. The End token of an included file is never queued, so the tokens of
  // the file that included it follow with no gap.
  while (ahead_.size() <= k) {
    core::check_stop();  // a file may be long: reading it stops on request
    if (included_.empty()) {
      ahead_.push_back(lexer_.next());
      continue;
    }
    Token t = included_.back().lexer.next();
    if (t.kind == TokKind::End) {  // the included file ends: back to the file that included it
      std::deque<Token> after = std::move(included_.back().after);
      included_.pop_back();
      for (Token& u : after) ahead_.push_back(std::move(u));
      continue;
    }
    // Stamps the included source into the token's positions so that errors on it point into that
    // file.
    t.begin.src = t.end.src = included_.back().src;
    ahead_.push_back(std::move(t));
  }
  return ahead_[k];
}

void TokenStream::push_source(const SourceText& src) {
  // The tokens read ahead belong after the included file, so they move into its entry. The clear
  // gives the moved-from queue a known empty state.
  included_.push_back(Included{Lexer(src.text), &src, std::move(ahead_)});
  ahead_.clear();
}

Token TokenStream::pop() {
  peek();
  Token t = std::move(ahead_.front());
  ahead_.pop_front();
  last_end_ = t.end;
  return t;
}

void TokenStream::drop() {
  peek();
  last_end_ = ahead_.front().end;
  ahead_.pop_front();
}

bool TokenStream::accept(std::string_view punct) {
  if (!peek().is(punct)) return false;
  drop();
  return true;
}

bool TokenStream::accept_word(std::string_view word) {
  if (!peek().is_ident(word)) return false;
  drop();
  return true;
}

Token TokenStream::expect(std::string_view punct, std::string_view what) {
  if (!peek().is(punct)) {
    const std::string expected = what.empty() ? quote_for_message(punct) : std::string(what);
    // a statement that lacks its ';' at the end of a line is shown where it
    // ends, not at whatever the next line starts with
    const Token& found = peek();
    if (punct == ";" && last_end_ && found.kind != TokKind::Error &&
        (found.begin.src != last_end_->src || found.begin.line != last_end_->line))
      fail_at(src_, *last_end_, "expected " + expected);
    fail_expected(found, expected);
  }
  return pop();
}

void TokenStream::fail(const Token& at, const std::string& message) { fail_at(src_, at.begin, message); }

void TokenStream::fail_expected(const Token& at, const std::string& expected) {
  if (at.kind == TokKind::Error) fail(at, at.value);
  fail(at, "expected " + expected + " but got " + at.describe());
}

void TokenStream::unsupported(SourcePos at, const std::string& construct, const std::string& hint) {
  fail_at(src_, at, construct + " is not supported" + (hint.empty() ? "" : "; " + hint));
}

void TokenStream::deeper(const Token& at) {
  if (++depth_ > kMaxDepth)
    fail(at, "nesting too deep (more than " + std::to_string(kMaxDepth) + " levels of brackets or operators)");
}

TokenStream::DepthGuard::DepthGuard(TokenStream& stream, const Token& at) : s(stream) { s.deeper(at); }

void TokenStream::DepthCount::add(const Token& at) {
  s.deeper(at);
  ++levels;
}

std::string_view TokenStream::skip_script_block() {
  const Token& open = peek();
  if (!open.is("{")) fail_expected(open, "'{'");
  Token t = open;
  // The lexer scans again from just past '{', so tokens already lexed beyond it would be
  // duplicates.
  ahead_.clear();  // anything looked at past '{' is script text
  last_end_.reset();
  Lexer& lexer = included_.empty() ? lexer_ : included_.back().lexer;
  std::string_view text = included_.empty() ? src_.text : included_.back().src->text;
  SourcePos end = t.end;
  end.src = nullptr;
  if (!lexer.skip_braced(t.end_offset, end)) fail(t, "this block has no closing '}'");
  // The -1 drops the closing '}'. For "{ab}", `end_offset` is 1 and `offset()` is 4, so the result
  // is substr(1, 2), which is "ab".
  return text.substr(t.end_offset, lexer.offset() - 1 - t.end_offset);
}

void TokenStream::push_front(const std::vector<Token>& tokens) {
  // The restored tokens have no known predecessor, so `expect`'s end-of-line ';' rule must not use
  // the old end.
  if (!tokens.empty()) last_end_.reset();  // what came before them is not known here
  ahead_.insert(ahead_.begin(), tokens.begin(), tokens.end());
}

}  // namespace ostrel::frontend
