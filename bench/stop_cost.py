"""What stopping HiGHS from within costs a solve: the same `ostrel.solve` on the
bench's models, in one process, in turn with HiGHS's interrupt callbacks (the
usual solve in the main thread, where Ctrl-C is handled) and without them
(SIGINT ignored for the call: no stop to tie them to). Prints the medians and
the spread of each.

    python3 bench/stop_cost.py                        # the sizes below, 15 rounds
    python3 bench/stop_cost.py --rounds 21 transport@32768 warehouse@1024
    PYTHONPATH=build/dev/pkg python3 bench/stop_cost.py   # a development build

A model large enough for the solver process (a MILP over 100,000 nonzeros,
an LP over 1,000,000) is solved there either way: both columns then time
the solver process.
"""

from __future__ import annotations

import argparse
import signal
import statistics
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import data  # noqa: E402
import sizes  # noqa: E402

DEFAULT_CASES = ["warehouse@1024", "transport@1024", "warehouse@4096", "transport@32768", "warehouse@16384",
                 "transport@65536", "production@65536"]


def solve_once(ostrel, model_path, data_path, callbacks):
    previous = None if callbacks else signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        started = time.perf_counter()
        out = ostrel.solve(str(model_path), str(data_path))
        took = time.perf_counter() - started
    finally:
        if previous is not None:
            signal.signal(signal.SIGINT, previous)
    if out.get("status") != "OPTIMAL":
        raise SystemExit(f"{model_path.name}: status {out.get('status')!r}: {out.get('message', '')}")
    return took, out["objective_value"]


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("cases", nargs="*", default=DEFAULT_CASES, help="model@columns (default: %(default)s)")
    ap.add_argument("--rounds", type=int, default=15, help="solves of each kind per case")
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args(argv)

    import ostrel
    import scipy.optimize  # noqa: F401 (loaded before the first timing)
    import scipy.sparse  # noqa: F401

    with tempfile.TemporaryDirectory() as workdir:
        for case in args.cases:
            model, target = case.split("@")
            inst = data.generate(model, int(target), args.seed)
            data_path = Path(workdir) / f"{model}_{inst.cols}.dat"
            data.write_opl_dat(inst, data_path)
            model_path = HERE / "models" / f"{model}.mod"
            solve_once(ostrel, model_path, data_path, True)  # warm-up
            times = {True: [], False: []}
            objectives = set()
            for _ in range(args.rounds):
                for callbacks in (True, False):
                    took, objective = solve_once(ostrel, model_path, data_path, callbacks)
                    times[callbacks].append(took)
                    objectives.add(round(objective, 6))
            if len(objectives) != 1:
                raise SystemExit(f"{case}: the optima differ: {sorted(objectives)}")
            with_cb, without = statistics.median(times[True]), statistics.median(times[False])
            print(f"{model:10} {inst.cols:>8} columns {inst.nnz:>9} nonzeros: with {with_cb * 1000:8.1f} ms, "
                  f"without {without * 1000:8.1f} ms, {100 * (with_cb / without - 1):+5.1f}%  (spread "
                  f"{min(times[True]) * 1000:.0f}-{max(times[True]) * 1000:.0f} and "
                  f"{min(times[False]) * 1000:.0f}-{max(times[False]) * 1000:.0f} ms)", flush=True)


if __name__ == "__main__":
    main()
