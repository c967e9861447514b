"""The peak memory and time of models whose cost should not grow with the length of a
range or with the number of execute blocks that write one array.

Each model is solved (`ostrel.solve` on a file) in a child process of its own; the
figures are the child's peak resident memory (as `block_memory.py` reads it), its
seconds and the first line of its answer. Run it against two builds to compare them:

    PYTHONPATH=build/dev/pkg python3 bench/range_cost.py
    PYTHONPATH=/path/to/an/older/build/pkg python3 bench/range_cost.py

Cases:
  blocks N     N one-line execute blocks, each writing one element of a 1,000,000-element
               array (each block holds its copy of the array and what the blocks before it
               left in the data)
  filtered     forall(k in 1..2) sum(t in 0..A[k] : t <= 5) x[t] >= 1, A[2] = 100,000,000
  unnarrowed   the same with the filter t * 1 <= 5, which narrows nothing (every value gone
               over, none listed), A[2] = 100,000,000
  card         card, first and last of range R = 1..30000000, and card(1..100000000)
  obj mod      maximize sum(i in 1..4000000 : i mod 2000000 == 0) x (a filter the front end computes,
               in the objective); 'decl mod' the same filter in a declaration, 'row mod' in a row,
               'sub mod' a subscript x[i mod 3 + 1] over 1..4000000, 'truth sub' x[(i > 2) + 1],
               'abs filt' abs(i - 5) <= 2 and 'cond filt' (i > 3 ? 1 : 0) == 1 over 1..4000000
  ne           sum(t in 1..100000000 : t >= 5 && t <= 10 && t != 7) x[t] (a test that narrows nothing
               beside bound tests)
  past 2^53    sum(t in 0..N : t >= N - 3) x[t - N + 3], N = 2^53 + 5 (a bound of 2^53 or more)
  enclosing    forall(i in 1..3) sum(t in 1..100000000 : t <= i) x[t] >= 1 (a bound read from an
               enclosing iterator)
  same forall  forall(i in 1..3, t in 1..100000000 : t <= i) x[t] >= 0.5 (a filter on an earlier
               iterator of the same forall)
  loop 1e8     forall(k in 1..1) sum(t in 0..100000000 : t * 1 <= 5) x[t] >= 1, no narrowing: every
               member decided by the filter; 'loop 1e8 obj' the same sum in the objective and 'loop
               1e8 mod' with the filter t mod 100000000 == 5 (each member gone over)
  other iter   sum(t in 1..N : N - 1 <= t, w in 1..3 : w != 2) x[w] >= 1, N = 10,000,000,000 (a
               filter on another iterator of the list beside the range's own test); 'mod beside'
               forall(t in 0..N : t mod 2 == 0 && t <= 4) x[t mod 5 + 1] >= 1 (a test of another kind and
               a computed subscript); 'card side' the same with t <= card(S) + 2
  stop         the time from Ctrl-C (3 s after the start) to the end of `ostrel solve` in
               the middle of a loop over a range of 4,000,000,001 values that keeps none
               (--stop-last sets the range's end)
"""

from __future__ import annotations

import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from block_memory import run_child  # noqa: E402

SOLVE = r"""
import sys, time
start = time.monotonic()
try:
    import ostrel
    out = ostrel.solve(sys.argv[1])
    answer = f"{out.get('status')} {out.get('objective_value')}"
except Exception as e:
    answer = type(e).__name__ + ": " + (str(e).splitlines() or [""])[0].split(": error: ")[-1][:90]
print(f"{time.monotonic() - start:.2f}\t{answer}")
"""


def blocks(n: int) -> str:
    return ("float a[1..1000000];\n" + "".join(f"execute {{ a[{k}] = {k}; }}\n" for k in range(1, n + 1)) +
            "dvar float+ x; minimize x; subject to { x >= a[1]; }\n")


def filtered(test: str, last: int) -> str:
    return (f"int A[1..2] = [3, {last}];\ndvar float+ x[0..10];\nminimize sum(t in 0..10) x[t];\n"
            f"subject to {{ forall(k in 1..2) sum(t in 0..A[k] : {test}) x[t] >= 1; }}\n")


CARD = ("range R = 1..30000000;\nint n = card(R) + first(R) + last(R);\nint m = card(1..100000000);\n"
        "dvar float+ x; minimize x; subject to { x >= n + m; }\n")

LONG = 4_000_000


def objective(text: str, cols: str = "1..4") -> str:
    return f"dvar float x[{cols}] in 0..1;\nmaximize {text};\nsubject to {{ sum(j in {cols}) x[j] <= 100; }}\n"


def rows(text: str, cols: str = "1..4") -> str:
    return f"dvar float+ x[{cols}];\nminimize sum(j in {cols}) x[j];\nsubject to {{ {text} }}\n"


