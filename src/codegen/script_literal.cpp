/*
 * Reads one literal of the script's literal syntax by recursive descent over a string_view. The
 * readers share one cursor, pos_: each starts at it, moves it past what it takes, and returns
 * nullopt for anything it cannot read. That nullopt is passed up, so the whole text is refused.
 * Brackets recurse through read_items, a quote goes to read_text, and a sign, dot or digit goes to
 * read_number. Only True, False and None are read as words, and read_all then demands that nothing
 * but whitespace follows.
 */
#include "codegen/script_literal.h"

#include <cctype>
#include <charconv>
#include <string>

namespace ostrel::codegen {

namespace {

class LiteralReader {
 public:
  explicit LiteralReader(std::string_view s) : s_(s) {}

  // For "1 2" the value 1 is read but pos_ stops at the 2, so the text is refused.
  std::optional<Value> read_all() {
    std::optional<Value> v = read_sequence_or_value(true);
    skip_ws();
    if (!v || pos_ != s_.size()) return std::nullopt;
    return v;
  }

 private:
  void skip_ws() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  }
  bool eat(char ch) {
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == ch) {
      ++pos_;
      return true;
    }
    return false;
  }

  // A bare comma-separated list at the top level is a tuple, as in the
  // script language (1, 2 reads as (1, 2)).
  std::optional<Value> read_sequence_or_value(bool top) {
    std::optional<Value> first = read_value();
    if (!first || !top) return first;
    skip_ws();
    // Only the top level takes a bare tuple; inside brackets, read_items handles the commas. "1,"
    // gives the tuple (1,) because the text ends after the comma and the loop breaks.
    if (pos_ >= s_.size() || s_[pos_] != ',') return first;
    ValueVector items{*first};
    while (eat(',')) {
      skip_ws();
      if (pos_ >= s_.size()) break;
      std::optional<Value> next = read_value();
      if (!next) return std::nullopt;
      items.push_back(*next);
    }
    return Value::tuple(std::move(items));
  }

  std::optional<Value> read_items(char close, bool tuple) {
    ValueVector items;
    bool trailing_comma = false;
    while (true) {
      skip_ws();
      if (pos_ < s_.size() && s_[pos_] == close) {
        ++pos_;
        break;
      }
      std::optional<Value> v = read_value();
      if (!v) return std::nullopt;
      items.push_back(*v);
      trailing_comma = eat(',');
      if (!trailing_comma) {
        if (!eat(close)) return std::nullopt;
        break;
      }
    }
    // (1,) is a one-item tuple because a comma came before the close, and () is an empty tuple. [1
    // 2] is refused, since neither a comma nor the close follows the 1.
    if (tuple && items.size() == 1 && !trailing_comma) return items[0];  // (x) is x
    return tuple ? Value::tuple(std::move(items)) : Value::list(std::move(items));
  }

  std::optional<Value> read_value() {
    skip_ws();
    if (pos_ >= s_.size()) return std::nullopt;
    const char ch = s_[pos_];
    if (ch == '(') {
      ++pos_;
      return read_items(')', true);
    }
    if (ch == '[') {
      ++pos_;
      return read_items(']', false);
    }
    if (ch == '\'' || ch == '"') return read_text();
    if (ch == '+' || ch == '-' || ch == '.' || std::isdigit(static_cast<unsigned char>(ch))) return read_number();
    for (const auto& [word, value] : {std::pair<const char*, Value>{"True", Value(true)},
                                      {"False", Value(false)}, {"None", Value()}}) {
      const std::string_view w(word);
      // The word must end the text or be followed by a character that cannot continue a name, so
      // Truex is refused rather than read as True.
      if (s_.substr(pos_, w.size()) == w &&
          (pos_ + w.size() == s_.size() || !(std::isalnum(static_cast<unsigned char>(s_[pos_ + w.size()])) ||
                                             s_[pos_ + w.size()] == '_'))) {
        pos_ += w.size();
        return value;
      }
    }
    return std::nullopt;
  }

  std::optional<Value> read_number() {
    bool negative = false;
    // The sign is taken once, so "--1" leaves digits empty and is refused.
    if (s_[pos_] == '+' || s_[pos_] == '-') {
      negative = s_[pos_] == '-';
      ++pos_;
    }
    const std::size_t start = pos_;
    bool is_float = false;
    while (pos_ < s_.size()) {
      const char ch = s_[pos_];
      // Underscores are skipped as digit separators: 1_000 reads as 1000.
      if (std::isdigit(static_cast<unsigned char>(ch)) || ch == '_') {
        ++pos_;
      } else if (ch == '.' || ch == 'e' || ch == 'E') {
        is_float = true;
        ++pos_;
        // An exponent sign is taken only right after e or E, so 1e-5 stays one number.
        if ((ch == 'e' || ch == 'E') && pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      } else {
        break;
      }
    }
    std::string digits;
    for (std::size_t i = start; i < pos_; ++i) {
      if (s_[i] != '_') digits += s_[i];
    }
    // A sign with no number after it, as in "-x", leaves nothing here.
    if (digits.empty() || !(std::isdigit(static_cast<unsigned char>(digits[0])) || digits[0] == '.')) {
      return std::nullopt;
    }
    if (is_float) {
      double d = 0.0;
      auto res = std::from_chars(digits.data(), digits.data() + digits.size(), d);
      // from_chars must take every character, so "1.5.2" or "1e" stops early and is refused.
      if (res.ec != std::errc() || res.ptr != digits.data() + digits.size()) return std::nullopt;
      return Value(negative ? -d : d);
    }
    if (digits.size() > 1 && digits[0] == '0') return std::nullopt;  // no leading zeros
    std::int64_t i = 0;
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), i);
    if (res.ec != std::errc() || res.ptr != digits.data() + digits.size()) return std::nullopt;
    return Value(negative ? -i : i);
  }

  std::optional<Value> read_text() {
    const char quote = s_[pos_++];
    std::string out;
    while (pos_ < s_.size() && s_[pos_] != quote) {
      char ch = s_[pos_++];
      if (ch == '\\') {
        if (pos_ >= s_.size()) return std::nullopt;
        const char esc = s_[pos_++];
        switch (esc) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case 'r': out += '\r'; break;
          case '\\': out += '\\'; break;
          case '\'': out += '\''; break;
          case '"': out += '"'; break;
          case 'x': {
            if (pos_ + 2 > s_.size()) return std::nullopt;
            int code = 0;
            // Exactly two hex digits must follow \x; their value becomes one byte of out, not an
            // encoded character.
            auto res = std::from_chars(s_.data() + pos_, s_.data() + pos_ + 2, code, 16);
            if (res.ec != std::errc() || res.ptr != s_.data() + pos_ + 2) return std::nullopt;
            pos_ += 2;
            out += static_cast<char>(code);
            break;
          }
          // An unknown escape keeps both characters: \d stays as a backslash followed by d.
          default: out += '\\'; out += esc;
        }
      } else {
        out += ch;
      }
    }
    // A text whose closing quote never comes is refused.
    if (pos_ >= s_.size()) return std::nullopt;
    ++pos_;
    return Value(out);
  }

  // Only a view, so the text must outlive the reader, as it does within parse_script_literal.
  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<Value> parse_script_literal(std::string_view text) { return LiteralReader(text).read_all(); }

}  // namespace ostrel::codegen
