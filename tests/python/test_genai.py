"""The generative back ends against a fake LLM server on 127.0.0.1: the model
listers, generative_solve with its repair loop and methods, generative_feedback,
and the failures (HTTP errors, timeouts, bad replies), with the API key kept
out of every message."""
import json
import logging
import os
import subprocess
import sys
import types

import pytest

import ostrel
from ostrel import generative_feedback, generative_solve
from ostrel.genai._strategy_base import (GenAIError, LLMProvider, generation_methods, list_gemini_models,
                                         list_ollama_models, list_openai_models)

from llm_fake_server import Canned, FakeLLMServer
from test_solver_guest import EVERY_DESCRIPTOR_TAKEN
from test_stop import STOP_WITHIN, WAIT_FOR_STOP

KEY = "sk-test-SECRET-9f8e7d6c5b4a"

BROKEN_MODEL = "int n = ...;\ndvar float+ x\nminimize x;\nsubject to { x >= n; }\n"
FIXED_MODEL = "int n = ...;\ndvar float+ x;\nminimize x;\nsubject to { x >= n; }\n"
DATA = "n = 7;\n"


def reply_with(model, data=DATA, preface="Plan: one variable, one bound.\n\n"):
    return f"{preface}```opl model.mod\n{model}```\n\n```opl data.dat\n{data}```\n"


@pytest.fixture
def server(monkeypatch):
    s = FakeLLMServer().start()
    monkeypatch.setenv("OPENAI_API_KEY", KEY)
    monkeypatch.setenv("GEMINI_API_KEY", KEY)
    monkeypatch.setenv("OPENAI_BASE_URL", f"http://127.0.0.1:{s.port}/v1")
    monkeypatch.setenv("GEMINI_BASE_URL", f"http://127.0.0.1:{s.port}/v1beta")
    monkeypatch.setenv("OLLAMA_HOST", f"127.0.0.1:{s.port}")
    monkeypatch.setenv("OSTREL_LLM_TIMEOUT", "5")
    s.default_chat = reply_with(FIXED_MODEL)
    yield s
    s.stop()


class FakeFrontEnd:
    """Stands in for ostrel.ostrel_core and ostrel.solve: the model fails to
    compile when it lacks the semicolon after the variable."""

    def __init__(self):
        self.compiled, self.solved = [], []

    def install(self, monkeypatch):
        front = self

        class OPLCompiler:
            # an LLM's model is always checked with include refused, and
            # named as the model knows it
            def compile_model(self, model_text, data_text=None, solver="scipy", *, allow_include, model_name,
                              data_name):
                assert allow_include is False and (model_name, data_name) == ("model.mod", "data.dat")
                front.compiled.append((model_text, data_text, solver))
                if "dvar float+ x\n" in model_text:
                    raise SyntaxError("model.mod:3:1: error: expected ';' but got 'minimize'")
                return {}, "script", {}

        def solve(model_path, data_path=None, solver="scipy", *, allow_include, model_name, data_name=None):
            assert allow_include is False and model_name == "model.mod"
            assert data_name == ("data.dat" if data_path else None)
            with open(model_path, encoding="utf-8") as f:
                front.solved.append(f.read())
            return {"status": "OPTIMAL", "objective_value": 7.0, "solution": {"x": 7.0}}

        core = types.ModuleType("ostrel.ostrel_core")
        core.OPLCompiler = OPLCompiler
        monkeypatch.setitem(sys.modules, "ostrel.ostrel_core", core)
        monkeypatch.setattr(ostrel, "solve", solve, raising=False)
        return self


@pytest.fixture
def front_end(monkeypatch):
    return FakeFrontEnd().install(monkeypatch)


def user_texts(request):
    body = request[3]
    if "messages" in body:
        return "\n".join(m["content"] for m in body["messages"])
    parts = [p["text"] for c in body["contents"] for p in c["parts"]]
    parts += [p["text"] for p in body.get("systemInstruction", {}).get("parts", [])]
    return "\n".join(parts)


# ---- providers and listers

def test_llm_provider_enumeration():
    assert [m.value for m in LLMProvider] == ["openai", "google", "ollama"]
    assert LLMProvider("google") is LLMProvider.GOOGLE


