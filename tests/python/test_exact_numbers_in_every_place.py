"""Every number a form reads is exact, in every place a model writes it: a
row, the objective, a filter, a declaration, from the data and computed.
Integers past 2^53 beside truths, maxl/minl, sums, nested sums and
`dexpr`s; integers past 64 bits refused wherever they pass, as `2*A` is;
truths compared with tiny numbers; coefficients computed from numbers
(quotients of data integers, products of decimals) and rows of fractions
scaled to exact integer rows; and whole numbers of an execute block, which
are doubles. Each model is solved on both roads (`ostrel.solve` and the
exported script run as a user runs it); the answers are worked by hand."""
import logging

import pytest

from ostrel.ostrel_core import OPLError

from model_files import assert_both_roads_answer, both_roads, first_error_line, script_result

A = "9007199254740993"  # 2^53 + 1: no double holds it (the nearest is 2^53)
B = "9007199254740992"  # 2^53
HALF = "4611686018427387905"  # 2^62 + 1: twice it passes 64 bits

# Forms whose value is A, each computed from A (from the data) beside a
# truth, a maxl/minl, a sum or a dexpr. Less 2^53 they are 1; through a
# double they would be 0.
FORMS_OF_A = {
    "truth_times": "(1 > 0) * A",
    "truth_of_data_times": "(A > 0) * A",
    "times_truth_plus_0": "A * (1 == 1) + 0",
    "plus_false": "A + (1 > 2)",
    "maxl": "maxl(A, 0)",
    "minl": "minl(A, A + 1)",
    "max": "max(A, 0)",
    "sum": "sum(i in 1..1) (i > 0) * A",
    "nested_sum": "sum(i in 1..1) sum(j in 1..1) (i >= j) * A",
    "bare": "A",
}


def place_model(place, form):
    """The model with `form` less 2^53 (that is 1) in one place, and its
    optimum: x is 2 in every place."""
    head = "int A = ...; dvar float x in -50..50;\n"
    return {
        "objective": (head + f"minimize x + {form} - {B}; subject to {{ x == 1; }}", 2),
        "objective_dexpr": (head + f"dexpr float e = {form}; minimize x + e - {B}; subject to {{ x == 1; }}", 2),
        "row": (head + f"minimize x; subject to {{ x - {form} >= 1 - {B}; }}", 2),
        "row_dexpr": (head + f"dexpr float e = x - {form}; minimize x; subject to {{ e >= 1 - {B}; }}", 2),
        "filter": (head + f"minimize x; subject to {{ forall(k in 1..2 : {form} - {B} == k - 1) x >= k; }}", 2),
        "declaration": (head + f"float c = {form} - {B}; minimize x; subject to {{ x >= 2 * c; }}", 2),
    }[place]


@pytest.mark.parametrize("place", ["objective", "objective_dexpr", "row", "row_dexpr", "filter", "declaration"])
@pytest.mark.parametrize("form", FORMS_OF_A.values(), ids=FORMS_OF_A.keys())
def test_integers_past_2_53_are_exact_in_every_place(tmp_path, place, form):
    model, answer = place_model(place, form)
    assert_both_roads_answer(tmp_path, model, f"A = {A};\n", answer)


# The issue's own shapes, written in the model: the objective's constant
# x + (1 > 0)*A - A at x = 1 is 1, and an objective of numbers only is 0.
@pytest.mark.parametrize("objective, answer", [
    ("x + (1 > 0) * A - A", 1),
    ("x + A - A * (1 > 0)", 1),
    ("(1 > 0) * A - A", 0),
    ("x + sum(i in 1..2) ((1 > 0) * A) - 2 * A", 1),
])
def test_the_objective_s_constant_is_exact(tmp_path, objective, answer):
    model = f"int A = {A}; dvar float x in -50..50; minimize {objective}; subject to {{ x == 1; }}"
    assert_both_roads_answer(tmp_path, model, None, answer)


# Integers past 64 bits: one rule for every shape. + - * of integers (int
# values, int literals, truths, max/min/maxl/minl of integers, their sums)
# are exact within 64 bits and refused beyond, at the step that passes; a
# float among them makes a float's arithmetic, exact and never refused.
OVERFLOWS = {
    "max_in_a_row": ("x + 2 * (max(A, 0)) - (max(A, 0)) >= A + 1", f"integer overflow in '*': 2 * {HALF} is beyond 64 bits"),
    "truth_times_over_an_int_column": ("y + 2 * ((1 > 0) * A) - ((1 > 0) * A) >= A + 1",
                                       f"integer overflow in '*': 2 * {HALF} is beyond 64 bits"),
    "maxl_in_a_row": ("x + 2 * maxl(A, 0) - A >= A + 1", f"integer overflow in '*': 2 * {HALF} is beyond 64 bits"),
    "maxl_twice": ("x + maxl(A, 0) + maxl(A, 0) - A >= A + 1",
                   f"integer overflow in '+': {HALF} + {HALF} is beyond 64 bits"),
    "sum_of_truths_times": ("x + sum(i in 1..2) (i > 0) * A - A >= A + 1",
                            f"integer overflow in '+': {HALF} + {HALF} is beyond 64 bits, at i = 2"),
    "sum_of_a_negated_form": ("sum(i in 1..2) -(-x - A) >= 9223372036854775807",
                              f"integer overflow in '+': {HALF} + {HALF} is beyond 64 bits, at i = 2"),
}


