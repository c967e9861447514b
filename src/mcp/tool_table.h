// A server's functions as a table: name, documentation text, parameters with
// their declared types, kinds and defaults, declared result and body. The
// binder of the Python module turns each row into a real function object of
// the runtime (with __name__, __doc__ and __signature__), tests arguments and
// results by the declared types, and registers the tools on the server.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/value.h"
#include "mcp/host.h"

namespace ostrel::mcp {

// Declared types. The entry tests: Str takes exactly a text, OptStr also
// none, Int an integer (another number is converted by truncation toward
// zero, anything else refused); the rest are not tested on entry.
enum class Type {
  Str,
  OptStr,
  Int,
  PathLike,     // text or filesystem path
  OptPathLike,
  Path,         // filesystem path
  Dict,         // dictionary from text to any value
  StrDict,      // dictionary from text to text
  List,
  PairList,     // list of (text, text) pairs
  DictOrStr,
  Callable,     // callable returning T
  CoroFactory,  // callable without arguments returning a coroutine of T
  Any,
  TypeVar,      // the module's type variable T
};

enum class Kind { PositionalOrKeyword, KeywordOnly, VarPositional, VarKeyword };

// The integers a client's call of a served tool may give (an Int
// parameter): a value outside is refused before the tool runs.
struct IntRange {
  std::int64_t least, most;
};

struct Param {
  std::string name;
  Type type;
  std::optional<Value> default_value = std::nullopt;  // nullopt: required
  Kind kind = Kind::PositionalOrKeyword;
  std::optional<IntRange> served_range = std::nullopt;
};

// One argument per parameter in signature order, defaults filled in; a
// variadic positional parameter arrives as a tuple, a variadic keyword one
// as a dictionary.
using Args = std::vector<Object>;
using Body = std::function<Object(McpHost&, const Args&)>;

enum class Mode {
  Plain,   // an ordinary function; the body runs in the calling thread
  Worker,  // long work: an ordinary function, served as a coroutine
           // function whose body runs in a thread of its own, off the
           // server's event loop, and stops when the call is cancelled
  Awaits,  // a coroutine function that awaits what its body returns
};

struct Function {
  std::string name;
  std::optional<std::string> doc;
  std::vector<Param> params;
  std::optional<Type> result;  // nullopt: no declared result
  Body body;
  bool tool = false;  // registered on the server
  Mode mode = Mode::Plain;
};

// Calls the operation `name` of the server module `module` as the module
// binds it at this moment, so that a caller who rebinds it there (a test's
// stand-in) changes what a tool calls. The tools are thin: each hands its
// arguments to one such operation.
inline Object call_operation(McpHost& host, const char* module, const char* name, const std::vector<Object>& args,
                             const ObjectKeywords& kw = {}) {
  return host.call_object(host.attribute(app::OutsideName{module, name}), args, kw);
}

}  // namespace ostrel::mcp
