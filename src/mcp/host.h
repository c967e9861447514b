// What the MCP servers need of the runtime that hosts them, beyond what the
// command line needs: calls of host objects, worker threads, the runtime's
// own text and path rules, temporary folders and package data. The tool
// bodies only see this interface; the Python bindings implement it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/host.h"

namespace ostrel::mcp {

using app::Object;
using ObjectKeywords = std::vector<std::pair<std::string, Object>>;
struct Function;
enum class Type;

class McpHost : public app::Host {
 public:
  // The attribute `attr` of the module `module`, looked up now.
  virtual Object attribute(const app::OutsideName& name) = 0;
  // The same, or null when the import or the look-up fails in the ordinary
  // way (interrupts and exit requests still leave).
  virtual Object try_attribute(const std::string& module, const std::string& attr) = 0;
  // A host object for a core value.
  virtual Object value(const Value& v) = 0;
  // Calls a host object.
  virtual Object call_object(const Object& fn, const std::vector<Object>& args, const ObjectKeywords& kw) = 0;
  // Calls fn(*args, **kw) in a new pool with a single worker thread and
  // waits for it; the worker's exception reaches the caller unchanged. The
  // pool is shut down before this returns.
  virtual Object call_in_worker(const Object& fn, const std::vector<Object>& args, const ObjectKeywords& kw) = 0;
  // Runs the coroutine that factory() returns to its end on a new event
  // loop inside such a worker thread.
  virtual Object run_coroutine_in_worker(const Object& factory) = 0;
  // The members of an iterable.
  virtual std::vector<Object> items(const Object& iterable) = 0;
  // An attribute of an object.
  virtual Object member(const Object& obj, const std::string& name) = 0;

  // The runtime's path protocol: a text, or the text of an os.PathLike; any
  // other object fails with the host's TypeError.
  virtual std::string fspath(const Object& path) = 0;
  // Surrounding white space removed and lower-cased, with the runtime's
  // Unicode rules.
  virtual std::string strip_lower(const std::string& text) = 0;
  // A new folder under the system's temporary folder.
  virtual std::string make_temp_dir(const std::string& prefix) = 0;
  // A package data file of `package`, read as UTF-8 text.
  virtual std::string read_package_text(const std::string& package, const std::vector<std::string>& parts) = 0;

  // The entries of a dictionary with text keys.
  virtual ObjectKeywords entries(const Object& dict) = 0;
  // A function object of the runtime made from a table row.
  virtual Object make_function(const Function& f) = 0;

  // The result test of a declared result type (a TypeError naming the
  // expected type when the object is neither of it exactly nor None).
  virtual void check_result(const Object& obj, Type type) = 0;

  virtual Object make_dict(const ObjectKeywords& entries) = 0;
  virtual Object make_list(const std::vector<Object>& items) = 0;
  virtual bool is_none(const Object& obj) = 0;
};

}  // namespace ostrel::mcp
