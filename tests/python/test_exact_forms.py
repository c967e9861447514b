"""The numbers of a linear form exact from what the model or the data writes
to the row handed to the solver: rows whose columns cancel are comparisons
of numbers, constants whose combination needs more than 16 digits, truths
used as 0/1 values beside constants, integers inside sums, brackets times a
factor and `dexpr`s, and coefficients the solver does not take. Each model
is solved on both roads, `ostrel.solve` and the exported script run as a
user runs it; the optima are worked by hand in the comments."""

import pytest

from ostrel.ostrel_core import OPLError

from model_files import (assert_both_roads_answer, both_roads, first_error_line, script_result, told_on_both_roads,
                         warnings_of_both_roads)

B = "9007199254740992"  # 2^53
B1 = "9007199254740993"  # 2^53 + 1, no double
V = "9007199254740995"

CASES = {
    # the bound read from the row is the row's own side, 0.3
    "bound_read_from_a_cancelling_side": (
        "float M = 1e12; dvar float x in -10..10; minimize x; subject to { x == M - (M - 0.3); }", None, 0.3),
    # rows with no column left: 0 <= -1e-7, 0 == 1e-6, 0 <= 1e-9 - 1e-7 are false
    "cancelled_coefficients_false": (
        "dvar int x in 0..3; minimize x; subject to { 0.1*x + 0.2*x - 0.3*x <= -0.0000001; }", None, "INFEASIBLE"),
    "column_less_itself_false": (
        "dvar int x in 0..3; minimize x; subject to { x - x == 0.000001; }", None, "INFEASIBLE"),
    "zero_quotients_from_the_data_false": (
        "int N[1..2] = ...; int D[1..2] = ...; dvar int x[1..2] in 0..3; minimize sum(i in 1..2) x[i];\n"
        "subject to { sum(i in 1..2) (N[i] div D[i])*x[i] + 1e-7 <= 1e-9; }",
        "N = [1, 2];\nD = [3, 5];\n", "INFEASIBLE"),
    # 0 < 1e-9 holds: the row is left out
    "column_less_itself_strict_true": (
        "dvar int x in 0..3; maximize x; subject to { x - x < 0.000000001; }", None, 3),
    # in a loop (the compiled road): the row of i = 2 cancels and 0 <= -1e-7 is false
    "cancelled_row_in_a_loop": (
        "float a[1..2] = ...; dvar float x in 0..3; minimize x;\n"
        "subject to { forall(i in 1..2) a[i]*x - 0.5*x <= i - 2 - 0.0000001; }",
        "a = [1.5, 0.5];\n", "INFEASIBLE"),
    # constants past 16 digits: x >= 1 + 1e-16 over an integer is x >= 2
    "constant_past_16_digits": (
        "dvar int x in 0..3; minimize x; subject to { -x + 1e-16 <= -1; }", None, 2),
    "integer_equality_off_by_1e-7": (
        "dvar int x in 0..3; minimize x; subject to { 3e12*x + 1e-7 == 6e12; }", None, "INFEASIBLE"),
    "large_coefficient_small_constant": (
        "dvar int x in 0..3; minimize x; subject to { -1e10*x + 1e-7 <= -1e10; }", None, 2),
    "constant_past_16_digits_under_or": (
        "dvar int x in 0..3; dvar int y in 0..1; minimize x; subject to { (-x + 1e-16 <= -1) || (y >= 2); }",
        None, 2),
    "constant_past_16_digits_in_a_loop": (
        "dvar int x[1..2] in 0..3; minimize sum(i in 1..2) x[i];\n"
        "subject to { forall(i in 1..2) -x[i] + 1e-16 <= -i; }", None, 5),
    # truths as 0/1 values beside constants: 0.05*x + 5 <= 5.1 holds up to x = 2
    "truth_weighted_in_the_objective": (
        "dvar int x in 0..5; maximize x + 10*(0.05*x + 5 <= 5.1); subject to { }", None, 12),
    "truths_counted_in_a_row": (
        "dvar int x in 0..5; minimize x; subject to { (0.05*x + 5 <= 5.1) + (x >= 2) >= 2; }", None, 2),
    # integers inside a bracket times a factor, a sum and a dexpr
    "bracket_times_one": (
        f"int v = {V}; dvar float x in -50..50; minimize x; subject to {{ 1 * (x + v) >= {V}; }}", None, 0),
    "bracket_times_two_over_an_integer": (
        f"int v = {B1}; dvar int x in -50..50; minimize x; subject to {{ 2 * (x + v) >= 2 * {B}; }}", None, -1),
    "integer_inside_a_sum": (
        f"int v = {B1}; dvar float x[1..1] in -50..50; minimize x[1];\n"
        f"subject to {{ sum(i in 1..1) (x[i] + v) >= {B}; }}", None, -1),
    "integer_inside_a_sum_in_a_loop": (
        f"int v = {B1}; dvar float x[1..2] in -50..50; minimize x[1] + x[2];\n"
        f"subject to {{ forall(j in 1..2) sum(i in j..j) (x[i] + v) >= {B}; }}", None, -2),
    "integer_inside_a_dexpr": (
        f"int v = {B1}; dvar float x in -50..50; dexpr float e = x + v; minimize x; subject to {{ e >= {B}; }}",
        None, -1),
    # the objective's constant: 2 * (2^53 + 1) - 2 * 2^53 = 2, at x = -5, -5
    "integer_inside_a_sum_in_the_objective": (
        f"int v = {B1}; dvar float x[1..2] in -5..5; minimize sum(i in 1..2) (x[i] + v) - 2*{B}; subject to {{ }}",
        None, -8),
    # coefficients no double holds: v*x - (v - 1)*x is 1*x (doubles make it 0*x), so x >= 1
    "coefficients_past_2_53_int_column": (
        f"int v = {B1}; dvar int x in 0..3; minimize x; subject to {{ v*x - {B}*x >= 1; }}", None, 1),
    "coefficients_past_2_53_float_column": (
        f"int v = {B1}; dvar float x in 0..3; minimize x; subject to {{ v*x - (v-1)*x >= 1; }}", None, 1),
    "coefficients_past_2_53_on_both_sides": (
        f"int v = {B1}; dvar int x in 0..3; minimize x; subject to {{ v*x >= (v-1)*x + 1; }}", None, 1),
    # v*(x - 1) - (v-1)*x >= -v + 1 is x >= 1
    "coefficients_past_2_53_from_a_bracket": (
        f"int v = {B1}; dvar int x in 0..3; minimize x; subject to {{ v*(x - 1) - (v-1)*x >= -v + 1; }}", None, 1),
    # the compiled road meets them in a loop over data, and inside a sum
    "coefficients_past_2_53_in_a_loop": (
        "int a[1..2] = ...; dvar float x[1..2] in 0..3; minimize sum(i in 1..2) x[i];\n"
        "subject to { forall(i in 1..2) a[i]*x[i] - (a[i]-1)*x[i] >= 1; }", f"a = [{B1}, {B1}];\n", 2),
    "coefficients_past_2_53_in_a_sum": (
        f"int v = {B1}; dvar int x[1..2] in 0..3; minimize sum(i in 1..2) x[i];\n"
        f"subject to {{ sum(i in 1..2) (v*x[i] - (v-1)*x[i]) >= 2; }}", None, 2),
    "coefficients_past_2_53_in_the_objective": (
        f"int v = {B1}; dvar int x in 1..3; minimize v*x - (v-1)*x; subject to {{ }}", None, 1),
    "coefficients_past_2_53_in_an_objective_sum": (
        "int a[1..2] = ...; dvar int x[1..2] in 1..3; minimize sum(i in 1..2) (a[i]*x[i] - (a[i]-1)*x[i]);\n"
        "subject to { }", f"a = [{B1}, {B1}];\n", 2),
    # a row on one column is its bound, divided by the exact coefficient: v*x >= v is x >= 1
    "coefficient_past_2_53_alone_is_a_bound": (
        f"int v = {B1}; dvar int x in 0..3; minimize x; subject to {{ v*x >= v; }}", None, 1),
    "coefficient_past_2_53_alone_equality": (
        f"int v = {B1}; dvar int x in 0..3; minimize x; subject to {{ v*x == v; }}", None, 1),
    "coefficients_past_2_53_under_or": (
        f"int v = {B1}; dvar int x in 0..3; minimize x; subject to {{ (v*x - (v-1)*x >= 1) || (x >= 3); }}", None, 1),
    # coefficients of 1e15 and more: a row on one column is its bound, others divided by a power of ten
    "coefficient_1e15_integer_column": (
        "dvar int x in 0..10; minimize x; subject to { 1e15*x >= 3e15; }", None, 3),
    "coefficient_1e15_float_column": (
        "dvar float x in 0..10; minimize x; subject to { 1e15*x >= 3e15; }", None, 3),
    "coefficient_1e15_rounded_bound": (
        "dvar int x in 0..10; minimize x; subject to { -1e15*x <= -2.5e15; }", None, 3),
    # 2e14*x + y >= 3e14: x = 2, y = 0
    "coefficient_2e15_beside_another": (
        "dvar int x in 0..10; dvar int y in 0..10; minimize x + y; subject to { 2e15*x + 10*y >= 3e15; }", None, 2),
    # ... and so are the rows of truths and their big-M: x >= 3 under the truth
    "coefficient_1e15_under_an_implication": (
        "dvar float x in 0..10; dvar boolean b; minimize x; subject to { b == 1; b => 1e15*x >= 3e15; }", None, 3),
    "coefficient_1e15_under_an_implication_integer": (
        "dvar int x in 0..10; dvar boolean b; minimize x; subject to { b == 1; b => 1e15*x >= 3e15; }", None, 3),
    "coefficient_1e15_under_or": (
        "dvar float x in 0..10; minimize x; subject to { (1e15*x >= 3e15) || (x >= 5); }", None, 3),
    "coefficient_1e15_equality_under_or": (
        "dvar float x in 0..10; minimize x; subject to { (1e15*x == 3e15) || (x >= 5); }", None, 3),
    # divided as far as it stays exact, !(x > 3): the negation of a strict
    # comparison is exact
    "coefficient_1e15_negated": (
        "dvar float x in 0..10; maximize x; subject to { !(1e15*x > 3e15); }", None, 3.0),
    "coefficient_2e15_beside_another_under_or": (
        "dvar float x in 0..10; dvar float y in 0..10; minimize x + y;\n"
        "subject to { (2e15*x + 10*y >= 3e15) || (x >= 5); }", None, 1.5),
    # quotients a form makes are exact: x/3 - 0.333333333333333*x is x/3e15, so x >= 0
    "third_beside_its_decimal": (
        "dvar float x in -3..3; minimize x; subject to { x/3 - 0.333333333333333*x >= 0; }", None, 0),
    "third_beside_its_decimal_int_column": (
        "dvar int x in -3..3; minimize x; subject to { x/3 - 0.333333333333333*x >= 0; }", None, 0),
    "third_of_a_bracket": (
        "dvar float x in -3..3; dvar float y in -3..3; minimize x + y;\n"
        "subject to { (x + y)/3 - 0.333333333333333*x - 0.333333333333333*y >= 0; }", None, 0),
    "divided_by_a_parameter": (
        "int k = 7; dvar float x in -3..3; minimize x; subject to { x/k - 0.142857142857143*x <= 0; }", None, 0),
    "third_in_a_loop": (
        "dvar float x[1..2] in -3..3; minimize x[1] + x[2];\n"
        "subject to { forall(i in 1..2) x[i]/3 - 0.333333333333333*x[i] >= 0; }", None, 0),
    "third_in_a_sum": (
        "dvar float x[1..2] in -3..3; minimize x[1] + x[2];\n"
        "subject to { sum(i in 1..2) x[i]/3 - sum(i in 1..2) 0.333333333333333*x[i] >= 0; }", None, 0),
    # under a minus and times a factor: -x/3e15 <= 0 and -2x/3e15 <= 0 are x >= 0
    "third_under_a_minus_and_a_factor_in_a_loop": (
        "dvar float x[1..2] in -3..3; minimize x[1] + x[2];\n"
        "subject to { forall(i in 1..2) { -(x[i]/3) + 0.333333333333333*x[i] <= 0;\n"
        "  x[i]/3*2 - 0.666666666666667*x[i] <= 0; } }", None, 0),
    "third_as_a_truth_set_to_1": (
        "dvar int x in -3..3; dvar boolean b; minimize x;\n"
        "subject to { b == (x/3 - 0.333333333333333*x >= 0); b == 1; }", None, 0),
    # an objective of one exact coefficient no double holds (it recursed without end)
    "third_in_the_objective": (
        "dvar float x in 0..3; maximize x/3; subject to { }", None, 1),
    "coefficient_past_2_53_alone_in_the_objective": (
        f"int v = {B1}; dvar float x in 0..1; maximize v*x; subject to {{ }}", None, float(B)),
    "third_under_or": (
        "dvar float x in -3..3; minimize x; subject to { (x/3 - 0.333333333333333*x >= 0) || (x >= 5); }",
        None, 0),
    # the constant of a quotient is exact too: (x + 1)/3 >= 1/3 + 1e-16 is x >= 3e-16, x >= 1 over an integer
    "constant_of_a_third_over_an_integer": (
        "dvar int x in 0..3; minimize x; subject to { (x + 1)/3 >= 0.333333333333333 + 0.0000000000000004; }",
        None, 1),
    "third_equality_over_an_integer": (
        "dvar int x in -3..3; minimize x; subject to { x/3 - 0.333333333333333*x == 0; }", None, 0),
    # a row of coefficients the solver drops (1e-9 and less) reaches it raised by a power of ten
    "coefficient_below_the_solver_s_smallest": (
        "dvar float x in -3..3; minimize x; subject to { 0.0000000001*x >= 0; }", None, 0),
    # a quotient that is a short decimal stays one, and cancels exactly: 0 >= 0 holds
    "quarter_cancels": (
        "dvar float x in -3..3; minimize x; subject to { x/4 - 0.25*x >= 0; }", None, -3),
    "tenth_in_a_loop_cancels": (
        "dvar float x[1..2] in -3..3; minimize x[1] + x[2];\n"
        "subject to { forall(i in 1..2) (3*x[i])/10 - 0.3*x[i] >= 0; }", None, -6),
}


