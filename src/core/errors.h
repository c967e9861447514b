// The error family of the core. Each class mirrors one exception of the host
// runtime; the bindings translate them into those exceptions.
#pragma once

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/value.h"

namespace ostrel {

// Where an error arose: a node of the model tree (by identity) or a
// declared name. Code that works on a node or a name notes it on every error
// that passes through (innermost first, see at_node and at_name), so the
// front end can report the error at the statement that caused it.
struct ErrorOrigin {
  const void* node = nullptr;
  Value name;
};

template <class E>
E with_located_message(E error, std::string text);

// The identity of a map or a list (the container object), else nullptr.
inline const void* identity(const Value& v) {
  if (v.is_map()) return v.map_ptr().get();
  if (v.is_list()) return v.list_ptr().get();
  return nullptr;
}

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  const std::vector<ErrorOrigin>& origins() const { return origins_; }
  void add_origin(ErrorOrigin origin) { origins_.push_back(std::move(origin)); }

  // The message as a report located in the model shows it, where the text
  // itself carries what the source line shows there (a dump of the node)
  // or speaks of the generator's inner workings: empty when the text
  // serves as it is.
  const std::string& located_message() const { return located_message_; }
  void set_located_message(std::string text) { located_message_ = std::move(text); }

  // For a look-up of name[indices] that found nothing: the name and the
  // indices (none otherwise), so that a gap in the data can be reported at
  // the data.
  const Value& missing_name() const { return missing_name_; }
  const Value& missing_indices() const { return missing_indices_; }
  void set_missing(Value name, Value indices) {
    missing_name_ = std::move(name);
    missing_indices_ = std::move(indices);
  }

  // For a reference name[...] whose index at `position` (from 0) lies
  // outside the declared domain: the name and that position (-1 otherwise),
  // so that the report can point at that index.
  const Value& outside_name() const { return outside_name_; }
  std::ptrdiff_t outside_position() const { return outside_position_; }
  void set_outside(Value name, std::ptrdiff_t position) {
    outside_name_ = std::move(name);
    outside_position_ = position;
  }

  // The values of the loops the failure happened in, innermost loop's
  // combination (a list of (name, value) pairs; none when not in a loop).
  const Value& loop_values() const { return loop_values_; }
  void set_loop_values(Value pairs) { loop_values_ = std::move(pairs); }

 private:
  std::vector<ErrorOrigin> origins_;
  std::string located_message_;
  Value missing_name_;
  Value missing_indices_;
  Value outside_name_;
  std::ptrdiff_t outside_position_ = -1;
  Value loop_values_;
};

// The origins noted on the way out of a failure that is not an Error (an
// allocation failure, a standard library error), innermost first, for this
// thread. Noted code clears it when entered: whatever it holds then belongs
// to a failure that was caught and handled.
std::vector<ErrorOrigin>& foreign_error_origins();

// Runs body(); an exception leaving it gets the origin noted.
template <class F>
decltype(auto) at_origin(const void* node, const Value* name, F&& body) {
  if (std::vector<ErrorOrigin>& stale = foreign_error_origins(); !stale.empty()) stale.clear();
  try {
    return body();
  } catch (Error& e) {
    e.add_origin(ErrorOrigin{node, name ? *name : Value()});
    throw;
  } catch (...) {
    foreign_error_origins().push_back(ErrorOrigin{node, name ? *name : Value()});
    throw;
  }
}

// at_origin for a node of the model tree (a map or a list, by identity;
// other values run the body unnoted) and for a declared name.
template <class F>
decltype(auto) at_node(const Value& node, F&& body) {
  return at_origin(identity(node), nullptr, std::forward<F>(body));
}
template <class F>
decltype(auto) at_name(const Value& name, F&& body) {
  return at_origin(nullptr, &name, std::forward<F>(body));
}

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

// Running out of memory, with a text that says what was being done (the
// bindings raise MemoryError with it).
class OutOfMemory : public std::bad_alloc {
 public:
  explicit OutOfMemory(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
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

// An index as the model writes it: texts in double quotes, tuples <a, b>.
inline std::string model_index_text(const Value& v) {
  if (v.is_text()) return "\"" + v.as_text() + "\"";
  if (v.is_bool()) return v.as_bool() ? "true" : "false";
  if (v.is_sequence()) {
    std::string out = "<";
    for (std::size_t i = 0; i < v.items().size(); ++i) out += (i ? ", " : "") + model_index_text(v.items()[i]);
    return out + ">";
  }
  return v.str();
}

// A value in a message in the model's and the data's terms: texts as "a",
// tuples as <"a", 1>, lists as [1, "a"], truths as true; numbers as their
// short form (2.5).
inline std::string message_value_text(const Value& v) {
  if (v.is_tuple() || v.is_text() || v.is_bool()) return model_index_text(v);
  if (v.is_list()) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.items().size(); ++i) out += (i ? ", " : "") + message_value_text(v.items()[i]);
    return out + "]";
  }
  return v.repr();
}

// The located text of a look-up of name[indices] that found nothing:
// "'a' has no value at [5]", "'b' has no value at ["x"][2]".
inline std::string no_entry_text(const Value& name, const Value& indices) {
  std::string out;
  // a table the front end computed for a part of the model ("__g1") is
  // named by that part: the report stands under it
  if (name.is_text() && name.as_text().rfind("__", 0) == 0) {
    out.append("this part of the model has no value computed at these loop values");
    return out;
  }
  out.append("'").append(name.str()).append("' has no value");
  if (!indices.is_sequence() || indices.items().empty()) return out.append(" here");
  out.append(" at ");
  for (const Value& i : indices.items()) out.append("[").append(model_index_text(i)).append("]");
  return out;
}

// `throw with_no_entry(ModelError(text), name, indices);`: a look-up that
// found nothing, with the located text of no_entry_text.
template <class E>
E with_no_entry(E error, const Value& name, const Value& indices) {
  error.set_located_message(no_entry_text(name, indices));
  error.set_missing(name, indices);
  return error;
}

// `throw with_located_message(ModelError(text), plain_text);`
template <class E>
E with_located_message(E error, std::string text) {
  error.set_located_message(std::move(text));
  return error;
}

}  // namespace ostrel
