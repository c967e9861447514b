/*
 * Implements the scripting language's value rules over SVal and the model's Value, with
 * conversions in the ECMAScript style. text_number is the shared path from text to number, used by
 * to_number, loose equality, parse_int and parse_float. number_text is the path back. Text
 * building runs through append_text, which hands block arrays to append_list (an explicit stack
 * with `joining` marks against cycles) and tuples to append_value; all three stop once the output
 * passes kMaxText. The remaining functions compare and test values, convert block values to and
 * from model values, read range and list sets by position, estimate memory and work, and evaluate
 * math functions.
 */
#include "frontend/script/script_values.h"

#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <limits>
#include <vector>

#include "core/int_range.h"

namespace ostrel::frontend::script {

// The shortest round-tripping digits come from to_chars and are then placed by the exponent. 1500
// gives "1.5e+03", digits "15" (k = 2), exp10 = 3, n = 4, and since k <= n <= 21 the result is
// "15" plus two zeros, "1500". 0.00123 gives n = -2, so "0.00123".
std::string number_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  if (d == 0) return "0";  // -0 too
  if (d < 0) return "-" + number_text(-d);
  // the shortest digits that read back, d.ddde[+-]x: the digits and the
  // power of ten n with d = 0.digits * 10^n
  char buf[40];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string sci(buf, p);
  const std::size_t e = sci.find('e');
  std::string digits;
  for (std::size_t i = 0; i < e; ++i)
    if (sci[i] != '.') digits += sci[i];
  int exp10 = 0;
  // from_chars does not take a leading '+', so it is skipped; a '-' is read as part of the number.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp10);
  const int k = static_cast<int>(digits.size());
  const int n = exp10 + 1;
  // plain decimals from 1e-6 up to 1e21, the exponent form outside them
  if (k <= n && n <= 21) return digits + std::string(static_cast<std::size_t>(n - k), '0');
  if (0 < n && n <= 21) return digits.substr(0, static_cast<std::size_t>(n)) + "." + digits.substr(static_cast<std::size_t>(n));
  // 0.000001 has n = -5 and prints as "0.000001"; 1e-7 has n = -6 and falls to the exponent form
  // below.
  if (-6 < n && n <= 0) return "0." + std::string(static_cast<std::size_t>(-n), '0') + digits;
  // The exponent is written without padding: 1.5e300 prints "1.5e+300", 1e-7 prints "1e-7".
  std::string out = digits.substr(0, 1);
  if (k > 1) out += "." + digits.substr(1);
  out += n - 1 < 0 ? "e-" : "e+";
  out += std::to_string(std::abs(n - 1));
  return out;
}

namespace {

// The white space a text read as a number may have around it: ASCII
// blanks and line ends, no-break space, the byte-order mark, the line and
// paragraph separators and the other Unicode space separators (UTF-8).
std::size_t space_at(const std::string& s, std::size_t i) {
  // Returns the byte width of the space starting at i, or 0 when none starts there; i must be
  // inside s.
  const auto c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  auto is = [&](const char* seq) { return s.compare(i, std::strlen(seq), seq) == 0; };
  if (is("\xC2\xA0")) return 2;                                                      // U+00A0
  if (is("\xEF\xBB\xBF") || is("\xE1\x9A\x80") || is("\xE2\x80\xAF") || is("\xE2\x81\x9F") ||
      is("\xE3\x80\x80") || is("\xE2\x80\xA8") || is("\xE2\x80\xA9"))
    return 3;                                                                        // FEFF 1680 202F 205F 3000 2028 2029
  if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80) {
    const auto c2 = static_cast<unsigned char>(s[i + 2]);
    if (c2 >= 0x80 && c2 <= 0x8A) return 3;                                          // U+2000..U+200A
  }
  return 0;
}

// Letters give 10 to 35 in either case. Anything else gives 99, which is at least every base up to
// 36, so digit loops stop there.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

}  // namespace

