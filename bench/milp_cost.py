"""What a MILP costs on the solve road: `ostrel.solve` against plain highspy
at HiGHS's defaults on the same arrays, for the MILPs of the shared corpus
(../shared/corpus beside the checkout), the MILPs among the test suite's user
models, and a few of this bench's own (a capacitated facility location with
capacities in the millions, a big-M schedule, a knapsack).

The arrays are those the exported script hands to linprog (the solve road
hands HiGHS the same ones); plain highspy is timed from passModel to the end
of its run, in this process, and `ostrel.solve` for the whole call (reading,
generating, the solver process and whatever it solves). Each model is timed
`--rounds` times per side, the sides alternating; the least of each is kept.
Prints each model's times and ratio, the totals per set, and every model
whose answer differs from plain highspy's by more than HiGHS's gap (a
relative 1e-4 of the objective, or 1e-6). Each model's line also says which
step gave the answer (the solve road's note on the `ostrel.solve` logger:
"defaults" certified at HiGHS's own tolerances, "checked" the better answer
of the check of a cheap solve's bound, "tight" certified at the tight
integrality tolerance after the first was not, "raised" certified with the
default big-M's box raised, "relaxed" certified in the relaxation that
proves an answer (or with the strict margins narrowed), "none" not
certified, "-" no note), and whether a row
takes the default big-M ("M"); the totals count the models answered by
another step than the first, and give the models with a default-M row apart.

    PYTHONPATH=build/dev/pkg python3 bench/milp_cost.py
    PYTHONPATH=build/dev/pkg python3 bench/milp_cost.py --rounds 5 --sets corpus
"""

import argparse
import contextlib
import io
import logging
import math
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]
CORPUS = ROOT.parent / "shared" / "corpus"
USER_MODELS = ROOT / "tests" / "python" / "user_models"

# (name, model, data): this bench's own MILPs
OWN = [
    # capacitated facility location, capacities and demands in the millions
    ("own/facility_millions", """
range F = 1..6; range C = 1..12;
float Capacity[F] = ...; float Fixed[F] = ...; float Demand[C] = ...; float Cost[F][C] = ...;
dvar boolean Open[F];
dvar float+ Flow[F][C];
minimize sum(f in F) Fixed[f] * Open[f] + sum(f in F, c in C) Cost[f][c] * Flow[f][c] / 1000;
subject to {
  forall(c in C) sum(f in F) Flow[f][c] == Demand[c];
  forall(f in F) sum(c in C) Flow[f][c] <= Capacity[f] * Open[f];
  forall(f in F, c in C) Flow[f][c] <= Demand[c] * Open[f];
}
""", None),
    # a schedule of jobs on one machine by disjunctions over float start times
    ("own/bigm_schedule", """
int n = 7;
range J = 1..n;
float p[J] = [3, 5, 2, 6, 4, 7, 1];
float w[J] = [2, 1, 3, 2, 1, 2, 4];
dvar float+ s[J];
minimize sum(j in J) w[j] * (s[j] + p[j]);
subject to {
  forall(i in J, j in J : i < j) (s[i] + p[i] <= s[j]) || (s[j] + p[j] <= s[i]);
}
""", None),
    ("own/knapsack", """
int n = 40;
range I = 1..n;
float v[i in I] = 10 + (i * 37) mod 53;
float w[i in I] = 5 + (i * 29) mod 41;
dvar boolean take[I];
maximize sum(i in I) v[i] * take[i];
subject to { sum(i in I) w[i] * take[i] <= 400; }
""", None),
]


def facility_data():
    rng = np.random.default_rng(7)
    cap = rng.integers(2, 6, 6) * 1_000_000
    fixed = rng.integers(50, 150, 6) * 1000
    demand = rng.integers(2, 9, 12) * 100_000
    cost = rng.integers(1, 20, (6, 12))
    return (f"Capacity = {list(map(int, cap))}; Fixed = {list(map(int, fixed))}; "
            f"Demand = {list(map(int, demand))}; Cost = {[list(map(int, r)) for r in cost]};")


class Captured(Exception):
    pass


