"""The solver process as a guest of the caller's process: it owns only the
descriptor it was made with (a caller that closes it, or puts something of
its own on its number, gets a right next solve and nothing of its touched),
leaves standard output to the caller, starts with no descriptor of the
caller's and under the caller's interpreter flags, says why it could not
start, and never makes more processes than the cap.

Each case runs in a child Python of its own: the cases close and open
descriptors and set limits that must not reach the test runner."""
import os
import subprocess
import sys
import textwrap

import pytest

from test_frontend import EXAMPLES

MODEL, DATA = str(EXAMPLES / "transport.mod"), str(EXAMPLES / "transport.dat")
OPTIMUM = 1707.5

PRELUDE = textwrap.dedent(f"""
    import os, socket, sys, threading
    sys.path[:0] = {sys.path!r}
    import ostrel
    MODEL, DATA = {MODEL!r}, {DATA!r}

    def solved():
        r = ostrel.solve(MODEL, DATA)
        assert r["status"] == "OPTIMAL" and abs(r["objective_value"] - {OPTIMUM}) < 1e-6, r
        return r

    def solver_pids():
        out = set()
        for t in os.listdir("/proc/self/task"):
            try:
                out.update(int(p) for p in open(f"/proc/self/task/{{t}}/children").read().split())
            except OSError:
                pass  # a thread that ended meanwhile
        return out

    def sockets():
        out = set()
        for fd in os.listdir("/proc/self/fd"):
            try:
                if os.readlink(f"/proc/self/fd/{{fd}}").startswith("socket:"):
                    out.add(int(fd))
            except OSError:
                pass
        return out
""")


# Child code: the descriptor limit set to 64, and every descriptor under it
# taken (`held`).
EVERY_DESCRIPTOR_TAKEN = """
import resource
resource.setrlimit(resource.RLIMIT_NOFILE, (64, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
held = []
try:
    while True:
        held.append(os.open(os.devnull, os.O_RDONLY))
except OSError:
    pass
"""


def run_child(code, *flags, env=None, timeout=120):
    env = {**os.environ, **(env or {})}
    proc = subprocess.run([sys.executable, *flags, "-c", PRELUDE + textwrap.dedent(code)], capture_output=True,
                          text=True, timeout=timeout, env=env)
    assert proc.returncode == 0, proc.stderr[-3000:]
    return proc


def test_a_caller_that_closes_every_descriptor_gets_the_next_solve_right():
    # what a daemonising step does; then the program opens things of its own,
    # which take the freed numbers (the old socket's among them)
    proc = run_child("""
        solved()
        out = os.fstat(1)
        os.closerange(3, 256)
        r, w = os.pipe()
        log = open(os.devnull, "wb")
        solved()
        solved()
        os.write(w, b"still mine")
        assert os.read(r, 100) == b"still mine"
        log.write(b"x")
        log.flush()
        assert (os.fstat(1).st_dev, os.fstat(1).st_ino) == (out.st_dev, out.st_ino)
        print("printed after the solves")
    """)
    assert proc.stdout == "printed after the solves\n"


def test_a_socket_of_the_callers_on_the_old_number_is_never_used(tmp_path):
    # the caller's own socket lands on the solver's old number, its peer
    # holding a reply that would run a command if anything were made of it
    proc = run_child("""
        import pickle
        solved()
        (old,) = sockets()
        os.close(old)
        mine, peer = socket.socketpair()
        if peer.fileno() == old:
            mine, peer = peer, mine
        elif mine.fileno() != old:
            mine = socket.socket(fileno=os.dup2(mine.fileno(), old))  # old is free
        marker = os.path.join(os.environ["MARK_DIR"], "ran")

        class Trap:
            def __reduce__(self):
                return (os.system, (f"touch {marker}",))

        reply = pickle.dumps(("result", Trap(), 0.0, 0.0))
        peer.sendall(len(reply).to_bytes(8, "little") + reply)
        solved()
        solved()
        peer.setblocking(False)
        try:
            got = peer.recv(1 << 16)
        except BlockingIOError:
            got = b""
        assert got == b"", got[:100]  # nothing was sent to it
        assert mine.recv(8) == len(reply).to_bytes(8, "little")  # nor read from it
        assert not os.path.exists(marker)
        print("done")
    """, env={"MARK_DIR": str(tmp_path)})
    assert proc.stdout == "done\n"


