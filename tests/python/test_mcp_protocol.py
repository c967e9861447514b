"""The two MCP servers speak the protocol as written, seen by a raw JSON-RPC
client on their standard input and output (every line of the stream, which
the SDK's client does not show): what initialize declares, the error codes,
the level that logging/setLevel sets, and at most one response per request,
none for a request that the client cancelled in time."""
import json
import os
import random
import re
import select
import subprocess
import sys
import threading
import time
from pathlib import Path

import pytest

from llm_fake_server import Canned, FakeLLMServer
from mcp_clients import INITIALIZE

PYPROJECT = Path(__file__).resolve().parents[2] / "pyproject.toml"
SERVERS = {"ostrel.ostrel_mcp": "Ostrel MCP", "ostrel.mirelo_mcp": "Mirelo MCP"}
SMALL_LP = "dvar float+ x;\ndvar float+ y;\nmaximize x + 2*y;\nsubject to { x + y <= 4; x + 3*y <= 6; }\n"
# x has no upper bound anywhere: the implication takes BIG_M_DEFAULT (a warning)
UNBOUNDED = ("dvar float x;\ndvar float y;\ndvar boolean b;\nmaximize y - 2*b;\nsubject to {\n"
             "  (b == 0) => (x <= 3);\n  y <= x;\n  y <= 10;\n}\n")


def package_version():
    return re.search(r'^version\s*=\s*"([^"]+)"', PYPROJECT.read_text(), re.M).group(1)


