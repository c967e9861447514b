"""Work that stops when asked: Ctrl-C in `ostrel solve` and in the IDE, a
call cancelled by an MCP client, a client that closes the server's input.
Every signal goes to a child process; the waits are generous but bounded."""
import asyncio
import json
import os
import pty
import random
import resource
import select
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import mcp.types as types
import pytest

from llm_fake_server import Canned, FakeLLMServer
from mcp_clients import INITIALIZE, rpc, run, session

PKG = os.environ.get("PYTHONPATH", "")
# Seconds within which stopped work has ended. The work stops within one; a
# loaded machine took three or four, and a machine ten times busier still
# ends within this. Every piece of work stopped here runs for many minutes
# (or for ever) when it does not stop, so the limit still tells the two apart.
STOP_WITHIN = 30.0
# CPU seconds of work a stopped piece of work may still spend: the stop
# itself and the release of what the call had read (a server ending in the
# middle of reading 90 MB of blocks was seen to spend a second on it), well
# below what the stopped work would still take (3.6 s of reading blocks, and
# minutes for the solves). The sanitizers' checks make every CPU second of
# ours several.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")
WORK_AFTER_STOP = 3.0 if SANITIZED else 2.0
# How long a test waits for what it then checks against STOP_WITHIN.
WAIT_FOR_STOP = 2 * STOP_WITHIN