@pytest.mark.parametrize("row, message", OVERFLOWS.values(), ids=OVERFLOWS.keys())
def test_integers_past_64_bits_are_refused_in_every_shape(tmp_path, row, message):
    model = (f"int A = ...; dvar float x in -50..50; dvar int y in -50..50; minimize x + y;\n"
             f"subject to {{ y >= -50; {row}; }}")
    data = f"A = {HALF};\n"
    assert first_error_line(tmp_path, model, data) == f"m.mod:2:24: error: {message}"
    with pytest.raises(OPLError) as err:
        script_result(model, data)
    assert str(err.value).split("\n")[0] == f"<model>:2:24: error: {message}"


@pytest.mark.parametrize("objective, message", [
    ("x + 2 * (max(A, 0)) - (max(A, 0)) - A", f"integer overflow in '*': 2 * {HALF} is beyond 64 bits"),
    ("x + 2 * ((1 > 0) * A) - A", f"integer overflow in '*': 2 * {HALF} is beyond 64 bits"),
    ("x + sum(i in 1..2) (i > 0) * A", f"integer overflow in '+': {HALF} + {HALF} is beyond 64 bits, at i = 2"),
])
def test_integers_past_64_bits_are_refused_in_the_objective(tmp_path, objective, message):
    model = f"int A = {HALF}; dvar float x in -50..50;\nminimize {objective}; subject to {{ x >= 1; }}"
    assert first_error_line(tmp_path, model) == f"m.mod:2:1: error: {message}"


# A float among the integers: exact, never refused (x >= 1).
@pytest.mark.parametrize("row", [
    "x + 2.0 * ((1 > 0) * A) - ((1 > 0) * A) >= A + 1",
    "x + 2.0 * maxl(A, 0) - A >= A + 1",
])
def test_a_float_among_integers_past_64_bits_is_exact(tmp_path, row):
    model = f"int A = {HALF}; dvar float x in -50..50; minimize x; subject to {{ {row}; }}"
    assert_both_roads_answer(tmp_path, model, None, 1)


# A truth compared with a number is compared exactly, however small the
# number: (x >= 2) >= 1e-9 asks for the truth (x = 2), as >= 0.5 does.
TINY_SIDES = {
    "row_1e-9": ("minimize x; subject to { (x >= 2) >= 1e-9; }", 2),
    "row_1e-12": ("minimize x; subject to { (x >= 2) >= 0.000000000001; }", 2),
    "row_from_the_data": ("minimize x; subject to { (x >= 2) >= e; }", 2),
    "row_mirrored": ("minimize x; subject to { 1e-9 <= (x >= 2); }", 2),
    "row_strict_below": ("maximize x; subject to { (x >= 2) < 1e-9; }", 1),
    "row_sum_of_truths": ("minimize x; subject to { (x >= 2) + (x >= 3) >= e; }", 2),
    "row_just_below_1": ("maximize x; subject to { (x >= 2) <= 1 - e; }", 1),
    # 10 * the truth less x: x = 2 gives 8, x = 0 gives 0
    "objective": ("maximize 10 * ((x >= 2) >= 1e-9) - x; subject to { }", 8),
    "filter": ("minimize x; subject to { forall(k in 0..1 : (k >= 1) >= 1e-9) x >= 2 - k; }", 1),
    "declaration": ("int c = ((0 >= 1) >= 1e-9) + 1; minimize x; subject to { x >= c; }", 1),
}


@pytest.mark.parametrize("body, answer", TINY_SIDES.values(), ids=TINY_SIDES.keys())
def test_a_truth_against_a_tiny_number_is_exact(tmp_path, body, answer):
    model = f"float e = ...; dvar int x in 0..3;\n{body}"
    assert_both_roads_answer(tmp_path, model, "e = 1e-9;\n", answer)


# Coefficients computed from numbers are the exact values they write, and
# rows of fractions over integer columns become exact integer rows, with no
# warning: 11/9*x1 + 2/4*x2 <= -20/9 is 22*x1 + 9*x2 <= -40, so x1 <= -1
# at x2 = -2 (read off digits, x1 <= -2); 7*2.3 is 16.1 (16.1*x <= y with
# y = 161 is x <= 10); x/450 + y/550 <= 22 is 11*x + 9*y <= 108900 and
# x/3 + y/500 <= 1 is 500*x + 3*y <= 1500.
QUOTIENT = ("int N[1..2] = ...; int D[1..2] = ...; float r[i in 1..2] = N[i]/D[i];\n"
            "dvar int x[1..2] in -10..10; maximize x[1];\n"
            "subject to {{ x[2] == -2; {row}; }}")