// " 12 " gives 12, "" or all spaces gives 0, "0x1F" gives 31, "-0x1F" gives NaN (a prefix takes no
// sign), "1e999" gives Infinity, and "12px" gives NaN.
double text_number(const std::string& text) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  std::size_t b = 0;
  std::size_t e = text.size();
  while (b < e) {
    const std::size_t w = space_at(text, b);
    if (!w) break;
    b += w;
  }
  while (e > b) {
    // a space ends at e when one starts 1, 2 or 3 bytes before it
    std::size_t w = 0;
    // A space is 1 to 3 bytes, so each width is tried back from e and taken when a space of
    // exactly that width starts there.
    for (std::size_t back = 1; back <= 3 && back <= e - b && !w; ++back)
      if (space_at(text, e - back) == back) w = back;
    if (!w) break;
    e -= w;
  }
  const std::string s = text.substr(b, e - b);
  if (s.empty()) return 0;
  // 0x, 0o, 0b: digits of that base, no sign
  if (s.size() > 2 && s[0] == '0') {
    // OR with 0x20 lowercases an ASCII letter, so "0X" matches like "0x".
    const char m = static_cast<char>(s[1] | 0x20);
    const int base = m == 'x' ? 16 : m == 'o' ? 8 : m == 'b' ? 2 : 0;
    if (base) {
      double v = 0;
      for (std::size_t i = 2; i < s.size(); ++i) {
        const int dv = digit_value(s[i]);
        // Any byte that is not a digit of the base makes the whole text NaN: "0b12" gives NaN.
        // "0x" alone is too short for this path, and the decimal path then rejects it.
        if (dv >= base) return kNaN;
        v = v * base + dv;
      }
      return v;
    }
  }
  std::size_t i = 0;
  const bool negative = s[0] == '-';
  if (s[0] == '+' || s[0] == '-') ++i;
  // Only an exact match counts: "+Infinity" is Infinity, "Infinityx" falls through and fails.
  if (s.compare(i, std::string::npos, "Infinity") == 0)
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  // digits [. digits] [e [+-] digits], with a digit before or after the point
  const std::size_t start = i;
  std::size_t whole = 0;
  std::size_t fraction = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++whole;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++fraction;
  }
  // A digit is needed on at least one side of the point: "." gives NaN, "5." gives 5, ".5" gives
  // 0.5.
  if (whole + fraction == 0) return kNaN;
  const std::size_t mantissa_end = i;
  long long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    std::size_t n = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      // The exponent stops growing past 100000; it already lies far outside a double's range.
      if (exponent < 100000) exponent = exponent * 10 + (s[i] - '0');
      ++i, ++n;
    }
    if (n == 0) return kNaN;
    if (exp_negative) exponent = -exponent;
  }
  if (i != s.size()) return kNaN;
  double v = 0;
  const auto [p, ec] = std::from_chars(s.data() + start, s.data() + s.size(), v);
  // from_chars gives no usable value when out of range, so the sign of the power of ten of the
  // first nonzero digit decides. "123e400" has its first digit at place 3, 3 + 400 > 0, so
  // Infinity; "1e-400" gives 1 - 400 <= 0, so 0.
  if (ec == std::errc::result_out_of_range) {
    // too large or too small for a double: the power of ten of its first
    // digit tells which
    long long first = -1;
    long long place = static_cast<long long>(whole);
    for (std::size_t j = start; j < mantissa_end && first < 0; ++j) {
      if (s[j] == '.') continue;
      if (s[j] != '0') first = place;
      --place;
    }
    v = first >= 0 && first + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || p != s.data() + s.size()) {
    return kNaN;
  }
  return negative ? -v : v;
}