@pytest.mark.parametrize("lister,prefix,expected,path", [
    (list_openai_models, None, ["gpt-4o", "gpt-5", "o3-mini"], "/v1/models"),
    (list_openai_models, "gpt-", ["gpt-4o", "gpt-5"], "/v1/models"),
    (list_gemini_models, None, ["gemini-2.5-flash", "gemini-2.5-pro"], "/v1beta/models"),
    (list_gemini_models, "gemini-2.5-p", ["gemini-2.5-pro"], "/v1beta/models"),
    (list_ollama_models, None, ["llama3.1:latest", "qwen2.5:7b"], "/api/tags"),
    (list_ollama_models, "qwen", ["qwen2.5:7b"], "/api/tags"),
    (list_ollama_models, "", ["llama3.1:latest", "qwen2.5:7b"], "/api/tags"),
])
def test_listers(server, lister, prefix, expected, path):
    names = lister() if prefix is None else lister(prefix=prefix)
    assert names == expected and type(names) is list
    method, got_path, headers, _ = server.requests[-1]
    assert got_path.startswith(path)
    # the key travels in a header only, never in the URL
    assert KEY not in got_path
    if lister is list_openai_models:
        assert headers["Authorization"] == f"Bearer {KEY}"
    elif lister is list_gemini_models:
        assert headers["x-goog-api-key"] == KEY
    else:
        assert not any(KEY in v for v in headers.values())


def test_gemini_listing_follows_pages(server):
    server.get_queue.append(Canned({"models": [{"name": "models/gemini-a"}], "nextPageToken": "tok/2"}))
    assert list_gemini_models() == ["gemini-2.5-flash", "gemini-2.5-pro", "gemini-a"]
    assert server.requests[-1][1].endswith("pageToken=tok%2F2")


@pytest.mark.parametrize("lister,variable", [(list_openai_models, "OPENAI_API_KEY"),
                                             (list_gemini_models, "GEMINI_API_KEY")])
def test_missing_or_unusable_key_names_the_variable(server, monkeypatch, lister, variable):
    monkeypatch.delenv(variable)
    with pytest.raises(GenAIError, match=f"set the environment variable {variable}"):
        lister()
    monkeypatch.setenv(variable, "sk-abc\r\nX-Injected: 1")
    with pytest.raises(GenAIError, match=f"{variable} holds control characters") as info:
        lister()
    assert "sk-abc" not in str(info.value)
    assert server.requests == []


# ---- generation

@pytest.mark.parametrize("provider", ["openai", "google", "ollama"])
def test_broken_model_is_sent_back_and_fixed(server, front_end, tmp_path, provider):
    server.queue.append(reply_with(BROKEN_MODEL))
    mod, dat = tmp_path / "m.mod", tmp_path / "m.dat"
    stats = generative_solve("Minimise x subject to x >= 7.", str(mod), str(dat), iterations=3,
                             return_statistics=True, model_name="test-model", llm_provider=provider)
    assert mod.read_text() == FIXED_MODEL and dat.read_text() == DATA
    assert stats["rounds"] == 2 and stats["llm_calls"] == 2
    assert stats["parses"] and stats["solves"] and stats["status"] == "OPTIMAL"
    assert stats["objective_value"] == 7.0 and stats["last_error"] is None
    assert (stats["provider"], stats["model_name"], stats["method"]) == (provider, "test-model", "ostrel_generative")
    assert (stats["prompt_tokens"], stats["completion_tokens"], stats["total_tokens"]) == (20, 10, 30)
    assert [h["parses"] for h in stats["history"]] == [False, True]
    assert "expected ';'" in stats["history"][0]["error"]
    json.dumps(stats)  # the command line writes the statistics as JSON
    first, second = server.chat_requests()
    if provider == "google":
        assert first[1] == "/v1beta/models/test-model:generateContent"
    else:
        assert first[3]["model"] == "test-model"
    # the second request carries the failing reply and the front end's error
    assert "dvar float+ x\nminimize" in user_texts(second)
    assert "model.mod:3:1: error: expected ';' but got 'minimize'" in user_texts(second)
    assert "Minimise x subject to x >= 7." in user_texts(first)
    assert front_end.compiled[0][2] == "scipy" and front_end.solved == [FIXED_MODEL]


