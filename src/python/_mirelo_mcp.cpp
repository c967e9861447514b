// ostrel._mirelo_mcp: the MCP server "Mirelo MCP" (providers, models and
// methods; generation, feedback and insight runs).
// Started by the launcher: python -m ostrel.mirelo_mcp
#include <pybind11/pybind11.h>

#include "mcp/generative_tools.h"
#include "mcp/solver_names.h"
#include "python/common/mcp_binder.h"
#include "python/common/pyvalue.h"

namespace pyb = pybind11;

namespace {

// This becomes the module's __doc__. The JSON shows how a client starts this server over stdio
// with the package's launcher.
const char* const kModuleDoc = R"(FastMCP server exposing Mirelo functionality as MCP tools.

This module can be run as a standalone MCP server or integrated into an
existing MCP setup. It exposes tools for:
- listing available LLM models and generative methods;
- generating OPL model and data files from natural-language prompts;
- requesting feedback on an existing model and data pair;
- an end-to-end insight workflow that generates, solves and summarizes.

Example configuration for an editor's MCP client (mcp.json):

{
    "servers": {
        "Mirelo MCP": {
            "type": "stdio",
            "command": "${workspaceFolder}/venv/bin/python",
            "args": [
                "-m",
                "ostrel.mirelo_mcp"
            ]
        }
    },
    "inputs": []
}
)";

}  // namespace

PYBIND11_MODULE(_mirelo_mcp, m) {
  ostrel::py::init_server_module(m);
  m.doc() = kModuleDoc;

  pyb::module_ typing = pyb::module_::import("typing");
  // The standard modules and classes are bound as attributes of the server module, each looked up
  // once when the module is imported.
  m.attr("asyncio") = pyb::module_::import("asyncio");
  m.attr("ThreadPoolExecutor") = pyb::module_::import("concurrent.futures").attr("ThreadPoolExecutor");
  m.attr("json") = pyb::module_::import("json");
  m.attr("tempfile") = pyb::module_::import("tempfile");
  m.attr("datetime") = pyb::module_::import("datetime").attr("datetime");
  m.attr("partial") = pyb::module_::import("functools").attr("partial");
  m.attr("Path") = pyb::module_::import("pathlib").attr("Path");
  for (const char* name : {"Any", "Callable", "Coroutine", "Dict", "List", "Optional", "Tuple", "TypeVar", "Union"})
    m.attr(name) = typing.attr(name);

  m.attr("FastMCP") = ostrel::py::import_name("mcp.server.fastmcp", "FastMCP");
  // The generation and solve entry points are taken from the ostrel package at import and bound
  // here, on the server module itself.
  for (const char* name : {"generative_feedback", "generative_solve", "solve"}) m.attr(name) = ostrel::py::import_name("ostrel", name);
  for (const char* name : {"LLMProvider", "list_gemini_models", "list_ollama_models", "list_openai_models"})
    m.attr(name) = ostrel::py::import_name("ostrel.genai._strategy_base", name);

  // One TypeVar T serves both as the module's T and as the binder's type variable, so the Callable
  // and CoroFactory types refer to this same variable.
  pyb::object type_var = typing.attr("TypeVar")("T");
  m.attr("T") = type_var;

  m.attr("DEFAULT_SOLVER") = ostrel::mcp::kDefaultSolver;
  m.attr("DEFAULT_PROVIDER") = ostrel::mcp::kDefaultProvider;
  m.attr("DEFAULT_MODEL") = ostrel::mcp::kDefaultModel;
  // METHODS holds the generation methods as given by method_pairs.
  m.attr("METHODS") = ostrel::py::method_pairs();

  // One server is made per module import; the binder registers the tool rows on it, and add_serve
  // attaches the serving entry afterwards.
  pyb::object server = m.attr("FastMCP")("Mirelo MCP");
  m.attr("mcp") = server;

  // The binder lives as long as the process: the functions it makes call into it.
  auto* binder = new ostrel::py::Binder(m, type_var, pyb::none());
  binder->define(server, ostrel::mcp::mirelo_functions());
  ostrel::py::add_serve(m);
}
