/*
 * Implements Value, a shared, reference-counted dynamic value whose kinds carry the host runtime's
 * type names, and Map, the insertion-ordered dictionary behind its dict kind. Text forms come in
 * two flavours sharing one recursive writer (append_form): repr(), and literal(), which differs
 * only in writing nan and infinities as float(...) calls for scripts. Equality, hash and compare
 * treat bools, ints and floats as one family, so 1, True and 1.0 are equal and hash alike, which
 * Map relies on for keys. A Map up to kIndexFrom entries is searched linearly; past that an
 * open-addressing index of (hash, position+1) slots is built lazily on the first lookup and
 * dropped whenever positions shift (erase, assignment), to be rebuilt on demand.
 */
#include "core/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/errors.h"

namespace ostrel {

namespace {

// An inclusive range of code points; the included table must be sorted by lo and not overlap,
// since printable() binary-searches it.
struct CodeRange {
  char32_t lo, hi;
};
constexpr CodeRange kNonPrintable[] = {
#include "core/unicode_nonprintable.inc"
};

// ASCII decides directly; above that, upper_bound finds the first range starting after cp, and the
// range before it is the only one that can hold cp. When cp lies before every range, upper_bound
// returns the start and cp counts as printable.
bool printable(char32_t cp) {
  if (cp < 0x20) return false;
  if (cp < 0x7F) return true;
  const auto* end = std::end(kNonPrintable);
  const auto* it = std::upper_bound(std::begin(kNonPrintable), end, cp,
                                    [](char32_t c, const CodeRange& r) { return c < r.lo; });
  if (it == std::begin(kNonPrintable)) return true;
  --it;
  return !(cp >= it->lo && cp <= it->hi);
}

// Decodes one UTF-8 sequence at s[i]; returns the length, or 0 when invalid.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp) {
  // The lead byte's pattern gives the length and its payload bits; continuation bytes then add six
  // bits each.
  unsigned char c = static_cast<unsigned char>(s[i]);
  std::size_t n;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07;
  } else {
    // A continuation byte or 0xF8..0xFF as lead is no sequence; the caller escapes that single
    // byte.
    return 0;
  }
  // A sequence cut short by the end of the text is invalid as a whole, so only its lead byte is
  // escaped and decoding resumes at the next byte.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Overlong forms are refused after assembly (C0 80 gives 0, below 0x80 for two bytes), and so is
  // anything above U+10FFFF, which also catches leads F5..F7 (F5 80 80 80 gives 0x140000).
  if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return 0;
  return n;
}

// Writes exactly `width` lowercase hex digits, most significant first; higher bits are dropped,
// e.g. v = 0x7, width 2 gives "07".
void append_hex(std::string& out, unsigned long v, int width) {
  static const char* digits = "0123456789abcdef";
  for (int k = width - 1; k >= 0; --k) out += digits[(v >> (4 * k)) & 0xF];
}

// Declared ahead because append_items and append_form call each other for nested containers.
void append_form(std::string& out, const Value& v, bool script_literal);

void append_items(std::string& out, const ValueVector& items, bool script_literal) {
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k) out += ", ";
    append_form(out, items[k], script_literal);
  }
}

// repr() (or, for a script, literal()) of v appended to out.
void append_form(std::string& out, const Value& v, bool script_literal) {
  switch (v.kind()) {
    // 24 bytes hold int64's longest form, "-9223372036854775808" (20 characters).
    case Value::Kind::Int: {
      char buf[24];
      const auto res = std::to_chars(buf, buf + sizeof buf, v.as_int());
      out.append(buf, res.ptr);
      break;
    }
    // Floats are the only leaf whose form differs between repr and literal (nan and infinities).
    case Value::Kind::Double:
      if (script_literal) {
        append_literal_double(out, v.as_double());
      } else {
        append_repr_double(out, v.as_double());
      }
      break;
    case Value::Kind::Text:
      append_repr_text(out, v.as_text());
      break;
    case Value::Kind::List:
      out += '[';
      append_items(out, v.as_list(), script_literal);
      out += ']';
      break;
    // A one-item tuple takes a trailing comma, "(1,)", to read as a tuple rather than a
    // parenthesised value; an empty one gives "()".
    case Value::Kind::Tuple: {
      const auto& items = v.as_tuple();
      out += '(';
      append_items(out, items, script_literal);
      if (items.size() == 1) out += ',';
      out += ')';
      break;
    }
    // Entries come out in the Map's insertion order.
    case Value::Kind::Map: {
      out += '{';
      bool first = true;
      for (const auto& [k, x] : v.as_map()) {
        if (!first) out += ", ";
        first = false;
        append_form(out, k, script_literal);
        out += ": ";
        append_form(out, x, script_literal);
      }
      out += '}';
      break;
    }
    // None and Bool fall here; repr gives "None", "True" or "False", which serve as literals too.
    default:
      out += v.repr();
      break;
  }
}