def test_defaults_and_return_statistics(server, front_end, tmp_path):
    mod, dat = tmp_path / "m.mod", tmp_path / "m.dat"
    assert generative_solve("p", mod, dat, return_statistics=False) is None
    request = server.chat_requests()[0]
    assert request[1] == "/v1/chat/completions" and request[3]["model"] == "gpt-5"
    assert mod.read_text() == FIXED_MODEL


@pytest.mark.parametrize("grammar", [None, "GRAMMAR: model ::= declaration* objective constraints"])
def test_language_reference_is_read_at_call_time(server, front_end, tmp_path, monkeypatch, grammar):
    package = tmp_path / "pkg"
    (package / "grammars").mkdir(parents=True)
    if grammar:
        (package / "grammars" / "Ostrel grammar.md").write_text(grammar, encoding="utf-8")
    monkeypatch.setattr(ostrel, "__file__", str(package / "__init__.py"))
    generative_solve("p", str(tmp_path / "a.mod"), str(tmp_path / "a.dat"))
    system = server.chat_requests()[0][3]["messages"][0]
    assert system["role"] == "system"
    if grammar:
        assert f"<language-reference>\n{grammar}\n</language-reference>" in system["content"]
    else:
        assert "common core of OPL" in system["content"]


def test_rounds_run_out_and_best_pair_is_written(server, front_end, tmp_path):
    server.queue += ["no code here, sorry", reply_with(BROKEN_MODEL), "still nothing"]
    mod, dat = tmp_path / "m.mod", tmp_path / "m.dat"
    stats = generative_solve("p", str(mod), str(dat), iterations=3)
    assert stats["rounds"] == 3 and not stats["parses"] and not stats["solves"]
    assert "expected ';'" in stats["last_error"]
    assert mod.read_text() == BROKEN_MODEL  # the best attempt, not the last reply
    assert "held no model file" in user_texts(server.chat_requests()[1])


def test_a_later_attempt_wins_a_tie(server, front_end, tmp_path):
    # every attempt is rejected alike: the latest one is sent back for repair
    # and written at the end, across rounds and across the branches of a round
    broken = [BROKEN_MODEL + f"// attempt {i}\n" for i in range(12)]
    server.queue += [reply_with(model) for model in broken[:2]]
    mod, dat = tmp_path / "m.mod", tmp_path / "m.dat"
    generative_solve("p", str(mod), str(dat), iterations=2)
    assert mod.read_text() == broken[1]

    server.queue[:] = [reply_with(model) for model in broken]
    server.requests.clear()
    stats = generative_solve("p", str(mod), str(dat), iterations=2, method="ostrel_tree_of_thoughts")
    width = stats["llm_calls"] - 2  # the first round's branches; two in the second
    assert width >= 2
    expanded = user_texts(server.chat_requests()[width])
    assert broken[width - 1] in expanded and broken[width - 2] not in expanded
    assert mod.read_text() == broken[width + 1]


def test_iterations_below_one_still_make_one_round(server, front_end, tmp_path):
    stats = generative_solve("p", str(tmp_path / "a.mod"), str(tmp_path / "a.dat"), iterations=0)
    assert stats["rounds"] == 1 and stats["solves"]


def test_without_front_end_the_first_pair_is_taken_unchecked(server, monkeypatch, tmp_path):
    monkeypatch.setitem(sys.modules, "ostrel.ostrel_core", None)
    server.queue.append(reply_with(BROKEN_MODEL))
    stats = generative_solve("p", str(tmp_path / "a.mod"), str(tmp_path / "a.dat"))
    assert stats["rounds"] == 1 and stats["checked"] is False and stats["last_error"] is None
    assert (tmp_path / "a.mod").read_text() == BROKEN_MODEL


# Each method prompts and loops in its own way: the replies it needs before the
# broken attempt, the calls made until the fixed pair, and a text only it sends.
METHOD_CASES = [
    ("ostrel_generative", [], 2, "short plan"),
    ("ostrel_standard", [], 2, "Give both corrected files in full."),
    ("ostrel_chain_of_thought", [], 2, "Reasoning"),
    ("ostrel_tree_of_thoughts", [], 2, "Approach: start from the constraints"),
    ("ostrel_kesta", ["1. Index sets: none"], 3, "Specification:\n- 1. Index sets: none"),
    ("ostrel_chain_of_experts", ["analysis text", "formulation text"], 5, "Reviewer's diagnosis"),
    ("ostrel_reflexion", [], 3, "Lessons from your earlier attempts:\n- lesson"),
]


