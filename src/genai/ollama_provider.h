// A local Ollama server (/api/tags, /api/chat). Address from OLLAMA_HOST,
// default http://127.0.0.1:11434; no key.
#pragma once

#include "genai/provider.h"

namespace ostrel::genai {

class OllamaProvider : public Provider {
 public:
  explicit OllamaProvider(ProviderContext context) : context_(std::move(context)) {}
  std::string id() const override { return "ollama"; }
  std::string default_model() const override { return "llama3.1"; }
  std::vector<std::string> list_models() override;
  ChatReply chat(const std::string& model, const std::vector<ChatMessage>& messages) override;

 private:
  std::string base() const;
  ProviderContext context_;
};

}  // namespace ostrel::genai
