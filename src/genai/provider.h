// One interface for the LLM providers; one file per provider implements it.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "genai/environment.h"
#include "genai/http_transport.h"

namespace ostrel::genai {

struct ChatMessage {
  std::string role;  // "system", "user" or "assistant"
  std::string content;
};

struct ChatReply {
  std::string text;
  std::optional<std::int64_t> prompt_tokens;
  std::optional<std::int64_t> completion_tokens;
};

// What a provider needs from its surroundings.
struct ProviderContext {
  std::shared_ptr<HttpTransport> transport;
  Environment env;
  HttpTimeouts timeouts;
  // Handed to every request (see HttpRequest::cancelled); may be empty.
  std::function<bool()> cancelled;
  // The process environment and libcurl.
  static ProviderContext standard();
};

class Provider {
 public:
  virtual ~Provider() = default;
  // The provider id: "openai", "google" or "ollama".
  virtual std::string id() const = 0;
  // The model used when the caller names none.
  virtual std::string default_model() const = 0;
  // Names of the models the provider offers, sorted.
  virtual std::vector<std::string> list_models() = 0;
  // One chat exchange; the reply must hold text.
  virtual ChatReply chat(const std::string& model, const std::vector<ChatMessage>& messages) = 0;
};

// The provider ids in their listing order.
const std::vector<std::string>& provider_ids();
// Accepts the ids and the alias "gemini" (any letter case, surrounding
// blanks ignored); anything else is a ValueError naming the choices.
std::string normalize_provider_id(const std::string& name);
// The provider for an id accepted by normalize_provider_id.
std::unique_ptr<Provider> make_provider(const std::string& name, const ProviderContext& context);

// The providers, one file each.
std::unique_ptr<Provider> make_openai_provider(ProviderContext context);  // openai_provider.cpp
std::unique_ptr<Provider> make_gemini_provider(ProviderContext context);  // gemini_provider.cpp
std::unique_ptr<Provider> make_ollama_provider(ProviderContext context);  // ollama_provider.cpp

// How a provider that needs an API key is reached.
struct KeyedEndpoint {
  const char* label;          // the provider id, for messages
  const char* key_variable;   // environment variable of the key
  const char* base_variable;  // environment variable of the base URL
  const char* default_base;
  const char* key_header;     // the header that carries the key
  const char* key_prefix;     // text before the key in that header
  const char* default_model;
};

// A provider reached with an API key in a header.
class KeyedProvider : public Provider {
 public:
  KeyedProvider(ProviderContext context, const KeyedEndpoint& endpoint)
      : context_(std::move(context)), endpoint_(endpoint) {}
  std::string id() const override { return endpoint_.label; }
  std::string default_model() const override { return endpoint_.default_model; }

 protected:
  // A request to base + path carrying the key (GenAIError naming the key's
  // variable when it is not set); the key is listed among the secrets.
  HttpRequest request(const std::string& method, const std::string& path) const;
  // One checked JSON exchange (exchange_json with this provider's names).
  nlohmann::json exchange(HttpRequest request) const;

  ProviderContext context_;
  const KeyedEndpoint& endpoint_;
};

// Shared by the provider files: one JSON exchange with status and reply
// checks. `label` names the provider in messages, `key_variable` the
// environment variable of its key (empty when it has none).
nlohmann::json exchange_json(const ProviderContext& context, HttpRequest request, const std::string& label,
                             const std::string& key_variable);
// The key from `variable`, or a GenAIError naming the variable.
std::string require_key(const ProviderContext& context, const std::string& variable, const std::string& label);
// A base URL without surrounding blanks and trailing slashes; "http://" is
// added when it names no scheme.
std::string clean_base_url(std::string base);
// The base URL from `variable` when set, else `fallback`, cleaned.
std::string base_url(const ProviderContext& context, const std::string& variable, const std::string& fallback);
// Percent-encodes one URL path segment.
std::string escape_path_segment(const std::string& segment);
// Sets the reply's token counts from the reply's `usage` object (the reply
// itself when `usage` is null), when the provider reports them.
void take_token_counts(const nlohmann::json& reply, const char* usage, const char* prompt_key,
                       const char* completion_key, ChatReply& out);

}  // namespace ostrel::genai
