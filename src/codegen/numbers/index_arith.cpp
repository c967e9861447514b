// A small lexer and two recursive-descent readers over it (literals and
// whitelisted arithmetic). Nothing here evaluates model code: only the
// constructs listed in index_arith.h are accepted.
#include "codegen/numbers/index_arith.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "codegen/generator.h"

namespace ostrel::codegen {

namespace {

// Thrown by the lexer and both readers whenever the text falls outside their form; the entry
// points below catch it and answer nullopt, so it never leaves this file.
struct Fail {};  // the text is not of the reader's form

// End is appended once, after the last real token, so a reader that has consumed everything sees
// End instead of running off the vector.
enum class Tok { Int, Float, Str, Name, Op, End };

struct Token {
  Tok kind;
  std::string text;  // operator or name
  // Set for Int, Float and Str tokens only; Name and Op tokens carry their spelling in text and
  // leave this empty.
  Value value;       // number or text
};

// Any byte of 0x80 or above counts as a letter, so a UTF-8 encoded name is lexed as one Name
// token.
bool ident_start(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80; }
bool ident_char(unsigned char c) { return ident_start(c) || (c >= '0' && c <= '9'); }
// Any base other than 16, 8 or 2 is treated as decimal.
bool digit_of(char c, int base) {
  if (base == 16) return std::isxdigit(static_cast<unsigned char>(c));
  if (base == 8) return c >= '0' && c <= '7';
  if (base == 2) return c == '0' || c == '1';
  return c >= '0' && c <= '9';
}

// Writes a code point from an escape as one to four UTF-8 bytes; 0xE9, for example, takes the
// two-byte branch and becomes 0xC3 0xA9. A point above 0x10FFFF makes the whole text unreadable.
void append_utf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF) throw Fail{};
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  // Splits the whole text into tokens in one pass, tracking bracket depth so that line breaks
  // inside brackets can be told apart from those outside.
  std::vector<Token> run() {
    std::vector<Token> out;
    int depth = 0;
    while (true) {
      // Spaces, tabs and form feeds are always skipped, but a line break only inside brackets or
      // when nothing but whitespace follows. So "(1,\n2)" and "3\n" lex, while "1\n2" reaches the
      // operator branch and fails there.
      while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\f' ||
                                ((s_[i_] == '\n' || s_[i_] == '\r') && (depth > 0 || only_space_after(i_))))) {
        ++i_;
      }
      if (i_ >= s_.size()) break;
      const char c = s_[i_];
      // A dot starts a number only when a digit follows, so ".5" is a float while "a.b" lexes as a
      // Name, an Op "." and a Name.
      if (std::isdigit(static_cast<unsigned char>(c)) ||
          (c == '.' && i_ + 1 < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_ + 1])))) {
        out.push_back(number());
      } else if (ident_start(static_cast<unsigned char>(c))) {
        std::size_t j = i_;
        while (j < s_.size() && ident_char(static_cast<unsigned char>(s_[j]))) ++j;
        std::string word(s_.substr(i_, j - i_));
        // A name of at most two characters directly before a quote is taken as a string prefix, as
        // in r'..' or u"..". string_token then decides whether that prefix is allowed.
        if (j < s_.size() && (s_[j] == '\'' || s_[j] == '"') && word.size() <= 2) {
          out.push_back(string_token(word, j));
        } else {
          i_ = j;
          out.push_back({Tok::Name, word, Value()});
        }
      } else if (c == '\'' || c == '"') {
        out.push_back(string_token("", i_));
      } else {
        // Two-character operators are matched first so that "//" reaches ArithReader as one token;
        // most of the others are lexed only for the readers to refuse them.
        static const char* twos[] = {"//", "**", "==", "!=", "<=", ">=", "<<", ">>", "->", ":="};
        std::string op(1, c);
        for (const char* two : twos) {
          if (s_.substr(i_, 2) == two) op.assign(two, 2);
        }
        // Any character outside this set fails, and that includes a line break outside brackets
        // that has more text after it.
        if (std::string_view("+-*/%~()[]{},:.<>=&|^@;!").find(c) == std::string_view::npos) throw Fail{};
        if (op == "(" || op == "[" || op == "{") ++depth;
        if (op == ")" || op == "]" || op == "}") --depth;
        i_ += op.size();
        out.push_back({Tok::Op, op, Value()});
      }
    }
    out.push_back({Tok::End, "", Value()});
    return out;
  }

 private:
  // True when only whitespace remains from k to the end, which is what lets a trailing line break
  // be skipped.
  bool only_space_after(std::size_t k) const {
    for (; k < s_.size(); ++k) {
      if (!std::isspace(static_cast<unsigned char>(s_[k]))) return false;
    }
    return true;
  }

  // digits of one base with single underscores between them
  std::string digits(int base, bool allow_leading_underscore) {
    // Collects the digits without their underscores: "1_000" gives "1000", while "1__0" and a
    // trailing "1_" fail.
    std::string out;
    bool last_underscore = false;
    // Only after a base prefix may an underscore come first, as in "0x_ff"; run() calls number()
    // only on a digit or a dot.
    if (allow_leading_underscore && i_ < s_.size() && s_[i_] == '_') {
      ++i_;
      last_underscore = true;
    }
    while (i_ < s_.size()) {
      if (digit_of(s_[i_], base)) {
        out += s_[i_++];
        last_underscore = false;
      } else if (s_[i_] == '_' && !last_underscore && !out.empty()) {
        ++i_;
        last_underscore = true;
      } else {
        break;
      }
    }
    if (last_underscore) throw Fail{};
    return out;
  }

  // Reads one numeric literal: a prefixed integer in base 16, 8 or 2, or else a decimal integer or
  // float.
  Token number() {
    const char c = s_[i_];
    if (c == '0' && i_ + 1 < s_.size() && std::string_view("xXoObB").find(s_[i_ + 1]) != std::string_view::npos) {
      const char p = static_cast<char>(std::tolower(static_cast<unsigned char>(s_[i_ + 1])));
      const int base = p == 'x' ? 16 : p == 'o' ? 8 : 2;
      i_ += 2;
      const std::string d = digits(base, true);
      if (d.empty()) throw Fail{};
      end_of_number();
      errno = 0;
      const unsigned long long v = std::strtoull(d.c_str(), nullptr, base);
      // Values above INT64_MAX are refused rather than wrapped, so "0xffffffffffffffff" fails.
      if (errno || v > static_cast<unsigned long long>(INT64_MAX)) throw Fail{};
      return {Tok::Int, "", Value(static_cast<std::int64_t>(v))};
    }
    // For a leading-dot float such as ".5", this yields no digits, and the fraction part below
    // supplies them.
    std::string text = digits(10, false);
    bool is_float = false;
    if (i_ < s_.size() && s_[i_] == '.') {
      is_float = true;
      ++i_;
      text += '.';
      // A bare trailing dot is allowed: "3." is the float 3.0.
      if (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) text += digits(10, false);
    }
    // An exponent needs at least one digit after its optional sign, so "1e" and "1e+" fail.
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      is_float = true;
      text += 'e';
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) text += s_[i_++];
      const std::string e = digits(10, false);
      if (e.empty()) throw Fail{};
      text += e;
    }
    end_of_number();
    // strtod reads the collected text with its underscores already removed, so "1_0.5" becomes
    // 10.5.
    if (is_float) return {Tok::Float, "", Value(std::strtod(text.c_str(), nullptr))};
    // Decimal integers take no leading zeros, except zero itself.
    if (text.size() > 1 && text[0] == '0' && text.find_first_not_of('0') != std::string::npos) throw Fail{};
    errno = 0;
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    // A decimal integer outside the 64-bit range sets errno and is refused, for example
    // "9223372036854775808".
    if (errno) throw Fail{};
    return {Tok::Int, "", Value(static_cast<std::int64_t>(v))};
  }

  // Rejects a letter, digit or underscore stuck directly to the end of a number.
  void end_of_number() {
    // "1j" (imaginary) and "1a" are not numbers this reader takes.
    if (i_ < s_.size() && ident_char(static_cast<unsigned char>(s_[i_]))) throw Fail{};
  }

  // Checks the prefix, then reads one quoted text from quote_at. An r or R prefix makes the text
  // raw and a lone u or U is accepted; b, f or ur fail.
  Token string_token(const std::string& prefix, std::size_t quote_at) {
    bool raw = false;
    for (char p : prefix) {
      const char l = static_cast<char>(std::tolower(static_cast<unsigned char>(p)));
      if (l == 'r') raw = true;
      else if (l != 'u' || prefix.size() != 1) throw Fail{};  // bytes and formatted texts are refused
    }
    i_ = quote_at;
    const char q = s_[i_];
    // Three equal quotes open a triple-quoted text, which may span lines and ends only at the same
    // three quotes.
    const bool triple = s_.substr(i_, 3) == std::string(3, q);
    i_ += triple ? 3 : 1;
    std::string out;
    while (true) {
      if (i_ >= s_.size()) throw Fail{};
      const char c = s_[i_];
      if (triple ? s_.substr(i_, 3) == std::string(3, q) : c == q) {
        i_ += triple ? 3 : 1;
        break;
      }
      if (!triple && (c == '\n' || c == '\r')) throw Fail{};
      if (c != '\\') {
        out += c;
        ++i_;
        continue;
      }
      if (i_ + 1 >= s_.size()) throw Fail{};
      const char e = s_[i_ + 1];
      // In a raw text the backslash and the character after it are both kept, so the inner quote
      // of r'\'' does not end the text and the result is a backslash followed by a quote.
      if (raw) {
        out += c;
        out += e;
        i_ += 2;
        continue;
      }
      i_ += 2;
      switch (e) {
        // A backslash before a line break joins the lines and adds nothing.
        case '\n': break;
        case '\\': out += '\\'; break;
        case '\'': out += '\''; break;
        case '"': out += '"'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'v': out += '\v'; break;
        case 'x': append_utf8(out, hex(2)); break;
        case 'u': append_utf8(out, hex(4)); break;
        case 'U': append_utf8(out, hex(8)); break;
        default:
          // Octal escapes take one to three digits: "\101" reads 1*64 + 0*8 + 1 = 65.
          if (e >= '0' && e <= '7') {
            char32_t v = static_cast<char32_t>(e - '0');
            for (int k = 0; k < 2 && i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '7'; ++k) v = v * 8 + (s_[i_++] - '0');
            append_utf8(out, v);
          } else if (e == 'N') {
            throw Fail{};
          } else {
            // An unknown escape keeps its backslash, so "\d" stays two characters.
            out += '\\';
            out += e;
          }
      }
    }
    return {Tok::Str, "", Value(out)};
  }

  // Reads exactly n hex digits and fails if fewer follow; with n = 8 the value can pass 0x10FFFF,
  // and append_utf8 then refuses it.
  char32_t hex(int n) {
    char32_t v = 0;
    for (int k = 0; k < n; ++k) {
      if (i_ >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[i_]))) throw Fail{};
      const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s_[i_++])));
      v = v * 16 + static_cast<char32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return v;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// A shared cursor over the lexed tokens; expect consumes the given operator or fails when the next