def arrays_of(model, data, lp_too=False):
    """The arrays of the script's first linprog call (None for a model
    without columns, and for an LP unless `lp_too`), with its sense and the
    objective's constant."""
    from ostrel import OPLCompiler
    import scipy.optimize

    _, script, _ = OPLCompiler().compile_model(model, data)
    if "integrality = " not in script and not lp_too:
        return None
    default_m = "default_big_m = True" in script or (
        "milp_default_m = [" in script and "milp_default_m = []" not in script)
    got = {}

    def capture(c, A_ub=None, b_ub=None, A_eq=None, b_eq=None, bounds=None, integrality=None, **_):
        got.update(c=c, A_ub=A_ub, b_ub=b_ub, A_eq=A_eq, b_eq=b_eq, bounds=bounds, integrality=integrality)
        raise Captured

    scope = {"__name__": "__main__", "results_container": {}}
    real = scipy.optimize.linprog
    scipy.optimize.linprog = capture
    try:
        with contextlib.redirect_stdout(io.StringIO()):
            exec(compile(script, "<script>", "exec"), scope)
    finally:
        scipy.optimize.linprog = real
    if not got or (not lp_too and (got["integrality"] is None or not any(got["integrality"]))):
        return None
    got["sense"] = scope.get("sense", "minimize")
    got["offset"] = float(scope.get("objective_offset", 0.0) or 0.0)
    got["default_m"] = default_m
    return got


def highs_model(a):
    """The arrays in HiGHS's form: columns, rows (<= then ==) in compressed rows."""
    from scipy.sparse import csr_matrix, vstack

    c = np.asarray(a["c"], dtype=float)
    n = c.size
    lower = np.array([-np.inf if b[0] is None else float(b[0]) for b in a["bounds"]])
    upper = np.array([np.inf if b[1] is None else float(b[1]) for b in a["bounds"]])
    blocks, lo, up = [], [], []
    if a["A_ub"] is not None and len(a["b_ub"]):
        blocks.append(csr_matrix(a["A_ub"]))
        lo.append(np.full(len(a["b_ub"]), -np.inf))
        up.append(np.asarray(a["b_ub"], dtype=float))
    if a["A_eq"] is not None and len(a["b_eq"]):
        blocks.append(csr_matrix(a["A_eq"]))
        lo.append(np.asarray(a["b_eq"], dtype=float))
        up.append(np.asarray(a["b_eq"], dtype=float))
    A = vstack(blocks).tocsr() if blocks else csr_matrix((0, n))
    A.sort_indices()
    return dict(n=n, m=A.shape[0], c=c, lower=lower, upper=upper,
                row_lower=np.concatenate(lo) if lo else np.zeros(0), row_upper=np.concatenate(up) if up else np.zeros(0),
                start=A.indptr.astype(np.int32), index=A.indices.astype(np.int32), value=A.data.astype(float),
                integrality=np.asarray(a["integrality"], dtype=np.int32))


def plain_highspy(h_model):
    """HiGHS at its defaults on the arrays: (seconds, HiGHS's objective, status)."""
    import highspy

    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    m = h_model
    t0 = time.perf_counter()
    h.passModel(m["n"], m["m"], len(m["value"]), 2, 1, 0.0, m["c"], m["lower"], m["upper"], m["row_lower"],
                m["row_upper"], m["start"], m["index"], m["value"], m["integrality"])
    h.run()
    elapsed = time.perf_counter() - t0
    status = h.modelStatusToString(h.getModelStatus())
    return elapsed, h.getInfo().objective_function_value, status


class Notes(logging.Handler):
    """The solve road's notes of which step gave a MILP's answer."""

    def __init__(self):
        super().__init__(logging.INFO)
        self.notes = []

    def emit(self, record):
        text = record.getMessage()
        if text.startswith(("the MILP", "the model's answer")):
            self.notes.append(text)


def step_of(note):
    if note is None:
        return "-"
    if "not certified" in note:
        return "none"
    if "raised" in note:
        return "raised"
    if note.startswith("the model's answer"):
        return "relaxed"
    if "lay above it" in note:
        return "checked"
    return "tight" if "tight integrality tolerance" in note else "defaults"


def ostrel_solve(model_path, data_path, notes=None):
    import ostrel

    logger = logging.getLogger("ostrel.solve")
    if notes is not None:
        logger.addHandler(notes)
        logger.setLevel(logging.INFO)
    try:
        t0 = time.perf_counter()
        r = ostrel.solve(model_path, data_path)
        elapsed = time.perf_counter() - t0
    finally:
        if notes is not None:
            logger.removeHandler(notes)
            logger.setLevel(logging.ERROR)
    return elapsed, r.get("objective_value"), r["status"]


