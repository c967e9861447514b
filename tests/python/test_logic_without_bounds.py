"""Logic over variables without bounds, at the sizes real data have: a
strict comparison that fails is its exact negation, the default big-M
covers its whole row within a box around what is known of its variables,
a variable bounded in every branch needs no default M, INFEASIBLE and
UNBOUNDED only where they hold whatever the box, and an answer with rows
of the default big-M proven not cut by the box (or saying it is not), its
warning telling what was finally used. Each model on both roads."""
import itertools

import numpy as np
import pytest
from scipy.optimize import linprog

import random_bigm
from model_files import run_cli_solve, told_on_both_roads, write_model
from test_milp_steps import LOT_SIZING

PROVEN = "; the answer is proven not cut by the box"
BRANCH = "; the model is unbounded: the answer's branch has no least objective without the rows it lets off"
RAISED = "; the box was raised to a width of 1e+08 on evidence, and the answer is proven not cut by it"

ONE_MACHINE = """dvar float s1 in 0..4000;
dvar float+ s2;
dvar boolean onB;
dvar boolean b;
minimize s2 + 1500000 * onB;
subject to {
  s2 >= 1200000 - 1200000 * onB;
  (onB == 0 && b == 1) => s1 + 1000 <= s2;
  (onB == 0 && b == 0) => s2 + 1000 <= s1;
}
"""

# (model, the optimum or the status, the end of the warning of the default
# big-M where one is given): each optimum by hand, below by enumeration
CASES = [
    # a strict condition false is its exact negation: stock >= 100
    ("dvar float stock in 0..1000000; dvar boolean reorder; minimize stock + 1000*reorder;\n"
     "subject to { (stock < 100) => (reorder == 1); }", 100.0, None),
    ("dvar float t in -1000000..1000; dvar boolean hot; maximize t - 1000*hot;\n"
     "subject to { (t > 100) => (hot == 1); }", 100.0, None),
    ("dvar float y in 0..10000000; dvar boolean b; minimize y + 1000*b; subject to { !(b == 0 && y < 100); }",
     100.0, None),
    ("dvar float y in 0..10000000; dvar boolean b; minimize y + 1000*b; subject to { (b == 1) || !(y < 100); }",
     100.0, None),
    # the M covers the form and its constant: A first
    ("dvar float+ sA; dvar float+ sB; minimize 3*sA + sB;\n"
     "subject to { sA <= 864000; (sA + 432000 <= sB) || (sB + 604800 <= sA); }", 432000.0, PROVEN),
    ("dvar float x; dvar boolean b; minimize b;\n"
     "subject to { (b == 1) => (x + 600000 <= 0); x >= 500000 - 2000000*b; }", 0.0, PROVEN),
    # both branches bound make: no default M
    ("dvar float+ make; dvar boolean open; maximize make - 1500000*open;\n"
     "subject to { !open => make <= 0; open => make <= 3000000; }", 1500000.0, None),
    # feasible at b = 0: the row under b can never hold, so b is off
    ("dvar float t; dvar boolean b; minimize t; subject to { b => (t <= 5); t >= 300000000000; }", 3e11, None),
    ("dvar float s1; dvar float s2; dvar boolean o; minimize s1 - s2;\n"
     "subject to { o == 0; (o == 1) => (s1 - s2 + 5e9 <= 0); s1 - s2 >= 9e9; }", 9e9, None),
    # s[2] free below where o2 = 0
    ("dvar float s[1..2]; dvar boolean o2; minimize 2*s[1] + s[2];\n"
     "subject to { s[1] >= 1e6; s[1] <= 8e6; s[2] <= 8e6; (o2 == 1) => (s[1] - s[2] + 2e6 <= 0);\n"
     "  if (o2 == 0) { s[2] - s[1] + 2e6 <= 0; } }", "UNBOUNDED", BRANCH),
    # x2 free below where x2 comes first; the optimum is not seen to grow at
    # every raise (no point within 1e6, a solve error of HiGHS at 1e10): the
    # answer's branch tells
    ("dvar float x1; dvar float x2; dvar boolean b1; dvar boolean b2; minimize 3*x2 + 1500000*b1 + 100000*b2;\n"
     "subject to { x2 <= 1209600; x1 <= 432000; !((b1 == 0) && (x2 + x1 <= 864000));\n"
     "  (x1 + 2500000 <= x2) || (x2 + 2500000 <= x1); }", "UNBOUNDED", BRANCH),
    # the in-house branch lies beyond the first box: raised until proven
    (ONE_MACHINE, 1200000.0, RAISED),
    # nearly parallel equalities: the solve at the tight tolerance without
    # presolve finds x = 3, y = 0, which its presolve misses
    ("dvar int x in 1..5; dvar float y in -1..1; minimize y;\n"
     "subject to { x + y == 3; 1.0000001*x + y == 3.0000003; }", 0.0, None),
    ("dvar float x; dvar float+ y; dvar int+ n; dvar boolean b; maximize 0.5*x + 0.5*y + 2*n + 30000000*b;\n"
     "subject to { x >= -300000000; x <= 300000000; x + 2*y <= 900000000; x + y + n <= 600000000;\n"
     "  !(b == 0 && x + y < 5); }", 1.68e9, None),
]


