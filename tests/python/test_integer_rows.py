"""Rows over integer columns are exact: constants moved across a row and
coefficients of one column merged as the model writes them, sides off an
integer rounded, coefficients without a finite decimal scaled, and integer
columns bounded by whole numbers. Each model is solved on both roads,
`ostrel.solve` and the exported script run as a user runs it; the answers
are worked by hand in the comments."""
import logging

import pytest

from model_files import assert_both_roads_answer, both_roads

X12 = "dvar int x1 in -2..1; dvar int x2 in 2..7; "
PAIR = "dvar int x1 in 0..5; dvar int x2 in 0..5; "
BIG = "int v1 = 4611686018427387904; "
LEAST = "int v1 = -9223372036854775807; "

CASES = {
    # 0.0001*x <= 5.0622 - 5 = 0.0622: x <= 622 (doubles give 0.06219999..., 621)
    "constants_moved_across": (
        "dvar int x in 0..700; maximize x; subject to { 0.0001*x + 5 <= 5.0622; }", None, 622),
    # the same with the constants on one side
    "constants_on_one_side": (
        "dvar int x in 0..700; maximize x; subject to { 0.0001*x + 5 - 5.0622 <= 0; }", None, 622),
    "constants_folded_on_the_right": (
        "dvar int x in 0..700; maximize x; subject to { 0.0001*x <= (5.0622 - 5); }", None, 622),
    # a strict row: 0.0001*x < 0.0623, x <= 622
    "constants_moved_across_a_strict_row": (
        "dvar int x in 0..700; maximize x; subject to { 0.0001*x + 5 < 5.0623; }", None, 622),
    # 0.0054*x <= 0.054: x <= 10
    "constants_moved_across_small_difference": (
        "dvar int x in 0..700; maximize x; subject to { 0.0054*x + 2.22 <= 2.274; }", None, 10),
    # 625*x1 - x2 == 622: x1 = 1, x2 = 3 (the only point)
    "equality_with_constants": (
        X12 + "minimize x2; subject to { 0.0625*x1 - 0.0001*x2 + 5 == 5.0622; }", None, 3),
    "equality_with_constants_under_or": (
        X12 + "dvar boolean b; minimize x2 + b; subject to { b == 0; (0.0625*x1 - 0.0001*x2 + 5 == 5.0622) || b == 1; }",
        None, 3),
    # the merged coefficient is 1e-07: s <= 3 (doubles give 1.0000000005838672e-07 and s = 5)
    "coefficients_merged": (
        "dvar int s in 0..5; maximize s; subject to { 1.0000001*s - s <= 0.0000003; }", None, 3),
    "coefficients_merged_under_implication": (
        "dvar int s in 0..5; dvar boolean b; maximize s; subject to { b == 1; b => 1.0000001*s - s <= 0.0000003; }",
        None, 3),
    # 2.0000001*t <= 6.0000003: t <= 3
    "coefficients_merged_in_a_truth": (
        "dvar int t in 0..5; maximize t; subject to { (1.0000001*t + t <= 6.0000003) == true; }", None, 3),
    # integers beyond 2^53 on both sides: (v - 3) - (v - 5) is 2, not the 0 of doubles
    "big_integers_on_both_sides": (
        BIG + "dvar int x1 in -3..1; maximize 3*x1; subject to { 2*x1 + (v1 - 5) <= v1 - 3; }", None, 3),
    "big_integers_on_both_sides_equal": (
        BIG + "dvar int x1 in -3..1; maximize 3*x1; subject to { 2*x1 + (v1 - 5) == v1 - 3; }", None, 3),
    # x2 >= 8; strict x2 > 8; under || and in a loop (with the data's v1 - i)
    "big_integers_moved_up": (
        BIG + "dvar int x2 in -3..10; minimize x2; subject to { x2 + (v1 - 5) >= v1 + 3; }", None, 8),
    "big_integers_in_a_strict_row": (
        BIG + "dvar int x2 in -3..10; minimize x2; subject to { x2 + (v1 - 5) > v1 + 3; }", None, 9),
    "big_integers_under_or": (
        BIG + "dvar int x2 in -3..10; dvar int y in 0..1; minimize x2;\n"
        "subject to { (x2 + (v1 - 5) >= v1 + 3) || (y >= 2); }", None, 8),
    "big_integers_in_a_loop_from_the_data": (
        "int v1 = ...; range I = 1..3; dvar int x[I] in -9..9;\n"
        "minimize sum(i in I) x[i]; subject to { forall(i in I) x[i] + (v1 - 5) >= v1 - i; }",
        "v1 = 4611686018427387904;", 2 + 3 + 4),
    # (v + 1) - (v - 1) is 2 with v - 1 the least 64-bit integer, which the
    # form meets negated: -2*x1 == 2, x1 = -1; also in a loop
    "least_integer_subtracted": (
        LEAST + "dvar int x1 in -9..9; maximize x1; subject to { -2*x1 == v1 + 1 - (v1 - 1); }", None, -1),
    "least_integer_subtracted_in_a_loop": (
        LEAST + "dvar int x1 in -9..9; maximize x1; subject to { forall(i in 1..2) -2*x1 == v1 + i - (v1 - 1) - i + 1; }",
        None, -1),
    # integer coefficients: the side rounds towards the columns
    "side_rounded_down": (PAIR + "maximize x1 + x2; subject to { x1 + x2 <= 2.9999999; }", None, 2),
    "side_rounded_up": (PAIR + "minimize x1 + x2; subject to { x1 + x2 >= 0.0000001; }", None, 1),
    "equality_off_an_integer": (
        "dvar int x1 in 0..9; dvar int x2 in 0..9; minimize x1; subject to { 2*x1 + 3*x2 == 11.0000005; }",
        None, "INFEASIBLE"),
    # x1[i] + x2[i] <= i: 1 + 2 + 3
    "side_rounded_in_a_loop": (
        "range I = 1..3; dvar int x1[I] in 0..5; dvar int x2[I] in 0..5;\n"
        "maximize sum(i in I) (x1[i] + x2[i]); subject to { forall(i in I) x1[i] + x2[i] <= i + 0.9999999; }",
        None, 6),
    # sides from the data: 2*x[i] <= 5.9999998, 3, 2e-07: 2 + 1 + 0
    "side_rounded_from_the_data": (
        "range I = 1..3; float c[I] = ...; dvar int x[I] in 0..5;\n"
        "maximize sum(i in I) x[i]; subject to { forall(i in I) 2*x[i] <= 2*c[i]; }",
        "c = [2.9999999, 1.5, 0.0000001];", 3),
    # x >= -2.9999999...: x >= -2 (a side scaled in doubles rounds to -3)
    "one_column_scaled_side": (
        "dvar int x in -10..10; minimize x; subject to { 123456789.5*x >= -370370368.4999999; }", None, -2),
    # x2/3: scaled by 3, -6*a2 + x2 == -6.0000003 has no integer point
    "thirds_in_a_plain_row": (
        "dvar int a2 in -5..5; dvar int x2 in -5..5; minimize a2; subject to { -2*a2 + x2/3 == -2.0000001; }",
        None, "INFEASIBLE"),
    # 7*x + 3*y <= 21: y = 7
    "thirds_and_sevenths": (
        "dvar int x in 0..10; dvar int y in 0..10; maximize x + y; subject to { x/3 + y/7 <= 1.0000001; }", None, 7),
    # a side with no finite decimal: 2*x3/3 + 4*x3 == 28/3 is 14*x3 == 28, x3 = 2
    "thirds_on_both_sides": (
        "dvar int x3 in 0..3; maximize x3; subject to { 2*x3/3 + 4*x3 == 28/3; }", None, 2),
    "thirds_on_both_sides_under_or": (
        "dvar int x3 in 0..3; dvar int y in 0..1; maximize x3; subject to { (2*x3/3 + 4*x3 == 28/3) || (y >= 2); }",
        None, 2),
    "thirds_on_both_sides_in_a_filtered_or": (
        "range R = 1..4; dvar int x3 in 0..3; maximize x3;\n"
        "subject to { or(j in R: j % 3 != 0) (2*x3/3 + j*x3 == 28/3); }", None, 2),
    # 14*x1 + 6*x2 == 34: x1 = 2, x2 = 1 (a scale of 1e15 would leave the row as written)
    "thirds_beside_an_integer_coefficient": (
        PAIR + "maximize x1; subject to { 14*x1/3 + 2*x2 == 28/3 + 2; }", None, 2),
    # a side written with its decimals keeps them: 14*x <= 27.99999999999999 is x <= 1
    "thirds_against_a_written_decimal": (
        PAIR + "maximize x1; subject to { 14*x1/3 <= 9.33333333333333; }", None, 1),
    "thirds_equal_to_a_written_decimal": (
        PAIR + "maximize x1; subject to { 14*x1/3 == 9.33333333333333; }", None, "INFEASIBLE"),
    # whole bounds: x1 in 0..1, and b == (x1 >= 1) with b == 0 holds at x1 = 0
    "whole_bounds_under_a_truth": (
        "dvar int x1 in -0.7..1.1; dvar boolean b; minimize x1; subject to { b == (x1 >= 1); b == 0; }", None, 0),
    "whole_bounds_upper": ("dvar int x1 in -0.7..1.1; maximize x1; subject to { x1 >= -5; }", None, 1),
    "whole_bounds_lower": ("dvar int x1 in -0.7..1.1; minimize x1; subject to { x1 <= 5; }", None, 0),
    # no integer lies in 0.2..0.8
    "whole_bounds_empty": ("dvar int x in 0.2..0.8; maximize x; subject to { x >= 0; }", None, "INFEASIBLE"),
    # a float column keeps its fractional bounds
    "float_bounds_kept": ("dvar float y in -0.7..1.1; maximize y; subject to { y >= -5; }", None, 1.1),
}


