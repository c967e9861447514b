#!/usr/bin/env python3
"""Exactness checker: random logical models (random_logic) solved by ostrel
on both roads and compared with the enumeration of every point.

    cd tests/python
    PYTHONPATH=../../build/dev/pkg python3 random_logic_check.py --models 3000 --seed 1 --workers 4
    PYTHONPATH=/other/build/dev/pkg python3 random_logic_check.py --models 300 --seed 7 --out /tmp/found
    PYTHONPATH=../../build/dev/pkg python3 random_logic_check.py --seed 1 --only 10 45 --show   (two models again)

(Run it from tests/python, or anywhere but the checkout's top folder, whose
ostrel/ folder would shadow the built package.) Model i of a run with seed s
is `random_logic.generate(f"{s}:{i}")`: a run is reproducible, and one model
is found again with --only i. With --shapes edges the models are those of
`random_logic.generate_edges` (comparisons of floats pinned beside their
bounds, integer forms with coefficients of 5 to 9 decimals; model i is
`edges:{s}:{i}`). With --shapes rows they are those of
`random_rows.generate_rows` (plain rows over integer columns with sides just
off an integer, constants on both sides, a column written twice, `/3`
coefficients, fractional ends of integer columns, integers near 2^63 in the
model or in a data file; model i is `rows:{s}:{i}`). With --shapes forms they
are those of `random_forms.generate_forms` (rows whose columns cancel, zero
coefficients from the data, constants past 16 digits, truths as 0/1 values
beside constants, integers near 2^53 in sums, brackets and dexprs,
coefficients of 1e15 and more; model i is `forms:{s}:{i}`). With --shapes wide
they are those of `random_forms.generate_wide` (integer coefficients beyond
2^53 that cancel, integer constants near 2^63 beside a float column, truths
with coefficients of 1e15 and more; model i is `wide:{s}:{i}`), with --shapes
all every kind.

Each model is solved on the solve road (`ostrel.solve(model_path, None)`)
and on the export road (the script of `OPLCompiler().compile_model` run as a
user would; its `results_container["scipy_output"]`), the `ostrel` logger's
warnings captured on each. Each road's answer is classed as:

  exact    status and optimum agree with the enumeration: within 1e-6
           relative, or 1e-4 relative for a MILP (HiGHS's default relative
           gap); an optimum that is only approached (a strict row) within the
           allowance of random_logic's docstring
  warned   differs, but a located warning was given (a status ERROR with
           HiGHS's "Model error" alone says nothing of the model: wrong)
  refused  an OPLError (its first line is kept)
  wrong    differs, and nothing said so
  error    another exception (a crash of the checker or of ostrel)

A model whose integers pass 64 bits on the way (random_rows) is to be
refused: there a refusal that says where (`file:line:col: error: `) is
exact, one that does not is wrong, and an answer is wrong (warned when it
warns).

and a model takes the worse class of its two roads (wrong, error, warned,
refused, exact). Warnings are also checked for truth: every variable of
these models is bounded by its declaration (at most 1e7 wide) or by the
model's unconditional linear rows, a defined one by its definition, and the
encoder's own columns by their arguments, so a warning that "no bound on the
form ... follows" is untrue wherever it is given; such models are counted as
`untrue_warning` (whatever their class; those also `warned` as
`warned_untrue`). For the same reason a refusal that says a big-M beyond
what the solver can resolve (1e9 times the row's largest coefficient) is
needed is untrue here (`untrue_refusal`): no form of three terms over such
ranges needs more than about 6e8 times its largest coefficient.

Every wrong (and error) model, or those of the classes --keep names, is
written to --out (default ./random_logic_found) as <seed>_<i>/model.mod (and
model.dat where it has data) with expected.json and got.json.
Unless --no-confirm, each wrong model gets second opinions (in got.json,
counted in the summary): what the same model answers on the solve road with
every variable declared over the values it takes at the enumerated points
(`narrowed_agrees`), and with its variables pinned at the enumerated optimum
by equality rows (`pinned_agrees`); when both agree with the enumeration, the
enumeration is right and only the wide declared ranges make the answer
wrong. Also whether HiGHS (scipy milp) completes the generated rows with the
model's columns fixed at that point (logic_harness.feasible).

Prints one JSON line of counts per road and overall; exits 1 when a model
is wrong (or error).
"""

