"""A MILP's answer is a point whose integer columns are whole numbers and
whose rows hold as written, on both roads: HiGHS takes 0.9999995 as 1, and
with M = 1e6 that opens a big-M row by half a unit. The answer at HiGHS's
own tolerances is polished and certified; only where the certificate fails
is the MILP solved again at the tight integrality tolerance."""
import contextlib
import io
import itertools
import logging
import types
import time
import unittest.mock

import numpy as np
import pytest
import scipy.optimize
from scipy.optimize import linprog

from model_files import assert_both_roads_answer, both_roads, solve_optimal
from ostrel import OPLCompiler

# A harvest schedule: blocks that touch are cut at least TC apart (a
# disjunction over unbounded float+ columns, so M = 1e6), cutting late
# costs g per period, and the first cut among the blocks of L with g > 1.2
# earns one per period.
HARVEST = """
int n = ...;
range B = 1..n;
float TC = ...;
float g[B] = ...;
tuple Pair { int i; int j; }
{Pair} Adj = ...;
{int} L = ...;
dvar float+ H[B];
dvar float+ first;
minimize sum(i in B) g[i] * H[i] - first;
subject to {
  forall(p in Adj) (H[p.i] >= H[p.j] + TC) || (H[p.i] <= H[p.j] - TC);
  first == min(i in L : g[i] > 1.2) H[i];
}
"""

# (TC, g, Adj, L): each solved to an optimum below the truth before the
# answers were made whole (3.4596 for the first; truth 4.2578)
HARVEST_DATA = [
    (1, [1.2077, 1.7519, 1.8424, 1.5], [(1, 3), (1, 4), (2, 3), (3, 4)], [1, 2, 4]),
    (1.5, [1.5, 1.4222, 1.2154, 1.025], [(1, 2), (1, 3), (1, 4), (2, 3), (2, 4), (3, 4)], [4, 2, 3, 1]),
    (1.5, [1.7156, 1.1012, 1.5, 1.4751], [(1, 2), (1, 3), (1, 4), (2, 3), (2, 4)], [1, 2, 3]),
    # SciPy's HiGHS answers 8.2639 at its own tolerances (the rows opened):
    # the polish breaks them, and the tight tolerance gives the truth 8.5247.
    # highspy 1.16 answers 9.0321 at its own tolerances, a whole point that
    # holds every row, with a dual bound of 9.0321 that is false (the random
    # seeds 1 and 2, or an integrality tolerance of 1e-7, give 8.5247): no
    # certificate of the answer can see a false bound, so a model with rows
    # of the default big-M is solved at the tight tolerance too
    (1, [1.4594, 1.803, 1.7256, 1.0126, 1.1119, 1.2622, 1.8821, 1.5, 1.9178, 1.0888],
     [(1, 7), (1, 10), (2, 8), (2, 9), (3, 4), (3, 6), (3, 9), (4, 9), (5, 7), (7, 9)], [7, 4, 5, 8]),
]


def harvest_truth(tc, g, adj, counted):
    """The optimum without any big-M: one LP per choice of which block of
    each pair is cut first, over H and first (first <= H[i] for the counted
    blocks; the objective lifts it to their least)."""
    n = len(g)
    cost = np.r_[g, -1.0]
    best = None
    for order in itertools.product((0, 1), repeat=len(adj)):
        rows, rhs = [], []
        for (i, j), later in zip(adj, order):
            row = np.zeros(n + 1)
            row[i - 1], row[j - 1] = (-1.0, 1.0) if later else (1.0, -1.0)  # H[late] - H[early] >= tc
            rows.append(row)
            rhs.append(-tc)
        for i in counted:
            row = np.zeros(n + 1)
            row[n], row[i - 1] = 1.0, -1.0
            rows.append(row)
            rhs.append(0.0)
        lp = linprog(cost, A_ub=np.array(rows), b_ub=rhs, bounds=[(0, None)] * n + [(None, None)], method="highs")
        if lp.status == 0 and (best is None or lp.fun < best):
            best = lp.fun
    return best


def integer_names(model, data):
    """The names of the model's integer columns, as the script flags them."""
    _, script, _ = OPLCompiler().compile_model(model, data)
    scope = {"__name__": "__main__", "results_container": {}}
    with contextlib.redirect_stdout(io.StringIO()):
        exec(compile(script, "<script>", "exec"), scope)
    return [name for name, flag in zip(scope["var_names"], scope["integrality"]) if flag]


