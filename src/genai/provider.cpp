/*
 * Turns a provider name into a Provider and gives the provider files their shared HTTP plumbing.
 * normalize_provider_id maps the user's text to an id, and make_provider picks the matching
 * factory. A KeyedProvider builds each request with require_key and base_url and sends it through
 * exchange_json. exchange_json adds the JSON headers, sends through the context's transport and
 * logs the round trip. It turns a non-2xx status or a non-object body into a GenAIError, passing
 * the request's secrets to redact in every message.
 */
#include "genai/provider.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "core/errors.h"
#include "core/log.h"
#include "genai/errors.h"

namespace ostrel::genai {

using nlohmann::json;

ProviderContext ProviderContext::standard() {
  // The timeouts are read through c.env, so env must be filled in before them.
  ProviderContext c;
  c.transport = std::make_shared<CurlTransport>();
  c.env = process_environment();
  c.timeouts = HttpTimeouts::from_environment(c.env);
  return c;
}

const std::vector<std::string>& provider_ids() {
  static const std::vector<std::string> ids{"openai", "google", "ollama"};
  return ids;
}

std::string normalize_provider_id(const std::string& name) {
  std::string n = trim(name);
  // Lowercased after trimming, so " Gemini " becomes "gemini" and then "google".
  std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::tolower(c); });
  if (n == "openai" || n == "google" || n == "ollama") return n;
  if (n == "gemini") return "google";
  // The message quotes the caller's text as given, not the trimmed form.
  throw ValueError("Unsupported provider '" + name + "'. Expected one of: gemini, google, ollama, openai.");
}

std::unique_ptr<Provider> make_provider(const std::string& name, const ProviderContext& context) {
  std::string id = normalize_provider_id(name);
  if (id == "openai") return make_openai_provider(context);
  if (id == "google") return make_gemini_provider(context);
  // Any id other than openai and google reaches this line as ollama, because normalize_provider_id
  // has already thrown for everything else.
  return make_ollama_provider(context);
}

HttpRequest KeyedProvider::request(const std::string& method, const std::string& path) const {
  // The key is fetched on every request, so a missing or bad key fails here, before anything is
  // sent.
  std::string key = require_key(context_, endpoint_.key_variable, endpoint_.label);
  HttpRequest r;
  r.method = method;
  r.url = base_url(context_, endpoint_.base_variable, endpoint_.default_base) + path;
  r.headers.emplace_back(endpoint_.key_header, endpoint_.key_prefix + key);
  // Listing the key among the secrets lets exchange_json pass it to redact for its log line and
  // its error messages.
  r.secrets.push_back(key);
  return r;
}

json KeyedProvider::exchange(HttpRequest request) const {
  return exchange_json(context_, std::move(request), endpoint_.label, endpoint_.key_variable);
}

