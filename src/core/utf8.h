// Decoding of UTF-8 sequences, as strict as the Python runtime's codec: no
// overlong forms, no surrogates, nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <string_view>

namespace ostrel {

// One step of decoding at s[i] (i < s.size()).
struct Utf8Step {
  enum Fault { kNone, kInvalidStart, kUnexpectedEnd, kInvalidContinuation };
  std::size_t length;  // the bytes of the sequence; 0 when it is not one
  std::size_t good;    // the bytes before the fault (at least 1), or `length`
  Fault fault;
};

inline Utf8Step utf8_step(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {1, 1, Utf8Step::kNone};
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {0, 1, Utf8Step::kInvalidStart};
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return {0, k, Utf8Step::kUnexpectedEnd};
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return {0, k, Utf8Step::kInvalidContinuation};
  }
  return {len, len, Utf8Step::kNone};
}

}  // namespace ostrel
