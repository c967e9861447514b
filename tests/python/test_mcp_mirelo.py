"""The MCP server "Mirelo MCP" (ostrel._mirelo_mcp): driven over the protocol
by the SDK's client against the fake LLM server on 127.0.0.1 (listing,
generate, ask, insight, pings during a generation), and its functions called
directly for the entry tests, the provider names, the worker threads and the
insight run's steps."""
import asyncio
import inspect
import json
import re
import sys
import tempfile
import threading
import types
from pathlib import Path

import pytest

from ostrel import _mirelo_mcp as server

from llm_fake_server import Canned, FakeLLMServer
from mcp_clients import DESCRIPTIONS, arguments_schema, run, session

TOOLS = ["list_providers_tool", "list_models_tool", "list_methods_tool", "generate_tool", "ask_tool",
         "insight_tool"]
KEY = "sk-test-mcp-0123456789"
MODEL = "int n = ...;\ndvar float+ x;\nminimize x;\nsubject to { x >= n; }\n"
DATA = "n = 7;\n"
GENERATED = f"Plan.\n\n```opl model.mod\n{MODEL}```\n\n```opl data.dat\n{DATA}```\n"
FEEDBACK = "## Feedback\nBuy seven units.\n\n## Summary\nSeven.\n"


# x has no upper bound anywhere: the implication takes BIG_M_DEFAULT
UNBOUNDED = ("dvar float x;\ndvar float y;\ndvar boolean b;\nmaximize y - 2*b;\nsubject to {\n"
             "  (b == 0) => (x <= 3);\n  y <= x;\n  y <= 10;\n}\n")


@pytest.fixture
def llm(tmp_path):
    s = FakeLLMServer().start()
    s.env = {"OPENAI_API_KEY": KEY, "GEMINI_API_KEY": KEY, "OPENAI_BASE_URL": f"http://127.0.0.1:{s.port}/v1",
             "GEMINI_BASE_URL": f"http://127.0.0.1:{s.port}/v1beta", "OLLAMA_HOST": f"127.0.0.1:{s.port}",
             "OSTREL_LLM_TIMEOUT": "30", "TMPDIR": str(tmp_path / "tmp")}
    (tmp_path / "tmp").mkdir()
    yield s
    s.stop()


def artifact_dirs(tmp_path):
    return sorted((tmp_path / "tmp").glob("ostrel_mcp_*"))


# ---- over the protocol

def test_tool_list_in_order_with_descriptions_and_schemas():
    async def go():
        async with session(["-m", "ostrel.mirelo_mcp"]) as s:
            return (await s.list_tools()).tools

    tools = run(go())
    assert [t.name for t in tools] == TOOLS
    pair = [("prompt", "str", ...), ("model_file", "str", ...), ("data_file", "str", ...)]
    llm_choice = [("llm_model", "optstr", None), ("provider", "optstr", None)]
    expected = {
        "list_providers_tool": arguments_schema("list_providers_tool"),
        "list_models_tool": arguments_schema("list_models_tool", ("provider", "optstr", "openai"),
                                             ("prefix", "optstr", None)),
        "list_methods_tool": arguments_schema("list_methods_tool"),
        "generate_tool": arguments_schema("generate_tool", *pair, *llm_choice, ("iterations", "int", 5)),
        "ask_tool": arguments_schema("ask_tool", *pair, *llm_choice),
        "insight_tool": arguments_schema("insight_tool", ("prompt", "str", ...), ("provider", "optstr", None),
                                         ("llm_model", "optstr", None), ("iterations", "int", 5),
                                         ("solver", "str", "highs")),
    }
    for t in tools:
        assert t.description == DESCRIPTIONS[t.name]
        assert t.inputSchema == expected[t.name]
        assert list(t.inputSchema["properties"]) == list(expected[t.name]["properties"])


