// The binder of the MCP server modules: turns the rows of a server's
// function table into real Python function objects (name, documentation
// text, signature with the declared types and defaults), tests arguments
// and results by the declared types, registers the tools on the FastMCP
// server, and serves over a protocol stream that nothing else can write to.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <vector>

#include "mcp/tool_table.h"

namespace ostrel::py {

namespace pyb = pybind11;

class __attribute__((visibility("hidden"))) PyMcpHost;

class __attribute__((visibility("hidden"))) Binder {
 public:
  // `module` receives the functions; `type_var` and `path_like` are the
  // objects that stand for the declared types TypeVar and PathLike.
  Binder(pyb::module_ module, pyb::object type_var, pyb::object path_like);

  // A function object for the row (not bound anywhere).
  pyb::object make_function(const mcp::Function& f);

  // Defines the rows in their order: each becomes a module attribute; a
  // tool is first registered through server.tool(). A tool whose body is
  // long work is registered as a coroutine function that runs it in a
  // thread of its own and stops it when the call is cancelled; the module
  // binds the plain function, which returns the tool's value (a tool that
  // returns pairs is served as one JSON text of them beside the structured
  // result). The server is also made to speak the protocol where the SDK
  // leaves it undone: its version is the package's, it honours
  // logging/setLevel, answers a request at most once and a cancelled one
  // not at all, and answers unknown methods and unreadable lines with
  // JSON-RPC's errors (its transport over standard input and output is the
  // binder's).

  void define(pyb::object server, const std::vector<mcp::Function>& functions);

  PyMcpHost& host() { return *host_; }

 private:
  pyb::object annotation(mcp::Type t) const;
  // `served`: the form the server runs (see define).
  pyb::object make(const mcp::Function& f, bool served);

  pyb::module_ module_;
  pyb::object type_var_, path_like_;
  pyb::object factory_;  // makes the plain and the coroutine trampolines
  pyb::object speak_protocol_;  // the protocol as the client sees it (see define)
  pyb::object pairs_result_;    // a served list of pairs: one JSON text beside the structured result
  std::shared_ptr<PyMcpHost> host_;
};

// Adds to the module its function serve(): points file descriptor 1 and
// sys.stdout at standard error for the rest of the process's life, keeps a
// private duplicate of the old standard output for the protocol, and runs
// the module's server `mcp` over it.
void add_serve(pyb::module_& m);

// The common set-up of a server module: error translators.
void init_server_module(pyb::module_& m);

// The generation methods as a list of (display name, method id) pairs.
pyb::list method_pairs();

}  // namespace ostrel::py
