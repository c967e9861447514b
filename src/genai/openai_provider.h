// OpenAI's chat completions API (and servers that speak it). Key from
// OPENAI_API_KEY, sent as a bearer header; base URL from OPENAI_BASE_URL.
#pragma once

#include "genai/provider.h"

namespace ostrel::genai {

class OpenAIProvider : public Provider {
 public:
  explicit OpenAIProvider(ProviderContext context) : context_(std::move(context)) {}
  std::string id() const override { return "openai"; }
  std::string default_model() const override { return "gpt-5"; }
  std::vector<std::string> list_models() override;
  ChatReply chat(const std::string& model, const std::vector<ChatMessage>& messages) override;

 private:
  HttpRequest request(const std::string& method, const std::string& path) const;
  ProviderContext context_;
};

}  // namespace ostrel::genai