@pytest.mark.parametrize("model, data, answer", CASES.values(), ids=CASES.keys())
def test_forms_are_exact_on_both_roads(tmp_path, model, data, answer):
    assert_both_roads_answer(tmp_path, model, data, answer)


def test_a_false_row_without_columns_is_visible_in_the_script():
    from ostrel import OPLCompiler
    _, script, _ = OPLCompiler().compile_model(
        "dvar int x in 0..3; minimize x; subject to { x - x == 0.000001; }")
    assert "# a row with no column left is 0 == 1e-06, which does not hold: the model is infeasible" in script


# the compiled road writes the row of i = 1 (0 <= -1e-7), meets the infinite
# side of i = 2, takes its rows back and leaves the loop to the general road
REDONE_LOOP = ("float a[1..2] = [0.5, 1.5]; float c[1..2] = [-0.0000001, infinity]; dvar float x in 0..3;\n"
               "minimize x; subject to { forall(i in 1..2) a[i]*x - 0.5*x <= c[i]; }")


def test_a_false_row_without_columns_is_written_once_when_a_loop_is_redone(tmp_path):
    from ostrel import OPLCompiler
    _, script, _ = OPLCompiler().compile_model(REDONE_LOOP)
    assert script.count("# a row with no column left is 0 <= -1e-07, which does not hold") == 1
    for road, result in both_roads(tmp_path, REDONE_LOOP).items():
        assert result["status"] == "INFEASIBLE", (road, result)


