"""Maxima, minima and truths over decision variables in the objective:
abs(e), max(...)/maxl(...) minimised with a positive weight (or maximised
with a negative one), and min(...)/minl(...) the other way round, are exact
with a column bounding the arguments; a maximum or minimum pulled the other
way also equals one of its arguments, and a truth counts 0 or 1, through
the encoder's binaries; abs(e) pulled the other way is refused at the
term."""
import itertools

import pytest

from logic_harness import capture, check_objective
from model_files import first_error_line, script_optimal, solve_optimal

XY = "dvar float x in 0..3; dvar float y in 0..3;\n"
ABS_REFUSED = ("error: 'abs' of an expression with decision variables here is not supported; it is lowered where a "
               "constraint keeps it down ('abs(e) <= k', 'abs(a) + 2*abs(b) <= k', 'k - abs(e) >= 0', with weights "
               "written as numbers) and in an objective that keeps it down (minimised with a positive weight, or "
               "maximised with a negative one) only")


def abs_weighted(weight, sense):
    """The refusal of an abs that the objective pulls up, naming its weight."""
    return (f"error: 'abs' of an expression with decision variables here has the weight {weight} in the {sense} "
            "objective, which pulls it up: an objective keeps an 'abs' down only with a positive weight when "
            "minimised, or a negative one when maximised")

# least absolute deviations through (1, 1), (2, 3), (3, 2): the best line
# passes through two of the points; (1, 1) and (3, 2) leave 1.5 at (2, 3)
FIT = """
int n = 3; range P = 1..n;
float px[P] = [1, 2, 3]; float py[P] = [1, 3, 2]; float w[P] = [1, 1, 1];
dvar float a in -10..10; dvar float b in -10..10;
minimize sum(p in P) w[p] * abs(py[p] - a - b * px[p]);
"""


@pytest.mark.parametrize(
    "model, optimum",
    [
        (FIT, 1.5),
        (XY + "minimize max(x, y); subject to { x + y >= 4; }", 2.0),
        (XY + "minimize 2 * maxl(x, y) + x; subject to { x + y >= 4; }", 6.0),
        (XY + "maximize minl(x, y); subject to { x + 2 * y <= 6; }", 2.0),
        (XY + "minimize -min(x, y) + y / 4; subject to { x + 2 * y <= 6; }", -1.5),
        # x - |x - 2| is 2x - 2 up to 2, then 2
        (XY + "maximize x - abs(x - 2);", 2.0),
        # |x - 2| / 2 + 3 |x - 1| - 3x over 0..3: -3 at x = 2
        (XY + "minimize abs(x - 2) / 2 + 3 * (abs(x - 1) - x);", -3.0),
        ("dvar float x[1..3] in -5..5; minimize max(i in 1..3) x[i]; subject to { sum(i in 1..3) x[i] == 3; }", 1.0),
        ("dvar int x in -5..5; minimize abs(2 * x - 3);", 1.0),
        # pulled away from the arguments (the maximum is one of them)
        (XY + "minimize minl(x, y) + 1;", 1.0),
        (XY + "maximize x + max(x, y); subject to { x + y <= 4; }", 6.0),
        ("dvar float x[1..3] in -5..5;\nmaximize max(i in 1..3) x[i] - x[2]; subject to { x[2] >= -1; }", 6.0),
        # truths: the cost of the value x takes; 2 at x = 2 (x + y >= 3 with y <= 1)
        ("range I = 1..3; float c[I] = [5, 2, 7]; dvar int x in 1..3; dvar int y in 0..1;\n"
         "minimize sum(i in I) c[i] * (x == i); subject to { x + y >= 3; }", 2.0),
        # through a decision expression, and beside a truth in a constraint
        (XY + "dexpr float d = abs(x - 2); minimize d + y; subject to { (x <= 1) || (y >= 1); }", 1.0),
    ],
)
def test_objective_maxima_and_minima_solve_exactly(tmp_path, model, optimum):
    assert solve_optimal(tmp_path, model) == pytest.approx(optimum, abs=1e-7)
    assert script_optimal(model) == pytest.approx(optimum, abs=1e-7)


def _brute(objective, feasible, sense):
    values = [objective(x, y) for x, y in itertools.product(range(-3, 4), repeat=2) if feasible(x, y)]
    return min(values) if sense == "minimize" else max(values)


