"""The solve road: ostrel.solve hands the generator's arrays to HiGHS
(highspy, in a solver process) without compiling the script, and must
answer what the exported script (SciPy's linprog) answers when run. Also:
nothing reaches file descriptor 1 during a solve."""
import contextlib
import io
import logging
import math
import os
import re
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

import ostrel
from ostrel.model_error import ModelError
from ostrel.ostrel_core import OPLCompiler, OPLError

from corpus import CORPUS, needs_corpus
from test_frontend import EXAMPLES

ROOT = Path(__file__).resolve().parents[2]


def _model_cases():
    """(model, data or None) of every corpus model and example."""
    folders = [EXAMPLES] + ([CORPUS] if CORPUS else [])
    cases = []
    for folder in folders:
        for mod in sorted(folder.rglob("*.mod")):
            dats = sorted(mod.parent.glob(mod.stem + "*.dat")) or [None]
            cases += [(mod, dat) for dat in dats]
    return cases


def _script_road(model_text, data_text):
    """Runs the exported script as a user would."""
    _, script, _ = OPLCompiler().compile_model(model_text, data_text)
    scope = {"__name__": "__main__", "results_container": {}}
    with contextlib.redirect_stdout(io.StringIO()):
        exec(compile(script, "<script>", "exec"), scope)
    return scope["results_container"]["scipy_output"], "integrality = " in script


def _scipy_words(message):
    """A linprog message without HiGHS's own part (which names HiGHS's
    statuses, worded by each HiGHS version)."""
    return message.split("(HiGHS Status")[0]


def _assert_same_results(script, direct, integer):
    """The script (SciPy's linprog, its bundled HiGHS) and the solve road
    (highspy) agree: the same keys in the same order, the same status and
    message in SciPy's words, the same optimum (a MILP's within HiGHS's
    gap of 1e-4, an LP's within its tolerances), every column named in the
    same order, the stats of the same types."""
    assert list(direct) == list(script)  # same keys, same order
    assert direct["status"] == script["status"]
    if "message" in script:
        assert _scipy_words(direct["message"]) == _scipy_words(script["message"])
    a, b = script["objective_value"], direct["objective_value"]
    assert type(a) is type(b)
    if a is not None:
        assert math.isclose(a, b, rel_tol=1e-4 if integer else 1e-7, abs_tol=1e-6), (a, b)
    if "solution" in script:
        assert list(direct["solution"]) == list(script["solution"])
        assert all(type(direct["solution"][k]) is type(v) for k, v in script["solution"].items())
    if "stats" in script:
        assert list(direct["stats"]) == list(script["stats"])
        for stat, value in script["stats"].items():
            assert type(direct["stats"][stat]) is type(value), stat
        assert direct["stats"]["status"] == script["stats"]["status"]
        assert _scipy_words(direct["stats"]["message"]) == _scipy_words(script["stats"]["message"])


def _both_roads(model_path, data_path):
    """Runs the model on both roads; the answers must agree."""
    model_text = model_path.read_text(encoding="utf-8")
    data_text = data_path.read_text(encoding="utf-8") if data_path else None
    try:
        script, integer = _script_road(model_text, data_text)
    except Exception as err:  # a refused model is refused the same way on both roads
        with pytest.raises(type(err)):
            ostrel.solve(str(model_path), str(data_path) if data_path else None)
        return None
    direct = ostrel.solve(str(model_path), str(data_path) if data_path else None)
    _assert_same_results(script, direct, integer)
    return direct


@needs_corpus
@pytest.mark.parametrize("model,data", _model_cases(), ids=lambda p: p.name if p else "-")
def test_solve_answers_what_the_exported_script_answers(model, data, caplog):
    with caplog.at_level(logging.WARNING, logger="ostrel"):
        _both_roads(model, data)
    # the models of users and the examples keep within the solver's tolerances
    tolerances = ("finer than the solver's integrality tolerance", "more than the solver resolves")
    assert not [r.getMessage() for r in caplog.records if any(t in r.getMessage() for t in tolerances)]


