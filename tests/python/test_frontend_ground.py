"""Data computed by the front end: ground expressions in declarations, the
checks of assertions, `with` clauses and scripts, and ground parts of
constraints folded into data."""
import math

import pytest

import ostrel
from ostrel.ostrel_core import OPLCompiler, OPLError, _parse

from test_frontend import needs_generator

SETS = "{int} S = {1, 3, 5}; {int} T = {3, 4};\n"
TUPLES = "tuple t { int k; float v; string s; }\n{t} P = {<1, 2.5, \"a\">, <2, 0, \"b\">, <3, 4, \"a\">};\n"

# (declarations, name, value the data dictionary holds): the values follow
# OPL's rules (div truncates, mod keeps the dividend's sign, ord counts from
# 0, sets keep their first order), checked by hand
COMPUTED = [
    ("int a = 7 div 2;", "a", 3),
    ("int a = -7 div 2;", "a", -3),
    ("int a = -7 mod 3;", "a", -1),
    ("int a = 7 % 3;", "a", 1),
    ("float a = 7 / 2;", "a", 3.5),
    (SETS + "{int} U = S union T;", "U", [1, 3, 5, 4]),
    (SETS + "{int} U = S inter T;", "U", [3]),
    (SETS + "{int} U = S diff T;", "U", [1, 5]),
    (SETS + "{int} U = S symdiff T;", "U", [1, 5, 4]),
    (SETS + "int a = ord(S, 5) + 10 * card(T);", "a", 22),
    (SETS + "int a = first(S) + 10 * last(S) + 100 * next(S, 3) + 1000 * prev(S, 3) + 10000 * item(T, 1);",
     "a", 41551),
    (SETS + "int a = nextc(S, 5) + 10 * prevc(S, 1);", "a", 51),
    ("int n = 3; {int} Q = asSet(1..n);", "Q", [1, 2, 3]),
    ("int n = 3; {int} Q = 2..n;", "Q", [2, 3]),
    (SETS + "int a = max(i in S) 2 * i + min(i in S : i > 1) i + prod(i in T) i;", "a", 25),
    (SETS + "int a = sum(i in S : i in T) i + sum(i in S : i not in T) 100;", "a", 203),
    (SETS + "int a = and(i in S) (i > 0) + or(i in S) (i > 4) + (card(S) > 5 ? 10 : 20);", "a", 22),
    ("int a = max(2, 7, 3) - min(4, 1);", "a", 6),
    ("float a = abs(-2) + floor(2.7) + ceil(2.1) + round(2.5) + sqrt(16) + pow(2, 3);", "a", 22.0),
    (TUPLES + "{int} K = {p.k | p in P : p.v > 0};", "K", [1, 3]),
    (TUPLES + "{string} N = {p.s | p in P};", "N", ["a", "b"]),
    (TUPLES + "{int} K = {p.k | p in P}; float a[K] = [p.k : p.v * 2 | p in P];", "a", [5.0, 0, 8]),
    ("int c[i in 1..2][j in 1..3] = i * 10 + j;", "c", [[11, 12, 13], [21, 22, 23]]),
    ("int r[1..3] = [x * x | x in 1..3];", "r", [1, 4, 9]),
    # a keyed array fills the elements it names; the others are 0
    (SETS + "int inc[S][S] = [a : [b : 1] | a, b in S : a <= b];", "inc", [[1, 1, 1], [0, 1, 1], [0, 0, 1]]),
    ("{int} Q[i in 1..3] = {j | j in 1..i}; int c = card(Q[3]) + 10 * card(Q[1]);", "c", 13),
    ("{int} L = {n * 10 | n in -1..1};", "L", [-10, 0, 10]),
]


@pytest.mark.parametrize("decls,name,value", COMPUTED)
def test_computed_declarations_reach_the_data(decls, name, value):
    tree, data = _parse(decls + "\ndvar float+ x; minimize x; subject to { x >= 0; }", None)
    inline = {d["name"]: d.get("value") for d in tree["declarations"]}
    assert data.get(name, inline.get(name)) == value


def test_arrays_of_sets_stay_in_the_front_end():
    tree, data = _parse("{int} Q[i in 1..2] = {i, i + 1}; dvar float+ x; minimize x; subject to { x >= card(Q[2]); }",
                        None)
    assert "Q" not in data and all(d["name"] != "Q" for d in tree["declarations"])
    assert tree["constraints"][0]["right"] == {"type": "number", "value": 2}


