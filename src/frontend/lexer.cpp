#include "frontend/lexer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "core/stop.h"

namespace ostrel::frontend {
namespace {

bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_ident_start(c) || is_digit(c); }

// Punctuation, longest first where one is a prefix of another.
constexpr std::string_view kPuncts[] = {"...", "..", "<=", ">=", "==", "!=", "=>", "&&", "||", "#[", "]#", "#<",
                                        ">#",  "(",  ")",  "[",  "]",  "{",  "}",  ",",  ";",  ":",  ".",  "+",
                                        "-",   "*",  "/",  "%",  "<",  ">",  "=",  "!",  "?",  "|",  "&",  "^"};

// The end of the number that starts at `i` of `src` and whether it is a float.
inline std::size_t number_end(std::string_view src, std::size_t i, bool& is_float) {
  is_float = false;
  while (i < src.size() && is_digit(src[i])) ++i;
  // a fraction needs a digit after the point, so 1..n stays a range; a
  // point after digits with no digit after it ends the number (1. is 1.0,
  // 1.e3 is 1000.0), unless a name follows it
  if (i < src.size() && src[i] == '.' && i + 1 < src.size() && is_digit(src[i + 1])) {
    is_float = true;
    ++i;
    while (i < src.size() && is_digit(src[i])) ++i;
  } else if (i < src.size() && src[i] == '.' && i > 0 && is_digit(src[i - 1])) {
    const std::size_t k = i + 1;
    const bool exponent = k < src.size() && (src[k] == 'e' || src[k] == 'E') &&
                          ((k + 1 < src.size() && is_digit(src[k + 1])) ||
                           (k + 2 < src.size() && (src[k + 1] == '+' || src[k + 1] == '-') && is_digit(src[k + 2])));
    if (k >= src.size() || exponent || (src[k] != '.' && !is_ident_char(src[k]))) {
      is_float = true;
      i = k;
    }
  }
  if (i < src.size() && (src[i] == 'e' || src[i] == 'E')) {
    std::size_t k = i + 1;
    if (k < src.size() && (src[k] == '+' || src[k] == '-')) ++k;
    if (k < src.size() && is_digit(src[k])) {
      is_float = true;
      i = k;
      while (i < src.size() && is_digit(src[i])) ++i;
    }
  }
  return i;
}

// The digits s[0..n) as an int, as std::from_chars reads them; false when
// out of range.
inline bool digits_value(const char* s, std::size_t n, std::int64_t& v) {
  if (n <= 18) {  // fits: no overflow possible
    std::int64_t r = 0;
    for (std::size_t k = 0; k < n; ++k) r = r * 10 + (s[k] - '0');
    v = r;
    return true;
  }
  auto [p, ec] = std::from_chars(s, s + n, v);
  return ec == std::errc() && p == s + n;
}

// The double of the number text [b, e) (digits, a point, an exponent, as
// number_end takes them) where one correctly rounded operation gives it:
// digits up to 2^53 and a power of ten up to 10^22 are doubles, so their
// quotient or product is the double nearest to the decimal, the double
// from_chars reads. False elsewhere (more digits, a larger exponent):
// from_chars decides.
inline bool plain_decimal(const char* b, const char* e, double& out) {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  std::uint64_t digits = 0;
  int count = 0;     // digits taken, the leading zeros left out
  int fraction = 0;  // digits after the point
  const char* p = b;
  for (; p != e && is_digit(*p); ++p) {
    digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
    count += digits != 0;
  }
  if (p != e && *p == '.') {
    for (++p; p != e && is_digit(*p); ++p, ++fraction) {
      digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
      count += digits != 0;
    }
  }
  if (count > 15) return false;  // (up to 15 digits: below 2^53, and no overflow)
  int exponent = -fraction;
  if (p != e) {  // 'e' or 'E', a sign, digits
    ++p;
    bool minus = false;
    if (p != e && (*p == '+' || *p == '-')) minus = *p++ == '-';
    if (e - p > 3) return false;
    int written = 0;
    for (; p != e; ++p) written = written * 10 + (*p - '0');
    exponent += minus ? -written : written;
  }
  if (digits == 0) {
    out = 0.0;
    return true;
  }
  if (exponent < -22 || exponent > 22) return false;
  const double d = static_cast<double>(digits);
  out = exponent < 0 ? d / kPowers[-exponent] : d * kPowers[exponent];
  return true;
}

}  // namespace

