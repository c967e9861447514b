"""The solve road: ostrel.solve hands the generator's arrays to HiGHS without
compiling the script, and must answer exactly what the exported script
answers when run. Also: nothing reaches file descriptor 1 during a solve."""
import contextlib
import io
import math
import os
import pickle
import re
import subprocess
import sys
import tempfile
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
    return scope["results_container"]["scipy_output"]


def _same_value(a, b):
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return type(a) is type(b)
    return type(a) is type(b) and a == b


def _assert_same_results(script, direct):
    assert list(direct) == list(script)  # same keys, same order
    for key in script:
        if key == "solution":
            assert list(direct["solution"]) == list(script["solution"])
            for name, value in script["solution"].items():
                assert _same_value(direct["solution"][name], value), name
        elif key == "stats":
            assert list(direct["stats"]) == list(script["stats"])
            for stat, value in script["stats"].items():
                if stat != "time":
                    assert _same_value(direct["stats"][stat], value), stat
            assert isinstance(direct["stats"]["time"], float)
        else:
            assert _same_value(direct[key], script[key]), key


def _same_argument(a, b):
    """Whether two linprog arguments are the same: matrices in the same
    format with the same arrays (index types included); lists and arrays
    (the script's lists, the solve's arrays) equal as float arrays, None as
    NaN, as linprog reads them; anything else equal."""
    import numpy
    import scipy.sparse
    if scipy.sparse.issparse(a) or scipy.sparse.issparse(b):
        return (type(a) is type(b) and a.format == "csr" and b.format == "csr" and a.shape == b.shape
                and all(getattr(a, f).dtype == getattr(b, f).dtype and numpy.array_equal(getattr(a, f), getattr(b, f))
                        for f in ("indptr", "indices", "data"))
                and a.has_sorted_indices and b.has_sorted_indices)
    if isinstance(a, (list, numpy.ndarray)) and isinstance(b, (list, numpy.ndarray)):
        a, b = numpy.array(a, dtype=float), numpy.array(b, dtype=float)
        return a.shape == b.shape and numpy.array_equal(a, b, equal_nan=True)
    return type(a) is type(b) and a == b


class _CallLog:
    """What a linprog spy saw. The solve road calls linprog in a solver
    process of its own, so each record is appended to a file, which both
    processes share."""

    def __init__(self, path):
        self.path = Path(path)
        self.kept = None  # the records, once the file is gone

    def record(self, item):
        with open(self.path, "ab") as f:
            pickle.dump(item, f)

    def items(self):
        if self.kept is not None:
            return self.kept
        out = []
        with open(self.path, "rb") as f:
            while True:
                try:
                    out.append(pickle.load(f))
                except EOFError:
                    return out

    def __len__(self):
        return len(self.items())

    def __getitem__(self, k):
        return self.items()[k]


@contextlib.contextmanager
def _call_log():
    fd, path = tempfile.mkstemp(prefix="linprog-calls-")
    os.close(fd)
    log = _CallLog(path)
    try:
        yield log
    finally:
        log.kept = log.items()
        os.unlink(path)


@contextlib.contextmanager
def _linprog_calls():
    """The arguments of every linprog call meanwhile, by name."""
    import scipy.optimize
    real = scipy.optimize.linprog

    with _call_log() as calls:
        def spy(c, **kwargs):
            calls.record({"c": c, **kwargs})
            return real(c, **kwargs)

        scipy.optimize.linprog = spy
        try:
            yield calls
        finally:
            scipy.optimize.linprog = real


def _both_roads(model_path, data_path):
    """Runs the model on both roads; the answers and the arguments given to
    linprog (the matrices in their compressed form too) must be the same."""
    model_text = model_path.read_text(encoding="utf-8")
    data_text = data_path.read_text(encoding="utf-8") if data_path else None
    with _linprog_calls() as calls:
        try:
            script = _script_road(model_text, data_text)
        except Exception as err:  # a refused model is refused the same way on both roads
            with pytest.raises(type(err)):
                ostrel.solve(str(model_path), str(data_path) if data_path else None)
            return None
        split = len(calls)
        direct = ostrel.solve(str(model_path), str(data_path) if data_path else None)
    _assert_same_results(script, direct)
    assert split == len(calls) - split
    for by_script, by_solve in zip(calls[:split], calls[split:]):
        assert list(by_script) == list(by_solve)
        for name in by_script:
            assert _same_argument(by_script[name], by_solve[name]), name
    return direct