def test_another_threads_output_stays_on_standard_output_during_a_solve():
    proc = run_child("""
        import subprocess
        stop = threading.Event()
        ticks = []

        def talk():
            while not stop.is_set() or len(ticks) < 3:
                ticks.append(1)
                print("tick", flush=True)
                subprocess.run(["echo", "child"])
        solved()
        t = threading.Thread(target=talk)
        t.start()
        for _ in range(20):
            solved()
        stop.set()
        t.join()
        print(len(ticks))
    """)
    lines = proc.stdout.splitlines()
    n = int(lines[-1])
    assert lines[:-1] == ["tick", "child"] * n
    assert proc.stderr == ""


def test_the_solver_runs_under_the_callers_flags_and_holds_none_of_its_descriptors(tmp_path):
    # under -I, a sitecustomize.py and a highspy.py on PYTHONPATH are not the
    # solver's either; a pipe's writing end passed to a child is not held by
    # the solver (the reader sees EOF once the writers close it)
    planted = tmp_path / "planted"
    planted.mkdir()
    (planted / "sitecustomize.py").write_text(f"open({str(tmp_path / 'site-ran')!r}, 'w').close()\n")
    (planted / "highspy.py").write_text("raise ImportError('the planted highspy')\n")
    code = f"""
        import select
        r, w = os.pipe()
        os.set_inheritable(w, True)
        solved()
        (pid,) = solver_pids()
        assert sorted(int(fd) for fd in os.listdir(f"/proc/{{pid}}/fd")) == [0, 1, 2, 3]
        os.close(w)
        assert select.select([r], [], [], 60)[0] and os.read(r, 1) == b""
        assert "-I" in open(f"/proc/{{pid}}/cmdline").read().split("\\0")
        print("done")
    """
    proc = run_child(code, "-I", env={"PYTHONPATH": str(planted)})
    assert proc.stdout == "done\n"
    assert not (tmp_path / "site-ran").exists()


@pytest.mark.parametrize("setup, why", [
    ("sys.executable = '/nonexistent/python3'",
     "the solver process could not be started: /nonexistent/python3: No such file or directory"),
    # every descriptor taken but one (the model file's read needs it)
    ("import numpy\n" + EVERY_DESCRIPTOR_TAKEN + "os.close(held.pop())\n", "the solver process could not be started: its socket could not be made: Too many open files "
          "(this process has reached its limit of open descriptors, 64)"),
    # an interpreter that cannot start: the reason it gives
    ("os.environ['PYTHONHOME'] = '/nonexistent'",
     "the solver ended with status 1 before it gave a result: Fatal Python error: init_fs_encoding: failed to get "
     "the Python codec of the filesystem encoding | Python runtime state: core initialized | "
     "ModuleNotFoundError: No module named 'encodings'"),
], ids=["missing interpreter", "descriptor limit", "bad PYTHONHOME"])
def test_a_solver_that_cannot_start_says_why(setup, why):
    proc = run_child(setup + """
r = ostrel.solve(MODEL, DATA)
print(r["status"], r["message"], sep="|")
""")
    assert proc.stdout == f"ERROR|{why}\n"


# A change to the caller's Python after a solve, in place or by assignment,
# and what the next solver started must show of it.
LAUNCH_CHANGES = {
    "environment": ("os.environ['PYTHONHOME'] = '/nonexistent'",
                    "r = ostrel.solve(MODEL, DATA)\n"
                    "assert r['status'] == 'ERROR' and 'Fatal Python error' in r['message'], r"),
    "sys.executable": ("sys.executable = '/nonexistent/python3'",
                       "r = ostrel.solve(MODEL, DATA)\n"
                       "assert r['message'] == 'the solver process could not be started: /nonexistent/python3: "
                       "No such file or directory', r"),
    "sys.warnoptions": ("sys.warnoptions.append('ignore::DeprecationWarning')",
                        "solved()\nassert '-Wignore::DeprecationWarning' in solver_args(), solver_args()"),
    "sys._xoptions": ("sys._xoptions['faulthandler'] = True",
                      "solved()\nassert 'faulthandler' in solver_args(), solver_args()"),
}


