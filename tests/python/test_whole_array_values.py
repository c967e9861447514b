"""An array declared with a whole array of the same index sets as its value
('int b[1..3] = a;'): numbers, texts, tuples and sets, solved on both roads
against optima worked out by hand; index sets or types that differ are
located refusals naming both arrays."""
import pytest

from model_files import first_error_line, script_optimal, solve_optimal

# (model, data, optimum)
MODELS = [
    # the reported form: x[i] >= sides[i] = [4, 4, 2]
    ("int s[1..3] = [4, 4, 2];\nint sides[1..3] = s;\ndvar float+ x[1..3];\n"
     "minimize sum(i in 1..3) x[i];\nsubject to { forall(i in 1..3) x[i] >= sides[i]; }", None, 10),
    # from the data, over a named set, int into float, and a copy of a copy:
    # x[a] >= 1 + 1, x[b] >= 2 + 2
    ("{string} N = ...;\nint d[N] = ...;\nfloat e[N] = d;\nfloat f[N] = e;\ndvar float+ x[N];\n"
     "minimize sum(n in N) x[n];\nsubject to { forall(n in N) x[n] >= e[n] + f[n]; }",
     'N = {"a", "b"};\nd = [1, 2];', 6),
    # two subscripts over a range and a set given as the same members in
    # another order: m2 = m, so x >= 1 + 4 (m[1]["p"] + m[2]["q"])
    ("{string} N = {\"p\", \"q\"};\n{string} M = {\"q\", \"p\"};\nrange R = 1..2;\n"
     "int m[1..2][N] = [[1, 2], [3, 4]];\nint m2[R][M] = m;\ndvar float+ x;\n"
     "minimize x;\nsubject to { x >= m2[1][\"p\"] + m2[2][\"q\"]; }", None, 5),
    # an array of tuples and one of texts: y[i] >= B[i].c, z counts the
    # texts equal to "b": 1 + 2 + 1
    ("tuple t { int c; string n; }\nt A[1..2] = [<1, \"a\">, <2, \"b\">];\nt B[1..2] = A;\n"
     "string s[1..2] = [\"x\", \"b\"];\nstring s2[1..2] = s;\ndvar float+ y[1..2];\ndvar float+ z;\n"
     "minimize sum(i in 1..2) y[i] + z;\n"
     "subject to { forall(i in 1..2) y[i] >= B[i].c; z >= sum(i in 1..2) (s2[i] == B[i].n); }", None, 4),
    # an array of tuples read from the data over a set of tuples, and an
    # array of sets: y[k] >= k.c * card(S2[k.c]) = 1 * 1 + 2 * 2
    ("tuple t { int c; }\n{t} K = ...;\nt A[K] = ...;\nt B[K] = A;\n{int} S[1..2] = [{1}, {2, 3}];\n"
     "{int} S2[1..2] = S;\ndvar float+ y[K];\nminimize sum(k in K) y[k];\n"
     "subject to { forall(k in K) y[k] >= B[k].c * card(S2[k.c]); }",
     "K = {<1>, <2>};\nA = [<1>, <2>];", 5),
    # an array an execute block fills, copied after the block: x >= 3 + 7
    ("int a[1..2];\nexecute { a[1] = 3; a[2] = 7; }\nint b[1..2] = a;\ndvar float+ x;\nminimize x;\n"
     "subject to { x >= b[1] + b[2]; }", None, 10),
]


@pytest.mark.parametrize("model,data,optimum", MODELS)
def test_arrays_declared_from_arrays_solve_on_both_roads(tmp_path, model, data, optimum):
    solved = solve_optimal(tmp_path, model, data)
    assert solved == pytest.approx(optimum)
    assert script_optimal(model, data) == pytest.approx(optimum)


HEAD = "int a[1..3] = [1, 2, 3];\nfloat f[1..3] = [1, 2, 3];\n"
TAIL = "\ndvar float x;\nminimize x;\nsubject to { x >= 0; }"

# (declaration on line 3, data, first line of the error)
REFUSALS = [
    ("int b[1..4] = a;", None,
     "m.mod:3:15: error: 'b' cannot take the whole array 'a' as its value: 'b' runs over 1..4 but 'a' over 1..3 "
     "(an array declared from an array needs the same index sets)"),
    ("{int} N = {0, 1, 2};\nint b[N] = a;", None,
     "m.mod:4:12: error: 'b' cannot take the whole array 'a' as its value: 'b' runs over 'N' but 'a' over 1..3 "
     "(an array declared from an array needs the same index sets)"),
    ("range R = ...;\nint c[R][1..2] = ...;\nint b[R][0..1] = c;", "R = 1..3;\nc = [[1, 2], [3, 4], [5, 6]];",
     "m.mod:5:18: error: 'b' cannot take the whole array 'c' as its value: the subscript 2 of 'b' runs over 0..1 "
     "but the subscript 2 of 'c' over 1..2 (an array declared from an array needs the same index sets)"),
    ("int b[1..3][1..1] = a;", None, "m.mod:3:21: error: 'b' has 2 subscript(s) but its value 'a' has 1"),
    ("int b[1..3] = f;", None,
     "m.mod:3:15: error: 'b' is an array of int and cannot take 'f', an array of float, as its value"),
    ("string b[1..3] = a;", None,
     "m.mod:3:18: error: 'b' is an array of string and cannot take 'a', an array of int, as its value"),
    ("{int} b[1..3] = a;", None,
     "m.mod:3:17: error: 'b' is an array of {int} and cannot take 'a', an array of int, as its value"),
    ("int b = a;", None, "m.mod:3:9: error: 'a' is an array and needs 1 subscript(s)"),
]


@pytest.mark.parametrize("declaration,data,error", REFUSALS)
def test_arrays_of_other_index_sets_or_types_are_refused(tmp_path, declaration, data, error):
    assert first_error_line(tmp_path, HEAD + declaration + TAIL, data) == error