@needs_corpus
@pytest.mark.parametrize("model,data", _model_cases(), ids=lambda p: p.name if p else "-")
def test_solve_answers_what_the_exported_script_answers(model, data):
    _both_roads(model, data)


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
    ("float big = 1e308; dvar float+ x; minimize big * 10 * x; subject to { x >= 1; }", "ERROR"),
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


# An LP and a MILP solved in this process, a MILP and an infeasible MILP
# large enough (over 100,000 nonzeros) for the solver process.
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
    # coefficients of magnitude 1e-12 or less leave a row; 1e-9 stays
    import scipy.optimize
    real, seen = scipy.optimize.linprog, _CallLog(tmp_path / "calls")

    def spy(c, A_ub=None, **kwargs):
        seen.record(sorted(map(tuple, A_ub.toarray().tolist())))
        return real(c, A_ub=A_ub, **kwargs)

    monkeypatch.setattr(scipy.optimize, "linprog", spy)
    model = tmp_path / "m.mod"
    model.write_text("dvar float+ x; dvar float+ y; dvar float+ z;\nmaximize x + y;\nsubject to {\n"
                     "  1e-9 * x + z <= 2;\n  1e-12 * x - 1e-13 * z + y <= 3;\n  x + 0 * y <= 5;\n}\n")
    assert _both_roads(model, None)["objective_value"] == pytest.approx(8.0)
    rows = [(0.0, 1.0, 0.0), (1e-9, 0.0, 1.0), (1.0, 0.0, 0.0)]
    assert seen.items() == [sorted(rows)] * 2  # the script, then solve


def test_export_keeps_writing_the_script(tmp_path):
    # the solve road shares the generator's passes; the script is still whole
    _, script, _ = OPLCompiler().compile_model((EXAMPLES / "knapsack.mod").read_text(),
                                               (EXAMPLES / "knapsack.dat").read_text())
    for line in ("c = [-150.0, -35.0, -200.0, -160.0, -60.0, -45.0, -60.0, -40.0]",
                 "A_ub_cols = [0, 1, 2, 3, 4, 5, 6, 7]", "integrality = [1, 1, 1, 1, 1, 1, 1, 1]",
                 "# Alias: take['map']", "Capacity = 200", "results_container['scipy_output'] = results"):
        assert line in script.splitlines()


# The child replaces linprog by one that writes to file descriptor 1 and
# through C's stdio before solving, then prints a last line itself.
NOISY_CHILD = textwrap.dedent("""
    import ctypes, os, sys
    from concurrent.futures import ThreadPoolExecutor
    import scipy.optimize
    import ostrel

    real = scipy.optimize.linprog
    libc = ctypes.CDLL(None)

    def noisy(*args, **kwargs):
        os.write(1, b"noise on fd 1\\n")
        libc.puts(b"noise through stdio")
        print("noise through print")
        return real(*args, **kwargs)

    scipy.optimize.linprog = noisy
    model, data, threads = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with ThreadPoolExecutor(threads) as pool:
        results = list(pool.map(lambda _: ostrel.solve(model, data), range(threads)))
    assert all(r["status"] == "OPTIMAL" and abs(r["objective_value"] - 1707.5) < 1e-6 for r in results), results
    print("after the solve")
""")


@pytest.mark.parametrize("threads", [1, 4])
def test_nothing_the_solve_writes_reaches_standard_output(threads):
    proc = subprocess.run([sys.executable, "-c", NOISY_CHILD, str(EXAMPLES / "transport.mod"),
                           str(EXAMPLES / "transport.dat"), str(threads)], capture_output=True, text=True,
                          timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == "after the solve\n"  # standard output is back afterwards
    # a solve that found HiGHS busy here ran in the solver host, with SciPy's own linprog
    noisy = proc.stderr.count("noise on fd 1")
    assert (noisy == threads) if threads == 1 else (1 <= noisy <= threads), proc.stderr
    assert proc.stderr.count("noise through stdio") == noisy


def test_solves_after_highs_ran_in_this_process_do_not_wait_on_its_workers(tmp_path):
    # HiGHS's workers of a run in this process must not be forked holding a
    # lock: the solver process would wait on it for ever. Runs in a child
    # with a deadline: MILPs large enough for a solver process (rows that
    # presolve drops make them so) right after a HiGHS run here, again and
    # again.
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
