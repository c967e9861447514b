"""Models that arrive as text (the string tools) or that an LLM wrote may not
include files; paths that are not regular files are refused at once; unknown
solver names are refused by the front end. Driven over the SDK's stdio client
as a hostile client would, with a secret the server could read."""
import json
import os
import time

import pytest

import ostrel
from ostrel import OPLCompiler

from llm_fake_server import FakeLLMServer
from mcp_clients import EXAMPLES, run, session

MARKER = "ostrel-secret-7f3a9c"
REFUSED = "include is not allowed in a model given as text"
GOOD_MODEL = "dvar float+ x;\nminimize x;\nsubject to { x >= 2; }\n"


@pytest.fixture
def secret(tmp_path):
    path = tmp_path / "secret.mod"
    path.write_text(f"{MARKER} = 1;\n")
    return path


def include_targets(secret):
    return [str(secret), "/proc/self/environ", "/dev/stdin"]


def texts_of(result):
    return json.dumps([c.model_dump() for c in result.content]) + json.dumps(result.structuredContent)


def test_string_tools_refuse_include_and_leak_nothing(tmp_path, secret):
    errlog = tmp_path / "stderr.txt"

    async def go():
        with open(errlog, "w") as log:
            async with session(["-m", "ostrel.ostrel_mcp"], env={"OSTREL_TEST_SECRET": MARKER}, errlog=log) as s:
                return await calls(s)

    async def calls(s):
        out = []
        for target in include_targets(secret):
            model = f'dvar float+ x;\ninclude "{target}";\nminimize x;\n'
            for tool in ("solve_strings_tool", "export_py_strings_tool"):
                out.append((target, tool, await s.call_tool(tool, {"model_text": model})))
                await s.send_ping()
        good = await s.call_tool("solve_strings_tool", {"model_text": GOOD_MODEL})
        return out, good

    out, good = run(go())
    for target, tool, result in out:
        assert result.isError, (target, tool)
        text = result.content[0].text
        # located in the model as the client knows it, at the include
        assert f"model.mod:2:1: error: {REFUSED}" in text, text
        assert MARKER not in texts_of(result) and "PATH=" not in texts_of(result)
    assert MARKER not in errlog.read_text() and "PATH=" not in errlog.read_text()
    # the protocol stream is intact: the server goes on answering
    assert not good.isError and good.structuredContent["objective_value"] == pytest.approx(2)


def test_front_end_entry_points_take_the_trust_flag(tmp_path, secret):
    main = tmp_path / "m.mod"
    main.write_text(f'include "{secret.name}";\n' + GOOD_MODEL)
    secret.write_text("int n = 3;\n")
    text = main.read_text()
    refused = [lambda: OPLCompiler().compile_model(text),
               lambda: OPLCompiler().compile_model(text, model_name=str(main)),
               lambda: ostrel.solve(str(main), allow_include=False)]
    for call in refused:
        with pytest.raises(ostrel.OPLError, match=REFUSED):
            call()
    # the user's own file keeps its include, found beside it also when messages give it another name
    assert ostrel.solve(str(main))["objective_value"] == pytest.approx(2)
    assert ostrel.solve(str(main), model_name="given.mod")["objective_value"] == pytest.approx(2)
    assert OPLCompiler().compile_model(text, model_name=str(main), allow_include=True)[1]


def test_paths_that_are_not_regular_files_are_refused_at_once(tmp_path):
    fifo = tmp_path / "pipe.mod"
    os.mkfifo(fifo)
    model = str(EXAMPLES / "transport.mod")
    cases = [({"model_path": str(fifo)}, f"not a regular file (a FIFO): '{fifo}'"),
             ({"model_path": "/dev/zero"}, "not a regular file (a character device): '/dev/zero'"),
             ({"model_path": model, "data_path": str(fifo)}, f"not a regular file (a FIFO): '{fifo}'"),
             ({"model_path": str(tmp_path)}, f"Is a directory: '{tmp_path}'")]

    async def go():
        async with session(["-m", "ostrel.ostrel_mcp"]) as s:
            out = []
            for args, _ in cases:
                for tool in ("solve_files_tool", "export_py_files_tool"):
                    start = time.monotonic()
                    result = await s.call_tool(tool, args)
                    out.append((tool, result, time.monotonic() - start))
            return out

    out = run(go())
    for (tool, result, seconds), (_, expected) in zip(out, [c for c in cases for _ in range(2)]):
        assert result.isError and expected in result.content[0].text, (tool, result.content[0].text)
        assert seconds < 30, (tool, seconds)  # a read of them would wait (or read) for ever