@pytest.mark.parametrize("row, message", [
    # dividing by 10 leaves 1e-10, which the solver drops
    ("1e15*x + 1e-9*y >= 1",
     "m.mod:2:3: error: the coefficient 1e+15 of 'x' is 1e15 or more, which the solver does not take, and dividing "
     "the row by 1e1 would make the coefficient 1e-09 of 'y' smaller than the solver keeps (1e-9)"),
    # 2e14*x + 0.1*y: the solver's doubles hold no 0.1
    ("2e15*x + y >= 3e15",
     "m.mod:2:3: error: the coefficient 2e+15 of 'x' is 1e15 or more, which the solver does not take, and dividing "
     "the row by 1e1 would make the coefficient 1 of 'y' 0.1, which a double does not hold exactly"),
    ("1e15*x + y/3 >= 1",
     "m.mod:2:3: error: the coefficient 1e+15 of 'x' is 1e15 or more, which the solver does not take, and the row "
     "cannot be divided by a power of ten exactly: the coefficient 0.3333333333333333 of 'y' is no short decimal"),
    # the same under a truth, its row negated to <= (the numbers are named as written)
    ("(2e15*x + y >= 3e15) || (x >= 5)",
     "m.mod:2:3: error: the coefficient 2e+15 of 'x' is 1e15 or more, which the solver does not take, and dividing "
     "the row by 1e1 would make the coefficient 1 of 'y' 0.1, which a double does not hold exactly"),
    ("y == 1 => 1e15*x >= 1",
     "m.mod:2:3: error: the coefficient 1e+15 of 'x' is 1e15 or more, which the solver does not take, and dividing "
     "the row by 1e1 would make its side 1 a number a double does not hold exactly"),
])
def test_coefficients_the_solver_refuses_are_located_errors(tmp_path, row, message):
    model = f"dvar float x in 0..10; dvar float y in 0..10; minimize x;\nsubject to {{\n  {row};\n}}\n"
    model = model.replace("minimize x;\n", "minimize x; ")
    assert first_error_line(tmp_path, model) == message