import argparse
import contextlib
import io
import json
import logging
import multiprocessing
import os
import re
import sys
import tempfile
import time
from fractions import Fraction
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import random_logic  # noqa: E402
import random_forms  # noqa: E402
import random_rows  # noqa: E402

CLASSES = ["exact", "warned", "refused", "wrong", "error"]
ORDER = {"exact": 0, "refused": 1, "warned": 2, "error": 3, "wrong": 4}
NO_BOUND = "no bound on the form"
BIG_M_REFUSAL = "needs a big-M of"
LOCATED = re.compile(r"^\S+:\d+:\d+: error: ")


class _Collect(logging.Handler):
    def __init__(self):
        super().__init__(logging.WARNING)
        self.messages = []

    def emit(self, record):
        self.messages.append(record.getMessage())


@contextlib.contextmanager
def captured_warnings():
    handler = _Collect()
    logger = logging.getLogger("ostrel")
    logger.addHandler(handler)
    try:
        yield handler.messages
    finally:
        logger.removeHandler(handler)


def _answer(result):
    value = result.get("objective_value")
    return {"status": result.get("status"), "objective": None if value is None else float(value),
            "message": str(result.get("stats", {}).get("message", result.get("message", "")))[:300],
            "solution": {k: float(v) for k, v in (result.get("solution") or {}).items()}}


def solve_road(model_text, folder, data_text=None):
    import ostrel
    from ostrel.ostrel_core import OPLError

    path = Path(folder) / "model.mod"
    path.write_text(model_text)
    data = None
    if data_text is not None:
        data = Path(folder) / "model.dat"
        data.write_text(data_text)
    return _attempt(lambda: ostrel.solve(str(path), None if data is None else str(data)), OPLError)


def export_road(model_text, data_text=None):
    from ostrel import OPLCompiler
    from ostrel.ostrel_core import OPLError

    def run_script():
        _, script, _ = OPLCompiler().compile_model(model_text, data_text)
        scope = {"__name__": "__main__", "results_container": {}}
        with contextlib.redirect_stdout(io.StringIO()):
            exec(compile(script, "<script>", "exec"), scope)
        return scope["results_container"]["scipy_output"]

    return _attempt(run_script, OPLError)


def _attempt(road, refusal):
    """One road's answer, with the warnings logged while it ran."""
    with captured_warnings() as warnings:
        try:
            got = _answer(road())
        except refusal as err:
            got = {"refused": str(err).split("\n")[0]}
        except Exception as err:  # noqa: BLE001 - classed as error
            got = {"exception": f"{type(err).__name__}: {err}"[:500]}
    got["warnings"] = list(warnings)
    return got


def expected_json(exp):
    out = {"status": exp["status"], "points": exp.get("points")}
    if exp["status"] == "REFUSED":
        out["overflow"] = exp["overflow"]
    if exp["status"] == "OPTIMAL":
        out.update(objective=str(exp["objective"]), objective_float=float(exp["objective"]),
                   approached=exp["approached"], point={k: str(v) for k, v in exp["point"].items()})
    return out


def agrees(exp, got, milp, allowance=Fraction(0), sense=None):
    """Whether an answer (status, objective) is the enumeration's."""
    if got.get("status") != exp["status"]:
        return False
    if exp["status"] != "OPTIMAL" or sense is None:
        return True
    if got.get("objective") is None:
        return False
    want, value = float(exp["objective"]), got["objective"]
    tol = max(1e-6 * max(1.0, abs(want)), (1e-4 * max(abs(want), abs(value)) if milp else 0.0))
    if exp["approached"]:
        # from the end towards the inside by at most the allowance
        step = (value - want) if sense == "minimize" else (want - value)
        return -tol <= step <= float(allowance) + tol
    return abs(value - want) <= tol


