"""Small meanings and messages a new user meets: numbers used as truths, bare
names with '-' in the data, data type errors at the value, one-point ranges
in the big-M warning, and keyed rows shorter than their index range."""
import logging

import pytest

from model_files import both_roads, first_error_line_of_both_roads, warnings_of_both_roads, told_on_both_roads


def _optimum_on_both_roads(tmp_path, model, data=None):
    values = set()
    for road, result in both_roads(tmp_path, model, data).items():
        assert result["status"] == "OPTIMAL", (road, result)
        values.add(round(result["objective_value"], 9))
    assert len(values) == 1, values
    return values.pop()


# ---- a number over decision variables is no truth: OPL's logical operators
# take constraints, so `x => 1` (meant as `x >= 1`) is refused, as `!x` and
# `x && 1` are, wherever they stand

VARS = "dvar float x in 0..3;\ndvar int y[1..2] in 0..3;\ndvar boolean b;\n"


def _not_a_truth(at, written, op, example=None):
    example = example or written
    return (f"m.mod:{at}: error: '{written}' is a number over decision variables, not a truth: '{op}' takes "
            f"comparisons and logical constraints (compare it: '{example} >= 1', '{example} != 0'), or boolean "
            "decision variables")


NOT_TRUTHS = [
    ("minimize x;\nsubject to { x => 1; }", _not_a_truth("5:14", "x", "=>")),
    ("minimize x;\nsubject to { x => 0; }", _not_a_truth("5:14", "x", "=>")),
    ("minimize x;\nsubject to { !x; }", _not_a_truth("5:15", "x", "!")),
    ("minimize x;\nsubject to { x && 1; }", _not_a_truth("5:14", "x", "&&")),
    ("minimize x;\nsubject to { (x >= 1) || y[1] + y[2]; }", _not_a_truth("5:26", "y[1] + y[2]", "||", "x")),
    ("minimize x;\nsubject to { (x >= 1) => y[2]; }", _not_a_truth("5:26", "y[2]", "=>")),
    # in the objective as in a row
    ("maximize b + !(2 * b);\n", _not_a_truth("4:15", "(2 * b)", "!", "x")),
]


@pytest.mark.parametrize("tail,error", NOT_TRUTHS)
def test_a_number_over_decision_variables_is_refused_as_a_truth(tmp_path, tail, error):
    assert first_error_line_of_both_roads(tmp_path, VARS + tail) == error


# What stays a truth, read one way: a comparison, a boolean decision variable
# (b is b == 1), a number of the data (not 0 is true).
TRUTHS = [
    ("subject to { x >= 1; }", 1),
    ("subject to { b => x >= 2; b; }", 2),
    ("subject to { !b => x >= 3; b == 0; }", 3),
    ("subject to { (b && 1) || (x >= 1.5); b == 0; }", 1.5),
    ("int on = 2;\nsubject to { on => x >= 2.5; }", 2.5),
    ("int off = 0;\nsubject to { off => x >= 2.5; }", 0),
    ("subject to { (x >= 1) => (1 > 0); x >= 0.5; }", 0.5),
]


@pytest.mark.parametrize("tail,optimum", TRUTHS)
def test_truths_are_read_one_way(tmp_path, tail, optimum):
    assert _optimum_on_both_roads(tmp_path, VARS + "minimize x;\n" + tail) == pytest.approx(optimum)


# ---- data messages at the cause

SETS_AND_CAP = "{string} P = ...;\nint cap[1..3] = ...;\ndvar float x in 0..10;\nminimize x;\n"
DATA_ERRORS = [
    ("P = {Seattle, San-Diego};\ncap = [1 2 3];\n",
     "m.dat:1:15: error: a bare name cannot hold '-' (here San-Diego reads as a name and a negative number): "
     "write it in quotes, \"San-Diego\""),
    ("P = {\"a\"  Fort-Worth-North};\ncap = [1 2 3];\n",
     "m.dat:1:11: error: a bare name cannot hold '-' (here Fort-Worth-North reads as a name and a negative "
     "number): write it in quotes, \"Fort-Worth-North\""),
    # a type error at the value, not at the item's name
    ("P = {a};\ncap = [1 2.5 3];\n", "m.dat:2:10: error: 'cap' must be an integer, not 2.5"),
    ("P = {a};\ncap = [1, 2,\n  \"x\"];\n", "m.dat:3:3: error: 'cap' must be an integer, not \"x\""),
    ("P = {a -1};\ncap = [1 2 3];\n", "m.dat:1:8: error: 'P' must be a text, not -1"),
    ("P = {a};\ncap =\n  7;\n", "m.dat:3:3: error: 'cap' must be an array with 1 subscript(s) ([ ... ] or #[ ... ]#), "
     "not 7"),
]