@pytest.mark.parametrize("tc,g,adj,counted", HARVEST_DATA)
def test_big_m_rows_opened_by_the_integrality_tolerance_hold_on_both_roads(tmp_path, tc, g, adj, counted):
    data = (f"n = {len(g)}; TC = {tc}; g = {g}; Adj = {{{', '.join(f'<{i},{j}>' for i, j in adj)}}};"
            f" L = {{{', '.join(map(str, counted))}}};")
    truth = harvest_truth(tc, g, adj, [i for i in counted if g[i - 1] > 1.2])
    flags = integer_names(HARVEST, data)
    assert flags
    for road, result in both_roads(tmp_path, HARVEST, data).items():
        assert result["status"] == "OPTIMAL", (road, result)
        assert result["objective_value"] == pytest.approx(truth, abs=1e-9), road
        solution = result["solution"]
        # whole numbers, not 0.9999995 or 1.0000000000000004
        assert all(float(solution[name]).is_integer() for name in flags), road
        # the pairs are TC apart as written
        for i, j in adj:
            assert abs(solution[f"H_{i}"] - solution[f"H_{j}"]) >= tc - 1e-9, (road, i, j)


# A disjunction over float+ columns that nothing bounds above: its rows take
# the default big-M (optimum 1 at x = 1, y = 0; the other side's best is 4)
DEFAULT_M = ("dvar float+ x; dvar float+ y; minimize x + 2*y;\n"
             "subject to { (x - y >= 1) || (y - x >= 2); }")
AT_DEFAULTS = "the MILP's answer is certified at HiGHS's own tolerances"
BETTER_WHEN_TIGHT = ("the MILP's answer is certified at the tight integrality tolerance (1e-09): the one certified "
                     "at HiGHS's own tolerances lay above it")


def milp_notes(caplog):
    return [r.getMessage() for r in caplog.records if r.getMessage().startswith("the MILP's answer")]


def sub_optimal(args, kwargs, scope):
    """The MILP's optimum with x held at 0 (the point 0, 2: objective 4),
    answered as if optimal with a dual bound of its own objective: a point
    that holds every row beside a false bound."""
    bounds = [(0, 0) if name == "x" else b for name, b in zip(scope["var_names"], kwargs["bounds"])]
    res = linprog(*args, **{**kwargs, "bounds": bounds})
    res.mip_dual_bound, res.mip_gap = res.fun, 0.0
    return res


def no_point(status):
    return lambda args, kwargs, scope: types.SimpleNamespace(success=False, status=status, x=None, fun=None, nit=0,
                                                             message="(HiGHS Status 8: Infeasible)")


def real(args, kwargs, scope):
    return linprog(*args, **kwargs)


@pytest.mark.parametrize("first, tight, note", [
    # a false bound at HiGHS's own tolerances: the tight answer is better
    (sub_optimal, real, BETTER_WHEN_TIGHT),
    # the tight check finds no point, or a worse one: the first stands
    (real, no_point(2), AT_DEFAULTS),
    (real, no_point(4), AT_DEFAULTS),
    (real, sub_optimal, AT_DEFAULTS),
])
def test_a_cheap_milp_has_its_dual_bound_checked_by_tight_solves(caplog, first, tight, note):
    _, script, _ = OPLCompiler().compile_model(DEFAULT_M)
    # a first solve counts as cheap however busy the machine (or slow the
    # sanitizers) makes it here
    cheap = "MILP_CHEAP_SECONDS = 0.1"
    assert cheap in script
    script = script.replace(cheap, "MILP_CHEAP_SECONDS = float('inf')")
    scope = {"__name__": "__main__", "results_container": {}}
    milps = []

    def linprog_answers(*args, **kwargs):
        if "integrality" not in kwargs:
            return linprog(*args, **kwargs)  # the polish
        milps.append(kwargs.get("options"))
        return (first if len(milps) == 1 else tight)(args, kwargs, scope)

    with contextlib.redirect_stdout(io.StringIO()), caplog.at_level(logging.INFO, logger="ostrel.solve"), \
            unittest.mock.patch.object(scipy.optimize, "linprog", linprog_answers):
        began = time.monotonic()
        exec(compile(script, "<script>", "exec"), scope)
        took = time.monotonic() - began
    # the first, then the checks with presolve and without (the second only
    # where the first found nothing better), each in a time tied to the first solve's
    assert milps[0] is None
    checks = [{k: v for k, v in m.items() if k != "time_limit"} for m in milps[1:]]
    # (without the heuristic for a first point: the checks seek a bound)
    assert checks == [{"mip_feasibility_tolerance": 1e-9, "presolve": p, "mip_heuristic_run_feasibility_jump": False}
                      for p in ((True,) if note == BETTER_WHEN_TIGHT else (True, False))]
    # (eight times the first solve, which took less than the whole run)
    assert all(0.05 <= m["time_limit"] <= max(0.05, 8 * took) for m in milps[1:])
    result = scope["results_container"]["scipy_output"]
    assert (result["status"], result["objective_value"]) == ("OPTIMAL", 1.0)
    assert result["solution"]["x"] == 1.0 and result["solution"]["y"] == 0.0
    assert [n[:len(note)] for n in milp_notes(caplog)] == [note]