# models whose constraints use computed data; the optima are hand-checked
MODELS = [
    # a domain that is an indexed set, and ord() of an iterator inside a row:
    # x[a][1] >= 1, x[a][2] >= 2, x[b][2] >= 3
    ("{string} P = {\"a\", \"b\"}; {int} Q[P] = [{1, 2}, {2}]; dvar float+ x[P][1..2];\n"
     "minimize sum(p in P, i in 1..2) x[p][i];\n"
     "subject to { forall(p in P, i in Q[p]) x[p][i] >= ord(P, p) + i; }", 6),
    # a domain that is a set-valued field, and an array field of a tuple
    ("{string} R = {\"u\", \"v\"}; tuple job { {string} on; int use[R]; }\n"
     "{string} J = {\"j1\", \"j2\"}; job D[J] = ...; dvar float+ y[J][R];\n"
     "minimize sum(j in J, r in R) y[j][r];\n"
     "subject to { forall(j in J, r in D[j].on) y[j][r] >= D[j].use[r]; }", 2 + 5 + 7),
    # a ground factor in front of a sum, and a filter that is a membership
    ("{int} S = {1, 2, 3, 4}; {int} E = {i | i in S : i mod 2 == 0}; dvar float+ z[S];\n"
     "minimize 1 / card(E) * sum(i in S) z[i];\n"
     "subject to { forall(i in S : i in E) z[i] >= i; }", 3),
    # a ground 'if' decided per combination of the loops
    ("range M = 1..3; dvar float+ s[M];\nminimize sum(m in M) s[m];\n"
     "subject to { forall(m in M) { if (m mod 2 == 1) { s[m] >= m; } else { s[m] >= 10; } } }", 14),
    # computed range bounds, in a declaration and in iterators
    ("{int} S = {4, 7, 9}; range R = 1..card(S); dvar float+ x[1..card(S) - 1];\n"
     "minimize sum(r in 1..card(S) - 1) x[r];\n"
     "subject to { forall(r in R : r < card(S)) x[r] >= r * (5 div 2); }", 6),
    # a range from the data that does not start at 1, with list data and a
    # computed array over it
    ("range R = ...; float d[R] = ...; float e[i in R] = i; dvar float+ x[R];\n"
     "minimize sum(i in R) x[i];\nsubject to { forall(i in R) x[i] >= d[i] + e[i]; }", 5 + 6 + 7 + 0 + 1 + 2),
    # a filter over more combinations of the loops (300 x 300) than the front
    # end fills a table for, computed where it is read: row s keeps the one
    # i with (s + i) mod 300 == 0, so x[i] >= 300 - i (i < 300), x[300] >= 300
    ("dvar float+ x[1..300];\nminimize sum(i in 1..300) x[i];\n"
     "subject to { forall(s in 1..300) sum(i in 1..300 : (s + i) mod 300 == 0) x[i] >= s; }",
     sum(range(1, 300)) + 300),
    # the same, its entries reading an element over the outer loop and one
    # over the inner: row s keeps the one i with (7s + i) mod 300 == 0 (7 is
    # prime to 300: every i once), so the optimum is the sum of every s; an
    # element read for another s than the entry's moves rows onto one i
    ("int M[s in 1..300] = (7 * s) mod 300;\nint N[i in 1..300] = i;\ndvar float+ x[1..300];\n"
     "minimize sum(i in 1..300) x[i];\n"
     "subject to { forall(s in 1..300) sum(i in 1..300 : (M[s] + N[i]) mod 300 == 0) x[i] >= s; }",
     sum(range(1, 301))),
]
MODEL_DATA = {1: "D = [<{\"u\"}, [2, 9]>, <{\"u\", \"v\"}, [5, 7]>];", 5: "R = 0..2; d = [5, 6, 7];"}


@needs_generator
@pytest.mark.parametrize("case", range(len(MODELS)))
def test_models_over_computed_data_solve_to_hand_checked_optima(tmp_path, case):
    model, optimum = MODELS[case]
    (tmp_path / "m.mod").write_text(model)
    data = None
    if case in MODEL_DATA:
        (tmp_path / "m.dat").write_text(MODEL_DATA[case])
        data = str(tmp_path / "m.dat")
    result = ostrel.solve(str(tmp_path / "m.mod"), data)
    assert result["status"] == "OPTIMAL", result
    assert math.isclose(result["objective_value"], optimum, rel_tol=1e-9)