def test_listing_tools(llm):
    async def go():
        async with session(["-m", "ostrel.mirelo_mcp"], env=llm.env) as s:
            return [await s.call_tool("list_providers_tool", {}),
                    await s.call_tool("list_methods_tool", {}),
                    await s.call_tool("list_models_tool", {}),
                    await s.call_tool("list_models_tool", {"provider": " Gemini ", "prefix": "gemini-2.5-p"}),
                    await s.call_tool("list_models_tool", {"provider": "azure"})]

    providers, methods, openai, gemini, azure = run(go())
    # a plain list comes back as one text item per element
    assert [c.text for c in providers.content] == ["openai", "google", "ollama"]
    assert methods.structuredContent["result"][0] == ["Tessary", "ostrel_generative"]
    # the pairs as one JSON text, for a client that reads the text only
    assert len(methods.content) == 1 and json.loads(methods.content[0].text) == methods.structuredContent["result"]
    assert [m[1] for m in methods.structuredContent["result"]][-1] == "ostrel_reflexion"
    assert [c.text for c in openai.content] == ["gpt-4o", "gpt-5", "o3-mini"]
    assert [c.text for c in gemini.content] == ["gemini-2.5-pro"]
    assert azure.isError
    assert "Unsupported provider 'azure'. Expected one of: gemini, google, ollama, openai." in azure.content[0].text


def test_generate_ask_and_insight_over_the_protocol(llm, tmp_path):
    llm.queue += [GENERATED, FEEDBACK, GENERATED, FEEDBACK]
    mod, dat = tmp_path / "out.mod", tmp_path / "out.dat"

    async def go():
        async with session(["-m", "ostrel.mirelo_mcp"], env=llm.env) as s:
            generated = await s.call_tool("generate_tool", {"prompt": "Buy at least seven.", "model_file": str(mod),
                                                            "data_file": str(dat), "iterations": 2})
            asked = await s.call_tool("ask_tool", {"prompt": "Is it right?", "model_file": str(mod),
                                                   "data_file": str(dat), "provider": "openai"})
            insight = await s.call_tool("insight_tool", {"prompt": "Buy at least seven."})
            refused = await s.call_tool("insight_tool", {"prompt": "p", "provider": "azure"})
            bad = [await s.call_tool("generate_tool", {"prompt": "p", "model_file": str(tmp_path / "no" / "a.mod"),
                                                       "data_file": str(tmp_path / "no" / "a.dat")}),
                   await s.call_tool("generate_tool", {"prompt": "p", "model_file": "a", "data_file": "b",
                                                       "iterations": "many"}),
                   await s.call_tool("ask_tool", {"prompt": "p", "model_file": str(tmp_path / "none.mod"),
                                                  "data_file": str(tmp_path / "none.dat")}),
                   await s.call_tool("ask_tool", {"prompt": "p", "model_file": str(mod)})]
            await s.send_ping()
            return generated, asked, insight, refused, bad

    generated, asked, insight, refused, bad = run(go())
    assert all(r.isError for r in bad)
    assert "No such file or directory" in bad[0].content[0].text and "iterations" in bad[1].content[0].text
    assert "No such file or directory" in bad[2].content[0].text and "data_file" in bad[3].content[0].text
    assert not generated.isError and isinstance(generated.structuredContent, dict)
    assert mod.read_text() == MODEL and dat.read_text() == DATA
    assert not asked.isError and asked.structuredContent["result"]["feedback"] == "Buy seven units."

    assert not insight.isError
    result = insight.structuredContent
    (folder,) = artifact_dirs(tmp_path)
    assert Path(result["model_path"]).parent == folder and Path(result["data_path"]).parent == folder
    assert re.fullmatch(r"gen_ostrel_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.mod", Path(result["model_path"]).name)
    assert Path(result["model_path"]).read_text() == MODEL
    assert result["results"]["status"] == "OPTIMAL" and result["results"]["objective_value"] == pytest.approx(7)
    assert result["feedback"]["feedback"] == "Buy seven units."
    assert result["markdown"] == ("# GenAI Insight\n\n## Problem Description\n\nBuy at least seven.\n\n"
                                  "## Insight\n\nBuy seven units.\n")
    # the feedback request carried the solution as sorted JSON
    request = json.dumps(llm.chat_requests()[-1][3])
    assert "non-technical language for a lay user" in request and '\\"objective_value\\": 7.0' in request

    # an unsupported provider is refused before any folder is made
    assert refused.isError and "Unsupported provider 'azure'" in refused.content[0].text
    assert artifact_dirs(tmp_path) == [folder]