// A truth is its 0 or 1, and a date its milliseconds. A block array converts through its joined
// text: [5] gives 5, [1,2] gives "1,2", which is NaN.
double to_number(const SVal& v) {
  switch (v.kind) {
    case SVal::Number:
    case SVal::Bool: return v.num;
    case SVal::Null: return 0;
    case SVal::Object: return is_date(v) ? v.num : std::numeric_limits<double>::quiet_NaN();
    case SVal::Text: return text_number(v.text);
    case SVal::List: return text_number(text_of(v));
    default: return std::numeric_limits<double>::quiet_NaN();
  }
}

// The unsigned result reinterpreted as signed: 2147483648 becomes -2147483648, 4294967295 becomes
// -1.
std::int32_t to_int32(double d) {
  const std::uint32_t u = to_uint32(d);
  return u >= 0x80000000u ? static_cast<std::int32_t>(static_cast<std::int64_t>(u) - 0x100000000LL)
                          : static_cast<std::int32_t>(u);
}

// Truncates, then wraps modulo 2^32, shifting negatives up: -1 gives 4294967295; NaN and
// infinities give 0.
std::uint32_t to_uint32(double d) {
  if (!std::isfinite(d)) return 0;
  const double m = std::fmod(std::trunc(d), 4294967296.0);
  return static_cast<std::uint32_t>(m < 0 ? m + 4294967296.0 : m);
}

// '&' and '|' select their operation and any other op gives xor; with operands wrapped to 32 bits,
// 4294967297 & 1 is 1.
double bit_operation(char op, double x, double y) {
  const std::int32_t a = to_int32(x), b = to_int32(y);
  return static_cast<double>(op == '&' ? (a & b) : op == '|' ? (a | b) : (a ^ b));
}

SVal clock_date() {
  SVal d = SVal::object("Date");
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // Milliseconds since the system clock's epoch.
  d.num = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  return d;
}

bool is_date(const SVal& v) { return v.kind == SVal::Object && v.text == "Date"; }

namespace {

// The text after its leading white space (as text_number drops it).
std::string after_space(const std::string& text) {
  std::size_t b = 0;
  while (b < text.size()) {
    const std::size_t w = space_at(text, b);
    if (!w) break;
    b += w;
  }
  return text.substr(b);
}

bool is_decimal(char c) { return c >= '0' && c <= '9'; }

// The bytes of the UTF-8 character that starts with byte c (1 for a stray byte).
std::size_t utf8_width(unsigned char c) { return c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1; }

}  // namespace

// Reads the longest run of valid digits after spaces and a sign: "12px" gives 12, "" gives NaN. A
// radix of 0 means 10 with "0x" allowed; radix 16 also skips "0x"; other radices from 2 to 36 take
// no prefix, and one outside that range gives NaN.
double parse_int(const std::string& text, std::int32_t radix) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const std::string s = after_space(text);
  std::size_t i = 0;
  const bool negative = i < s.size() && s[i] == '-';
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  int base = radix;
  bool strip_prefix = true;
  if (base != 0) {
    if (base < 2 || base > 36) return kNaN;
    strip_prefix = base == 16;
  } else {
    base = 10;
  }
  if (strip_prefix && i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    i += 2;
    base = 16;
  }
  const std::size_t start = i;
  while (i < s.size() && digit_value(s[i]) < base) ++i;
  if (i == start) return kNaN;
  double v = 0;
  if (base == 10) {
    // The run holds decimal digits only, so text_number reads it as a plain decimal.
    v = text_number(s.substr(start, i - start));  // rounded once, however many digits
  } else {
    // In other bases the value is accumulated in a double, step by step.
    for (std::size_t k = start; k < i; ++k) v = v * base + digit_value(s[k]);
  }
  return negative ? -v : v;
}

