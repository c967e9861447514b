"""Constructs of real models solved end to end: order comparisons of texts,
`ordered` by the set's own order, ground numeric functions and `^`, filters
followed by more iterators, tuples with array and set fields, `include`; and
the located refusals of what stays out of scope. Every optimum is checked by
hand (the comment gives the arithmetic)."""
import math
import os

import pytest

from ostrel.ostrel_core import _parse

from model_files import first_error_line as _error, solve_optimal as _solve


TEXTS = '{string} S = {"A", "B", "C"}; dvar float+ x[S][S]; minimize sum(i, j in S) x[i][j];\n'

# (model, data, optimum)
MODELS = [
    # texts order as texts: 3 pairs with i < j, each x >= 1 (all 9 pairs: 9)
    (TEXTS + "subject to { forall(i, j in S : i < j) x[i][j] >= 1; }", None, 3),
    # i >= j: the pairs BA CA CB and the 3 equal ones, x >= 2 each
    (TEXTS + "subject to { forall(i, j in S : i >= j) x[i][j] >= 2; }", None, 12),
    # a text comparison in a sum's filter and in a ground condition of a row:
    # x[A][B] + x[A][C] + x[B][C] >= 3 ("B" > "A" holds)
    (TEXTS + 'subject to { sum(i, j in S : i < j) x[i][j] >= ("B" > "A" ? 3 : 7); }', None, 3),
    # texts from the data, compared with a text of the model: "b" and "c" are above "ab"
    ('{string} S = ...; dvar float+ y[S]; minimize sum(s in S) y[s];\n'
     'subject to { forall(s in S : s > "ab") y[s] >= 1; }', "S = {c ab b a};", 2),
    # ordered over a set whose members do not increase: the pairs (3,1) (3,2)
    # (1,2) by position, x >= i: 3 + 3 + 1 (by value it would be 1 + 1 + 2)
    ("{int} S = {3, 1, 2}; dvar float+ x[S][S]; minimize sum(i, j in S) x[i][j];\n"
     "subject to { forall(ordered i, j in S) x[i][j] >= i; }", None, 7),
    # ordered over texts from the data: pairs (c,a) (c,b) (a,b), w[i] + 10 w[j]:
    # 15 + 25 + 21 (by value 124)
    ("{string} S = ...; float w[S] = ...; dvar float+ x[S][S]; minimize sum(i, j in S) x[i][j];\n"
     "subject to { forall(ordered i, j in S) x[i][j] >= w[i] + 10 * w[j]; }",
     "S = {c a b}; w = [5 1 2];", 61),
    # ordered over a tuple set: (2x,1y) (2x,3z) (1y,3z), i.a + 2 j.a: 4 + 8 + 7 (by value 20)
    ('tuple p { int a; string b; } {p} P = {<2, "x">, <1, "y">, <3, "z">}; dvar float+ x[P][P];\n'
     "minimize sum(i, j in P) x[i][j]; subject to { forall(ordered i, j in P) x[i][j] >= i.a + 2 * j.a; }",
     None, 19),
    # sum(ordered ...) in a dexpr over a variable and as a ground sum in a row:
    # d = (31 + 32 + 12) y with y >= 1, z >= 29 + 28 + 8
    ("{int} S = {3, 1, 2}; dvar float+ y; dvar float+ z; dexpr float d = sum(ordered i, j in S) (10 * i + j) * y;\n"
     "minimize d + z; subject to { y >= 1; z >= sum(ordered i, j in S) (i * 10 - j); }", None, 75 + 65),
    # three names: the one triple (3,1,2) in the set's order, x >= 1
    ("{int} S = {3, 1, 2}; dvar float+ x[S][S][S]; minimize sum(i, j, k in S) x[i][j][k];\n"
     "subject to { forall(ordered i, j, k in S) x[i][j][k] >= i * 100 + j * 10 + k; }", None, 312),
    # a filter followed by more iterators: (2,1) (3,1) (3,2), x >= i + j: 3 + 4 + 5
    ("dvar float+ x[1..3][1..2]; minimize sum(i in 1..3, j in 1..2) x[i][j];\n"
     "subject to { forall(i in 1..3 : i >= 2, j in 1..2 : j <= i - 1) x[i][j] >= i + j; }", None, 12),
    # ... in a sum of the objective: (1 + 2) + (3 + 6), y >= 1
    ("dvar float+ y; minimize sum(i in 1..3 : i != 2, j in 1..2) (i * j) * y; subject to { y >= 1; }", None, 12),
    # a filter after a tuple pattern is evaluated only on the members the
    # pattern admits (c[<1, 3>] does not exist): only <2, 3> passes, f >= 7
    ("tuple arc { int o; int d; } {arc} A = {<1, 2>, <2, 3>}; float c[A] = [5, 7]; dvar float+ f[A];\n"
     "minimize sum(a in A) f[a];\n"
     "subject to { forall(k in 1..2, <k, d> in A : c[<k, d>] > 6) f[<k, d>] >= c[<k, d>]; }", None, 7),
    # a filter after `ordered`, computed by the front end: pairs (3,1) (3,2)
    # pass 3 + i + j >= 7, (1,2) does not
    ("{int} S = {3, 1, 2}; dvar float+ x[S][S]; minimize sum(i, j in S) x[i][j];\n"
     "subject to { forall(ordered i, j in S : card(S) + i + j >= 7) x[i][j] >= 1; }", None, 2),
    # tuples with array and set fields: as indices of variables, in rows and
    # in a filter: x[a] >= 2 + 1, x[b] >= 4 + 2
    ('tuple job { string n; int use[1..2]; {int} on; } {job} J = {<"a", [1, 2], {1}>, <"b", [3, 4], {1, 2}>};\n'
     "dvar float+ x[J]; minimize sum(j in J) x[j]; subject to { forall(j in J) x[j] >= j.use[2] + card(j.on); }",
     None, 9),
    # ... from the data, in a filter: x[2] >= 2 (a), x[1] >= 3 and x[2] >= 4 (b)
    ("tuple job { string n; int use[1..2]; } {job} J = ...; dvar float+ x[1..2]; minimize sum(i in 1..2) x[i];\n"
     "subject to { forall(j in J, i in 1..2 : j.use[i] > 1) x[i] >= j.use[i]; }",
     'J = {<"a", [1, 2]>, <"b", [3, 4]>};', 7),
    # ... a set field as a domain and in a tuple pattern's filter:
    # x[a][1] >= 1, x[b][1] >= 1 then >= 5, x[b][2] >= 2
    ('tuple job { string n; {int} on; } {job} J = {<"a", {1}>, <"b", {1, 2}>}; dvar float+ x[J][1..2];\n'
     "minimize sum(j in J, i in 1..2) x[j][i];\n"
     "subject to { forall(j in J, i in j.on) x[j][i] >= i; forall(<n, o> in J : 2 in o) x[<n, o>][1] >= 5; }",
     None, 8),
    # single tuples, written in the model and read from the data
    ('tuple job { string n; int use[1..2]; } job J = <"a", [1, 2]>; tuple pt { int a; int b; } pt Q = ...;\n'
     "dvar float+ x; dvar float+ y[1..9]; minimize x + sum(i in 1..9) y[i];\n"
     "subject to { x >= J.use[2] + 10; forall(i in Q.a..Q.b) y[i] >= 1; }", "Q = #< b: 5, a: 2 >#;", 12 + 4),
    # arrays of tuples computed in the model: (1,1) (2,4) (3,9) give 0 + 2 + 6;
    # over a tuple set, 5 + 7
    ("tuple pt { int a; int b; } pt P[i in 1..3] = <i, i * i>; {pt} S = {<1, 2>, <3, 4>};\n"
     "pt R[S] = [<5, 6>, <7, 8>]; dvar float+ x[1..3]; dvar float+ z[S];\n"
     "minimize sum(i in 1..3) x[i] + sum(s in S) z[s];\n"
     "subject to { forall(i in 1..3) x[i] >= P[i].b - P[i].a; forall(s in S) z[s] >= R[s].a; }", None, 8 + 12),
    # an array of tuples over two ranges from the data: 2 + 4 + 6 + 8
    ("tuple pt { int a; int b; } pt P[1..2][1..2] = ...; dvar float+ x; minimize x;\n"
     "subject to { x >= sum(i, j in 1..2) P[i][j].b; }", "P = [[<1, 2>, <3, 4>], [<5, 6>, <7, 8>]];", 20),
    # a tuple pattern as the index of a declaration: 12 + 34
    ("tuple pt { int a; int b; } {pt} S = {<1, 2>, <3, 4>}; float A[<a, b> in S] = a * 10 + b;\n"
     "dvar float+ x[S]; minimize sum(s in S) x[s]; subject to { forall(s in S) x[s] >= A[s]; }", None, 46),
    # numeric functions and ^ between ground values:
    # 2^3 + ftoi(2.7) + distToInt(2.4) = 8 + 2 + 0.4; 2^-1 = 0.5; 2^3^2 = 2^9 = 512
    ("float a = 2^3 + ftoi(2.7) + distToInt(2.4); dvar float+ x; minimize x;\n"
     "subject to { x >= a; x >= 2^-1; x >= 2^3^2 - 502; }", None, 10.4),
    # -2^2 is -(2^2); trunc, frac, round, sgn, pow, sqrt, exp(log), abs, ceil, floor, maxint
    ("dvar float+ x; minimize x; subject to {\n"
     "x >= -2^2 + trunc(-2.5) + frac(3.25) + round(-2.5) + sgn(-4) + pow(2, 5) + sqrt(9) + exp(log(2))\n"
     "     + abs(-1.5) + ceil(0.2) + floor(-0.2) + (maxint > 10^9) + (infinity > 10^300); }", None,
     -4 - 2 + 0.25 - 3 - 1 + 32 + 3 + 2 + 1.5 + 1 - 1 + 1 + 1),
    # the set after 'in' ends before '||' and '&&': s in B[i] || s in A holds for
    # (1,1) (1,2) (2,1) (2,2), s in 2..n && s not in B[1] union {3} for s = 2 only
    ("{int} A = {1, 2}; {int} B[1..2] = [{1}, {2}]; int n = 3; dvar float+ x[1..2][1..3];\n"
     "minimize sum(i in 1..2, s in 1..3) x[i][s]; subject to {\n"
     "forall(i in 1..2, s in 1..3 : s in B[i] || s in A) x[i][s] >= 1;\n"
     "forall(s in 1..3 : s in 2..n && s not in B[1] union {3}) x[1][s] >= 2; }", None, 5),
    # a single tuple as the index of a parameter and of a variable: x[<a,1>] >= 5,
    # x[<b,2>] >= 10 and <= 20, plus x[<b,2>] counted again in the objective
    ('tuple t { string n; int v; } {t} S = {<"a", 1>, <"b", 2>}; t C = last(S); float w[S] = [4, 5];\n'
     "dvar float+ x[S]; minimize sum(s in S) x[s] + x[C];\n"
     "subject to { forall(s in S) x[s] >= w[C] * s.v; x[C] <= 20; }", None, 25),
    # a branch of c ? a : b over variables is read where c takes it only: prev(M, m)
    # has no value at "jan"; feb needs 5 > 4, so inv[jan] = 1, inv[mar] is weighted 2
    ('{string} M = {"jan", "feb", "mar"}; float d[M] = [3, 5, 2]; dvar float+ inv[M]; dvar float+ mk[M] in 0..4;\n'
     "minimize sum(m in M) inv[m] + sum(m in M) (m != last(M) ? 2 * inv[next(M, m)] : 0);\n"
     "subject to { forall(m in M) (m == first(M) ? 0 : inv[prev(M, m)]) + mk[m] == d[m] + inv[m]; }", None, 1),
]