# (model, status): statuses the solve step decides itself (no variable),
# HiGHS's failures, linprog refusing its input, integer and free columns.
SMALL = [
    ("dvar float x; minimize x; subject to { x <= 3; }", "UNBOUNDED"),
    ("dvar float+ x; dvar float+ y; minimize x + y; subject to { x + y <= -1; }", "INFEASIBLE"),
    ("dvar int x; minimize x; subject to { 2 * x == 1; }", "INFEASIBLE"),
    ("float a = 2; minimize 3 * a + 1; subject to { a >= 1; }", "OPTIMAL"),
    ("float a = 2; minimize a; subject to { a >= 5; }", "INFEASIBLE"),
    ("dvar float+ x[1..0]; minimize sum(i in 1..0) x[i];", "OPTIMAL"),
    ("dvar float+ x; maximize 2 * x + 7; subject to { x <= 4; }", "OPTIMAL"),
    ("dvar float x; dvar float y; minimize x - y; subject to { x >= -5; y <= 2.5; x + y == 1; }", "OPTIMAL"),
    ("dvar boolean b[1..3]; dvar int+ k; maximize sum(i in 1..3) i * b[i] - k;"
     " subject to { sum(i in 1..3) b[i] <= 2 + k; k <= 0; }", "OPTIMAL"),
    # a coefficient the solver refuses (1e15): the row on one column is its bound x >= 1
    ("dvar float+ x; minimize x; subject to { 1e15 * x >= 1e15; }", "OPTIMAL"),
]


@pytest.mark.parametrize("model,status", SMALL)
def test_small_models_answer_alike_on_both_roads(tmp_path, model, status):
    path = tmp_path / "m.mod"
    path.write_text(model)
    assert _both_roads(path, None)["status"] == status


def _transport(n, supply_short, integer):
    """A transport model of n sources and n sinks (n * n columns, 2 * n * n
    nonzeros) whose data text is large (100 kB and more)."""
    import random
    rng = random.Random(n)
    kind = "int+" if integer else "float+"
    model = (f"int n = ...;\nrange R = 1..n;\nint cost[R][R] = ...;\nint supply[R] = ...;\nint demand[R] = ...;\n"
             f"dvar {kind} x[R][R];\nminimize sum(i in R, j in R) cost[i][j] * x[i][j];\n"
             "subject to {\n  forall(i in R) sum(j in R) x[i][j] <= supply[i];\n"
             "  forall(j in R) sum(i in R) x[i][j] >= demand[j];\n}\n")
    demand = [rng.randint(10, 99) for _ in range(n)]
    supply = [d - supply_short for d in demand]
    rows = ",\n".join("[" + ",".join(str(rng.randint(100, 999)) for _ in range(n)) + "]" for _ in range(n))
    data = f"n = {n};\ncost = [{rows}];\nsupply = {supply};\ndemand = {demand};\n"
    return model, data


# LPs and MILPs of 50,000 columns and more, one of them infeasible.
LARGE = [(160, 0, False, "OPTIMAL"), (160, 0, True, "OPTIMAL"), (230, 0, True, "OPTIMAL"),
         (230, 1, True, "INFEASIBLE")]


@pytest.mark.parametrize("n,short,integer,status", LARGE)
def test_large_inputs_answer_alike_on_both_roads(tmp_path, n, short, integer, status):
    model, data = _transport(n, short, integer)
    assert len(data) > 64 * 1024
    (tmp_path / "t.mod").write_text(model)
    (tmp_path / "t.dat").write_text(data)
    assert _both_roads(tmp_path / "t.mod", tmp_path / "t.dat")["status"] == status