def test_pure_lp_is_solved_once_and_milp_once_more_in_the_script():
    """The script solves an LP once, a MILP once and then its LP with the
    integer columns fixed at whole values."""
    lp = "dvar float+ x in 0..4; maximize x;"
    milp = "dvar int+ x in 0..4; dvar float+ y in 0..2.5; maximize x + y; subject to { x + y <= 5.5; }"
    # (a MILP of plain numbers: its bound is not checked)
    for model, calls in ((lp, 1), (milp, 2)):
        _, script, _ = OPLCompiler().compile_model(model)
        scope = {"__name__": "__main__", "results_container": {}}
        with contextlib.redirect_stdout(io.StringIO()), \
                unittest.mock.patch.object(scipy.optimize, "linprog", wraps=scipy.optimize.linprog) as spy:
            exec(compile(script, "<script>", "exec"), scope)
        assert spy.call_count == calls, model
        assert scope["results_container"]["scipy_output"]["objective_value"] == pytest.approx(
            4.0 if model == lp else 5.5)


def test_script_keeps_the_milps_answer_with_a_warning_when_the_fixed_lp_fails():
    """Where the continuous part has no optimum once the integer columns are
    whole, at HiGHS's own tolerances and at the tight one, the script keeps
    the last MILP's answer, its integer columns rounded, and tells by how
    much it misses the statement's rows."""
    _, script, _ = OPLCompiler().compile_model(
        "dvar boolean b; dvar float+ y in 0..1; minimize b - y; subject to { y <= 1000000*b; }")
    opened = dict(success=True, status=0, message="Optimization terminated successfully.",
                  x=np.array([5e-7, 0.5]), fun=5e-7 - 0.5, nit=0, mip_dual_bound=5e-7 - 0.5, mip_gap=0.0)
    no_point = dict(success=False, status=2, message="The problem is infeasible.", x=None, fun=None, nit=0)
    answers = iter([types.SimpleNamespace(**a) for a in (opened, no_point, opened, no_point)])
    calls = []

    def linprog_opened(*args, **kwargs):
        calls.append(kwargs.get("options"))
        return next(answers)

    printed = io.StringIO()
    scope = {"__name__": "__main__", "results_container": {}}
    with contextlib.redirect_stdout(printed), unittest.mock.patch.object(scipy.optimize, "linprog", linprog_opened):
        exec(compile(script, "<script>", "exec"), scope)
    # the MILP, its polish, the MILP at the tight tolerance, its polish
    assert calls == [None, {"primal_feasibility_tolerance": 1e-9}, {"mip_feasibility_tolerance": 1e-9},
                     {"primal_feasibility_tolerance": 1e-9}]
    result = scope["results_container"]["scipy_output"]
    assert result["status"] == "OPTIMAL"
    assert result["solution"] == {"b": 0.0, "y": 0.5}
    assert result["objective_value"] == -0.5
    # located at the statement whose row breaks at the rounded point (y = 0.5 over b = 0), by 0.5
    assert printed.getvalue().startswith("<model>:1:69: warning: the answer misses this constraint by 0.5: ")
    assert printed.getvalue().splitlines()[1:3] == [
        "dvar boolean b; dvar float+ y in 0..1; minimize b - y; subject to { y <= 1000000*b; }", " " * 68 + "^"]


# HiGHS's presolve fails on this ill-scaled MILP (highspy 1.16: "Solve error");
# SciPy's HiGHS answers b = 5e-10, which it takes as whole, and with b
# rounded to 0 the continuous part has no point: both fixed here
ILL_SCALED = """dvar boolean b[1..3];
dvar float+ y[1..3];
minimize sum(i in 1..3) b[i];
subject to {
  forall(i in 1..3) y[i] <= 1e9*b[i];
  sum(i in 1..3) y[i] >= 0.5;
}
"""
UNPOLISHED = "warning: the answer misses this constraint by "


