#include "frontend/diagnostics.h"


namespace ostrel::frontend {
namespace {

// The text of line `line` (from 1), without its line end.
std::string_view line_text(std::string_view text, int line) {
  std::size_t start = 0;
  for (int l = 1; l < line; ++l) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) return {};
    start = nl + 1;
  }
  std::size_t end = text.find('\n', start);
  if (end == std::string_view::npos) end = text.size();
  std::string_view s = text.substr(start, end - start);
  if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return s;
}

}  // namespace

std::string format_report(const SourceText& src, SourcePos pos, std::string_view message, std::string_view kind) {
  std::string out = src.name + ":" + std::to_string(pos.line) + ":" + std::to_string(pos.col) + ": ";
  out.append(kind);
  out += ": ";
  out.append(message);
  std::string_view line = line_text(src.text, pos.line);
  // Very long lines (a data file written on one line) are shown around
  // the position only.
  constexpr int kMaxShown = 160;
  int first_col = 1;
  if (pos.col > kMaxShown) first_col = pos.col - kMaxShown / 2;
  std::string shown;
  std::string caret;
  int col = 1;
  for (std::size_t i = 0; i < line.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    bool starts_char = (c & 0xC0) != 0x80;
    if (starts_char && i > 0) ++col;
    if (col < first_col) continue;
    if (col >= first_col + kMaxShown) break;
    if (c < 0x20 && c != '\t')
      shown += "\xEF\xBF\xBD";  // a control character is shown as U+FFFD
    else
      shown.push_back(line[i]);
    if (starts_char && col < pos.col) caret.push_back(c == '\t' ? '\t' : ' ');
  }
  if (line.empty()) return out;
  out += "\n" + shown + "\n" + caret + "^";
  return out;
}

namespace {

// The text with every byte that is not part of a UTF-8 character replaced
// by U+FFFD: a message may quote a token or a value cut short in the middle
// of a character, and the host decodes error texts as UTF-8.
std::string valid_utf8(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = b[i];
    std::size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3
                                   : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    bool ok = len > 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      const unsigned char d = b[i + k];
      unsigned char lo = 0x80, hi = 0xBF;
      if (k == 1 && c == 0xE0) lo = 0xA0;
      if (k == 1 && c == 0xED) hi = 0x9F;
      if (k == 1 && c == 0xF0) lo = 0x90;
      if (k == 1 && c == 0xF4) hi = 0x8F;
      ok = d >= lo && d <= hi;
    }
    if (ok) {
      out.append(s, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

}  // namespace

void fail_at(const SourceText& src, SourcePos pos, const std::string& message) {
  const std::string text = valid_utf8(message);
  throw OplError(valid_utf8(format_report(pos.src ? *pos.src : src, pos, text)), text, pos);
}

std::string quote_for_message(std::string_view text) {
  if (text.empty()) return "end of file";
  std::string out = "'";
  if (text.size() > 40) {
    out.append(text.substr(0, 40));
    out += "...";
  } else {
    out.append(text);
  }
  return out + "'";
}

}  // namespace ostrel::frontend