// token is anything else.
class Reader {
 public:
  explicit Reader(std::vector<Token> toks) : t_(std::move(toks)) {}

 protected:
  const Token& peek() const { return t_[p_]; }
  bool is_op(const char* op) const { return peek().kind == Tok::Op && peek().text == op; }
  void expect(const char* op) {
    if (!is_op(op)) throw Fail{};
    ++p_;
  }
  std::vector<Token> t_;
  std::size_t p_ = 0;
};

// literal := number | sign number | text+ | True | False | None
//          | "(" [literal ("," literal)* [","]] ")" | "[" ... "]" | "{" key ":" literal, ... "}"
class LiteralReader : public Reader {
 public:
  using Reader::Reader;

  // A whole text is one literal or a bare tuple separated by commas: "1, 'a'" gives a tuple of
  // two, "1," a tuple of one, and an empty text fails.
  Value top() {
    if (peek().kind == Tok::End) throw Fail{};
    Value first = literal();
    if (!is_op(",")) {
      if (peek().kind != Tok::End) throw Fail{};
      return first;
    }
    ValueVector items{first};
    while (is_op(",")) {
      ++p_;
      if (peek().kind == Tok::End) break;
      items.push_back(literal());
    }
    if (peek().kind != Tok::End) throw Fail{};
    return Value::tuple(std::move(items));
  }