// Reads the longest decimal prefix: "3.5kg" gives 3.5, "5." gives 5, "1e" gives 1 (an exponent
// counts only with digits), "-Infinityx" gives -Infinity. text_number then converts the prefix,
// sign included.
double parse_float(const std::string& text) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const std::string s = after_space(text);
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (s.compare(i, 8, "Infinity") == 0) return text_number(s.substr(0, i + 8));
  std::size_t digits = 0;
  while (i < s.size() && is_decimal(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    std::size_t k = i + 1;
    std::size_t fraction = 0;
    while (k < s.size() && is_decimal(s[k])) ++k, ++fraction;
    // A point with no digit on either side is not consumed, and the text then gives NaN.
    if (digits + fraction > 0) i = k;
    digits += fraction;
  }
  if (digits == 0) return kNaN;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t k = i + 1;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
    if (k < s.size() && is_decimal(s[k])) {
      while (k < s.size() && is_decimal(s[k])) ++k;
      i = k;
    }
  }
  return text_number(s.substr(0, i));
}

// Counts UTF-16 units: a four-byte character counts 2 and any other character 1, so "ab" plus one
// four-byte character has length 4.
std::size_t text_length(const std::string& text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t w = utf8_width(static_cast<unsigned char>(text[i]));
    n += w == 4 ? 2 : 1;
    i += w;
  }
  return n;
}

// The index is in UTF-16 units; NaN counts as 0 and fractions are truncated. A negative index or
// one past the end gives "". Either unit of a four-byte character gives a fixed three-byte text
// instead of half the character.
std::string char_at(const std::string& text, double k) {
  if (std::isnan(k)) k = 0;
  k = std::trunc(k);
  if (k < 0) return "";
  double unit = 0;
  for (std::size_t i = 0; i < text.size();) {
    // Clamped so a character cut short at the end of the text is not read past its last byte.
    const std::size_t w = std::min(utf8_width(static_cast<unsigned char>(text[i])), text.size() - i);
    const double units = w == 4 ? 2 : 1;
    if (k < unit + units) return w == 4 ? std::string("\xEF\xBF\xBD") : text.substr(i, w);
    unit += units;
    i += w;
  }
  return "";
}

// A limit of 0 gives nothing. An empty separator splits into UTF-8 characters. Otherwise empty
// pieces are kept: "a,,b" gives ["a","","b"], "" gives [""], and "a,b,c" with limit 2 gives
// ["a","b"].
std::vector<std::string> split_text(const std::string& text, const std::string& separator, std::uint32_t limit) {
  std::vector<std::string> out;
  if (limit == 0) return out;
  if (separator.empty()) {
    for (std::size_t i = 0; i < text.size() && out.size() < limit;) {
      const std::size_t w = std::min(utf8_width(static_cast<unsigned char>(text[i])), text.size() - i);
      out.push_back(text.substr(i, w));
      i += w;
    }
    return out;
  }
  std::size_t from = 0;
  while (out.size() < limit) {
    const std::size_t at = text.find(separator, from);
    if (at == std::string::npos) {
      out.push_back(text.substr(from));
      break;
    }
    out.push_back(text.substr(from, at - from));
    from = at + separator.size();
  }
  return out;
}