class RawClient:
    """A server in a subprocess, driven line by line; every line it writes is
    kept, in order, with the time it was read."""

    def __init__(self, args, **popen):
        self.proc = subprocess.Popen([sys.executable, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, **popen)
        self.lines, self.changed = [], threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.next_id = 100

    def _read(self):
        for raw in self.proc.stdout:
            with self.changed:
                self.lines.append(json.loads(raw))
                self.changed.notify_all()

    def send(self, message):
        text = message if isinstance(message, str) else json.dumps({"jsonrpc": "2.0", **message})
        self.proc.stdin.write((text + "\n").encode())
        self.proc.stdin.flush()

    def request(self, method, params=None):
        self.next_id += 1
        self.send({"id": self.next_id, "method": method, **({"params": params} if params is not None else {})})
        return self.next_id

    def call(self, tool, arguments):
        return self.request("tools/call", {"name": tool, "arguments": arguments})

    def cancel(self, request_id):
        self.send({"method": "notifications/cancelled", "params": {"requestId": request_id, "reason": "gave up"}})

    def wait(self, test, timeout=60):
        """The first line that passes `test`, waiting for it."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                for line in self.lines:
                    if test(line):
                        return line
                left = deadline - time.monotonic()
                assert left > 0, "no such line from the server"
                self.changed.wait(left)

    def answer(self, request_id, timeout=60):
        return self.wait(lambda m: m.get("id") == request_id and "method" not in m, timeout)

    def take_through(self, request_id, timeout=60):
        """The lines up to the answer to `request_id` and that answer, taken
        from the lines kept."""
        answer = self.answer(request_id, timeout)
        with self.changed:
            index = self.lines.index(answer)
            taken, self.lines[:] = self.lines[:index + 1], self.lines[index + 1:]
        return taken

    def initialize(self):
        self.send(INITIALIZE)
        init = self.take_through(1)[-1]
        self.send({"method": "notifications/initialized"})
        return init

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(30)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()


@pytest.fixture
def raw():
    clients = []

    def start(*args, **popen):
        clients.append(RawClient(args, **popen))
        return clients[-1]
    yield start
    for c in clients:
        c.close()


@pytest.mark.parametrize("module", SERVERS)
def test_initialize_and_the_error_codes(raw, module):
    server = raw("-m", module)
    init = server.initialize()["result"]
    assert init["serverInfo"] == {"name": SERVERS[module], "version": package_version()}
    assert init["capabilities"]["logging"] == {}
    # (line sent, (id, code) of the answer; None: no answer at all)
    cases = [
        ({"id": 2, "method": "no/such/method"}, (2, -32601)),
        ({"id": "s", "method": "tools/frobnicate", "params": {}}, ("s", -32601)),
        ("this is not JSON", (None, -32700)),
        ('{"jsonrpc": "2.0", "id": 3, "method": "ping"', (None, -32700)),
        ("[1, 2]", (None, -32600)),
        ({"id": 4, "method": "tools/call", "params": [1]}, (4, -32600)),
        ({"id": 5, "method": "tools/call", "params": {}}, (5, -32602)),  # a known method, its params wrong
        ({"id": 6, "method": "logging/setLevel", "params": {"level": "loud"}}, (6, -32602)),
        ({"id": 7, "method": "logging/setLevel", "params": {"level": "error"}}, (7, "result")),
        ({"method": "no/such/notification"}, None),
        ({"jsonrpc": "1.0", "method": "ping"}, None),  # an unreadable notification
        # an id that is not a text or an integer: no request, and no notification either
        *[({"id": bad, "method": "ping"}, (None, -32600)) for bad in (None, 1.5, True, [1], {})],
        ("{}", (None, -32600)),
        ({"method": 1}, (None, -32600)),
        # names the server does not offer, and a cursor it never handed out
        ({"id": 8, "method": "tools/call", "params": {"name": "no_such_tool", "arguments": {}}}, (8, -32602)),
        ({"id": 9, "method": "tools/list", "params": {"cursor": "next"}}, (9, -32602)),
        ({"id": 10, "method": "prompts/list", "params": {"cursor": "next"}}, (10, -32602)),
        ({"id": 11, "method": "resources/read", "params": {"uri": "file:///no/such/resource"}}, (11, -32002)),
        ({"id": 12, "method": "prompts/get", "params": {"name": "no_such_prompt"}}, (12, -32602)),
        ({"id": 13, "method": "tools/list", "params": {}}, (13, "result")),
    ]
    got = []
    for line, _ in cases:
        server.send(line if isinstance(line, str) else json.dumps({"jsonrpc": "2.0", **line}))
        answers = [m for m in server.take_through(server.request("ping"))[:-1] if "method" not in m]
        assert len(answers) <= 1, answers
        got.append((answers[0]["id"], answers[0]["error"]["code"] if "error" in answers[0] else "result")
                   if answers else None)
    assert got == [expected for _, expected in cases]


def deep(depth, opening="[", closing="]"):
    return opening * depth + closing * depth


# Lines of any depth or length: (line, (id, code) of the answer; None: no answer at all)
HOSTILE_LINES = [
    ('{"jsonrpc": "2.0", "id": 50, "method": "tools/list", "params": %s}' % deep(1000), (None, -32700)),
    ('{"jsonrpc": "2.0", "id": 51, "method": "ping", "params": {"a": %s}}' % deep(100000, '{"a":', "}")[5:],
     (None, -32700)),
    ("[" * 1_000_000, (None, -32700)),
    ('{"jsonrpc": "2.0", "id": 52, "method": "tools/list", "params": {"a": %s}}' % deep(900), (None, -32700)),
    ('{"jsonrpc": "2.0", "id": 54, "method": "tools/list", "params": {"a": %s}}' % deep(126), (54, "result")),
    # JSON has no NaN nor Infinity
    *[('{"jsonrpc": "2.0", "id": 55, "method": "ping", "params": {"a": %s}}' % constant, (None, -32700))
      for constant in ("NaN", "Infinity", "-Infinity", "[1, NaN]")],
    ("x" * 8_000_000, (None, -32700)),
    (json.dumps({"jsonrpc": "2.0", "id": 53, "method": "ping", "params": {"a": list(range(1_000_000))}}),
     (53, "result")),
    # an answer the server never asked for: ignored, as JSON-RPC says
    ({"id": 777, "result": {}}, None),
    ({"id": 778, "error": {"code": -1, "message": "no"}}, None),
]


@pytest.mark.parametrize("module", SERVERS)
def test_any_line_gets_its_error_and_the_server_keeps_serving(raw, module):
    server = raw("-m", module)
    server.initialize()
    got = []
    for line, _ in HOSTILE_LINES:
        server.send(line if isinstance(line, str) else json.dumps({"jsonrpc": "2.0", **line}))
        taken = server.take_through(server.request("ping"))[:-1]
        assert [m for m in taken if "method" in m] == []  # no notification (an "Internal Server Error")
        assert len(taken) <= 1, taken
        got.append((taken[0]["id"], taken[0]["error"]["code"] if "error" in taken[0] else "result")
                   if taken else None)
    assert got == [expected for _, expected in HOSTILE_LINES]
    assert not server.answer(server.call(*QUICK[module][0]))["result"]["isError"]


# The depth of a tool's argument, up to the most the server reads (the
# line's own object, params and arguments are three levels of its
# MOST_LEVELS), is answered the one way, the tool error of its input schema;
# beyond it, the line is not read at all.
ARGUMENT_DEPTHS = [(1, "tool error"), (100, "tool error"), (125, "tool error"), (126, -32700), (200, -32700),
                   (900, -32700)]


def test_a_tool_arguments_depth_is_answered_one_way_below_the_parsers_limit(raw):
    server = raw("-m", "ostrel.ostrel_mcp")
    server.initialize()
    got = []
    for depth, _ in ARGUMENT_DEPTHS:
        server.send('{"jsonrpc": "2.0", "id": %d, "method": "tools/call", "params": {"name": "solve_strings_tool", '
                    '"arguments": {"model_text": %s}}}' % (depth, deep(depth)))
        (answer,) = server.take_through(server.request("ping"))[:-1]
        if "error" in answer:
            got.append((depth, answer["error"]["code"]))
            assert answer["id"] is None
        else:
            assert answer["id"] == depth and answer["result"]["isError"]
            assert answer["result"]["content"][0]["text"] == (
                f"Input validation error: 'model_text': {deep(depth)} is not of type 'string'")
            got.append((depth, "tool error"))
    assert got == ARGUMENT_DEPTHS


def test_the_transport_module_reads_a_line_to_its_most_levels():
    # the module the servers carry, as a module of the package
    from mcp.shared.message import SessionMessage
    from ostrel.mcp_trampolines import MOST_LEVELS, Connection
    line = '{"jsonrpc": "2.0", "id": 1, "method": "ping", "params": {"a": %s}}'
    taken = Connection().incoming(line % deep(MOST_LEVELS - 2))
    refused = json.loads(Connection().incoming(line % deep(MOST_LEVELS - 1)))
    assert isinstance(taken, SessionMessage)
    assert refused["error"] == {"code": -32700, "message": "Parse error",
                                "data": f"the JSON text nests more than {MOST_LEVELS} levels"}


def solver_processes(pid):
    """The processes whose parent is `pid` (a server's solvers)."""
    out = set()
    for task in Path(f"/proc/{pid}/task").glob("*"):
        try:
            out.update((task / "children").read_text().split())
        except OSError:
            pass  # a thread that ended meanwhile
    return out


def test_a_repeated_id_in_flight_is_refused_and_its_cancel_leaves_no_work(raw):
    server = raw("-m", "ostrel.ostrel_mcp", env={**os.environ, "OSTREL_TEST_SOLVER_FAULT": "hang"})
    server.initialize()
    call = {"id": 8, "method": "tools/call", "params": {"name": "solve_strings_tool",
                                                         "arguments": {"model_text": SMALL_LP}}}
    server.send(call)
    deadline = time.monotonic() + 60
    while not solver_processes(server.proc.pid):  # its solver started
        assert time.monotonic() < deadline
        time.sleep(0.01)
    server.send(call)
    refused = server.answer(8)
    assert refused["error"]["code"] == -32600 and "still open" in refused["error"]["data"]
    server.cancel(8)
    server.answer(server.request("ping"))
    while solver_processes(server.proc.pid):  # the solver is ended with its call
        assert time.monotonic() < deadline
        time.sleep(0.01)
    assert not server.answer(server.call("export_py_strings_tool", {"model_text": SMALL_LP}))["result"]["isError"]
    assert [m for m in server.lines if m.get("id") == 8] == [refused]


def test_cancelled_calls_never_take_the_solvers_past_the_cap(raw):
    # as many calls as the cap whose solves never end, as many more waiting
    # for a solver; the waiting ones cancelled and as many new calls made.
    # Only the first cap solves hang: a waiting call may take a freed solver
    # before its own cancel is read, or be cancelled before it asks for one,
    # so how many solves the cancelled calls begin is not known, and a later
    # call must not hang for that.
    cap = max(2, os.cpu_count())
    server = raw("-m", "ostrel.ostrel_mcp", env={**os.environ, "OSTREL_TEST_SOLVER_FAULT": f"hang:{cap}"})
    server.initialize()
    calls = [server.call("solve_strings_tool", {"model_text": SMALL_LP}) for _ in range(2 * cap)]
    most, deadline = 0, time.monotonic() + 120

    def watch(until):
        nonlocal most
        while not until():
            most = max(most, len(solver_processes(server.proc.pid)))
            assert time.monotonic() < deadline
            time.sleep(0.005)
    watch(lambda: len(solver_processes(server.proc.pid)) >= cap)
    for call in calls:
        server.cancel(call)
    more = [server.call("solve_strings_tool", {"model_text": SMALL_LP}) for _ in range(cap)]
    watch(lambda: all(any(m.get("id") == c for m in server.lines) for c in more))
    assert most <= cap
    assert all(not server.answer(c)["result"]["isError"] for c in more)


# Arguments a tool's input schema refuses, per server: (tool, arguments, a
# text the tool error holds).
REFUSED_ARGUMENTS = {
    "ostrel.ostrel_mcp": [
        ("solve_strings_tool", {"model_text": 5}, "'model_text': 5 is not of type 'string'"),
        ("solve_strings_tool", {}, "'model_text' is a required property"),
        ("export_py_files_tool", {"model_path": "m.mod", "solver": None}, "'solver': None is not of type 'string'"),
    ],
    "ostrel.mirelo_mcp": [
        ("generate_tool", {"prompt": "p", "model_file": "m.mod", "data_file": "d.dat", "iterations": True},
         "'iterations': True is not of type 'integer'"),
        ("generate_tool", {"prompt": "p", "model_file": "m.mod", "data_file": "d.dat", "iterations": "2"},
         "'iterations': '2' is not of type 'integer'"),
        # what the schema takes and the tool cannot: said plainly
        ("generate_tool", {"prompt": "p", "model_file": "m.mod", "data_file": "d.dat", "iterations": 2 ** 63},
         "iterations must be at most 2147483647, not 9223372036854775808"),
        ("generate_tool", {"prompt": "p", "model_file": "m.mod", "data_file": "d.dat", "iterations": 1e300},
         "Input validation error: iterations must be at most 2147483647, not 1e+300"),
        *[("generate_tool", {"prompt": "p", "model_file": "m.mod", "data_file": "d.dat", "iterations": n},
           f"Input validation error: iterations must be at least 1, not {n}") for n in (0, -1)],
        ("insight_tool", {"prompt": "p", "iterations": 0}, "Input validation error: iterations must be at least 1, not 0"),
        ("list_models_tool", {"provider": ["openai"]}, "'provider': ['openai'] is not valid under any of the given schemas"),
    ],
}


@pytest.mark.parametrize("module", SERVERS)
def test_tool_arguments_are_checked_against_the_input_schema(raw, module, tmp_path):
    server = raw("-m", module, cwd=tmp_path)
    server.initialize()
    for tool, arguments, text in REFUSED_ARGUMENTS[module]:
        result = server.answer(server.call(tool, arguments))["result"]
        assert result["isError"], (tool, arguments)
        assert text in result["content"][0]["text"], result["content"][0]["text"]
        assert "Invoked with" not in result["content"][0]["text"]
    assert list(tmp_path.iterdir()) == []  # nothing written


@pytest.mark.parametrize("asked,agreed", [("2025-03-26", "2025-11-25"), ("2025-06-18", "2025-06-18"),
                                          ("2024-11-05", "2024-11-05")])
def test_the_revision_with_batches_is_not_agreed_to(raw, asked, agreed):
    # 2025-03-26 asks a server to read JSON-RPC batches, which the SDK's
    # session does not: a client asking for it is offered another revision,
    # and a batch stays an invalid request
    server = raw("-m", "ostrel.ostrel_mcp")
    server.send({**INITIALIZE, "params": {**INITIALIZE["params"], "protocolVersion": asked}})
    assert server.take_through(1)[-1]["result"]["protocolVersion"] == agreed
    server.send({"method": "notifications/initialized"})
    server.send(json.dumps([{"jsonrpc": "2.0", "id": 2, "method": "ping"}]))
    answers = [m for m in server.take_through(server.request("ping"))[:-1] if "method" not in m]
    assert [(m["id"], m["error"]["code"]) for m in answers] == [(None, -32600)]


def notes_and_answer(server, request_id):
    taken = server.take_through(request_id, timeout=120)
    return [m["params"]["level"] for m in taken if m.get("method") == "notifications/message"], taken[-1]


def test_log_notifications_follow_the_level_the_client_sets(raw):
    server = raw("-m", "ostrel.ostrel_mcp")
    server.initialize()
    outcomes = {}
    for level in (None, "error", "warning", "debug", "critical"):
        if level:
            assert server.answer(server.request("logging/setLevel", {"level": level}))["result"] == {}
        notes, answer = notes_and_answer(server, server.call("solve_strings_tool", {"model_text": UNBOUNDED}))
        assert answer["result"]["structuredContent"]["status"] == "OPTIMAL"
        outcomes[level] = notes
    assert outcomes == {None: ["warning"], "error": [], "warning": ["warning"], "debug": ["warning"], "critical": []}


# Quick calls of each server, for the races below.
QUICK = {
    "ostrel.ostrel_mcp": [("solve_strings_tool", {"model_text": SMALL_LP}), ("read_ostrel_grammar_tool", {}),
                          ("export_py_strings_tool", {"model_text": SMALL_LP})],
    "ostrel.mirelo_mcp": [("list_methods_tool", {}), ("list_providers_tool", {})],
}


@pytest.fixture
def held_calls(tmp_path):
    """Per server: the environment it runs in, a call that cannot answer
    before its cancel (a solve that never ends: every solve of that server
    hangs; a generation whose LLM never replies), and how many of those have
    reached their work."""
    llm = FakeLLMServer().start()
    llm.queue += [Canned({}, gate=threading.Event()) for _ in range(HELD)]  # gates never opened
    yield {
        "ostrel.ostrel_mcp": ({"OSTREL_TEST_SOLVER_FAULT": "hang"},
                              ("solve_strings_tool", {"model_text": SMALL_LP}),
                              lambda server: len(solver_processes(server.proc.pid))),
        "ostrel.mirelo_mcp": ({"OPENAI_API_KEY": "sk-test-0123456789", "OPENAI_BASE_URL": f"http://127.0.0.1:{llm.port}/v1"},
                              ("generate_tool", {"prompt": "p", "model_file": str(tmp_path / "m.mod"),
                                                 "data_file": str(tmp_path / "d.dat"), "iterations": 1}),
                              lambda server: len(llm.chat_requests())),
    }
    llm.stop()


HELD = 2
# the quick calls of the race (no solve where every solve hangs), a long tool's among them
RACED = {"ostrel.ostrel_mcp": QUICK["ostrel.ostrel_mcp"][1:], "ostrel.mirelo_mcp": QUICK["ostrel.mirelo_mcp"]}


@pytest.mark.parametrize("module", SERVERS)
def test_cancels_racing_the_answers_give_at_most_one_answer_and_never_a_second(raw, module, held_calls):
    env, held_call, reached = held_calls[module]
    server = raw("-m", module, env={**os.environ, **env})
    server.initialize()
    # calls that cannot answer before their cancel: held at their work, then cancelled
    held = [server.call(*held_call) for _ in range(HELD)]
    deadline = time.monotonic() + 120
    while reached(server) < HELD:
        assert time.monotonic() < deadline
        time.sleep(0.01)
    for call in held:
        server.cancel(call)
    # calls that answer before their cancel: the answer read, then the cancel sent
    quick = RACED[module]
    answered = []
    for k in range(5):
        answered.append(server.call(*quick[k % len(quick)]))
        server.answer(answered[-1])
        server.cancel(answered[-1])
    # the race: calls sent one after another, each cancelled 0-20 ms after
    # it went out, or at once (bounded in count and time), however a busy
    # machine decides each
    rng = random.Random(45)
    raced = []
    race_end = time.monotonic() + 60
    while len(raced) < 300 and time.monotonic() < race_end:
        tool, arguments = quick[len(raced) % len(quick)]
        raced.append(server.call(tool, arguments))
        if len(raced) % 10:  # else the cancel follows the request at once
            time.sleep(rng.uniform(0, 0.02))
        server.cancel(raced[-1])
    # every cancel has been read when the ping is answered: nothing of the
    # cancelled calls may follow its answer
    ping = server.request("ping")
    server.answer(ping)
    last = server.call(*quick[0])
    assert not server.answer(last)["result"]["isError"]
    time.sleep(0.5)
    lines = list(server.lines)
    sent = held + answered + raced
    answers = [m for m in lines if "id" in m and "method" not in m and m["id"] in sent]
    ids = [m["id"] for m in answers]
    assert len(ids) == len(set(ids)), "two answers for one request"
    assert all("result" in m and not m["result"]["isError"] for m in answers), \
        [m for m in answers if "result" not in m][:3]
    after_ping = lines[lines.index(next(m for m in lines if m.get("id") == ping)):]
    assert not [m for m in after_ping if m.get("id") in sent]
    # each outcome made on purpose; the race run, decided either way
    assert not set(ids) & set(held)
    assert set(answered) <= set(ids)
    print(f"{module}: {len(raced)} calls raced against their cancels, "
          f"{len(set(ids) & set(raced))} answered before their cancel")
    assert raced


# A server whose solve waits for a file before it returns, and tells by
# files when it started and when it ended.
WAITING_SERVER = r"""
import os, time
from pathlib import Path
import ostrel._ostrel_mcp as server

def solve(model_path, data_path=None, solver="scipy", **names):
    folder = Path(os.environ["FOLDER"])
    (folder / "started").write_text("")
    deadline = time.monotonic() + 60
    while not (folder / "release").exists() and time.monotonic() < deadline:
        time.sleep(0.01)
    (folder / "ended").write_text("")
    return {"status": "OPTIMAL"}

server.solve = solve
server.serve()
"""


def test_a_call_cancelled_while_it_runs_is_never_answered(raw, tmp_path):
    server = raw("-c", WAITING_SERVER, env={**os.environ, "FOLDER": str(tmp_path)})
    server.initialize()
    call = server.call("solve_files_tool", {"model_path": "m.mod"})
    deadline = time.monotonic() + 60
    while not (tmp_path / "started").exists():
        assert time.monotonic() < deadline
        time.sleep(0.01)
    server.cancel(call)
    server.answer(server.request("ping"))
    (tmp_path / "release").write_text("")  # the work ends and returns its value
    while not (tmp_path / "ended").exists():
        assert time.monotonic() < deadline
        time.sleep(0.01)
    second = server.call("solve_files_tool", {"model_path": "m.mod"})
    assert server.answer(second)["result"]["structuredContent"] == {"status": "OPTIMAL"}
    assert [m for m in server.lines if m.get("id") == call] == []