def test_a_failing_generated_model_is_explained_by_the_names_the_llm_gave_its_files(llm, tmp_path):
    """The LLM's model does not compile: the solve's error, which the feedback
    request carries to the provider, names model.mod, not the server's folder."""
    broken = MODEL.replace("x;\nminimize", "x\nminimize")
    llm.queue += [f"Plan.\n\n```opl model.mod\n{broken}```\n\n```opl data.dat\n{DATA}```\n", FEEDBACK]

    async def go():
        async with session(["-m", "ostrel.mirelo_mcp"], env=llm.env) as s:
            return await s.call_tool("insight_tool", {"prompt": "Buy at least seven.", "iterations": 1})

    insight = run(go())
    assert not insight.isError
    result = insight.structuredContent
    assert Path(result["model_path"]).read_text() == broken
    error = result["results"]["error"]
    assert error == ("Error solving generated model: model.mod:2:14: error: expected ';' after the decision variable"
                     "\ndvar float+ x\n             ^")
    request = llm.chat_requests()[-1][3]["messages"][-1]["content"]
    assert json.dumps(error)[1:-1] in request
    assert str(artifact_dirs(tmp_path)[0]) not in json.dumps(llm.chat_requests()[-1][3])


def test_insight_tells_the_warnings_of_its_solve_as_log_notifications(llm):
    llm.queue += [f"Plan.\n\n```opl model.mod\n{UNBOUNDED}```\n\n```opl data.dat\n```\n", FEEDBACK,
                  GENERATED, FEEDBACK]
    notes = []

    async def collect(params):
        notes.append(params)

    async def go():
        async with session(["-m", "ostrel.mirelo_mcp"], env=llm.env, logging_callback=collect) as s:
            told = await s.call_tool("insight_tool", {"prompt": "Grow y."})
            told_notes = notes[:]
            quiet = await s.call_tool("insight_tool", {"prompt": "Buy at least seven."})
            return told, told_notes, quiet, notes[len(told_notes):]

    told, told_notes, quiet, quiet_notes = run(go())
    assert not told.isError and not quiet.isError
    result = told.structuredContent
    assert result["results"]["status"] == "OPTIMAL"
    assert sorted(result) == ["data_path", "feedback", "markdown", "model_path", "results", "stats"]
    # the solve's warning only: the generation's own checks of its drafts stay on stderr
    assert [(n.level, n.logger) for n in told_notes] == [("warning", "ostrel")]
    # named as the LLM wrote it, not by the server's folder
    assert told_notes[0].data.startswith("model.mod:6:3: warning: no bound on the form 'x' ")
    assert quiet_notes == []


def test_ping_is_answered_while_a_generation_waits_for_the_llm(llm, tmp_path):
    gate = threading.Event()
    llm.queue.append(Canned({"choices": [{"message": {"role": "assistant", "content": GENERATED}}]}, gate=gate))

    async def go():
        async with session(["-m", "ostrel.mirelo_mcp"], env=llm.env) as s:
            call = asyncio.create_task(s.call_tool("generate_tool", {
                "prompt": "p", "model_file": str(tmp_path / "a.mod"), "data_file": str(tmp_path / "a.dat"),
                "iterations": 1}))
            while not llm.chat_requests():
                await asyncio.sleep(0.02)
            await asyncio.wait_for(s.send_ping(), 60)
            methods = await asyncio.wait_for(s.call_tool("list_methods_tool", {}), 60)
            still_running = not call.done()
            gate.set()
            return still_running, methods, await call

    still_running, methods, generated = run(go())
    assert still_running and not methods.isError
    assert not generated.isError and (tmp_path / "a.mod").read_text() == MODEL


# ---- the module's functions called directly

class Recorder:
    def __init__(self, result=None, error=None):
        self.calls, self.threads, self.result, self.error = [], [], result, error

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        self.threads.append(threading.get_ident())
        if self.error:
            raise self.error
        return self.result


