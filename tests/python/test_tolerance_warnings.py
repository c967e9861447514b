"""Warnings from evidence, not from shape. A sound model whose numbers
spread wide (capacities in the millions beside unit flows, a big-M above 1e6,
an objective from 0.0008 to 2.5e6, a row over integers scaled to large
integers) raises no warning on either road and keeps its optimum; a MILP's
answer that the tolerances would have moved is caught by its certificate and
solved again, with no warning where the second answer is certified."""
import logging

import pytest

from model_files import both_roads

# (model, the optimum on both roads)
SOUND = {
    # Flow <= Demand*Open and sum Flow <= Capacity*Open in the millions: the
    # optimum is exact (open 2 and 3: 300000 + 100000 fixed, 19000 shipped)
    "facility_location_in_millions": (
        "range F = 1..3; range C = 1..4;\n"
        "float Capacity[F] = [2000000, 3000000, 1500000];\nfloat Fixed[F] = [250000, 300000, 100000];\n"
        "float Demand[C] = [700000, 900000, 400000, 1100000];\n"
        "float Cost[F][C] = [[0.01, 0.02, 0.015, 0.01], [0.005, 0.004, 0.006, 0.005], [0.02, 0.01, 0.01, 0.02]];\n"
        "dvar boolean Open[F];\ndvar float+ Flow[F][C];\n"
        "minimize sum(f in F) Fixed[f] * Open[f] + sum(f in F, c in C) Cost[f][c] * Flow[f][c];\n"
        "subject to {\n"
        "  forall(c in C) sum(f in F) Flow[f][c] == Demand[c];\n"
        "  forall(f in F) sum(c in C) Flow[f][c] <= Capacity[f] * Open[f];\n"
        "  forall(f in F, c in C) Flow[f][c] <= Demand[c] * Open[f];\n}\n",
        None),
    # an explicit big-M of 1e7 over a continuous column
    "explicit_big_m_above_a_million": (
        "dvar float x in 0..10000000;\ndvar boolean b;\nmaximize x + 100*b;\nsubject to {\n"
        "  x <= 5 + 10000000*(1 - b);\n}\n",
        10000000.0),
    # the big-M the implication needs: 1e7 for a continuous form
    "big_m_of_a_continuous_form": (
        "dvar float x in 0..10000000;\ndvar boolean b;\nmaximize x + 100*b;\nsubject to {\n  b => x <= 5;\n}\n",
        10000000.0),
    "objective_from_0_0008_to_2_5e6": (
        "dvar float x in 0..10;\ndvar float y in 0..30;\ndvar int n in 0..4;\n"
        "minimize 2500000*n + 0.0008*y - x;\nsubject to {\n  x + y >= 4 + n;\n  x <= 3;\n}\n",
        0.0008 - 3),
    "row_of_a_wide_span": (
        "dvar float x in 0..10;\ndvar float y in 0..10;\nmaximize y;\nsubject to {\n  1e12*x - 1.05*y >= -3;\n}\n",
        10.0),
    # a form over integers scaled to the integer row 4468082*s - 1604583*t
    "integer_scaled_row": (
        "dvar int s in 0..50;\ndvar int t in 0..50;\nmaximize s + t;\nsubject to {\n"
        "  0.4468082*s - 0.1604583*t <= 0.5;\n  t <= 40;\n}\n",
        55.0),
    # HiGHS takes x = 3.999999 as whole, which leaves room for y = 3.3: 5.25;
    # the polish (x = 4, y = 0.5) lies beyond the gap of that bound, and the
    # tight tolerance answers the truth 4.35 at x = 3
    "continuous_part_finer_than_the_tolerance": (
        "dvar int x in 0..6;\ndvar float y in -2.5..3.3;\nmaximize 0.9*x + 0.5*y;\nsubject to {\n"
        "  0.3*x + 1e-7*y <= 1.20000005;\n}\n",
        4.35),
}


def facility_truth():
    """Every set of open sites, an LP each."""
    import itertools

    from scipy.optimize import linprog
    cap, fixed = [2e6, 3e6, 1.5e6], [250000, 300000, 100000]
    demand = [700000, 900000, 400000, 1100000]
    cost = [[0.01, 0.02, 0.015, 0.01], [0.005, 0.004, 0.006, 0.005], [0.02, 0.01, 0.01, 0.02]]
    best = None
    for opened in itertools.product((0, 1), repeat=3):
        c = [cost[f][k] for f in range(3) for k in range(4)]
        a_eq = [[1.0 if k == j else 0.0 for f in range(3) for k in range(4)] for j in range(4)]
        a_ub = [[1.0 if g == f else 0.0 for g in range(3) for k in range(4)] for f in range(3)]
        bounds = [(0, demand[k] * opened[f]) for f in range(3) for k in range(4)]
        lp = linprog(c, A_ub=a_ub, b_ub=[cap[f] * opened[f] for f in range(3)], A_eq=a_eq, b_eq=demand,
                     bounds=bounds, method="highs")
        if lp.status == 0:
            total = lp.fun + sum(fixed[f] * opened[f] for f in range(3))
            best = total if best is None else min(best, total)
    return best


@pytest.mark.parametrize("model, optimum", SOUND.values(), ids=SOUND.keys())
def test_sound_models_raise_no_warning_and_keep_their_optimum(tmp_path, caplog, capsys, model, optimum):
    if optimum is None:
        optimum = facility_truth()
    with caplog.at_level(logging.WARNING, logger="ostrel"):
        results = both_roads(tmp_path, model)
    for road, result in results.items():
        assert result["status"] == "OPTIMAL", (road, result)
        assert result["objective_value"] == pytest.approx(optimum, rel=1e-9, abs=1e-9), road
    assert [r.getMessage() for r in caplog.records] == []
    # nor does the script print one
    assert "warning" not in capsys.readouterr().out.lower()


def test_the_step_that_gave_the_answer_is_logged_on_both_roads(tmp_path, caplog):
    """Certified at HiGHS's own tolerances, or only at the tight one."""
    steps = {}
    for name in ("facility_location_in_millions", "continuous_part_finer_than_the_tolerance"):
        caplog.clear()
        with caplog.at_level(logging.DEBUG, logger="ostrel"):
            both_roads(tmp_path, SOUND[name][0])
        steps[name] = [r.getMessage() for r in caplog.records if r.getMessage().startswith("the MILP's answer")]
    assert steps["facility_location_in_millions"] == ["the MILP's answer is certified at HiGHS's own tolerances"] * 2
    assert steps["continuous_part_finer_than_the_tolerance"] == [
        "the MILP's answer is certified at the tight integrality tolerance (1e-09), the one at HiGHS's own "
        "tolerances was not"] * 2


# A row entry HiGHS takes as 0 beside larger ones is a number it certainly
# mishandles: told at its statement, on both roads.
def test_a_row_entry_highs_takes_as_zero_is_told(tmp_path, caplog):
    from model_files import warnings_of_both_roads
    model = "dvar float x in -3..3;\ndvar float y in 0..1;\nminimize x;\nsubject to {\n  1e-10*x + y >= 0;\n}\n"
    warning = ("m.mod:5:3: warning: a row of this constraint has coefficients from 1e-10 ('x') to 1 ('y'), more than "
               "the solver resolves (a ratio of 1e+09): its tolerances can move the answer, which may not be exact; "
               "rescale the variables or tighten their ranges")
    assert warnings_of_both_roads(tmp_path, caplog, model, "more than the solver resolves") == [warning, warning]