@pytest.mark.parametrize("data,error", DATA_ERRORS)
def test_data_errors_point_at_the_value(tmp_path, data, error):
    assert first_error_line_of_both_roads(tmp_path, SETS_AND_CAP, data) == error


def test_a_nested_value_of_the_wrong_type_is_located_at_itself(tmp_path):
    model = "int m[1..2][1..2] = ...;\nint n = ...;\ndvar float x;\nminimize x;\n"
    assert first_error_line_of_both_roads(tmp_path, model, "n = 1;\nm = [[1 2]\n     [3 4.5]];\n") == (
        "m.dat:3:9: error: 'm' must be an integer, not 4.5")
    assert first_error_line_of_both_roads(tmp_path, model, "m = [[1 2] [3 4]];\nn   =  2.5;\n") == (
        "m.dat:2:8: error: 'n' must be an integer, not 2.5")


# ---- a range of one point is no part of the default big-M's box

def test_a_one_point_range_is_not_named_in_the_big_m_warning(tmp_path):
    model = ("dvar float+ prod[1..3];\ndvar float y in 0..10;\nminimize y;\nsubject to {\n  prod[3] == 2500000;\n"
             "  forall(t in 1..2) prod[t] <= 10;\n  (prod[3] > 1) => (y >= 2);\n"
             "  (y >= 1) || (prod[3] + prod[1] + prod[2] <= 2500001);\n  prod[2] >= prod[1] - 3;\n}\n")
    # the fixed column and the bounded ones: no box, no warning
    for road, (result, told) in told_on_both_roads(tmp_path, model).items():
        assert result["status"] == "OPTIMAL" and not told, (road, told)
    # beside one without a bound above, only that one is taken within a box
    for road, (result, told) in told_on_both_roads(tmp_path, model.replace("t in 1..2", "t in 1..1")).items():
        assert result["status"] == "OPTIMAL", road
        assert len(told) == 1 and told[0].startswith("m.mod:8:3: warning: no bound on the form"), told
        assert "takes 'prod[2]' within 0..1e+06, a box" in told[0], told


# ---- keyed rows shorter than their index range are filled as rows by position are

KEYED = ("{string} W = ...;\nint a[W][1..3] = ...;\ndvar float x in 0..100;\nminimize x;\n"
         "subject to { x >= sum(w in W, j in 1..3) a[w][j] * j; }\n")


@pytest.mark.parametrize("data", [
    "W = {u v};\na = #[ \"u\": [1 2], \"v\": [0 0 5] ]#;\n",
    "W = {u v};\na = [[1 2], [0 0 5]];\n",
    "W = {u v};\na = #[ v: [0 0 5], u: [1 2] ]#;\n",
])
def test_keyed_rows_are_filled_alike(tmp_path, caplog, data):
    # 1*1 + 2*2 + 5*3, the missing entry 0
    with caplog.at_level(logging.WARNING, logger="ostrel"):
        assert _optimum_on_both_roads(tmp_path, KEYED, data) == pytest.approx(20)
    filled = {r.getMessage().split("\n")[0].split(": warning: ")[1] for r in caplog.records if "filled" in r.getMessage()}
    row = "\"u\"" if "#[" in data else "1"
    assert filled == {f"'a' has 2 entries in its row {row} but its index range has 3 members: 1 entry is filled with 0"}


def test_a_keyed_row_longer_than_its_range_is_refused(tmp_path):
    assert first_error_line_of_both_roads(tmp_path, KEYED, "W = {u v};\na = #[ u: [1 2], v: [0 0 0 4] ]#;\n") == (
        "m.dat:2:1: error: 'a' has 4 entries in its row \"v\" but its index range has 3 members")
