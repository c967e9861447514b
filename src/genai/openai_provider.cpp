// OpenAI's chat completions API (and servers that speak it). Key from
// OPENAI_API_KEY, sent as a bearer header; base URL from OPENAI_BASE_URL.
#include <algorithm>

#include "genai/errors.h"
#include "genai/provider.h"

namespace ostrel::genai {

using nlohmann::json;

namespace {

// The key variable, label, base-URL variable with its default, header name with its "Bearer "
// prefix and default model, handed to KeyedProvider as one endpoint.
const char* kKeyVariable = "OPENAI_API_KEY";
const char* kLabel = "openai";
const KeyedEndpoint kEndpoint{kLabel, kKeyVariable, "OPENAI_BASE_URL", "https://api.openai.com/v1", "Authorization",
                              "Bearer ", "gpt-5"};

class OpenAIProvider : public KeyedProvider {
 public:
  explicit OpenAIProvider(ProviderContext context) : KeyedProvider(std::move(context), kEndpoint) {}
  std::vector<std::string> list_models() override;
  ChatReply chat(const std::string& model, const std::vector<ChatMessage>& messages) override;
};

// Object entries without a string "id" are skipped without an error; a missing or non-array "data"
// is a BadReply. Names come back sorted.
std::vector<std::string> OpenAIProvider::list_models() {
  json reply = exchange(request("GET", "/models"));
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
  // The replace handler turns invalid UTF-8 in a message into replacement characters instead of
  // making dump throw.
  r.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  json reply = exchange(std::move(r));

  ChatReply out;
  const json* message = nullptr;
  auto choices = reply.find("choices");
  // Only the first choice is read; each shape test guards the next lookup, so a malformed reply
  // leaves message null instead of throwing.
  if (choices != reply.end() && choices->is_array() && !choices->empty() && (*choices)[0].is_object()) {
    auto m = (*choices)[0].find("message");
    if (m != (*choices)[0].end() && m->is_object()) message = &*m;
  }
  if (!message || !message->contains("content") || !(*message)["content"].is_string()) {
    std::string why = "openai reply holds no message text";
    // A string "refusal" beside the missing content is added to the error, shortened to 300
    // characters.
    if (message && message->contains("refusal") && (*message)["refusal"].is_string())
      why += " (refusal: " + shorten((*message)["refusal"].get<std::string>(), 300) + ")";
    throw GenAIError(GenAIError::Kind::BadReply, why);
  }
  out.text = (*message)["content"].get<std::string>();
  // Token counts are taken from the reply's "usage" object under the OpenAI key names.
  take_token_counts(reply, "usage", "prompt_tokens", "completion_tokens", out);
  return out;
}

}  // namespace

std::unique_ptr<Provider> make_openai_provider(ProviderContext context) {
  return std::make_unique<OpenAIProvider>(std::move(context));
}

}  // namespace ostrel::genai