@pytest.mark.parametrize("model, message", [
    # 1e14*y + x == 99999999999999.99 is no row of doubles
    ("dvar int x in -200..200; dvar int y in 0..2; minimize x;\nsubject to { 1e16*y + 100*x == 9999999999999999; }",
     "m.mod:2:14: error: the coefficient 1e+16 of 'y' is 1e15 or more, which the solver does not take, and dividing "
     "the row by 1e2 would make its side 9999999999999999 a number a double does not hold exactly"),
    # a big-M of 1e15 or more: 1e9*x reaches 1e16 with the truth off
    ("dvar float x in 0..1e7; maximize x;\nsubject to { (1e9*x <= 3) || (x >= 5); }",
     "m.mod:2:14: error: this logical constraint needs a big-M of 1e+16 for the form '1e+09*x', 1e15 or more, which "
     "the solver does not take: tighten the bounds of 'x' (now 0..1e+07)"),
    # a coefficient no double holds beside another column: no power of ten divides it exactly
    (f"int v = {B1}; dvar float x in 0..3; dvar float y in 0..3; minimize x;\nsubject to {{ v*x + 10*y >= v; }}",
     f"m.mod:2:14: error: the coefficient {B1} of 'x' is 1e15 or more, which the solver does not take, and the row "
     f"cannot be divided by a power of ten exactly: the coefficient {B1} of 'x' is no short decimal"),
    # an int-typed product of coefficients past 64 bits, in a row and in the objective
    ("int v = 4611686018427387904; dvar int x in 0..3; minimize x;\nsubject to { (v*x)*v >= 1; }",
     "m.mod:2:14: error: integer overflow in '*': 4611686018427387904 * 4611686018427387904 is beyond 64 bits"),
    ("int v = 4611686018427387904; dvar int x in 0..3;\nminimize v*(v*x + 1); subject to { }",
     "m.mod:2:1: error: integer overflow in '*': 4611686018427387904 * 4611686018427387904 is beyond 64 bits"),
    # a form divided to be taken is named as the model writes it
    ("dvar float x in 0..1e12; dvar int z in 0..1; maximize x;\nsubject to { (1e15*x + 2e15*z <= 3e15) || (z == 1); }",
     "m.mod:2:14: error: this logical constraint needs a big-M of 1e+12 for the form '1e15*x + 2e15*z' (as "
     "'x + 2*z'), more than the solver can resolve beside its coefficients (at most 1e+09 times the largest, 2): "
     "tighten the bounds of 'x' (now 0..1e+12)"),
    # integers of the objective past 64 bits
    (f"int v = 9223372036854775807; dvar float x in 0..5;\nminimize x + sum(i in 1..2) v; subject to {{ }}",
     "m.mod:2:1: error: integer overflow in '+': 9223372036854775807 + 9223372036854775807 is beyond 64 bits, "
     "at i = 2"),
])
def test_forms_that_cannot_be_exact_are_located_errors(tmp_path, model, message):
    assert first_error_line(tmp_path, model) == message


