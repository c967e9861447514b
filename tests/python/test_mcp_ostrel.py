"""The MCP server "Ostrel MCP" (ostrel._ostrel_mcp): driven over the protocol
by the SDK's client (tool list, solve and export from files and texts, the
grammar, errors, a clean protocol stream, pings during a long call), and its
functions called directly for the entry tests and what reaches the front end."""
import asyncio
import inspect
import json
import shutil
import subprocess
import sys
from pathlib import Path

import pytest
from mcp.shared.exceptions import McpError

import ostrel
from ostrel import _mirelo_mcp, _ostrel_mcp as server

from mcp_clients import DESCRIPTIONS, EXAMPLES, arguments_schema, run, session

TOOLS = ["read_ostrel_grammar_tool", "solve_files_tool", "export_py_files_tool", "solve_strings_tool",
         "export_py_strings_tool"]
GRAMMAR = Path(ostrel.__file__).parent / "grammars" / "Ostrel grammar.md"


def files(name):
    return str(EXAMPLES / f"{name}.mod"), str(EXAMPLES / f"{name}.dat")


def texts(name):
    return tuple(Path(p).read_text(encoding="utf-8") for p in files(name))


def run_script(script):
    scope = {"results_container": {}}
    exec(compile(script, "<exported>", "exec"), scope)
    return scope["results_container"]["scipy_output"]


# ---- over the protocol

def test_tool_list_in_order_with_descriptions_and_schemas():
    async def go():
        async with session(["-m", "ostrel.ostrel_mcp"]) as s:
            return (await s.list_tools()).tools

    tools = run(go())
    assert [t.name for t in tools] == TOOLS
    file_params = [("model_path", "str", ...), ("data_path", "optstr", None), ("solver", "str", "highs")]
    text_params = [("model_text", "str", ...), ("data_text", "optstr", None), ("solver", "str", "highs")]
    expected = {"read_ostrel_grammar_tool": arguments_schema("read_ostrel_grammar_tool"),
                "solve_files_tool": arguments_schema("solve_files_tool", *file_params),
                "export_py_files_tool": arguments_schema("export_py_files_tool", *file_params),
                "solve_strings_tool": arguments_schema("solve_strings_tool", *text_params),
                "export_py_strings_tool": arguments_schema("export_py_strings_tool", *text_params)}
    for t in tools:
        assert t.description == DESCRIPTIONS[t.name]
        assert t.inputSchema == expected[t.name]
        assert list(t.inputSchema["properties"]) == list(expected[t.name]["properties"])


def test_solve_export_and_grammar_over_the_protocol():
    async def go():
        async with session(["-m", "ostrel.ostrel_mcp"]) as s:
            out = {}
            out["solve_files"] = await s.call_tool("solve_files_tool", dict(zip(["model_path", "data_path"],
                                                                                files("transport"))))
            out["solve_strings"] = await s.call_tool("solve_strings_tool", dict(zip(["model_text", "data_text"],
                                                                                    texts("knapsack"))))
            out["export_files"] = await s.call_tool("export_py_files_tool", {
                "model_path": files("production")[0], "data_path": files("production")[1], "solver": "HiGHS"})
            out["export_strings"] = await s.call_tool("export_py_strings_tool", dict(zip(["model_text", "data_text"],
                                                                                         texts("transport"))))
            out["grammar"] = await s.call_tool("read_ostrel_grammar_tool", {})
            return out

    out = run(go())
    assert not any(r.isError for r in out.values())
    solved = out["solve_files"].structuredContent
    assert solved["status"] == "OPTIMAL" and solved["objective_value"] == pytest.approx(1707.5)
    assert json.loads(out["solve_files"].content[0].text) == solved
    assert out["solve_strings"].structuredContent["objective_value"] == pytest.approx(510)
    # the exported scripts run by themselves and reach the same optima
    assert run_script(out["export_files"].structuredContent["result"])["objective_value"] == pytest.approx(147)
    assert run_script(out["export_strings"].content[0].text)["objective_value"] == pytest.approx(1707.5)
    assert out["grammar"].structuredContent["result"] == GRAMMAR.read_text(encoding="utf-8")