 private:
  // Reads one literal and leaves the cursor after it; any name other than True, False or None
  // fails, and so does any operator that cannot open a literal.
  Value literal() {
    const Token& t = peek();
    if (t.kind == Tok::Int || t.kind == Tok::Float) {
      ++p_;
      return t.value;
    }
    if (t.kind == Tok::Str) {
      std::string joined;
      while (peek().kind == Tok::Str) joined += t_[p_++].value.as_text();
      return Value(joined);
    }
    if (t.kind == Tok::Name) {
      ++p_;
      if (t.text == "True") return Value(true);
      if (t.text == "False") return Value(false);
      if (t.text == "None") return Value();
      throw Fail{};
    }
    // A sign is accepted only directly before a number token, so "-(1)" and "--1" fail. The lexer
    // stops at INT64_MAX, so negating an int here cannot overflow.
    if (is_op("-") || is_op("+")) {
      const bool negative = is_op("-");
      ++p_;
      const Token& n = peek();
      if (n.kind != Tok::Int && n.kind != Tok::Float) throw Fail{};
      ++p_;
      if (!negative) return n.value;
      if (n.kind == Tok::Float) return Value(-n.value.as_double());
      return Value(-n.value.as_int());
    }
    if (is_op("(")) {
      ++p_;
      if (is_op(")")) {
        ++p_;
        return Value::tuple();
      }
      Value first = literal();
      // A single literal in parentheses without a comma is the literal itself: "(1)" is 1, while
      // "(1,)" is a tuple of one element.
      if (is_op(")")) {
        ++p_;
        return first;
      }
      ValueVector items{first};
      while (is_op(",")) {
        ++p_;
        if (is_op(")")) break;
        items.push_back(literal());
      }
      expect(")");
      return Value::tuple(std::move(items));
    }
    if (is_op("[")) {
      ++p_;
      ValueVector items;
      // Elements are read until "]" and a trailing comma is allowed; "[1 2]" fails at expect
      // because no comma follows 1.
      while (!is_op("]")) {
        items.push_back(literal());
        if (!is_op(",")) break;
        ++p_;
      }
      expect("]");
      return Value::list(std::move(items));
    }
    if (is_op("{")) {
      ++p_;
      Value out = Value::map();
      while (!is_op("}")) {
        // Keys are read as full literals, so a tuple key such as (1, 2) is accepted.
        Value key = literal();
        expect(":");
        Value v = literal();
        (void)key.hash();  // unhashable keys are refused
        out.as_map().set(key, v);
        if (!is_op(",")) break;
        ++p_;
      }
      expect("}");
      return out;
    }
    throw Fail{};
  }
};

