// Failures of the generative back ends. Every message is built so that it
// never holds an API key: callers pass texts through redact() first.
#pragma once

#include <string>

#include "core/errors.h"

namespace ostrel::genai {

// A failure talking to an LLM provider or using its reply.
class GenAIError : public PlainError {
 public:
  enum class Kind { MissingKey, Timeout, Connection, Http, BadReply, NoModel, Cancelled };
  GenAIError(Kind kind, const std::string& message, long http_status = 0)
      : PlainError(message), kind_(kind), http_status_(http_status) {}
  Kind kind() const { return kind_; }
  long http_status() const { return http_status_; }

 private:
  Kind kind_;
  long http_status_;
};

// A file that could not be read or written; carries errno and the path so
// the bindings can raise the host's matching OSError subclass.
class FileError : public PlainError {
 public:
  FileError(int error_number, const std::string& path, const std::string& message)
      : PlainError(message), errno_(error_number), path_(path) {}
  int error_number() const { return errno_; }
  const std::string& path() const { return path_; }

 private:
  int errno_;
  std::string path_;
};

}  // namespace ostrel::genai
