"""The solve steps of a MILP (ostrel/milp_steps.py), one text that the
exported script carries and the solver process of `ostrel.solve` runs: the
cases they must answer on both roads, and the steps themselves driven by a
scripted solver where HiGHS does not misbehave on demand."""
import itertools
import logging
import types
from fractions import Fraction

import numpy as np
import pytest

import ostrel.milp_steps as steps
from model_files import both_roads
from ostrel import OPLCompiler

SCHEDULE = """range J = 1..3;
float p[J] = [600000, 500000, 400000];
dvar float+ s[J];
dvar float+ cmax;
minimize cmax;
subject to {
  forall(j in J) cmax >= s[j] + p[j];
  forall(i in J, j in J : i < j) (s[i] + p[i] <= s[j]) || (s[j] + p[j] <= s[i]);
}
"""
LOT_SIZING = """range T = 1..4;
float demand[T] = [2500000, 0, 4000000, 1500000];
dvar float+ prod[T];
dvar float+ stock[T];
dvar boolean setup[T];
minimize sum(t in T) (1000 * setup[t] + 0.01 * stock[t]);
subject to {
  forall(t in T) stock[t] == (t > 1 ? stock[t - 1] : 0) + prod[t] - demand[t];
  forall(t in T) (prod[t] >= 1) => (setup[t] == 1);
}
"""

# (model, the truth): INFEASIBLE, UNBOUNDED, or the optimum; each checked
# by hand or by enumeration (below)
CASES = [
    # an integer row missed by one unit once scaled (9999999x + 10000000z == 10000000)
    ("dvar int x in -1..5; dvar int z in -1..3; minimize x; subject to { 0.9999999*x + z == 1; }", 0.0),
    # no integer point
    ("dvar int x in -5..5; dvar int z in -5..5; minimize x; subject to { 1e9*x + 0.6*z == 2e9 - 35; }",
     "INFEASIBLE"),
    # a false dual bound at HiGHS's own tolerances (x = -2, y2 = -0.0000001... the row's least)
    ("dvar int x in -3..-2; dvar float y2 in -0.0000001..4; minimize 123456.789*y2 + 2*x;\n"
     "subject to { y2 + 0.001*x >= -0.0020002; }", -4.0123456789),
    # the default big-M cut the optimum (1000005)
    ("dvar float x; dvar boolean b; maximize x;\n"
     "subject to { b => (x <= 5); !b => (x <= 2000000); x >= 0; }", 2000000.0),
    # a default-M row binds at the answer through a variable that the
    # objective does not ask for: raising M betters nothing
    ("dvar float x; dvar float y; dvar boolean b; maximize y - 2*b;\n"
     "subject to { (b == 0) => (x <= 3); y <= x; y <= 10; }", 8.0),
    # unbounded behind a default big-M
    ("dvar float x; dvar boolean b; maximize x + 10*b; subject to { b => (x <= 5); x >= -100; }", "UNBOUNDED"),
    # days in seconds: INFEASIBLE at the default big-M
    (SCHEDULE, 1500000.0),
    # a setup in each period that produces: 3 of them
    (LOT_SIZING, 3000.0),
    # HiGHS 1.16's presolve spins on the scaled row; SciPy's answers -7
    ("dvar int x[1..3] in 1..3; maximize -4*x[1] + x[2] + x[3];\n"
     "subject to { -(10*x[1]/9 + x[2]/6 - 3*x[3]/10) < -(321999991/180000000);\n"
     "  2.675*x[1] - 10*x[2] - 1e-9*x[3] > -14.650000001; }", -5.0),
]


def test_the_enumerated_truths():
    """The small integer cases' truths, by enumeration in fractions."""
    ones = [(x, z) for x, z in itertools.product(range(-1, 6), range(-1, 4))
            if Fraction("0.9999999") * x + z == 1]
    assert min(x for x, _ in ones) == 0
    assert not [(x, z) for x, z in itertools.product(range(-5, 6), repeat=2)
                if 10 ** 9 * x + Fraction("0.6") * z == 2 * 10 ** 9 - 35]
    points = [x for x in itertools.product(range(1, 4), repeat=3)
              if Fraction(10, 9) * x[0] + Fraction(1, 6) * x[1] - Fraction(3, 10) * x[2]
              > Fraction(321999991, 180000000)
              and Fraction("2.675") * x[0] - 10 * x[1] - Fraction("1e-9") * x[2] > Fraction("-14.650000001")]
    assert max(-4 * a + b + c for a, b, c in points) == -5


