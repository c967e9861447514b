"""Valid forms of real models, solved on both roads against optima checked by
hand: dates and bit operators in the execute blocks that fill data, arrays
of sets that a block fills, sums of `abs` on the small side of a row, and
decision expressions that only the results read."""
import pytest

from model_files import both_roads, first_error_line_of_both_roads, script_optimal, solve_optimal


def _both_roads(tmp_path, model, data=None):
    """The optimum, the same on the solve road and in the exported script."""
    solved = solve_optimal(tmp_path, model, data)
    assert script_optimal(model, data) == pytest.approx(solved, abs=1e-7)
    return solved


# ---- dates of the clock in a block that fills data (a timing idiom)

TIMED_BLOCK = """
int n = 3;
float w[1..n];
float took;
int clockOk;
execute FILL {
  var before = new Date();
  var start = before.getTime();
  for (var i = 1; i <= n; i++) w[i] = i * 2;
  var after = new Date();
  took = after.getTime() - start;
  // a time of the clock: milliseconds since 1970, later than 2020
  clockOk = (after.valueOf() >= before.getTime()) & (start > 1.5e12) & (after - before >= 0);
}
dvar float x[1..n] in 0..100;
minimize sum(i in 1..n) x[i];
subject to { forall(i in 1..n) x[i] >= w[i] * clockOk; took >= 0; }
"""


def test_a_block_timed_with_dates_of_the_clock_fills_its_data(tmp_path):
    assert _both_roads(tmp_path, TIMED_BLOCK) == pytest.approx(12)


DATE_ERRORS = [
    ("float t;\nexecute { t = new Date(2020, 1, 1).getTime(); }\ndvar float x; minimize x;\n",
     "m.mod:2:15: error: in the execute block: 'new Date(...)' of a given "
     "time is not supported in a block that fills data; a date of the block is the clock's time ('new Date()')"),
    ("float t;\nexecute { var d = new Date(); t = d + 1; }\ndvar float x; minimize x;\n",
     "m.mod:2:39: error: in the execute block: '+' with a date joins the "
     "text of its time, which is not supported in a block that fills data: take its number with 'getTime()'"),
    ("float t;\nexecute { var d = new Date(); t = d.getDay(); }\ndvar float x; minimize x;\n",
     "m.mod:2:35: error: in the execute block: 'getDay' of a date is not "
     "supported in a block that fills data (it has 'getTime()')"),
    ("float t;\nexecute { t = new Date(); }\ndvar float x; minimize x;\n",
     "m.mod:2:11: error: in the execute block: 't' holds numbers, and this "
     "gives it a date ('new Date()')"),
]


@pytest.mark.parametrize("model,error", DATE_ERRORS)
def test_dates_other_than_the_clocks_time_are_refused_where_written(tmp_path, model, error):
    assert first_error_line_of_both_roads(tmp_path, model) == error


# ---- the bit operators &, | and ^ on numbers (ToInt32), as node computes them

BIT_CASES = [
    ("(3 > 2) & (1 > 2)", 0), ("(3 > 2) | (1 > 2)", 1), ("6 ^ 3", 5), ("-1 & 255", 255), ("5.7 | 0", 5),
    ("4294967301 & 7", 5), ("1 | 2 & 3 == 3", 1), ("(2 > 1) ^ true", 0), ("-2147483649 | 0", 2147483647),
]


def test_bit_operators_of_a_block_compute_as_the_language_does(tmp_path):
    lines = "".join(f"  v[{k}] = {expr};\n" for k, (expr, _) in enumerate(BIT_CASES, 1))
    model = (f"float v[1..{len(BIT_CASES)}];\nexecute {{\n{lines}}}\n"
             f"dvar float x[1..{len(BIT_CASES)}] in -1e10..1e10;\n"
             f"minimize sum(i in 1..{len(BIT_CASES)}) x[i];\nsubject to {{ forall(i in 1..{len(BIT_CASES)}) x[i] >= v[i]; }}\n")
    for road, result in both_roads(tmp_path, model).items():
        assert result["status"] == "OPTIMAL", (road, result)
        got = [result["solution"][f"x_{k}"] for k in range(1, len(BIT_CASES) + 1)]
        assert got == pytest.approx([value for _, value in BIT_CASES]), road


# ---- arrays of sets declared without a value, filled by a block: each
# member starts empty

SETS_FILLED = [
    # A[1] = {3}, A[2] = {}: x >= 3 + 0
    ("{int} A[1..2];\nexecute { A[1].add(3); }\ndvar float x in 0..10;\nminimize x;\n"
     "subject to { x >= sum(i in A[1]) i + card(A[2]); }\n", 3),
    # S[1] = {a1}, S[2] = {}, S[3] = {a3, b} (a member added twice counts once): 1 + 0 + 2
    ('{string} S[1..3];\nexecute { for (var i = 1; i <= 3; i++) if (i != 2) S[i].add("a" + i); S[3].add("a3");'
     ' S[3].add("b"); }\ndvar float x[1..3] in 0..10;\nminimize sum(i in 1..3) x[i];\n'
     "subject to { forall(i in 1..3) x[i] >= card(S[i]); }\n", 3),
    # a sorted array read in the block after its adds: first(Q[1]) is 2 there and in
    # the model; P[2] holds <1,"x"> and <2,"y">: n = 2*10 + 2 + (5 + 2) = 29, then + 3 + 2
    ('tuple p { int a; string b; }\n{p} P[1..2];\nsorted {int} Q[1..2];\nint n;\n'
     'execute { P[2].add(1, "x"); P[2].add(1, "x"); P[2].add(2, "y"); Q[1].add(5); Q[1].add(2);\n'
     '  n = P[2].size * 10 + Opl.first(Q[1]); for (var e in Q[1]) n = n + e; }\n'
     "dvar float x in 0..1000;\nminimize x;\nsubject to { x >= n + sum(t in P[2]) t.a + first(Q[1]); }\n", 34),
    # never filled: every member empty
    ("{int} A[1..2];\ndvar float x in 0..10;\nminimize x;\nsubject to { x >= card(A[1]) + card(A[2]) + 1; }\n", 1),
]