def run_script(script):
    """What the script prints and the results it leaves."""
    printed = io.StringIO()
    scope = {"__name__": "__main__", "results_container": {}}
    with contextlib.redirect_stdout(printed):
        exec(compile(script, "<script>", "exec"), scope)
    return printed.getvalue(), scope["results_container"]["scipy_output"]


def test_an_ill_scaled_milp_is_solved_or_located_on_both_roads(tmp_path):
    path = tmp_path / "m.mod"
    path.write_text(ILL_SCALED)
    result = both_roads(tmp_path, ILL_SCALED)["solve"]
    assert (result["status"], result["objective_value"]) == ("OPTIMAL", 1.0)
    _, script, _ = OPLCompiler().compile_model(ILL_SCALED, model_name=str(path))
    printed, result = run_script(script)
    assert result["status"] == "OPTIMAL"
    lines = printed.splitlines()
    if any(UNPOLISHED in line for line in lines):
        # only the statement whose rows break, with its line, as a warning shows it
        assert lines[:3] == [f"{path}:5:3: {UNPOLISHED}" + lines[0].split(UNPOLISHED)[1],
                             "  forall(i in 1..3) y[i] <= 1e9*b[i];", "  ^"]
        assert sum(UNPOLISHED in line for line in lines) == 1
    else:
        assert result["objective_value"] == pytest.approx(1.0)


def test_the_location_texts_are_data_in_the_script(tmp_path):
    """A file name or a model line that reads as code stays a text."""
    name = str(tmp_path / "x'); raise SystemExit('injected'); ('\"\n.mod")
    model = ILL_SCALED.replace("forall(i in 1..3)", "forall(i in 1..3 : \"'); raise SystemExit('\" != \"\")")
    _, script, _ = OPLCompiler().compile_model(model, model_name=name)
    table = [line for line in script.splitlines() if line.startswith("milp_statement_sites = ")]
    assert len(table) == 1
    sites = eval(table[0].split(" = ", 1)[1], {})
    assert sites[0] == (f"{name}:5:3", "\n" + model.splitlines()[4] + "\n  ^", "")
    printed, result = run_script(script)
    assert result["status"] == "OPTIMAL"
    if UNPOLISHED in printed:
        assert printed.startswith(f"{name}:5:3: {UNPOLISHED}")


@pytest.mark.parametrize("model", ["dvar float+ x in 0..4; maximize x;", "dvar int+ x in 0..4; maximize x;"])
def test_the_script_solves_once_more_without_presolve_after_a_solve_error(model):
    """SciPy's status 4 (HiGHS's solve error) is solved again without presolve."""
    options = {"presolve": False}
    _, script, _ = OPLCompiler().compile_model(model)
    calls = []

    def linprog_failing_first(*args, **kwargs):
        calls.append(kwargs.get("options"))
        if len(calls) == 1:
            return types.SimpleNamespace(success=False, status=4, x=None, fun=None, nit=0,
                                         message="(HiGHS Status 4: Solve error)")
        return linprog(*args, **kwargs)

    with unittest.mock.patch.object(scipy.optimize, "linprog", linprog_failing_first):
        _, result = run_script(script)
    assert calls[1] == options
    assert (result["status"], result["objective_value"]) == ("OPTIMAL", 4.0)


# SciPy's HiGHS ends this MILP (found by the random checker) in a solve error
# at the tight integrality tolerance, with and without presolve; at HiGHS's
# own tolerance, where both roads begin, it answers
TIGHT_TOLERANCE_FAILS = """dvar int x1 in -4..1000000;
dvar int x2;
dvar int x3 in -1000..1000;
dvar int x4 in -1000..1000;
dvar float x5;
minimize x1 + 2*x3 + x4 + 1.25*x5;
subject to {
  x5 + 1.5*x3 - 1.5*x2 == -5;
  0.5*x3 <= 2.75;
  minl(2*x3/3 + 12, -2*x2/3 - 3*x5 + 2, 0) >= 0;
  (1.5*x3 + 1.5*x4 + 1.5*x1 == -10) + 2*(x5 != -4.5) >= 2;
  x2 >= -2*x1/3 - 2;
  x1 <= -1;
  x2 <= 3;
  1.5*x3 >= 0;
  2*x4 >= -8;
  x4 <= x2 - 4;
}
"""


