// ostrel._ostrel_mcp: the MCP server "Ostrel MCP" (solve, export, grammar).
// Started by the launcher: python -m ostrel.ostrel_mcp
#include <pybind11/pybind11.h>

#include "mcp/model_tools.h"
#include "mcp/solver_names.h"
#include "python/common/mcp_binder.h"
#include "python/common/pyvalue.h"

namespace pyb = pybind11;

namespace {

const char* const kModuleDoc = R"(FastMCP server exposing Ostrel solver functionality as MCP tools.

This module can be run as a standalone MCP server or integrated into an
existing MCP setup. It exposes tools for solving OPL models from files or
strings, and for exporting compiled Python code from OPL inputs.

Example configuration for an editor's MCP client (mcp.json):

{
    "servers": {
        "Ostrel MCP": {
            "type": "stdio",
            "command": "${workspaceFolder}/venv/bin/python",
            "args": [
                "-m",
                "ostrel.ostrel_mcp"
            ]
        }
    },
    "inputs": []
}
)";

}  // namespace

PYBIND11_MODULE(_ostrel_mcp, m) {
  ostrel::py::init_server_module(m);
  m.doc() = kModuleDoc;

  pyb::module_ typing = pyb::module_::import("typing");
  m.attr("tempfile") = pyb::module_::import("tempfile");
  m.attr("resources") = pyb::module_::import("importlib.resources");
  m.attr("Path") = pyb::module_::import("pathlib").attr("Path");
  for (const char* name : {"Any", "Dict", "Optional", "Union"}) m.attr(name) = typing.attr(name);

  m.attr("FastMCP") = ostrel::py::import_name("mcp.server.fastmcp", "FastMCP");
  // solve and OPLCompiler must be attributes here, because kSolveName and kCompilerName look them
  // up in this module at each call; rebinding them changes what the tools run.
  m.attr("solve") = ostrel::py::import_name("ostrel", "solve");
  m.attr("OPLCompiler") = ostrel::py::import_name("ostrel.ostrel_core", "OPLCompiler");

  // PathLike is Union[str, Path], built by indexing Union at run time. It is both a module
  // attribute and the third argument given to the binder.
  pyb::object path_like = typing.attr("Union").attr("__getitem__")(pyb::make_tuple(pyb::module_::import("builtins").attr("str"), m.attr("Path")));
  m.attr("PathLike") = path_like;

  m.attr("DEFAULT_SOLVER") = ostrel::mcp::kDefaultSolver;
  // These are literals, while the Mirelo server takes the same values from kDefaultProvider and
  // kDefaultModel, so a change to those constants does not reach this module.
  m.attr("DEFAULT_PROVIDER") = "openai";
  m.attr("DEFAULT_MODEL") = "gpt-5";
  m.attr("METHODS") = ostrel::py::method_pairs();

  pyb::object server = m.attr("FastMCP")("Ostrel MCP");
  m.attr("mcp") = server;

  // The binder lives as long as the process: the functions it makes call into it.
  auto* binder = new ostrel::py::Binder(m, pyb::none(), path_like);
  binder->define(server, ostrel::mcp::ostrel_functions());
  ostrel::py::add_serve(m);
}