@pytest.mark.parametrize("model,optimum", SETS_FILLED)
def test_arrays_of_sets_declared_without_a_value_are_filled_by_a_block(tmp_path, model, optimum):
    assert _both_roads(tmp_path, model) == pytest.approx(optimum)


# ---- sums of abs on the small side of a row: convex, a column per abs bounded
# below by e and -e, and no binary

XY10 = "dvar float x in -10..10;\ndvar float y in -10..10;\n"
CONVEX_ABS = [
    # |x - 1| + |y + 2| <= 6: the diamond's corner (1, 4)
    (XY10 + "maximize x + y;\nsubject to { abs(x - 1) + abs(y + 2) <= 6; }\n", 5),
    (XY10 + "maximize x + y;\nsubject to { 10 - abs(x-1) - abs(y+2) >= 4; }\n", 5),
    # 2|x| + |y|/2 <= 3 (weights written as numbers, the abs on the right of >=): the corner (0, 6)
    (XY10 + "maximize x + y;\nsubject to { 3 >= 2 * abs(x) + abs(y) / 2 + 0 * x; }\n", 6),
    # |x-1| + |x-2| + |x-3| <= 4 holds from 2/3 to 10/3
    ("dvar float x in -10..10;\nminimize x;\nsubject to { sum(i in 1..3) abs(x - i) <= 4; }\n", 2 / 3),
    ("dvar float x in -10..10;\nmaximize x;\nsubject to { sum(i in 1..3) -(-abs(x - i)) <= 4; }\n", 10 / 3),
    # a row per loop value, integer columns (brute force over -5..5: 4)
    ("dvar int x in -5..5;\ndvar int y in -5..5;\nmaximize 3*x + y;\n"
     "subject to { forall(k in 1..2) abs(x - y) + abs(x + y - k + 1) <= 3 + k - 1; }\n", 4),
]


@pytest.mark.parametrize("model,optimum", CONVEX_ABS)
def test_sums_of_abs_on_the_small_side_of_a_row_are_linear(tmp_path, model, optimum):
    assert _both_roads(tmp_path, model) == pytest.approx(optimum, abs=1e-7)
    declared = {"x", "y"}
    for road, result in both_roads(tmp_path, model).items():
        added = [name for name in result["solution"] if name not in declared]
        assert added and all(name.startswith("abs_value") for name in added), (road, added)


# ---- a dexpr that no row and no objective uses is left out, however it
# divides: nothing of it is computed (the results hold the decision
# variables only, as for every dexpr)

RATIO = "dvar float x in 1..10;\ndvar float y in 0..10;\n"
UNUSED_DEXPRS = [
    RATIO + "dexpr float r = y / x;\nminimize y;\nsubject to { y >= 2; }\n",
    RATIO + "dexpr float r[i in 1..2] = y / (i * x) + x * y;\ndexpr float s = 2 * r[1];\ndexpr float u = 2 * y;\n"
    "minimize y;\nsubject to { u >= 4; }\n",
    # read only after the solve
    RATIO + "dexpr float r = y / x;\nminimize y;\nsubject to { y >= 2; }\nfloat v = r;\n"
    "execute { writeln(r, v); }\n",
]


@pytest.mark.parametrize("model", UNUSED_DEXPRS)
def test_a_dexpr_that_only_the_results_read_stops_nothing(tmp_path, model):
    assert _both_roads(tmp_path, model) == pytest.approx(2)
    for road, result in both_roads(tmp_path, model).items():
        assert set(result["solution"]) == {"x", "y"}, road


USED_DEXPRS = [
    (RATIO + "dexpr float r = y / x;\nminimize y;\nsubject to { r >= 2; }\n",
     "m.mod:3:19: error: division by an expression that holds decision variables is not supported (in the "
     "decision expression 'r', used on line 5)"),
    (RATIO + "dexpr float r[i in 1..2] = y / (i * x);\nminimize y + r[2];\n",
     "m.mod:3:30: error: division by an expression that holds decision variables is not supported (in the "
     "decision expression 'r', used on line 4)"),
    (RATIO + "dexpr float q = x * y;\ndexpr float s = 1 + q;\nminimize y;\nsubject to { forall(i in 1..2) s <= i; }\n",
     "m.mod:3:19: error: a quadratic term (a product of two expressions that both hold decision variables) is not "
     "supported (in the decision expression 'q', used on line 4) (in the decision expression 's', used on line 6)"),
]


@pytest.mark.parametrize("model,error", USED_DEXPRS)
def test_a_dexpr_no_row_holds_is_refused_at_its_cause_once_a_row_uses_it(tmp_path, model, error):
    assert first_error_line_of_both_roads(tmp_path, model) == error