@pytest.mark.parametrize(
    "sense, text, objective",
    [
        ("minimize", "abs(x - 2 * y + 1) + 2 * maxl(x, y, 1 - x) - minl(x + y, 2) + 3 * abs(y - 1)",
         lambda x, y: abs(x - 2 * y + 1) + 2 * max(x, y, 1 - x) - min(x + y, 2) + 3 * abs(y - 1)),
        ("maximize", "minl(x + y, 4 - x) - abs(x - y) - max(x, -y) / 2 + 2 * min(y, 1)",
         lambda x, y: min(x + y, 4 - x) - abs(x - y) - max(x, -y) / 2 + 2 * min(y, 1)),
        # pulled away from the arguments, and truths
        ("maximize", "maxl(x, y) - 2 * minl(x, 2 * y) + 3 * (x >= 1) - 4 * (x == y)",
         lambda x, y: max(x, y) - 2 * min(x, 2 * y) + 3 * (x >= 1) - 4 * (x == y)),
        ("minimize", "-maxl(x, 1 - y) + sum(i in -3..3) i * i * (x == i) - 2 * ((x <= 0) && (y >= 1)) + (x != y)",
         lambda x, y: -max(x, 1 - y) + x * x - 2 * (x <= 0 and y >= 1) + (x != y)),
    ],
)
def test_objective_maxima_and_minima_match_brute_force(tmp_path, sense, text, objective):
    model = f"dvar int x in -3..3; dvar int y in -3..3;\n{sense} {text};\nsubject to {{ x + y >= -1; x <= y + 4; }}"
    want = _brute(objective, lambda x, y: x + y >= -1 and x <= y + 4, sense)
    assert solve_optimal(tmp_path, model) == pytest.approx(want, abs=1e-7)


@pytest.mark.parametrize(
    "model, where, message",
    [
        # the objective would pull the column away from the arguments
        (XY + "maximize abs(x - 2);", "2:10", abs_weighted(1, "maximised")),
        (XY + "minimize y - 2 * abs(x - 2);", "2:18", abs_weighted(-2, "minimised")),
        # a weight from the data, named as it is there
        ("float w[1..2] = [1, -1.5]; dvar float x in 0..3;\nminimize sum(i in 1..2) w[i] * abs(x - i);", "2:32",
         abs_weighted(-1.5, "minimised")),
        # not a maximum of linear terms
        (XY + "minimize abs(abs(x) - 1);", "2:10", ABS_REFUSED),
        (XY + "minimize maxl(abs(x), y);", "2:15", ABS_REFUSED),
        (XY + "minimize abs(x) * y;", "2:17",
         "error: a quadratic term (a product of two expressions that both hold decision variables) is not supported"),
        # in a constraint only where the row keeps it down
        (XY + "minimize x; subject to { abs(x - 1) >= 1; }", "2:26", ABS_REFUSED),
        (XY + "minimize x; subject to { abs(x - 1) + abs(y) == 1; }", "2:26", ABS_REFUSED),
        (XY + "minimize x; subject to { 3 - abs(x - 1) + 2 * abs(y) >= 1; }", "2:47", ABS_REFUSED),
        ("float w = 1;\n" + XY + "minimize x; subject to { w * abs(x - 1) <= 1; }", "3:30", ABS_REFUSED),
        # also behind an aggregate over decision variables (the generator met the abs and named its node kind)
        ("dvar float x[1..3] in -5..5;\nminimize x[1]; subject to { max(i in 1..3) abs(x[i]) <= 2; }", "2:44",
         ABS_REFUSED),
    ],
)
def test_other_uses_are_refused_at_the_term(tmp_path, model, where, message):
    assert first_error_line(tmp_path, model) == f"m.mod:{where}: {message}"


# Exact at every point, not only at the optimum: the auxiliary columns leave
# the objective one value, whichever way the solver pushes it (columns with
# fractional values, a negative domain, wide ranges).
@pytest.mark.parametrize(
    "model, value, domains",
    [
        ("dvar int x in -3..3; dvar int y in -3..3;\n"
         "maximize maxl(x, y) - 2 * minl(x, 2 * y) + 3 * (x >= 1) - 4 * (x == y);",
         lambda p: max(p["x"], p["y"]) - 2 * min(p["x"], 2 * p["y"]) + 3 * (p["x"] >= 1) - 4 * (p["x"] == p["y"]),
         {"x": range(-3, 4), "y": range(-3, 4)}),
        ("range I = 1..3; float c[I] = [5.5, -2, 7]; dvar int x in 0..4;\nminimize sum(i in I) c[i] * (x == i);",
         lambda p: {1: 5.5, 2: -2, 3: 7}.get(p["x"], 0), {"x": range(5)}),
        ("dvar float x in -1e5..1e6; dvar float y in -1e5..1e6;\nminimize minl(x, y) - 2.5 * (x <= y);",
         lambda p: min(p["x"], p["y"]) - 2.5 * (p["x"] <= p["y"]),
         # x > y by less than the strict margin (22 over this range) counts as neither
         {"x": [-1e5, -0.5, 0, 50.25, 1e6], "y": [-1e5, 0, 50.25, 1e6]}),
    ],
)
def test_objective_truths_and_extremes_are_exact_at_every_point(model, value, domains):
    check_objective(model, value, domains)


def test_objective_truths_take_the_binaries_the_constraints_made():
    rows = "subject to { (x == 2) + (x == 3) >= 1; }"
    with_truth = capture(f"dvar int x in 0..3;\nminimize 5 * (x == 2) + x;\n{rows}")
    without = capture(f"dvar int x in 0..3;\nminimize x;\n{rows}")
    assert with_truth.var_names == without.var_names
    assert with_truth.c[0] == 1 and sum(with_truth.c) == 6
