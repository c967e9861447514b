"""The fixed cost of real models on the solve road: `ostrel.solve` against
plain highspy on the same arrays, for every LP and MILP of the shared corpus
(../shared/corpus beside the checkout) and of the test suite's user models.

Plain highspy is timed as bench/milp_cost.py times it (passModel to the end
of its run, in this process, at HiGHS's defaults); `ostrel.solve` for the
whole call (reading, generating, the arrays to the solver process, its run,
the answer's checks and the results dictionary). The two sides alternate,
`--rounds` times each, and the least of each is kept. Prints each model's
times and ratio, then per kind (LP, MILP) the ratio of the totals, and the
median ratio over the models that plain highspy solves in under 10 ms (the
cost a small model pays for what ostrel adds).

    PYTHONPATH=build/dev/pkg python3 bench/real_models.py
    PYTHONPATH=build/dev/pkg python3 bench/real_models.py --rounds 9 --sets user
    PYTHONPATH=build/dev/pkg python3 bench/real_models.py --corpus /path/to/shared/corpus
"""

import argparse
import logging
import statistics
import sys
import tempfile
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parent))
import milp_cost  # noqa: E402
from milp_cost import arrays_of, cases, highs_model, ostrel_solve, plain_highspy, text_of  # noqa: E402

SMALL = 0.010  # seconds of plain highspy that make a model small


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--sets", default="corpus,user", help="any of corpus, user (comma-separated)")
    parser.add_argument("--corpus", type=Path, default=milp_cost.CORPUS, help="the shared corpus (from a worktree)")
    args = parser.parse_args()
    milp_cost.CORPUS = args.corpus
    import ostrel  # noqa: F401

    logging.getLogger("ostrel").setLevel(logging.ERROR)  # the models' own warnings are not measured here
    kinds = {"LP": [], "MILP": []}
    with tempfile.TemporaryDirectory() as tmp:
        for _, name, mod, dat in cases(set(args.sets.split(",")), Path(tmp), Path(args.corpus)):
            model, data = text_of(mod), text_of(dat) if dat else None
            try:
                arrays = arrays_of(model, data, lp_too=True)
            except Exception:
                continue  # refused or not linear: not timed here
            if arrays is None:
                continue
            kind = "MILP" if arrays["integrality"] is not None and np.any(arrays["integrality"]) else "LP"
            if kind == "LP":
                arrays["integrality"] = np.zeros(len(arrays["c"]), dtype=np.int32)
            hm = highs_model(arrays)
            files = (str(mod), str(dat) if dat else None)
            ostrel_solve(*files)  # a solver process ready, as in a session
            # each side in a run of its own: HiGHS's threads still spinning
            # after one side's solve would otherwise be timed in the other's
            ours = [ostrel_solve(*files)[0] for _ in range(args.rounds)]
            theirs = [plain_highspy(hm)[0] for _ in range(args.rounds)]
            a, b = min(ours), min(theirs)
            kinds[kind].append((a, b))
            print(f"{kind:4s} {name:60s} ostrel {a * 1e3:8.2f} ms  highspy {b * 1e3:8.2f} ms  ratio {a / b:6.2f}")
    print()
    for kind, pairs in kinds.items():
        if not pairs:
            continue
        ours, theirs = sum(a for a, _ in pairs), sum(b for _, b in pairs)
        small = [a / b for a, b in pairs if b < SMALL]
        extra = [(a - b) * 1e3 for a, b in pairs if b < SMALL]
        line = f"{kind:4s} {len(pairs):3d} models: ratio of the totals {ours / theirs:.2f} ({ours:.3f} s / {theirs:.3f} s)"
        if small:
            line += (f"; {len(small)} under {SMALL * 1e3:.0f} ms of highspy: median ratio {statistics.median(small):.2f}, "
                     f"median time added {statistics.median(extra):.2f} ms")
        print(line)
    small = [a / b for pairs in kinds.values() for a, b in pairs if b < SMALL]
    if small:
        print(f"all  {len(small)} models under {SMALL * 1e3:.0f} ms of highspy: median ratio {statistics.median(small):.2f}")


if __name__ == "__main__":
    main()
