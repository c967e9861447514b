"""Constants of rows and objectives computed as written (brackets kept,
integers exact as in a declaration: one value for a row's side and a bound
read from it), and `and` / `or` over decision variables with any filter.
Each model is solved on both roads, `ostrel.solve` and the exported script
run as a user runs it; the optima are worked by hand in the comments."""
import logging

import pytest

from ostrel.ostrel_core import OPLError

from model_files import both_roads, first_error_line, script_result

BIG = "9007199254740992"  # 2^53: 2^53 + 1 is no double
MAX = "9223372036854775807"  # 2^63 - 1


CONSTANTS = {
    # the column's fixed bound and the row's side are both 2.5 (they were
    # 2.5 and 2.5000244..., INFEASIBLE)
    "fixed_by_cancelling_constants": (
        "dvar float x in -10..10; minimize x;\n"
        "subject to { x == (1e12 - 0.1) - (1e12 - 0.1) + 2.5; }", None, 2.5),
    # brackets kept on the right side of a row of two columns
    "side_with_brackets": (
        "dvar float x in -10..10; dvar float y in 0..10; minimize x + y;\n"
        "subject to { x + y >= (1e12 - 0.1) - (1e12 - 0.1) + 2.5; }", None, 2.5),
    # v - 2^53 is 1, as the declaration of v computes it
    "integer_side": (
        f"int v = 9007199254740993; dvar float x in -10..10; minimize x;\n"
        f"subject to {{ x >= v - {BIG}; }}", None, 1),
    "integer_fixed": (
        f"int v = 9007199254740993; dvar float x in -10..10; minimize x;\n"
        f"subject to {{ x == v - {BIG}; }}", None, 1),
    # the constants of a side around its column: x + 1 >= 0
    "integer_beside_a_column": (
        f"int v = 9007199254740993; dvar float x in -10..10; minimize x;\n"
        f"subject to {{ x + v - {BIG} >= 0; }}", None, -1),
    # an integer column: x >= 1, not x >= 0
    "integer_column": (
        f"int v = 9007199254740993; dvar int x in -10..10; minimize x;\n"
        f"subject to {{ x >= v - {BIG}; }}", None, 1),
    # the objective's constant: 1 + 1
    "objective_constant": (
        f"int v = 9007199254740993; dvar float x in 0..10; minimize x + v - {BIG};\n"
        "subject to { x >= 1; }", None, 2),
    # the objective's constant beside a truth: 1 + 2.5 (the truth holds)
    "objective_constant_beside_a_truth": (
        "dvar float y in 0..3; maximize (y <= 2) + 2.5 + ((1e12 - 0.1) - (1e12 - 0.1));\n"
        "subject to { y == 1; }", None, 3.5),
    # rows of a loop (the compiled road) and a sum in the objective:
    # x[i] >= i, so 1 + 2 + 3 + 0.5
    "loop_rows_and_objective_sum": (
        "range I = 1..3; dvar float x[I] in 0..10;\n"
        "minimize sum(i in I) x[i] + ((1e12 - 0.1) - (1e12 - 0.1) + 0.5);\n"
        "subject to { forall(i in I) x[i] + (1e12 - 0.1) - (1e12 - 0.1) >= i; }", None, 6.5),
    # x[i] >= 1 + i: 2 + 3 + 4
    "loop_rows_integer": (
        f"int v = 9007199254740993; range I = 1..3; dvar float x[I] in -10..10;\n"
        f"minimize sum(i in I) x[i]; subject to {{ forall(i in I) x[i] >= v - {BIG} + i; }}", None, 9),
    # integers from the data, scalar and indexed: x >= 3, y[1] >= 1, y[2] >= 3
    "integers_from_the_data": (
        f"int w = ...; range I = 1..2; int a[I] = ...; dvar float x in -10..10; dvar float y[I] in -10..10;\n"
        f"minimize x + sum(i in I) y[i];\n"
        f"subject to {{ x >= w - {BIG}; forall(i in I) y[i] >= a[i] - {BIG}; }}",
        "w = 9007199254740995;\na = [9007199254740993, 9007199254740995];\n", 7),
    # a product of integers: 3 * (2^53 + 1) - 3 * 2^53
    "integer_product": (
        f"int v = 9007199254740993; dvar float x in -10..10; minimize x;\n"
        f"subject to {{ x >= 3 * v - 3 * {BIG}; }}", None, 3),
    # within 64 bits at every step: -2^63, then -1, then 1
    "integers_at_2_63": (
        f"int v = {MAX}; dvar int x in -5..5; minimize x;\nsubject to {{ x >= -v - 1 + v + 2; }}", None, 1),
    # a sum of integers beside others in a row: 0 + 1
    "integer_sum_in_a_row": (
        f"int v[1..2] = ...; dvar int x in -5..5; minimize x;\n"
        f"subject to {{ x >= sum(i in 1..2) v[i] - v[1] - v[2] + 1; }}",
        "v = [9007199254740993, 9007199254740995];\n", 1),
    # floats written as integers are doubles: 1e19 is no error
    "floats_written_as_integers": (
        "float f = 5000000000000000000; dvar int x in -5..5; minimize x;\n"
        "subject to { x >= f + f - f - f + 1; }", None, 1),
}

