"""Idioms of real models that the front end lowers into the model tree: bounds in
variable declarations, tuple patterns, `ordered`, `abs`, `if` in the constraint
block, decision expressions, unbounded bounds. The optima are hand-checked."""
import math

import pytest

from ostrel.ostrel_core import OPLCompiler, _parse

from model_files import assert_both_roads_answer, solve_optimal as _solve
from test_frontend import needs_generator


ROUTES = """
tuple conn { string o; string d; }
tuple route { string p; conn e; float cost; }
{string} Cities = {"a", "b", "c"};
{route} Routes = {<"x", <"a", "b">, 2.0>, <"x", <"a", "c">, 3.0>, <"y", <"b", "c">, 1.5>, <"y", <"a", "b">, 4.0>};
constraint ct[Cities][Cities];
dvar float+ T[Routes] in 0..infinity;
"""

# (model, optimum): each checked by hand in the comment above it
MODELS = [
    # bounds on a scalar variable: x at its upper bound
    ("dvar int x in 2..5; maximize x;", 5),
    # bounds over the declaration's own index name: m[j] in [j, 2j], 2 + 4 + 6
    ("dvar float m[j in 1..3] in j .. 2*j; maximize sum(j in 1..3) m[j];", 12),
    # bounds through a named range, over a named set of texts
    ("range Q = 1..4; {string} S = {\"a\", \"b\"}; dvar int n[S] in Q; minimize sum(s in S) n[s];", 2),
    # maxint and infinity are no bound: only the row x <= 7 stops x
    ("dvar int x in 0..maxint; dvar float y in -infinity..infinity; minimize -x;"
     "subject to { x <= 7; y == 1; y <= infinity; -infinity <= y; }", -7),
    # abs(e) <= k as two rows, also written k >= abs(e); the cheapest split of
    # 300 seats is 4 x 40 + 5 x 30 once the counts differ by at most 2 (4000)
    ("dvar int+ a; dvar int+ b; minimize 500 * a + 400 * b;"
     "subject to { 40 * a + 30 * b >= 300; abs(a - b) <= 2; 3 >= abs(b - a); }", 4000),
    # abs without variables is a plain value: 3 * x with x >= 1
    ("dvar float x; minimize abs(2 - 5) * x; subject to { x >= abs(-1); }", 3),
    # an if whose condition is constant is decided in the parser
    ("dvar float x; minimize x; subject to { if (1 > 2) { x >= 5; } else x >= 3; }", 3),
    # an if decided per combination of the enclosing forall, behind a label: 5 + 6 + 7
    ("dvar float x[1..3]; minimize sum(m in 1..3) x[m]; subject to { forall(m in 1..3) {"
     " ct: if (m == 1) { x[m] == 5; } else { x[m] == x[m-1] + 1; } } }", 18),
    # ordered pairs and abs: use = (2, 3, 3) maximises the sum under |use[i] - use[j]| <= 1
    ("dvar float use[i in 1..3] in -i .. 2*i; maximize sum(i in 1..3) use[i];"
     "subject to { forall(ordered i, j in 1..3) abs(use[i] - use[j]) <= 1; }", 8),
    # decision expressions, scalar and indexed, expanded where used
    ("dvar float+ x[1..3]; dexpr float w[i in 1..3] = i * x[i]; dexpr float total = sum(i in 1..3) w[i];"
     "minimize total; subject to { forall(i in 1..3) x[i] >= 1; }", 6),
    # a sum inside the dexpr that rebinds its index name keeps its own: w[3] is
    # 3 * (x[1] + x[2]) = 9, plus x[3] = 3
    ("dvar float+ x[1..3]; dexpr float w[i in 1..3] = i * sum(i in 1..2) x[i];"
     "minimize w[3] + x[3]; subject to { forall(i in 1..3) x[i] >= i; }", 12),
    # tuple patterns: nested components, a constant component ("y"), bound names
    # as filters (o, d of the forall), labels indexed by the pattern's names.
    # out of "a" >= 5 is cheapest on route x:a->b (cost 2, 10); route y needs 3
    # units, cheapest y:b->c (1.5, 4.5); total 14.5
    (ROUTES + """
dexpr float out[o in Cities] = sum(<p, <o, d>, c> in Routes) T[<p, <o, d>, c>];
minimize sum(<p, <o, d>, c> in Routes) c * T[<p, <o, d>, c>];
subject to {
  forall(o, d in Cities : o != d) ct[o][d]: sum(<p, <o, d>, c> in Routes) T[<p, <o, d>, c>] <= 10;
  out["a"] >= 5;
  sum(<"y", e, c> in Routes) T[<"y", e, c>] >= 3;
}""", 14.5),
    # pattern components that are tuples, and a filter by an expression of an
    # outer iterator (s.dep): a and b never share a shift, so b takes all three
    # (2 each); c is barred from the two "x" shifts and takes the "y" one (3)
    ("""
tuple nurse { key string name; int pay; }
tuple couple { nurse N1; nurse N2; }
tuple dinc { nurse Nurse; string department; }
tuple shift { string dep; int t; }
{nurse} Nurses = {<"a", 1>, <"b", 2>, <"c", 3>};
{couple} Inc = {<<"a", 1>, <"b", 2>>};
{dinc} DInc = {<<"c", 3>, "x">};
{shift} Shifts = {<"x", 1>, <"y", 1>, <"x", 2>};
dvar int A[Nurses][Shifts] in 0..1;
maximize sum(n in Nurses, s in Shifts) n.pay * A[n][s];
subject to {
  forall(<n1, n2> in Inc, s in Shifts) A[n1][s] + A[n2][s] <= 1;
  forall(s in Shifts, <n, s.dep> in DInc) A[n][s] == 0;
}""", 9),
]