def market_split(m=5, n=40, seed=7, pad=0):
    """A small MILP that HiGHS works on for many minutes: equal splits of
    random weights (m rows, n binary columns). `pad` rows that presolve drops
    at once make it large (two nonzeros each)."""
    rng = random.Random(seed)
    a = [[rng.randint(0, 99) for _ in range(n)] for _ in range(m)]
    padding = (f"range Pad = 1..{pad};\ndvar boolean pad[Pad];\n", "  forall(k in Pad) pad[k] + x[1] <= 2;\n")
    model = (f"range R = 1..{m};\nrange C = 1..{n};\nint a[R][C] = ...;\nint rhs[R] = ...;\n"
             "dvar boolean x[C];\ndvar float+ up[R];\ndvar float+ down[R];\n" + (padding[0] if pad else "") +
             "minimize sum(i in R) (up[i] + down[i]);\n"
             "subject to {\n  forall(i in R) sum(j in C) a[i][j] * x[j] + up[i] - down[i] == rhs[i];\n" +
             (padding[1] if pad else "") + "}\n")
    data = ("a = [" + ",\n".join("[" + ",".join(map(str, r)) + "]" for r in a) + "];\n"
            "rhs = [" + ",".join(str(sum(r) // 2) for r in a) + "];\n")
    return model, data


# A model whose generation runs for minutes (4e8 combinations, none kept: about
# eight minutes of CPU here).
LONG_GENERATION = """range R = 1..20000;
dvar float+ x;
minimize x;
subject to {
  forall(i in R, j in R : i * j < 0) x >= i + j;
}
"""


# A model whose generation goes over a range of 40,000,000,001 integers (ten minutes
# of CPU), none kept: the range is never listed, and the loop checks the stop flag as
# it goes.
LONG_RANGE = """int A[1..2] = [3, 40000000000];
dvar float+ x[0..5];
minimize sum(t in 0..5) x[t];
subject to {
  forall(k in 1..2) sum(t in 0..A[k] : t * 1 <= 5) x[t] >= k;
}
"""


@pytest.fixture
def hard_milp(tmp_path):
    model, data = market_split()
    (tmp_path / "split.mod").write_text(model)
    (tmp_path / "split.dat").write_text(data)
    return tmp_path / "split.mod", tmp_path / "split.dat"


# Rows that presolve drops at once, enough to make a model large (over
# 100,000 nonzeros).
LARGE_PAD = 60000

# The test-only hook of the solve road: the solver process spins for ever
# instead of solving, where HiGHS would check nothing (for the first solve
# of the process only).
HANG = {"OSTREL_TEST_SOLVER_FAULT": "hang:1"}


@pytest.fixture(scope="module")
def startup_cpu():
    """CPU seconds a process spends loading what a solve loads (here and in
    its solver process)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run([sys.executable, "-c", "import ostrel.ostrel_cli, ostrel.ostrel_core, ostrel._ostrel_mcp, "
                    "highspy, numpy"], check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)


def tree_cpu(pid):
    """CPU seconds of the process and its live children (its solver
    processes)."""
    total = cpu_seconds(pid)
    for child in children(pid):
        try:
            total += cpu_seconds(child)
        except OSError:
            pass
    return total


def solving(pid, startup_cpu, since=0.0):
    """Whether the process and its solver processes have spent a second of
    CPU (since `since`) beyond loading the solve's modules: on a model that
    builds in milliseconds, HiGHS is solving then."""
    return tree_cpu(pid) - since > startup_cpu + 1.0


def children(pid):
    out = []
    for task in Path(f"/proc/{pid}/task").glob("*"):
        try:
            out += [int(p) for p in (task / "children").read_text().split()]
        except OSError:
            pass
    return out


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wait_until(predicate, timeout, step=0.02):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def gone(pid):
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except OSError:
        return True


def env_with(**extra):
    return {**os.environ, **extra}


# ---- the command line

@pytest.mark.parametrize("road", ["generator", "long range", "solver", "large", "hang"])
def test_ctrl_c_ends_ostrel_solve_within_a_second(tmp_path, road, startup_cpu):
    env = None
    if road in ("generator", "long range"):
        (tmp_path / "long.mod").write_text(LONG_GENERATION if road == "generator" else LONG_RANGE)
        args = [str(tmp_path / "long.mod")]
    else:
        model, data = market_split(pad=LARGE_PAD if road == "large" else 0)
        (tmp_path / "split.mod").write_text(model)
        (tmp_path / "split.dat").write_text(data)
        args = [str(tmp_path / "split.mod"), str(tmp_path / "split.dat")]
        env = env_with(**HANG) if road == "hang" else None
    proc = subprocess.Popen([sys.executable, "-m", "ostrel", "solve", *args], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env)
    solvers = []
    try:
        if road in ("generator", "long range"):
            time.sleep(1.5)
            assert proc.poll() is None
        else:
            assert wait_until(lambda: solving(proc.pid, startup_cpu), 120), "the solver never started"
            solvers = children(proc.pid)
            assert solvers and cpu_seconds(proc.pid) < startup_cpu + 1.0  # HiGHS works in its own process
        started = time.monotonic()
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=WAIT_FOR_STOP)
        took = time.monotonic() - started
    finally:
        proc.kill()
    assert took < STOP_WITHIN, took
    # ended as an uncaught interrupt ends a Python program
    assert proc.returncode in (-signal.SIGINT, 130) and b"KeyboardInterrupt" in err
    assert out == b""
    assert wait_until(lambda: all(gone(p) for p in solvers), STOP_WITHIN)


def test_sigterm_to_ostrel_solve_leaves_no_solver_process(tmp_path, startup_cpu):
    # SIGTERM ends the command at once, as it ends any program; its solver
    # process, which spins where HiGHS would check nothing, goes with it
    (tmp_path / "m.mod").write_text("dvar float+ x; minimize x; subject to { x >= 1; }")
    proc = subprocess.Popen([sys.executable, "-m", "ostrel", "solve", str(tmp_path / "m.mod")],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env_with(**HANG))
    try:
        assert wait_until(lambda: solving(proc.pid, startup_cpu), 120), "the solver never started"
        solvers = children(proc.pid)
        proc.send_signal(signal.SIGTERM)
        proc.communicate(timeout=WAIT_FOR_STOP)
    finally:
        proc.kill()
    assert proc.returncode == -signal.SIGTERM
    assert solvers and wait_until(lambda: all(gone(p) for p in solvers), STOP_WITHIN)


@pytest.mark.parametrize("fault", [None, "hang:1"])
def test_after_an_interrupted_solve_the_process_solves_as_before(tmp_path, fault):
    """A solve stopped while HiGHS works (or while its process spins) leaves
    nothing behind: no solver process, and the next solve in the same
    process gives the optimum."""
    model, data = market_split()
    (tmp_path / "split.mod").write_text(model)
    (tmp_path / "split.dat").write_text(data)
    (tmp_path / "small.mod").write_text("dvar int x[1..6] in 0..10;\nmaximize sum(i in 1..6) i * x[i];\n"
                                        "subject to { sum(i in 1..6) (i + 1) * x[i] <= 37; }\n")
    code = f"""if True:
        import os, signal, threading, time
        from pathlib import Path
        import ostrel
        threading.Timer(1.5, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
        started = time.monotonic()
        try:
            ostrel.solve({str(tmp_path / "split.mod")!r}, {str(tmp_path / "split.dat")!r})
            raise SystemExit("the solve was not interrupted")
        except KeyboardInterrupt:
            pass
        assert time.monotonic() - started < 1.5 + {STOP_WITHIN}
        tasks = (Path("/proc") / str(os.getpid()) / "task").iterdir()
        assert not any((t / "children").read_text().split() for t in tasks)  # no solver process left
        print(ostrel.solve({str(tmp_path / "small.mod")!r})["objective_value"])
    """
    env = env_with(OSTREL_TEST_SOLVER_FAULT=fault) if fault else None
    child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300, env=env)
    assert child.returncode == 0, child.stderr[-2000:]
    assert float(child.stdout.split()[-1]) == 31.0  # by enumeration


# A warning of the parser (a solver setting in an execute block) and one of
# the generator (a big-M over a form with no bound).
WARNS_IN_PARSER = """int n = 2;
execute { cplex.tilim = 10; }
dvar float+ x;
minimize x;
subject to { x >= n; }
"""
WARNS_IN_GENERATOR = """dvar float x;
dvar boolean b;
maximize b;
subject to { (b == 1) => (x <= 0); }
"""

# `ostrel solve` whose logging handler gets the user's Ctrl-C while it
# takes the warning: the process signals itself there and waits for the
# interrupt, which lands inside the handler, called from the C++ layer.
INTERRUPTED_WHILE_WARNING = """if True:
    import logging, os, runpy, signal, sys, time
    class CtrlC(logging.Handler):
        def emit(self, record):
            os.kill(os.getpid(), signal.SIGINT)
            time.sleep(30)
            raise SystemExit("the interrupt did not land in the handler")
    logging.getLogger("ostrel").addHandler(CtrlC())
    sys.argv = ["ostrel", "solve", *sys.argv[1:]]
    runpy.run_module("ostrel", run_name="__main__", alter_sys=True)
"""


@pytest.mark.parametrize("model", [WARNS_IN_PARSER, WARNS_IN_GENERATOR], ids=["parser", "generator"])
def test_ctrl_c_while_a_warning_is_logged_ends_as_an_interrupt(tmp_path, model):
    (tmp_path / "warns.mod").write_text(model)
    child = subprocess.run([sys.executable, "-c", INTERRUPTED_WHILE_WARNING, str(tmp_path / "warns.mod")],
                           capture_output=True, timeout=120)
    err = child.stderr.decode(errors="replace")
    assert child.returncode in (-signal.SIGINT, 130), err[-2000:]
    assert err.rstrip().splitlines()[-1] == "KeyboardInterrupt", err[-2000:]
    assert "OPLError" not in err and "internal error" not in err
    assert child.stdout == b""


class Refused(Exception):
    pass


@pytest.mark.parametrize("model", [WARNS_IN_PARSER, WARNS_IN_GENERATOR], ids=["parser", "generator"])
def test_an_exception_of_a_logging_handler_leaves_the_solve_as_itself(tmp_path, model):
    import logging
    import ostrel

    class Refusing(logging.Handler):
        def emit(self, record):
            raise Refused(record.getMessage())

    (tmp_path / "warns.mod").write_text(model)
    handler = Refusing()
    logger = logging.getLogger("ostrel")
    logger.addHandler(handler)
    try:
        with pytest.raises(Refused, match="warning: "):
            ostrel.solve(str(tmp_path / "warns.mod"))
    finally:
        logger.removeHandler(handler)
    assert ostrel.solve(str(tmp_path / "warns.mod"))["status"] == "OPTIMAL"


# ---- the IDE under a terminal

class Terminal:
    """The IDE in a child process on a pseudo-terminal: typed lines in, the
    screen's text out."""

    def __init__(self, cwd, env=None):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:  # the child: the IDE
            os.chdir(cwd)
            os.execve(sys.executable, [sys.executable, "-m", "ostrel"], env or os.environ)
        self.screen = b""

    def read_until(self, text, timeout=60):
        deadline = time.monotonic() + timeout
        while text.encode() not in self.screen and time.monotonic() < deadline:
            ready, _, _ = select.select([self.fd], [], [], 0.1)
            if ready:
                try:
                    self.screen += os.read(self.fd, 65536)
                except OSError:
                    break
        return text.encode() in self.screen

    def type(self, text):
        os.write(self.fd, text.encode())

    def type_at_prompt(self, text):
        """Types text once the line editor echoes it: what arrives while the
        terminal is being set up for the prompt can be dropped, so it is typed
        again until it shows."""
        for _ in range(15):  # the echo of a busy machine's terminal may take a while
            self.type(text)
            if self.read_until(text, 2.0):
                return
        raise AssertionError(f"{text!r} is never echoed: {self.screen!r}")

    def enter(self, line):
        self.type_at_prompt(line)
        self.screen = b""
        self.type("\r")

    def close(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.waitpid(self.pid, 0)
        os.close(self.fd)


@pytest.mark.parametrize("env", [None, HANG], ids=["solving", "hung"])
def test_ctrl_c_in_the_ide_stops_the_solve_and_returns_to_the_prompt(hard_milp, startup_cpu, env):
    ide = Terminal(hard_milp[0].parent, env_with(**env) if env else None)
    try:
        assert ide.read_until("ostrel> ")
        ide.enter("open split.mod split.dat")
        assert ide.read_until("Data:  split.dat")
        since = tree_cpu(ide.pid)
        ide.enter("solve")
        assert wait_until(lambda: solving(ide.pid, startup_cpu, since), 120), "the solver never started"
        started = time.monotonic()
        ide.type("\x03")  # Ctrl-C, as the terminal sends it
        assert ide.read_until("Interrupted.\r\nostrel> ", WAIT_FOR_STOP)
        assert time.monotonic() - started < STOP_WITHIN
        before = tree_cpu(ide.pid)
        time.sleep(1.0)
        assert tree_cpu(ide.pid) - before < 0.2  # HiGHS stopped with the command
        assert not children(ide.pid)
        # at the prompt, Ctrl-C drops the line and the IDE stays
        # (the line editor loses a Ctrl-C now and then, with or without a
        # solve before it; a second press gets through)
        ide.type_at_prompt("hel")
        ide.screen = b""
        for _ in range(5):
            ide.type("\x03")
            if ide.read_until("ostrel> ", 6):
                break
        assert b"ostrel> " in ide.screen, ide.screen
        ide.enter("files")
        assert ide.read_until("Model: split.mod")
        ide.enter("quit")
        assert ide.read_until("Bye.")
    finally:
        ide.close()


def test_ctrl_c_in_the_ide_while_export_waits_for_a_fifo_returns_to_the_prompt(tmp_path):
    """`export` into a FIFO that no reader opens waits; Ctrl-C stops it as it
    stops a solve, and the IDE goes on (a reader that comes later finds no
    writer left)."""
    (tmp_path / "m.mod").write_text("dvar float+ x;\nminimize x;\nsubject to { x >= 1; }\n")
    os.mkfifo(tmp_path / "pipe.py")
    ide = Terminal(tmp_path)
    try:
        assert ide.read_until("ostrel> ")
        ide.enter("open m.mod")
        assert ide.read_until("Data:  (none)")
        ide.enter("export pipe.py")
        time.sleep(1.0)  # into the wait for a reader
        assert b"Script written" not in ide.screen and b"Error" not in ide.screen, ide.screen
        started = time.monotonic()
        ide.type("\x03")  # Ctrl-C, as the terminal sends it
        assert ide.read_until("Interrupted.\r\nostrel> ", WAIT_FOR_STOP), ide.screen
        assert time.monotonic() - started < STOP_WITHIN
        assert b"Traceback" not in ide.screen
        ide.enter("files")
        assert ide.read_until("Model: m.mod")
        ide.enter("quit")
        assert ide.read_until("Bye.")
    finally:
        ide.close()
    assert (tmp_path / "pipe.py").is_fifo()


# ---- the MCP servers

def server_pid(module):
    """The pid of this test's server child running `python -m module`."""
    for pid in children(os.getpid()):
        try:
            if module.encode() in Path(f"/proc/{pid}/cmdline").read_bytes():
                return pid
        except OSError:
            pass
    return None


async def cancel(s, request_id):
    await s.send_notification(types.ClientNotification(types.CancelledNotification(
        params=types.CancelledNotificationParams(requestId=request_id, reason="the user gave up"))))


async def cpu_grows(pid, seconds=1.0):
    """CPU seconds the process and the solver processes it waits for spend meanwhile."""
    def total():
        return cpu_seconds(pid) + sum(cpu_seconds(c) for c in children(pid) if not gone(c))
    before = total()
    await asyncio.sleep(seconds)
    return total() - before


def long_blocks(statements=18_000_000, per_block=2_000):
    """A model written on one line whose execute blocks take seconds to
    read: blocks of `i++;` that change no model data (each is read, checked
    and set aside, so memory stays small)."""
    block = "execute { var i = 0; " + "i++; " * per_block + "} "
    return block * (statements // per_block) + "dvar float+ x; minimize x; subject to { x >= 1; }"


@pytest.fixture(params=["solve", "parse", "hang"])
def long_call(request):
    """The arguments of a solve_strings_tool call that works for minutes
    (HiGHS on a hard MILP; a solver process that spins where HiGHS would
    check nothing) or for seconds (reading long execute blocks), and the
    server's environment for it."""
    if request.param == "solve":
        model, data = market_split()
        return {"model_text": model, "data_text": data}, {}
    if request.param == "hang":
        return {"model_text": "dvar float+ x; minimize x; subject to { x >= 1; }"}, HANG
    return {"model_text": long_blocks()}, {}


def test_a_cancelled_call_stops_at_once(long_call, tmp_path, startup_cpu):
    async def go():
        arguments, env = long_call
        async with session(["-m", "ostrel.ostrel_mcp"], env={"TMPDIR": str(tmp_path), **env}) as s:
            pid = server_pid("ostrel.ostrel_mcp")
            request_id = s._request_id
            since = tree_cpu(pid)
            call = asyncio.create_task(s.call_tool("solve_strings_tool", arguments))
            for _ in range(6000):
                if solving(pid, startup_cpu, since):
                    break
                await asyncio.sleep(0.02)
            assert solving(pid, startup_cpu, since), "the work never started"
            # (a second: reading the long execute blocks ends about two
            # seconds after it is seen under way on a quiet machine)
            busy = await cpu_grows(pid, 1.0)
            # (the work must outlast the measure, or the cancel would find it done)
            assert not call.done(), "the call ended before it was cancelled"
            await cancel(s, request_id)
            # the work stops within a second; a machine ten times busier within STOP_WITHIN
            deadline = time.monotonic() + STOP_WITHIN
            idle = await cpu_grows(pid, 1.0)
            while not idle < min(0.2, busy / 2) and time.monotonic() < deadline:
                idle = await cpu_grows(pid, 1.0)
            await asyncio.wait_for(s.send_ping(), 60)
            left = children(pid)
            # and it serves the next call
            after = await asyncio.wait_for(s.call_tool("solve_strings_tool", {
                "model_text": "dvar float+ x; minimize x; subject to { x >= 2; }"}), 60)
            call.cancel()
            return busy, idle, left, after

    busy, idle, left, after = run(go())
    # (on a busy machine the server gets a part of a CPU only: half the work's
    # own share of the second before the cancel is the measure of a second after it)
    assert busy > 0 and idle < min(0.2, busy / 2), (busy, idle)
    assert left == []
    assert after.structuredContent["objective_value"] == 2
    assert list(tmp_path.glob("tmp*")) == []  # the call's temporary folder went with it


def test_a_cancelled_generation_stops_its_request(tmp_path):
    llm = FakeLLMServer().start()
    gate = threading.Event()
    llm.queue.append(Canned({"choices": [{"message": {"role": "assistant", "content": "no model"}}]}, gate=gate))
    env = {"OPENAI_API_KEY": "sk-test", "OPENAI_BASE_URL": f"http://127.0.0.1:{llm.port}/v1",
           "OSTREL_LLM_TIMEOUT": "60"}

    async def go():
        async with session(["-m", "ostrel.mirelo_mcp"], env=env) as s:
            request_id = s._request_id
            call = asyncio.create_task(s.call_tool("generate_tool", {
                "prompt": "p", "model_file": str(tmp_path / "a.mod"), "data_file": str(tmp_path / "a.dat"),
                "iterations": 5}))
            while not llm.chat_requests():
                await asyncio.sleep(0.02)
            started = time.monotonic()
            await cancel(s, request_id)
            while not llm.dropped and time.monotonic() - started < WAIT_FOR_STOP:
                await asyncio.sleep(0.02)
            took = time.monotonic() - started
            await asyncio.wait_for(s.send_ping(), 60)
            call.cancel()
            return took

    try:
        took = run(go())
    finally:
        gate.set()
        llm.stop()
    assert llm.dropped and took < STOP_WITHIN, took
    assert len(llm.chat_requests()) == 1  # no round after the cancel
    assert not (tmp_path / "a.mod").exists()


# How a client leaves a server, and the status the server then ends with: a
# closed input or output is the client's normal going (0); a signal ends it
# as that signal does.
ENDS = {"closed input": 0, "closed output": 0, "closed output, then a request": 0, "SIGTERM": -signal.SIGTERM,
        "SIGHUP": -signal.SIGHUP, "SIGINT": -signal.SIGINT}


def end_server(proc, end):
    if end in ("SIGTERM", "SIGHUP", "SIGINT"):
        proc.send_signal(getattr(signal, end))
    elif end == "closed input":
        proc.stdin.close()
    else:
        proc.stdout.close()  # nobody reads the output any more
        if end == "closed output, then a request":
            rpc(proc, {"id": 99, "method": "ping"})  # whose answer cannot be sent


def serving(module, tmp_path, env=None, command=None):
    """The server `module` (or the one `command` starts) in a child process,
    past the protocol's handshake; its standard error goes to tmp_path/stderr."""
    with open(tmp_path / "stderr", "wb") as err:
        proc = subprocess.Popen(command or [sys.executable, "-m", module], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=err, env=env)
    try:
        rpc(proc, INITIALIZE)
        assert b'"id":1' in proc.stdout.readline()
        rpc(proc, {"method": "notifications/initialized"})
    except BaseException:
        proc.kill()
        raise
    return proc


def time_to_end(proc, end):
    """Seconds from ending the server the way `end` says to its exit."""
    return work_to_end(proc, end)[0]


def work_to_end(proc, end):
    """Seconds from ending the server the way `end` says to its exit, and the
    CPU seconds the server itself spent meanwhile, as last seen before it
    ended: work that goes on after the end spends its own CPU time, however
    busy the machine is. (The solver processes are watched on their own.)"""
    before = cpu_seconds(proc.pid)
    spent = 0.0
    started = time.monotonic()
    end_server(proc, end)
    while proc.poll() is None and time.monotonic() - started < WAIT_FOR_STOP:
        try:
            spent = cpu_seconds(proc.pid) - before
        except OSError:
            break  # ended meanwhile
        time.sleep(0.01)
    proc.wait(timeout=WAIT_FOR_STOP)
    return time.monotonic() - started, spent


@pytest.fixture(scope="module")
def ending_cpu(tmp_path_factory):
    """The CPU seconds an idle server spends ending the way given: the
    interpreter's own teardown (its collections over every loaded module),
    which is no work of a call's."""
    seen = {}

    def measure(end):
        if end not in seen:
            folder = tmp_path_factory.mktemp("idle")
            proc = serving("ostrel.ostrel_mcp", folder)
            try:
                seen[end] = work_to_end(proc, end)[1]
            finally:
                proc.kill()
        return seen[end]
    return measure


@pytest.mark.parametrize("end", ENDS)
def test_a_server_that_ends_during_a_call_ends_at_once_and_leaves_no_folder(long_call, end, tmp_path, startup_cpu,
                                                                           ending_cpu):
    """The client closes the server's input or stops reading its output, or
    the server gets a signal (SIGTERM, as the SDK's client sends when a
    server outlives its input by two seconds; SIGHUP; SIGINT, Ctrl-C): the
    call's work stops, its temporary folder goes, and the server ends
    without a traceback."""
    temp = tmp_path / "tmp"
    temp.mkdir()
    arguments, env = long_call
    proc = serving("ostrel.ostrel_mcp", tmp_path, env_with(TMPDIR=str(temp), **env))
    solvers = []
    try:
        rpc(proc, {"id": 2, "method": "tools/call", "params": {"name": "solve_strings_tool", "arguments": arguments}})
        # (the request's 90 MB of text take a second of CPU to read before the
        # call makes its folder)
        assert wait_until(lambda: solving(proc.pid, startup_cpu) and list(temp.iterdir()) != [], 120), \
            "the work never started"
        solvers = children(proc.pid)
        took, spent = work_to_end(proc, end)
    finally:
        proc.kill()
    # ended soon, and without the rest of the work: reading the blocks takes
    # seconds only (4.6 s of CPU, 3.6 s of it left when the end comes), so
    # it is the CPU time the server spends after the end, beyond what ending
    # costs an idle server, that tells
    idle = ending_cpu(end)
    assert took < STOP_WITHIN and spent - idle < WORK_AFTER_STOP, (took, spent, idle)
    assert proc.returncode == ENDS[end]
    assert list(temp.iterdir()) == []
    assert wait_until(lambda: all(gone(p) for p in solvers), STOP_WITHIN)  # no solver process left
    assert b"Traceback" not in (tmp_path / "stderr").read_bytes()


@pytest.mark.parametrize("module", ["ostrel.ostrel_mcp", "ostrel.mirelo_mcp"])
@pytest.mark.parametrize("end", ["closed output", "closed output, then a request", "SIGHUP", "SIGINT"])
def test_an_idle_server_ends_at_once(module, end, tmp_path):
    proc = serving(module, tmp_path)
    try:
        took = time_to_end(proc, end)
    finally:
        proc.kill()
    assert took < STOP_WITHIN, took
    assert proc.returncode == ENDS[end]
    assert b"Traceback" not in (tmp_path / "stderr").read_bytes()


def closing(fd):
    """For a child about to start: closes its descriptor `fd`, as `<&-`,
    `>&-` or `2>&-` in a shell does."""
    return lambda: os.close(fd)


def opening(fd, path, flags):
    """For a child about to start: opens `path` with `flags` as its descriptor `fd`."""
    return lambda: os.dup2(os.open(path, flags), fd)


TALKS = ": the server talks to its client over standard input and output\n"
# A server's standard input or output that serves no client: the child's
# stream as the test leaves it, and the one line the server ends with (status 1).
SERVER_STREAMS = {
    "closed input": (closing(0), "Error: standard input is closed" + TALKS),
    "closed output": (closing(1), "Error: standard output is closed" + TALKS),
    "input open for writing only": (opening(0, os.devnull, os.O_WRONLY), "Error: standard input is closed" + TALKS),
    "output open for reading only": (opening(1, os.devnull, os.O_RDONLY), "Error: standard output is closed" + TALKS),
    "output on a full device": (opening(1, "/dev/full", os.O_WRONLY),
                                "Error: standard output cannot be written ([Errno 28] No space left on device)" + TALKS),
}


@pytest.mark.parametrize("module", ["ostrel.ostrel_mcp", "ostrel.mirelo_mcp"])
@pytest.mark.parametrize("case", SERVER_STREAMS)
def test_a_server_without_a_usable_standard_input_or_output_ends_with_one_line(module, case):
    setup, line = SERVER_STREAMS[case]
    with subprocess.Popen([sys.executable, "-m", module], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, preexec_fn=setup, bufsize=0) as proc:
        try:
            rpc(proc, INITIALIZE)  # whose answer finds the full device
        except BrokenPipeError:
            pass  # a server that ended at its start
        try:
            status = proc.wait(timeout=60)
        finally:
            proc.kill()
        out, err = proc.stdout.read(), proc.stderr.read()
    assert (status, out, err.decode()) == (1, b"", line)


# A server whose operation makes noise on every standard stream, written
# below the runtime (on descriptor 2, as a solver process would) and through it.
NOISY_SERVER = """
import os, sys
import ostrel.{module} as server
def noisy(*args, **kwargs):
    os.write(2, b"written on descriptor 2\\n")
    print("printed on standard error", file=sys.stderr)
    print("printed on standard output")
    return {result!r}
server.{operation} = noisy
server.serve()
"""


@pytest.mark.parametrize("module,operation,tool,result,texts", [
    ("_ostrel_mcp", "solve_from_files", "solve_files_tool", {"status": "OPTIMAL"}, ['{\n  "status": "OPTIMAL"\n}']),
    ("_mirelo_mcp", "list_providers", "list_providers_tool", ["stand-in"], ["stand-in"]),
])
def test_a_server_without_standard_error_keeps_the_protocol_stream_clean(module, operation, tool, result, texts):
    """Started with standard error closed, nothing written there reaches the
    protocol stream: every line the client reads is a message; and the
    server ends with 0 when its input closes."""
    code = NOISY_SERVER.format(module=module, operation=operation, result=result)
    proc = subprocess.Popen([sys.executable, "-c", code], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            preexec_fn=closing(2))
    watchdog = threading.Timer(60, proc.kill)
    watchdog.start()
    try:
        rpc(proc, INITIALIZE)
        lines = [proc.stdout.readline()]
        rpc(proc, {"method": "notifications/initialized"})
        rpc(proc, {"id": 2, "method": "tools/call", "params": {"name": tool, "arguments": {"model_path": "m.mod"}
                                                                if tool == "solve_files_tool" else {}}})
        while lines[-1] and b'"id":2' not in lines[-1]:
            lines.append(proc.stdout.readline())
        proc.stdin.close()
        lines.append(proc.stdout.read())  # nothing more
        status = proc.wait(timeout=30)
    finally:
        watchdog.cancel()
        proc.kill()
    messages = [json.loads(line) for line in lines if line]
    assert [m.get("id") for m in messages] == [1, 2]
    answer = messages[-1]["result"]
    assert not answer["isError"] and [c["text"] for c in answer["content"]] == texts
    assert status == 0


@pytest.mark.parametrize("end", ["cancel", "SIGTERM"])
def test_a_generation_stopped_while_it_checks_a_draft_leaves_no_folder(end, tmp_path):
    """The LLM's draft is a hard MILP: the generation solves it in a scratch
    folder of its own. Cancelled, or with the server terminated, the solve
    stops and the folder goes."""
    model, data = market_split()
    llm = FakeLLMServer().start()
    llm.default_chat = f"Plan.\n\n```opl model.mod\n{model}```\n\n```opl data.dat\n{data}```\n"
    temp = tmp_path / "tmp"
    temp.mkdir()
    env = {"OPENAI_API_KEY": "sk-test", "OPENAI_BASE_URL": f"http://127.0.0.1:{llm.port}/v1",
           "OSTREL_LLM_TIMEOUT": "60", "TMPDIR": str(temp)}

    async def go():
        async with session(["-m", "ostrel.mirelo_mcp"], env=env) as s:
            pid = server_pid("ostrel.mirelo_mcp")
            request_id = s._request_id
            call = asyncio.create_task(s.call_tool("generate_tool", {
                "prompt": "p", "model_file": str(tmp_path / "a.mod"), "data_file": str(tmp_path / "a.dat"),
                "iterations": 1}))
            checking = await asyncio.to_thread(
                wait_until, lambda: [p for p in temp.iterdir() if p.name.startswith("ostrel_genai_")], 60)
            await asyncio.sleep(0.5)  # into the solve
            started = time.monotonic()
            if end == "SIGTERM":
                os.kill(pid, signal.SIGTERM)
                ended = await asyncio.to_thread(wait_until, lambda: gone(pid), WAIT_FOR_STOP)
            else:
                await cancel(s, request_id)
                ended = await asyncio.to_thread(wait_until, lambda: not any(temp.iterdir()), WAIT_FOR_STOP)
                await asyncio.wait_for(s.send_ping(), 60)
            took = time.monotonic() - started
            call.cancel()
            return bool(checking), ended, took

    try:
        checking, ended, took = run(go())
    finally:
        llm.stop()
    assert checking, "the draft was never checked"
    assert ended and took < STOP_WITHIN, took
    assert list(temp.iterdir()) == []


def answer(proc, request_id, timeout=60):
    """The server's answer to the request `request_id` (notifications skipped)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if not select.select([proc.stdout], [], [], 0.1)[0]:
            continue
        line = proc.stdout.readline()
        assert line, "the server closed its output"
        message = json.loads(line)
        if message.get("id") == request_id:
            return message
    raise AssertionError(f"no answer to request {request_id}")


# How an insight call ends without returning, and what the test then does.
INSIGHT_ENDS = ["provider error", "cancel", "SIGTERM", "closed input", "closed output", "SIGHUP", "SIGINT"]


@pytest.mark.parametrize("end", INSIGHT_ENDS)
def test_an_insight_call_that_does_not_return_leaves_no_folder(end, tmp_path):
    """insight_tool makes its folder ostrel_mcp_* before it asks the LLM for a
    model; a call that fails at the provider, is cancelled, or is cut short by
    the server's end removes it, and the server serves on or ends at once."""
    llm = FakeLLMServer().start()
    gate = threading.Event()
    llm.queue.append(Canned({"error": {"message": "overloaded"}}, status=503) if end == "provider error" else
                     Canned({"choices": [{"message": {"role": "assistant", "content": "no model"}}]}, gate=gate))
    temp = tmp_path / "tmp"
    temp.mkdir()
    proc = serving("ostrel.mirelo_mcp", tmp_path, env_with(
        TMPDIR=str(temp), OPENAI_API_KEY="sk-test", OPENAI_BASE_URL=f"http://127.0.0.1:{llm.port}/v1",
        OSTREL_LLM_TIMEOUT="60"))
    try:
        rpc(proc, {"id": 2, "method": "tools/call", "params": {"name": "insight_tool",
                                                                "arguments": {"prompt": "p", "iterations": 1}}})
        assert wait_until(lambda: llm.chat_requests(), 60), "the LLM was never asked"
        if end == "provider error":
            assert answer(proc, 2)["result"]["isError"]
        else:  # the call waits for the LLM's answer, its folder made
            assert [p.name[:11] for p in temp.iterdir()] == ["ostrel_mcp_"]
        if end == "cancel":
            rpc(proc, {"method": "notifications/cancelled", "params": {"requestId": 2, "reason": "gave up"}})
            assert wait_until(lambda: not any(temp.iterdir()), STOP_WITHIN)
        elif end != "provider error":
            assert time_to_end(proc, end) < STOP_WITHIN
            assert proc.returncode == ENDS[end]
        if proc.returncode is None:  # still serving
            rpc(proc, {"id": 3, "method": "ping"})
            assert answer(proc, 3)["result"] == {}
    finally:
        gate.set()
        proc.kill()
        proc.wait()
        llm.stop()
    assert list(temp.iterdir()) == []
    assert len(llm.chat_requests()) == 1  # nothing asked after the end
    assert b"Traceback" not in (tmp_path / "stderr").read_bytes()


# The Mirelo server with stand-ins for the LLM's steps: the generation writes
# a model that HiGHS works on for minutes; the feedback leaves a mark.
INSIGHT_SOLVING_SERVER = """
import sys
from pathlib import Path
import ostrel._mirelo_mcp as server
model, data, asked = sys.argv[1:4]
def generate(prompt, model_file, data_file, **kwargs):
    Path(model_file).write_text(model)
    Path(data_file).write_text(data)
    return {"stand-in": True}
def ask(*args, **kwargs):
    Path(asked).write_text("asked")
    return {"feedback": "stand-in"}
server._generate_with_best_available_backend = generate
server._ask_for_feedback = ask
server.serve()
"""


@pytest.mark.parametrize("end", ["cancel", "SIGTERM", "SIGINT", "SIGHUP", "closed input"])
def test_an_insight_call_stopped_while_its_model_is_solved_leaves_no_folder(end, tmp_path, startup_cpu):
    """The solve of the generated model stops at a cancel, a signal to the
    server or the client's going; the call then asks nothing more and
    returns nothing, so its folder ostrel_mcp_* goes."""
    temp = tmp_path / "tmp"
    temp.mkdir()
    asked = tmp_path / "asked"
    proc = serving(None, tmp_path, env_with(TMPDIR=str(temp)),
                   [sys.executable, "-c", INSIGHT_SOLVING_SERVER, *market_split(), str(asked)])
    try:
        rpc(proc, {"id": 2, "method": "tools/call", "params": {"name": "insight_tool", "arguments": {"prompt": "p"}}})
        assert wait_until(lambda: solving(proc.pid, startup_cpu), 120), "the solve never started"
        assert [p.name[:11] for p in temp.iterdir()] == ["ostrel_mcp_"]
        if end == "cancel":
            rpc(proc, {"method": "notifications/cancelled", "params": {"requestId": 2, "reason": "gave up"}})
            assert wait_until(lambda: not any(temp.iterdir()), STOP_WITHIN)
            rpc(proc, {"id": 3, "method": "ping"})
            assert answer(proc, 3)["result"] == {}  # serving on
        else:
            assert time_to_end(proc, end) < STOP_WITHIN
            assert proc.returncode == ENDS[end]
    finally:
        proc.kill()
        proc.wait()
    assert list(temp.iterdir()) == []
    assert not asked.exists()
    assert b"Traceback" not in (tmp_path / "stderr").read_bytes()