# + - * of integers beyond 64 bits: refused where written, on both roads
OVERFLOW = [
    ("int v = 4611686018427387911;\nint w = 2*v - (2*v - 3);\ndvar int x in -5..5;\nminimize x;\n"
     "subject to { x >= w; }", None,
     "m.mod:2:9: error: cannot compute 'w': integer overflow in '*': 2 * 4611686018427387911 is beyond 64 bits"),
    ("int v = ...;\ndvar int x in -5..5;\nminimize x;\nsubject to {\n  x >= v + 1 - v;\n}", f"v = {MAX};\n",
     f"m.mod:5:3: error: integer overflow in '+': {MAX} + 1 is beyond 64 bits"),
    ("int a[1..2] = ...;\ndvar int x in -5..5;\nminimize x;\nsubject to {\n  x >= a[1]*a[2] - a[1]*a[2] + 1;\n}",
     "a = [4000000000, 3000000000];\n",
     "m.mod:5:3: error: integer overflow in '*': 4000000000 * 3000000000 is beyond 64 bits"),
    # v - 1 is the least 64-bit integer, 5 - (v - 1) one beyond (the
    # form meets -(v - 1) = 2^63 first)
    ("int v = -9223372036854775807;\ndvar int x in -5..5;\nmaximize x;\nsubject to {\n  x <= 5 - (v - 1);\n}", None,
     "m.mod:5:3: error: integer overflow in '-': 5 - -9223372036854775808 is beyond 64 bits"),
    ("int v = -9223372036854775808 div -1;\ndvar int x in -5..5;\nminimize x;\n", None,
     "m.mod:1:9: error: cannot compute 'v': integer overflow in 'div': -9223372036854775808 div -1 is beyond 64 bits"),
    # 2^63 is written only as the magnitude of the least integer
    ("int v = 9223372036854775808;\ndvar int x in -5..5;\nminimize x;\n", None,
     "m.mod:1:9: error: integer '9223372036854775808' is out of range"),
    ("int v = ...;\ndvar int x in -5..5;\nminimize x;\n", "v = 9223372036854775808;\n",
     "m.dat:1:5: error: integer '9223372036854775808' is out of range"),
]


@pytest.mark.parametrize("model, data, message", OVERFLOW,
                         ids=["declaration", "row_data", "product_data", "less_the_least", "div_by_minus_one",
                              "two_to_the_63", "two_to_the_63_in_the_data"])
def test_integers_beyond_64_bits_are_refused_where_written(tmp_path, model, data, message):
    assert first_error_line(tmp_path, model, data) == message
    with pytest.raises(OPLError) as err:
        script_result(model, data)
    assert str(err.value).split("\n")[0] == message.replace("m.mod:", "<model>:").replace("m.dat:", "<data>:")


@pytest.mark.parametrize("name", CONSTANTS)
def test_constants_are_computed_as_written(name, tmp_path):
    model, data, optimum = CONSTANTS[name]
    for road, result in both_roads(tmp_path, model, data).items():
        assert result["status"] == "OPTIMAL", (road, result)
        assert result["objective_value"] == pytest.approx(optimum, abs=1e-9), road