@pytest.mark.parametrize("model, data, answer", CASES.values(), ids=CASES.keys())
def test_rows_over_integer_columns_are_exact_on_both_roads(tmp_path, model, data, answer):
    assert_both_roads_answer(tmp_path, model, data, answer)


ROW_KEPT = ": the row is written as it is, and the solver's tolerances decide the points near its bound"

WARNED = {
    # 17 decimals: no power of ten up to 1e15, no multiplier up to 1000;
    # 0.1234567891234567*s <= 0.5 holds up to s = 4 (alone on its column
    # the row is the bound s <= 4, from the exact value, and nothing is told)
    "no_exact_scale": (
        "dvar int s in 0..9; dvar int t in 0..1; maximize s - t;\nsubject to {\n"
        "  0.1234567891234567*s + 0.5*t <= 0.5;\n}\n", 4,
        "m.mod:3:3: warning: the form '0.1234567891234567*s + 0.5*t' over integer variables has coefficients that no "
        "power of ten up to 1e15 makes integers exactly" + ROW_KEPT),
    # scaled by 1e15, y would be 1000000000000000*y, which the solver refuses:
    # the row stays as written (x = 10 leaves y <= 1.76)
    "scaled_coefficients_too_large": (
        "dvar int x in 0..10; dvar int y in 0..10; maximize x + y;\nsubject to {\n"
        "  0.123456789012341*x + y <= 3;\n}\n", 11,
        "m.mod:3:3: warning: the form '0.123456789012341*x + y' over integer variables scaled to integers (by 1000000000000000) "
        "has coefficients of 1e15 or more, which the solver does not take" + ROW_KEPT),
}


@pytest.mark.parametrize("model, optimum, warning", WARNED.values(), ids=WARNED.keys())
def test_a_row_without_an_exact_scale_is_kept_and_named(tmp_path, caplog, model, optimum, warning):
    with caplog.at_level(logging.WARNING, logger="ostrel"):
        results = both_roads(tmp_path, model)
    for road, result in results.items():
        assert result["status"] == "OPTIMAL", (road, result)
        assert result["objective_value"] == pytest.approx(optimum, abs=1e-9), road
    told = [r.getMessage().splitlines()[0] for r in caplog.records if "over integer variables" in r.getMessage()]
    assert told and told[0] == f"{tmp_path / warning}", told