def test_tool_errors_come_back_as_errors_and_the_server_goes_on(tmp_path):
    broken = "dvar float+ x\nminimize x;\n"
    cases = [
        ("solve_files_tool", {}, "model_path"),
        ("solve_files_tool", {"model_path": str(tmp_path / "missing.mod")}, "No such file or directory"),
        ("solve_files_tool", {"model_path": ""}, "[Errno 2] No such file or directory: ''"),
        ("export_py_files_tool", {"model_path": files("transport")[0], "data_path": str(tmp_path / "no.dat")},
         "No such file or directory"),
        ("solve_strings_tool", {"model_text": broken}, "model.mod:1:14: error: expected ';'"),
        ("export_py_strings_tool", {"model_text": broken}, ":1:14: error: expected ';'"),
        ("export_py_strings_tool", {"model_text": "dvar float+ x;", "solver": None}, "solver"),
        ("solve_files_tool", {"model_path": 5}, "model_path"),
    ]

    async def go():
        async with session(["-m", "ostrel.ostrel_mcp"]) as s:
            results = []
            for name, args, _ in cases:
                results.append(await s.call_tool(name, args))
                await s.send_ping()
            try:  # a tool the server does not have: an error of the protocol, not of a tool
                await s.call_tool("no_such_tool", {})
                unknown = None
            except McpError as e:
                unknown = (e.error.code, e.error.message)
            good = await s.call_tool("solve_files_tool", dict(zip(["model_path", "data_path"], files("transport"))))
            return results, unknown, good

    results, unknown, good = run(go())
    for (name, _, fragment), r in zip(cases, results):
        assert r.isError, name
        assert fragment in r.content[0].text, (name, r.content[0].text)
    assert unknown == (-32602, "Unknown tool: no_such_tool")
    assert not good.isError and good.structuredContent["status"] == "OPTIMAL"


# x and u have no upper bound anywhere: each implication takes them within the default box
UNBOUNDED_X = ("dvar float x;\ndvar float y;\ndvar boolean b;\nmaximize y - 2*b;\nsubject to {\n"
               "  (b == 0) => (x <= 3);\n  y <= x;\n}\n")
UNBOUNDED_U = ("dvar float u;\ndvar float v;\ndvar boolean c;\nmaximize v - 2*c;\nsubject to {\n"
               "  v <= u;\n  (c == 0) => (u <= 3);\n}\n")
SETTING = "dvar float x in 0..10;\nmaximize x;\nsubject to { x <= 4; }\nexecute { cplex.tilim = 10; }\n"
PLAIN = "dvar float x in 0..10;\nmaximize x;\nsubject to { x <= 4; }\n"


def big_m_warning(where, form):
    return (f"{where}: warning: no bound on the form '{form}' follows from the declarations or the model's "
            "linear rows: the big-M of this constraint takes ")


async def logged_calls(calls, *, together=False, errlog=None):
    """The results of `calls` ((tool, arguments) pairs) in one session, and
    the log notifications: per call when made one after the other, all of
    them when made together."""
    notes = []

    async def collect(params):
        notes.append(params)

    async with session(["-m", "ostrel.ostrel_mcp"], logging_callback=collect, errlog=errlog) as s:
        if together:
            results = await asyncio.gather(*(s.call_tool(name, args) for name, args in calls))
            return results, notes
        results, per_call = [], []
        for name, args in calls:
            results.append(await s.call_tool(name, args))
            per_call.append(notes[:])
            notes.clear()
        return results, per_call


def test_warnings_of_a_call_reach_the_client_as_log_notifications(tmp_path):
    model = tmp_path / "m.mod"
    model.write_text(UNBOUNDED_X)
    cases = [  # tool, arguments, (logger, start of the warning) of each notification
        ("solve_strings_tool", {"model_text": UNBOUNDED_X}, [("ostrel", big_m_warning("model.mod:6:3", "x"))]),
        ("export_py_strings_tool", {"model_text": UNBOUNDED_X}, [("ostrel", big_m_warning("model.mod:6:3", "x"))]),
        ("solve_files_tool", {"model_path": str(model)}, [("ostrel", big_m_warning(f"{model}:6:3", "x"))]),
        ("export_py_files_tool", {"model_path": str(model)}, [("ostrel", big_m_warning(f"{model}:6:3", "x"))]),
        ("solve_strings_tool", {"model_text": SETTING},
         [("ostrel.frontend", "model.mod:4:11: warning: the solver setting 'cplex.tilim' is not applied")]),
        ("solve_strings_tool", {"model_text": PLAIN}, []),
        ("export_py_strings_tool", {"model_text": PLAIN}, []),
    ]
    with open(tmp_path / "stderr", "w") as errlog:
        results, notes = run(logged_calls([(name, args) for name, args, _ in cases], errlog=errlog))
    for (name, _, expected), result, got in zip(cases, results, notes):
        assert not result.isError, (name, result.content[0].text)
        assert [(n.level, n.logger) for n in got] == [("warning", logger) for logger, _ in expected], name
        for n, (_, start) in zip(got, expected):
            assert n.data.startswith(start), (name, n.data)
    # with the source line and its caret; and on the server's stderr as before
    assert notes[0][0].data.endswith("\n  (b == 0) => (x <= 3);\n  ^")
    assert notes[0][0].data in (tmp_path / "stderr").read_text()
    # the result is what it is without the warning: unbounded (the default
    # big-M, raised, lets x and y grow with it)
    solved = results[0].structuredContent
    assert solved["status"] == "UNBOUNDED" and solved["objective_value"] is None
    assert json.loads(results[0].content[0].text) == solved
    assert run_script(results[1].structuredContent["result"])["status"] == "UNBOUNDED"