# Integer ground values past 2^53 (i is 1), exact in every operation:
# comparisons, max/min, powers, filters, mod by -1 and the least 64-bit
# integer as written. Doubles give the value in the comment.
INTEGER_GROUND = {
    "comparison": ("(9007199254740992 + i > 9007199254740992) ? 1 : 0", 1),  # 0
    "max_of_two": ("max(9007199254740992, 9007199254740992 + i) - 9007199254740992", 1),  # 0
    "maxl": ("maxl(9007199254740992 + i, 9007199254740992) - 9007199254740992", 1),  # 0
    "minl": ("minl(9007199254740994, 9007199254740992 + i) - 9007199254740992", 1),  # 0
    "max_over_a_domain": ("max(j in 1..3) (9223372036854775800 + i + j) - 9223372036854775800", 4),  # 2
    "power": ("3 ^ (38 + i) - 4052555153018976256", 11),  # 0
    "pow": ("pow(3, 38 + i) - 4052555153018976256", 11),  # 0
    # only j = 3 passes: 2^53 + 1 > 2^53 (as doubles none does)
    "filter": ("sum(j in 1..3 : 9007199254740989 + i + j > 9007199254740992) 1", 1),
    "mod_of_the_least_by_minus_one": ("(-9223372036854775807 - i) mod -1", 0),
    "the_least_integer_written": ("-9223372036854775808 + 9223372036854775807 + i", 0),
}


@pytest.mark.parametrize("name", INTEGER_GROUND)
@pytest.mark.parametrize("where", ["declaration", "row"])
def test_integer_ground_values_are_exact(name, where, tmp_path):
    expr, value = INTEGER_GROUND[name]
    if where == "declaration":
        model = f"int i = 1; int r = {expr};\ndvar float x in -100..100; minimize x; subject to {{ x >= r; }}"
    else:
        # computed per combination of the loop, beside the columns
        model = (f"range I = 1..1; dvar float x[I] in -100..100; minimize sum(i in I) x[i];\n"
                 f"subject to {{ forall(i in I) x[i] >= ({expr}); }}")
    for road, result in both_roads(tmp_path, model).items():
        assert result["status"] == "OPTIMAL", (road, result)
        assert result["objective_value"] == value, road


# The filter decides which columns a row, a loop and the objective take:
# 2^53 - 2 + j > 2^53 for j = 3 alone (as doubles for none)
FILTERED = "range J = 1..3; dvar float y[J] in 0..10;\n"
FILTERS = {
    "row": ("minimize sum(j in J) y[j];\n"
            "subject to { sum(j in J : 9007199254740990 + j > 9007199254740992) y[j] >= 1; }", 1),
    "loop": ("minimize sum(j in J) y[j];\n"
             "subject to { forall(j in J : 9007199254740990 + j > 9007199254740992) y[j] >= 1; }", 1),
    "objective": ("maximize sum(j in J : 9007199254740990 + j > 9007199254740992) y[j]; subject to { }", 10),
}


@pytest.mark.parametrize("name", FILTERS)
def test_integer_filters_are_exact(name, tmp_path):
    body, optimum = FILTERS[name]
    for road, result in both_roads(tmp_path, FILTERED + body).items():
        assert result["status"] == "OPTIMAL", (road, result)
        assert result["objective_value"] == pytest.approx(optimum, abs=1e-9), road


# The limits of the integers as the model and the data write them: the
# least 64-bit integer, and a whole float below 2^63 taken as that integer
LIMITS = [
    ("int v = -9223372036854775808;", None, "v + 9223372036854775807 + 2", 1),
    ("int v = ...;", "v = -9223372036854775808;\n", "v + 9223372036854775807 + 2", 1),
    ("int a[1..2] = ...;", "a = [5, -9223372036854775808];\n", "a[2] + 9223372036854775807 + 2", 1),
    ("int q = 9.2e18;", None, "q - 9199999999999999999", 1),
    ("int q = ...;", "q = 9.2e18;\n", "q - 9199999999999999999", 1),
    ("int q = ftoi(-2 ^ 63) mod -1;", None, "q + 1", 1),
]


@pytest.mark.parametrize("decl, data, side, optimum", LIMITS)
def test_integer_limits_as_written(decl, data, side, optimum, tmp_path):
    model = f"{decl}\ndvar float x in -100..100; minimize x; subject to {{ x >= {side}; }}"
    for road, result in both_roads(tmp_path, model, data).items():
        assert result["status"] == "OPTIMAL", (road, result)
        assert result["objective_value"] == optimum, road


I8 = "range I = 1..8; dvar int x[I] in 0..5; dvar int z in 0..3;\nminimize sum(i in I) x[i] - z;\nsubject to {\n"

