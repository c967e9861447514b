"""Talks to the two MCP servers as a client does: each server is started with
``python -m`` (or a small wrapper that swaps an outside component first) and
driven with the SDK's own stdio client, with read timeouts so that a broken
protocol stream fails a test instead of hanging it."""
import asyncio
import contextlib
import json
import os
import sys
from datetime import timedelta
from pathlib import Path

from mcp import ClientSession, StdioServerParameters
from mcp.client.stdio import stdio_client

READ_TIMEOUT = timedelta(seconds=60)
EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


@contextlib.asynccontextmanager
async def session(args, *, env=None, cwd=None, errlog=None, logging_callback=None):
    """An initialised ClientSession with the server `python <args>`; the log
    notifications it sends go to `logging_callback`."""
    environment = dict(os.environ)
    environment.update(env or {})
    params = StdioServerParameters(command=sys.executable, args=list(args), env=environment,
                                   cwd=str(cwd) if cwd else None)
    with contextlib.ExitStack() as stack:
        log = errlog if errlog is not None else stack.enter_context(open(os.devnull, "w"))
        async with stdio_client(params, errlog=log) as (read, write):
            async with ClientSession(read, write, read_timeout_seconds=READ_TIMEOUT,
                                     logging_callback=logging_callback) as s:
                await asyncio.wait_for(s.initialize(), READ_TIMEOUT.total_seconds())
                yield s


def rpc(proc, message):
    """Sends one message of the protocol, as a line, to the server in `proc`
    (a client of its own, for what the SDK's client does not show: every
    line of the stream, the server's status)."""
    proc.stdin.write((json.dumps({"jsonrpc": "2.0", **message}) + "\n").encode())
    proc.stdin.flush()


INITIALIZE = {"id": 1, "method": "initialize", "params": {
    "protocolVersion": "2025-06-18", "capabilities": {}, "clientInfo": {"name": "t", "version": "0"}}}


def run(coro):
    return asyncio.run(asyncio.wait_for(coro, 180))


def arguments_schema(tool, *params):
    """The input schema the SDK derives for parameters given as
    (name, "str" | "optstr" | "int", default), in signature order; a
    parameter without a default (..., as default) is required."""
    properties, required = {}, []
    for name, kind, default in params:
        title = " ".join(w.capitalize() for w in name.split("_"))
        prop = ({"anyOf": [{"type": "string"}, {"type": "null"}]} if kind == "optstr"
                else {"type": "integer" if kind == "int" else "string"})
        prop["title"] = title
        if default is ...:
            required.append(name)
        else:
            prop["default"] = default
        properties[name] = prop
    schema = {"properties": properties, "title": f"{tool}Arguments", "type": "object"}
    if required:
        schema["required"] = required
    return schema