bool is_least_integer_magnitude(const Token& t) {
  if (t.kind != TokKind::Error || t.text.empty() || t.text[0] < '0' || t.text[0] > '9') return false;
  std::string_view digits = t.text;
  while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
  return digits == "9223372036854775808";
}

std::string Token::describe() const {
  switch (kind) {
    case TokKind::End:
      return "end of file";
    case TokKind::String:
      return quote_for_message("\"" + value + "\"");
    default:
      return quote_for_message(text);
  }
}

void Lexer::advance() {
  char c = src_[i_++];
  if (c == '\n') {
    ++line_;
    col_ = 1;
  } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
    // a following continuation byte belongs to this character
    if (i_ < src_.size() && (static_cast<unsigned char>(src_[i_]) & 0xC0) == 0x80) {
      while (i_ < src_.size() && (static_cast<unsigned char>(src_[i_]) & 0xC0) == 0x80) ++i_;
    }
    ++col_;
  } else {
    ++col_;
  }
}

bool Lexer::skip_space_and_comments(Token& error) {
  while (i_ < src_.size()) {
    char c = src_[i_];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      advance();
    } else if (c == '/' && at(i_ + 1, '/')) {
      while (i_ < src_.size() && src_[i_] != '\n') advance();
    } else if (c == '/' && at(i_ + 1, '*')) {
      SourcePos start = pos();
      advance();
      advance();
      while (i_ < src_.size() && !(src_[i_] == '*' && at(i_ + 1, '/'))) advance();
      if (i_ >= src_.size()) {
        error.kind = TokKind::Error;
        error.value = "unterminated comment: '/*' without '*/'";
        error.begin = start;
        error.end = pos();
        error.end_offset = i_;
        return false;
      }
      advance();
      advance();
    } else if (static_cast<unsigned char>(c) == 0xEF && at(i_ + 1, '\xBB') && at(i_ + 2, '\xBF') && i_ == 0) {
      i_ += 3;  // a byte-order mark at the start
    } else {
      break;
    }
  }
  return true;
}

Token Lexer::next() {
  Token t;
  const SourcePos before = pos();
  if (!skip_space_and_comments(t)) return t;
  t.begin = pos();
  std::size_t start = i_;
  if (i_ >= src_.size()) {
    // the end of the file stands where its last token ends, not on the
    // blank lines or comments after it
    t.begin = before;
    t.kind = TokKind::End;
  } else if (is_ident_start(src_[i_])) {
    while (i_ < src_.size() && is_ident_char(src_[i_])) advance();
    t.kind = TokKind::Ident;
  } else if (is_digit(src_[i_]) || (src_[i_] == '.' && i_ + 1 < src_.size() && is_digit(src_[i_ + 1]))) {
    lex_number(t);
  } else if (src_[i_] == '"') {
    lex_string(t);
  } else {
    for (std::string_view p : kPuncts) {
      if (p[0] == src_[i_] && src_.substr(i_, p.size()) == p) {
        for (std::size_t k = 0; k < p.size(); ++k) advance();
        t.kind = TokKind::Punct;
        break;
      }
    }
    if (t.kind != TokKind::Punct) {
      advance();
      t.kind = TokKind::Error;
      std::string shown(src_.substr(start, i_ - start));
      const auto c = static_cast<unsigned char>(shown[0]);
      if (shown.size() == 1 && (c < 0x20 || c == 0x7F)) {
        // a control character is named, not written into the message
        static const char* digits = "0123456789ABCDEF";
        t.value = std::string("unexpected character U+00") + digits[c >> 4] + digits[c & 15];
      } else {
        t.value = "unexpected character '" + shown + "'";
      }
    }
  }
  t.text = src_.substr(start, i_ - start);
  t.end = pos();
  t.end_offset = i_;
  return t;
}

