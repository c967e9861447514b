"""A solver that crashes, at every entry point of the solve road: the
caller, the IDE session and the servers go on, and the crash is status
ERROR with a message that says what happened. The crash is made by the
solve road's test-only hook OSTREL_TEST_SOLVER_FAULT ("signal": the solver
process ends by SIGSEGV instead of solving; ":1" for the first solve of a
process only). A solver that never returns is stopped at every entry point
in test_stop.py (the same hook's "hang").

The crash model: random_logic's model "2:242", which crashed the HiGHS that
SciPy bundles in about half its runs (and recursed without end in about one
in ten), must solve right everywhere: OPTIMAL, 47/4 within the strict
margin."""
import json
import os
import re
import subprocess
import sys

import pytest

import ostrel
from llm_fake_server import FakeLLMServer
from mcp_clients import run, session
from random_logic import generate
from random_logic_check import agrees

# "the solver ended by signal 11 (Segmentation fault) before it gave a
# result"; under the sanitizers (their runtime preloaded into every python3, the
# solver process's too) the runtime takes the SIGSEGV and aborts.
CRASHES = re.compile(r"the solver ended by signal (11 \(Segmentation fault\)|6 \(Aborted\)) before it gave a result")
ONE_CRASH = {"OSTREL_TEST_SOLVER_FAULT": "signal:1"}


@pytest.fixture(scope="module")
def crash_model(tmp_path_factory):
    model = generate("2:242")
    path = tmp_path_factory.mktemp("crash") / "crash.mod"
    path.write_text(model.text())
    return path, model


def solved_right(model, results):
    expected = model.solve_by_enumeration()
    assert expected["status"] == "OPTIMAL" and expected["objective"] == pytest.approx(11.75)
    got = {"status": results["status"], "objective": results.get("objective_value")}
    return agrees(expected, got, True, model.allowance(), model.sense)


def crashed(results):
    return (set(results) == {"status", "message", "objective_value"} and results["status"] == "ERROR"
            and CRASHES.fullmatch(results["message"]) is not None and results["objective_value"] is None)


def env_with(extra):
    return {**os.environ, **extra}


def test_ostrel_solve(crash_model, monkeypatch):
    path, model = crash_model
    monkeypatch.setenv("OSTREL_TEST_SOLVER_FAULT", "signal")
    results = ostrel.solve(str(path))
    assert crashed(results) and list(results) == ["status", "message", "objective_value"]
    assert crashed(ostrel.solve(str(path)))  # a new solver process, crashed again
    monkeypatch.delenv("OSTREL_TEST_SOLVER_FAULT")
    for _ in range(10):
        assert solved_right(model, ostrel.solve(str(path)))


def test_ostrel_solve_command(crash_model):
    path, model = crash_model
    proc = subprocess.run([sys.executable, "-m", "ostrel", "solve", str(path)], capture_output=True, text=True,
                          timeout=120, env=env_with(ONE_CRASH))
    assert proc.returncode == 0, proc.stderr
    assert crashed(json.loads(proc.stdout))
    proc = subprocess.run([sys.executable, "-m", "ostrel", "solve", str(path)], capture_output=True, text=True,
                          timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert solved_right(model, json.loads(proc.stdout))


def test_the_ide_session_goes_on(crash_model):
    path, model = crash_model
    proc = subprocess.run([sys.executable, "-m", "ostrel"], input=f"open {path.name}\nsolve\nsolve\nquit\n",
                          capture_output=True, text=True, timeout=120, cwd=path.parent, env=env_with(ONE_CRASH))
    assert proc.returncode == 0, proc.stderr
    out = proc.stdout
    assert CRASHES.search(out) and "Status: ERROR" in out
    # the second solve of the same session, after the crash
    (value,) = [line for line in out[out.index("Status: ERROR"):].splitlines() if line.startswith("Status: OPTIMAL")]
    assert solved_right(model, {"status": "OPTIMAL", "objective_value": float(value.split()[-1])})
    assert out.endswith("Bye.\n")


def test_the_model_tools_server_keeps_serving(crash_model):
    path, model = crash_model

    async def go():
        async with session(["-m", "ostrel.ostrel_mcp"], env=ONE_CRASH) as s:
            first = await s.call_tool("solve_files_tool", {"model_path": str(path)})
            second = await s.call_tool("solve_strings_tool", {"model_text": path.read_text()})
            await s.send_ping()
            return first, second

    first, second = run(go())
    assert not first.isError and crashed(first.structuredContent)
    assert not second.isError and solved_right(model, second.structuredContent)


def test_the_generative_server_keeps_serving_when_an_llm_writes_the_model(crash_model, tmp_path):
    # the generation's check of the first draft meets the crash, which goes
    # back to the LLM as it was; the second draft checks, and insight solves it
    path, model = crash_model
    written = f"Model.\n\n```opl model.mod\n{path.read_text()}```\n"
    llm = FakeLLMServer().start()
    llm.queue += [written, written, "## Feedback\nFine.\n\n## Summary\nFine.\n"]
    (tmp_path / "tmp").mkdir()
    env = {"OPENAI_API_KEY": "sk-test-mcp-0123456789", "OPENAI_BASE_URL": f"http://127.0.0.1:{llm.port}/v1",
           "OSTREL_LLM_TIMEOUT": "30", "TMPDIR": str(tmp_path / "tmp"), **ONE_CRASH}

    async def go():
        async with session(["-m", "ostrel.mirelo_mcp"], env=env) as s:
            insight = await s.call_tool("insight_tool", {"prompt": "Find the least cost.", "provider": "openai"})
            await s.send_ping()
            return insight

    try:
        insight = run(go())
    finally:
        llm.stop()
    assert not insight.isError, insight.content
    assert solved_right(model, insight.structuredContent["results"])
    assert CRASHES.search(json.dumps(llm.chat_requests()[1]))