def test_calls_made_together_each_tell_their_own_warnings():
    calls = [("solve_strings_tool", {"model_text": m}) for m in (UNBOUNDED_X, PLAIN, UNBOUNDED_U, PLAIN)]
    results, notes = run(logged_calls(calls, together=True))
    assert not any(r.isError for r in results)
    got = sorted(n.data.split("\n")[0][:len(big_m_warning("model.mod:6:3", "x"))] for n in notes)
    assert got == [big_m_warning("model.mod:6:3", "x"), big_m_warning("model.mod:7:3", "u")]


@pytest.mark.parametrize("launcher", ["ostrel.ostrel_mcp", "ostrel.mirelo_mcp"])
def test_server_ends_when_the_client_closes_the_connection(tmp_path, launcher):
    done = subprocess.run([sys.executable, "-m", launcher], input=b"", capture_output=True, cwd=tmp_path,
                          timeout=60)
    assert done.returncode == 0 and done.stdout == b""


# A server whose solve prints on every road to standard output, waits for a
# file when asked to, and returns values the protocol library cannot send.
NOISY_SERVER = r"""
import os, sys, time
import numpy as np
import ostrel._ostrel_mcp as server

def solve(model_path, data_path=None, solver="scipy", **names):
    print("noise from print")
    sys.__stdout__.write("noise on the original stdout\n"); sys.__stdout__.flush()
    os.write(1, b"noise on descriptor 1\n")
    release = os.environ.get("RELEASE_FILE")
    deadline = time.monotonic() + 60
    while release and not os.path.exists(release) and time.monotonic() < deadline:
        time.sleep(0.02)
    return {"status": "OPTIMAL", "objective_value": np.float64(2.5), "count": np.int64(3),
            ("a", 1): (1, 2), "values": np.array([1.5, 2.0]), "model": model_path}

server.solve = solve
server.serve()
"""


def test_printing_while_serving_leaves_the_stream_intact_and_results_are_sent_as_json(tmp_path):
    errlog = tmp_path / "stderr.txt"

    async def go():
        with open(errlog, "w") as log:
            async with session(["-c", NOISY_SERVER], errlog=log) as s:
                first = await s.call_tool("solve_files_tool", {"model_path": "m.mod"})
                second = await s.call_tool("solve_strings_tool", {"model_text": "x"})
                return first, second

    first, second = run(go())
    expected = {"status": "OPTIMAL", "objective_value": 2.5, "count": 3, "('a', 1)": [1, 2],
                "values": [1.5, 2.0], "model": "m.mod"}
    assert not first.isError and first.structuredContent == expected
    assert not second.isError and second.structuredContent["count"] == 3
    log = errlog.read_text()
    for noise in ("noise from print", "noise on the original stdout", "noise on descriptor 1"):
        assert log.count(noise) == 2


def test_ping_is_answered_while_a_solve_runs(tmp_path):
    release = tmp_path / "release"

    async def go():
        async with session(["-c", NOISY_SERVER], env={"RELEASE_FILE": str(release)}) as s:
            call = asyncio.create_task(s.call_tool("solve_files_tool", {"model_path": "m.mod"}))
            await asyncio.sleep(0.2)
            await asyncio.wait_for(s.send_ping(), 60)
            other = await asyncio.wait_for(s.call_tool("read_ostrel_grammar_tool", {}), 60)
            still_running = not call.done()
            release.write_text("go")
            return still_running, other, await call

    still_running, other, result = run(go())
    assert still_running
    assert not other.isError and not result.isError and result.structuredContent["count"] == 3