MAX = "9223372036854775807"  # 2^63 - 1
HALF = "4611686018427387905"  # 2^62 + 1: twice it passes 64 bits
LEAST = "int m = -9223372036854775807 - 1; "

# Integers the model writes stay integers inside a form, over float columns
# as over integer ones: + - * of two of them past 64 bits is refused at that
# step (a string: the first line of the error, on both roads). A float
# beside an integer (a float parameter, even one written as an integer, a
# decimal, a quotient) is a float's arithmetic, exact and never refused (a
# number: the optimum).
INTEGERS_IN_FORMS = {
    "row": (f"int v = {MAX}; dvar float x in 0..10; minimize x;\nsubject to {{ x + v + 1 <= 10; }}",
            f"m.mod:2:14: error: integer overflow in '+': {MAX} + 1 is beyond 64 bits"),
    "row_in_a_loop": (
        f"int v = {MAX}; dvar float x[1..2] in 0..10; minimize x[1];\n"
        f"subject to {{ forall(i in 1..2) x[i] + v + i <= 10; }}",
        f"m.mod:2:32: error: integer overflow in '+': {MAX} + 1 is beyond 64 bits, at i = 1"),
    # an element the evaluator reads (keyed by a text)
    "element_of_an_int_array": (
        f'{{string}} S = {{"a"}}; int a[S] = [{MAX}]; dvar float x in 0..10; minimize x;\n'
        f'subject to {{ x + a["a"] + 1 <= 10; }}',
        f"m.mod:2:14: error: integer overflow in '+': {MAX} + 1 is beyond 64 bits"),
    "dexpr": (f"int v = {MAX}; dvar float x in 0..10; dexpr float e = x + v; minimize x;\n"
              f"subject to {{ e + 1 <= 10; }}",
              f"m.mod:2:14: error: integer overflow in '+': {MAX} + 1 is beyond 64 bits"),
    # back within 64 bits at the end: still refused where it passed
    "objective": (f"int v = {MAX}; dvar float x in 0..10;\nminimize x + v + 1 - v;",
                  f"m.mod:2:1: error: integer overflow in '+': {MAX} + 1 is beyond 64 bits"),
    # the objective's parts beside a sum: its constant 2, then v
    "objective_beside_a_sum": (f"int v = {MAX}; dvar float x in 0..10;\nminimize v + sum(i in 1..1) (x + 2);",
                               f"m.mod:2:1: error: integer overflow in '+': 2 + {MAX} is beyond 64 bits"),
    "bracket_times_two": (f"int v = {HALF}; dvar float x in -10..10; minimize x;\nsubject to {{ 2*(x + v) >= 0; }}",
                          f"m.mod:2:14: error: integer overflow in '*': 2 * {HALF} is beyond 64 bits"),
    "bracket_times_two_over_an_integer_column": (
        f"int v = {HALF}; dvar int x in -10..10; minimize x;\nsubject to {{ 2*(x + v) >= 0; }}",
        f"m.mod:2:14: error: integer overflow in '*': 2 * {HALF} is beyond 64 bits"),
    # (the factor reaches the row inside the sum)
    "sum_times_two": (
        f"int v = {HALF}; dvar float x[1..2] in -10..10; minimize x[1];\n"
        f"subject to {{ 2*sum(i in 1..2) (x[i] + v) >= 0; }}",
        f"m.mod:2:14: error: integer overflow in '*': 2 * {HALF} is beyond 64 bits, at i = 1"),
    # -m is 2^63, on either side of a row and in the objective
    "less_the_least_in_the_objective": (f"{LEAST}dvar float x in -10..10;\nminimize x - m;",
                                        "m.mod:2:1: error: integer overflow in '-': -(-9223372036854775808) is "
                                        "beyond 64 bits"),
    "less_the_least_on_the_right": (f"{LEAST}dvar float x in -10..10; minimize x;\nsubject to {{ 5 >= x - m; }}",
                                    "m.mod:2:14: error: integer overflow in '-': -(-9223372036854775808) is "
                                    "beyond 64 bits"),
    "one_less_the_least": (f"{LEAST}dvar float x in -10..10; minimize x;\nsubject to {{ x + 1 - m >= 0; }}",
                           "m.mod:2:14: error: integer overflow in '-': 1 - -9223372036854775808 is beyond 64 bits"),
    "less_the_least_then_one": (f"{LEAST}dvar float x in -10..10;\nminimize x - m + 1;",
                                "m.mod:2:1: error: integer overflow in '-': -(-9223372036854775808) is beyond 64 bits"),
    # 2^63 met on the way and left again: x - 0
    "less_the_least_and_back": (f"{LEAST}dvar float x in -10..10;\nminimize x - m + m;", -10),
    # (v + 0.5) - v over floats: x >= 1.5; v + 1.0 and v + 4/2 likewise
    "float_parameter_beside": (
        f"int v = {MAX}; float h = 0.5; dvar float x in -10..10; minimize x;\nsubject to {{ x + v + h - v >= 2; }}", 1.5),
    "decimal_beside": (
        f"int v = {MAX}; dvar float x in -10..10; minimize x;\nsubject to {{ x + v + 1.0 - v >= 3; }}", 2),
    "quotient_beside": (
        f"int v = {MAX}; dvar float x in -10..10; minimize x;\nsubject to {{ x + v + 4/2 - v >= 3; }}", 1),
    # a float parameter written as an integer is a float: f + 1 - f is 1
    "float_parameter_written_as_an_integer": (
        f"float f = {MAX}; dvar float x in -10..10; minimize x;\nsubject to {{ x + f + 1 - f >= 2; }}", 1),
    # a product of coefficients typed int over a float column, as over an int one
    "product_of_coefficients": (
        f"int v = 4611686018427387904; dvar float x in 0..3; minimize x;\nsubject to {{ (v*x)*v >= 1; }}",
        "m.mod:2:14: error: integer overflow in '*': 4611686018427387904 * 4611686018427387904 is beyond 64 bits"),
    "product_of_coefficients_unbracketed_in_a_loop": (
        f"int v = 4611686018427387904; dvar float x[1..2] in 0..3; minimize x[1];\n"
        f"subject to {{ forall(i in 1..2) v*x[i]*v >= 1; }}",
        "m.mod:2:32: error: integer overflow in '*': 4611686018427387904 * 4611686018427387904 is beyond 64 bits, "
        "at i = 1"),
    # a float factor: 2.0 * (x + v) - 2.0 * (v + 1) is 2*x - 2
    "float_factor": (
        f"int v = {HALF}; dvar float x in -10..10; minimize x;\nsubject to {{ 2.0*(x + v) - 2.0*(v + 1) >= 0; }}", 1),
}