@pytest.mark.parametrize("case", range(len(MODELS)))
def test_models_solve_to_hand_checked_optima(tmp_path, case):
    model, data, optimum = MODELS[case]
    assert math.isclose(_solve(tmp_path, model, data), optimum, rel_tol=1e-9, abs_tol=1e-9)


def test_ordered_takes_one_position_table_per_iterator():
    tree, data = _parse("{string} S = ...; dvar float+ x[S][S]; minimize sum(i, j in S) x[i][j];"
                        "subject to { forall(ordered i, j in S) x[i][j] >= 1; }", "S = {c a b};")
    cond = tree["constraints"][0]["index_constraint"]
    left, right = cond["left"]["name"], cond["right"]["name"]
    assert cond["op"] == "<" and data[left] == data[right] == {"c": 0, "a": 1, "b": 2}


# (model, error: first line, the folder removed)
REFUSALS = [
    ("dvar float+ x; minimize x^2; subject to { x >= 1; }",
     "m.mod:1:26: error: a quadratic term (a power '^' of an expression that holds decision variables) is not "
     "supported"),
    ("dvar float+ x; dvar float+ y; minimize x; subject to { x * y >= 1; }",
     "m.mod:1:58: error: a quadratic term (a product of two expressions that both hold decision variables) is "
     "not supported"),
    ("int n = 2;\ndvar float+ x;\nminimize x; subject to { x >= n; }\nmain {\n  thisOplModel.generate();\n}\n",
     "m.mod:4:1: error: a 'main' block (a flow-control script that drives the solve) is not supported; remove the "
     "block to solve the model as it is declared"),
    ("tuple pt { int a; int b; } {pt} S = {<1, 2>};\nfloat A[<a> in S] = a;",
     "m.mod:2:10: error: the pattern has 1 component(s) but the tuple 'pt' has 2 field(s)"),
    ("dvar float+ x;\nminimize piecewise{1 -> 2; 3}(0, 0) x;",
     "m.mod:2:10: error: a piecewise-linear function ('piecewise') is not supported; model the pieces with "
     "variables and constraints of your own"),
    ("float b[1..2] = [0, 1];\npwlFunction f = piecewise(i in 1..2) { b[i] -> i; 0 };",
     "m.mod:2:1: error: a piecewise-linear function ('pwlFunction') is not supported; model the pieces with "
     "variables and constraints of your own"),
    ("int n = 3;\nint d[i in 1..n] = 1 + rand(10);",
     "m.mod:2:24: error: random data ('rand') is not supported; give the values in the data file (or write them "
     "in the model)"),
    ("dvar float+ x; dvar float+ y;\nminimize staticLex(x, y);",
     "m.mod:2:10: error: a lexicographic objective ('staticLex') is not supported"),
    ("dvar float+ x; dvar float+ y;\nminimize x;\nsubject to { x + y >= 1; }\ndexpr float o = staticLexFull(x, y);",
     "m.mod:4:17: error: a lexicographic objective ('staticLexFull') is not supported"),
    ("using CP;\ndvar int x in 0..3; minimize x;",
     "m.mod:1:1: error: 'using CP;' (a constraint programming model) is not supported"),
    ("dvar int x[1..3] in 0..3; minimize x[1];\nsubject to { allDifferent(x); }",
     "m.mod:2:14: error: the constraint programming construct 'allDifferent' is not supported; ostrel solves "
     "linear and integer models"),
    ("dvar interval t;",
     "m.mod:1:6: error: 'dvar interval' (a scheduling variable) is not supported"),
    ("int n = 2;\n main {\n  var x = 1;\n}\n",
     "m.mod:2:2: error: a 'main' block (a flow-control script that drives the solve) is not supported; remove the "
     "block to solve the model as it is declared"),
]


