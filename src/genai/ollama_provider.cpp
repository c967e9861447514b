#include "genai/ollama_provider.h"

#include <algorithm>

#include "genai/errors.h"

namespace ostrel::genai {

using nlohmann::json;

namespace {
const char* kLabel = "ollama";
}

std::string OllamaProvider::base() const { return base_url(context_, "OLLAMA_HOST", "http://127.0.0.1:11434"); }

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
  for (const auto& m : messages) body["messages"].push_back({{"role", m.role}, {"content", m.content}});
  r.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  json reply = exchange_json(context_, std::move(r), kLabel, "");
  auto message = reply.find("message");
  if (message == reply.end() || !message->is_object() || !message->contains("content") ||
      !(*message)["content"].is_string())
    throw GenAIError(GenAIError::Kind::BadReply, "ollama reply holds no message text");
  ChatReply out;
  out.text = (*message)["content"].get<std::string>();
  out.prompt_tokens = token_count(reply, "prompt_eval_count");
  out.completion_tokens = token_count(reply, "eval_count");
  return out;
}

}  // namespace ostrel::genai