# ---- the module's functions called directly

class Recorder:
    """Stands in for the front end's solve: records what reaches it."""

    def __init__(self, result=None, error=None):
        self.calls, self.result, self.error = [], result, error

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        if self.error:
            raise self.error
        return {"status": "OPTIMAL"} if self.result is None else self.result


@pytest.fixture
def fake_solve(monkeypatch):
    rec = Recorder()
    monkeypatch.setattr(server, "solve", rec)
    return rec


@pytest.mark.parametrize("tool,args,operation,result,reached", [
    ("solve_files_tool", ("m.mod",), "solve_from_files", {"stand": "in"}, ("m.mod", None, "highs")),
    ("solve_strings_tool", ("text", "", " Gurobi "), "solve_from_strings", None, ("text", "", " Gurobi ")),
    ("export_py_files_tool", ("m.mod", "d.dat", "x"), "export_py_from_files", "script", ("m.mod", "d.dat", "x")),
    ("export_py_strings_tool", ("text",), "export_py_from_strings", "script", ("text", None, "highs")),
    ("read_ostrel_grammar_tool", (), "read_ostrel_grammar", "stand-in grammar", ()),
])
def test_each_tool_calls_the_operation_its_module_binds(monkeypatch, tool, args, operation, result, reached):
    """A stand-in bound in the module under the operation's name is what the
    tool calls, with the tool's arguments as they came."""
    stand_in = Recorder(result=result)
    monkeypatch.setattr(server, operation, stand_in)
    assert getattr(server, tool)(*args) == (result if result is not None else {"status": "OPTIMAL"})
    assert stand_in.calls == [(reached, {})]


def test_a_tool_refuses_what_its_operation_returns_of_the_wrong_type(monkeypatch):
    monkeypatch.setattr(server, "solve_from_strings", Recorder(result="not a dict"))
    with pytest.raises(TypeError, match="Expected dict, got str"):
        server.solve_strings_tool("text")


class Text(str):
    pass


@pytest.mark.parametrize("function,args,named", [
    ("solve_files_tool", (5,), "model_path"),
    ("solve_files_tool", ("m", 5), "data_path"),
    ("solve_files_tool", ("m", None, None), "solver"),
    ("solve_strings_tool", (None, 5, None), "model_text"),
    ("export_py_strings_tool", (Text("x"),), "model_text"),
    ("export_py_files_tool", ("m", Path("d")), "data_path"),
    ("solve_from_files", ("m", None, None), "solver"),
    ("solve_from_strings", ("x", b"d"), "data_text"),
    ("_compile_to_python", (None,), "model_text"),
    ("_normalize_solver", (3,), "solver"),
])
def test_entry_tests_refuse_a_wrong_type_before_any_work(fake_solve, function, args, named):
    fn = getattr(server, function)
    with pytest.raises(TypeError, match=f"'{named}'"):
        fn(*args)
    assert fake_solve.calls == []


@pytest.mark.parametrize("call", [
    lambda: server.solve_files_tool(),
    lambda: server.solve_files_tool("m", None, "highs", "extra"),
    lambda: server.solve_strings_tool("m", model_text="n"),
    lambda: server.export_py_strings_tool("m", sense="min"),
    lambda: server.read_ostrel_grammar_tool("x"),
])
def test_entry_tests_refuse_bad_argument_lists(call):
    with pytest.raises(TypeError):
        call()


@pytest.mark.parametrize("solver,normalized,backend", [
    (None, "scipy", "scipy"), ("", "scipy", "scipy"), ("   ", "", "scipy"), ("highs", "scipy", "scipy"),
    (" HiGHS ", "scipy", "scipy"), ("SciPy", "scipy", "scipy"), ("gurobi", "gurobi", "gurobi"),
    ("\tGUROBI\n", "gurobi", "gurobi"), ("CPLEX", "cplex", "scipy"), ("My Gurobi", "my gurobi", "scipy"),
    ("\u00a0Gurobi\u2003", "gurobi", "gurobi"),
])
def test_solver_names(solver, normalized, backend):
    for module in (server, _mirelo_mcp):
        assert module._normalize_solver(solver) == normalized
        assert module._solve_backend(solver) == backend