DESCRIPTIONS = {
    'read_ostrel_grammar_tool':
        'MCP tool returning the Ostrel grammar as a string.',
    'solve_files_tool':
        'Solve an optimization model from `.mod` and optional `.dat` files.\n\n    Args:\n        model_path: Path to the OPL model file.\n        data_path: Optional path to the OPL data file.\n        solver: Solver name or alias. Supported values currently map to SciPy/HiGHS\n            or Gurobi depending on configuration.\n\n    Returns:\n        A dictionary containing solver outputs (status, objective value, variable\n        assignments, and any solver metadata) as produced by :func:`solve`.\n    ',
    'export_py_files_tool':
        'Compile an OPL model (and optional data) to Python source.\n\n    This tool reads the given `.mod` and optional `.dat` file paths,\n    compiles them to Python using the internal compiler, and returns the\n    generated Python code as a string. It does not write the generated\n    code to disk (the caller may do so).\n\n    Args:\n        model_path: Filesystem path to an OPL model file (.mod).\n        data_path: Optional path to an OPL data file (.dat).\n        solver: Solver name or alias influencing backend codegen.\n\n    Returns:\n        A string containing the compiled Python source.\n\n    Raises:\n        Exceptions from the compiler (syntax/semantic errors) or I/O\n        errors reading the input files are propagated.\n    ',
    'solve_strings_tool':
        'Solve an OPL model and optional data provided as strings.\n\n    Args:\n        model_text: OPL model source code as a string.\n        data_text: Optional OPL data file contents as a string.\n        solver: Solver name or alias. This maps to the internal solver\n            backends (for example, ``highs`` -> SciPy/HiGHS or ``gurobi``).\n\n    Returns:\n        A dictionary containing solver outputs (status, objective value,\n        variable assignments, and any solver metadata) as produced by\n        :func:`solve`.\n    ',
    'export_py_strings_tool':
        'Compile OPL model and optional data provided as strings to Python.\n\n    Useful for programmatic use where model/data are held in memory. The\n    function returns the compiled Python source as a string.\n\n    Args:\n        model_text: OPL model source as a string.\n        data_text: Optional OPL data contents as a string.\n        solver: Solver name or alias affecting code generation.\n\n    Returns:\n        A string with the compiled Python source.\n\n    Raises:\n        Compilation errors or other exceptions raised by the internal\n        compiler are propagated to the caller.\n    ',
    'list_providers_tool':
        "Return supported LLM provider identifiers.\n\n    Returns a list of canonical provider names (strings), e.g.\n    `['openai', 'google', 'ollama']`.\n\n    Returns:\n        A list of provider name strings.\n    ",
    'list_models_tool':
        'List available LLM models for a provider.\n\n    The `provider` argument is normalized (aliases like ``gemini`` ->\n    ``google`` are accepted). When `prefix` is supplied, the returned\n    models are filtered to those starting with the prefix.\n\n    Args:\n        provider: Provider identifier (e.g., ``openai``, ``google``, ``ollama``).\n        prefix: Optional prefix for filtering model names.\n\n    Returns:\n        A list of model names (strings). The exact format depends on the\n        provider but is typically a list of model identifier strings.\n\n    Raises:\n        ValueError: if an unsupported provider is supplied.\n    ',
    'list_methods_tool':
        'List available generative method choices.\n\n    Returns a list of tuples ``(display_name, method_id)`` where\n    ``display_name`` is a human-friendly label and ``method_id`` is the\n    identifier used by the MCP client to select the method.\n    ',
    'generate_tool':
        'Generate an OPL model and data file from a natural-language prompt.\n\n    This is a potentially long-running operation that uses a generative\n    LLM to produce a `.mod` model file and a `.dat` data file at the\n    specified output paths. The function writes those files as a side\n    effect and returns statistics and metadata describing the\n    generation/refinement process.\n\n    Important: generative backends require appropriate environment\n    variables (for example `OPENAI_API_KEY` or `GEMINI_API_KEY`) to be set.\n\n    Args:\n        prompt: Natural-language problem description.\n        model_file: Path where the generated `.mod` will be written.\n        data_file: Path where the generated `.dat` will be written.\n        llm_model: Optional explicit model identifier to use.\n        provider: Optional LLM provider override.\n        iterations: Number of refinement iterations to run.\n\n    Returns:\n        A dictionary containing generation statistics and metadata. Keys\n        typically include timing, chosen model, and any per-iteration\n        diagnostics; exact contents are backend-dependent.\n\n    Raises:\n        Exceptions raised by the LLM client or I/O operations are\n        propagated to the caller.\n    ',
    'ask_tool':
        'Ask an LLM for feedback on an existing OPL model and data file.\n\n    The tool reads the model and data from the supplied filesystem paths\n    and sends a feedback request to the configured LLM provider. The\n    returned value may be a plain string (text feedback) or a structured\n    dictionary containing richer metadata (for example, score, suggested\n    edits, or structured comments) depending on the backend.\n\n    Args:\n        prompt: Question or feedback request about the supplied model/data pair.\n        model_file: Path to an existing `.mod` file (read by the tool).\n        data_file: Path to an existing `.dat` file (read by the tool).\n        llm_model: Optional model name to use.\n        provider: Optional LLM provider.\n\n    Returns:\n        A feedback string or a structured dictionary, backend-dependent.\n\n    Raises:\n        Exceptions from file I/O or the LLM client are propagated.\n    ',
    'insight_tool':
        'Generate, solve, and provide insights on an optimization problem from a prompt.\n\n    This tool creates a model/data pair in a persistent temporary directory,\n    attempts to solve the generated problem, and produces a non-technical summary\n    of the results.\n\n    Returns:\n        A dictionary containing:\n            - model_path: Path to the generated `.mod` file.\n            - data_path: Path to the generated `.dat` file.\n            - stats: Generation statistics.\n            - results: Solver output or an error payload.\n            - feedback: LLM-generated explanation or an error payload.\n            - markdown: A human-readable markdown summary.\n\n        Retention and cleanup:\n                - Artifacts are written into a persistent directory under the system\n                    temporary directory (see `tempfile.gettempdir()`) and are named with\n                    the prefix ``ostrel_mcp_``. Example on macOS: ``/var/folders/.../T/ostrel_mcp_*``.\n                - The directories and files are intentionally persistent and are NOT\n                    removed automatically by this function so the MCP client can access\n                    the produced `.mod`/`.dat` files after the call returns.\n                - The returned ``model_path`` and ``data_path`` point to the exact\n                    files; callers are responsible for removing the artifact directory\n                    when it is no longer needed (either manually or via an explicit\n                    cleanup tool).\n    ',
}
