// What the command line needs of the runtime that hosts it: the outside
// components it calls (the OPL front end, the generative back ends, the
// model listers, the IDE), the objects they return, and the standard
// streams. The command line's logic only sees this interface; the Python
// bindings implement it, and tests substitute their own.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/value.h"

namespace ostrel::app {

// A value owned by the host runtime (a result of an outside component). The
// command line never looks inside; it hands it back to the host.
class HostObject {
 public:
  virtual ~HostObject() = default;
};
using Object = std::shared_ptr<HostObject>;

// An outside function or class: the attribute `attr` of the module `module`,
// looked up anew at every call, so that a component that is missing fails only
// the command that needs it.
struct OutsideName {
  const char* module;
  const char* attr;
};

inline constexpr OutsideName kSolve{"ostrel", "solve"};
inline constexpr OutsideName kCompiler{"ostrel.ostrel_core", "OPLCompiler"};
inline constexpr OutsideName kGenerativeSolve{"ostrel", "generative_solve"};
inline constexpr OutsideName kGenerativeFeedback{"ostrel", "generative_feedback"};
inline constexpr OutsideName kListOpenaiModels{"ostrel.genai._strategy_base", "list_openai_models"};
inline constexpr OutsideName kListGeminiModels{"ostrel.genai._strategy_base", "list_gemini_models"};
inline constexpr OutsideName kListOllamaModels{"ostrel.genai._strategy_base", "list_ollama_models"};
inline constexpr OutsideName kIde{"ostrel.ostrel_ide_bootstrap", "OPLIDE"};

using Keywords = std::vector<std::pair<std::string, Value>>;

// An ordinary failure raised in the host runtime. what() is the failure's
// plain text form; `original` keeps the host's own exception so that a
// failure nobody handles reaches the caller unchanged.
class HostError : public Error {
 public:
  HostError(const std::string& text, std::shared_ptr<void> original)
      : Error(text), original_(std::move(original)) {}
  const std::shared_ptr<void>& original() const { return original_; }

 private:
  std::shared_ptr<void> original_;
};

// A host failure outside the ordinary kind: an interrupt by the user or an
// exit request. No handler of the command line catches it; it leaves as the
// host's own exception.
class HostInterrupt : public std::exception {
 public:
  HostInterrupt(std::shared_ptr<void> original, bool user_interrupt)
      : original_(std::move(original)), user_interrupt_(user_interrupt) {}
  const char* what() const noexcept override { return "interrupted"; }
  const std::shared_ptr<void>& original() const { return original_; }
  // true for the user's interrupt (Ctrl-C), false for an exit request
  bool user_interrupt() const { return user_interrupt_; }

 private:
  std::shared_ptr<void> original_;
  bool user_interrupt_;
};

// Standard output closed by its reader (the command line in a pipe into
// `head`): no handler turns it into a failure line; the command line ends
// quietly, as shell tools do. `original` is the host's own exception.
class OutputClosed : public std::exception {
 public:
  explicit OutputClosed(std::shared_ptr<void> original) : original_(std::move(original)) {}
  const char* what() const noexcept override { return "standard output closed"; }
  const std::shared_ptr<void>& original() const { return original_; }

 private:
  std::shared_ptr<void> original_;
};

// No standard output at all: it was closed before the program started, so
// the runtime has none. A command that has its result to print fails with
// one line on standard error and status 1.
class NoOutput : public std::exception {
 public:
  const char* what() const noexcept override { return "standard output is closed"; }
};

// Standard output that takes no more (a full disk, /dev/full, an I/O
// failure): the command cannot give its result. No handler of a command
// turns it into a failure of its own; the command line and the IDE end with
// one line on standard error and status 1. what() is the failure's text
// ("[Errno 28] No space left on device"); `original` is the host's own
// exception.
class OutputFailed : public std::exception {
 public:
  OutputFailed(std::string text, std::shared_ptr<void> original)
      : text_(std::move(text)), original_(std::move(original)) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const std::shared_ptr<void>& original() const { return original_; }

 private:
  std::string text_;
  std::shared_ptr<void> original_;
};

// No standard input: it was closed (or open for writing only) before the
// program started. The IDE, which reads its commands there, ends with one
// line on standard error and status 1.
class NoInput : public std::exception {
 public:
  const char* what() const noexcept override { return "standard input is closed, so there are no commands to read"; }
};

class Host {
 public:
  virtual ~Host() = default;

  // Calls an outside function (or constructs an outside class).
  virtual Object call(const OutsideName& fn, const ValueVector& args, const Keywords& kw) = 0;
  // Calls a method of an object.
  virtual Object call_method(const Object& self, const std::string& method, const ValueVector& args,
                             const Keywords& kw) = 0;

  // Unpacks an object into exactly n items, as the host unpacks an assignment.
  virtual std::vector<Object> unpack(const Object& obj, std::size_t n) = 0;
  // The object as text, or nothing when it is none; any other kind fails.
  virtual std::optional<std::string> text_or_none(const Object& obj) = 0;
  // The items of an iterable of texts; an item that is not a text fails.
  virtual std::vector<std::string> text_items(const Object& obj) = 0;

  // The host's JSON rendering with two-space indentation and, for a value
  // JSON cannot hold, its text form; keys sorted when sort_keys is true.
  virtual std::string json(const Object& obj, bool sort_keys) = 0;
  // The plain text form of an object.
  virtual std::string text_form(const Object& obj) = 0;
  virtual bool truthy(const Object& obj) = 0;
  virtual bool is_mapping(const Object& obj) = 0;
  // Entry `key` of a mapping; null when it has none.
  virtual Object mapping_entry(const Object& obj, const std::string& key) = 0;

  // A line on standard output / standard error (the text and one line break).
  // A standard output whose reader has gone throws OutputClosed; a missing
  // one, NoOutput; one that takes no more, OutputFailed.
  virtual void print_out(const std::string& text) = 0;
  virtual void print_err(const std::string& text) = 0;
  // Whether there is a standard output (see NoOutput).
  virtual bool has_output() { return true; }
  // Writes out what standard output holds, before its descriptor is written
  // directly (an output file that is standard output). A reader that has
  // gone throws OutputClosed; a stream that takes no more, OutputFailed.
  virtual void flush_out() {}
  // Raises the user's interrupt (Ctrl-C) that the runtime has taken but not
  // acted on yet, as HostInterrupt; nothing when there is none. Work that
  // waits outside the runtime (a write to a FIFO without a reader) calls it
  // between its waits.
  virtual void check_interrupt() {}
  // Drops the user's interrupt that the runtime has taken but not acted on
  // yet: one that lands once the command's output is in place finds its
  // work done, and the command ends as it would have.
  virtual void drop_interrupt() {}
};

}  // namespace ostrel::app