@pytest.mark.parametrize("model, truth", CASES)
def test_the_answer_is_the_models_on_both_roads(tmp_path, model, truth):
    for road, result in both_roads(tmp_path, model).items():
        if isinstance(truth, str):
            assert result["status"] == truth, (road, result)
        else:
            assert result["status"] == "OPTIMAL", (road, result)
            assert result["objective_value"] == pytest.approx(truth, rel=1e-9, abs=1e-9), road


def test_the_step_that_gave_the_answer_is_told_on_its_own_logger(tmp_path, caplog):
    """At INFO on `ostrel.solve`, on both roads; the generator's trace (its
    own logger, at DEBUG) stays quiet."""
    with caplog.at_level(logging.INFO, logger="ostrel.solve"):
        both_roads(tmp_path, SCHEDULE)
    notes = [(r.name, r.levelno, r.getMessage()) for r in caplog.records if r.name == "ostrel.solve"]
    assert notes == [("ostrel.solve", logging.INFO, "the MILP's answer is certified at HiGHS's own tolerances "
                      "(with the default big-M's box raised to a width of 1e+08)")] * 2
    assert not [r for r in caplog.records if r.levelno < logging.INFO]


def test_the_script_carries_the_steps_text():
    """One source: the module's text, as it is, in the script."""
    _, script, _ = OPLCompiler().compile_model("dvar int x in 0..3; maximize x;")
    with open(steps.__file__) as f:
        assert f.read().rstrip("\n") in script


# ---- the steps with a scripted solver

def model_of(rows, sides, m_ub, integrality, lower, upper, c, default_m=(), statement_rows=None):
    """A MilpModel from dense rows."""
    start, index, value = [0], [], []
    for row in rows:
        for j, a in enumerate(row):
            if a:
                index.append(j)
                value.append(a)
        start.append(len(index))
    if statement_rows is None:
        statement_rows = [(0, 0, m_ub, 0)] + ([(1, 0, len(rows) - m_ub, 1)] if len(rows) > m_ub else [])
    return steps.MilpModel(c, 0.0, lower, upper, integrality, start, index, value, m_ub, sides, statement_rows,
                           default_m)


def answer(x, fun, bound=None, status=0):
    return types.SimpleNamespace(status=status, success=status == 0, x=None if x is None else np.array(x, float),
                                 fun=fun, mip_dual_bound=fun if bound is None else bound, mip_gap=0.0,
                                 message="The problem is infeasible." if status == 2 else "")


def scripted(*answers):
    """run() that gives the MILP answers in order, and solves the polish
    (an LP over fixed integer columns) by the fixed columns' own values."""
    calls = []
    milps = iter(answers)

    def run(problem, mip, options):
        calls.append((mip, dict(options)))
        if mip:
            return next(milps)
        x = np.where(problem.model.integer, problem.lower, np.clip(0.0, problem.lower, problem.upper))
        return answer(x, float(np.dot(problem.model.c, x)))
    return run, calls


def test_an_answer_whose_rounded_integers_leave_no_point_is_escalated_and_never_certified():
    # y <= 1e6*b; y >= 0.5 with b continuous-free: b at 5e-7 rounds to 0
    model = model_of([[-1e6, 1.0], [0.0, -1.0]], [0.0, -0.5], 2, [1, 0], [0, 0], [1, 1], [1.0, -1.0])
    opened = answer([5e-7, 0.5], -0.5)

    def run(problem, mip, options):
        if mip:
            return opened
        return answer(None, None, status=2)  # the fixed LP: no point
    res, note, warnings = steps.milp_solve(run, model, [("m.mod:1:2", "")])
    assert note.startswith("the MILP's answer is not certified")
    assert warnings[0].startswith("m.mod:1:2: warning: the answer misses this constraint by 0.5")
    assert list(res.x) == [0.0, 0.5]