void Lexer::lex_number(Token& t) {
  std::size_t start = i_;
  bool is_float = false;
  // a number is all ASCII: one column a byte
  i_ = number_end(src_, i_, is_float);
  col_ += static_cast<int>(i_ - start);
  std::string_view text = src_.substr(start, i_ - start);
  if (is_float) {
    t.kind = TokKind::Float;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), t.dval);
    if (ec != std::errc() || p != text.data() + text.size() || !std::isfinite(t.dval)) {
      t.kind = TokKind::Error;
      t.value = "number '" + std::string(text) + "' is out of range";
    }
    return;
  }
  t.kind = TokKind::Int;
  if (!digits_value(text.data(), text.size(), t.ival)) {
    t.kind = TokKind::Error;
    t.value = "integer '" + std::string(text) + "' is out of range";
  }
}

void Lexer::lex_string(Token& t) {
  SourcePos start = pos();
  advance();  // opening quote
  std::string out;
  while (true) {
    if (i_ >= src_.size() || src_[i_] == '\n') {
      t.kind = TokKind::Error;
      t.value = "unterminated string (the line ends before the closing '\"')";
      t.begin = start;
      return;
    }
    char c = src_[i_];
    if (c == '"') {
      advance();
      break;
    }
    if (c == '\\' && i_ + 1 < src_.size()) {
      advance();
      char e = src_[i_];
      advance();
      switch (e) {
        case 'n': out.push_back('\n'); break;
        case 't': out.push_back('\t'); break;
        case 'r': out.push_back('\r'); break;
        case '\\': out.push_back('\\'); break;
        case '"': out.push_back('"'); break;
        case '\'': out.push_back('\''); break;
        case '\n': break;  // line continuation
        default:
          out.push_back('\\');
          out.push_back(e);
      }
      continue;
    }
    std::size_t before = i_;
    advance();
    out.append(src_.substr(before, i_ - before));
  }
  t.kind = TokKind::String;
  t.value = std::move(out);
}

bool Lexer::read_plain_items(ValueVector& out) {
  const char* const s = src_.data();
  const std::size_t n = src_.size();
  std::size_t i = i_;
  int line = line_;
  int col = col_;
  bool after_item = false;  // an item was read and no ',' after it yet
  while (true) {
    core::check_stop();  // the items of a large data file stop on request
    // white space before the item
    while (i < n) {
      const char c = s[i];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i;
        ++col;
      } else if (c == '\n') {
        ++i;
        ++line;
        col = 1;
      } else {
        break;
      }
    }
    // the road so far is taken: the next item starts here
    i_ = i;
    line_ = line;
    col_ = col;
    if (i >= n) return after_item;
    std::size_t end = i;
    if (s[i] == '"') {
      // a text of printable ASCII characters without escapes
      std::size_t k = i + 1;
      while (k < n && s[k] != '"' && s[k] != '\\' && s[k] >= 0x20 && s[k] < 0x7F) ++k;
      if (!(k < n && s[k] == '"')) return after_item;
      out.emplace_back(std::string(s + i + 1, k - i - 1));
      end = k + 1;
    } else if (is_ident_start(s[i])) {
      // a name: a text, or one of the two named numbers
      std::size_t k = i + 1;
      while (k < n && is_ident_char(s[k])) ++k;
      const std::string_view word(s + i, k - i);
      if (word == "infinity") {
        out.emplace_back(HUGE_VAL);
      } else if (word == "maxint") {
        out.emplace_back(2147483647);
      } else {
        out.emplace_back(word);
      }
      end = k;
    } else {
      std::size_t k = i;
      bool negative = false;
      if (s[k] == '-' || s[k] == '+') {
        negative = s[k] == '-';
        ++k;
      }
      if (!(k < n && (is_digit(s[k]) || (s[k] == '.' && k + 1 < n && is_digit(s[k + 1]))))) return after_item;
      bool is_float = false;
      end = number_end(src_, k, is_float);
      if (is_float) {
        double d = 0.0;
        if (!plain_decimal(s + k, s + end, d)) {
          auto [p, ec] = std::from_chars(s + k, s + end, d);
          if (ec != std::errc() || p != s + end || !std::isfinite(d)) return after_item;
        }
        out.emplace_back(negative ? -d : d);
      } else {
        std::int64_t v = 0;
        if (!digits_value(s + k, end - k, v)) return after_item;
        out.emplace_back(negative ? -v : v);
      }
    }
    // every item taken here is ASCII: one column a byte
    col += static_cast<int>(end - i);
    i = end;
    after_item = true;
    if (comma_after_space(src_, i, line, col)) after_item = false;
  }
}

