// HTTP for the provider clients: a small interface (so tests can aim the
// providers anywhere or fake the transport) and its libcurl implementation.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "genai/environment.h"

namespace ostrel::genai {

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Texts that must never show in an error message (API keys).
  std::vector<std::string> secrets;
  // Polled while the request runs; returning true aborts it (GenAIError of
  // kind Cancelled).
  std::function<bool()> cancelled;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Returns any completed exchange, whatever its status; throws GenAIError
  // (Timeout or Connection) when no response arrives.
  virtual HttpResponse send(const HttpRequest& request, const HttpTimeouts& timeouts) = 0;
};

// libcurl: http and https only, no redirects (a redirect would carry the key
// header to another host), replies capped at 64 MiB.
class CurlTransport : public HttpTransport {
 public:
  HttpResponse send(const HttpRequest& request, const HttpTimeouts& timeouts) override;
};

// The URL without its query string and user information, for messages.
std::string url_for_messages(const std::string& url);

}  // namespace ostrel::genai