@pytest.mark.parametrize("model, truth, box", CASES)
def test_logic_over_unbounded_variables_gives_the_optimum_on_both_roads(tmp_path, model, truth, box):
    for road, (result, told) in told_on_both_roads(tmp_path, model).items():
        if isinstance(truth, str):
            assert result["status"] == truth, (road, result)
        else:
            assert result["status"] == "OPTIMAL", (road, result)
            assert result["objective_value"] == pytest.approx(truth, rel=1e-9), road
        boxes = [line for line in told if "no bound on the form" in line]
        if box is None:
            assert not boxes, (road, told)
        else:
            assert boxes and all(line.endswith(box) for line in boxes), (road, told)


# ---- real shapes in seconds: a job shop whose jobs lie days apart and a
# lot sizing with setups by => over demands in the millions (their optima
# by enumerating the orders, or the setups, each an LP without any M)

DAY = 86400
JOBS = [[(1, 5 * DAY + 3600), (2, 4 * DAY)], [(2, 6 * DAY), (1, 3 * DAY + 7200)], [(1, 2 * DAY), (2, 3 * DAY)]]
JOB_SHOP = f"""int n = 3;
range J = 1..n;
range K = 1..2;
int machine[J][K] = {[[m for m, _ in job] for job in JOBS]};
float dur[J][K] = {[[d for _, d in job] for job in JOBS]};
dvar float+ s[J][K];
dvar float+ cmax;
minimize cmax;
subject to {{
  forall(j in J) cmax >= s[j][2] + dur[j][2];
  forall(j in J) s[j][2] >= s[j][1] + dur[j][1];
  forall(i in J, j in J, k in K, l in K : i < j && machine[i][k] == machine[j][l])
    (s[i][k] + dur[i][k] <= s[j][l]) || (s[j][l] + dur[j][l] <= s[i][k]);
}}
"""


def job_shop_optimum():
    ops = [(j, k) for j in range(3) for k in range(2)]
    col = {op: c for c, op in enumerate(ops)}
    pairs = [((i, k), (j, l)) for i, j in itertools.combinations(range(3), 2) for k in range(2) for l in range(2)
             if JOBS[i][k][0] == JOBS[j][l][0]]
    best = None
    for order in itertools.product((0, 1), repeat=len(pairs)):
        rows, rhs = [], []

        def before(a, b):  # a ends before b starts
            row = np.zeros(len(ops) + 1)
            row[col[a]], row[col[b]] = 1.0, -1.0
            rows.append(row)
            rhs.append(-JOBS[a[0]][a[1]][1])
        for (a, b), first in zip(pairs, order):
            before(a, b) if first else before(b, a)
        for j in range(3):
            before((j, 0), (j, 1))
            row = np.zeros(len(ops) + 1)
            row[col[(j, 1)]], row[-1] = 1.0, -1.0  # cmax >= end of the last
            rows.append(row)
            rhs.append(-JOBS[j][1][1])
        lp = linprog(np.r_[np.zeros(len(ops)), 1.0], A_ub=np.array(rows), b_ub=rhs, method="highs")
        if lp.status == 0 and (best is None or lp.fun < best):
            best = lp.fun
    return best


def lot_sizing_optimum():
    # (the model of test_milp_steps: a setup costs 1000, a unit of stock 0.01)
    demand = [2500000, 0, 4000000, 1500000]
    best = None
    for setups in itertools.product((0, 1), repeat=4):
        # stock[t] = stock[t-1] + prod[t] - demand[t] >= 0, prod[t] = 0 without a setup
        lp = linprog(np.r_[np.zeros(4), 0.01 * np.ones(4)],
                     A_eq=np.hstack((np.eye(4), -np.eye(4) + np.eye(4, k=-1))), b_eq=demand,
                     bounds=[(0, None if s else 0) for s in setups] + [(0, None)] * 4, method="highs")
        if lp.status == 0:
            value = lp.fun + 1000 * sum(setups)
            best = value if best is None else min(best, value)
    return best


@pytest.mark.parametrize("model, truth", [(JOB_SHOP, job_shop_optimum), (LOT_SIZING, lot_sizing_optimum)],
                         ids=["job shop", "lot sizing"])