AGGREGATES = {
    # the filters of the issue: one odd x[j] >= 2 serves both i: 2 - 3
    "or_filter_with_mod_in_a_loop": (
        "forall(i in I: i > 6) or(j in I: j % 2 == 1) (x[j] >= 2);", -1),
    # the loop is empty: nothing is asked
    "or_filter_with_mod_in_an_empty_loop": (
        "forall(i in I: i > 10) or(j in I: j % 2 == 1) (x[j] >= 2);", -3),
    # z up to 3 (worth 30) when the four odd x[j] are all >= 2 (cost 8),
    # else 0: 22 (over all eight j it would be 14)
    "and_as_the_condition_of_an_if": (
        "range I = 1..8; dvar int x[I] in 0..5; dvar int z in 0..3;\nmaximize 10*z - sum(i in I) x[i];\n"
        "subject to {\n  if (and(j in I: j % 2 == 1) (x[j] >= 2)) { z <= 3; } else { z <= 0; }\n}\n", 22),
    # x[1] and x[5], the members of the filter, cannot reach 2: the else
    # branch, z = 1 (any j would give 30 - 2 = 28)
    "or_as_the_condition_of_an_if_with_else": (
        "range I = 1..8; dvar int x[I] in 0..5; dvar int z in 0..3;\nmaximize 10*z - sum(i in I) x[i];\n"
        "subject to {\n  x[1] <= 1; x[5] <= 1;\n"
        "  if (or(j in I: j % 4 == 1) (x[j] >= 2)) { z <= 3; } else { z <= 1; }\n}\n", 10),
    # a filter that uses the enclosing iterator: i = 7 wants an x[j] >= 2
    # among 1, 3, 5; i = 8 an x[j] >= 3 among 1, 3, 5, 7: x[1] = 3
    "or_filter_of_the_enclosing_iterator": (
        "forall(i in I: i > 6) or(j in I: j % 2 == 1 && j < i) (x[j] >= i - 5);", 0),
    # i = 7 (7 % 3 = 1): x[1], x[4], x[7] >= 1; i = 8: x[2], x[5], x[8]
    "and_filter_of_the_enclosing_iterator": (
        "forall(i in I: i > 6) and(j in I: j % 3 == i % 3) (x[j] >= 1);", 3),
    # a domain of the enclosing iterator: i = 7 over 6, 7 (even: 6),
    # i = 8 over 7, 8 (even: 8): x[6] = x[8] = 2
    "and_domain_of_the_enclosing_iterator": (
        "forall(i in I: i > 6) and(j in i-1..i: j % 2 == 0) (x[j] >= 2);", 1),
    # a set of the enclosing iterator: {7, 4} and {8, 5}
    "or_set_of_the_enclosing_iterator": (
        "forall(i in I: i > 6) or(j in {i, i - 3}) (x[j] >= 2);", 1),
    # the filter holds for no member: or over nothing is false, and the
    # loop is entered: infeasible
    "or_with_no_member_left": (
        "forall(i in I: i > 6) or(j in I: j > 8 + i) (x[j] >= 2);", None),
    # and over no member is true
    "and_with_no_member_left": (
        "forall(i in I: i > 6) and(j in I: j % 9 == 0) (x[j] >= 2);", -3),
    # max over decision variables with a % filter in a loop: 3 - 3
    "max_filter_with_mod": (
        "forall(i in I: i > 6) (max(j in I: j % 2 == 1) x[j]) >= 3;", 0),
}


@pytest.mark.parametrize("name", AGGREGATES)
def test_and_or_take_any_filter(name, tmp_path):
    body, optimum = AGGREGATES[name]
    model = body if body.startswith("range") else I8 + "  " + body + "\n}\n"
    for road, result in both_roads(tmp_path, model).items():
        if optimum is None:
            assert result["status"] == "INFEASIBLE", (road, result)
            continue
        assert result["status"] == "OPTIMAL", (road, result)
        assert result["objective_value"] == pytest.approx(optimum, abs=1e-6), road


def test_max_with_an_enclosing_filter_names_no_generated_name(tmp_path, caplog):
    # max over variables whose filter uses the enclosing iterator: terms made
    # per value of the loop; x[1] = 3 serves i = 7 and i = 8: 3 - 3
    model = I8 + "  forall(i in I: i > 6) (max(j in I: j % 2 == 1 && j < i) x[j]) >= 3;\n}\n"
    with caplog.at_level(logging.WARNING, logger="ostrel"):
        results = both_roads(tmp_path, model)
    for road, result in results.items():
        assert result["status"] == "OPTIMAL", (road, result)
        assert result["objective_value"] == pytest.approx(0, abs=1e-6), road
    assert not any("__" in r.getMessage() for r in caplog.records)