@pytest.mark.parametrize("model, outcome", INTEGERS_IN_FORMS.values(),
                         ids=INTEGERS_IN_FORMS.keys())
def test_integers_in_forms_are_exact_or_refused(tmp_path, model, outcome):
    if not isinstance(outcome, str):
        assert_both_roads_answer(tmp_path, model, None, outcome)
        return
    assert first_error_line(tmp_path, model) == outcome
    with pytest.raises(OPLError) as err:
        script_result(model)
    assert str(err.value).split("\n")[0] == outcome.replace("m.mod:", "<model>:")
# A form of coefficients of 1e15 and more is divided as far as every number
# stays exact: its rows are those of the plain form, and both roads answer
# as they do (a row divided only to 1e14*x ended in HiGHS's "Solve error").
@pytest.mark.parametrize("big, plain", [
    ("(1e15*x >= 3e15) + (x >= 5) >= 1", "(x >= 3) + (x >= 5) >= 1"),
    ("(1e15*x + 3e15*y >= 3e15) || (x >= 5)", "(x + 3*y >= 3) || (x >= 5)"),
    ("b => 2e15*x <= 5e15", "b => 2*x <= 5"),
    # 10*y allows a division by 10 only
    ("(2e15*x + 10*y >= 3e15) || (x >= 5)", "(2e14*x + y >= 3e14) || (x >= 5)"),
    # a side of a fraction: kept as long as it is exact
    ("(4e15*x >= 5e15) || (x >= 5)", "(4*x >= 5) || (x >= 5)"),
])
def test_forms_of_1e15_are_divided_as_far_as_they_stay_exact(tmp_path, big, plain):
    from ostrel import OPLCompiler

    def model(row):
        return ("dvar float x in 0..10; dvar float y in 0..10; dvar boolean b; minimize x + y - b;\n"
                f"subject to {{ {row}; }}")

    def rows(script):
        return [line for line in script.splitlines() if line.startswith(("A_", "b_", "bounds"))]

    assert rows(OPLCompiler().compile_model(model(big))[1]) == rows(OPLCompiler().compile_model(model(plain))[1])
    answers = {}
    for name, row in (("big", big), ("plain", plain)):
        (tmp_path / name).mkdir()
        for road, result in both_roads(tmp_path / name, model(row)).items():
            assert result["status"] == "OPTIMAL", (name, road, result)
            answers[name, road] = result["objective_value"]
    assert len(set(answers.values())) == 1, answers


# The big-M warnings about a form brought within the solver's limit name it
# as the model writes it, with the row it became (on both roads); a big-M
# whose rows the integrality tolerance could open is not told (the answer's
# certificate measures whether it did).
@pytest.mark.parametrize("model, warning", [
    # over an integer column, the row scaled to x <= 3
    ("dvar int x in 0..10000000; maximize x;\nsubject to { (1e15*x <= 3e15) || (x <= 5); }", None),
    # over a continuous column without an upper bound, the row divided to
    # 2.5*x <= 3
    ("dvar float x; dvar boolean b; minimize b;\nsubject to { (2.5e15*x <= 3e15) || (b == 1); x >= 1; }",
     "m.mod:2:14: warning: no bound on the form '2.5e15*x' (as '2.5*x') follows from the declarations or the "
     "model's linear rows: the big-M of this constraint takes 'x' within 1..1e+06, a box of BIG_M_DEFAULT = 1e+06 "
     "around what is known of it; the answer is proven not cut by the box"),
])
def test_big_m_warnings_name_a_divided_form_as_written(tmp_path, model, warning):
    for road, (result, told) in told_on_both_roads(tmp_path, model).items():
        assert result["status"] == "OPTIMAL", (road, result)
        assert told == ([warning] if warning else []), road