@pytest.mark.parametrize("method,before,calls,marker", METHOD_CASES)
def test_generation_methods(server, front_end, tmp_path, method, before, calls, marker):
    server.queue += before + [reply_with(BROKEN_MODEL)]
    if method == "ostrel_chain_of_experts":
        server.queue.append("diagnosis: add the semicolon")
    if method == "ostrel_reflexion":
        server.queue.append("lesson")
    stats = generative_solve("p", str(tmp_path / "a.mod"), str(tmp_path / "a.dat"), iterations=3, method=method)
    assert stats["llm_calls"] == calls and stats["solves"] and stats["method"] == method
    assert any(marker in user_texts(r) for r in server.chat_requests())
    assert (tmp_path / "a.mod").read_text() == FIXED_MODEL


def test_methods_are_the_listed_seven():
    assert generation_methods()[0] == ("Tessary", "ostrel_generative")
    assert [m for m, *_ in METHOD_CASES] == [i for _, i in generation_methods()]


def test_unknown_provider_and_method(server, tmp_path):
    with pytest.raises(ValueError, match="Unsupported provider 'azure'. Expected one of: gemini, google, ollama"):
        generative_solve("p", str(tmp_path / "a.mod"), str(tmp_path / "a.dat"), llm_provider="azure")
    with pytest.raises(ValueError, match="ostrel_reflexion"):
        generative_solve("p", str(tmp_path / "a.mod"), str(tmp_path / "a.dat"), method="guessing")
    with pytest.raises(TypeError, match="prompt"):
        generative_solve(None, str(tmp_path / "a.mod"), str(tmp_path / "a.dat"))
    assert server.requests == []


# ---- failures: a clear GenAIError, no key in it, the files untouched

FAILURES = [
    (Canned({"error": {"message": f"Incorrect API key provided: {KEY}"}}, 401), "HTTP 401: authentication failed"),
    (Canned({"error": {"message": "Rate limit reached"}}, 429), "HTTP 429: rate limit"),
    (Canned("<html>Internal error</html>", 500), "HTTP 500: the provider's server failed"),
    (Canned("{not json", 200), "not a JSON object"),
    (Canned({"choices": []}, 200), "holds no message text"),
    (Canned({"id": "x"}, 200, delay=1.5), "timed out"),
]


@pytest.mark.parametrize("canned,message", FAILURES)
def test_failures_raise_clear_errors_and_leave_files(server, front_end, tmp_path, monkeypatch, caplog,
                                                     canned, message):
    monkeypatch.setenv("OSTREL_LLM_TIMEOUT", "0.5")
    caplog.set_level(logging.DEBUG)
    mod, dat = tmp_path / "m.mod", tmp_path / "m.dat"
    mod.write_text("old model")
    dat.write_text("old data")
    server.queue.append(canned)
    with pytest.raises(GenAIError, match=message) as info:
        generative_solve("p", str(mod), str(dat), iterations=3, llm_provider="openai")
    assert KEY not in str(info.value) and KEY not in caplog.text
    assert mod.read_text() == "old model" and dat.read_text() == "old data"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["m.dat", "m.mod"]


def test_reply_without_model_in_every_round(server, front_end, tmp_path):
    server.queue += ["I cannot help with that."] * 2
    with pytest.raises(GenAIError, match="gave no model file in 2 round"):
        generative_solve("p", str(tmp_path / "a.mod"), str(tmp_path / "a.dat"), iterations=2)
    assert not (tmp_path / "a.mod").exists()


def _closed_port():
    """A socket bound to a loopback port and not listening: connections to the
    port are refused for as long as the socket is held."""
    import socket
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    return s


def test_refused_connection(monkeypatch, tmp_path):
    with _closed_port() as s:
        port = s.getsockname()[1]
        monkeypatch.setenv("OLLAMA_HOST", f"http://127.0.0.1:{port}")
        with pytest.raises(GenAIError, match=f"could not reach http://127.0.0.1:{port}/api/tags"):
            list_ollama_models()


