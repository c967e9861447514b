// The error family of the core. Each class mirrors one exception of the host
// runtime; the bindings translate them into those exceptions.
#pragma once

#include <stdexcept>
#include <string>

#include "core/value.h"

namespace ostrel {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The host's KeyError: carries the missing key, whose repr() is its text.
class KeyError : public Error {
 public:
  explicit KeyError(Value key) : Error(key.repr()), key_(std::move(key)) {}
  const Value& key() const { return key_; }

 private:
  Value key_;
};

class TypeError : public Error {
 public:
  using Error::Error;
};
class ValueError : public Error {
 public:
  using Error::Error;
};
class IndexError : public Error {
 public:
  using Error::Error;
};
class ZeroDivisionError : public Error {
 public:
  using Error::Error;
};
class AttributeError : public Error {
 public:
  using Error::Error;
};
class NotImplementedError : public Error {
 public:
  using Error::Error;
};
class OverflowError : public Error {
 public:
  using Error::Error;
};
// A plain failure of the host's base exception kind (the bindings raise
// Exception itself).
class PlainError : public Error {
 public:
  using Error::Error;
};

// The model error: "Semantic Error: " + message, or
// "Semantic Error (Line " + lineno + "): " + message when lineno counts as true.
class ModelError : public Error {
 public:
  explicit ModelError(Value message, Value lineno = Value())
      : Error(text_for(message, lineno)), message_(std::move(message)), lineno_(std::move(lineno)) {}
  const Value& message() const { return message_; }
  const Value& lineno() const { return lineno_; }

  static std::string text_for(const Value& message, const Value& lineno) {
    if (lineno.truthy()) return "Semantic Error (Line " + lineno.str() + "): " + message.str();
    return "Semantic Error: " + message.str();
  }

 private:
  Value message_;
  Value lineno_;
};

}  // namespace ostrel