# Element references that the generator reads straight from list data or
# column layout (P[i][j], x[t-1], x[t+1], ranges not starting at 1) and those
# it leaves to the evaluator (named sets, positions outside the data):
# hand-checked optima, or the evaluator's error.
DIRECT_TERMS = [
    ("int P[1..3][1..2] = [[1,2],[3,4],[5,6]]; dvar float+ x[1..3][1..2];"
     " minimize sum(i in 1..3, j in 1..2) P[i][j] * x[i][j]; subject to { forall(i in 1..3, j in 1..2)"
     " x[i][j] >= P[i][j]; }", 91),
    ("dvar float+ x[0..3]; minimize sum(t in 0..3) x[t];"
     " subject to { forall(t in 1..3) x[t] >= x[t-1] + 1; x[0] >= 2; }", 14),
    ("dvar float+ x[1..4]; minimize sum(t in 1..4) x[t];"
     " subject to { forall(t in 1..3) x[t+1] - x[t] >= 1; x[1] >= 0.5; }", 8),
    ("int P[2..4] = [4, 5, 6]; dvar float+ x[2..4]; minimize sum(t in 2..4) P[t] * x[t];"
     " subject to { forall(t in 2..4) x[t] >= P[t]; }", 77),
    ('{string} S = {"a","b"}; float P[S] = [2.5, 3.5]; dvar float+ x[S]; minimize sum(s in S) P[s] * x[s];'
     " subject to { forall(s in S) x[s] >= P[s]; }", 18.5),
    ("dvar float+ x[1..3]; minimize sum(t in 1..3) x[t]; subject to { forall(t in 1..3) x[t] >= x[t-1] + 1; }",
     "out of declared domain"),
    ("int P[1..2] = [4, 5]; dvar float+ x[1..3]; minimize sum(t in 1..3) x[t];"
     " subject to { forall(t in 1..3) x[t] >= P[t]; }", "'P' has no value at [3]"),
]


@pytest.mark.parametrize("model,expected", DIRECT_TERMS)
def test_element_references_read_directly_or_by_the_evaluator(tmp_path, model, expected):
    path = tmp_path / "m.mod"
    path.write_text(model)
    if isinstance(expected, str):
        with pytest.raises((ModelError, OPLError), match=re.escape(expected)):
            ostrel.solve(str(path))
        return
    result = _both_roads(path, None)
    assert result["status"] == "OPTIMAL" and math.isclose(result["objective_value"], expected, rel_tol=1e-9)


# A filter that fixes an iterator binds it: the N * N combinations are
# not walked (N = 20000 used to run for minutes), nor counted against the
# size cap (at N = 50000 they are 2.5e9, past it). Each x[i] >= i once: the
# optimum is N (N + 1) / 2.
FIXED_BY_FILTER = [
    ("forall(i in I, j in I : j == i) x[j] >= i;", 20000),
    ("forall(i in I) sum(j in I : i == j) x[j] >= i;", 20000),
    ("forall(p in I, r in Rs : r.p == p) x[r.p] >= p;", 20000),
    ("forall(i in I, j in I : j == i) x[j] >= i;", 50000),
    ("forall(i in I) sum(j in I : i == j) x[j] >= i;", 50000),
    ("forall(p in I, r in Rs : r.p == p) x[r.p] >= p;", 50000),
]


@pytest.mark.parametrize("rows,n", FIXED_BY_FILTER)
def test_filters_that_fix_an_iterator_bind_it(tmp_path, rows, n):
    path = tmp_path / "m.mod"
    path.write_text(f"int N = {n}; range I = 1..N; tuple R {{ int p; }} {{R}} Rs = {{<i> | i in I}};\n"
                    f"dvar float+ x[I]; minimize sum(i in I) x[i];\nsubject to {{ {rows} }}\n")
    result = _both_roads(path, None) if n == 20000 else ostrel.solve(str(path))
    assert result["status"] == "OPTIMAL" and result["objective_value"] == pytest.approx(n * (n + 1) / 2)


def test_data_filters_that_fix_an_iterator_bind_it(tmp_path):
    # the front end's own sums and set comprehensions over data (2.5e9
    # combinations at N = 50000, past the cap, when walked)
    n = 50000
    path = tmp_path / "m.mod"
    path.write_text(f"int N = {n}; range I = 1..N; {{int}} S = {{2 * i | i in I}};\n"
                    "float t = sum(i in I, j in 1..N : j == i) i + sum(i in I, j in S : i + 1 == j) 1;\n"
                    "{int} T = {i | i in I, j in S : j == 2 * i && i <= 3};\n"
                    "dvar float+ x; minimize x; subject to { x >= t + card(T); }\n")
    # sum of 1..N, the odd i below N, and T = {1, 2, 3}
    assert ostrel.solve(str(path))["objective_value"] == pytest.approx(n * (n + 1) / 2 + n / 2 + 3)