@pytest.mark.parametrize("tool,args,operation,reached", [
    ("list_providers_tool", (), "list_providers", ((), {})),
    ("list_models_tool", ("Gemini", "gem"), "list_models", (("Gemini", "gem"), {})),
    ("generate_tool", ("p", "m.mod", "d.dat"), "_generate_with_best_available_backend",
     (("p", "m.mod", "d.dat"), {"iterations": 5, "llm_model": None, "provider": None})),
    ("generate_tool", ("p", "m.mod", "d.dat", "gpt-x", "ollama", 2.9), "_generate_with_best_available_backend",
     (("p", "m.mod", "d.dat"), {"iterations": 2, "llm_model": "gpt-x", "provider": "ollama"})),
    ("ask_tool", ("p", "m.mod", "d.dat", None, "google"), "_ask_for_feedback",
     (("p", "m.mod", "d.dat"), {"llm_model": None, "provider": "google"})),
])
def test_each_tool_calls_the_operation_its_module_binds(monkeypatch, tool, args, operation, reached):
    """A stand-in bound in the module under the operation's name is what the
    tool calls; the result passes the tool's own result test."""
    result = [] if tool.startswith("list_") else {"stand": "in"}
    stand_in = Recorder(result=result)
    monkeypatch.setattr(server, operation, stand_in)
    assert getattr(server, tool)(*args) == result
    assert stand_in.calls == [reached]


def test_insight_generates_and_asks_through_the_operations_its_module_binds(monkeypatch, tmp_path):
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))
    generate = Recorder(result={"iterations": 1})
    ask = Recorder(result={"feedback": "stand-in explanation"})
    solve = Recorder(result={"status": "OPTIMAL"})
    monkeypatch.setattr(server, "_generate_with_best_available_backend", generate)
    monkeypatch.setattr(server, "_ask_for_feedback", ask)
    monkeypatch.setattr(server, "solve", solve)
    out = server.insight_tool("a knapsack", "ollama", "m-1", 3, "highs")
    assert "stand-in explanation" in out["markdown"]
    assert generate.calls == [(("a knapsack", out["model_path"], out["data_path"]),
                               {"iterations": 3, "llm_model": "m-1", "provider": "ollama"})]
    (request, model_path, data_path), kw = ask.calls[0]
    assert (model_path, data_path, kw) == (out["model_path"], out["data_path"], {"llm_model": "m-1", "provider": "ollama"})
    assert '"status": "OPTIMAL"' in request


@pytest.fixture
def sync_backend(monkeypatch):
    rec = Recorder(result={"iterations": 1})
    monkeypatch.setattr(server, "generative_solve", rec)
    monkeypatch.delitem(sys.modules, "ostrel.genai.ostrel_generative_linkweave", raising=False)
    return rec


@pytest.mark.parametrize("iterations,reached", [(3.0, 3), (2.9, 2), (True, 1), (7, 7)])
def test_entry_tests_convert_iterations(sync_backend, iterations, reached):
    server.generate_tool("p", "m.mod", "d.dat", None, None, iterations)
    assert sync_backend.calls == [(("p", "m.mod", "d.dat"), {"iterations": reached, "return_statistics": True})]


@pytest.mark.parametrize("call,named", [
    (lambda: server.generate_tool("p", "m", "d", iterations="5"), "iterations"),
    (lambda: server.generate_tool("p", "m", "d", iterations=None), "iterations"),
    (lambda: server.generate_tool("p", Path("m"), "d"), "model_file"),
    (lambda: server.generate_tool(None, 1, "d", provider=2), "prompt"),
    (lambda: server.ask_tool("p", "m", "d", llm_model=3), "llm_model"),
    (lambda: server.insight_tool("p", solver=None), "solver"),
    (lambda: server.insight_tool("p", 5), "provider"),
    (lambda: server.list_models_tool(5), "provider"),
    (lambda: server._generate_with_best_available_backend("p", "m", None), "data_file"),
    (lambda: server._normalize_provider(1.5), "provider"),
])
def test_entry_tests_refuse_a_wrong_type_before_any_work(sync_backend, tmp_path, monkeypatch, call, named):
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))
    with pytest.raises(TypeError, match=f"'{named}'"):
        call()
    assert sync_backend.calls == [] and list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("call", [
    lambda: server.ask_tool("p", "m", "d", iterations=2),
    lambda: server.generate_tool("p", "m", "d", None, None, 5, "extra"),
    lambda: server._generate_with_best_available_backend("p", "m", "d", 5),
])
def test_entry_tests_refuse_bad_argument_lists(call):
    with pytest.raises(TypeError):
        call()


@pytest.mark.parametrize("name,expected", [
    (" Gemini ", "google"), ("GOOGLE", "google"), ("OpenAI", "openai"), ("ollama\n", "ollama"),
    (None, "openai"), ("", "openai"), ("\u2003gemini", "google"),
])
def test_provider_names(name, expected):
    assert server._normalize_provider(name) == expected