def test_real_shapes_keep_their_optimum_with_a_warning_that_tells_how_it_stands(tmp_path, model, truth):
    want = truth()
    for road, (result, told) in told_on_both_roads(tmp_path, model).items():
        assert result["status"] == "OPTIMAL", (road, result)
        assert result["objective_value"] == pytest.approx(want, rel=1e-6), road
        boxes = [line for line in told if "no bound on the form" in line]
        assert boxes and all(line.endswith((RAISED, PROVEN)) for line in boxes), (road, told)


def test_an_answer_the_widest_box_may_cut_says_it_is_not_proven(tmp_path):
    # the one-machine model in times of 1e11: the in-house branch (1.2e11)
    # lies beyond the widest box, so the subcontracted answer stands, and its
    # warning says that it may not be optimal (never the proven text)
    model = ONE_MACHINE.replace("1500000", "150000000000").replace("1200000", "120000000000")
    for road, (result, told) in told_on_both_roads(tmp_path, model).items():
        assert result["status"] == "OPTIMAL", (road, result)
        assert result["objective_value"] == pytest.approx(1.5e11, rel=1e-9), road
        boxes = [line for line in told if "no bound on the form" in line]
        assert boxes and all(line.endswith(
            "; it is not proven that the box (at last 1e+10 wide) cuts no better point: the answer may not be "
            "optimal; declare bounds on these variables") for line in boxes), (road, told)


def test_the_command_line_tells_the_raise_and_that_the_answer_is_proven(tmp_path):
    path, _ = write_model(tmp_path, ONE_MACHINE)
    proc = run_cli_solve(tmp_path, path)
    assert proc.returncode == 0, proc.stderr
    assert '"objective_value": 1200000.0' in proc.stdout
    assert (f"{path}:9:3: warning: no bound on the form '-s1 + s2' follows from the declarations or the model's "
            "linear rows: the big-M of this constraint takes 's2' within 0..1e+06, a box of BIG_M_DEFAULT = 1e+06 "
            f"around what is known of it{RAISED}\n  (onB == 0 && b == 0) => s2 + 1000 <= s1;\n  ^") in proc.stderr


# (model, status, message's start, warning's end): INFEASIBLE only where no
# box could help; where the box is the cause, no point within it is said
NO_POINT = [
    # infeasible whatever the box: without the row under b it is too
    ("dvar float x; dvar boolean b; minimize x; subject to { b => (x <= 5); x >= 10; x <= 8; }", "INFEASIBLE",
     "The problem is infeasible.", None),
    # the row under b fixed on: infeasible as written, however wide the box
    ("dvar float x; dvar float y; dvar boolean b; minimize x;\n"
     "subject to { b == 1; b => (x - y >= 5); x - y <= 3; }", "INFEASIBLE", "The problem is infeasible.", None),
    # a point lies only beyond 1e10 (o = 1, s1 - s2 = 3e10, s1 + s2 <= 100):
    # none within the box, and without its rows the model has points
    ("dvar float s1; dvar float s2; dvar boolean o; minimize o;\n"
     "subject to { (o == 1) => (s1 - s2 >= 30000000000); (o == 0) => (s1 - s2 <= -30000000000);\n"
     "  s1 + s2 <= 100; }", "ERROR", "No point was found: the MILP is infeasible within the default "
     "big-M's box (at last 1e+10 wide)",
     "; no point was found within the box (at last 1e+10 wide), and the model is not proven infeasible without it: "
     "declare bounds on these variables"),
]


@pytest.mark.parametrize("model, status, message, box", NO_POINT)
def test_infeasible_only_where_no_box_could_help(tmp_path, model, status, message, box):
    for road, (result, told) in told_on_both_roads(tmp_path, model).items():
        assert result["status"] == status, (road, result)
        assert str(result.get("message", "")).startswith(message), (road, result)
        boxes = [line for line in told if "no bound on the form" in line]
        if box is None:
            assert all("infeasible whatever the box" in line for line in boxes), (road, told)
        else:
            assert boxes and all(line.endswith(box) for line in boxes), (road, told)


# Random models at real sizes (random_bigm): starts in seconds without
# upper bounds, demands in the millions, jobs on one machine, conditions
# that force booleans, strict ones among them; both roads against the
# optimum found by enumerating branches and booleans, each an LP.
@pytest.mark.parametrize("seed", [f"pytest:{k}" for k in range(40)])
def test_random_models_at_real_sizes_agree_with_their_optimum_without_big_m(tmp_path, seed):
    model = random_bigm.generate(seed)
    expected = random_bigm.solve_exactly(model)
    for road, result in random_bigm.both_roads(model.text(), str(tmp_path)).items():
        assert random_bigm.agrees(expected, result), (road, expected, result, model.text())