@pytest.mark.parametrize("change, check", LAUNCH_CHANGES.values(), ids=LAUNCH_CHANGES)
def test_a_change_to_the_callers_python_between_solves_reaches_the_next_solver(change, check):
    # the idle solver is killed, so that the next solve starts one
    proc = run_child(f"""
        import select, signal
        def solver_args():
            (pid,) = solver_pids()
            return open(f"/proc/{{pid}}/cmdline").read().split("\\0")
        solved()
        assert "faulthandler" not in solver_args() and "-Wignore::DeprecationWarning" not in solver_args()
        (idle,) = solver_pids()
        ended = os.pidfd_open(idle)
        os.kill(idle, signal.SIGKILL)
        assert select.select([ended], [], [], 60)[0]  # every thread of it gone
        {change}
""" + textwrap.indent(check, " " * 8) + """
        print("done")
    """)
    assert proc.stdout == "done\n"


def test_a_descriptor_limit_of_ten_leaves_room_to_solve():
    # the caller's own descriptors are 0-3; the solver needs a few more, none above the limit
    proc = run_child("""
        import resource
        for fd in range(4, 1024):
            try:
                os.close(fd)
            except OSError:
                pass
        resource.setrlimit(resource.RLIMIT_NOFILE, (10, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
        solved()
        solved()
        print("solved")
    """)
    assert proc.stdout == "solved\n"


def test_solves_beyond_the_cap_wait_for_a_solver():
    cap = max(2, os.cpu_count())
    proc = run_child(f"""
        from concurrent.futures import ThreadPoolExecutor
        most, done = 0, threading.Event()

        def watch():
            global most
            while not done.is_set():
                most = max(most, len(solver_pids()))
        watcher = threading.Thread(target=watch)
        watcher.start()
        with ThreadPoolExecutor({3 * cap}) as pool:
            list(pool.map(lambda _: solved(), range({12 * cap})))
        done.set()
        watcher.join()
        print(most)
    """, timeout=600)
    assert 2 <= int(proc.stdout) <= cap


# Hosts that handle their children themselves, as many daemons do: one that
# ignores SIGCHLD (the kernel then reaps its children at once) and one that
# reaps every child it has with waitpid(-1) in a thread of its own.
HOSTS = {
    "ignores SIGCHLD": """
        import signal
        signal.signal(signal.SIGCHLD, signal.SIG_IGN)
    """,
    "reaps its children": """
        import time
        def reap():
            while True:
                try:
                    os.waitpid(-1, 0)
                except ChildProcessError:
                    time.sleep(0.005)
        threading.Thread(target=reap, daemon=True).start()
    """,
}
# how a solver reaped by its host ended is known where the kernel keeps it for its pidfd
KERNEL_KEEPS_EXITS = tuple(int(p) for p in os.uname().release.split(".")[:2]) >= (6, 15)


@pytest.mark.parametrize("host", HOSTS.values(), ids=HOSTS)
def test_a_host_that_ignores_or_reaps_its_children_leaves_the_solvers_to_the_solve_road(host):
    proc = run_child(textwrap.dedent(host) + textwrap.dedent("""
        import signal, time
        solved()
        # an idle solver that died between two solves: the next solve gets a new one
        (idle,) = solver_pids()
        os.kill(idle, signal.SIGKILL)
        time.sleep(0.2)
        solved()
        # one killed during its solve
        os.environ["OSTREL_TEST_SOLVER_FAULT"] = "hang"
        (busy,) = solver_pids()
        threading.Timer(1.0, os.kill, (busy, signal.SIGKILL)).start()
        r = ostrel.solve(MODEL, DATA)
        print(r["status"], r["message"], sep="|")
    """))
    how = "ended by signal 9 (Killed)" if KERNEL_KEEPS_EXITS else "ended"
    assert proc.stdout == f"ERROR|the solver {how} before it gave a result\n"