@pytest.mark.parametrize("name", ["   ", "azure", " Azure "])
def test_unsupported_provider_names(name):
    message = f"Unsupported provider '{name}'. Expected one of: gemini, google, ollama, openai."
    with pytest.raises(ValueError) as info:
        server._normalize_provider(name)
    assert str(info.value) == message
    with pytest.raises(ValueError):
        server._build_llm_kwargs("gpt-5", name)


def test_llm_kwargs():
    assert server._build_llm_kwargs() == {} and server._build_llm_kwargs("", "") == {}
    kwargs = server._build_llm_kwargs(" gpt-5 ", "Gemini")
    assert list(kwargs.items()) == [("model_name", " gpt-5 "), ("llm_provider", "google")]


def test_list_models_calls_the_provider_lister(monkeypatch):
    listers = {name: Recorder(result=["m1"]) for name in
               ["list_openai_models", "list_gemini_models", "list_ollama_models"]}
    for name, rec in listers.items():
        monkeypatch.setattr(server, name, rec)
    assert server.list_models() == ["m1"]
    server.list_models(None)
    server.list_models_tool()
    server.list_models("gemini", "")
    server.list_models(" Ollama", " q")
    assert listers["list_openai_models"].calls == [((), {})] * 3
    assert listers["list_gemini_models"].calls == [((), {})]
    assert listers["list_ollama_models"].calls == [((), {"prefix": " q"})]
    listers["list_openai_models"].result = ("m1",)
    with pytest.raises(TypeError, match="Expected list, got tuple"):
        server.list_models()
    listers["list_openai_models"].result = None
    assert server.list_models() is None
    # the default is read at each call; one that names no provider is refused
    monkeypatch.setattr(server, "DEFAULT_PROVIDER", "azure")
    with pytest.raises(ValueError, match="Unsupported provider 'azure'"):
        server.list_models(None)


def test_list_providers_falls_back_when_the_enumeration_fails(monkeypatch):
    assert server.list_providers_tool() == ["openai", "google", "ollama"]

    class Broken:
        def __iter__(self):
            raise RuntimeError("no enumeration")

    monkeypatch.setattr(server, "LLMProvider", Broken())
    assert server.list_providers() == ["openai", "google", "ollama"]
    assert server.list_methods_tool() is server.METHODS


def test_generation_runs_the_sync_back_end_in_a_worker_thread(sync_backend):
    stats = server._generate_with_best_available_backend("p", "m", "d", iterations=2, llm_model="x",
                                                         provider=" gemini ")
    assert stats == {"iterations": 1}
    assert sync_backend.calls == [(("p", "m", "d"), {"iterations": 2, "return_statistics": True,
                                                     "model_name": "x", "llm_provider": "google"})]
    assert sync_backend.threads[0] != threading.get_ident()
    sync_backend.result = [1]
    with pytest.raises(TypeError, match="Expected dict, got list"):
        server._generate_with_best_available_backend("p", "m", "d")
    sync_backend.result, sync_backend.error = None, KeyError("lost")
    with pytest.raises(KeyError) as info:
        server._generate_with_best_available_backend("p", "m", "d")
    assert info.value is sync_backend.error


def test_generation_prefers_the_async_back_end(sync_backend, monkeypatch):
    seen = []

    async def generative_solve_async(*args, **kwargs):
        seen.append((args, kwargs, threading.get_ident(), id(asyncio.get_running_loop())))
        if args[0] == "fail":
            raise RuntimeError("async failed")
        return {"async": True}

    module = types.ModuleType("ostrel.genai.ostrel_generative_linkweave")
    module.generative_solve_async = generative_solve_async
    monkeypatch.setitem(sys.modules, module.__name__, module)
    assert server._try_import_linkweave() is generative_solve_async
    assert server._generate_with_best_available_backend("p", "m", "d") == {"async": True}
    assert server._generate_with_best_available_backend("p", "m", "d", llm_model="g", provider="ollama")
    assert seen[0][:2] == (("p", "m", "d"), {"model_name": "gpt-5", "iterations": 5, "return_statistics": True,
                                             "llm_provider": "openai"})
    assert seen[1][1]["model_name"] == "g" and seen[1][1]["llm_provider"] == "ollama"
    assert seen[0][2] != threading.get_ident()
    with pytest.raises(RuntimeError, match="async failed"):
        server._generate_with_best_available_backend("fail", "m", "d")
    assert sync_backend.calls == []
    module.generative_solve_async = lambda *a, **k: {"not": "awaitable"}
    with pytest.raises(TypeError):
        server._generate_with_best_available_backend("p", "m", "d")
    monkeypatch.delitem(sys.modules, module.__name__)
    assert server._try_import_linkweave() is None