# checks on the data and computations that fail: the message names the
# construct, at its line
FAILURES = [
    ("int n = 2;\nassert n > 3;\n", None, "<model>:2:1: error: the assertion does not hold for the data: assert n > 3;"),
    ("int n = ...;\nassert forall(i in 1..n) i * i < 5;\n", "n = 3;",
     "<model>:2:1: error: the assertion does not hold for the data: assert forall(i in 1..n) i * i < 5;"),
    ("{string} K = {\"a\"};\ntuple b { int n; string k; }\n{b} B with k in K = ...;\n", "B = {<1, \"a\">, <2, \"z\">};",
     "<data>:1:16: error: the member <2, \"z\"> of 'B' has k = \"z\", which is not in 'K' (the 'with' clause of 'B', "
     "line 3 of the model)"),
    ("{string} K = {\"a\"};\ntuple b { int n; string k; }\n{b} B with k in K = {<1, \"a\">, <2, \"z\">};\n", None,
     "<model>:3:12: error: the member <2, \"z\"> of 'B' has k = \"z\", which is not in 'K' (the 'with' clause of 'B')"),
    ("int n = 0;\nint a = 5 div n;\n", None, "<model>:2:9: error: cannot compute 'a': integer division by zero ('div')"),
    ("{int} S = {1};\nint a = ord(S, 7);\n", None, "<model>:2:9: error: cannot compute 'a': ord: 7 is not a member of the set"),
    ("{int} S = {};\nint a = max(i in S) i;\n", None,
     "<model>:2:9: error: cannot compute 'a': 'max' over an empty set has no value"),
    ("int a = 2.5 * 2;\nint b = a;\nfloat c[i in 1..2] = i / 0;\n", None,
     "<model>:3:22: error: cannot compute 'c': division by zero"),
    ("int a = 1;\nint b = a + 0.5;\n", None, "<model>:2:9: error: the computed value of 'b' must be an integer, not 1.5"),
    ("{int} S = {};\nrange R = 1..first(S);\n", None,
     "<model>:2:7: error: cannot compute a ground part of the declarations: 'first' of an empty set"),
]


@pytest.mark.parametrize("model,data,error", FAILURES)
def test_failed_checks_and_computations_name_the_construct(model, data, error):
    with pytest.raises(OPLError) as err:
        OPLCompiler().compile_model(model + "dvar float+ x; minimize x; subject to { x >= 0; }", data)
    assert str(err.value).splitlines()[0] == error


def test_a_filter_computed_where_it_is_read_is_refused_at_the_part_on_both_roads(tmp_path):
    # more combinations of the loops (300 x 300) than a table is filled for;
    # d[290] = 0 makes the part fail at s = 290
    model = ("int d[1..300] = ...;\ndvar float+ x[1..300];\nminimize sum(i in 1..300) x[i];\n"
             "subject to { forall(s in 1..300) sum(i in 1..300 : (s + i) mod d[s] == 0) x[i] >= 1; }")
    data = "d = [" + ", ".join("0" if k == 290 else "7" for k in range(1, 301)) + "];"
    error = ("m.mod:4:34: error: cannot compute a ground part of the constraints: integer division by zero ('mod'), "
             "at s = 290, i = 1")
    (tmp_path / "m.mod").write_text(model)
    (tmp_path / "m.dat").write_text(data)
    with pytest.raises(OPLError) as solved:
        ostrel.solve(str(tmp_path / "m.mod"), str(tmp_path / "m.dat"), model_name="m.mod")
    with pytest.raises(OPLError) as exported:
        OPLCompiler().compile_model(model, data, model_name="m.mod")
    assert str(solved.value).splitlines()[0] == str(exported.value).splitlines()[0] == error


