"""The solver process's own cost per solve: its program (ostrel/solver_program.py,
with the solve steps of ostrel/milp_steps.py; in older checkouts the program
in src/solve/solver_process.cpp after the steps' text) run in this process on the
arrays of real models, from the request's arrays to the answer's bytes
(linprog's input check, HiGHS's runs, the solve steps of a MILP, the answer
laid out), against plain highspy on the same arrays (as bench/milp_cost.py
times it). Without the socket, the reading of the request and the caller's
side: what the solver process adds to HiGHS.

Several checkouts can be given: each one's program is timed in the same run,
the checkouts alternating in every round, so that a branch and main are
compared on one machine at one load. Prints per model the least and the
median time of each, and per checkout the median time added to plain highspy
and the median ratio over the models.

    PYTHONPATH=build/dev/pkg python3 bench/solver_steps.py . /path/to/main --rounds 100
    PYTHONPATH=build/dev/pkg python3 bench/solver_steps.py . --models user/tupassign.mod,user/generic.mod
"""

import argparse
import logging
import signal
import statistics
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
import milp_cost  # noqa: E402
from milp_cost import arrays_of, cases, highs_model, plain_highspy, text_of  # noqa: E402

SMALL = 0.010  # seconds of plain highspy that make a model small (the default set)


def program_of(checkout):
    """The solver's program of a checkout, its functions bound in a fresh
    namespace (its last line, which serves the socket, left out), with the
    native checks of the checkout's build where it has them."""
    checkout = Path(checkout)
    steps = (checkout / "ostrel" / "milp_steps.py").read_text()
    scope = {"__name__": "ostrel_solver"}
    program = checkout / "ostrel" / "solver_program.py"
    if program.exists():
        exec(compile(program.read_text(), str(program), "exec"), scope)
        scope["steps"] = scope["load_steps"](steps)
    else:
        source = (checkout / "src" / "solve" / "solver_process.cpp").read_text()
        text = source.split('kProgram = R"PY(', 1)[1].split(')PY";', 1)[0]
        text = text.replace("main(int(sys.argv[2]))", "").replace("main(int(sys.argv[3]))", "")
        exec(compile(steps + "\n" + text, f"<solver of {checkout}>", "exec"), scope)
    # the native checks the solver process loads, from the checkout's build
    aid = sorted((checkout / "build" / "dev" / "pkg" / "ostrel").glob("_solver_aid.*"))
    if "load_aid" in scope and aid:
        scope["AID"] = scope["load_aid"](str(aid[0]))
    if "physical_cores" in scope:
        scope["THREADS"] = scope["physical_cores"]()  # as the process's start sets it
    signal.signal(signal.SIGINT, signal.default_int_handler)  # (the program ignores Ctrl-C)
    return scope


def request_of(hm, mip):
    """The request's arrays as the solver process reads them."""
    n, m = hm["n"], hm["m"]
    arrays = [hm["c"], hm["lower"], hm["upper"], hm["row_lower"], hm["row_upper"], hm["value"],
              hm["start"].astype(np.int32), hm["index"].astype(np.int32),
              hm["integrality"] if mip else np.zeros(n, np.int32)]
    m_ub = int(np.isinf(hm["row_lower"]).sum())
    return n, m, m_ub, mip, arrays


def solve_once(scope, request, lent):
    """One request through the program: (seconds, objective)."""
    from highspy import _core as hc

    n, m, m_ub, mip, arrays = request
    watch = {"seconds": 2.0, "presolve": None, "cpu": scope.get("thread_cpu_clock", lambda: time.process_time)()}
    if "LENT_SIZE" in scope and n + m + len(arrays[5]) <= scope["LENT_SIZE"]:
        watch["highs"] = lent  # the process's own HiGHS object, where the program lends it
    began = time.perf_counter()
    refused = scope["refusal"](np, m_ub, m - m_ub, arrays)
    answer = ("error", refused) if refused else scope["solve"](
        hc, np, time, n, m, m_ub, mip, 0.0, arrays, np.zeros(0, np.int32), [], 1.0, 1e6, np.zeros(0), watch)
    scope["pieces"](np, answer)
    return time.perf_counter() - began, (answer[1].get("fun") if answer[0] == "result" else answer[1])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("checkouts", nargs="+", type=Path)
    parser.add_argument("--rounds", type=int, default=50)
    parser.add_argument("--models", help="names as the other benches print them (comma-separated); "
                                         "default: every model plain highspy solves in under 10 ms")
    parser.add_argument("--corpus", type=Path, default=milp_cost.CORPUS)
    args = parser.parse_args()
    from highspy import _core as hc

    logging.getLogger("ostrel").setLevel(logging.ERROR)
    scopes = [program_of(c) for c in args.checkouts]
    lent = [hc._Highs() for _ in scopes]
    wanted = set(args.models.split(",")) if args.models else None
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        for _, name, mod, dat in cases({"corpus", "user"}, Path(tmp), args.corpus):
            if wanted is not None and name not in wanted:
                continue
            try:
                arrays = arrays_of(text_of(mod), text_of(dat) if dat else None, lp_too=True)
            except Exception:
                continue  # refused or not linear
            if arrays is None:
                continue
            mip = arrays["integrality"] is not None and bool(np.any(arrays["integrality"]))
            if not mip:
                arrays["integrality"] = np.zeros(len(arrays["c"]), dtype=np.int32)
            hm = highs_model(arrays)
            request = request_of(hm, mip)
            theirs = [plain_highspy(hm)[0]]
            if wanted is None and theirs[0] >= 10 * SMALL:
                continue  # (not small, however quick the next runs)
            theirs += [plain_highspy(hm)[0] for _ in range(args.rounds - 1)]
            if wanted is None and min(theirs) >= SMALL:
                continue
            for scope, highs in zip(scopes, lent):
                solve_once(scope, request, highs)  # (first calls warm)
            ours = [[] for _ in scopes]
            answers = [None] * len(scopes)
            for _ in range(args.rounds):
                for k, (scope, highs) in enumerate(zip(scopes, lent)):
                    seconds, answers[k] = solve_once(scope, request, highs)
                    ours[k].append(seconds)
            base = min(theirs)
            rows.append((base, ours))
            print(f"{'MILP' if mip else 'LP  '} {name:55s} highspy {base * 1e3:7.3f} ms | least " +
                  " ".join(f"{min(t) * 1e3:7.3f}" for t in ours) + " | median " +
                  " ".join(f"{statistics.median(t) * 1e3:7.3f}" for t in ours) + " ms | " +
                  " ".join(repr(a) for a in answers), flush=True)
    if not rows:
        return
    print()
    for k, checkout in enumerate(args.checkouts):
        added = statistics.median((min(ours[k]) - base) * 1e3 for base, ours in rows)
        ratio = statistics.median(min(ours[k]) / base for base, ours in rows)
        print(f"{str(checkout):40s} {len(rows)} models: median time added {added:.3f} ms, median ratio {ratio:.2f}")


if __name__ == "__main__":
    main()