std::string container_text(const Value& v, bool script_literal) {
  std::string out;
  append_form(out, v, script_literal);
  return out;
}

// Only the six ASCII white-space characters are trimmed; other Unicode spaces stay and make a
// number's text invalid.
std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// Depth-first search of list, tuple and map values (map keys are not searched) for a text equal to
// `text`; a non-text `text` never matches, as text equality needs both sides to be texts.
bool mentions_text(const Value& tree, const Value& text) {
  if (tree.is_text()) return tree == text;
  if (tree.is_map()) {
    for (const auto& [key, item] : tree.as_map())
      if (mentions_text(item, text)) return true;
  } else if (tree.is_list() || tree.is_tuple()) {
    for (const Value& item : tree.items())
      if (mentions_text(item, text)) return true;
  }
  return false;
}

bool is_integral_double(double d, std::int64_t& out) {
  // Exact range of int64 as doubles: [-2^63, 2^63).
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return false;
  if (std::trunc(d) != d) return false;
  out = static_cast<std::int64_t>(d);
  return true;
}

// ---------------------------------------------------------------- text forms

std::string repr_double(double d) {
  std::string out;
  append_repr_double(out, d);
  return out;
}

// to_chars in scientific form without a precision yields the shortest digits that read back as the
// same double; they are then laid out as the host's repr does. Example 1234.5: "1.2345e+03" gives
// digits "12345", exp10 3, decpt 4, and the last branch writes "1234.5".
void append_repr_double(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "nan";
    return;
  }
  if (std::isinf(d)) {
    out += d > 0 ? "inf" : "-inf";
    return;
  }
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const char* p = buf;
  const char* const end = res.ptr;
  // The sign is written first so the digit parsing below sees an unsigned mantissa.
  if (p < end && *p == '-') {
    out += '-';
    ++p;
  }
  // to_chars writes an exponent in scientific form; the e < end test below only guards the parse.
  const char* const e = std::find(p, end, 'e');
  // the mantissa's digits (at most 17), and the exponent
  char digits[32];
  int nd = 0;
  for (const char* q = p; q < e && nd < 32; ++q)
    if (*q != '.') digits[nd++] = *q;
  int exp10 = 0;
  if (e < end) {
    const char* q = e + 1;
    const bool negative = q < end && *q == '-';
    if (q < end && (*q == '-' || *q == '+')) ++q;
    for (; q < end; ++q) exp10 = exp10 * 10 + (*q - '0');
    if (negative) exp10 = -exp10;
  }
  // strip trailing zeros of the mantissa (to_chars gives none, but 0 gives "0")
  while (nd > 1 && digits[nd - 1] == '0') --nd;
  // decpt is where the decimal point falls counted from the first digit: 1.2345e+03 has it after
  // digit 4.
  const int decpt = exp10 + 1;
  // Tested only after the sign was written, so -0.0 comes out as "-0.0".
  if (d == 0.0) {
    out += "0.0";
    return;
  }
  // Exponent form outside 1e-4 <= |d| < 1e16, with at least two exponent digits: 0.00001 (decpt
  // -4) gives "1e-05", 1e16 (decpt 17) gives "1e+16", while 1e15 (decpt 16) stays fixed.
  if (decpt <= -4 || decpt > 16) {
    out += digits[0];
    if (nd > 1) {
      out += '.';
      out.append(digits + 1, static_cast<std::size_t>(nd - 1));
    }
    const int ex = decpt - 1;
    out += 'e';
    out += ex < 0 ? '-' : '+';
    const int ae = ex < 0 ? -ex : ex;
    if (ae < 10) out += '0';
    char num[8];
    const auto r = std::to_chars(num, num + sizeof num, ae);
    out.append(num, r.ptr);
  } else if (decpt <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-decpt), '0');
    out.append(digits, static_cast<std::size_t>(nd));
  } else if (decpt >= nd) {
    out.append(digits, static_cast<std::size_t>(nd));
    out.append(static_cast<std::size_t>(decpt - nd), '0');
    out += ".0";
  } else {
    out.append(digits, static_cast<std::size_t>(decpt));
    out += '.';
    out.append(digits + decpt, static_cast<std::size_t>(nd - decpt));
  }
}