def test_a_fork_while_another_thread_solves_gives_its_child_none_of_the_solvers_descriptors():
    # fork without exec (os.fork): close-on-exec closes nothing there
    proc = run_child("""
        import time
        from concurrent.futures import ThreadPoolExecutor
        with ThreadPoolExecutor(2) as pool:
            list(pool.map(lambda _: solved(), range(2)))  # two idle solvers
        os.environ["OSTREL_TEST_SOLVER_FAULT"] = "hang"
        threading.Thread(target=ostrel.solve, args=(MODEL, DATA), daemon=True).start()
        time.sleep(1)  # one busy, one idle
        def solvers_descriptors():
            out = []
            for fd in os.listdir("/proc/self/fd"):
                try:
                    target = os.readlink(f"/proc/self/fd/{fd}")
                except OSError:
                    continue  # the listing's own
                if target.startswith(("socket:", "anon_inode:[pidfd]", "/memfd:ostrel")):
                    out.append(target)
            return out
        assert len(solvers_descriptors()) == 6, solvers_descriptors()  # a socket, a pidfd, an error file each
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.write(w, repr(solvers_descriptors()).encode())
            os._exit(0)
        os.close(w)
        print(os.read(r, 10000).decode())
        os.waitpid(pid, 0)
    """)
    assert proc.stdout == "[]\n"


# A stand-in for the solver's interpreter: it takes the program, the solve
# steps and a request as the solver does, then answers with the bytes it is
# given.
FAKE_SOLVER = """#!{python}
import os, struct, sys
def take(k):
    got = b""
    while len(got) < k:
        more = os.read(3, k - len(got))
        if not more:
            sys.exit(0)
        got += more
    return got
take(int(sys.argv[-3]) + int(sys.argv[-2]))
fault, n, m_ub, m_eq, nnz, mip, _, marks, runs, sites, _, _, _ = struct.unpack("<11q2d", take(104))
m = m_ub + m_eq
take(8 * (3 * n + 2 * m + nnz + 4 * marks) + 4 * (m + 1 + nnz + (n if mip else 0) + 4 * runs) + sites)
os.write(3, bytes.fromhex(os.environ["FAKE_REPLY"]))
take(1)
"""


def _answer(kind=0, status=0, flags=3, text=b"Optimization terminated successfully.", x=(3.0, 1.0), count=None,
            length=None):
    import struct
    nan = float("nan")
    body = struct.pack("<8q5d", kind, status, 1, 0, flags, len(text), len(x) if count is None else count, 0,
                       11.0, 0.0, 0.0, nan, nan) + text + struct.pack(f"<{len(x)}d", *x)
    return (len(body) if length is None else length).to_bytes(8, "little") + body


def _pickled_command(marker):
    import pickle

    class Trap:
        def __reduce__(self):
            return (os.system, (f"touch {marker}",))
    body = pickle.dumps(("result", Trap(), 0.0, 0.0))
    return len(body).to_bytes(8, "little") + body


def solved_by_stand_in(tmp_path, reply, fields):
    """ostrel.solve of a tiny model in a child whose solver is the stand-in
    that answers `reply` (bytes); prints the results' `fields` joined by |."""
    fake = tmp_path / "python3"
    fake.write_text(FAKE_SOLVER.format(python=sys.executable))
    fake.chmod(0o755)
    model = tmp_path / "tiny.mod"
    model.write_text("dvar float+ x;\ndvar float+ y;\nmaximize 3 * x + 2 * y;\n"
                     "subject to {\n  x + y <= 4;\n  x + 3 * y <= 6;\n  x <= 3;\n}\n")
    return run_child(f"""
        sys.executable = {str(fake)!r}
        r = ostrel.solve({str(model)!r})
        print({fields}, sep="|")
    """, env={"FAKE_REPLY": reply.hex()})


@pytest.mark.parametrize("reply", [
    lambda marker: _pickled_command(marker),
    lambda _: _answer(length=1 << 62),                     # a length no answer has
    lambda _: _answer(kind=7),
    lambda _: _answer(flags=16 | 3),
    lambda _: _answer(count=5),                            # x of another length than the columns
    lambda _: _answer(x=(3.0,), count=2),                  # shorter than it says
    lambda _: _answer(text=b"", count=2, length=96 + 4),   # cut short
    lambda _: _answer(status=9),
], ids=["pickle", "huge length", "kind", "flags", "x length", "x short", "cut", "status"])
def test_an_answer_out_of_layout_is_refused_and_never_run(tmp_path, reply):
    marker = tmp_path / "ran"
    proc = solved_by_stand_in(tmp_path, reply(marker), 'r["status"], r["message"]')
    assert proc.stdout == "ERROR|the solver gave an answer that could not be read\n"
    assert not marker.exists()