BIG = 2 ** 53 + 5
CASES = {
    "blocks 8": blocks(8),
    "blocks 9": blocks(9),
    "blocks 40": blocks(40),
    "filtered": filtered("t <= 5", 100_000_000),
    "unnarrowed": filtered("t * 1 <= 5", 100_000_000),
    "card": CARD,
    "obj mod": objective(f"sum(i in 1..{LONG} : i mod 2000000 == 0) x[1]"),
    "decl mod": (f"int c = sum(i in 1..{LONG} : i mod 2000000 == 0) 1;\n" + objective("c * x[1]")),
    "row mod": rows(f"sum(i in 1..{LONG} : i mod 2000000 == 0) x[1] >= 1;"),
    "sub mod": objective(f"sum(i in 1..{LONG}) x[i mod 3 + 1]"),
    "truth sub": objective(f"sum(i in 1..{LONG}) x[(i > 2) + 1]"),
    "abs filt": objective(f"sum(i in 1..{LONG} : abs(i - 5) <= 2) x[1]"),
    "cond filt": objective(f"sum(i in 1..{LONG} : (i > 3 ? 1 : 0) == 1) x[1]"),
    "ne": objective("sum(t in 1..100000000 : t >= 5 && t <= 10 && t != 7) x[t]", "1..10"),
    "past 2^53": (f"int N = {BIG};\n" + objective("sum(t in 0..N : t >= N - 3) x[t - N + 3]", "0..3")),
    "enclosing": rows("forall(i in 1..3) sum(t in 1..100000000 : t <= i) x[t] >= 1;"),
    "same forall": rows("forall(i in 1..3, t in 1..100000000 : t <= i) x[t] >= 0.5;"),
    "loop 1e8": rows("forall(k in 1..1) sum(t in 0..100000000 : t * 1 <= 5) x[t] >= 1;", "0..10"),
    "loop 1e8 obj": objective("sum(t in 0..100000000 : t * 1 <= 5) x[t]", "0..10"),
    "loop 1e8 mod": objective("sum(t in 0..100000000 : t mod 100000000 == 5) x[5]", "0..10"),
    "other iter": rows("sum(t in 1..10000000000 : 9999999999 <= t, w in 1..3 : w != 2) x[w] >= 1;"),
    "mod beside": rows("forall(t in 0..10000000000 : t mod 2 == 0 && t <= 4) x[t mod 5 + 1] >= 1;", "1..5"),
    "card side": ("{int} S = {1, 2};\n" +
                  rows("forall(t in 0..10000000000 : t mod 2 == 0 && t <= card(S) + 2) x[t mod 5 + 1] >= 1;", "1..5")),
}


def stop_seconds(folder: str, last: int) -> str:
    """Seconds from Ctrl-C (SIGINT to the child alone) to the end of `ostrel solve`."""
    path = os.path.join(folder, "long.mod")
    with open(path, "w") as f:
        f.write(filtered("t * 1 <= 5", last))
    env = dict(os.environ)
    if env.get("PYTHONPATH"):
        env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in env["PYTHONPATH"].split(os.pathsep))
    proc = subprocess.Popen([sys.executable, "-m", "ostrel", "solve", path], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, cwd=folder, env=env)
    time.sleep(3.0)
    if proc.poll() is not None:
        return "ended before Ctrl-C: " + proc.stderr.read().decode(errors="replace").strip().splitlines()[-1][:90]
    started = time.monotonic()
    proc.send_signal(signal.SIGINT)
    try:
        proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        proc.kill()
        return "still running 60 s after Ctrl-C"
    return f"{time.monotonic() - started:.2f} s after Ctrl-C (status {proc.returncode})"


def main(argv=None) -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("cases", nargs="*", default=[*CASES, "stop"], help="cases to run (default: all)")
    ap.add_argument("--stop-last", type=int, default=4_000_000_000,
                    help="the last value of the stop case's range (default: %(default)s)")
    ap.add_argument("--timeout", type=float, default=300,
                    help="seconds a case may run before it is stopped (default: %(default)s)")
    args = ap.parse_args(argv)
    with tempfile.TemporaryDirectory() as folder:
        print(f"{'case':<12} {'peak MB':>8} {'seconds':>8}  answer")
        for case in args.cases:
            if case == "stop":
                print(f"{'stop':<12} {'':>8} {'':>8}  {stop_seconds(folder, args.stop_last)}", flush=True)
                continue
            path = os.path.join(folder, "m.mod")
            with open(path, "w") as f:
                f.write(CASES[case])
            peak, answer = run_child(["timeout", str(args.timeout), sys.executable, "-c", SOLVE, path], folder)
            seconds, _, what = answer.partition("\t")
            if answer.startswith("status 124"):
                seconds, what = f">{args.timeout:.0f}", "stopped: still running"
            elif answer.startswith("status"):
                seconds, what = "", answer
            print(f"{case:<12} {peak / 1e6:>8.0f} {seconds:>8}  {what}", flush=True)


if __name__ == "__main__":
    main()