def test_a_milp_that_fails_at_the_tight_tolerance_is_solved_at_highs_own(tmp_path):
    assert_both_roads_answer(tmp_path, TIGHT_TOLERANCE_FAILS, None, -13.25)


def test_a_milp_that_fails_at_highs_own_tolerance_with_and_without_presolve_is_an_error_in_the_script():
    """Two solve errors (with and without presolve) end the MILP as an ERROR,
    as on the solve road: the tight tolerance certifies an answer, it does not
    stand in for one."""
    _, script, _ = OPLCompiler().compile_model("dvar int+ x in 0..4; maximize x;")
    calls = []

    def linprog_failing(*args, **kwargs):
        calls.append(kwargs.get("options"))
        return types.SimpleNamespace(success=False, status=4, x=None, fun=None, nit=0,
                                     message="(HiGHS Status 4: Solve error)")

    with unittest.mock.patch.object(scipy.optimize, "linprog", linprog_failing):
        _, result = run_script(script)
    assert calls == [None, {"presolve": False}]
    assert result["status"] == "ERROR"


# The polish holds the rows as written: at HiGHS's default primal tolerance
# the max column settled 5.1e-10 below its bound (19.999999949).
@pytest.mark.parametrize("model, optimum", [
    ("dvar float+ x[1..2]; dvar float+ y; dvar boolean b;\nminimize max(i in 1..2) (10 * x[i]) + y;\n"
     "subject to { x[1] + y >= 2; x[2] + y >= 1; y <= 0; (b == 1) => (x[1] <= 5); }", 20.0),
    # a float+ column that HiGHS leaves a hair below 0 is at its bound
    ("dvar float+ x; dvar float+ z; dvar int n in 0..5;\nminimize 10*x + z + n;\n"
     "subject to { 10*x - z <= 0; x + n >= 2.9; 3*z >= 29 - 10*n; }", None),
])
def test_the_polish_holds_the_rows_as_written_on_both_roads(tmp_path, model, optimum):
    results = both_roads(tmp_path, model)
    for road, result in results.items():
        assert result["status"] == "OPTIMAL", (road, result)
        if optimum is not None:
            assert result["objective_value"] == optimum, road
        assert all(v >= 0.0 for v in result["solution"].values()), road
    assert results["solve"]["objective_value"] == pytest.approx(results["script"]["objective_value"], abs=1e-12)


# The roads take the same steps for the same HiGHS outcome: linprog's status
# 4 ("unbounded or infeasible" among others) is solved again without
# presolve on both.
@pytest.mark.parametrize("model, status", [
    ("dvar float+ x; minimize x; subject to { x <= -1; }", "INFEASIBLE"),
    ("dvar float x; minimize x; subject to { x <= 3; }", "UNBOUNDED"),
    ("dvar float+ x; dvar float+ y; maximize x - y; subject to { x <= 2*y; }", "UNBOUNDED"),
    ("dvar int x in 0..3; minimize x; subject to { 2*x == 3; }", "INFEASIBLE"),
    ("dvar int x; minimize x; subject to { x <= 3; }", "UNBOUNDED"),
    # HiGHS's presolve: unbounded or infeasible; without it: unbounded
    ("dvar float+ x; dvar int+ n; maximize x - n; subject to { x <= 2*n; }", "UNBOUNDED"),
    ("dvar int+ n; dvar float+ x; maximize x; subject to { x - n <= 0; n - x <= -1; }", "INFEASIBLE"),
])
def test_the_roads_agree_on_status(tmp_path, model, status):
    for road, result in both_roads(tmp_path, model).items():
        assert result["status"] == status, (road, result)


def test_nearly_parallel_equalities_are_solved_at_highs_own_tolerances(tmp_path, caplog):
    """HiGHS's presolve declares this feasible MILP INFEASIBLE at the tight
    integrality tolerance; at its own, where both roads begin, the answer
    (3, 10) is certified."""
    model = ("dvar int x in 0..100; dvar int y in 0..100; minimize 10*x;\n"
             "subject to { 0.05*x + 1.25*y == 12.65; 0.05*x + 1.24999999*y == 12.6499999; }")
    with caplog.at_level(logging.INFO, logger="ostrel.solve"):
        assert_both_roads_answer(tmp_path, model, None, 30.0)
    assert [r.getMessage() for r in caplog.records if r.getMessage().startswith("the MILP's answer")] == [
        "the MILP's answer is certified at HiGHS's own tolerances"] * 2