@pytest.mark.parametrize("model,error", REFUSALS)
def test_refusals_name_the_construct_and_its_place(tmp_path, model, error):
    assert _error(tmp_path, model) == error


@pytest.mark.parametrize("data,error", [
    ('DBConnection db("odbc", "x");\nn from DBRead(db, "select n");',
     "m.dat:1:1: error: reading data from a database or a spreadsheet ('DBConnection') is not supported"),
    ('n = 1;\nDBExecute(db, "drop table t");',
     "m.dat:2:1: error: reading data from a database or a spreadsheet ('DBExecute') is not supported"),
    ('SheetConnection s("a.xls");\nn from SheetRead(s, "A1");',
     "m.dat:1:1: error: reading data from a database or a spreadsheet ('SheetConnection') is not supported"),
    ('n = 3;\nn to SheetWrite(s, "A1");',
     "m.dat:2:3: error: writing data to an external source ('to ...') is not supported"),
])
def test_external_data_sources_are_refused_in_the_data_file(tmp_path, data, error):
    model = "int n = ...; dvar float+ x; minimize x; subject to { x >= n; }"
    assert _error(tmp_path, model, data) == error


def _tree(root, files):
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


def test_included_files_are_read_from_the_including_files_folder(tmp_path):
    # nested: main.mod -> sub/common.mod -> sub/more.mod (found beside common.mod)
    _tree(tmp_path, {"sub/common.mod": "// shared\nint n = 3;\ninclude \"more.mod\";\n",
                     "sub/more.mod": "float c[1..n] = [1, 2, 3];\ndvar float+ x[1..n];\n"})
    model = ('include "sub/common.mod";\nminimize sum(i in 1..n) c[i] * x[i];\n'
             "subject to { forall(i in 1..n) x[i] >= i; }\n")
    # 1 * 1 + 2 * 2 + 3 * 3
    assert _solve(tmp_path, model, name="main.mod") == 14


