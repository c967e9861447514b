"""The time of a small solve: `ostrel.solve` on each model of examples/ (or
on user models of the test suite), in a loop in one process (the first
call, which starts what a solve needs, is not counted). Prints the least,
the median and the most of the whole call, the calling thread's own CPU time
per call (reading, generating, the hand-off and the results dictionary: the
caller's side, without the solver process's), and the median of HiGHS's own
run (the results' stats["time"]).

    PYTHONPATH=build/dev/pkg python3 bench/small_solves.py            # 30 rounds
    PYTHONPATH=build/dev/pkg python3 bench/small_solves.py --rounds 100
    PYTHONPATH=build/dev/pkg python3 bench/small_solves.py --rounds 300 --user tupassign,diet,blend,knapmc
"""

import argparse
import resource
import statistics
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
EXAMPLES = ROOT / "examples"
USER_MODELS = ROOT / "tests" / "python" / "user_models"


def thread_cpu():
    usage = resource.getrusage(resource.RUSAGE_THREAD)
    return usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=30)
    parser.add_argument("--user", help="user models of the test suite by name (comma-separated) instead of examples/")
    args = parser.parse_args()
    import ostrel

    models = [USER_MODELS / f"{name}.mod" for name in args.user.split(",")] if args.user else sorted(
        EXAMPLES.glob("*.mod"))
    for model in models:
        data = model.with_suffix(".dat")
        data = str(data) if data.exists() else None
        ostrel.solve(str(model), data)
        calls, runs = [], []
        cpu = thread_cpu()
        for _ in range(args.rounds):
            t0 = time.perf_counter()
            results = ostrel.solve(str(model), data)
            calls.append(time.perf_counter() - t0)
            runs.append(results.get("stats", {}).get("time", float("nan")))
        cpu = (thread_cpu() - cpu) / args.rounds
        print(f"{model.stem:12s} {results['status']:8s} call min {min(calls) * 1e3:.2f} ms, median "
              f"{statistics.median(calls) * 1e3:.2f}, max {max(calls) * 1e3:.2f}; caller's CPU {cpu * 1e3:.2f} ms; "
              f"HiGHS run median {statistics.median(runs) * 1e3:.2f} ms")


if __name__ == "__main__":
    main()
