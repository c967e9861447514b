"""Times the data parser on a data file of many numbers (prints figures; not a test).

Run from outside the source folder with the built package on the path:
    PYTHONPATH=build/dev/pkg python3 bench/parse_data.py [count]

Parsing must be linear: the time per number stays flat as the file grows.
The peer is the runtime's own JSON reader on the same numbers.
"""
import json
import random
import sys
import time

from ostrel.ostrel_core import _parse


def best_of(f, runs=3):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        f()
        times.append(time.perf_counter() - t0)
    return min(times)


def main():
    top = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    rng = random.Random(1)
    print(f"{'numbers':>10} {'bytes':>11} {'ostrel s':>9} {'ns/number':>10} {'json s':>8} {'ratio':>6}")
    for n in (top // 100, top // 10, top):
        values = [round(rng.uniform(-1e4, 1e4), 3) for _ in range(n)]
        body = ", ".join(map(repr, values))
        data = f"a = [{body}];\n"
        model = f"float a[1..{n}] = ...;\n"
        ours = best_of(lambda: _parse(model, data))
        peer = best_of(lambda: json.loads(f"[{body}]"))
        print(f"{n:>10} {len(data):>11} {ours:>9.3f} {ours / n * 1e9:>10.1f} {peer:>8.3f} {ours / peer:>6.2f}")


if __name__ == "__main__":
    main()