namespace {

void append_text(const SVal& v, std::string& out, std::size_t& visited, const ModelInfo* info);

// Appends a model value held in a tuple: a number, a text, a tuple of type
// `type` as <a b>, a set (`is_set`, or a list) as {a b}. The fields of a
// tuple are known by its type when `info` is given; without it a tuple in a
// tuple is written as a tuple.
void append_value(const Value& x, const TypeInfo& type, bool is_set, std::string& out, int depth,
                  const ModelInfo* info) {
  // Nothing is added once the output passes kMaxText; sequences nested deeper than 32 write
  // nothing.
  if (out.size() > kMaxText) return;
  if (x.is_number()) {
    out += number_text(x.as_double());
  } else if (x.is_text()) {
    out += x.as_text();
  } else if (x.is_sequence() && depth <= 32) {
    const std::vector<FieldInfo>* fields = nullptr;
    // A list is always written as a set. Field types are looked up only for a tuple type when
    // `info` is given.
    is_set = is_set || x.is_list();
    if (!is_set && info && type.base == BaseType::Tuple)
      if (auto it = info->tuple_types.find(type.tuple); it != info->tuple_types.end()) fields = &it->second;
    out += is_set ? "{" : "<";
    const ValueVector& items = x.is_list() ? x.as_list() : x.as_tuple();
    for (std::size_t k = 0; k < items.size() && out.size() <= kMaxText; ++k) {
      if (k) out += " ";
      if (is_set) {
        // Every set element is written with the set's own type.
        append_value(items[k], type, false, out, depth + 1, info);
      } else if (fields && k < fields->size()) {
        append_value(items[k], (*fields)[k].type, (*fields)[k].is_set, out, depth + 1, info);
      } else {
        append_value(items[k], TypeInfo{}, false, out, depth + 1, info);
      }
    }
    out += is_set ? "}" : ">";
  } else if (!x.is_sequence()) {
    out += x.str();
  }
}

// The elements of an array of the block joined by commas, as the language
// writes an array: undefined and null as nothing, an array inside another
// by its own elements, and an array met again inside itself as nothing
// (the language's answer to an array that holds itself). Gone over with a
// stack of its own, so that arrays nested however deep join without
// deepening the machine's.
void append_list(const ScriptArray& root, std::string& out, std::size_t& visited, const ModelInfo* info) {
  struct Frame {
    const ScriptArray* list;
    std::size_t next;
  };
  // `joining` marks the arrays on the current path, so an array that holds itself adds nothing at
  // the inner point.
  if (root.joining) return;  // already being joined further out
  std::vector<Frame> stack;
  // the arrays still open are unmarked however the join ends
  struct Unmark {
    std::vector<Frame>& stack;
    ~Unmark() {
      for (const Frame& f : stack) f.list->joining = false;
    }
  } unmark{stack};
  root.joining = true;
  stack.push_back({&root, 0});
  while (!stack.empty() && out.size() <= kMaxText) {
    Frame& top = stack.back();
    // A finished array is unmarked, so the same array met again beside itself, not inside itself,
    // is joined again.
    if (top.next == top.list->items.size()) {
      top.list->joining = false;
      stack.pop_back();
      continue;
    }
    const std::size_t k = top.next++;
    const SVal& x = top.list->items[k];
    ++visited;
    // The comma comes before every element but the first, including empty ones: [1, null, 3] gives
    // "1,,3".
    if (k) out += ",";
    if (x.kind == SVal::Undefined || x.kind == SVal::Null) continue;
    // A nested array is joined in place, so [1,[2,3]] gives "1,2,3".
    if (x.kind == SVal::List) {
      if (!x.list->joining) {
        stack.push_back({x.list.get(), 0});
        x.list->joining = true;
      }
      continue;
    }
    append_text(x, out, visited, info);
  }
}

// Appends the text of `v`, stopping once `out` is longer than the longest
// text a block may build (the caller refuses it then). `visited` counts the
// elements of arrays gone over (those that add no text too).
void append_text(const SVal& v, std::string& out, std::size_t& visited, const ModelInfo* info) {
  if (out.size() > kMaxText) return;
  switch (v.kind) {
    case SVal::Undefined: out += "undefined"; return;
    case SVal::Null: out += "null"; return;
    case SVal::Bool: out += v.num != 0 ? "true" : "false"; return;
    case SVal::Number: out += number_text(v.num); return;
    case SVal::Text: out += v.text; return;
    case SVal::Tuple: append_value(v.value, v.type, false, out, 0, info); return;
    // Elements are separated by spaces inside braces, each converted with the set's type; this
    // serves range sets and list sets alike.
    case SVal::Set: {
      out += "{";
      const std::size_t n = set_size(v);
      for (std::size_t k = 0; k < n && out.size() <= kMaxText; ++k) {
        if (k) out += " ";
        append_text(from_value(set_item(v, k), v.type), out, visited, info);
      }
      out += "}";
      return;
    }
    case SVal::List: append_list(*v.list, out, visited, info); return;
    case SVal::Array: out += "[" + v.text + "]"; return;
    case SVal::Object:
    case SVal::Method: out += v.text; return;
  }
}

}  // namespace

