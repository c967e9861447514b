// Settings read from the process environment, and the redaction of secrets.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::genai {

// Looks up an environment variable; empty values count as unset. Tests
// pass their own function instead of the process environment.
using Environment = std::function<std::optional<std::string>(const std::string&)>;
Environment process_environment();

// Seconds for connecting and for a whole request. Read from
// OSTREL_LLM_CONNECT_TIMEOUT and OSTREL_LLM_TIMEOUT (seconds, may be
// fractional); unset or unreadable values keep the defaults.
struct HttpTimeouts {
  double connect_seconds = 15.0;
  double total_seconds = 600.0;
  static HttpTimeouts from_environment(const Environment& env);
};

// Replaces every occurrence of each secret in text by "***". Secrets shorter
// than four characters are ignored (they would mangle ordinary words).
std::string redact(std::string text, const std::vector<std::string>& secrets);

// Trims white space on both sides.
std::string trim(const std::string& text);
// Cuts a text to at most max_chars bytes (at a UTF-8 boundary), marking the cut.
std::string shorten(const std::string& text, std::size_t max_chars);

}  // namespace ostrel::genai