@needs_generator
@pytest.mark.parametrize("model,optimum", MODELS)
def test_lowered_idioms_solve_to_hand_checked_optima(tmp_path, model, optimum):
    assert math.isclose(_solve(tmp_path, model), optimum, rel_tol=1e-9, abs_tol=1e-9)


@needs_generator
def test_bounds_by_a_range_of_the_data_file(tmp_path):
    # n[s] in 3..7 for both members: 2 * 7 at the maximum
    model = "range Q = ...; {string} S = {\"a\", \"b\"}; dvar int n[S] in Q; maximize sum(s in S) n[s];"
    assert _solve(tmp_path, model, "Q = 3..7;") == 14


# (model, data, optimum): maxint on the loose side of a constraint or bound bounds nothing, as
# written and as computed (a parameter, the data, a bound `in 0..m`, a row of several variables),
# so x goes on to the row at 3e9; its equality and its tight side are rows like any other.
MAXINT_BOUNDS = [
    ("dvar float+ x; maximize x; subject to { x <= maxint; x <= 3e9; }", None, 3e9),
    ("int m = maxint; dvar float+ x; maximize x; subject to { x <= m; x <= 3e9; }", None, 3e9),
    ("int m = maxint; dvar int x in 0..m; maximize x; subject to { x <= 3e9; }", None, 3e9),
    ("int m = maxint; dvar float x; minimize x; subject to { -m <= x; m >= -x; x >= -m; x >= -3e9; }", None, -3e9),
    ("int cap[1..2] = ...; dvar float+ x[1..2]; maximize sum(i in 1..2) x[i];"
     "subject to { forall(i in 1..2) x[i] <= cap[i]; x[2] <= 3e9; }", "cap = [5, maxint];", 3e9 + 5),
    ("int m = maxint; dvar float+ x; dvar float+ y; maximize x + y; subject to { x + y <= m; x <= 3e9; y <= 1; }",
     None, 3e9 + 1),
    ("int m = maxint; dvar int x; minimize x; subject to { x >= m; }", None, 2147483647),
    ("int m = maxint; dvar float x; maximize x; subject to { x == m; }", None, 2147483647),
]


@needs_generator
@pytest.mark.parametrize("model,data,optimum", MAXINT_BOUNDS)
def test_maxint_as_a_bound_bounds_nothing_written_or_computed(tmp_path, model, data, optimum):
    assert_both_roads_answer(tmp_path, model, data, optimum)


@needs_generator
def test_unbounded_bounds_leave_no_infinity_in_the_rows_or_the_bounds():
    _, script, _ = OPLCompiler().compile_model("dvar int x in 0..maxint; dvar float y; minimize -x - y;"
                       "subject to { x <= 7; y <= infinity; y <= 2; }", None)
    assert "2147483647" not in script
    b_ub = next(line for line in script.splitlines() if line.startswith("b_ub ="))
    assert "inf" not in b_ub


def test_if_over_variables_becomes_implications_both_ways():
    tree, _ = _parse(
        "dvar int+ a; dvar int+ b; minimize a + b; subject to { if (a >= 3) { b >= 7; b <= 9; } else b == 1; }")
    rows = tree["constraints"]
    assert [r["type"] for r in rows] == ["implication_constraint"] * 3
    assert [(r["antecedent"]["op"], r["consequent"]["op"]) for r in rows] == [(">=", ">="), (">=", "<="), ("<", "==")]


def _x(i):
    return {"type": "indexed_name", "name": "x", "dimensions": [{"type": "number_literal_index", "value": i}]}


def test_max_and_min_over_variables_unroll_their_domain():
    tree, _ = _parse("{int} S = {30, 40, 50}; dvar int+ x[S]; dvar int m; minimize max(i in S) x[i];"
                     "subject to { forall(j in 1..2) m >= max(i in S : i != 40) (j * x[i]); m <= min(i in 30..30) x[i]; }")
    # in the objective, marked as a maximum for the generator to bound from above
    assert tree["objective"]["expression"] == {"type": "maxl", "args": [_x(30), _x(40), _x(50)],
                                               "objective_bound": "max"}
    outer, inner = tree["constraints"]
    # the enclosing iterator j stays a name in every term
    assert [a["expression"]["right"] for a in outer["constraint"]["right"]["args"]] == [_x(30), _x(50)]
    assert {a["expression"]["left"]["value"] for a in outer["constraint"]["right"]["args"]} == {"j"}
    assert inner["right"] == {"type": "minl", "args": [_x(30)]}


@pytest.mark.parametrize("constraint,error", [
    # the loop that feeds it is written out first: j = 1 leaves it nothing
    ("forall(j in 1..2) m >= max(i in 1..j-1) x[i];",
     "1:80: error: this 'max' over decision variables has an empty domain"),
    ("m >= min(i in 1..3 : i > 5) x[i];", "1:62: error: this 'min' over decision variables has an empty domain"),
])
def test_max_over_variables_that_cannot_unroll_is_refused(constraint, error):
    with pytest.raises(ValueError) as err:
        _parse("dvar int+ x[1..3]; dvar int m; minimize m; subject to { " + constraint + " }")
    assert str(err.value).startswith("<model>:" + error)