std::string text_of(const SVal& v, std::size_t* visited, const ModelInfo* info) {
  // A text is returned as is, and *visited is left untouched in that case.
  if (v.kind == SVal::Text) return v.text;
  std::string out;
  std::size_t n = 0;
  append_text(v, out, n, info);
  if (visited) *visited = n;
  return out;
}

std::string describe(const SVal& v, const ModelInfo* info) {
  switch (v.kind) {
    case SVal::Text: return Value(v.text).repr();
    case SVal::Tuple: return "the tuple " + text_of(v, nullptr, info);
    case SVal::Set: return v.text.empty() ? "the set " + text_of(v, nullptr, info) : "the set '" + v.text + "'";
    case SVal::Array: return "the array '" + v.text + "'";
    case SVal::List: return "an array of the block";
    case SVal::Object: return is_date(v) ? "a date ('new Date()')" : "'" + v.text + "'";
    case SVal::Method: return "the function '" + v.text + "'";
    default: return text_of(v);
  }
}

// 0 and NaN are false, and so is the empty text; every set, array and object is true, even an
// empty one.
bool truth(const SVal& v) {
  switch (v.kind) {
    case SVal::Undefined:
    case SVal::Null: return false;
    case SVal::Bool:
    case SVal::Number: return v.num != 0 && !std::isnan(v.num);
    case SVal::Text: return !v.text.empty();
    default: return true;
  }
}

bool equal(const SVal& a, const SVal& b, bool strict) {
  bool an = a.kind == SVal::Number || a.kind == SVal::Bool;
  bool bn = b.kind == SVal::Number || b.kind == SVal::Bool;
  // Truths compare as numbers, so loosely true == 1; strict comparison also needs the same kind.
  if (an && bn) return (!strict || a.kind == b.kind) && a.num == b.num;
  bool a_none = a.kind == SVal::Undefined || a.kind == SVal::Null;
  bool b_none = b.kind == SVal::Undefined || b.kind == SVal::Null;
  // Loosely, null and undefined equal each other and nothing else, so null == 0 is false.
  if (a_none || b_none) return strict ? a.kind == b.kind : a_none && b_none;
  // loosely, a text and a number (or a truth) compare as numbers: "1" == 1,
  // " 1 " == 1, "" == 0, "1e3" == 1000
  if (!strict && an && b.kind == SVal::Text) return a.num == text_number(b.text);
  if (!strict && bn && a.kind == SVal::Text) return text_number(a.text) == b.num;
  // Past this point, differing kinds are never equal, even loosely.
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case SVal::Text:
    case SVal::Object:
    case SVal::Method: return a.text == b.text;
    case SVal::Tuple: return a.value == b.value;
    case SVal::Set:
      // Two ranges compare by their text; a range never equals a list set.
      if (a.is_range || b.is_range) return a.is_range == b.is_range && a.text == b.text;
      return a.value.same_object(b.value) || (!a.text.empty() && a.text == b.text);
    case SVal::Array: return a.text == b.text && a.path == b.path;
    // Block arrays are equal only when they are the same array, not when their elements match.
    case SVal::List: return a.list == b.list;
    default: return false;
  }
}