# A coefficient merged exactly that is far below its row's others is never
# dropped: the row reaches the solver raised by a power of ten, and is told
# of as spanning more than the solver resolves in the numbers the model
# writes, at its statement, on both roads.
@pytest.mark.parametrize("row, what", [
    ("x/3 - 0.333333333333333*x + y >= 0", "a row of this constraint"),
])
def test_a_tiny_exact_coefficient_beside_others_is_warned_of(tmp_path, caplog, row, what):
    model = f"dvar float x in -3..3; dvar float y in 0..1; minimize x;\nsubject to {{ {row}; }}"
    warning = (f"m.mod:2:14: warning: {what} has coefficients from 3.33333e-16 ('x') to 1 ('y'), more than the "
               "solver resolves (a ratio of 1e+09): its tolerances can move the answer, which may not be exact; "
               "rescale the variables or tighten their ranges")
    assert warnings_of_both_roads(tmp_path, caplog, model, "more than the solver resolves") == [warning, warning]


# Coefficients the solver drops as 0 (1e-9 and less) are never dropped: only
# an exact 0 is; a row with one is raised by a power of ten exactly, into
# what the solver takes, on both roads (y is worth 1/coefficient).
TINY = "dvar float x in 0..1; dvar float y in 0..1e13; maximize y;\nsubject to {{ {row}; }}"
TINY_CASES = {
    "alone": ("dvar float x in -5..10; minimize x; subject to { 1e-12*x >= 1e-12; }", 1),
    "alone_at_0": ("dvar float x in -5..10; minimize x; subject to { 1e-12*x >= 0; }", 0),
    "beside_1": (TINY.format(row="x + 1e-12*y <= 1"), 1e12),
    "at_the_solver_s_smallest": (TINY.format(row="x + 1e-9*y <= 1"), 1e9),
    "1e-10": (TINY.format(row="x + 1e-10*y <= 1"), 1e10),
    "1e-11": (TINY.format(row="x + 1e-11*y <= 1"), 1e11),
    "equality": (TINY.format(row="x + 1e-12*y == 1"), 1e12),
    "over_integers": ("dvar int x in 0..1; dvar int y in 0..10000000000000; maximize y;\n"
                      "subject to { x + 1e-12*y <= 1; }", 1e12),
    "in_a_loop": ("dvar float x[1..2] in 0..1; dvar float y[1..2] in 0..1e13; maximize y[1] + y[2];\n"
                  "subject to { forall(i in 1..2) x[i] + i*1e-12*y[i] <= 1; }", 1.5e12),
    "under_an_implication": ("dvar float x in 0..1; dvar float y in 0..1e13; dvar boolean b; maximize y;\n"
                             "subject to { b == 1; b => x + 1e-12*y <= 1; }", 1e12),
    # max(x, 1e-12*y) is 10 at y = 1e13
    "objective_maximum": ("dvar float x in 0..1; dvar float y in 0..1e13;\n"
                          "minimize maxl(x, 1e-12*y) - y; subject to { }", 10 - 1e13),
}


@pytest.mark.parametrize("model, answer", TINY_CASES.values(), ids=TINY_CASES.keys())
def test_coefficients_the_solver_drops_are_raised_with_their_row(tmp_path, model, answer):
    for road, result in both_roads(tmp_path, model).items():
        assert result["status"] == "OPTIMAL", (road, result)
        assert result["objective_value"] == pytest.approx(answer, rel=1e-9, abs=1e-9), road


@pytest.mark.parametrize("model, message", [
    # no power of ten lifts 1e-20 above 1e-9 and keeps 1e10 below 1e15
    (TINY.format(row="1e10*x + 1e-20*y <= 1"),
     "m.mod:2:14: error: the coefficient 1e-20 of 'y' is 1e-9 or less, which the solver drops as 0, and no power of "
     "ten brings the row within what it takes (above 1e-9 and below 1e15) beside the coefficient 1e+10 of 'x': "
     "rescale the variables"),
    # the 1 of the maximum's own column cannot be divided with it
    ("dvar float x in -10..10;\nminimize abs(1e15*x - 3e15); subject to { }",
     "m.mod:2:10: error: the coefficient 1e+15 of 'x' in this abs() of the objective is 1e15 or more, which the "
     "solver does not take, and its row cannot be divided by a power of ten exactly (the 1 of its value would be "
     "0.1): rescale 'x'"),
    ("dvar float x in -10..10;\nmaximize minl(1e15*x, 3e15); subject to { }",
     "m.mod:2:10: error: the coefficient 1e+15 of 'x' in this minl() of the objective is 1e15 or more, which the "
     "solver does not take, and its row cannot be divided by a power of ten exactly (the 1 of its value would be "
     "0.1): rescale 'x'"),
])
def test_rows_the_solver_cannot_take_whole_are_located_errors(tmp_path, model, message):
    assert first_error_line(tmp_path, model) == message
    with pytest.raises(OPLError) as err:
        script_result(model)
    assert str(err.value).split("\n")[0] == message.replace("m.mod:", "<model>:")