@pytest.mark.parametrize("args,expected", [
    (("m.mod",), ("m.mod", None, "scipy")),
    (("a//b/m.mod/", "", " GUROBI "), ("a/b/m.mod", None, "gurobi")),
    ((Path("x/./y.mod"), Path("d.dat"), " SciPy"), ("x/y.mod", "d.dat", "scipy")),
    (("m.mod", None, "   "), ("m.mod", None, "scipy")),
    (("m.mod", None, "CPLEX"), ("m.mod", None, "scipy")),
    (("~/m.mod", "../d.dat"), ("~/m.mod", "../d.dat", "scipy")),
    (("", "d.dat"), None),  # an empty name is no file, not the working folder "."
])
def test_what_reaches_solve_from_files(fake_solve, args, expected):
    if expected is None:
        with pytest.raises(FileNotFoundError, match=r"^\[Errno 2\] No such file or directory: ''$"):
            server.solve_from_files(*args)
        assert fake_solve.calls == []
        return
    assert server.solve_from_files(*args) == {"status": "OPTIMAL"}
    assert fake_solve.calls == [(expected[:2], {"solver": expected[2]})]


def test_tool_defaults_are_fixed_when_the_tools_are_made(fake_solve, monkeypatch):
    monkeypatch.setattr(server, "DEFAULT_SOLVER", "gurobi")
    server.solve_files_tool("m.mod")
    assert fake_solve.calls == [(("m.mod", None), {"solver": "scipy"})]


def test_solve_from_strings_writes_a_temporary_folder_and_removes_it(monkeypatch):
    seen = []

    def solve(model_path, data_path, solver, model_name, allow_include, data_name=None):
        # a client's text: named as the client knows it, its include refused
        assert (model_name, data_name, allow_include) == ("model.mod", data_path and "data.dat", False)
        seen.append((model_path, data_path, Path(model_path).read_text(encoding="utf-8"),
                     data_path and Path(data_path).read_text(encoding="utf-8")))
        return {"ok": 1}

    monkeypatch.setattr(server, "solve", solve)
    assert server.solve_from_strings("mod ü", None) == {"ok": 1}
    assert server.solve_from_strings("mod", "") == {"ok": 1}
    (m1, d1, t1, _), (m2, d2, t2, dt2) = seen
    assert Path(m1).name == "model.mod" and d1 is None and t1 == "mod ü"
    assert Path(d2).name == "data.dat" and Path(d2).parent == Path(m2).parent and dt2 == ""
    assert not Path(m1).parent.exists() and not Path(m2).parent.exists()


@pytest.mark.parametrize("solve_result,error", [(None, ValueError("model.mod:1:1: error: boom")),
                                                ([1, 2], None)])
def test_solve_from_strings_removes_its_folder_on_failure(monkeypatch, solve_result, error):
    rec = Recorder(result=solve_result, error=error)
    monkeypatch.setattr(server, "solve", rec)
    with pytest.raises(ValueError if error else TypeError, match="boom" if error else "Expected dict, got list"):
        server.solve_strings_tool("m", "d")
    folder = Path(rec.calls[0][0][0]).parent
    assert not folder.exists()


@pytest.mark.parametrize("error", [None, ValueError("model.mod:1:1: error: boom")])
def test_a_folder_that_cannot_be_removed_replaces_neither_result_nor_error(monkeypatch, error):
    if shutil.which("chattr") is None:
        pytest.skip("chattr is not installed")
    pinned = []

    def solve(model_path, data_path, solver, **names):
        # a file marked immutable makes the folder impossible to remove, even for root
        stuck = Path(model_path).parent / "stuck"
        stuck.write_text("")
        if subprocess.run(["chattr", "+i", str(stuck)], capture_output=True).returncode == 0:
            pinned.append(stuck)
        if error:
            raise error
        return {"status": "OPTIMAL"}

    monkeypatch.setattr(server, "solve", solve)
    try:
        if error:
            with pytest.raises(ValueError) as info:
                server.solve_from_strings("m")
            assert info.value is error
        else:
            assert server.solve_from_strings("m") == {"status": "OPTIMAL"}
        if not pinned:
            pytest.skip("chattr cannot mark files immutable here")
        assert pinned[0].exists()
    finally:
        for stuck in pinned:
            subprocess.run(["chattr", "-i", str(stuck)], check=True)
            shutil.rmtree(stuck.parent)


class FakeCompiler:
    calls = []
    result = ({}, "script text", {})

    def compile_model(self, *args, **kwargs):
        FakeCompiler.calls.append((args, kwargs))
        return FakeCompiler.result