void Lexer::skip_plain_space() {
  const char* const s = src_.data();
  const std::size_t n = src_.size();
  while (i_ < n) {
    const char c = s[i_];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++col_;
    } else if (c == '\n') {
      ++line_;
      col_ = 1;
    } else {
      break;
    }
    ++i_;
  }
}

bool Lexer::comma_after_space(std::string_view src, std::size_t& i, int& line, int& col) {
  const std::size_t n = src.size();
  std::size_t j = i;
  int jline = line;
  int jcol = col;
  while (j < n && (src[j] == ' ' || src[j] == '\t' || src[j] == '\r' || src[j] == '\n')) {
    if (src[j] == '\n') {
      ++jline;
      jcol = 1;
    } else {
      ++jcol;
    }
    ++j;
  }
  if (!(j < n && src[j] == ',')) return false;
  i = j + 1;
  line = jline;
  col = jcol + 1;
  return true;
}

bool Lexer::read_plain_tuple(ValueVector& out, bool* comma) {
  const char* const s = src_.data();
  const std::size_t n = src_.size();
  const std::size_t i = i_;
  const int line = line_;
  const int col = col_;
  // '<' alone ("<=" is another token)
  if (!(i + 1 < n && s[i] == '<' && s[i + 1] != '=')) return false;
  const std::size_t size = out.size();
  auto undo = [&] {
    out.resize(size);
    i_ = i;
    line_ = line;
    col_ = col;
    return false;
  };
  i_ = i + 1;
  col_ = col + 1;
  read_plain_items(out);
  // '>' alone (">=" and ">#" are other tokens), after at least one item
  const std::size_t k = i_;
  if (out.size() == size || !(k < n && s[k] == '>') || (k + 1 < n && (s[k + 1] == '=' || s[k + 1] == '#')))
    return undo();
  i_ = k + 1;
  ++col_;
  if (!comma) return true;
  *comma = comma_after_space(src_, i_, line_, col_);
  return true;
}

bool Lexer::skip_braced(std::size_t end_offset, SourcePos end) {
  i_ = end_offset;
  line_ = end.line;
  col_ = end.col;
  int depth = 1;
  while (i_ < src_.size()) {
    char c = src_[i_];
    if (c == '/' && at(i_ + 1, '/')) {
      while (i_ < src_.size() && src_[i_] != '\n') advance();
    } else if (c == '/' && at(i_ + 1, '*')) {
      advance();
      advance();
      while (i_ < src_.size() && !(src_[i_] == '*' && at(i_ + 1, '/'))) advance();
      if (i_ >= src_.size()) return false;
      advance();
      advance();
    } else if (c == '"' || c == '\'') {
      advance();
      while (i_ < src_.size() && src_[i_] != c && src_[i_] != '\n') {
        if (src_[i_] == '\\' && i_ + 1 < src_.size()) advance();
        advance();
      }
      if (i_ < src_.size() && src_[i_] == c) advance();
    } else {
      advance();
      if (c == '{') {
        ++depth;
      } else if (c == '}' && --depth == 0) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace ostrel::frontend