// `holds` names what the model type takes, for messages. An integer needs an integral number or a
// truth: 2.0 gives 2, 2.5 gives nothing. A float refuses NaN and infinities, a text needs a text,
// and a tuple needs the same tuple type.
std::optional<Value> model_value_of(const SVal& v, const TypeInfo& type, std::string& holds) {
  switch (type.base) {
    case BaseType::Int:
      holds = "integers";
      // a truth is the number 0 or 1, as ECMAScript's ToNumber makes it
      if (v.kind == SVal::Bool) return Value(static_cast<std::int64_t>(v.num));
      if (std::int64_t whole = 0; v.kind == SVal::Number && is_integral_double(v.num, whole)) return Value(whole);
      return std::nullopt;
    case BaseType::Float:
      holds = "numbers";
      if (v.kind == SVal::Bool || (v.kind == SVal::Number && std::isfinite(v.num))) return Value(v.num);
      return std::nullopt;
    case BaseType::String:
      holds = "texts";
      if (v.kind == SVal::Text) return Value(v.text);
      return std::nullopt;
    case BaseType::Tuple:
      holds = "tuples of type '" + type.tuple + "'";
      if (v.kind == SVal::Tuple && v.type.tuple == type.tuple) return v.value;
      return std::nullopt;
    default:
      holds.clear();
      return std::nullopt;
  }
}

// Any other model value gives a default-made SVal.
SVal from_value(const Value& v, const TypeInfo& type) {
  SVal out;
  if (v.is_number()) return SVal::number(v.as_double());
  if (v.is_text()) return SVal::string(v.as_text());
  if (v.is_tuple()) {
    out.kind = SVal::Tuple;
    out.value = v;
    out.type = type;
    return out;
  }
  if (v.is_list()) {
    out.kind = SVal::Set;
    out.value = v;
    out.type = type;
    return out;
  }
  return out;
}

// The set holds no elements; its size and items are computed from lo and hi.
SVal range_set(std::int64_t lo, std::int64_t hi) {
  SVal v;
  v.kind = SVal::Set;
  v.type.base = BaseType::Int;
  v.is_range = true;
  v.lo = lo;
  v.hi = hi;
  return v;
}