@pytest.fixture
def fake_compiler(monkeypatch):
    FakeCompiler.calls = []
    FakeCompiler.result = ({}, "script text", {})
    monkeypatch.setattr(server, "OPLCompiler", FakeCompiler)
    return FakeCompiler


def test_what_reaches_the_compiler(fake_compiler, tmp_path):
    model = tmp_path / "m.mod"
    model.write_bytes(b"line 1\r\nline 2\r")
    assert server._compile_to_python("m") == "script text"
    server._compile_to_python("m", "", " GUROBI ")
    server._compile_to_python("m", None, "CPLEX ")
    server._compile_to_python("m", None, "   ")
    server.export_py_files_tool(str(model), "")
    assert [c[0][1] for c in fake_compiler.calls] == [None, "", None, None, None]
    assert [c[1]["solver"] for c in fake_compiler.calls] == ["scipy", "gurobi", "cplex", "", "scipy"]
    assert fake_compiler.calls[-1][0][0] == "line 1\nline 2\n"


@pytest.mark.parametrize("result,error", [(({}, "s"), ValueError), (({}, "s", {}, 4), ValueError),
                                          (({}, 5, {}), TypeError), (7, TypeError)])
def test_compile_results_of_the_wrong_shape(fake_compiler, result, error):
    fake_compiler.result = result
    with pytest.raises(error):
        server.export_py_from_strings("m")


def test_read_text(tmp_path):
    cases = {"crlf": (b"a\r\nb\rc", "a\nb\nc"), "bom": (b"\xef\xbb\xbfx", "\ufeffx"), "empty": (b"", "")}
    for name, (raw, text) in cases.items():
        (tmp_path / name).write_bytes(raw)
        assert server._read_text(tmp_path / name) == text
    with pytest.raises(FileNotFoundError):
        server._read_text(tmp_path / "missing")
    (tmp_path / "latin").write_bytes(b"\xff")
    with pytest.raises(ValueError):
        server.export_py_files_tool(str(tmp_path / "latin"))


def test_module_frame():
    tools = asyncio.run(server.mcp.list_tools())
    assert [t.name for t in tools] == TOOLS
    for name in ["_read_text", "_normalize_solver", "_solve_backend", "_compile_to_python", "solve_from_files",
                 "solve_from_strings", "export_py_from_files", "export_py_from_strings", "read_ostrel_grammar"]:
        fn = getattr(server, name)
        assert inspect.isfunction(fn) and fn.__name__ == name and name not in TOOLS
    assert server.METHODS == _mirelo_mcp.METHODS and len(server.METHODS) == 7
    assert server.mcp.name == "Ostrel MCP"
    assert server.read_ostrel_grammar() == GRAMMAR.read_text(encoding="utf-8")
    signature = inspect.signature(server.solve_from_files)
    assert list(signature.parameters) == ["model_path", "data_path", "solver"]
    assert signature.parameters["data_path"].default is None and signature.parameters["solver"].default == "highs"
    assert server.solve_files_tool.__doc__ == DESCRIPTIONS["solve_files_tool"]
    for name in TOOLS:  # plain functions that return the tool's value
        assert inspect.isfunction(getattr(server, name)) and not inspect.iscoroutinefunction(getattr(server, name))
    assert server.__doc__.splitlines()[0] == "FastMCP server exposing Ostrel solver functionality as MCP tools."
    config = json.loads(server.__doc__[server.__doc__.index("{"):])
    assert config["servers"]["Ostrel MCP"]["args"] == ["-m", "ostrel.ostrel_mcp"] and config["inputs"] == []


def test_tools_called_in_the_process_return_their_values():
    model, data = EXAMPLES / "transport.mod", EXAMPLES / "transport.dat"
    expected = ostrel.solve(str(model), str(data))

    def same(result):
        return isinstance(result, dict) and all(result[k] == expected[k] for k in ("status", "objective_value",
                                                                                    "solution"))
    assert same(server.solve_files_tool(str(model), str(data)))
    assert same(server.solve_files_tool(str(model), str(data), "cplex"))
    assert same(server.solve_strings_tool(model.read_text(), data.read_text(), " CPLEX "))
    assert "linprog" in server.export_py_strings_tool(model.read_text(), data.read_text())
    assert "linprog" in server.export_py_files_tool(str(model), str(data))
    assert server.read_ostrel_grammar_tool() == GRAMMAR.read_text(encoding="utf-8")
