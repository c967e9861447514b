/*
 * Tests make_provider's providers against a fake transport that records the last request and
 * always answers 200 with one fixed body. context_with builds a ProviderContext whose env lookup
 * reads only the given map, so each test sets variables such as OLLAMA_HOST or the API key without
 * touching the process environment. The tests check the URL built from the host variable, the
 * encoding of a model name into a single path segment, the key reported as a secret, and the error
 * text for an unknown provider name.
 */
#include "genai/provider.h"

#include <gtest/gtest.h>

#include <map>

#include "core/errors.h"

namespace ostrel::genai {
namespace {

// Records the request and answers with a fixed body.
class RecordingTransport : public HttpTransport {
 public:
  HttpRequest last;
  // One body serves every provider: models for listing, message.content for chat, and candidates
  // whose part flagged thought must be left out of the answer.
  std::string body = R"({"models": [], "message": {"content": "ok"}, "candidates": [{"content": {"parts": [
                           {"text": "thinking", "thought": true}, {"text": "ok"}]}}]})";
  HttpResponse send(const HttpRequest& request, const HttpTimeouts&) override {
    last = request;
    return {200, body};
  }
};

ProviderContext context_with(std::shared_ptr<RecordingTransport> t, std::map<std::string, std::string> vars) {
  ProviderContext c;
  c.transport = t;
  // The lambda captures vars by value, so the lookup stays valid after context_with returns; an
  // unknown name gives nullopt, not an empty string.
  c.env = [vars](const std::string& n) -> std::optional<std::string> {
    auto it = vars.find(n);
    return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  return c;
}

TEST(OllamaProvider, HostFormsGiveTheBaseUrl) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "http://127.0.0.1:11434/api/tags"},
      {"10.0.0.5", "http://10.0.0.5:11434/api/tags"},
      {"box:8080", "http://box:8080/api/tags"},
      {"[::1]", "http://[::1]:11434/api/tags"},
      {"https://llm.example/", "https://llm.example/api/tags"},
  };
  for (const auto& [host, url] : cases) {
    auto t = std::make_shared<RecordingTransport>();
    std::map<std::string, std::string> vars;
    // An empty host leaves the variable unset, which gives the loopback default on port 11434; a
    // bare host or bracketed IPv6 literal gets that port, while a given port or scheme is kept and
    // a trailing slash is not doubled.
    if (*host) vars["OLLAMA_HOST"] = host;
    make_provider("ollama", context_with(t, vars))->list_models();
    EXPECT_EQ(t->last.url, url) << host;
  }
}

TEST(GeminiProvider, ModelNameCannotLeaveItsPathSegment) {
  auto t = std::make_shared<RecordingTransport>();
  // The padded, mixed-case name still selects the provider, so the name is trimmed and case-folded
  // before lookup.
  auto p = make_provider(" Gemini ", context_with(t, {{"GEMINI_API_KEY", "k-123456"}}));
  ChatReply r = p->chat("models/../x?y", {{"system", "s"}, {"user", "u"}});
  EXPECT_EQ(r.text, "ok");  // thought parts are not the answer
  // The leading models/ is dropped, and '/' and '?' become %2F and %3F, so '..' stays inside one
  // segment and cannot start a query.
  EXPECT_EQ(t->last.url, "https://generativelanguage.googleapis.com/v1beta/models/..%2Fx%3Fy:generateContent");
  EXPECT_EQ(t->last.secrets, std::vector<std::string>{"k-123456"});
}

TEST(Providers, UnknownNameIsAValueError) {
  auto t = std::make_shared<RecordingTransport>();
  try {
    make_provider("Azure ", context_with(t, {}));
    FAIL() << "no error";
  } catch (const ValueError& e) {
    // The message quotes the name exactly as given, padding included, and lists the accepted names
    // in alphabetical order.
    EXPECT_STREQ(e.what(), "Unsupported provider 'Azure '. Expected one of: gemini, google, ollama, openai.");
  }
}

}  // namespace
}  // namespace ostrel::genai
