"""The time of a small solve: `ostrel.solve` on each model of examples/, in a
loop in one process (the first call, which starts what a solve needs, is not
counted). Prints the median and the spread of the whole call, and the median
of HiGHS's own run (the results' stats["time"]).

    PYTHONPATH=build/dev/pkg python3 bench/small_solves.py            # 30 rounds
    PYTHONPATH=build/dev/pkg python3 bench/small_solves.py --rounds 100
"""

import argparse
import statistics
import time
from pathlib import Path

EXAMPLES = Path(__file__).resolve().parents[1] / "examples"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=30)
    args = parser.parse_args()
    import ostrel

    for model in sorted(EXAMPLES.glob("*.mod")):
        data = model.with_suffix(".dat")
        data = str(data) if data.exists() else None
        ostrel.solve(str(model), data)
        calls, runs = [], []
        for _ in range(args.rounds):
            t0 = time.perf_counter()
            results = ostrel.solve(str(model), data)
            calls.append(time.perf_counter() - t0)
            runs.append(results.get("stats", {}).get("time", float("nan")))
        print(f"{model.stem:12s} {results['status']:8s} call median {statistics.median(calls) * 1e3:7.2f} ms "
              f"(min {min(calls) * 1e3:.2f}, max {max(calls) * 1e3:.2f}); HiGHS run median "
              f"{statistics.median(runs) * 1e3:.2f} ms")


if __name__ == "__main__":
    main()