# The first solve finds a point within HiGHS's tolerances, its integers
# whole (x + y == 1 over whole x, y in 0..1 missed by 1 at (1, 1)); then the
# MILP answers of the tight solve, and of the tight ones without presolve
# (the second with HiGHS's scaling off): (cost, answers, status, objective,
# note's start, a warning)
NEVER_SILENT = [
    # the tight solve says INFEASIBLE, the one without presolve finds (1, 0)
    ([1.0, 1.0], [answer([1.0, 1.0], 2.0), answer(None, None, status=2), answer([1.0, 0.0], 1.0)], 0, 1.0,
     "the MILP's answer is certified at the tight integrality tolerance (1e-09) without presolve", None),
    # every tight solve says INFEASIBLE: so it is, said beside what was measured
    ([1.0, 1.0], [answer([1.0, 1.0], 2.0)] + [answer(None, None, status=2)] * 3, 2, None,
     "the MILP's INFEASIBLE is confirmed", "warning: the solve at HiGHS's own tolerances found a point of "
     "objective 2, its integers whole, that misses the rows by at most 1, where the solves at the tight "
     "integrality tolerance (1e-09, with presolve and without) find none: INFEASIBLE as they say, though the "
     "solves disagree"),
    # the first is a point of the model beside a false bound, the tight solve
    # certifies one beyond the gap above it, and no retry finds better: the
    # first, not proven
    ([1.0, 2.0], [answer([1.0, 0.0], 1.0, bound=-5.0), answer([0.0, 1.0], 2.0)] + [answer(None, None, status=2)] * 2,
     0, 1.0, "the MILP's answer is not certified", "warning: the answer, a point of the model that the solve at "
     "HiGHS's own tolerances found, lies beyond HiGHS's gap below the 2 that the solve at the tight integrality "
     "tolerance (1e-09) certifies: one of their bounds is false, and the answer is not proven optimal"),
]


@pytest.mark.parametrize("cost, answers, status, objective, note, warning", NEVER_SILENT)
def test_where_the_solves_disagree_the_answer_is_sought_and_never_silent(cost, answers, status, objective, note,
                                                                       warning):
    model = model_of([[1.0, 1.0]], [1.0], 0, [1, 1], [0, 0], [1, 1], cost)
    run, calls = scripted(*answers)
    res, told, warnings = steps.milp_solve(run, model)
    assert res.status == status and (objective is None or res.fun == objective)
    assert told.startswith(note)
    assert (warning in warnings) if warning else warnings == []
    # the retries: without presolve, within a time tied to the first solve
    retries = [options for mip, options in calls if mip and options.get("presolve") is False]
    assert retries and all("time_limit" in options for options in retries)


def test_a_first_answer_whose_integers_are_not_whole_does_not_disagree():
    # HiGHS took x and y = 0.9999995 as whole, which the rows refuse once
    # rounded: the tight solve's certified answer above its objective is no
    # disagreement (nothing retried, nothing told)
    model = model_of([[1.0, 1.0]], [1.0], 0, [1, 1], [0, 0], [1, 1], [1.0, 2.0])
    run, calls = scripted(answer([0.9999995, 0.9999995], 0.5), answer([1.0, 0.0], 1.0))
    res, told, warnings = steps.milp_solve(run, model)
    assert (res.fun, warnings) == (1.0, [])
    assert not [options for mip, options in calls if mip and options.get("presolve") is False]


def test_the_check_without_presolve_begins_from_the_answer():
    # minimize -x - y over whole x, y in 0..10 with x + 1000y <= 1500 (a
    # wide row): a cheap first answer (10, 0) beside a false bound; the
    # check with presolve finds nothing, the one without is handed that
    # answer as its starting point and finds (10, 1)
    model = model_of([[1.0, 1000.0]], [1500.0], 1, [1, 1], [0, 0], [10, 10], [-1.0, -1.0])
    starts = []

    def run(problem, mip, options):
        if options:
            starts.append((options["presolve"], None if problem.start is None else list(problem.start)))
            return answer(None, None, status=2) if options["presolve"] else answer([10, 1], -11.0)
        return answer([10, 0], -10.0)
    res, note, warnings = steps.milp_solve(run, model)
    assert starts == [(True, None), (False, [10.0, 0.0])]
    assert (list(res.x), res.fun, warnings) == ([10.0, 1.0], -11.0, [])
    assert "(1e-09) without presolve: the one certified at HiGHS's own tolerances lay above it" in note


@pytest.mark.parametrize("side, holds", [
    # 3x + 7y == side over whole x = 2, y = 1 (13): exact, no allowance
    (13.0, True), (13.000000001, False), (12.9999999, False),
])
def test_a_row_of_integer_columns_holds_exactly(side, holds):
    model = model_of([[3.0, 7.0]], [side], 0, [1, 1], [0, 0], [5, 5], [1.0, 1.0])
    problem = steps.MilpProblem(model, model.value, model.side, model.lower, model.upper)
    assert (steps.milp_broken(problem, np.array([2.0, 1.0])) == {}) == holds


@pytest.mark.parametrize("y, holds", [(5.0, True), (5.000004, True), (5.00001, False), (5.5, False)])
def test_a_big_m_buys_no_allowance(y, holds):
    """y + 1e6*b <= 5 + 1e6 at b = 1: the row is y <= 5, judged against 5,
    not against the side's 1000005."""
    model = model_of([[1.0, 1e6]], [5.0 + 1e6], 1, [0, 1], [0, 0], [np.inf, 1], [1.0, 0.0])
    problem = steps.MilpProblem(model, model.value, model.side, model.lower, model.upper)
    assert (steps.milp_broken(problem, np.array([y, 1.0])) == {}) == holds