def text_of(path):
    raw = path.read_bytes()
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return raw.decode("latin-1")


def cases(sets, tmp, corpus):
    out = []
    if "corpus" in sets:
        if not corpus.is_dir():
            print(f"(no corpus at {corpus})", file=sys.stderr)
        else:
            for mod in sorted(corpus.rglob("*.mod")):
                for dat in sorted(mod.parent.glob(mod.stem + "*.dat")) or [None]:
                    name = "corpus/" + str(mod.relative_to(corpus)) + (f"+{dat.name}" if dat else "")
                    out.append(("corpus", name, mod, dat))
    if "user" in sets:
        for mod in sorted(USER_MODELS.glob("*.mod")):
            dat = mod.with_suffix(".dat")
            out.append(("user", "user/" + mod.name, mod, dat if dat.exists() else None))
    if "own" in sets:
        for name, model, data in OWN:
            mod = tmp / (name.split("/")[1] + ".mod")
            mod.write_text(model)
            dat = None
            if name == "own/facility_millions":
                dat = mod.with_suffix(".dat")
                dat.write_text(facility_data())
            out.append(("own", name, mod, dat))
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--sets", default="corpus,user,own", help="any of corpus, user, own (comma-separated)")
    parser.add_argument("--corpus", default=str(CORPUS), help="the shared corpus (default: beside the checkout)")
    args = parser.parse_args()
    import ostrel

    # the models' own warnings are not what this bench reports
    logging.getLogger("ostrel").setLevel(logging.ERROR)
    sets = set(args.sets.split(","))
    totals = {}
    moved = []
    with tempfile.TemporaryDirectory() as tmp:
        for group, name, mod, dat in cases(sets, Path(tmp), Path(args.corpus)):
            model, data = text_of(mod), text_of(dat) if dat else None
            try:
                arrays = arrays_of(model, data)
            except Exception:
                continue  # refused or not linear: not a MILP this bench times
            if arrays is None:
                continue
            hm = highs_model(arrays)
            # a solver process ready, as in a session; the step that gives the answer
            notes = Notes()
            ostrel_solve(str(mod), str(dat) if dat else None, notes)
            step = step_of(notes.notes[-1] if notes.notes else None)
            ours, theirs = [], []
            for _ in range(args.rounds):
                t, ours_obj, ours_status = ostrel_solve(str(mod), str(dat) if dat else None)
                ours.append(t)
                t, fun, status = plain_highspy(hm)
                theirs.append(t)
            sign = -1.0 if arrays["sense"] == "maximize" else 1.0
            their_obj = sign * fun + arrays["offset"] if status == "Optimal" else None
            a, b = min(ours), min(theirs)
            for key in (group,) + ((group + "/M",) if arrays["default_m"] else ()):
                s = totals.setdefault(key, [0.0, 0.0, 0, 0.0, 0])
                s[0] += a
                s[1] += b
                s[2] += 1
                s[3] += math.log(a / b)
                s[4] += step not in ("defaults", "-")
            print(f"{name:60s} ostrel {a * 1e3:9.2f} ms  highspy {b * 1e3:9.2f} ms  ratio {a / b:6.2f}  "
                  f"{step:9s}{' M' if arrays['default_m'] else '  '} {ours_status} {ours_obj!r} / {status} "
                  f"{their_obj!r}")
            if ours_obj is not None and their_obj is not None:
                if abs(ours_obj - their_obj) > max(1e-6, 1e-4 * abs(their_obj)):
                    moved.append((name, ours_obj, their_obj))
            elif (ours_obj is None) != (their_obj is None):
                moved.append((name, ours_obj, their_obj))
    print()
    for group, (a, b, k, logs, second) in totals.items():
        print(f"{group:10s} {k:3d} MILPs ({second} answered by a later step): ostrel {a:8.3f} s, highspy {b:8.3f} s, "
              f"ratio of the totals {a / b:.2f}, geometric mean of the ratios {math.exp(logs / k):.2f}")
    print("answers beyond HiGHS's gap of plain highspy's:", moved or "none")


if __name__ == "__main__":
    main()