def classify(exp, got, milp, allowance, sense):
    if "exception" in got:
        return "error"
    if exp["status"] == "REFUSED":
        # an integer passes 64 bits: only a refusal that says where is exact
        if "refused" in got:
            return "exact" if LOCATED.search(got["refused"]) else "wrong"
        return "warned" if got["warnings"] else "wrong"
    if "refused" in got:
        return "refused"
    if agrees(exp, got, milp, allowance, sense):
        return "exact"
    if got["warnings"]:
        return "warned"
    return "wrong"


def wrong_kind(exp, got):
    """How a wrong answer differs: its status, its optimum, or an approached
    optimum moved by more than the allowance (a strict row's margin)."""
    if got.get("status") != exp["status"]:
        return f"status {exp['status']} -> {got.get('status')}"
    return "strict margin" if exp.get("approached") else "optimum"


def untrue(got):
    """A warning that claims a form has no bound."""
    return any(NO_BOUND in w for w in got.get("warnings", ()))


def untrue_refusal(got):
    """A refusal for a big-M the solver cannot resolve (untrue here: see the
    module's docstring)."""
    return BIG_M_REFUSAL in got.get("refused", "")


def check_model(model, folder):
    """The enumeration's answer, each road's answer and class, the model's
    class."""
    text = model.text()
    exp = model.solve_by_enumeration()
    milp = True  # every model has integer or boolean variables
    allowance = model.allowance()
    data = getattr(model, "data", None)
    roads = {"solve": solve_road(text, folder, data), "export": export_road(text, data)}
    classes = {k: classify(exp, g, milp, allowance, model.sense) for k, g in roads.items()}
    worst = max(classes.values(), key=ORDER.get)
    kinds = sorted({wrong_kind(exp, roads[k]) for k, c in classes.items() if c == "wrong"})
    return {"seed": model.seed, "text": text, "data": data, "expected": expected_json(exp), "got": roads,
            "classes": classes,
            "class": worst, "wrong_kind": kinds, "untrue_warning": any(untrue(g) for g in roads.values()),
            "untrue_refusal": any(untrue_refusal(g) for g in roads.values())}


def _pinned(model, point):
    """The model with its base and defined variables fixed at the point."""
    pins = [f"  {v.name} == {random_logic.num_text(point[v.name])};" for v in model.vars if v.role != "free"]
    text = model.text()
    return text.replace("subject to {\n", "subject to {\n" + "\n".join(pins) + "\n", 1)


def _narrowed(model):
    """The model with each variable but the free floats declared over the
    values it takes at the enumerated points (the rows unchanged)."""
    points = list(model.points())
    lines = []
    for v in model.vars:
        if v.role == "free" or v.kind == "boolean" or not points:
            lines.append(v.decl)
            continue
        values = [p[v.name] for p in points]
        lo, hi = random_logic.num_text(min(values)), random_logic.num_text(max(values))
        lines.append(f"dvar {v.kind} {v.name} in {lo}..{hi};")
    text = model.text()
    return "\n".join(lines) + text[len("\n".join(v.decl for v in model.vars)):]


def confirm(model, record, folder):
    """Second opinions on a model found wrong: the narrowed model and the
    model pinned at the enumerated optimum, on the solve road; whether HiGHS
    completes the generated rows at that point."""
    data = getattr(model, "data", None)
    out = {"narrowed": solve_road(_narrowed(model), folder, data)}
    exp = model.solve_by_enumeration()
    out["narrowed_agrees"] = agrees(exp, out["narrowed"], True, model.allowance(), model.sense)
    if exp["status"] == "OPTIMAL":
        pinned = _pinned(model, exp["point"])
        out["pinned"] = solve_road(pinned, folder, data)
        out["pinned_agrees"] = agrees(exp, out["pinned"], True, model.allowance(), model.sense)
        try:
            from logic_harness import capture, feasible

            cap = capture(model.text())
            fixed = {k: float(v) for k, v in exp["point"].items()
                     if k in cap.var_names and any(u.name == k and u.role != "free" for u in model.vars)}
            out["rows_complete_at_point"] = feasible(cap, fixed)
        except Exception as err:  # noqa: BLE001 - a second opinion only
            out["rows_complete_at_point"] = f"{type(err).__name__}: {err}"[:300]
    return out


_FOLDER = None