def test_columns_of_big_declarations_keep_their_names_and_order(tmp_path):
    # declarations over ranges of 64 columns and more hand their names over
    # as parts (named when the solution is made); a scalar between them
    path = tmp_path / "m.mod"
    path.write_text("dvar float+ x[-2..5][1..3][0..4]; dvar float+ z; dvar float+ y[1..70];\n"
                    "minimize sum(i in -2..5, j in 1..3, k in 0..4) x[i][j][k] + sum(t in 1..70) y[t] + z;\n"
                    "subject to { forall(i in -2..5, j in 1..3, k in 0..4) x[i][j][k] >= i + j + k;\n"
                    "  forall(t in 1..70) y[t] >= t; z >= 1; }")
    result = _both_roads(path, None)
    assert result["objective_value"] == pytest.approx(3147)
    names = list(result["solution"])
    assert names[:2] == ["x_-2_1_0", "x_-2_1_1"] and names[119:122] == ["x_5_3_4", "z", "y_1"]
    assert names[-1] == "y_70" and result["solution"]["x_5_3_4"] == pytest.approx(12)


def test_small_coefficients_stay_in_the_rows_on_both_roads(tmp_path, monkeypatch):
    # only an exact 0 leaves a row; a row with a coefficient the solver
    # drops (1e-9 and less) reaches it raised exactly by a power of ten
    import scipy.optimize
    real, seen = scipy.optimize.linprog, []

    def spy(c, A_ub=None, **kwargs):
        seen.append(sorted(map(tuple, A_ub.toarray().tolist())))
        return real(c, A_ub=A_ub, **kwargs)

    monkeypatch.setattr(scipy.optimize, "linprog", spy)
    model = tmp_path / "m.mod"
    model.write_text("dvar float+ x; dvar float+ y; dvar float+ z;\nmaximize x + y;\nsubject to {\n"
                     "  1e-9 * x + z <= 2;\n  1e-12 * x - 1e-13 * z + y <= 3;\n  x + 0 * y <= 5;\n}\n")
    assert _both_roads(model, None)["objective_value"] == pytest.approx(8.0)
    rows = [(1e-8, 0.0, 10.0), (1e-7, 1e5, -1e-8), (1.0, 0.0, 0.0)]
    assert seen == [sorted(rows)]  # the script's


# A path in each form os.fspath takes, and the name an error gives it: text
# as it is, bytes decoded as the file system's names are (a byte that is not
# UTF-8 is the escape of its stand-in character).
PATH_FORMS = {
    "text": (lambda p: str(p), lambda p: str(p)),
    "bytes": (lambda p: os.fsencode(p), lambda p: str(p)),
    "os.PathLike": (lambda p: p, lambda p: str(p)),
    "a name that is not UTF-8": (lambda p: os.fsencode(p.with_suffix("")) + b"\xff" + os.fsencode(p.suffix),
                                 lambda p: str(p.with_suffix("")) + "\\udcff" + p.suffix),
}


@pytest.mark.parametrize("form, named", PATH_FORMS.values(), ids=PATH_FORMS)
def test_model_and_data_paths_in_every_form_are_read_and_named(tmp_path, form, named):
    model = tmp_path / "m.mod"
    model_path, data_path = form(model), form(tmp_path / "m.dat")
    Path(os.fsdecode(model_path)).write_text("int n = ...;\ndvar float+ x;\nminimize x;\nsubject to { x >= n; }\n")
    Path(os.fsdecode(data_path)).write_text("n = 3;\n")
    assert ostrel.solve(model_path, data_path)["objective_value"] == 3.0
    Path(os.fsdecode(model_path)).write_text("dvar float+ x;\nminimize x\n")
    with pytest.raises(OPLError) as caught:
        ostrel.solve(model_path)
    assert str(caught.value).startswith(named(model) + ":2:11: error: expected ';'")


def test_export_keeps_writing_the_script(tmp_path):
    # the solve road shares the generator's passes; the script is still whole
    _, script, _ = OPLCompiler().compile_model((EXAMPLES / "knapsack.mod").read_text(),
                                               (EXAMPLES / "knapsack.dat").read_text())
    for line in ("c = [-150.0, -35.0, -200.0, -160.0, -60.0, -45.0, -60.0, -40.0]",
                 "A_ub_cols = [0, 1, 2, 3, 4, 5, 6, 7]", "integrality = [1, 1, 1, 1, 1, 1, 1, 1]",
                 "# Alias: take['map']", "Capacity = 200", "results_container['scipy_output'] = results"):
        assert line in script.splitlines()