def test_a_row_that_doubles_cannot_decide_is_judged_in_fractions():
    """0.1*x + 0.2*y == 0.3 over whole x = y = 1: in doubles 0.1 + 0.2 is not
    0.3, exactly the doubles' fractions are not either (the row, written in
    doubles, breaks by 2^-54), and so the row breaks."""
    model = model_of([[0.1, 0.2]], [0.3], 0, [1, 1], [0, 0], [5, 5], [1.0, 1.0])
    problem = steps.MilpProblem(model, model.value, model.side, model.lower, model.upper)
    broken = steps.milp_broken(problem, np.array([1.0, 1.0]))
    assert list(broken) == [1] and broken[1] == pytest.approx(float(Fraction(0.1) + Fraction(0.2) - Fraction(0.3)))


@pytest.mark.parametrize("branch, widths, told", [
    # the answer's branch (b = 0, the row dropped) found unbounded: so is the
    # model, at the first box
    (3, [1e6], "the answer's branch, its integer variables as they are, has no least objective"),
    # where that LP does not tell (its time ran out), the optimum that grows
    # at every raise
    (1, [1e6, 1e8, 1e10], "the optimum grew with the default big-M's box at every raise, to a width of 1e+10"),
])
def test_a_default_big_m_that_binds_is_raised_and_an_optimum_that_grows_is_unbounded(branch, widths, told):
    # maximize x: x + M*b <= 5 + M (b => x <= 5), marked; b = 0 lets x reach 5 + M
    model = model_of([[1.0, 1e6]], [5.0 + 1e6], 1, [0, 1], [-100, 0], [np.inf, 1], [-1.0, 0.0],
                     default_m=[(0, 1, 1.0, 1.0)])
    sides = []

    def run(problem, mip, options):
        if problem.model is model and problem.value[1] == 0.0 and not mip:
            return answer(None, None, status=branch)  # the answer's branch, without the row
        if problem.model is not model or problem.value[1] == 0.0:
            return answer(None, None, status=3)  # the proofs' relaxations, without the row: unbounded
        sides.append(float(problem.side[0]))
        x = float(problem.side[0])  # b = 0, x at the relaxed side
        return answer([x, 0.0], -x)
    res, note, _ = steps.milp_solve(run, model)
    assert res.status == 3 and not res.success
    assert sorted(set(sides)) == [5.0 + w for w in widths]
    assert note == "the MILP is unbounded: " + told + ("" if branch == 1 else
                                                      " without the rows of the default big-M that it lets off")


def test_an_infeasible_milp_is_confirmed_at_the_tight_tolerance_before_it_is_said():
    model = model_of([[1.0, 1.0]], [1.0], 0, [1, 1], [0, 0], [1, 1], [1.0, 1.0])
    infeasible = answer(None, None, status=2)
    # the tight solve finds the point (1, 0): the answer, not INFEASIBLE
    run, calls = scripted(infeasible, answer([1.0, 0.0], 1.0))
    res, note, _ = steps.milp_solve(run, model)
    assert res.status == 0 and list(res.x) == [1.0, 0.0]
    assert calls[1] == (True, {"mip_feasibility_tolerance": 1e-9})
    # the tight solve finds none: INFEASIBLE, said once confirmed
    run, calls = scripted(infeasible, infeasible)
    res, note, _ = steps.milp_solve(run, model)
    assert res.status == 2 and note.startswith("the MILP's INFEASIBLE is confirmed")
    # the tight solve ends in a solve error: once more without presolve
    run, calls = scripted(infeasible, answer(None, None, status=4), infeasible)
    res, _, _ = steps.milp_solve(run, model)
    assert res.status == 2 and calls[-1] == (True, {"mip_feasibility_tolerance": 1e-9, "presolve": False})


def test_a_presolve_that_does_not_end_is_left_behind_on_the_solve_road(tmp_path):
    """HiGHS 1.16's presolve spins on this model: the solve road solves it
    again without presolve after a time tied to the model's size, and the
    next solve has a solver process that answers."""
    model, truth = CASES[-1]
    path = tmp_path / "m.mod"
    path.write_text(model)
    import ostrel
    for _ in range(2):
        result = ostrel.solve(str(path))
        assert (result["status"], result["objective_value"]) == ("OPTIMAL", truth)
    path.write_text("dvar int x in 0..3; maximize x;")
    assert ostrel.solve(str(path))["objective_value"] == 3.0
