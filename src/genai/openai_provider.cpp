#include "genai/openai_provider.h"

#include <algorithm>

#include "genai/errors.h"

namespace ostrel::genai {

using nlohmann::json;

namespace {
const char* kKeyVariable = "OPENAI_API_KEY";
const char* kLabel = "openai";
}  // namespace

HttpRequest OpenAIProvider::request(const std::string& method, const std::string& path) const {
  std::string key = require_key(context_, kKeyVariable, kLabel);
  HttpRequest r;
  r.method = method;
  r.url = base_url(context_, "OPENAI_BASE_URL", "https://api.openai.com/v1") + path;
  r.headers.emplace_back("Authorization", "Bearer " + key);
  r.secrets.push_back(key);
  return r;
}

std::vector<std::string> OpenAIProvider::list_models() {
  json reply = exchange_json(context_, request("GET", "/models"), kLabel, kKeyVariable);
  std::vector<std::string> names;
  auto data = reply.find("data");
  if (data == reply.end() || !data->is_array())
    throw GenAIError(GenAIError::Kind::BadReply, "openai model list has no \"data\" array");
  for (const auto& m : *data)
    if (m.is_object() && m.contains("id") && m["id"].is_string()) names.push_back(m["id"].get<std::string>());
  std::sort(names.begin(), names.end());
  return names;
}

ChatReply OpenAIProvider::chat(const std::string& model, const std::vector<ChatMessage>& messages) {
  HttpRequest r = request("POST", "/chat/completions");
  json body = {{"model", model}, {"messages", json::array()}};
  for (const auto& m : messages) body["messages"].push_back({{"role", m.role}, {"content", m.content}});
  r.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  json reply = exchange_json(context_, std::move(r), kLabel, kKeyVariable);

  ChatReply out;
  const json* message = nullptr;
  auto choices = reply.find("choices");
  if (choices != reply.end() && choices->is_array() && !choices->empty() && (*choices)[0].is_object()) {
    auto m = (*choices)[0].find("message");
    if (m != (*choices)[0].end() && m->is_object()) message = &*m;
  }
  if (!message || !message->contains("content") || !(*message)["content"].is_string()) {
    std::string why = "openai reply holds no message text";
    if (message && message->contains("refusal") && (*message)["refusal"].is_string())
      why += " (refusal: " + shorten((*message)["refusal"].get<std::string>(), 300) + ")";
    throw GenAIError(GenAIError::Kind::BadReply, why);
  }
  out.text = (*message)["content"].get<std::string>();
  if (auto usage = reply.find("usage"); usage != reply.end()) {
    out.prompt_tokens = token_count(*usage, "prompt_tokens");
    out.completion_tokens = token_count(*usage, "completion_tokens");
  }
  return out;
}

}  // namespace ostrel::genai