PRODUCT = ("float a = ...; int b = ...; float p[1..2] = ...; int q[1..2] = ...;\n"
           "dvar int x in 0..20; dvar int z[1..2] in 0..20; dvar int y in 0..161; maximize x + z[1] + z[2];\n"
           "subject to {{ {row}; }}")
CONSTANT = ("float a = ...; int b = ...; float p[1..2] = ...; int q[1..2] = ...; dvar int x in 0..3; minimize x;\n"
            "subject to {{ {row}; }}")
FRACTIONS = "dvar int x in 0..100000; dvar int y in 0..1000; maximize x + y;\nsubject to {{ {row}; }}"
COMPUTED = {
    "quotients_of_data_in_a_sum": (QUOTIENT, "sum(i in 1..2) N[i]/D[i]*x[i] <= (-20)/9", -1),
    "quotients_of_data_in_a_loop": (QUOTIENT, "forall(j in 1..1) sum(i in 1..2) N[i]/D[i]*x[i] <= -20/9", -1),
    "quotients_of_data_bracketed": (QUOTIENT, "(N[1]/D[1])*x[1] + (N[2]/D[2])*x[2] <= -20/9", -1),
    "quotients_in_a_declaration": (QUOTIENT, "sum(i in 1..2) r[i]*x[i] <= -20/9", -1),
    "quotients_under_or": (QUOTIENT, "(sum(i in 1..2) N[i]/D[i]*x[i] <= -20/9) || (x[1] >= 11)", -1),
    "product_of_literals": (PRODUCT, "x * 7 * 2.3 - y <= 0", 50),
    "product_of_literals_first": (PRODUCT, "7 * 2.3 * x <= y", 50),
    "product_of_data": (PRODUCT, "x * b * a - y <= 0", 50),
    "product_of_data_first": (PRODUCT, "(b * a) * x <= y", 50),
    "product_under_a_minus": (PRODUCT, "-(x * b) * a >= -y", 50),
    "product_of_data_in_a_loop": (PRODUCT, "forall(i in 1..2) z[i] * q[i] * p[i] <= y", 40),
    "product_times_a_bracket": (PRODUCT, "2.3 * (x * 7) <= y", 50),
    "product_under_an_implication": (PRODUCT, "y <= 161 => x * 7 * 2.3 <= y", 50),
    # products of numbers as constants: x + 16.1 >= 17.1 is x >= 1 (16.099999999999998 makes it x >= 2)
    "product_of_numbers_as_a_constant": (CONSTANT, "x + 7*2.3 >= 17.1", 1),
    "product_of_data_as_a_constant": (CONSTANT, "x + b*a >= 17.1", 1),
    "product_of_data_as_a_constant_in_a_loop": (CONSTANT, "forall(i in 1..2) x + q[i]*p[i] >= 17.1", 1),
    "product_of_data_in_the_objective": (CONSTANT.replace("minimize x", "minimize x + 1e12*(b*a - 16.1)"),
                                         "x >= 1", 1),
    # y = 100: 11*x <= 108000, so x = 9818
    "fractions_450_550": (FRACTIONS, "x/450 + y/550 <= 22; y <= 100", 9918),
    # x = 0, y = 500
    "fractions_3_500": (FRACTIONS, "x/3 + y/500 <= 1", 500),
    # 7*x + 3*y == 22: x = 1, y = 5 only (a side of 22/21 read off its digits makes 23: x = 2, y = 3)
    "fractions_with_a_side_of_fractions": (FRACTIONS, "x/3 + y/7 == 1 + 1/21", 6),
}


@pytest.mark.parametrize("model, row, answer", COMPUTED.values(), ids=COMPUTED.keys())
def test_coefficients_computed_from_numbers_are_exact(tmp_path, caplog, model, row, answer):
    data = {QUOTIENT: "N = [11, 2]; D = [9, 4];\n", FRACTIONS: None}.get(
        model, "a = 2.3; b = 7; p = [2.3, 2.3]; q = [7, 7];\n")
    with caplog.at_level(logging.WARNING, logger="ostrel"):
        assert_both_roads_answer(tmp_path, model.format(row=row), data, answer)
    assert [r.getMessage() for r in caplog.records if "integer variables" in r.getMessage()] == []


# Numbers in an execute block are doubles, as the scripting language reads
# them: a whole literal past 2^63 is the nearest double, and so is one past
# every double (infinity).
@pytest.mark.parametrize("block, answer", [
    ("f = 9223372036854775808 / 1e18;", 9.223372036854776),
    ("f = 123456789012345678901234567890 / 1e29;", 1.2345678901234568),
    ("f = ('' + 18446744073709551616).length;", 20),  # "18446744073709552000"
    ("f = 1e999 > 1e308 ? 2 : 3;", 2),
    ("f = 9007199254740993 - 9007199254740992;", 0),  # both the double 2^53
])
def test_whole_literals_of_a_block_are_doubles(tmp_path, block, answer):
    model = f"float f; execute {{ {block} }}\ndvar float x in 0..100; minimize x; subject to {{ x >= f; }}"
    assert_both_roads_answer(tmp_path, model, None, answer)
