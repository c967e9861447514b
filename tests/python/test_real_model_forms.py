"""Forms that stopped real users' models, solved on both roads against optima
checked independently, and the messages that name a model's parts as the
model writes them."""
import ast
import logging

import numpy as np
import pytest
from scipy.optimize import linprog

from ostrel import OPLCompiler
from model_files import first_error_line, script_optimal, solve_optimal


def _both_roads(tmp_path, model, data=None):
    """The optimum, the same on the solve road and in the exported script."""
    solved = solve_optimal(tmp_path, model, data)
    assert script_optimal(model, data) == pytest.approx(solved, abs=1e-7)
    return solved


# min / max over decision variables whose domain or filter reads an
# enclosing iterator: (model, optimum), each checked by hand in its comment
ENCLOSING = [
    # y at its caps [3, 1, 2]: the suffix minima 1, 1, 2
    ("range T = 1..3; int c[T] = [3, 1, 2]; dvar float y[T] in 0..10; dvar float m[T];"
     "maximize sum(t in T) m[t]; subject to { forall(t in T) y[t] <= c[t];"
     "forall(t in T) m[t] == min(i in T : i >= t) y[i]; }", 4),
    # y at its floors [3, 1, 2]: suffix maxima 3, 2, 2 over t..3, plus the y
    ("int c[1..3] = [3, 1, 2]; dvar float+ y[1..3] in 0..10; dvar float m[1..3];"
     "minimize sum(t in 1..3) m[t] + sum(t in 1..3) y[t];"
     "subject to { forall(t in 1..3) y[t] >= c[t]; forall(t in 1..3) m[t] == max(i in t..3) y[i]; }", 13),
    # a loop over tuples feeding the domain through fields, under a filter
    # that reads the tuple too, and an if decided per loop value: with
    # y = [1, 2, 3], s = [max(1,2), max(1..3), max(2,3)] and s[<1,2>] also
    # >= min(y3) = 3; the objective's sum of suffix maxima is 9
    ("tuple Arc { int i; int j; } {Arc} Arcs = {<1,2>, <1,3>, <2,3>};"
     "dvar float+ y[1..3] in 0..10; dvar float s[Arcs];"
     "minimize sum(a in Arcs) s[a] + sum(t in 1..3) max(i in t..3) y[i];"
     "subject to { forall(t in 1..3) y[t] >= t;"
     "forall(a in Arcs) forall(k in 1..1 : k <= a.i) s[a] >= max(i in a.i..a.j) y[i];"
     "forall(t in 1..3) if (t >= 2) { s[<1,2>] >= min(i in t..3) y[i]; } }", 18),
    # a tuple pattern in the loop: y = [1, 2, 3]; 2 + 3 + 3
    ("tuple Arc { int i; int j; } {Arc} Arcs = {<1,2>, <1,3>, <2,3>};"
     "dvar float+ y[1..3] in 0..10; dvar float s[Arcs]; minimize sum(a in Arcs) s[a];"
     "subject to { forall(t in 1..3) y[t] >= t; forall(<i, j> in Arcs) s[<i, j>] >= max(k in i..j) y[k]; }", 8),
    # an inner loop whose domain reads the outer one, an aggregate inside an
    # aggregate reading its iterator: x = [1, 2, 3]; j = 1: m >= x1 + max(x1..x3)
    # = 4; j = 2: m >= max(x1, x2) + max(x2, x3) = 5; the nested pair gives
    # m >= max(min(x1, x2), x2) + 3 = 5 for j = 1 and max(1, 2, 3) + 3 = 6 for j = 2
    ("dvar int+ x[1..3] in 0..5; dvar int m; minimize m + sum(i in 1..3) x[i];"
     "subject to { forall(i in 1..3) x[i] >= i;"
     "forall(j in 1..2) m >= max(i in 1..j) x[i] + max(k in j..3) x[k];"
     "forall(i in 1..2) forall(j in i..2) m >= max(k in 1..j + 1) min(l in k..j + 1) x[l] + 3; }", 12),
]


