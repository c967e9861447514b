// Google's Gemini API (generateContent). Key from GEMINI_API_KEY, sent in the
// x-goog-api-key header (never in the URL); base URL from GEMINI_BASE_URL.
#include <algorithm>

#include "genai/errors.h"
#include "genai/provider.h"

namespace ostrel::genai {

using nlohmann::json;

namespace {

const char* kKeyVariable = "GEMINI_API_KEY";
const char* kLabel = "google";
// Label, key variable, base-URL variable with its default, key header and default model, handed to
// KeyedProvider.
const KeyedEndpoint kEndpoint{kLabel, kKeyVariable, "GEMINI_BASE_URL",
                              "https://generativelanguage.googleapis.com/v1beta", "x-goog-api-key", "",
                              "gemini-2.5-flash"};
// Bounds list_models to 50 requests even if the server keeps sending page tokens.
constexpr int kMaxPages = 50;

class GeminiProvider : public KeyedProvider {
 public:
  explicit GeminiProvider(ProviderContext context) : KeyedProvider(std::move(context), kEndpoint) {}
  std::vector<std::string> list_models() override;
  ChatReply chat(const std::string& model, const std::vector<ChatMessage>& messages) override;
};

// Models without a supportedGenerationMethods array are kept; those with one only when it lists
// "generateContent".
bool can_generate(const json& model) {
  auto methods = model.find("supportedGenerationMethods");
  if (methods == model.end() || !methods->is_array()) return true;
  return std::any_of(methods->begin(), methods->end(), [](const json& m) { return m == "generateContent"; });
}

// Listed names come as "models/gemini-2.5-flash"; stripping gives "gemini-2.5-flash", and chat
// strips too, so either form works.
std::string bare_name(std::string name) {
  if (name.rfind("models/", 0) == 0) name.erase(0, 7);
  return name;
}

// Any colon left by escape_path_segment is written as %3A for use in the query string.
std::string query_escape(const std::string& text) {
  std::string out = escape_path_segment(text);
  std::string safe;
  for (char c : out) safe += c == ':' ? std::string("%3A") : std::string(1, c);
  return safe;
}


std::vector<std::string> GeminiProvider::list_models() {
  std::vector<std::string> names;
  std::string page_token;
  for (int page = 0; page < kMaxPages; ++page) {
    std::string path = "/models?pageSize=1000";
    if (!page_token.empty()) path += "&pageToken=" + query_escape(page_token);
    json reply = exchange(request("GET", path));
    auto models = reply.find("models");
    // A first page with neither models nor a token ends with an empty list, not an error; later
    // pages without "models" are skipped.
    if (models == reply.end() && page == 0 && !reply.contains("nextPageToken")) break;  // no models at all
    if (models != reply.end()) {
      if (!models->is_array()) throw GenAIError(GenAIError::Kind::BadReply, "google model list is not an array");
      for (const auto& m : *models)
        if (m.is_object() && m.contains("name") && m["name"].is_string() && can_generate(m))
          names.push_back(bare_name(m["name"].get<std::string>()));
    }
    auto next = reply.find("nextPageToken");
    // A missing, non-string or empty token ends the paging.
    if (next == reply.end() || !next->is_string() || next->get<std::string>().empty()) break;
    page_token = next->get<std::string>();
  }
  // Sorted and deduplicated, since pages may repeat names.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

ChatReply GeminiProvider::chat(const std::string& model, const std::vector<ChatMessage>& messages) {
  // The method follows a colon after the model segment, so the model name is escaped as one
  // segment.
  HttpRequest r = request("POST", "/models/" + escape_path_segment(bare_name(model)) + ":generateContent");
  json body = {{"contents", json::array()}};
  std::string system;
  for (const auto& m : messages) {
    if (m.role == "system") {
      // System messages are joined with blank lines into systemInstruction; "assistant" maps to
      // role "model", every other role to "user".
      system += (system.empty() ? "" : "\n\n") + m.content;
      continue;
    }
    body["contents"].push_back(
        {{"role", m.role == "assistant" ? "model" : "user"}, {"parts", json::array({{{"text", m.content}}})}});
  }
  if (!system.empty()) body["systemInstruction"] = {{"parts", json::array({{{"text", system}}})}};
  // Invalid UTF-8 in the texts is replaced instead of making dump throw.
  r.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  json reply = exchange(std::move(r));

  ChatReply out;
  bool found = false;
  auto candidates = reply.find("candidates");
  if (candidates != reply.end() && candidates->is_array() && !candidates->empty()) {
    // Only the first candidate is read.
    const json& c = (*candidates)[0];
    if (c.is_object() && c.contains("content") && c["content"].is_object() && c["content"].contains("parts") &&
        c["content"]["parts"].is_array()) {
      for (const auto& part : c["content"]["parts"]) {
        if (!part.is_object() || !part.contains("text") || !part["text"].is_string()) continue;
        // Parts flagged as thoughts are skipped; their text never reaches the answer.
        if (part.value("thought", false)) continue;  // reasoning summaries are not the answer
        out.text += part["text"].get<std::string>();
        found = true;
      }
    }
  }
  // No text part counts as failure even when candidates exist; the message adds the block reason
  // or finish reason as dumped JSON.
  if (!found) {
    std::string why = "google reply holds no candidate text";
    if (reply.contains("promptFeedback") && reply["promptFeedback"].contains("blockReason"))
      why += " (prompt blocked: " + reply["promptFeedback"]["blockReason"].dump() + ")";
    else if (candidates != reply.end() && candidates->is_array() && !candidates->empty() &&
             (*candidates)[0].is_object() && (*candidates)[0].contains("finishReason"))
      why += " (finish reason " + (*candidates)[0]["finishReason"].dump() + ")";
    throw GenAIError(GenAIError::Kind::BadReply, why);
  }
  // Token counts are taken from usageMetadata's prompt and candidate counters.
  take_token_counts(reply, "usageMetadata", "promptTokenCount", "candidatesTokenCount", out);
  return out;
}

}  // namespace

std::unique_ptr<Provider> make_gemini_provider(ProviderContext context) {
  return std::make_unique<GeminiProvider>(std::move(context));
}

}  // namespace ostrel::genai