std::size_t set_size(const SVal& set) {
  if (!set.is_range) return set.value.size();
  std::int64_t n = range_length(set.lo, set.hi);
  // A length of 0 or below gives an empty set.
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

Value set_item(const SVal& set, std::size_t k) {
  if (!set.is_range) return set.value.as_list()[k];
  // Added in unsigned arithmetic so no signed overflow occurs: lo = -2, k = 3 gives 1; k must be
  // below set_size.
  return Value(static_cast<std::int64_t>(static_cast<std::uint64_t>(set.lo) + k));
}

std::ptrdiff_t range_position(std::int64_t lo, std::int64_t hi, const Value& key) {
  if (!key.is_int()) return -1;
  std::int64_t i = key.as_int();
  if (i < lo || i > hi) return -1;
  // Unsigned difference, so a range spanning all int64 values still gives its index: lo = -2, key
  // 1 gives 3.
  return static_cast<std::ptrdiff_t>(static_cast<std::uint64_t>(i) - static_cast<std::uint64_t>(lo));
}

// A rough memory estimate. A tuple holding 1 and "ab" counts 80 + (8 + 16) + (8 + 64) = 176 bytes.
std::size_t bytes_of(const Value& v) {
  // with what the allocator adds: a text or a tuple is an object of its own
  // (and a text longer than a few characters a buffer of its own)
  if (v.is_text()) return 64 + (v.as_text().size() > 15 ? v.as_text().size() + 32 : 0);
  if (v.is_tuple()) {
    std::size_t n = 80;
    for (const Value& f : v.as_tuple()) n += 8 + bytes_of(f);
    return n;
  }
  if (v.is_list()) {
    std::size_t n = 80;
    for (const Value& x : v.as_list()) n += 8 + bytes_of(x);
    return n;
  }
  return 16;
}

// Text bytes plus 8 per list element; numbers count nothing.
std::size_t work_of(const Value& v) {
  if (v.is_text()) return v.as_text().size();
  std::size_t n = 0;
  if (v.is_tuple())
    for (const Value& f : v.as_tuple()) n += work_of(f);
  if (v.is_list())
    for (const Value& x : v.as_list()) n += 8 + work_of(x);
  return n;
}

std::size_t bytes_of(const SVal& v) {
  std::size_t n = sizeof(SVal) + v.text.size();
  if (v.kind == SVal::Tuple) n += bytes_of(v.value);
  return n;  // a set or an array is held by reference: counted where it is made
}

// An integral number becomes an integer key, so 2.0 and 2 find the same entry. Other kinds give
// false and leave `out` unchanged.
bool to_key(const SVal& v, Value& out) {
  switch (v.kind) {
    case SVal::Number:
      if (std::int64_t whole = 0; is_integral_double(v.num, whole)) {
        out = Value(whole);
      } else {
        out = Value(v.num);
      }
      return true;
    case SVal::Text: out = Value(v.text); return true;
    case SVal::Tuple: out = v.value; return true;
    default: return false;
  }
}

// Returns false only for an unknown name. For a known name with wrong arguments it returns true,
// sets `error` and leaves `out` unchanged, so the caller must check `error`.
bool math_function(const std::string& name, const std::vector<SVal>& args, SVal& out, std::string& error) {
  using Fn = double (*)(double);
  static const std::pair<const char*, Fn> unary[] = {
      {"abs", [](double x) { return std::fabs(x); }},    {"ceil", [](double x) { return std::ceil(x); }},
      {"floor", [](double x) { return std::floor(x); }}, {"round", [](double x) { return std::floor(x + 0.5); }},
      {"sqrt", [](double x) { return std::sqrt(x); }},   {"exp", [](double x) { return std::exp(x); }},
      {"log", [](double x) { return std::log(x); }},     {"ln", [](double x) { return std::log(x); }},
      {"trunc", [](double x) { return std::trunc(x); }}, {"ftoi", [](double x) { return std::trunc(x); }}, {"sin", [](double x) { return std::sin(x); }},
      {"cos", [](double x) { return std::cos(x); }},     {"tan", [](double x) { return std::tan(x); }},
      {"atan", [](double x) { return std::atan(x); }}};
  // Truths count as numbers here, so their 0 or 1 is used.
  auto number_args = [&](std::size_t lo, std::size_t hi) {
    if (args.size() < lo || args.size() > hi) {
      error = "'" + name + "' takes " + (lo == hi ? std::to_string(lo) : std::to_string(lo) + " or more") +
              " argument(s), not " + std::to_string(args.size());
      return false;
    }
    for (const SVal& a : args) {
      if (a.kind != SVal::Number && a.kind != SVal::Bool) {
        error = "'" + name + "' takes numbers, not " + describe(a);
        return false;
      }
    }
    return true;
  };
  for (const auto& [n, fn] : unary) {
    if (name != n) continue;
    if (number_args(1, 1)) out = SVal::number(fn(args[0].num));
    return true;
  }
  if (name == "pow") {
    if (number_args(2, 2)) out = SVal::number(std::pow(args[0].num, args[1].num));
    return true;
  }
  if (name == "atan2") {
    if (number_args(2, 2)) out = SVal::number(std::atan2(args[0].num, args[1].num));
    return true;
  }
  if (name == "min" || name == "max") {
    // Any number of arguments: min() gives Infinity, max() gives -Infinity, and a NaN argument
    // makes the result NaN.
    if (!number_args(0, std::numeric_limits<std::size_t>::max())) return true;
    bool is_min = name == "min";
    double r = is_min ? INFINITY : -INFINITY;
    for (const SVal& a : args) {
      if (std::isnan(a.num)) {
        r = NAN;
        break;
      }
      r = is_min ? std::min(r, a.num) : std::max(r, a.num);
    }
    out = SVal::number(r);
    return true;
  }
  return false;
}

}  // namespace ostrel::frontend::script