// expression := item ("," item)* [","] | "()"
// item := term (("+" | "-") term)*
// term := factor (("*" | "//") factor)*
// factor := "-" factor | primary
// primary := number | name | True | False | "(" expression ")"
class ArithReader : public Reader {
 public:
  ArithReader(std::vector<Token> toks, const IndexNameValue& names) : Reader(std::move(toks)), names_(names) {}

  // The whole token list must form one expression; any token left before End fails.
  Value top() {
    Value v = expression(false);
    if (peek().kind != Tok::End) throw Fail{};
    return v;
  }

 private:
  // Inside parentheses "()" is the empty tuple. Any comma makes a tuple, and a trailing comma is
  // allowed before End or ")".
  Value expression(bool in_parens) {
    if (in_parens && is_op(")")) return Value::tuple();
    Value first = item();
    if (!is_op(",")) return first;
    ValueVector items{first};
    while (is_op(",")) {
      ++p_;
      if (peek().kind == Tok::End || is_op(")")) break;
      items.push_back(item());
    }
    return Value::tuple(std::move(items));
  }

  // + and - associate to the left: "5-2-1" folds to (5-2)-1 = 2.
  Value item() {
    Value v = term();
    while (is_op("+") || is_op("-")) {
      const std::string op = t_[p_++].text;
      v = binary(op, v, term());
    }
    return v;
  }