def test_solver_names_in_the_tools_and_in_the_front_end():
    # The solve tools hand solve() the back-end key: any name but gurobi is
    # solved with HiGHS; the export hands the compiler the normalised name,
    # and solve() called from Python refuses a name it does not take.
    async def go():
        async with session(["-m", "ostrel.ostrel_mcp"]) as s:
            return [await s.call_tool(tool, {"model_text": GOOD_MODEL, "solver": " CPLEX"})
                    for tool in ("solve_strings_tool", "export_py_strings_tool")]

    solved, exported = run(go())
    assert not solved.isError and solved.structuredContent["status"] == "OPTIMAL", solved
    assert solved.structuredContent["objective_value"] == 2
    assert exported.isError
    assert "Unknown solver 'cplex'; the solver names taken are 'highs' and 'scipy'" in exported.content[0].text
    with pytest.raises(ValueError, match="Unknown solver 'cplex'"):
        ostrel.solve(str(EXAMPLES / "transport.mod"), str(EXAMPLES / "transport.dat"), solver="cplex")


def test_an_llm_reply_with_include_is_checked_with_include_refused(tmp_path, secret):
    llm = FakeLLMServer().start()
    try:
        (tmp_path / "tmp").mkdir()
        env = {"OPENAI_API_KEY": "sk-test", "OPENAI_BASE_URL": f"http://127.0.0.1:{llm.port}/v1",
               "OSTREL_LLM_TIMEOUT": "30", "TMPDIR": str(tmp_path / "tmp"), "OSTREL_TEST_SECRET": MARKER}
        for target in include_targets(secret):
            model = f'include "{target}";\n{GOOD_MODEL}'
            llm.queue.append(f"```opl model.mod\n{model}```\n\n```opl data.dat\n\n```\n")
        llm.default_chat = "## Feedback\nFine.\n\n## Summary\nFine.\n"
        mod, dat = tmp_path / "out.mod", tmp_path / "out.dat"

        async def go():
            with open(tmp_path / "stderr.txt", "w") as log:
                async with session(["-m", "ostrel.mirelo_mcp"], env=env, errlog=log) as s:
                    return await calls(s)

        async def calls(s):
            generated = await s.call_tool("generate_tool", {"prompt": "p", "model_file": str(mod),
                                                            "data_file": str(dat), "iterations": 3})
            await s.send_ping()
            insight = await s.call_tool("insight_tool", {"prompt": "p", "iterations": 1})
            return generated, insight

        llm.queue.append(f'```opl model.mod\ninclude "{secret}";\n{GOOD_MODEL}```\n\n```opl data.dat\n\n```\n')
        generated, insight = run(go())
        requests = json.dumps([r[3] for r in llm.chat_requests()])
    finally:
        llm.stop()
    # each round's check refused the include, and said so to the model in the
    # next prompt, naming the model as the model knows it
    assert f"model.mod:1:1: error: {REFUSED}" in requests
    assert "<model>" not in requests
    assert MARKER not in requests and "PATH=" not in requests
    log = (tmp_path / "stderr.txt").read_text()
    assert MARKER not in log and "PATH=" not in log
    for result in (generated, insight):
        assert MARKER not in texts_of(result) and "PATH=" not in texts_of(result)
    # the solve of the generated model refuses it as well
    assert REFUSED in insight.structuredContent["results"]["error"]
