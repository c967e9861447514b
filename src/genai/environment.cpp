/*
 * Hands out the process environment as an Environment function, reads the two HTTP timeouts
 * through any such function, and offers text helpers for redaction, trimming and shortening.
 * seconds_from turns a variable into a positive, finite number of seconds, so from_environment
 * keeps each default when the value is unset, unparsable, zero, negative or infinite.
 */
#include "genai/environment.h"

#include <cmath>
#include <cstdlib>

namespace ostrel::genai {

Environment process_environment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (!v || !*v) return std::nullopt;
    return std::string(v);
  };
}

namespace {
std::optional<double> seconds_from(const Environment& env, const char* name) {
  auto text = env(name);
  if (!text) return std::nullopt;
  char* end = nullptr;
  // strtod stops at the first unparsable character, so "2.5s" reads as 2.5, while "abc" leaves end
  // at the start and is refused.
  double v = std::strtod(text->c_str(), &end);
  if (end == text->c_str() || !std::isfinite(v) || v <= 0) return std::nullopt;
  return v;
}
}  // namespace

HttpTimeouts HttpTimeouts::from_environment(const Environment& env) {
  HttpTimeouts t;
  if (auto v = seconds_from(env, "OSTREL_LLM_CONNECT_TIMEOUT")) t.connect_seconds = *v;
  if (auto v = seconds_from(env, "OSTREL_LLM_TIMEOUT")) t.total_seconds = *v;
  return t;
}

std::string redact(std::string text, const std::vector<std::string>& secrets) {
  for (const auto& s : secrets) {
    if (s.size() < 4) continue;
    // After a replacement the "***" fills at..at+2, so the next search starts at at+3, past it;
    // with secret "abcd", "abcdabcd" becomes "***abcd" and then "******".
    for (std::size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 3))
      text.replace(at, s.size(), "***");
  }
  return text;
}

std::string trim(const std::string& text) {
  const char* ws = " \t\r\n\f\v";
  auto b = text.find_first_not_of(ws);
  // Empty or all-white-space text gives the empty string.
  if (b == std::string::npos) return "";
  auto e = text.find_last_not_of(ws);
  return text.substr(b, e - b + 1);
}

std::string shorten(const std::string& text, std::size_t max_chars) {
  if (text.size() <= max_chars) return text;
  std::size_t cut = max_chars;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + " [...]";
}

}  // namespace ostrel::genai