def test_keyed_components_are_resolved_by_the_with_clause():
    model = ("tuple n { key string name; int pay; } {n} N = ...;\n"
             "tuple pair { n a; n b; } {pair} Pairs with a in N, b in N = ...;\n"
             "dvar float+ x[N]; minimize sum(v in N) x[v];\n"
             "subject to { forall(p in Pairs) x[p.a] + x[p.b] >= p.a.pay; }")
    data = 'N = {<"ann", 3>, <"bob", 5>}; Pairs = {<"ann", "bob">};'
    _, d = _parse(model, data)
    assert d["Pairs"] == [(("ann", 3), ("bob", 5))]
    with pytest.raises(OPLError, match="by the key <\"eve\">, which no member of 'N' has"):
        _parse(model, 'N = {<"ann", 3>}; Pairs = {<"ann", "eve">};')


def test_scripts_that_only_print_or_set_parameters_are_left_aside():
    model = ("int n = 2; {int} S = {1};\n"
             "execute PARAMS { cplex.tilim = 100; settings.displayWidth = 40; }\n"
             "execute { var k = 0; for (var i in S) { k = k + i; } writeln(k, n); }\n"
             "dvar float+ x; minimize x; subject to { x >= n; }")
    tree, data = _parse(model, None)
    assert len(tree["constraints"]) == 1
    assert data == {}  # n keeps its inline value


def test_ground_parts_of_rows_reach_the_generator_as_parameters_and_named_sets():
    tree, data = _parse("{string} P = {\"a\", \"b\"}; {int} Q[P] = [{1, 2}, {2}]; dvar float+ x[P][1..2];\n"
                        "minimize sum(p in P, i in 1..2) x[p][i];\n"
                        "subject to { forall(p in P, i in Q[p]) x[p][i] >= ord(P, p); }", None)
    row = tree["constraints"][0]
    # the domain Q[p]: the union of its values, filtered by membership
    assert row["iterators"][1]["range"] == {"type": "named_set", "name": "__s1"}
    assert data["__s1"] == [1, 2]
    member = row["index_constraint"]["left"]
    assert member["name"] == "__m2"
    assert data["__m2"] == {("a", 1): 1, ("a", 2): 1, ("b", 1): 0, ("b", 2): 1}
    # ord(P, p): a parameter over the iterator it uses
    assert row["constraint"]["right"] == {"type": "indexed_name", "name": "__g3",
                                          "dimensions": [{"type": "name_reference_index", "name": "p"}]}
    assert data["__g3"] == {"a": 0, "b": 1}
    declared = {d["name"]: d["type"] for d in tree["declarations"]}
    assert declared["__s1"] == "typed_set_external" and declared["__g3"] == "parameter_external_indexed"


# A filter that fixes an iterator binds it also where the front end computes
# a ground part per combination (j % 5, the computed array, the sum), also
# through a field of a tuple iterator (r.p == p): the
# N * N combinations are not walked (N = 20000 ran for minutes). Each x[i]
# is kept above i % 5 + i: the optimum is 2 * 20000 + N (N + 1) / 2.
@pytest.mark.parametrize("rows", [
    "forall(i in I, j in I : j == i) x[j] >= i + j % 5;",
    "forall(i in I) x[i] >= sum(j in I : i == j) (j % 5 + j);",
    "forall(i in I, j in I : i > 0 && j == i) x[i] >= c[j];",
    "forall(p in I, r in Rs : r.p == p) x[r.p] >= p + r.p % 5;",
    "forall(p in I, r in Rs : p == r.p) x[p] >= sum(q in Rs : q.p == r.p) (q.p % 5) + p;",
])
def test_filters_that_fix_an_iterator_bind_it_in_ground_parts(tmp_path, rows):
    n = 20000
    path = tmp_path / "m.mod"
    path.write_text(f"int N = {n}; range I = 1..N; int c[i in I] = sum(j in I : j == i) (j % 5 + i);\n"
                    "tuple R { int p; } {R} Rs = {<i> | i in I};\n"
                    f"dvar float+ x[I]; minimize sum(i in I) x[i];\nsubject to {{ {rows} }}\n")
    _, script, _ = OPLCompiler().compile_model(path.read_text(), None)
    scope = {"__name__": "__main__", "results_container": {}}
    exec(compile(script, "<script>", "exec"), scope)
    for result in (ostrel.solve(str(path)), scope["results_container"]["scipy_output"]):
        assert result["status"] == "OPTIMAL" and result["objective_value"] == pytest.approx(2 * n + n * (n + 1) / 2)
