"""Warnings where HiGHS's tolerances can move the answer: a row whose
continuous part is finer than the integrality tolerance relative to its
integer part, and a row or objective whose coefficients span more than the
solver resolves. Each is located at the statement, given on both roads, and
absent where the numbers are of sizes the solver resolves."""

import pytest

from model_files import warnings_of_both_roads

FINE = "finer than the solver's integrality tolerance"
WIDE = "more than the solver resolves"

# (model, the first line of the warning, or None where none is due)
CASES = {
    # HiGHS takes x = 3.999999 as whole, which leaves room for y = 3.3:
    # 5.25 at x = 4, where x = 4 allows y <= 0.5 only (truth 4.35 at x = 3)
    "continuous_part_finer_than_the_tolerance": (
        "dvar int x in 0..6;\ndvar float y in -2.5..3.3;\nmaximize 0.9*x + 0.5*y;\nsubject to {\n"
        "  0.3*x + 1e-7*y <= 1.20000005;\n}\n",
        "m.mod:5:3: warning: a row of this constraint mixes integer and continuous variables, and the coefficient "
        "1e-07 of 'y' is finer than the solver's integrality tolerance (1e-06) relative to the coefficient 0.3 of "
        "the integer variable 'x': a value of 'x' within that tolerance of a whole number can move 'y' by 3, so "
        "the answer may not be exact; scale 'y' or the row"),
    # within the tolerance: x off by 1e-6 moves y by 0.03 at most
    "continuous_part_coarser_than_the_tolerance": (
        "dvar int x in 0..6;\ndvar float y in -2.5..3.3;\nmaximize 0.9*x + 0.5*y;\nsubject to {\n"
        "  0.3*x + 1e-5*y <= 1.20000005;\n}\n", None),
    # a column the bounds fix does not move
    "fixed_continuous_column": (
        "dvar int x in 0..6;\ndvar float y in 2..2;\nmaximize 0.9*x + 0.5*y;\nsubject to {\n"
        "  0.3*x + 1e-7*y <= 1.20000005;\n}\n", None),
    # the named rows of a loop: one warning for the statement
    "in_a_loop": (
        "range I = 1..3;\ndvar int x[I] in 0..6;\ndvar float y[I] in 0..3;\nmaximize sum(i in I) (x[i] + y[i]);\n"
        "subject to {\n  forall(i in I) 0.3*x[i] + 1e-7*y[i] <= 1.2;\n}\n",
        "m.mod:6:3: warning: a row of this constraint mixes integer and continuous variables, and the coefficient "
        "1e-07 of 'y[1]' is finer than the solver's integrality tolerance (1e-06) relative to the coefficient 0.3 "
        "of the integer variable 'x[1]': a value of 'x[1]' within that tolerance of a whole number can move 'y[1]' "
        "by 3, so the answer may not be exact; scale 'y[1]' or the row"),
    "row_of_a_wide_span": (
        "dvar float x in 0..10;\ndvar float y in 0..10;\nmaximize y;\nsubject to {\n  1e12*x - 1.05*y >= -3;\n}\n",
        "m.mod:5:3: warning: a row of this constraint has coefficients from 1.05 ('y') to 1e+12 ('x'), more than "
        "the solver resolves (a ratio of 1e+09): its tolerances can move the answer, which may not be exact; "
        "rescale the variables or tighten their ranges"),
    # a row divided by 1e5 to be taken (1e10*x - y) is told of in the numbers the model writes
    "row_divided_to_be_taken": (
        "dvar float x in 0..10;\ndvar float y in 0..10;\nmaximize y;\nsubject to {\n  1e15*x - 1e5*y >= -3e5;\n}\n",
        "m.mod:5:3: warning: a row of this constraint has coefficients from 100000 ('y') to 1e+15 ('x'), more than "
        "the solver resolves (a ratio of 1e+09): its tolerances can move the answer, which may not be exact; "
        "rescale the variables or tighten their ranges"),
    # the rows of a minimum in the objective
    "minl_in_the_objective": (
        "dvar float x in 0..10;\ndvar float y in 0..30;\nmaximize minl(1e12*x - 1.05*y + 30, y);\n"
        "subject to {\n  x + y <= 40;\n}\n",
        "m.mod:3:1: warning: a row of the objective has coefficients from 1 ('min_value') to 1e+12 ('x'), more "
        "than the solver resolves (a ratio of 1e+09): its tolerances can move the answer, which may not be exact; "
        "rescale the variables or tighten their ranges"),
    "objective_of_a_wide_span": (
        "dvar float x in 0..10;\ndvar float y in 0..30;\nminimize 1e12*x + 1e-3*y;\nsubject to {\n  x + y >= 4;\n}\n",
        "m.mod:3:1: warning: the objective has coefficients from 0.001 ('y') to 1e+12 ('x'), more than the solver "
        "resolves (a ratio of 1e+09): its tolerances can move the answer, which may not be exact; rescale the "
        "variables or tighten their ranges"),
    # the big-M's own warning names the hazard (and the ranges to tighten)
    "big_m_already_warned": (
        "dvar float x in 0..100000000;\ndvar float y in 0..100000000;\ndvar boolean b;\nmaximize x + 1e9*b;\n"
        "subject to {\n  b => x + y < 5;\n}\n", None),
    # a big-M of 1e7 over a continuous form, which no other warning names:
    # b = 0.999999 opens x <= 5 by 10
    "big_m_of_a_continuous_form": (
        "dvar float x in 0..10000000;\ndvar boolean b;\nmaximize x + 100*b;\nsubject to {\n  b => x <= 5;\n}\n",
        "m.mod:5:3: warning: a row of this constraint mixes integer and continuous variables, and the coefficient "
        "1 of 'x' is finer than the solver's integrality tolerance (1e-06) relative to the coefficient 1e+07 of "
        "the integer variable 'b': a value of 'b' within that tolerance of a whole number can move 'x' by 10, so "
        "the answer may not be exact; scale 'x' or the row"),
    # a span of 1e9 and a big-M of 1e6 beside a unit: within what HiGHS resolves
    "spans_the_solver_resolves": (
        "dvar float x in 0..10;\ndvar float y in 0..1000000;\ndvar boolean b;\nminimize 1e9*x + y - b;\n"
        "subject to {\n  1e9*x + y >= 4;\n  b => y >= 5;\n}\n", None),
}


@pytest.mark.parametrize("model, warning", CASES.values(), ids=CASES.keys())
def test_tolerance_warnings_are_located_on_both_roads(tmp_path, caplog, model, warning):
    told = warnings_of_both_roads(tmp_path, caplog, model, FINE, WIDE)
    # once by the solve road and once by the export
    assert told == ([] if warning is None else [warning, warning])