def _init_worker(parent):
    # each worker its own folder, inside the run's folder, which the run removes
    global _FOLDER
    _FOLDER = tempfile.mkdtemp(prefix="worker_", dir=parent)
    logging.getLogger("ostrel").setLevel(logging.WARNING)


def _run_one(args):
    seed, do_confirm = args
    model = model_of(seed)
    try:
        record = check_model(model, _FOLDER)
        if do_confirm and record["class"] in ("wrong", "error"):
            record["confirm"] = confirm(model, record, _FOLDER)
    except Exception as err:  # noqa: BLE001 - the checker's own failure is reported
        record = _error_record(seed, model.text(), f"{type(err).__name__}: {err}")
    return record


def model_of(seed):
    """The model of a seed: `edges:...` those of random_logic.generate_edges,
    `rows:...` those of random_rows.generate_rows, any other those of
    random_logic.generate."""
    if str(seed).startswith("edges:"):
        return random_logic.generate_edges(str(seed)[len("edges:"):])
    if str(seed).startswith("rows:"):
        return random_rows.generate_rows(str(seed)[len("rows:"):])
    if str(seed).startswith("forms:"):
        return random_forms.generate_forms(str(seed)[len("forms:"):])
    if str(seed).startswith("wide:"):
        return random_forms.generate_wide(str(seed)[len("wide:"):])
    return random_logic.generate(seed)


def _error_record(seed, text, why):
    return {"seed": seed, "text": text, "class": "error", "classes": {}, "got": {}, "expected": {},
            "untrue_warning": False, "untrue_refusal": False, "wrong_kind": [], "checker_error": why}


def keep(record, out):
    folder = Path(out) / str(record["seed"]).replace(":", "_")
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "model.mod").write_text(record["text"])
    if record.get("data"):
        (folder / "model.dat").write_text(record["data"])
    (folder / "expected.json").write_text(json.dumps(record["expected"], indent=1) + "\n")
    got = {"classes": record["classes"], "wrong_kind": record.get("wrong_kind"), "roads": record["got"],
           "untrue_warning": record["untrue_warning"]}
    for key in ("confirm", "checker_error"):
        if key in record:
            got[key] = record[key]
    (folder / "got.json").write_text(json.dumps(got, indent=1, default=str) + "\n")
    (folder / "seed.txt").write_text(str(record["seed"]) + "\n")


def summarize(records):
    counts = {"models": len(records), **{c: 0 for c in CLASSES}, "untrue_warning": 0, "warned_untrue": 0,
              "untrue_refusal": 0, "exact_with_warning": 0}
    per_road = {r: {c: 0 for c in CLASSES} for r in ("solve", "export")}
    kinds = {}
    for rec in records:
        for k in rec.get("wrong_kind", ()):
            kinds[k] = kinds.get(k, 0) + 1
        counts[rec["class"]] += 1
        counts["untrue_warning"] += bool(rec["untrue_warning"])
        counts["untrue_refusal"] += bool(rec.get("untrue_refusal"))
        # exact, and yet warned (that the solver's tolerance may open a row,
        # say): not untrue by itself, but worth a look when it grows
        counts["exact_with_warning"] += rec["class"] == "exact" and any(
            g.get("warnings") for g in rec["got"].values())
        # differs, and the only word of it is an untrue warning
        counts["warned_untrue"] += rec["class"] == "warned" and bool(rec["untrue_warning"])
        for road, cls in rec["classes"].items():
            per_road[road][cls] += 1
    counts["wrong_by_kind"] = kinds
    confirmed = [rec["confirm"] for rec in records if "confirm" in rec]
    if confirmed:
        # second opinions on the wrong models (see confirm)
        counts["wrong_narrowed_agrees"] = sum(bool(c["narrowed_agrees"]) for c in confirmed)
        counts["wrong_pinned_agrees"] = sum(bool(c.get("pinned_agrees")) for c in confirmed)
    return counts, per_road