// nan and infinities have no literal in repr form ("nan" would read as a name), so scripts get
// float('nan'), float('inf') or -float('inf'); finite values match repr.
void append_literal_double(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "float('nan')";
  } else if (std::isinf(d)) {
    out += d > 0 ? "float('inf')" : "-float('inf')";
  } else {
    append_repr_double(out, d);
  }
}

std::string literal_double(double d) {
  if (std::isnan(d)) return "float('nan')";
  if (std::isinf(d)) return d > 0 ? "float('inf')" : "-float('inf')";
  return repr_double(d);
}

std::string repr_text(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  append_repr_text(out, s);
  return out;
}

// The quote is a single quote unless the text holds a single quote and no double quote: it's
// becomes "it's"; with both kinds present, single quotes are used and escaped.
void append_repr_text(std::string& out, std::string_view s) {
  // Plain printable ASCII without quotes or backslashes stands as it is.
  bool plain = true;
  for (char ch : s) {
    // Bytes 0x80 and above fail here whether char is signed (negative, below 0x20) or unsigned
    // (above 0x7E), so all non-ASCII text takes the slow path.
    if (ch < 0x20 || ch > 0x7E || ch == '\'' || ch == '\\') {
      plain = false;
      break;
    }
  }
  if (plain) {
    out += '\'';
    out.append(s);
    out += '\'';
    return;
  }
  bool has_single = s.find('\'') != std::string_view::npos;
  bool has_double = s.find('"') != std::string_view::npos;
  char quote = (has_single && !has_double) ? '"' : '\'';
  out += quote;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t n = decode_utf8(s, i, cp);
    if (n == 0) {  // not UTF-8: show the raw byte escaped
      out += "\\x";
      append_hex(out, static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    // Only the chosen quote is escaped; the other quote character is written plainly.
    if (cp == static_cast<char32_t>(quote) || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp < 0x20 || cp == 0x7F) {
      out += "\\x";
      append_hex(out, cp, 2);
    } else if (cp < 0x7F || printable(cp)) {
      out.append(s.substr(i, n));
    } else if (cp <= 0xFF) {
      out += "\\x";
      append_hex(out, cp, 2);
    } else if (cp <= 0xFFFF) {
      out += "\\u";
      append_hex(out, cp, 4);
    } else {
      out += "\\U";
      append_hex(out, cp, 8);
    }
    i += n;
  }
  out += quote;
}

// ---------------------------------------------------------------- Value

Value::Value(std::shared_ptr<Map> m) : v_(std::move(m)) {}

// A list box is shared and mutable; copies of the Value see the same items.
Value Value::list(ValueVector items) {
  Value v;
  v.v_ = std::make_shared<ListBox>(ListBox{std::move(items)});
  return v;
}
// A tuple box is const once made, which lets hash() cache its result inside it.
Value Value::tuple(ValueVector items) {
  Value v;
  v.v_ = std::make_shared<const TupleBox>(std::move(items));
  return v;
}
Value Value::map() { return Value(std::make_shared<Map>()); }
// Entries are stored through set(), so a key given twice keeps its first position and the later
// value.
Value Value::map(std::initializer_list<std::pair<Value, Value>> entries) {
  auto m = std::make_shared<Map>();
  m->reserve_entries(entries.size());  // one allocation (a key given twice only wastes room)
  for (const auto& [k, v] : entries) m->set(k, v);
  return Value(std::move(m));
}

// The host runtime's type names, used in every TypeError message here; the final return is reached
// only by a kind outside the switch.
const char* Value::type_name() const {
  switch (kind()) {
    case Kind::None: return "NoneType";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Double: return "float";
    case Kind::Text: return "str";
    case Kind::List: return "list";
    case Kind::Tuple: return "tuple";
    case Kind::Map: return "dict";
  }
  return "object";
}

// Builds, without throwing, the TypeError for a value of the wrong kind, e.g. "expected dict, got
// 'list'".
static TypeError kind_error(const Value& v, const char* wanted) {
  return TypeError(std::string("expected ") + wanted + ", got '" + v.type_name() + "'");
}

// Strict: only a Bool passes; ints are refused rather than converted.
bool Value::as_bool() const {
  if (!is_bool()) throw kind_error(*this, "bool");
  return std::get<bool>(v_);
}
void Value::fail_kind(const char* wanted) const { throw kind_error(*this, wanted); }
// Accepts the whole number family: Int widens to double, Bool gives 1.0 or 0.0.
double Value::as_double() const {
  switch (kind()) {
    case Kind::Double: return std::get<double>(v_);
    case Kind::Int: return static_cast<double>(std::get<std::int64_t>(v_));
    case Kind::Bool: return std::get<bool>(v_) ? 1.0 : 0.0;
    default: throw kind_error(*this, "a number");
  }
}
// Hands out the shared box itself, so callers can compare identities or mutate in place.
const std::shared_ptr<Map>& Value::map_ptr() const {
  if (!is_map()) throw kind_error(*this, "dict");
  return std::get<std::shared_ptr<Map>>(v_);
}
const std::shared_ptr<ListBox>& Value::list_ptr() const {
  if (!is_list()) throw kind_error(*this, "list");
  return std::get<std::shared_ptr<ListBox>>(v_);
}

bool Value::truthy() const {
  switch (kind()) {
    case Kind::None: return false;
    case Kind::Bool: return std::get<bool>(v_);
    case Kind::Int: return std::get<std::int64_t>(v_) != 0;
    case Kind::Double: return std::get<double>(v_) != 0.0;  // nan counts as true
    case Kind::Text: return !as_text().empty();
    case Kind::List: return !as_list().empty();
    case Kind::Tuple: return !as_tuple().empty();
    case Kind::Map: return !as_map().empty();
  }
  return false;
}

// Conversion in the manner of int(): floats truncate toward zero (2.9 gives 2, -2.9 gives -2), NaN
// raises ValueError, infinities and values outside int64 raise OverflowError.
std::int64_t Value::to_int() const {
  switch (kind()) {
    case Kind::Int:
    case Kind::Bool: return as_int();
    case Kind::Double: {
      double d = std::get<double>(v_);
      if (std::isnan(d)) throw ValueError("cannot convert float NaN to integer");
      if (std::isinf(d)) throw OverflowError("cannot convert float infinity to integer");
      double t = std::trunc(d);
      std::int64_t out;
      if (!is_integral_double(t, out)) throw OverflowError("int too large to convert");
      return out;
    }
    // Text: trimmed, an optional sign, then decimal digits with single underscores only between
    // digits, e.g. "1_000" gives 1000 and "007" gives 7, while "_1", "1_", "1__0", "+" and "" are
    // refused.
    case Kind::Text: {
      std::string_view s = trim(as_text());
      std::string digits;
      std::size_t i = 0;
      bool neg = false;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
      // At least one character must follow the sign.
      bool ok = i < s.size();
      bool last_digit = false;
      for (; ok && i < s.size(); ++i) {
        char ch = s[i];
        if (ch >= '0' && ch <= '9') {
          digits += ch;
          last_digit = true;
        } else if (ch == '_' && last_digit && i + 1 < s.size()) {
          last_digit = false;
        } else {
          ok = false;
        }
      }
      if (!ok || !last_digit) throw ValueError("invalid literal for int() with base 10: " + repr());
      std::int64_t out = 0;
      // The sign is put back before parsing so "-9223372036854775808" fits; parsing the magnitude
      // alone would overflow first.
      std::string signed_digits = (neg ? "-" : "") + digits;
      auto r = std::from_chars(signed_digits.data(), signed_digits.data() + signed_digits.size(), out);
      if (r.ec != std::errc()) throw OverflowError("int too large to convert");
      return out;
    }
    default:
      throw TypeError(std::string("int() argument must be a string, a bytes-like object or a real number, not '") +
                      type_name() + "'");
  }
}

// Conversion in the manner of float(): after trimming, the whole text must be consumed by strtod.
double Value::to_double() const {
  switch (kind()) {
    case Kind::Int:
    case Kind::Bool:
    case Kind::Double: return as_double();
    case Kind::Text: {
      std::string s(trim(as_text()));
      // strtod would also accept hexadecimal forms such as "0x1p3", which are refused here, and so
      // is inner white space such as "1 2".
      bool ok = !s.empty() && s.find_first_of("xX") == std::string::npos &&
                s.find_first_of(" \t\n") == std::string::npos;
      double out = 0.0;
      if (ok) {
        char* end = nullptr;
        out = std::strtod(s.c_str(), &end);
        ok = end == s.c_str() + s.size();
      }
      if (!ok) throw ValueError("could not convert string to float: " + repr());
      return out;
    }
    default:
      throw TypeError(std::string("float() argument must be a string or a real number, not '") + type_name() + "'");
  }
}

// Containers go through the shared recursive writer in repr mode.
std::string Value::repr() const {
  switch (kind()) {
    case Kind::None: return "None";
    case Kind::Bool: return std::get<bool>(v_) ? "True" : "False";
    case Kind::Int: return std::to_string(std::get<std::int64_t>(v_));
    case Kind::Double: return repr_double(std::get<double>(v_));
    case Kind::Text: return repr_text(as_text());
    default: return container_text(*this, false);
  }
}

// Differs from repr only for nan and infinities, alone or inside containers.
std::string Value::literal() const {
  switch (kind()) {
    case Kind::Double: return literal_double(std::get<double>(v_));
    case Kind::List:
    case Kind::Tuple:
    case Kind::Map: return container_text(*this, true);
    default: return repr();
  }
}

void Value::append_literal(std::string& out) const { append_form(out, *this, true); }

// A text is given as its characters without quotes; every other kind as its repr.
std::string Value::str() const {
  if (is_text()) return as_text();
  return repr();
}

// Texts, the common case, are settled first: identity of the shared string, then characters; a
// text never equals a non-text.
bool Value::operator==(const Value& o) const {
  if (const auto* s = std::get_if<std::shared_ptr<const std::string>>(&v_)) {
    // texts, the common keys: the same text object, or the same characters
    const auto* t = std::get_if<std::shared_ptr<const std::string>>(&o.v_);
    return t && (*s == *t || **s == **t);
  }
  Kind a = kind(), b = o.kind();
  bool an = is_number(), bn = o.is_number();
  // Mixed int and float compare equal only when the float is exactly a whole number within int64,
  // so 1 == 1.0 but 2^63 as a float equals no int; NaN equals nothing, itself included.
  if (an && bn) {
    if (is_integral() && o.is_integral()) return as_int() == o.as_int();
    if (is_double() && o.is_double()) return std::get<double>(v_) == std::get<double>(o.v_);
    double d = is_double() ? std::get<double>(v_) : std::get<double>(o.v_);
    std::int64_t i = is_double() ? o.as_int() : as_int();
    std::int64_t di;
    return is_integral_double(d, di) && di == i;
  }
  if (a != b) return false;
  switch (a) {
    case Kind::None: return true;
    case Kind::Text: return as_text() == o.as_text();
    case Kind::List:
    case Kind::Tuple: {
      const auto& x = items();
      const auto& y = o.items();
      // The very same item vector is equal without visiting its items, even when it holds a NaN.
      if (&x == &y) return true;
      if (x.size() != y.size()) return false;
      for (std::size_t k = 0; k < x.size(); ++k)
        if (!(x[k] == y[k])) return false;
      return true;
    }
    // Maps compare as unordered sets of entries, after the identity short cut.
    case Kind::Map: return &as_map() == &o.as_map() || as_map() == o.as_map();
    default: return false;
  }
}

// Lists and maps are compared by identity of their shared box; other kinds by value through ==.
bool Value::same_object(const Value& o) const {
  if (kind() != o.kind()) return false;
  if (is_list()) return list_ptr() == o.list_ptr();
  if (is_map()) return map_ptr() == o.map_ptr();
  return *this == o;
}

// Hashes agree with ==: Bool, Int and a float holding a whole number hash as that int64, so 1,
// True and 1.0 land on one key. Lists and maps raise TypeError.
std::size_t Value::hash() const {
  switch (kind()) {
    case Kind::None: return 0x9e3779b97f4a7c15ULL;
    case Kind::Bool:
    case Kind::Int: return std::hash<std::int64_t>()(as_int());
    case Kind::Double: {
      double d = std::get<double>(v_);
      std::int64_t i;
      if (is_integral_double(d, i)) return std::hash<std::int64_t>()(i);
      return std::hash<double>()(d);
    }
    case Kind::Text: return std::hash<std::string>()(as_text());
    case Kind::Tuple: {
      const TupleBox& box = *std::get<std::shared_ptr<const TupleBox>>(v_);
      // 0 marks a tuple not yet hashed; the computation is deterministic, so racing threads store
      // the same value and relaxed order suffices.
      if (const std::size_t known = box.hash.load(std::memory_order_relaxed)) return known;
      std::size_t h = 0x345678;
      // each component's hash is mixed before it joins: a tuple holding a
      // tuple (<a, <a>>) would otherwise cancel its own prefix and collide
      for (const auto& x : as_tuple()) {
        // Each component's hash is multiplied and folded before it joins the running value, per
        // the comment above.
        std::uint64_t c = static_cast<std::uint64_t>(x.hash()) * 0xff51afd7ed558ccdULL;
        c ^= c >> 33;
        h = (h ^ static_cast<std::size_t>(c)) * 1000003ULL + 0x9e3779b9;
      }
      box.hash.store(h, std::memory_order_relaxed);  // (a tuple holding a list raised before)
      return h;
    }
    default: throw TypeError(std::string("unhashable type: '") + type_name() + "'");
  }
}

// Throws TypeError for a non-map and KeyError for a missing key.
const Value& Value::at(const Value& key) const { return as_map().at(key); }

// Unlike at(), a non-map is not an error: it simply yields the default.
Value Value::get(const Value& key, Value dflt) const {
  if (!is_map()) return dflt;
  if (const Value* v = as_map().find(key)) return *v;
  return dflt;  // (moved, not copied)
}

bool Value::has(const Value& key) const { return is_map() && as_map().contains(key); }

// Searches by characters without building a text Value for the key.
const Value* Value::find_text(std::string_view key) const {
  return is_map() ? std::get<std::shared_ptr<Map>>(v_)->find_text(key) : nullptr;
}

// The KeyError carries the key as a text Value.
const Value& Value::at_text(std::string_view key) const {
  const Value* v = as_map().find_text(key);
  if (!v) throw KeyError(Value(key));
  return *v;
}

// A text's size counts code points: every byte except 10xxxxxx continuation bytes starts one, so
// "héllo" (6 bytes) has size 5.
std::size_t Value::size() const {
  switch (kind()) {
    case Kind::Text: {
      const std::string& s = as_text();
      std::size_t n = 0;
      for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
      return n;
    }
    case Kind::List:
    case Kind::Tuple: return items().size();
    case Kind::Map: return as_map().size();
    default: throw TypeError(std::string("object of type '") + type_name() + "' has no len()");
  }
}

// Only the outer list or map is new; the items are shared with the original, and other kinds are
// returned as they are.
Value Value::shallow_copy() const {
  if (is_list()) return Value::list(as_list());
  if (is_map()) return Value(std::make_shared<Map>(as_map()));
  return *this;
}

// Lists and tuples give their items, maps their keys in order, texts one text per character.
ValueVector iterate(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::List:
    case Value::Kind::Tuple: return v.items();
    case Value::Kind::Map: {
      ValueVector keys;
      keys.reserve(v.as_map().size());
      for (const auto& e : v.as_map()) keys.push_back(e.first);
      return keys;
    }
    case Value::Kind::Text: {
      ValueVector chars;
      const std::string& s = v.as_text();
      for (std::size_t i = 0; i < s.size();) {
        // A piece runs from one byte through the continuation bytes that follow it, so "aé" gives
        // "a" and "é"; a stray leading continuation byte starts a piece of its own.
        std::size_t n = 1;
        while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
        chars.emplace_back(std::string(s, i, n));
        i += n;
      }
      return chars;
    }
    default: throw TypeError(std::string("'") + v.type_name() + "' object is not iterable");
  }
}