  // * and // bind tighter than + and - and also associate to the left: "7//2*2" is (7//2)*2 = 6.
  Value term() {
    Value v = factor();
    while (is_op("*") || is_op("//")) {
      const std::string op = t_[p_++].text;
      v = binary(op, v, factor());
    }
    return v;
  }

  // Unary minus binds tighter than * and //, so "-7//2" is (-7)//2 = -4. Negating INT64_MIN has no
  // 64-bit result and fails.
  Value factor() {
    if (is_op("-")) {
      ++p_;
      Value v = factor();
      if (!v.is_number()) throw Fail{};
      if (v.is_double()) return Value(-v.as_double());
      if (v.as_int() == INT64_MIN) throw Fail{};
      return Value(-v.as_int());
    }
    return primary();
  }

  // A float literal is truncated toward zero to an integer, so 2.9 reads as 2 and -2.9 as -2.
  Value primary() {
    const Token t = peek();
    ++p_;
    if (t.kind == Tok::Int) return t.value;
    if (t.kind == Tok::Float) {
      const double d = std::trunc(t.value.as_double());
      // The negated test also fails NaN and infinities, along with any magnitude of 9.2e18 or
      // more.
      if (!(std::fabs(d) < 9.2e18)) throw Fail{};
      return Value(static_cast<std::int64_t>(d));
    }
    if (t.kind == Tok::Name) {
      if (t.text == "True") return Value(1);
      if (t.text == "False") return Value(0);
      // Reserved words are refused before the lookup, so a binding with one of these names is
      // never consulted.
      static const char* keywords[] = {"None", "and", "or", "not", "if", "else", "lambda", "in", "is", "for",
                                       "await", "yield", "async", "del", "import", "from", "as", "with",
                                       "while", "return", "pass", "raise", "try", "except", "finally",
                                       "global", "nonlocal", "class", "def", "elif", "assert", "break",
                                       "continue"};
      for (const char* k : keywords) {
        if (t.text == k) throw Fail{};
      }
      const auto v = names_(t.text);
      if (!v) throw Fail{};
      // A looked-up value is narrowed: a bool becomes 0 or 1, and a finite integral double within
      // range becomes an int. Any other double stays a double, and a value that is not a number
      // fails.
      if (v->is_bool()) return Value(v->as_bool() ? 1 : 0);
      if (v->is_int()) return *v;
      if (v->is_double()) {
        const double d = v->as_double();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18) return Value(static_cast<std::int64_t>(d));
        return *v;
      }
      throw Fail{};
    }
    if (t.kind == Tok::Op && t.text == "(") {
      Value v = expression(true);
      expect(")");
      return v;
    }
    throw Fail{};
  }

  // Two ints stay ints, with overflow checked by the builtins. If either operand is a double both
  // are combined as doubles, and // then floors the quotient, so 7.5 // 2 is 3.0.
  static Value binary(const std::string& op, const Value& a, const Value& b) {
    if (!a.is_number() || !b.is_number()) throw Fail{};
    if (a.is_int() && b.is_int()) {
      const std::int64_t x = a.as_int(), y = b.as_int();
      std::int64_t r = 0;
      // Integer // rounds toward negative infinity through floor_divide, unlike the truncating C++
      // /.
      if (op == "//") return Value(floor_divide(x, y));
      const bool overflow = op == "+" ? __builtin_add_overflow(x, y, &r)
                            : op == "-" ? __builtin_sub_overflow(x, y, &r)
                                        : __builtin_mul_overflow(x, y, &r);
      if (overflow) throw Fail{};
      return Value(r);
    }
    const double x = a.as_double(), y = b.as_double();
    if (op == "//") {
      if (y == 0.0) throw Fail{};
      return Value(std::floor(x / y));
    }
    return Value(op == "+" ? x + y : op == "-" ? x - y : x * y);
  }

  const IndexNameValue& names_;
};

}  // namespace