def _run_in(folder, tasks, workers, timeout):
    if workers <= 1:
        _init_worker(folder)
        return [_run_one(t) for t in tasks]
    # spawned, not forked: a fork of a process that has solved (HiGHS's
    # threads started) can wait forever in the child
    ctx = multiprocessing.get_context("spawn")
    with ctx.Pool(workers, initializer=_init_worker, initargs=(folder,),
                  maxtasksperchild=200) as pool:
        pending = [pool.apply_async(_run_one, (t,)) for t in tasks]
        records = []
        for (seed, _), result in zip(tasks, pending):
            try:
                records.append(result.get(timeout=timeout))
            except multiprocessing.TimeoutError:
                records.append(_error_record(seed, model_of(seed).text(),
                                             f"no answer within {timeout} s"))
        return records


def run(seeds, workers=2, confirm_wrong=True, out=None, kept=("wrong", "error"), timeout=120):
    """Checks the models of `seeds` in worker processes; returns the records
    (in seed order) and writes the models of the classes in `kept` ("untrue"
    too: an untrue warning or refusal) under `out`. A model whose
    answer takes more than `timeout` seconds (from the time the previous one
    came) is an error."""
    tasks = [(s, confirm_wrong) for s in seeds]
    with tempfile.TemporaryDirectory(prefix="random_logic_") as folder:
        records = _run_in(folder, tasks, workers, timeout)
    if out:
        for rec in records:
            untrue_ = rec["untrue_warning"] or rec.get("untrue_refusal")
            if rec["class"] in kept or ("untrue" in kept and untrue_):
                keep(rec, out)
    return records


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--models", type=int, default=300)
    ap.add_argument("--seed", default="1")
    ap.add_argument("--workers", type=int, default=max(1, min(4, (os.cpu_count() or 2) // 2)))
    ap.add_argument("--timeout", type=float, default=120, help="seconds per model")
    ap.add_argument("--only", type=int, nargs="*", help="only these model numbers of the run")
    ap.add_argument("--out", default="random_logic_found")
    ap.add_argument("--no-confirm", action="store_true")
    ap.add_argument("--keep", default="wrong,error",
                    help="the classes of the models written to --out, among wrong, error, warned, refused, exact "
                         "and untrue (an untrue warning or refusal)")
    ap.add_argument("--show", action="store_true", help="print each model not exact")
    ap.add_argument("--shapes", choices=["old", "edges", "rows", "forms", "wide", "all"], default="old",
                    help="the models: random_logic.generate (old), generate_edges (edges), "
                         "random_rows.generate_rows (rows), random_forms.generate_forms (forms), "
                         "random_forms.generate_wide (wide), or all five")
    args = ap.parse_args(argv)
    numbers = args.only if args.only else range(args.models)
    seeds = []
    if args.shapes in ("old", "all"):
        seeds += [f"{args.seed}:{i}" for i in numbers]
    if args.shapes in ("edges", "all"):
        seeds += [f"edges:{args.seed}:{i}" for i in numbers]
    if args.shapes in ("rows", "all"):
        seeds += [f"rows:{args.seed}:{i}" for i in numbers]
    if args.shapes in ("forms", "all"):
        seeds += [f"forms:{args.seed}:{i}" for i in numbers]
    if args.shapes in ("wide", "all"):
        seeds += [f"wide:{args.seed}:{i}" for i in numbers]
    started = time.time()
    records = run(seeds, args.workers, not args.no_confirm, args.out, args.keep.split(","), args.timeout)
    counts, per_road = summarize(records)
    if args.show:
        for rec in records:
            if rec["class"] != "exact" or rec["untrue_warning"]:
                print(f"--- {rec['seed']} {rec['class']} {rec['classes']} untrue={rec['untrue_warning']}")
                print(rec["text"], rec.get("data") or "", json.dumps(rec["expected"]),
                      json.dumps(rec["got"], default=str)[:1500])
    print(json.dumps({"build": _build_path(), "seconds": round(time.time() - started, 1), **counts}))
    for road, c in per_road.items():
        print(json.dumps({"road": road, **c}))
    if counts["wrong"] or counts["error"]:
        print(f"wrong models written under {args.out}/")
    return 1 if counts["wrong"] or counts["error"] else 0


def _build_path():
    import ostrel

    return os.path.dirname(os.path.dirname(os.path.abspath(ostrel.__file__)))


if __name__ == "__main__":
    sys.exit(main())