# Solves in threads at once (each in a solver process of its own), then a
# last line of the child's own.
THREADED_CHILD = textwrap.dedent("""
    import sys
    from concurrent.futures import ThreadPoolExecutor
    import ostrel

    model, data, threads = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with ThreadPoolExecutor(threads) as pool:
        results = list(pool.map(lambda _: ostrel.solve(model, data), range(threads)))
    assert all(r["status"] == "OPTIMAL" and abs(r["objective_value"] - 1707.5) < 1e-6 for r in results), results
    print("after the solve")
""")


@pytest.mark.parametrize("threads", [1, 4])
def test_nothing_the_solve_writes_reaches_standard_output(threads):
    proc = subprocess.run([sys.executable, "-c", THREADED_CHILD, str(EXAMPLES / "transport.mod"),
                           str(EXAMPLES / "transport.dat"), str(threads)], capture_output=True, text=True,
                          timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == "after the solve\n"  # standard output is back afterwards
    assert proc.stderr == ""


def test_solves_after_highs_ran_in_this_process_are_not_held_up_by_it(tmp_path):
    # SciPy's HiGHS run in the caller's own process (its workers still
    # there) does not touch the solve road's; in a child with a deadline
    model = tmp_path / "m.mod"
    model.write_text("dvar int x[1..6] in 0..10;\ndvar boolean pad[1..60000];\n"
                     "maximize sum(i in 1..6) i * x[i];\n"
                     "subject to { sum(i in 1..6) (i + 1) * x[i] <= 37;\n"
                     "  forall(k in 1..60000) pad[k] + x[1] <= 11; }\n")
    code = f"""if True:
        import ostrel
        from scipy.optimize import linprog
        for _ in range(10):
            linprog([-1, -2], A_ub=[[1, 1]], b_ub=[4], bounds=[(0, 3), (0, 3)], method="highs")
            r = ostrel.solve({str(model)!r})
            assert r["status"] == "OPTIMAL", r
        print(r["objective_value"])
    """
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=240, env=env)
    assert child.returncode == 0, child.stderr[-2000:]
    from model_files import script_optimal
    assert float(child.stdout.split()[-1]) == pytest.approx(script_optimal(model.read_text()))


@pytest.mark.skipif(not hasattr(os, "sched_setaffinity"), reason="no CPU affinity here")
def test_the_solvers_highs_keeps_to_the_cores_it_may_run_on(tmp_path):
    # A caller held to one CPU: its solver process's HiGHS runs on one
    # thread (no workers beside the process's main thread and its watch),
    # and its MILPs, polish included, and LPs answer as ever.
    model = tmp_path / "m.mod"
    model.write_text("dvar int n[1..3] in 0..9; dvar float+ y[1..3];\n"
                     "maximize sum(i in 1..3) (i * n[i] + y[i]);\n"
                     "subject to { sum(i in 1..3) (2 * n[i] + 3 * y[i]) <= 25.5;\n"
                     "  forall(i in 1..3) y[i] <= 1.25; }\n")
    code = f"""if True:
        import os
        os.sched_setaffinity(0, {{min(os.sched_getaffinity(0))}})
        import ostrel
        for _ in range(3):
            r = ostrel.solve({str(model)!r})
            assert r["status"] == "OPTIMAL", r
        me = str(os.getpid())
        for stat in os.listdir("/proc"):
            if stat.isdigit():
                try:
                    fields = open(f"/proc/{{stat}}/stat").read().rsplit(")", 1)[1].split()
                except OSError:
                    continue
                if fields[1] == me:
                    print("threads", len(os.listdir(f"/proc/{{stat}}/task")))
        print(r["objective_value"], ostrel.solve({str(EXAMPLES / "transport.mod")!r},
                                                 {str(EXAMPLES / "transport.dat")!r})["objective_value"])
    """
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=240, env=env)
    assert child.returncode == 0, child.stderr[-2000:]
    lines = child.stdout.split("\n")
    assert [line for line in lines if line.startswith("threads")] == ["threads 2"], child.stdout
    from model_files import script_optimal
    milp, lp = map(float, lines[-2].split())
    assert milp == pytest.approx(script_optimal(model.read_text())) and lp == pytest.approx(1707.5)
