// Google's Gemini API (generateContent). Key from GEMINI_API_KEY, sent in the
// x-goog-api-key header (never in the URL); base URL from GEMINI_BASE_URL.
#pragma once

#include "genai/provider.h"

namespace ostrel::genai {

class GeminiProvider : public Provider {
 public:
  explicit GeminiProvider(ProviderContext context) : context_(std::move(context)) {}
  std::string id() const override { return "google"; }
  std::string default_model() const override { return "gemini-2.5-flash"; }
  std::vector<std::string> list_models() override;
  ChatReply chat(const std::string& model, const std::vector<ChatMessage>& messages) override;

 private:
  HttpRequest request(const std::string& method, const std::string& path) const;
  ProviderContext context_;
};

}  // namespace ostrel::genai