def test_feedback_and_worker_helpers(monkeypatch):
    answer = {"feedback": "ok"}
    rec = Recorder(result=answer)
    monkeypatch.setattr(server, "generative_feedback", rec)
    assert server._ask_for_feedback("q", "m", "d") is answer
    assert server.ask_tool("q", "m", "d", "", "GOOGLE") == answer
    assert rec.calls == [(("q", "m", "d"), {}), (("q", "m", "d"), {"llm_provider": "google"})]
    assert rec.threads[0] != threading.get_ident()
    assert server._run_in_thread(lambda a, b=0: (a, b, threading.get_ident()), 1, b=2)[:2] == (1, 2)
    error = ValueError("same object")
    with pytest.raises(ValueError) as info:
        server._run_in_thread(Recorder(error=error))
    assert info.value is error

    async def coro():
        return threading.get_ident()

    assert server._run_coro_in_thread(coro) != threading.get_ident()


class FakeInsightBackEnds:
    """generative_solve writes the pair; solve and generative_feedback give
    what the test sets."""

    def __init__(self, monkeypatch, tmp_path):
        monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))
        monkeypatch.delitem(sys.modules, "ostrel.genai.ostrel_generative_linkweave", raising=False)
        self.generated, self.solved, self.asked = [], [], []
        self.results, self.solve_error = {"status": "OPTIMAL", "objective_value": 7.0}, None
        self.feedback, self.feedback_error = "Plainly put.", None
        monkeypatch.setattr(server, "generative_solve", self.generate)
        monkeypatch.setattr(server, "solve", self.solve)
        monkeypatch.setattr(server, "generative_feedback", self.ask)

    def generate(self, prompt, model, data, **kwargs):
        self.generated.append((prompt, model, data, kwargs))
        Path(model).write_text(MODEL)
        Path(data).write_text(DATA)
        return {"rounds": 1}

    def solve(self, model, data, **kwargs):
        self.solved.append((model, data, kwargs))
        if self.solve_error:
            raise self.solve_error
        return self.results

    def ask(self, prompt, model, data, **kwargs):
        self.asked.append((prompt, model, data, kwargs))
        if self.feedback_error:
            raise self.feedback_error
        return self.feedback


@pytest.fixture
def insight_fakes(monkeypatch, tmp_path):
    return FakeInsightBackEnds(monkeypatch, tmp_path)


def test_insight_steps(insight_fakes, tmp_path):
    result = server.insight_tool("Buy seven.", None, None, 5, " Gurobi ")
    assert list(result) == ["model_path", "data_path", "stats", "results", "feedback", "markdown"]
    (gen,), (solved,), (asked,) = insight_fakes.generated, insight_fakes.solved, insight_fakes.asked
    assert gen == ("Buy seven.", result["model_path"], result["data_path"], {"iterations": 5,
                                                                              "return_statistics": True})
    # an LLM wrote the model: it may not include files, and its files are named as the LLM wrote them
    assert solved == (result["model_path"], result["data_path"], {"solver": "gurobi", "allow_include": False,
                                                                  "model_name": "model.mod", "data_name": "data.dat"})
    assert asked[0] == ("Translate the following optimization solution into clear, non-technical language for a "
                        "lay user. Include key findings and suggested next steps.\n\nSolution:\n{\n"
                        "  \"objective_value\": 7.0,\n  \"status\": \"OPTIMAL\"\n}")
    assert asked[1:] == (result["model_path"], result["data_path"], {})
    assert Path(result["model_path"]).parent.parent == tmp_path
    assert Path(result["model_path"]).parent.name.startswith("ostrel_mcp_")
    assert result["markdown"].split("\n") == ["# GenAI Insight", "", "## Problem Description", "", "Buy seven.", "",
                                              "## Insight", "", "Plainly put.", ""]