// Leading spaces and tabs are skipped before lexing; any Fail or Error while reading means the
// text is no literal, and the answer is nullopt.
std::optional<Value> read_index_literal(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
  try {
    return LiteralReader(Lexer(text.substr(start)).run()).top();
  } catch (const Fail&) {
  } catch (const Error&) {
  }
  return std::nullopt;
}

std::optional<Value> eval_index_arithmetic(std::string_view text, const IndexNameValue& name_value) {
  // A text that begins with a space or a tab is not one expression.
  if (!text.empty() && (text[0] == ' ' || text[0] == '\t')) return std::nullopt;
  // A Fail or any Error thrown while lexing, reading or combining operands ends in nullopt.
  try {
    return ArithReader(Lexer(text).run(), name_value).top();
  } catch (const Fail&) {
  } catch (const Error&) {
  }
  return std::nullopt;
}

// Rounds integer division toward negative infinity. For -7 and 2, a / b gives -3 with remainder
// -1; the signs differ, so q becomes -4.
std::int64_t floor_divide(std::int64_t a, std::int64_t b) {
  if (b == 0) throw ZeroDivisionError("integer division or modulo by zero");
  // INT64_MIN / -1 has no 64-bit result, so it is refused before the division.
  if (a == INT64_MIN && b == -1) throw OverflowError("integer overflow in floor division");
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Reads a plain decimal integer with whitespace allowed around it: an optional sign, then digits
// with single underscores between them. " -1_000\n" gives -1000, while "1__0", "_1", "1_" and "-
// 1" give nullopt.
std::optional<Value> read_plain_int(std::string_view text) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f'); };
  std::size_t b = 0, e = text.size();
  while (b < e && space(text[b])) ++b;
  while (e > b && space(text[e - 1])) --e;
  std::string_view s = text.substr(b, e - b);
  bool negative = false;
  // Unlike the lexer, this accepts leading zeros, so "007" gives 7.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  std::string digits;
  bool last_underscore = true;  // no underscore first
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      digits += c;
      last_underscore = false;
    } else if (c == '_' && !last_underscore) {
      last_underscore = true;
    } else {
      return std::nullopt;
    }
  }
  if (digits.empty() || last_underscore) return std::nullopt;
  errno = 0;
  // The sign is restored before strtoll so that negative values reach down to INT64_MIN; anything
  // beyond 64 bits sets errno and gives nullopt.
  const long long v = std::strtoll(((negative ? "-" : "") + digits).c_str(), nullptr, 10);
  if (errno) return std::nullopt;
  return Value(static_cast<std::int64_t>(v));
}

// Tries three readers in turn: a literal, then arithmetic over names, then a plain integer. A text
// that none of them accepts is returned unchanged, and so is any index that is not a text.
Value SciPyCSCCodeGenerator::_eval_index(const Value& idx, const Value& env) {
  if (!env.is_map()) throw TypeError(std::string("env must be a dict, not '") + env.type_name() + "'");
  if (!idx.is_text()) return idx;
  const std::string& text = idx.as_text();
  // Literals are tried first, so "'a'" is the text a and "(1, 2)" is a tuple; neither is looked up
  // as names.
  if (auto v = read_index_literal(text)) return *v;
  // Names resolve to the env bindings first and only then to data_dict, so an iterator hides a
  // datum with the same name.
  const IndexNameValue names = [&](const std::string& name) -> std::optional<Value> {
    if (const Value* bound = env.as_map().find(Value(name))) return *bound;
    if (const Value* datum = data_dict.as_map().find(Value(name))) return *datum;
    return std::nullopt;
  };
  if (auto v = eval_index_arithmetic(text, names)) {
    // An integral double from the arithmetic becomes an int: a datum 2.5 in "x*2" gives 5.0, which
    // is returned as 5.
    if (v->is_double()) {
      const double d = v->as_double();
      if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18) return Value(static_cast<std::int64_t>(d));
    }
    return *v;
  }
  // Reached for texts the other readers refuse, such as "007", which the lexer rejects for its
  // leading zeros.
  if (auto v = read_plain_int(text)) return *v;
  // The text itself is kept as the index: " i+1" fails as a literal, and its leading space stops
  // the arithmetic reader.
  return idx;
}

}  // namespace ostrel::codegen