@pytest.mark.parametrize("model,optimum", ENCLOSING)
def test_min_and_max_over_variables_read_the_enclosing_loops(tmp_path, model, optimum):
    assert _both_roads(tmp_path, model) == pytest.approx(optimum)


PERT = """
{string} Tasks = ...;
float d[Tasks] = ...;
tuple Prec { string before; string after; }
{Prec} Precs = ...;
dvar float+ start[Tasks];
dvar float+ finish;
minimize finish;
subject to {
  forall(t in Tasks : card({p | p in Precs : p.after == t}) > 0)
    start[t] >= max(p in Precs : p.after == t) (start[p.before] + d[p.before]);
  forall(t in Tasks) finish >= start[t] + d[t];
}
"""

PERT_DATA = """
Tasks = {"dig", "pour", "frame", "wire", "roof", "paint"};
d = [3, 2, 5, 4, 2, 3];
Precs = {<"dig", "pour">, <"pour", "frame">, <"frame", "wire">, <"frame", "roof">,
         <"wire", "paint">, <"roof", "paint">, <"dig", "wire">};
"""


def test_pert_model_reaches_the_critical_path(tmp_path):
    # the longest path through the precedence graph, computed here
    tasks = ["dig", "pour", "frame", "wire", "roof", "paint"]
    d = dict(zip(tasks, [3, 2, 5, 4, 2, 3]))
    precs = [("dig", "pour"), ("pour", "frame"), ("frame", "wire"), ("frame", "roof"),
             ("wire", "paint"), ("roof", "paint"), ("dig", "wire")]
    earliest = {}
    for t in tasks:  # listed in an order that respects the precedences
        earliest[t] = max((earliest[b] + d[b] for b, a in precs if a == t), default=0)
    assert _both_roads(tmp_path, PERT, PERT_DATA) == pytest.approx(max(earliest[t] + d[t] for t in tasks))


HARVEST = """
int n = ...;
range T = 1..n;
float cap[T] = ...;
float price[T] = ...;
float budget = ...;
dvar float+ cut[T];
dvar float+ sure[T];
maximize sum(t in T) price[t] * sure[t];
subject to {
  forall(t in T) cut[t] <= cap[t];
  sum(t in T) cut[t] <= budget;
  // what period t can count on: the least cut from t on
  forall(t in T) sure[t] == min(i in T : i >= t) cut[i];
}
"""


def test_harvest_model_matches_an_independent_lp(tmp_path):
    cap, price, budget = [4.0, 6.0, 3.0, 5.0], [1.0, 2.0, 3.0, 1.5], 14.0
    data = f"n = 4; cap = {cap}; price = {price}; budget = {budget};"
    # the same question as an LP in SciPy: sure[t] <= cut[i] for every i >= t
    n = len(cap)
    rows, rhs = [], []
    for t in range(n):
        for i in range(t, n):
            row = np.zeros(2 * n)
            row[n + t], row[i] = 1.0, -1.0
            rows.append(row)
            rhs.append(0.0)
    rows.append(np.r_[np.ones(n), np.zeros(n)])
    rhs.append(budget)
    lp = linprog(np.r_[np.zeros(n), -np.array(price)], A_ub=np.array(rows), b_ub=rhs,
                 bounds=[(0, c) for c in cap] + [(0, None)] * n, method="highs")
    assert lp.status == 0
    assert _both_roads(tmp_path, HARVEST, data) == pytest.approx(-lp.fun)


