// A local Ollama server (/api/tags, /api/chat). Address from OLLAMA_HOST,
// default http://127.0.0.1:11434; no key.
#include <algorithm>

#include "genai/errors.h"
#include "genai/provider.h"

namespace ostrel::genai {

using nlohmann::json;

namespace {

const char* kLabel = "ollama";

class OllamaProvider : public Provider {
 public:
  explicit OllamaProvider(ProviderContext context) : context_(std::move(context)) {}
  std::string id() const override { return kLabel; }
  std::string default_model() const override { return "llama3.1"; }
  std::vector<std::string> list_models() override;
  ChatReply chat(const std::string& model, const std::vector<ChatMessage>& messages) override;

 private:
  std::string base() const;
  ProviderContext context_;
};

// OLLAMA_HOST may be a bare host ("127.0.0.1", "ollama:8080"): then the
// scheme is http and the port 11434. With a scheme the URL counts as given.
std::string OllamaProvider::base() const {
  std::string host = trim(context_.env("OLLAMA_HOST").value_or(""));
  if (host.empty()) return "http://127.0.0.1:11434";
  if (host.find("://") == std::string::npos) {
    std::string authority = host.substr(0, host.find('/'));
    auto bracket = authority.rfind(']');
    auto colon = authority.rfind(':');
    bool has_port = colon != std::string::npos && (bracket == std::string::npos || colon > bracket);
    if (!has_port) host.insert(authority.size(), ":11434");
  }
  return clean_base_url(host);
}

std::vector<std::string> OllamaProvider::list_models() {
  HttpRequest r;
  r.url = base() + "/api/tags";
  json reply = exchange_json(context_, std::move(r), kLabel, "");
  auto models = reply.find("models");
  if (models == reply.end() || !models->is_array())
    throw GenAIError(GenAIError::Kind::BadReply, "ollama model list has no \"models\" array");
  std::vector<std::string> names;
  for (const auto& m : *models) {
    if (!m.is_object()) continue;
    if (m.contains("name") && m["name"].is_string())
      names.push_back(m["name"].get<std::string>());
    else if (m.contains("model") && m["model"].is_string())
      names.push_back(m["model"].get<std::string>());
  }
  std::sort(names.begin(), names.end());
  return names;
}

ChatReply OllamaProvider::chat(const std::string& model, const std::vector<ChatMessage>& messages) {
  HttpRequest r;
  r.method = "POST";
  r.url = base() + "/api/chat";
  json body = {{"model", model}, {"stream", false}, {"messages", json::array()}};
  std::size_t chars = 0;
  for (const auto& m : messages) {
    body["messages"].push_back({{"role", m.role}, {"content", m.content}});
    chars += m.content.size();
  }
  // Ollama cuts prompts to a small default context without a word; ask for
  // room for the whole prompt (about three characters a token) and a reply.
  std::size_t wanted = (chars / 3 + 8192 + 1023) / 1024 * 1024;
  body["options"] = {{"num_ctx", std::clamp<std::size_t>(wanted, 8192, 32768)}};
  r.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  json reply = exchange_json(context_, std::move(r), kLabel, "");
  auto message = reply.find("message");
  if (message == reply.end() || !message->is_object() || !message->contains("content") ||
      !(*message)["content"].is_string())
    throw GenAIError(GenAIError::Kind::BadReply, "ollama reply holds no message text");
  ChatReply out;
  out.text = (*message)["content"].get<std::string>();
  take_token_counts(reply, nullptr, "prompt_eval_count", "eval_count", out);
  return out;
}

}  // namespace

std::unique_ptr<Provider> make_ollama_provider(ProviderContext context) {
  return std::make_unique<OllamaProvider>(std::move(context));
}

}  // namespace ostrel::genai
