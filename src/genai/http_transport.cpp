/*
 * Sends one HTTP exchange through libcurl and turns each failure into a GenAIError of a fitting
 * kind. send sets up a fresh easy handle on every call. The reply body goes to a Sink capped at 64
 * MiB, a progress callback polls the request's cancel function, and the socket callback makes the
 * connection's socket and records why it could not. After the transfer, the result code and the
 * flags these callbacks left choose the error kind. Every message passes through redact with the
 * request's secrets and shows the URL as url_for_messages gives it.
 */
#include "genai/http_transport.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cmath>
#include <memory>
#include <mutex>
#include <sstream>

#include "core/file_descriptor.h"
#include "genai/errors.h"

namespace ostrel::genai {

namespace {

// 64u << 20 is 64 * 1048576 bytes, the 64 MiB named in the overflow message.
constexpr std::size_t kMaxReplyBytes = 64u << 20;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
  std::string body;
  bool overflow = false;
};

// Refuses the chunk that would push the body past the cap, so the body never exceeds 64 MiB. A
// returned count smaller than size * count makes curl stop with CURLE_WRITE_ERROR.
size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  if (sink->body.size() + n > kMaxReplyBytes) {
    sink->overflow = true;
    return 0;  // makes curl stop with CURLE_WRITE_ERROR
  }
  sink->body.append(data, n);
  return n;
}

// `user` is the address of request.cancelled. A nonzero return makes curl end the transfer with
// CURLE_ABORTED_BY_CALLBACK, which send reports as Cancelled.
int poll_cancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancelled = static_cast<const std::function<bool()>*>(user);
  return (*cancelled)() ? 1 : 0;
}

// The connection's socket, made here: close-on-exec, above the standard
// descriptors, and the reason it could not be made kept (`user`: the errno).
curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  // The errno kept below is the one left by the failed call; send reads it only to tell descriptor
  // exhaustion (EMFILE, ENFILE) apart.
  const int fd = above_standard(::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol));
  if (fd < 0) {
    *static_cast<int*>(user) = errno;
    return CURL_SOCKET_BAD;
  }
  return fd;
}

// Default stream formatting, so 30 prints as "30" and 2.5 as "2.5".
std::string seconds_text(double s) {
  std::ostringstream out;
  out << s;
  return out.str();
}

}  // namespace

std::string url_for_messages(const std::string& url) {
  std::string u = url.substr(0, url.find_first_of("?#"));
  auto scheme = u.find("://");
  std::size_t host_start = scheme == std::string::npos ? 0 : scheme + 3;
  auto at = u.find('@', host_start);
  auto slash = u.find('/', host_start);
  // An '@' after the first slash belongs to the path and is kept.
  if (at != std::string::npos && (slash == std::string::npos || at < slash)) u.erase(host_start, at + 1 - host_start);
  return u;
}

HttpResponse CurlTransport::send(const HttpRequest& request, const HttpTimeouts& timeouts) {
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) throw GenAIError(GenAIError::Kind::Connection, "could not start an HTTP request (libcurl failed)");
  CURL* h = curl.get();

  struct curl_slist* raw_headers = nullptr;
  for (const auto& [name, value] : request.headers)
    raw_headers = curl_slist_append(raw_headers, (name + ": " + value).c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(raw_headers, &curl_slist_free_all);

  Sink sink;
  // Zeroed so that a first byte of 0 later means curl wrote no message, and curl_easy_strerror is
  // used instead.
  char error_buffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals, for example for its timeouts.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &write_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  // An empty string lets curl offer every encoding it supports and decode the reply itself.
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  // Milliseconds are rounded up, so a limit such as 0.0004 s becomes 1 ms rather than 0.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::ceil(timeouts.connect_seconds * 1000)));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::ceil(timeouts.total_seconds * 1000)));
  // Only a non-empty cancel function installs the callback; progress reporting must be switched on
  // for curl to call it.
  if (request.cancelled) {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &poll_cancel);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &request.cancelled);
  }
  int socket_error = 0;
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &socket_error);
  if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.c_str());
    // The explicit size sends the whole body even if it holds NUL bytes. POSTFIELDS does not copy
    // the body, so request.body must live until perform returns.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  CURLcode rc;
  {
    // what the request opens (its socket, libcurl's own descriptors) above
    // the caller's standard descriptors
    const StandardSlotsHeld slots;
    rc = curl_easy_perform(h);
  }
  const std::string where = url_for_messages(request.url);
  auto fail = [&](GenAIError::Kind kind, const std::string& message) {
    throw GenAIError(kind, redact(message, request.secrets));
  };
  // The checks run in this order. The overflow flag has to be tested apart from the result code,
  // because it surfaces as a plain write error.
  if (rc != CURLE_OK) {
    std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
    if (rc == CURLE_OPERATION_TIMEDOUT)
      fail(GenAIError::Kind::Timeout, "request to " + where + " timed out (connect limit " +
                                          seconds_text(timeouts.connect_seconds) + " s, total limit " +
                                          seconds_text(timeouts.total_seconds) + " s): " + detail);
    if (rc == CURLE_ABORTED_BY_CALLBACK) fail(GenAIError::Kind::Cancelled, "request to " + where + " was interrupted");
    if (sink.overflow) fail(GenAIError::Kind::BadReply, "reply from " + where + " is larger than 64 MiB; refused");
    if (socket_error == EMFILE || socket_error == ENFILE)
      fail(GenAIError::Kind::Connection,
           "could not reach " + where + ": its socket could not be made: " + descriptor_error_text(socket_error));
    fail(GenAIError::Kind::Connection, "could not reach " + where + ": " + detail);
  }
  HttpResponse response;
  // Any status code counts as a response here; deciding what a 4xx or 5xx means is left to the
  // caller.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(sink.body);
  return response;
}

}  // namespace ostrel::genai