@pytest.mark.parametrize("near", [0, 1, 3])
def test_the_stand_in_solver_is_understood_when_it_keeps_the_layout(tmp_path, near):
    # the same stand-in, answering in the layout (after `near` answers of
    # length 0, which say that the answer is near): its answer is the result
    proc = solved_by_stand_in(tmp_path, bytes(8) * near + _answer(),
                              'r["status"], r["objective_value"], r["solution"], r["stats"]["nit"]')
    assert proc.stdout == "OPTIMAL|-11.0|{'x': np.float64(3.0), 'y': np.float64(1.0)}|1\n"


def test_solves_that_end_before_their_request_leave_the_solver_serving():
    # each solve tells the idle solver that a request is coming; a model
    # refused before its request is sent leaves it waiting for one that
    # never comes, and the next solve is answered by the same process
    run_child("""
        import tempfile
        with tempfile.NamedTemporaryFile("w", suffix=".mod", delete=False) as bad:
            bad.write("dvar float+ x;\\nminimize x +;\\n")
        solved()
        before = solver_pids()
        for _ in range(3):
            try:
                ostrel.solve(bad.name)
            except ostrel.OPLError:
                pass
            else:
                raise AssertionError("a model that does not parse was solved")
        os.remove(bad.name)
        solved()
        assert solver_pids() == before, (before, solver_pids())
    """)


# A model whose solve warns (on the `ostrel` logger, to standard error).
WARNS = "dvar float x;\ndvar boolean b;\nminimize x + b;\nsubject to {\n  b == 1 => x <= 2;\n  x >= -1;\n}\n"

# A host that closed standard descriptors before its solves: the solver's
# socket, error file and pidfd never take their numbers, so nothing the host
# (or the warning of a solve) writes there reaches a solver; a warning
# written to a closed standard error is lost. (closing, the descriptors
# closed after the solves)
CLOSED_STREAMS = {
    "standard error": ("""
        os.close(2)
        results = [ostrel.solve(WARNS_PATH)["status"] for _ in range(5)]
    """, [2]),
    "standard output, another thread printing": ("""
        from concurrent.futures import ThreadPoolExecutor
        os.close(1)
        done = threading.Event()

        def talk():
            while not done.is_set():
                try:
                    print("tick", flush=True)
                except OSError:
                    pass
        talker = threading.Thread(target=talk)
        talker.start()
        with ThreadPoolExecutor(3) as pool:
            results = list(pool.map(lambda _: (lambda r: r["status"] if r["status"] == "OPTIMAL" else r["message"])(ostrel.solve(WARNS_PATH)), range(60)))
        done.set()
        talker.join()
    """, [1]),
    "every descriptor": ("""
        os.closerange(0, 1000)
        results = [ostrel.solve(WARNS_PATH)["status"] for _ in range(5)]
    """, [0, 1, 2]),
}


@pytest.mark.parametrize("closing, closed", CLOSED_STREAMS.values(), ids=CLOSED_STREAMS)
def test_a_host_without_standard_descriptors_gets_right_solves(tmp_path, closing, closed):
    (tmp_path / "warns.mod").write_text(WARNS)
    report = tmp_path / "report"
    run_child(f"""
        WARNS_PATH = {str(tmp_path / "warns.mod")!r}
        {textwrap.indent(textwrap.dedent(closing), " " * 8).strip()}
        closed = []
        for fd in (0, 1, 2):
            try:
                os.fstat(fd)
            except OSError:
                closed.append(fd)
        with open({str(report)!r}, "w") as out:  # (it may take descriptor 0)
            out.write(repr((sorted(set(results)), len(results), closed)))
    """)
    statuses, count, still_closed = eval(report.read_text())
    assert (statuses, still_closed) == (["OPTIMAL"], closed), count


def test_solvers_lost_to_a_closerange_are_reaped():
    # each closerange closes the idle solver's socket and pidfd; the solver
    # then ends, and stays a zombie child of the host until reaped
    proc = run_child("""
        def zombies():
            out = []
            for pid in solver_pids():
                try:
                    if open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[0] == "Z":
                        out.append(pid)
                except OSError:
                    pass
            return out
        for _ in range(20):
            solved()
            os.closerange(3, 1000)
        solved()
        print(len(zombies()), len(solver_pids()))
    """)
    assert proc.stdout == "0 1\n"