@pytest.mark.parametrize("solver,key", [(" Gurobi ", "gurobi"), ("CPLEX", "scipy"), ("", "scipy"), ("  ", "scipy")])
def test_insight_hands_solve_the_back_end_key(insight_fakes, solver, key):
    server.insight_tool("p", None, None, 5, solver)
    assert insight_fakes.solved[0][2]["solver"] == key


@pytest.mark.parametrize("feedback,shown", [
    ({"feedback": "F", "summary": "S"}, "F"),
    ({"feedback": "", "summary": "S"}, "S"),
    ({"b": 1, "a": 2}, '{\n  "b": 1,\n  "a": 2\n}'),
    ({"feedback": 42}, "42"),
    ("text feedback", "text feedback"),
])
def test_insight_summary(insight_fakes, feedback, shown):
    insight_fakes.feedback = feedback
    result = server.insight_tool("p")
    assert result["markdown"].endswith(f"## Insight\n\n{shown}\n")


def test_insight_failures_become_payloads(insight_fakes):
    insight_fakes.solve_error = ValueError("bad model")
    insight_fakes.feedback_error = RuntimeError()
    result = server.insight_tool("p", iterations=2.5)
    assert result["results"] == {"error": "Error solving generated model: bad model"}
    assert result["feedback"] == {"error": "Error generating feedback: RuntimeError"}
    assert '"error": "Error solving generated model: bad model"' in insight_fakes.asked[0][0]
    assert result["markdown"].endswith('## Insight\n\n{\n  "error": "Error generating feedback: RuntimeError"\n}\n')
    assert insight_fakes.generated[0][3]["iterations"] == 2
    # the call returned: its files stay for the client
    assert Path(result["model_path"]).read_text() == MODEL and Path(result["data_path"]).read_text() == DATA


def test_insight_generation_failure_removes_the_folder(insight_fakes, tmp_path, monkeypatch):
    monkeypatch.setattr(server, "generative_solve", Recorder(error=OSError("disk full")))
    with pytest.raises(OSError, match="disk full"):
        server.insight_tool("p")
    assert list(tmp_path.glob("ostrel_mcp_*")) == [] and insight_fakes.solved == []


def test_insight_checks_the_provider_before_making_its_folder(insight_fakes, tmp_path):
    with pytest.raises(ValueError, match="Unsupported provider 'azure'"):
        server.insight_tool("p", "azure")
    assert list(tmp_path.iterdir()) == [] and insight_fakes.generated == []


def test_module_frame():
    tools = asyncio.run(server.mcp.list_tools())
    assert [t.name for t in tools] == TOOLS and server.mcp.name == "Mirelo MCP"
    for name in ["_normalize_solver", "_solve_backend", "_normalize_provider", "_build_llm_kwargs", "_run_in_thread",
                 "_run_coro_in_thread", "_try_import_linkweave", "_generate_with_best_available_backend",
                 "_ask_for_feedback", "list_providers", "list_models"]:
        assert inspect.isfunction(getattr(server, name)) and name not in TOOLS
    assert server.METHODS[0] == ("Tessary", "ostrel_generative") and server.METHODS[4] == ("KESTA", "ostrel_kesta")
    assert server.METHODS[-1] == ("Reflexion", "ostrel_reflexion") and len(server.METHODS) == 7
    kinds = {n: p.kind.name for n, p in inspect.signature(server._generate_with_best_available_backend).parameters.items()}
    assert kinds == {"prompt": "POSITIONAL_OR_KEYWORD", "model_file": "POSITIONAL_OR_KEYWORD",
                     "data_file": "POSITIONAL_OR_KEYWORD", "iterations": "KEYWORD_ONLY", "llm_model": "KEYWORD_ONLY",
                     "provider": "KEYWORD_ONLY"}
    assert str(inspect.signature(server._run_in_thread)) == "(func: Callable[..., ~T], *args: Any, **kwargs: Any) -> ~T"
    assert server.__doc__.splitlines()[0] == "FastMCP server exposing Mirelo functionality as MCP tools."
    config = json.loads(server.__doc__[server.__doc__.index("{"):])
    assert config["servers"]["Mirelo MCP"] == {"type": "stdio", "command": "${workspaceFolder}/venv/bin/python",
                                               "args": ["-m", "ostrel.mirelo_mcp"]}