def _in_child(code):
    """What a child Python prints that runs `code` (the package of this
    test run on its path, the server's environment)."""
    prelude = f"import os, sys, threading\nsys.path[:0] = {sys.path!r}\n" \
              "from ostrel.genai._strategy_base import GenAIError, list_ollama_models\n"
    proc = subprocess.run([sys.executable, "-c", prelude + code], capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr[-3000:]
    return proc.stdout


def test_a_request_without_a_free_descriptor_names_the_limit(server):
    out = _in_child(EVERY_DESCRIPTOR_TAKEN + """
try:
    list_ollama_models()
except GenAIError as e:
    print(e)
""")
    assert out == (f"could not reach http://127.0.0.1:{server.port}/api/tags: its socket could not be made: Too many "
                   "open files (this process has reached its limit of open descriptors, 64)\n")


# The key in the base URL (user part and query) of a server that cannot be
# reached: refused, or a host name that cannot be resolved (a label longer
# than 63 characters fails before any name server is asked).
@pytest.mark.parametrize("host,message", [
    ("127.0.0.1:{port}", "could not reach http://127.0.0.1:{port}/v1: Failed to connect"),
    ("a" * 64 + ".invalid", "could not reach http://" + "a" * 64 + ".invalid/v1: Could not resolve host"),
])
def test_key_is_redacted_when_the_connection_fails(server, front_end, monkeypatch, caplog, tmp_path, host, message):
    caplog.set_level(logging.DEBUG)
    with _closed_port() as s:
        host = host.format(port=s.getsockname()[1])
        message = message.format(port=s.getsockname()[1])
        monkeypatch.setenv("OPENAI_BASE_URL", f"http://user:{KEY}@{host}/v1?key={KEY}")
        for call in (list_openai_models,
                     lambda: generative_solve("p", str(tmp_path / "a.mod"), str(tmp_path / "a.dat"),
                                              llm_provider="openai")):
            with pytest.raises(GenAIError) as info:
                call()
            assert str(info.value).startswith(message)
            assert KEY not in str(info.value) and KEY not in caplog.text
    assert server.requests == [] and list(tmp_path.iterdir()) == []


def test_key_is_redacted_from_echoing_servers(server, monkeypatch, caplog):
    caplog.set_level(logging.DEBUG)
    monkeypatch.setenv("OPENAI_BASE_URL", f"http://user:{KEY}@127.0.0.1:{server.port}/v1")
    server.get_queue.append(Canned({"error": f"bad key {KEY} for http://user:{KEY}@host"}, 403))
    with pytest.raises(GenAIError) as info:
        list_openai_models()
    assert KEY not in str(info.value) and "***" in str(info.value)
    assert "GET http://127.0.0.1" in caplog.text and KEY not in caplog.text


# ---- feedback

@pytest.mark.parametrize("provider", ["openai", "google", "ollama"])
def test_feedback(server, tmp_path, provider):
    mod, dat = tmp_path / "m.mod", tmp_path / "m.dat"
    mod.write_text(FIXED_MODEL)
    dat.write_text(DATA)
    server.queue.append("## Feedback\nThe model is sound.\nIt has one bound.\n\n## Summary\nFine.\n")
    answer = generative_feedback("Is this right?", str(mod), str(dat), llm_provider=provider)
    assert answer["feedback"] == "The model is sound.\nIt has one bound." and answer["summary"] == "Fine."
    text = user_texts(server.chat_requests()[0])
    assert "Is this right?" in text and FIXED_MODEL in text and DATA in text


@pytest.mark.parametrize("model,data,error,message", [
    ("a.mod", "no/a.dat", FileNotFoundError, "[Errno 2] No such file or directory: '{d}/no/a.dat'"),
    ("sub", "a.dat", IsADirectoryError, "[Errno 21] Is a directory: '{d}/sub'"),
    ("a.mod", "sub/../a.mod", ValueError,
     "the model file '{d}/a.mod' and the data file '{d}/sub/../a.mod' are one file; the data would replace the "
     "model"),
])
def test_unwritable_files_fail_before_any_request(server, tmp_path, model, data, error, message):
    (tmp_path / "sub").mkdir()
    with pytest.raises(error) as raised:
        generative_solve("p", str(tmp_path / model), str(tmp_path / data))
    assert str(raised.value) == message.format(d=tmp_path)
    assert server.requests == [] and sorted(p.name for p in tmp_path.iterdir()) == ["sub"]


def test_feedback_missing_file(server, tmp_path):
    with pytest.raises(FileNotFoundError):
        generative_feedback("p", str(tmp_path / "none.mod"), str(tmp_path / "none.dat"))
    assert server.requests == []


def test_import_stays_cheap(tmp_path):
    code = ("import sys, ostrel; assert 'ostrel._genai' not in sys.modules; "
            "assert 'ostrel.genai._strategy_base' not in sys.modules; "
            "from ostrel import generative_solve; assert 'ostrel._genai' in sys.modules")
    package_root = os.path.dirname(os.path.dirname(os.path.abspath(ostrel.__file__)))
    subprocess.run([sys.executable, "-c", code], check=True, cwd=tmp_path,
                   env={**os.environ, "PYTHONPATH": package_root})


# A child process waits on the fake server; Ctrl-C is sent to the child only.
CTRL_C_CHILD = ("from ostrel.genai._strategy_base import list_ollama_models\n"
                "try:\n    list_ollama_models()\nexcept KeyboardInterrupt:\n    print('interrupted')\n")


def test_ctrl_c_interrupts_a_waiting_request(server):
    import signal
    import threading
    import time
    gate = threading.Event()
    server.get_queue.append(Canned({"models": []}, gate=gate))
    package_root = os.path.dirname(os.path.dirname(os.path.abspath(ostrel.__file__)))
    child = subprocess.Popen([sys.executable, "-c", CTRL_C_CHILD], stdout=subprocess.PIPE, text=True,
                             env={**os.environ, "PYTHONPATH": package_root})
    try:
        deadline = time.monotonic() + 30
        while not server.requests and time.monotonic() < deadline:
            time.sleep(0.02)
        assert server.requests, "the child never asked"
        started = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=WAIT_FOR_STOP)
        # the request stops at once; the reply it waits for would never come
        assert out == "interrupted\n" and time.monotonic() - started < STOP_WITHIN
    finally:
        gate.set()
        if child.poll() is None:
            child.kill()
            child.wait()