// Returns -1, 0 or 1 in the host runtime's ordering; `op` only names the operator in the
// TypeError, e.g. "'<' not supported between instances of 'int' and 'str'".
int compare(const Value& a, const Value& b, const char* op) {
  if (a.is_number() && b.is_number()) {
    if (a.is_integral() && b.is_integral()) {
      auto x = a.as_int(), y = b.as_int();
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    // A mixed int and float pair compares through long double; NaN is neither smaller nor larger,
    // so it yields 0.
    long double x = a.is_double() ? a.as_double() : static_cast<long double>(a.as_int());
    long double y = b.is_double() ? b.as_double() : static_cast<long double>(b.as_int());
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (a.is_text() && b.is_text()) {
    // Byte-wise comparison; for valid UTF-8 this equals code point order.
    int c = a.as_text().compare(b.as_text());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  // Only a list with a list or a tuple with a tuple; the first unequal pair of items decides, else
  // the shorter sequence is smaller.
  if ((a.is_tuple() && b.is_tuple()) || (a.is_list() && b.is_list())) {
    const auto& x = a.items();
    const auto& y = b.items();
    std::size_t n = std::min(x.size(), y.size());
    for (std::size_t k = 0; k < n; ++k) {
      if (x[k] == y[k]) continue;
      return compare(x[k], y[k], op);
    }
    return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
  }
  throw TypeError(std::string("'") + op + "' not supported between instances of '" + a.type_name() + "' and '" +
                  b.type_name() + "'");
}

// ---------------------------------------------------------------- Map

Map::Map(const Map& o) : entries_(o.entries_) {}

// The copied entries sit at positions the old index does not describe, so the index is dropped and
// rebuilt on the next lookup of a large map.
Map& Map::operator=(const Map& o) {
  if (this != &o) {
    entries_ = o.entries_;
    index_.reset();
  }
  return *this;
}

namespace {
// Fibonacci hashing spreads hashes with patterns (integers are their own
// hash) over the slots.
constexpr std::size_t kSpread = 0x9E3779B97F4A7C15ULL;
}  // namespace

// The capacity is the smallest power of two, at least 16, holding twice min_entries, e.g. 20
// entries give 64 slots, bits 6, shift 58. Moving to a bigger table reuses the stored hashes, so
// no key is hashed again.
void Map::index_grow(std::size_t min_entries) const {
  std::size_t cap = 16;
  int bits = 4;
  while (cap < 2 * min_entries) {
    cap <<= 1;
    ++bits;
  }
  if (index_ && index_->slots.size() >= cap) return;
  auto fresh = std::make_unique<Index>();
  fresh->slots.assign(cap, {0, 0});
  // Shifting the product right keeps its top `bits` bits, always an index below cap.
  fresh->shift = 64 - bits;
  if (index_) {
    for (const auto& slot : index_->slots) {
      if (!slot.second) continue;
      std::size_t i = (slot.first * kSpread) >> fresh->shift;
      while (fresh->slots[i].second) i = (i + 1) & (cap - 1);
      fresh->slots[i] = slot;
    }
    fresh->used = index_->used;
  }
  index_ = std::move(fresh);
}

void Map::index_add(std::size_t h, std::size_t pos) const {
  // The load stays at most one half, so a probe always meets an empty slot and ends.
  if ((index_->used + 1) * 2 > index_->slots.size()) index_grow(index_->used + 1);
  const std::size_t mask = index_->slots.size() - 1;
  std::size_t i = (h * kSpread) >> index_->shift;
  while (index_->slots[i].second) i = (i + 1) & mask;
  // Positions are stored plus one so that 0 marks an empty slot.
  index_->slots[i] = {h, pos + 1};
  ++index_->used;
}

// Linear probing from the spread hash; the stored hash is compared before the costlier key
// comparison, and the first empty slot means the key is absent (-1).
template <class Same>
std::ptrdiff_t Map::probe(std::size_t h, Same&& same) const {
  const auto& slots = index_->slots;
  const std::size_t mask = slots.size() - 1;
  for (std::size_t i = (h * kSpread) >> index_->shift;; i = (i + 1) & mask) {
    const auto& slot = slots[i];
    if (!slot.second) return -1;
    if (slot.first == h && same(entries_[slot.second - 1].first)) return static_cast<std::ptrdiff_t>(slot.second - 1);
  }
}

// Rebuilds from scratch, for a map that never had an index or lost it to an erase or assignment.
void Map::build_index() const {
  index_.reset();
  index_grow(entries_.size());
  // All hashes first, then the slots, each fetched a few entries ahead: a
  // big map's slots lie far apart, and the waits overlap this way.
  const std::size_t n = entries_.size();
  std::vector<std::size_t> hashes(n);
  for (std::size_t k = 0; k < n; ++k) hashes[k] = entries_[k].first.hash();
  constexpr std::size_t kAhead = 16;
  const auto& slots = index_->slots;
  for (std::size_t k = 0; k < n; ++k) {
    if (k + kAhead < n) __builtin_prefetch(&slots[(hashes[k + kAhead] * kSpread) >> index_->shift], 1);
    index_add(hashes[k], k);
  }
}

// The caller guarantees the key is absent: no search is made, and the key is hashed only when an
// index must be kept in step.
void Map::append_absent(Value key, Value value) {
  const std::size_t h = index_ ? key.hash() : 0;
  entries_.emplace_back(std::move(key), std::move(value));
  if (index_) index_add(h, entries_.size() - 1);
}

std::ptrdiff_t Map::index_of(const Value& key) const {
  // Small maps are never indexed on lookup; a linear pass is cheaper.
  if (entries_.size() <= kIndexFrom) {
    if (const auto* text = std::get_if<std::shared_ptr<const std::string>>(&key.v_)) {
      // a text key, the common one: the same text object settles it (the
      // tree's entry names are made once and shared), else its characters;
      // one pass, as a text is a key at most once
      const std::string& wanted = **text;
      for (std::size_t k = 0; k < entries_.size(); ++k) {
        const auto* e = std::get_if<std::shared_ptr<const std::string>>(&entries_[k].first.v_);
        if (e && (*e == *text || same_text(**e, wanted))) return static_cast<std::ptrdiff_t>(k);
      }
      return -1;
    }
    // Linear search; texts (the common key) are compared cheaply first.
    for (std::size_t k = 0; k < entries_.size(); ++k)
      if (entries_[k].first == key) return static_cast<std::ptrdiff_t>(k);
    // A miss with a list or map key still raises the unhashable TypeError a dict would raise.
    if (key.is_list() || key.is_map()) key.hash();  // unhashable: raise like a dict
    return -1;
  }
  // The index is built on the first lookup after the map grew past kIndexFrom.
  if (!index_) build_index();
  return probe(key.hash(), [&](const Value& k) { return k == key; });
}

// Same as index_of for a text key; std::hash of a string_view equals that of a std::string with
// the same characters, so the index's stored hashes match.
std::ptrdiff_t Map::index_of_text(std::string_view key) const {
  if (entries_.size() <= kIndexFrom) {
    for (std::size_t k = 0; k < entries_.size(); ++k)
      if (entries_[k].first.equals_text(key)) return static_cast<std::ptrdiff_t>(k);
    return -1;
  }
  if (!index_) build_index();
  return probe(std::hash<std::string_view>()(key), [&](const Value& k) { return k.equals_text(key); });
}

const Value* Map::find_text(std::string_view key) const {
  auto k = index_of_text(key);
  return k < 0 ? nullptr : &entries_[static_cast<std::size_t>(k)].second;
}

// Calls hash() only for its exception; a tuple is checked too, since one holding a list is
// unhashable.
void Map::require_hashable(const Value& key) {
  if (key.is_list() || key.is_map() || key.is_tuple()) key.hash();
}

const Value* Map::find(const Value& key) const {
  auto k = index_of(key);
  return k < 0 ? nullptr : &entries_[static_cast<std::size_t>(k)].second;
}

Value* Map::find(const Value& key) {
  auto k = index_of(key);
  return k < 0 ? nullptr : &entries_[static_cast<std::size_t>(k)].second;
}

const Value& Map::at(const Value& key) const {
  const Value* v = find(key);
  if (!v) throw KeyError(key);
  return *v;
}

Value Map::get(const Value& key, Value dflt) const {
  if (const Value* v = find(key)) return *v;
  return dflt;
}

// A large map hashes the key once for both the search and the insertion. An existing key keeps its
// position and only its value is replaced.
void Map::set(const Value& key, Value value) {
  if (entries_.size() > kIndexFrom) {
    if (!index_) build_index();
    const std::size_t h = key.hash();  // refuses unhashable keys
    const std::ptrdiff_t k = probe(h, [&](const Value& other) { return other == key; });
    if (k >= 0) {
      entries_[static_cast<std::size_t>(k)].second = std::move(value);
      return;
    }
    entries_.emplace_back(key, std::move(value));
    index_add(h, entries_.size() - 1);
    return;
  }
  if (Value* v = find(key)) {
    *v = std::move(value);
    return;
  }
  require_hashable(key);
  entries_.emplace_back(key, std::move(value));
  // A small map can already carry an index after reserve(), so it is kept in step.
  if (index_) index_add(key.hash(), entries_.size() - 1);
}

// Returns false and leaves the map unchanged when the key is present; `value` is then dropped.
bool Map::insert_new(const Value& key, Value value) {
  if (entries_.size() > kIndexFrom) {
    if (!index_) build_index();
    const std::size_t h = key.hash();
    if (probe(h, [&](const Value& other) { return other == key; }) >= 0) return false;
    entries_.emplace_back(key, std::move(value));
    index_add(h, entries_.size() - 1);
    return true;
  }
  if (find(key)) return false;
  require_hashable(key);
  entries_.emplace_back(key, std::move(value));
  if (index_) index_add(key.hash(), entries_.size() - 1);
  return true;
}

// For a large n the index is sized ahead so that filling the map needs no regrowth.
void Map::reserve(std::size_t n) {
  entries_.reserve(n);
  if (n <= kIndexFrom) return;
  if (!index_) build_index();
  index_grow(n);
}

// An absent key is added with a None value at the end, which is why the last entry is returned.
Value& Map::operator[](const Value& key) {
  if (Value* v = find(key)) return *v;
  set(key, Value());
  return entries_.back().second;
}

// Erasing shifts every later entry down one position, which invalidates every stored position, so
// the index is dropped.
bool Map::erase(const Value& key) {
  auto k = index_of(key);
  if (k < 0) return false;
  entries_.erase(entries_.begin() + k);
  index_.reset();
  return true;
}

void Map::clear() {
  entries_.clear();
  index_.reset();
}

// Order is ignored: equal sizes plus every key found in `o` with an equal value; keys match by
// Value ==, so 1 and 1.0 count as the same key.
bool Map::operator==(const Map& o) const {
  if (size() != o.size()) return false;
  for (const auto& [k, v] : entries_) {
    const Value* w = o.find(k);
    if (!w || !(*w == v)) return false;
  }
  return true;
}

}  // namespace ostrel