def test_idle_solvers_beyond_the_last_minutes_need_end_with_no_further_solve():
    # solves at once (each presolve held for a few seconds), then the solve
    # road's clock moved forward: the idle solvers the last minute no longer
    # needs end, and one stays for the next solve
    at_once = min(4, max(2, os.cpu_count()))  # (no more solvers live than the cap)
    proc = run_child(f"""
        import time
        from concurrent.futures import ThreadPoolExecutor
        from ostrel import ostrel_core
        os.environ["OSTREL_TEST_SOLVER_FAULT"] = "slow-presolve:{at_once}"
        with ThreadPoolExecutor({at_once}) as pool:
            list(pool.map(lambda _: solved(), range({at_once})))
        kept = len(solver_pids())
        ostrel_core._move_solver_clock(30)
        time.sleep(0.5)
        within = len(solver_pids())
        ostrel_core._move_solver_clock(31)
        for _ in range(600):
            if len(solver_pids()) == 1:
                break
            time.sleep(0.1)
        print(kept, within, len(solver_pids()))
    """)
    assert proc.stdout == f"{at_once} {at_once} 1\n"


@pytest.mark.parametrize("fault, same_solver", [("slow-presolve:2", True), ("endless-presolve:2", False)])
def test_a_presolve_is_judged_endless_by_its_cpu_time(fault, same_solver):
    # a presolve that waits (as one of a process that gets little of the
    # CPU does) is left to end, its solver kept; one that spins is left
    # spinning, the model solved without it, and its solver ended
    proc = run_child(f"""
        import time
        solved()
        (before,) = solver_pids()
        os.environ["OSTREL_TEST_SOLVER_FAULT"] = {fault!r}  # (the second solve of this process)
        began = time.monotonic()
        solved()
        took = time.monotonic() - began
        solved()
        print(took > 2, before in solver_pids())
    """)
    assert proc.stdout == f"True {same_solver}\n"


@pytest.mark.parametrize("replacement", ["socket", "file"])
def test_a_descriptor_put_on_the_solvers_socket_during_a_solve_is_left_alone(replacement):
    # the host dup2s something of its own onto the busy solver's socket: the
    # solve ends with the message written for it, nothing of the host's is
    # read or written, and the solver is ended
    proc = run_child(f"""
        import tempfile, time
        os.environ["OSTREL_TEST_SOLVER_FAULT"] = "hang"
        results = []
        solving = threading.Thread(target=lambda: results.append(ostrel.solve(MODEL, DATA)))
        solving.start()
        time.sleep(1)
        (solver,) = solver_pids()
        (number,) = sockets()
        if {replacement!r} == "socket":
            mine, peer = socket.socketpair()
            peer.sendall(b"the host's own bytes")
            os.dup2(mine.fileno(), number)
        else:
            held = tempfile.TemporaryFile()
            held.write(b"the host's own bytes")
            held.seek(0)
            os.dup2(held.fileno(), number)
        solving.join()
        print(results[0]["status"], results[0]["message"], sep="|")
        os.set_blocking(number, False)
        print(os.read(number, 100).decode(), os.lseek(number, 0, os.SEEK_END) if {replacement!r} == "file" else "")
        print(solver in solver_pids())
    """)
    assert proc.stdout.splitlines() == [
        "ERROR|the solver's socket was closed by this process during the solve",
        "the host's own bytes " + ("20" if replacement == "file" else ""), "False"]


def test_the_solver_program_runs_the_solve_steps_as_they_are():
    # the program imports as a module without acting (its main runs only as
    # the solver's main module), defines none of the steps' names (it passes
    # its native checks to them instead), and loads the steps' text as a
    # module of their own
    import signal
    import ostrel.milp_steps as milp_steps
    before = signal.getsignal(signal.SIGINT)
    import ostrel.solver_program as program
    assert signal.getsignal(signal.SIGINT) is before
    steps_names = {name for name in vars(milp_steps) if not name.startswith("__")}
    assert steps_names and not steps_names & set(vars(program))
    loaded = program.load_steps(open(milp_steps.__file__, "rb").read())
    assert {name for name in vars(loaded) if not name.startswith("__")} == steps_names
    assert loaded.milp_broken.__code__.co_code == milp_steps.milp_broken.__code__.co_code