std::string require_key(const ProviderContext& context, const std::string& variable, const std::string& label) {
  auto key = context.env(variable);
  // A value made only of blanks counts as unset.
  if (!key || trim(*key).empty())
    throw GenAIError(GenAIError::Kind::MissingKey,
                     "the " + label + " provider needs an API key: set the environment variable " + variable);
  // The control-character check runs on the trimmed key, so a tab inside the key is refused as
  // well.
  std::string k = trim(*key);
  // A key goes into a header line: control characters could add headers.
  if (std::any_of(k.begin(), k.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
    throw GenAIError(GenAIError::Kind::MissingKey, "the environment variable " + variable +
                                                       " holds control characters; it is not a usable API key");
  return k;
}

std::string base_url(const ProviderContext& context, const std::string& variable, const std::string& fallback) {
  return clean_base_url(context.env(variable).value_or(fallback));
}

std::string clean_base_url(std::string base) {
  base = trim(base);
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (base.find("://") == std::string::npos) base = "http://" + base;
  return base;
}

std::string escape_path_segment(const std::string& segment) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : segment) {
    // Letters, digits, '-', '_', '.', '~' and ':' pass through. Every other byte, including each
    // byte of a multibyte UTF-8 character, becomes %XX in uppercase hex, so a space becomes %20.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == ':') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  // URL path resolution reads a segment of only "." or ".." as the current or parent directory, so
  // those dots are encoded.
  if (out == "." || out == "..") out = out == "." ? "%2E" : "%2E%2E";
  return out;
}

void take_token_counts(const json& reply, const char* usage, const char* prompt_key, const char* completion_key,
                       ChatReply& out) {
  const json* object = &reply;
  if (usage) {
    auto it = reply.find(usage);
    // When a usage name is given but absent, `out` keeps whatever counts it already had.
    if (it == reply.end()) return;
    object = &*it;
  }
  if (!object->is_object()) return;
  auto count = [&](const char* key) -> std::optional<std::int64_t> {
    auto it = object->find(key);
    // A count that is missing or not an integer, such as 12.0 or "12", becomes empty.
    if (it == object->end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
  };
  out.prompt_tokens = count(prompt_key);
  out.completion_tokens = count(completion_key);
}

namespace {

const Logger& logger() {
  static const Logger log("ostrel.genai");
  return log;
}

// The server's own explanation from an error reply, when it gives one.
std::string server_message(const std::string& body) {
  // Parsed without exceptions: a body that is not JSON yields a discarded value and falls through
  // to the raw text.
  json j = json::parse(body, nullptr, false);
  if (!j.is_discarded() && j.is_object()) {
    auto e = j.find("error");
    if (e != j.end()) {
      // Tried in order: "error" as a string, then error.message, then a top-level "message"; the
      // trimmed body is the fallback.
      if (e->is_string()) return e->get<std::string>();
      if (e->is_object() && e->contains("message") && (*e)["message"].is_string())
        return (*e)["message"].get<std::string>();
    }
    if (j.contains("message") && j["message"].is_string()) return j["message"].get<std::string>();
  }
  return trim(body);
}

std::string status_meaning(long status, const std::string& key_variable) {
  // 403 with key_variable "X_KEY" gives "authentication failed (check X_KEY)". A 503 takes the
  // server branch, and any other status, such as 400, gives "request refused".
  if (status == 401 || status == 403)
    return key_variable.empty() ? "access refused" : "authentication failed (check " + key_variable + ")";
  if (status == 404) return "not found (unknown model or wrong base URL)";
  if (status == 429) return "rate limit or quota exceeded; try again later";
  if (status >= 500) return "the provider's server failed";
  return "request refused";
}

}  // namespace

json exchange_json(const ProviderContext& context, HttpRequest request, const std::string& label,
                   const std::string& key_variable) {
  // Copied from the context, so every request sent through here carries the same cancel check.
  request.cancelled = context.cancelled;
  request.headers.emplace_back("Accept", "application/json");
  // Content-Type is added for POST only; other methods get just Accept.
  if (request.method == "POST") request.headers.emplace_back("Content-Type", "application/json");
  // Computed once and used in both the debug line and any error message.
  const std::string where = url_for_messages(request.url);
  auto started = std::chrono::steady_clock::now();
  HttpResponse response = context.transport->send(request, context.timeouts);
  // The lambda measures the elapsed time when it runs, and its line is passed to redact with the
  // request's secrets.
  logger().log_lazy(LogLevel::Debug, [&] {
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return redact(request.method + " " + where + " -> HTTP " + std::to_string(response.status) + " (" +
                      std::to_string(response.body.size()) + " bytes, " + std::to_string(seconds) + " s)",
                  request.secrets);
  });
  auto fail = [&](GenAIError::Kind kind, const std::string& message, long status = 0) {
    throw GenAIError(kind, redact(message, request.secrets), status);
  };
  // Any status outside 200–299 is an Http error carrying that status. The server's own explanation
  // is cut to 400 characters and appended in parentheses when non-empty.
  if (response.status < 200 || response.status >= 300) {
    std::string detail = shorten(server_message(response.body), 400);
    fail(GenAIError::Kind::Http,
         label + " request to " + where + " failed with HTTP " + std::to_string(response.status) + ": " +
             status_meaning(response.status, key_variable) + (detail.empty() ? "" : " (" + detail + ")"),
         response.status);
  }
  json reply = json::parse(response.body, nullptr, false);
  // A reply that parses but is not an object, such as a JSON array, is refused just like
  // unparsable text.
  if (reply.is_discarded() || !reply.is_object())
    fail(GenAIError::Kind::BadReply, label + " reply from " + where + " is not a JSON object: " +
                                         shorten(trim(response.body), 200));
  return reply;
}

}  // namespace ostrel::genai