@pytest.mark.parametrize("host", ["127.0.0.1:{port}", "http://127.0.0.1:{port}/", " localhost:{port} "])
def test_ollama_host_forms(server, monkeypatch, host):
    monkeypatch.setenv("OLLAMA_HOST", host.format(port=server.port))
    assert list_ollama_models() == ["llama3.1:latest", "qwen2.5:7b"]


def test_with_the_real_front_end(server, tmp_path):
    """The check runs the package's own compiler and solve (skipped while the
    front end is not built): a broken model is caught, the fixed one solves to
    the optimum that SciPy finds for the same programme."""
    pytest.importorskip("ostrel.ostrel_core")
    if not hasattr(ostrel, "solve"):
        pytest.skip("ostrel.solve is not available")
    from scipy.optimize import linprog
    examples = os.path.join(os.path.dirname(__file__), "..", "..", "examples")
    with open(os.path.join(examples, "transport.mod")) as f:
        model = f.read()
    with open(os.path.join(examples, "transport.dat")) as f:
        data = f.read()
    server.queue += [reply_with(model.replace("ship[Plants][Markets];", "ship[Plants][Markets]"), data),
                     reply_with(model, data)]
    stats = generative_solve("Transport at least cost.", str(tmp_path / "t.mod"), str(tmp_path / "t.dat"))
    assert stats["rounds"] == 2 and stats["parses"] and stats["solves"]
    cost = [2.5, 1.7, 1.8, 2.5, 1.8, 1.4]
    supply_rows = [[1, 1, 1, 0, 0, 0], [0, 0, 0, 1, 1, 1]]
    demand_rows = [[-1, 0, 0, -1, 0, 0], [0, -1, 0, 0, -1, 0], [0, 0, -1, 0, 0, -1]]
    expected = linprog(cost, A_ub=supply_rows + demand_rows, b_ub=[350, 600, -325, -300, -275], method="highs")
    assert stats["objective_value"] == pytest.approx(expected.fun)