# an index computed inside a loop that is a tuple holding tuples: (model, optimum)
NESTED_TUPLE_INDEX = [
    # item(Arcs, 0) and item(Arcs, 1): "a" and "b" at 1 each
    ("tuple Node { int id; } tuple Arc { string name; Node i; Node j; }"
     "{Arc} Arcs = {<\"a\", <1>, <2>>, <\"b\", <2>, <3>>, <\"c\", <1>, <3>>};"
     "dvar float+ x[Arcs]; minimize sum(a in Arcs) x[a];"
     "subject to { forall(k in 1..2) x[item(Arcs, k-1)] >= 1; }", 2),
    # the first link out of node <1> is "a" (>= 1), out of <2> is "c" (>= 2);
    # item() adds "a" >= 1 and "b" >= 1 again: 1 + 1 + 2
    ("tuple Node { int id; } tuple Link { string name; Node src; Node dst; }"
     "{Node} Nodes = {<1>, <2>};"
     "{Link} Links = {<\"a\", <1>, <2>>, <\"b\", <1>, <3>>, <\"c\", <2>, <3>>};"
     "dvar float+ x[Links]; minimize sum(l in Links) x[l];"
     "subject to { forall(n in Nodes) x[first({l | l in Links : l.src == n})] >= n.id;"
     "forall(k in 1..2) x[item(Links, k-1)] >= 1; }", 4),
    # a tuple of tuples only: the member for n = 1 is <<1>,<2>> (>= 1), for
    # n = 2 it is <<2>,<3>> (>= 2)
    ("tuple Node { int id; } tuple Link { Node src; Node dst; }"
     "{Link} Links = {<<1>,<2>>, <<1>,<3>>, <<2>,<3>>}; {int} N = {1, 2};"
     "dvar float+ x[Links]; minimize sum(l in Links) x[l];"
     "subject to { forall(n in N) x[first({l | l in Links : l.src.id == n})] >= n; }", 3),
]


@pytest.mark.parametrize("model,optimum", NESTED_TUPLE_INDEX)
def test_indices_computed_as_tuples_holding_tuples(tmp_path, model, optimum):
    assert _both_roads(tmp_path, model) == pytest.approx(optimum)


# range bounds in brackets (or negated) under arrays that get their values
# in the model or from the data: (model, data, optimum); x[i] >= P[i]
RANGE_BOUNDS = [
    ("int n = 3; range E = 0..(n-1); int P[i in E] = i + 1;"
     "dvar float+ x[E]; minimize sum(i in E) x[i]; subject to { forall(i in E) x[i] >= P[i]; }", None, 6),
    ("int n = 3; range E = 0..(n-1); int P[E] = [1, 2, 3];"
     "dvar float+ x[E]; minimize sum(i in E) x[i]; subject to { forall(i in E) x[i] >= P[i]; }", None, 6),
    ("int n = ...; range E = 0..(n-1); int P[E] = ...;"
     "dvar float+ x[E]; minimize sum(i in E) x[i]; subject to { forall(i in E) x[i] >= P[i]; }",
     "n = 3; P = [1, 2, 3];", 6),
    # -(n)..(n - 2) is -2..0: (1 + 2 + 3) * (1 + 2) on a two-dimensional array
    ("int n = 2; range E = -(n)..(n - 2); int P[i in E][j in 1..(n)] = (i + 3) * j;"
     "dvar float+ x[E][1..n]; minimize sum(i in E, j in 1..n) x[i][j];"
     "subject to { forall(i in E, j in 1..n) x[i][j] >= P[i][j]; }", None, 18),
]


@pytest.mark.parametrize("model,data,optimum", RANGE_BOUNDS)
def test_bracketed_range_bounds_under_arrays(tmp_path, model, data, optimum):
    assert _both_roads(tmp_path, model, data) == pytest.approx(optimum)


# messages: (model, data or None, the first line of the error)
MESSAGES = [
    ("dvar float+ x; minimize x; subject to {\n  first: second: x >= 1;\n}", None,
     "m.mod:2:3: error: the label 'first' labels no constraint: 'second' is another label"),
    ("dvar float+ x; minimize x; subject to {\n  forall(i in 1..2) ct[i]: other: x >= i;\n}", None,
     "m.mod:2:21: error: the label 'ct' labels no constraint: 'other' is another label"),
    ("dvar float+ x; minimize x; subject to {\n  x >= 1;\n  last:\n}", None,
     "m.mod:3:3: error: the label 'last' labels no constraint"),
    ("int n = ...; dvar float+ x; minimize x; subject to { x >= n; }",
     'CSVConnection c("n.csv", "");\nn from CSVRead(c, "n");',
     "m.dat:1:1: error: reading data from a CSV file ('CSVConnection') is not supported"),
]