# (files besides the model, the model, the error's first line): errors of the
# parser, of computed data and of the generator are placed in the included file
INCLUDE_ERRORS = [
    ({"sub/a.mod": "int k = 2;\nfloat z = 1 +;\n"}, 'include "sub/a.mod";\nminimize 0;\n',
     "sub/a.mod:2:14: error: expected an expression but got ';'"),
    ({"sub/a.mod": "int m = 2;\nint d = m div (m - 2);\n"},
     'include "sub/a.mod";\ndvar float+ x;\nminimize x;\nsubject to { x >= d; }\n',
     "sub/a.mod:2:9: error: cannot compute 'd': integer division by zero ('div')"),
    ({"sub/a.mod": "tuple t { int a; }\n{t} S = {<1>};\nfloat w[S] = [2];\ndvar float+ x[S];\n"
                   "subject to { forall(s in S) x[s] >= w[<5>]; }\n"},
     'include "sub/a.mod";\nminimize sum(s in S) x[s];\n',
     "sub/a.mod:5:39: error: 'w' has no value at [<5>], at s = <1>"),
    ({}, 'execute { writeln(1); }\ninclude "missing.mod";\n',
     "m.mod:2:9: error: cannot read the included file 'missing.mod': No such file or directory"),
    ({"a.mod": 'include "m.mod";\n'}, 'include "a.mod";\n',
     "a.mod:1:9: error: 'm.mod' is included a second time (an include cycle, or the same file twice)"),
    # the name cut at the NUL would be a.mod
    ({"a.mod": "int k = 1;\n"}, 'include "a.mod\0.txt";\nminimize 0;\n',
     "m.mod:1:9: error: the name of the included file holds a NUL byte"),
]


@pytest.mark.parametrize("files,model,error", INCLUDE_ERRORS)
def test_errors_in_included_files_are_located_there(tmp_path, files, model, error):
    _tree(tmp_path, files)
    assert _error(tmp_path, model) == error


# An included file that cannot be read is an error of the model at its
# include, not an OSError: (how the file is made, the error's first line)
UNREADABLE_INCLUDES = [
    (lambda p: p.mkdir(), "m.mod:1:9: error: cannot read the included file 'x.mod': it is a folder"),
    (lambda p: os.mkfifo(p), "m.mod:1:9: error: cannot read the included file 'x.mod': not a regular file (a FIFO)"),
    (lambda p: p.write_text("int k = 1;", encoding="utf-16"),
     "m.mod:1:9: error: cannot read the included file 'x.mod': UTF-16 (little-endian) text, which is not read "
     "(save the file as UTF-8)"),
]


@pytest.mark.parametrize("make,error", UNREADABLE_INCLUDES)
def test_an_included_file_that_cannot_be_read_is_an_error_at_its_include(tmp_path, make, error):
    make(tmp_path / "x.mod")
    assert _error(tmp_path, 'include "x.mod";\ndvar float+ x;\nminimize x;\n') == error