# The last paths of numbers to the row, each on its smallest model, with its
# answer worked by hand (a string: the first line of the refusal).
EDGES = {
    # 30*(29999993/30) - 29999993 is 0: x > 0
    "quotient_of_integers_in_a_row": (
        "dvar int x in -5..5; minimize x; subject to { x > 30*(29999993/30) - 29999993; }", 1),
    # -12*x + 3.6 < 27.6 is x > -2, none in -3..-2
    "minus_of_a_factor_times_a_bracket": (
        "dvar int x in -3..-2; maximize x; subject to { -(12*(x - 0.3)) < 27.6; }", "INFEASIBLE"),
    # 0.5 + 11*x + 29.425 >= 7.925 is x >= -2
    "sum_of_constants_beside_a_factor_times_a_bracket": (
        "dvar int x in -5..5; minimize x; subject to { sum(i in 1..1) 0.5 + 11*(x + 2.675) >= 7.925; }", -2),
    # 9*x + 18000000000000001.125 >= 18000000000000001 is x >= -1/72
    "constants_in_a_bracket_past_16_digits": (
        "dvar int x in -5..5; minimize x; subject to { 9*(x + 0.125 + 2e15) >= 18000000000000001; }", 0),
    "integer_past_2_53_in_a_sum_of_sums": (
        f"int v = {B1}; dvar float x in -5..5; minimize x;\n"
        "subject to { sum(i in 1..1) sum(j in 1..1) (x + v) >= v + 1; }", 1),
    "integers_past_64_bits_in_a_sum_of_sums": (
        f"int v = {HALF}; dvar float x in -5..5; minimize x;\n"
        "subject to { sum(i in 1..1) sum(j in 1..1) (x + v + v) >= 1; }",
        f"m.mod:2:14: error: integer overflow in '+': {HALF} + {HALF} is beyond 64 bits, at i = 1, j = 1"),
    # 6*z + 0*z <= 6: a truth beside a number in a conditional is its 0
    "conditional_with_a_truth_branch_as_a_coefficient": (
        "{int} S = {1}; dvar int z in 0..10; maximize z;\n"
        "subject to { sum(i in 1..2) (i in S ? 6 : (1 == 0)) * z <= 6; }", 10 - 9),
    # numbers of 16 and 17 digits are the doubles written, not the short decimals beside them
    "seventeen_digits_above_1": (
        "dvar int x in 0..5; maximize x; subject to { 1.0000000000000002*x <= 2; }", 1),
    "sixteen_digits_below_1_from_the_data": (
        "float d = ...; dvar int z in 0..5; minimize z; subject to { d*z >= 1; }", 2, "d = 0.9999999999999999;\n"),
    "seventeen_digits_equality": (
        "dvar int x in 0..5; minimize x; subject to { 0.30000000000000004*x == 0.9; }", "INFEASIBLE"),
    # a third from the data is still read as the quotient it is: 3*k*x >= 1 is x >= 1
    "third_from_the_data": (
        "float k = ...; dvar int x in 0..5; minimize x; subject to { 3*k*x >= 1; }", 1, "k = 0.3333333333333333;\n"),
    # an == filter keeps the member no double holds
    "equality_filter_past_2_53_in_a_declaration": (
        "int c = count(t in 9999999999999997..9999999999999999 : t == 9999999999999999) 1;\n"
        "dvar float x in 0..5; maximize x; subject to { x <= c; }", 1),
    # each argument its own row: 0.1*x <= 0.199999999999 is x <= 1, 0.1*x >= 0.200000000001 is x >= 3
    "maxl_of_integer_forms_in_a_row": (
        "dvar int x in 0..5; maximize x; subject to { maxl(0.1*x, 0) <= 0.199999999999; }", 1),
    "minl_of_integer_forms_in_a_row": (
        "dvar int x in 0..5; minimize x; subject to { minl(0.1*x, 1) >= 0.200000000001; }", 3),
    "maxl_on_the_right_in_a_loop": (
        "dvar int x in 0..5; maximize x; subject to { forall(i in 1..2) 0.199999999999 >= maxl(0.1*x, i - 2); }", 1),
    # a ground truth times an integer past 2^53, and a maximum of numbers: x >= 1
    "truth_times_an_integer_past_2_53": (
        f"int A = {B1}; dvar float x in -5..5; minimize x; subject to {{ x + (1 > 0)*A >= A + 1; }}", 1),
    "maxl_of_an_integer_past_2_53": (
        f"int A = {B1}; dvar float x in -5..5; minimize x; subject to {{ x + maxl(A, 0) >= A + 1; }}", 1),
    # x + 2*z > 3 over integers: x + 2*z >= 4
    "strict_row_of_1e15_over_integers": (
        "dvar int x in 0..10; dvar int z in 0..10; minimize x + z; subject to { 1e15*x + 2e15*z > 3e15; }", 2),
}


@pytest.mark.parametrize("model, outcome, data", [(*case, None)[:3] for case in EDGES.values()], ids=EDGES.keys())
def test_the_last_exact_edges_on_both_roads(tmp_path, model, outcome, data):
    if isinstance(outcome, str) and outcome != "INFEASIBLE":
        assert first_error_line(tmp_path, model) == outcome
        with pytest.raises(OPLError) as err:
            script_result(model)
        assert str(err.value).split("\n")[0] == outcome.replace("m.mod:", "<model>:")
        return
    assert_both_roads_answer(tmp_path, model, data, outcome)
