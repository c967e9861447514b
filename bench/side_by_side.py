"""Tiny solves side by side: a tiny LP solved 400 times with 2, 4, 8 and
16 calls in flight, each setting in a fresh process: by `ostrel.solve` from
a pool of threads (what a program does with solves that come together),
and with --mcp as `solve_strings_tool` calls to the model tools server
over its standard streams (raw JSON-RPC, N requests kept outstanding).
Prints the wall time of the calls, the calls per second, the most solver
processes seen at once and how many were seen in all (sampled every few
milliseconds: a process that lived less may be missed).

    PYTHONPATH=$PWD/build/dev/pkg python3 bench/side_by_side.py
    PYTHONPATH=$PWD/build/dev/pkg python3 bench/side_by_side.py --mcp
    PYTHONPATH=$PWD/build/dev/pkg python3 bench/side_by_side.py --calls 1000 --in-flight 1 2 16
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import textwrap
import threading
import time

MODEL = """dvar float+ x;
dvar float+ y;
maximize 3 * x + 2 * y;
subject to {
  x + y <= 4;
  x + 3 * y <= 6;
  x <= 3;
}
"""

CHILD = textwrap.dedent("""
    import os, sys, threading, time
    from concurrent.futures import ThreadPoolExecutor
    import ostrel

    model, calls, flight = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    most, seen, done = 0, set(), threading.Event()

    def watch():
        global most
        while not done.is_set():
            kids = set()
            for t in os.listdir("/proc/self/task"):
                try:
                    kids.update(open(f"/proc/self/task/{t}/children").read().split())
                except OSError:
                    pass  # a thread that ended meanwhile
            most = max(most, len(kids))
            seen.update(kids)
            time.sleep(0.002)

    def one(_):
        r = ostrel.solve(model)
        assert r["status"] == "OPTIMAL" and abs(r["objective_value"] - 11.0) < 1e-9, r

    one(0)  # what every solve needs, loaded once
    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    t0 = time.perf_counter()
    with ThreadPoolExecutor(flight) as pool:
        list(pool.map(one, range(calls)))
    took = time.perf_counter() - t0
    done.set()
    print(took, most, len(seen))
""")


def solver_processes(pid):
    """The children of the server's threads."""
    kids = set()
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return kids
    for t in tasks:
        try:
            kids.update(open(f"/proc/{pid}/task/{t}/children").read().split())
        except OSError:
            pass
    return kids


def mcp_run(calls, flight, folder):
    """(seconds, most solver processes at once, solver processes in all) for
    the calls through the model tools server."""
    proc = subprocess.Popen([sys.executable, "-m", "ostrel.ostrel_mcp"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, cwd=folder)

    def send(message):
        proc.stdin.write((json.dumps({"jsonrpc": "2.0", **message}) + "\n").encode())
        proc.stdin.flush()

    def answer():
        while True:
            line = json.loads(proc.stdout.readline())
            if "id" in line and "method" not in line:
                return line

    def call(k):
        send({"id": k, "method": "tools/call", "params": {"name": "solve_strings_tool",
                                                          "arguments": {"model_text": MODEL}}})

    def check(line):
        result = line["result"]["structuredContent"]
        assert result["status"] == "OPTIMAL" and abs(result["objective_value"] - 11.0) < 1e-9, line

    send({"id": 0, "method": "initialize", "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                                                      "clientInfo": {"name": "bench", "version": "0"}}})
    answer()
    send({"method": "notifications/initialized"})
    call(1)
    check(answer())  # what every solve needs, loaded once
    most, seen, done = 0, set(), threading.Event()

    def watch():
        nonlocal most
        while not done.is_set():
            kids = solver_processes(proc.pid)
            most = max(most, len(kids))
            seen.update(kids)
            time.sleep(0.002)
    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    t0 = time.perf_counter()
    sent = 0
    for _ in range(min(flight, calls)):
        sent += 1
        call(1 + sent)
    for _ in range(calls):
        check(answer())
        if sent < calls:
            sent += 1
            call(1 + sent)
    took = time.perf_counter() - t0
    done.set()
    proc.stdin.close()
    proc.wait(60)
    return took, most, len(seen)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--calls", type=int, default=400)
    parser.add_argument("--in-flight", type=int, nargs="+", default=[2, 4, 8, 16])
    parser.add_argument("--mcp", action="store_true", help="through the model tools server")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        model = os.path.join(folder, "tiny.mod")
        with open(model, "w") as f:
            f.write(MODEL)
        print(f"{args.calls} tiny solves{' (MCP calls)' if args.mcp else ''}; {os.cpu_count()} cores")
        for flight in args.in_flight:
            if args.mcp:
                took, most, seen = mcp_run(args.calls, flight, folder)
                print(f"{flight:3d} in flight: {took:6.2f} s ({args.calls / took:7.1f} calls/s), "
                      f"at most {most} solver processes at once, {seen} in all")
                continue
            proc = subprocess.run([sys.executable, "-c", CHILD, model, str(args.calls), str(flight)],
                                  capture_output=True, text=True, cwd=folder)
            if proc.returncode:
                sys.exit(proc.stderr)
            out = proc.stdout.split()
            took, most, seen = float(out[0]), int(out[1]), int(out[2])
            print(f"{flight:3d} in flight: {took:6.2f} s ({args.calls / took:7.1f} calls/s), "
                  f"at most {most} solver processes at once, {seen} in all")


if __name__ == "__main__":
    main()