@pytest.mark.parametrize("model,data,error", MESSAGES)
def test_messages_name_the_models_parts(tmp_path, model, data, error):
    assert first_error_line(tmp_path, model, data) == error


# big-M warnings and refusals name the variables as the model writes them:
# (model, the first line of the message)
COLUMN_NAMES = [
    # a variable over a tuple set and a range, whose form has no bound
    ("tuple PT { string p; int t; } {PT} S = {<\"p\", 1>, <\"q\", 2>};\n"
     "dvar float x[S][1..2]; dvar boolean b; minimize b;\nsubject to {\n  b == 1 => x[<\"p\", 1>][1] >= 3;\n}",
     "<model>:4:3: no bound on the form '-x[<\"p\", 1>][1]' follows from the declarations or the model's linear "
     "rows: the big-M of this constraint takes 'x[<\"p\", 1>][1]' within -1e+06..1e+06, a box of BIG_M_DEFAULT = "
     "1e+06 around what is known of it"),
    # a maxl inside the form is written as the maxl of its arguments
    ("{string} P = {\"a\", \"b\"}; dvar float x[P][1..2]; dvar boolean b; minimize b;\nsubject to {\n"
     "  b == 1 => maxl(x[\"a\"][2], x[\"b\"][1]) <= 3;\n}",
     "<model>:3:3: no bound on the form 'x[\"a\"][2] - maxl(x[\"a\"][2], x[\"b\"][1])' follows from the "
     "declarations or the model's linear rows: the big-M of this constraint takes 'x[\"a\"][2]' within "
     "-1e+06..1e+06, 'maxl(x[\"a\"][2], x[\"b\"][1])' within -1e+06..1e+06 and 'x[\"b\"][1]' within -1e+06..1e+06, a "
     "box of BIG_M_DEFAULT = 1e+06 around what is known of them (5 rows)"),
    # a comparison counted as 0 or 1 is written as the comparison
    ("dvar float x[1..2] in 0..5; dvar float w; dvar boolean b; minimize b;\nsubject to {\n"
     "  b == 1 => (x[1] >= 1) + (x[2] != 2) + w >= 2;\n}",
     "<model>:3:3: no bound on the form '-w - (x[1] >= 1) - (x[2] != 2)' follows from the declarations or the "
     "model's linear rows: the big-M of this constraint takes 'w' within -1e+06..1e+06, a box of BIG_M_DEFAULT = "
     "1e+06 around what is known of it"),
    # a big-M the solver cannot resolve, refused naming the element to tighten
    ("{string} P = {\"a\", \"b\"}; dvar float x[P][1..2] in 0..1e16; minimize 0;\nsubject to {\n"
     "  x[\"b\"][2] != 0;\n}",
     "<model>:3:3: error: this logical constraint needs a big-M of 1e+16 for the form 'x[\"b\"][2]', more "
     "than the solver can resolve beside its coefficients (at most 1e+09 times the largest, 1): tighten the "
     "bounds of 'x[\"b\"][2]' (now 0..1e+16)"),
]


@pytest.mark.parametrize("model,message", COLUMN_NAMES)
def test_big_m_messages_name_variables_as_the_model_writes_them(model, message):
    # the default big-M's box as the script carries it, at its statement, for
    # the warning its solve gives
    try:
        _, script, _ = OPLCompiler().compile_model(model, None)
        line = next(line for line in script.splitlines() if line.startswith("milp_statement_sites = "))
        told = [f"{place}: {box}" for place, _, box in ast.literal_eval(line.split(" = ", 1)[1]) if box]
    except Exception as e:  # the refusal
        told = [str(e)]
    assert [t.split("\n")[0] for t in told] == [message]
