"""Execute blocks before the constraints that fill the model's data: run by
the front end's interpreter in model order, or refused at the statement
they cannot run."""
import math
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import ostrel
from ostrel.ostrel_core import OPLCompiler, OPLError, _parse

from model_files import run_cli_solve, script_optimal, write_model
from corpus import CORPUS, needs_corpus

ONES = "subject to { forall(i in R) x[i] >= 1; }"

# (model, data, optimum, values the data dictionary holds). Each optimum is
# worked out by hand from the values the block computes (noted beside it).
SOLVED = [
    # counted loop and Math.pow: c = [1, 4, 9, 16], x = 1
    ("range R = 1..4; float c[R];\n"
     "execute INIT {\n  for (var i = 1; i <= 4; i++) c[i] = Math.pow(i, 2);\n  writeln(\"c = \", c);\n}\n"
     "dvar float+ x[R]; minimize sum(i in R) c[i] * x[i];\n" + ONES,
     None, 30, {"c": [1.0, 4.0, 9.0, 16.0]}),
    # for-in over texts, if/else, ++, --, compound assignments, while/break, do/while:
    # w = [3, 3, 5]; k: 9 * 2 / 3 % 4 = 2, then 22 by fives, then 21
    ("{string} P = {\"a\", \"b\", \"c\"}; float w[P]; int k;\n"
     "execute FILL {\n"
     "  var j = 0;\n"
     "  for (var p in P) {\n"
     "    j++;\n"
     "    if (p == \"a\") w[p] = 3;\n"
     "    else { w[p] = 2 * j; w[p] -= 1; }\n"
     "  }\n"
     "  k = 10; k--; k *= 2; k /= 3; k %= 4;\n"
     "  while (true) { k += 5; if (k > 20) break; }\n"
     "  do { k--; } while (k > 21)\n"
     "}\n"
     "dvar float+ x[P]; minimize sum(p in P) w[p] * x[p] + k;\n"
     "subject to { forall(p in P) x[p] >= 1; }",
     None, 32, {"w": [3.0, 3.0, 5.0], "k": 21}),
    # Math functions: 3 + 2 + 3 + 4 + 2 + 8 + 4 + 1 + 1 + 3 = 31
    ("float v;\n"
     "execute {\n  v = Math.ceil(2.1) + Math.floor(2.9) + Math.abs(-3) + Math.min(4, 7, 5) + Math.max(1, 2)\n"
     "    + Math.pow(2, 3) + Math.sqrt(16) + Math.exp(0) + Math.log(Math.E) + Math.round(2.5);\n}\n"
     "dvar float+ x; minimize x; subject to { x >= v; }",
     None, 31, {"v": 31.0}),
    # data from the data file, nested loops, continue: 10 * (1+2+1+1+2+1) = 80
    ("int n = ...; float d[1..n][1..n];\n"
     "execute DIST {\n"
     "  for (var i = 1; i <= n; i++)\n"
     "    for (var j = 1; j <= n; j++) {\n"
     "      if (i == j) continue;\n"
     "      d[i][j] = Math.abs(i - j) * 10;\n"
     "    }\n"
     "}\n"
     "dvar float+ x[1..n][1..n]; minimize sum(i, j in 1..n) d[i][j] * x[i][j];\n"
     "subject to { forall(i, j in 1..n) x[i][j] >= 1; }",
     "n = 3;", 80, {"d": [[0, 10.0, 20.0], [10.0, 0, 10.0], [20.0, 10.0, 0]]}),
    # writes through aliases are followed: c = [100, 3, 4], n = 10
    ("int n = 2; float c[1..3] = [1, 2, 3];\n"
     "execute {\n"
     "  var a = c; a[1] = 100;\n"
     "  var o = thisOplModel; o.n = 10;\n"
     "  thisOplModel.c[2] += 1;\n"
     "  var row = c; var t = row; t[3]++;\n"
     "}\n"
     "range R = 1..3; dvar float+ x[R]; minimize sum(i in R) c[i] * x[i] + n;\n" + ONES,
     None, 117, {"c": [100.0, 3.0, 4.0], "n": 10}),
    # text concatenation, ?:, a text array read by a filter: x[2] >= 7
    ("string tag[1..3];\n"
     "execute { for (var i = 1; i <= 3; i++) tag[i] = \"p\" + i + (i == 2 ? \"!\" : \"\") + (i == 3 ? 0.5 : ''); }\n"
     "range R = 1..3; dvar float+ x[R]; minimize sum(i in R) x[i];\n"
     "subject to { forall(i in R : tag[i] == \"p2!\") x[i] >= 7; }",
     None, 7, {"tag": ["p1", "p2!", "p30.5"]}),
    # model order: a later declaration sees the block's values, zeros elsewhere: g = [1, 5, 1]
    ("range R = 1..3; float f[R];\n"
     "execute { f[2] = 4; }\n"
     "float g[i in R] = f[i] + 1;\n"
     "dvar float+ x[R]; minimize sum(i in R) g[i] * x[i];\n" + ONES,
     None, 7, {"f": [0.0, 4.0, 0.0], "g": [1.0, 5.0, 1.0]}),
    # tuples, a second block reading the first one's result, card and size: 12 + 3 + 3
    ("tuple arc { string o; string d; float len; }\n"
     "{arc} A = {<\"a\", \"b\", 2>, <\"b\", \"c\", 3>, <\"a\", \"c\", 7>};\n"
     "float total; int m;\n"
     "execute { for (var e in A) total += e.len; }\n"
     "range Q = 2..5;\n"
     "execute { m = Opl.card(A) + A.size; if (A.get(\"b\", \"c\", 3).len != 3 || Q.ub - Q.lb != 3) m = -100; }\n"
     "dvar float+ x; minimize x; subject to { x >= total + m; }",
     None, 18, {"total": 12.0, "m": 6}),
    # sets filled by 'add', also through an alias and on a sorted set; a member already there
    # is not added again: N = {a, b, c} (ords 0 + 1 + 2), Cheap = {<a b 2>, <c a 1>}: 3 + 3
    ("tuple arc { string o; string d; float c; }\n"
     "{arc} A = {<\"b\", \"c\", 3>, <\"a\", \"b\", 2>};\n"
     "sorted {string} N;\n"
     "{arc} Cheap;\n"
     "execute {\n"
     "  for (var e in A) { N.add(e.d); N.add(e.o); if (e.c < 2.5) Cheap.add(e); }\n"
     "  Cheap.add(\"c\", \"a\", 1);\n"
     "  var s = Cheap; if (s.add(\"c\", \"a\", 1) || !N.contains(\"c\")) N.add(\"wrong\");\n"
     "}\n"
     "dvar float+ x[N]; minimize sum(n in N) x[n] + sum(e in Cheap) e.c;\n"
     "subject to { forall(n in N) x[n] >= ord(N, n); }",
     None, 6, {"N": ["a", "b", "c"], "Cheap": [("a", "b", 2), ("c", "a", 1.0)]}),
    # a tuple filled field by field from functions that give a tuple, a number and a text:
    # the heaviest is <2 4 "b">, so s = <3 2 "n3">: x >= 3 * 2 + 100
    ("tuple spec { int n; float w; string tag; }\n"
     "spec s;\n"
     "{spec} Catalog = {<1, 2.5, \"a\">, <2, 4, \"b\">};\n"
     "execute {\n"
     "  function heaviest() {\n"
     "    var best = Catalog.first();\n"
     "    for (var t in Catalog) if (t.w > best.w) best = t;\n"
     "    return best;\n"
     "  }\n"
     "  function label(k) { return \"n\" + k; }\n"
     "  function half(v) { return v / 2; }\n"
     "  var h = heaviest();\n"
     "  s.n = h.n + 1; s.w = half(h.w); s.tag = label(s.n);\n"
     "}\n"
     "dvar float+ x; minimize x; subject to { x >= s.n * s.w + (s.tag == \"n3\" ? 100 : 0); }",
     None, 106, {}),
    # arrays of tuples declared without a value, filled field by field: route = a: <"c" 1>,
    # b: <"a" 11>, c: <"b" 21>; x[a] + x[c] >= 1 each: 1 + 21, and grid[2][1].km = 12
    ("tuple leg { string from; float km; }\n"
     "{string} Cities = {\"a\", \"b\", \"c\"};\n"
     "leg route[Cities];\nleg grid[1..2][1..2];\n"
     "execute {\n"
     "  var prev = \"c\";\n"
     "  for (var c in Cities) { route[c].from = prev; route[c].km = 10 * Opl.ord(Cities, c) + 1; prev = c; }\n"
     "  grid[2][1].km = route[\"b\"].km + 1;\n"
     "}\n"
     "dvar float+ x[Cities]; minimize sum(c in Cities) route[c].km * x[c] + grid[2][1].km;\n"
     "subject to { forall(c in Cities : route[c].from != \"a\") x[c] >= 1; }",
     None, 34, {}),
    # tuples declared without a value are filled through any name that holds them, and
    # read as they are now: grid[1][2] = <"z" 7>, one.km = 70: 7 + 70 + 100
    ("tuple leg { string from; float km; }\n"
     "leg grid[1..2][1..2];\nleg one;\n"
     "execute {\n"
     "  var g = grid; g[1][2].km = 5;\n"
     "  var e = grid[1][2]; e.km = e.km + 2; e.from = \"z\";\n"
     "  var o = one; o.km = g[1][2].km * 10;\n"
     "}\n"
     "dvar float+ x; minimize x;\n"
     "subject to { x >= grid[1][2].km + one.km + (grid[1][2].from == \"z\" ? 100 : 0) + grid[1][1].km; }",
     None, 177, {}),
    # arrays of the block, a function that fills the model's array through its parameter,
    # recursion: c = [0, 1, 4, 9], k = 5 + 5 + 2 + 4! = 36
    ("range R = 1..4; float c[R]; int k;\n"
     "execute {\n"
     "  function fill(arr, v) { for (var i in R) arr[i] = v[i - 1]; }\n"
     "  function fact(n) { return n <= 1 ? 1 : n * fact(n - 1); }\n"
     "  var a = new Array(); var b = [5, 1];\n"
     "  for (var i = 0; i < 4; i++) a[i] = i * i;\n"
     "  a.push(7);\n"
     "  fill(c, a);\n"
     "  k = a.length + b[0] + b.length + fact(4);\n"
     "}\n"
     "dvar float+ x[R]; minimize sum(i in R) c[i] * x[i] + k;\n" + ONES,
     None, 50, {"c": [0.0, 1.0, 4.0, 9.0], "k": 36}),
    # ranges read by their bounds (one from the data, one too long to list): r = [4, 36, 25,
    # 52, 1001, 11, 80, 14], c = [4, 6, 8, 10]: 28 + 1223
    ("range R = 3..6; range E = 1..0; range D = ...; range Big = 1..40000000;\n"
     "int r[1..8]; float c[D];\n"
     "execute {\n"
     "  r[1] = R.size + 10 * Opl.card(E);\n"
     "  r[2] = R.lb * 10 + thisOplModel.R.ub;\n"
     "  r[3] = Opl.first(D) * 10 + Opl.last(D);\n"
     "  r[4] = Opl.item(R, 2) * 10 + Opl.ord(R, 5);\n"
     "  r[5] = (R.contains(4) ? 1 : 0) + (R.contains(7) ? 10 : 0) + (R.contains(4.5) ? 100 : 0)\n"
     "         + (R == thisOplModel.R ? 1000 : 0) + (R == D ? 10000 : 0);\n"
     "  var t = \"\" + R + E; r[6] = t.length;\n"
     "  r[7] = Big.size / 1000000 + Opl.item(Big, 39999999) / 1000000;\n"
     "  for (var i in c) c[i] = i * 2;\n"
     "  for (var j in D) r[8] += j;\n"
     "}\n"
     "dvar float+ x[D]; minimize sum(i in D) c[i] * x[i] + sum(k in 1..8) r[k];\n"
     "subject to { forall(i in D) x[i] >= 1; }",
     "D = 2..5;", 1251, {"r": [4, 36, 25, 52, 1001, 11, 80, 14], "c": [4.0, 6.0, 8.0, 10.0]}),
    # declarations without a value after the constraints are filled after the solve: left aside
    ("tuple T { string p; float q; }\n"
     "{string} P = {\"a\", \"b\"};\n"
     "dvar float+ x[P]; minimize sum(p in P) x[p];\n"
     "subject to { forall(p in P) x[p] >= 2; }\n"
     "{T} plan;\nfloat total;\nint counts[P];\n"
     "execute { for (var p in P) plan.add(p, x[p].solutionValue); total = cplex.getObjValue(); }",
     None, 4, {}),
]


def _solve(tmp_path, model, data):
    return ostrel.solve(*write_model(tmp_path, model, data))


@pytest.mark.parametrize("model,data,optimum,values", SOLVED)
def test_blocks_fill_the_data_and_the_model_solves(tmp_path, capfd, model, data, optimum, values):
    _, d = _parse(model, data)
    for name, value in values.items():
        assert d[name] == value
    result = _solve(tmp_path, model, data)
    assert result["status"] == "OPTIMAL", result
    assert math.isclose(result["objective_value"], optimum, rel_tol=1e-9)
    assert math.isclose(script_optimal(model, data), optimum, rel_tol=1e-9)
    assert capfd.readouterr().out == ""  # writeln prints nothing


@needs_corpus
def test_the_alternate_initialisation_of_a_studio_model_solves(tmp_path):
    # transp4 shows, in a comment, a block that fills Cost by looking tuples up by their fields
    model = (CORPUS / "studio/transp/transp4.mod").read_text()
    computed = "float Cost[Routes] = [ <t.p,<t.o,t.d>>:t.cost | t in TableRoutes ];"
    block = ("float Cost[Routes];\nexecute INITIALIZE {\n  for( var t in TableRoutes ) {\n"
             "      Cost[Routes.get(t.p,Connections.get(t.o,t.d))] = t.cost;\n   }\n}")
    assert computed in model
    data = (CORPUS / "studio/transp/transp4.dat").read_text()
    _, with_block = _parse(model.replace(computed, block), data)
    _, computed_data = _parse(model, data)
    assert with_block["Cost"] == computed_data["Cost"]
    result = _solve(tmp_path, model.replace(computed, block), data)
    assert result["status"] == "OPTIMAL" and math.isclose(result["objective_value"], 199500, rel_tol=1e-9)


PRE = ("int n = 3; {int} S = {1, 2}; float c[1..3] = [1, 2, 3];\n"
       "tuple t { key int k; float v; } {t} P = {<1, 2.5>}; t u = <3, 1>; t A[1..2] = [<1, 1>, <2, 2>];\n"
       "dvar float+ x;\n")

# (block body on line 5, first line of the error)
REFUSED = [
    ("for (var i = 0; i < 1e12; i++) c[1]++;",
     "<model>:5:3: error: in the execute block 'INIT': the block took more than 10000000 steps and was stopped "
     "(a loop that does not end?)"),
    ("c[1] = 0; while (true) { }",
     "<model>:5:13: error: in the execute block 'INIT': the block took more than 10000000 steps and was stopped "
     "(a loop that does not end?)"),
    ("var s = 'ab'; c[1] = 1; while (true) s = s + s;",
     "<model>:5:48: error: in the execute block 'INIT': a text longer than 1000000 characters"),
    ("S.remove(1);",
     "<model>:5:3: error: in the execute block 'INIT': 'remove' changes the set 'S'; an execute block may add "
     "members to a set ('add'), not take them out or replace them"),
    ("var s = S; s.add('3');", "<model>:5:14: error: in the execute block 'INIT': the set 'S' holds integers, and "
     "this gives it '3'"),
    ("P.add(1);", "<model>:5:3: error: in the execute block 'INIT': 'add' on the set 'P' takes the 2 field(s) of a "
     "member, not 1 argument(s)"),
    ("P.add(1, 2.5); P.add(1, 3);", "<model>:5:18: error: in the execute block 'INIT': 'add' gives the set 'P' the "
     "member <1 3>, whose key is that of its member <1 2.5>"),
    ("x.priority = 1; x.UB = 3;",
     "<model>:5:19: error: in the execute block 'INIT': 'x' is a decision variable; an execute block cannot change "
     "it (give bounds in its declaration: 'dvar float x in 0..10;')"),
    ("for (var p in P) p.v = 1;",
     "<model>:5:20: error: in the execute block 'INIT': the fields of a tuple cannot be changed by an execute "
     "block (the tuple <1 2.5>), only those of a tuple or an array of tuples declared without a value ('T t;')"),
    # tuples declared with a value keep it, on every road to their fields
    ("A[2].v = 5;",
     "<model>:5:3: error: in the execute block 'INIT': the fields of 'A' cannot be changed by an execute block, as "
     "'A' is declared with a value: only those of a tuple or an array of tuples declared without a value ('T t;')"),
    ("var a = A; var e = a[1]; e.v = 5;",
     "<model>:5:28: error: in the execute block 'INIT': the fields of 'A' cannot be changed by an execute block, as "
     "'A' is declared with a value: only those of a tuple or an array of tuples declared without a value ('T t;')"),
    ("for (var i in A) thisOplModel.A[i].v += 1;",
     "<model>:5:20: error: in the execute block 'INIT': the fields of 'A' cannot be changed by an execute block, as "
     "'A' is declared with a value: only those of a tuple or an array of tuples declared without a value ('T t;')"),
    ("u.v = 5;",
     "<model>:5:3: error: in the execute block 'INIT': the fields of 'u' cannot be changed by an execute block, as "
     "'u' is declared with a value: only those of a tuple or an array of tuples declared without a value ('T t;')"),
    ("var w = thisOplModel.u; w.v++;",
     "<model>:5:27: error: in the execute block 'INIT': the fields of 'u' cannot be changed by an execute block, as "
     "'u' is declared with a value: only those of a tuple or an array of tuples declared without a value ('T t;')"),
    ("n = 2.5;", "<model>:5:3: error: in the execute block 'INIT': 'n' holds integers, and this gives it 2.5"),
    ("c[1] = 'x';", "<model>:5:3: error: in the execute block 'INIT': 'c' holds numbers, and this gives it 'x'"),
    ("c[1] = 1 / 0;", "<model>:5:3: error: in the execute block 'INIT': 'c' holds numbers, and this gives it Infinity"),
    ("c[7] = 1;", "<model>:5:3: error: in the execute block 'INIT': 'c' has no element at index 7"),
    ("c = 5;",
     "<model>:5:3: error: in the execute block 'INIT': 'c' is an array: assign its elements ('c[i] = ...'), "
     "not the whole array"),
    ("c[1] = foo;", "<model>:5:10: error: in the execute block 'INIT': unknown name 'foo'"),
    ("c[1] = x;",
     "<model>:5:10: error: in the execute block 'INIT': 'x' is a decision variable: its value is known only after "
     "the solve"),
    ("var m = new IloOplModel(); c[1] = 2;",
     "<model>:5:11: error: in the execute block 'INIT': 'new IloOplModel' (an object of the solver or of the "
     "scripting language) is not supported in a block that fills data; the block may make arrays ('new Array()')"),
    ("var a = new Array(); a[-1] = 2; c[1] = 1;",
     "<model>:5:26: error: in the execute block 'INIT': an array of the block takes whole numbers from 0 as "
     "subscripts, not -1"),
    ("c[1] = Math.random();",
     "<model>:5:10: error: in the execute block 'INIT': 'Math.random' is not supported (the data would change "
     "from run to run)"),
    ("c[1] = cplex.getObjValue();",
     "<model>:5:10: error: in the execute block 'INIT': 'cplex.getObjValue' (a result of the solver) is known only "
     "after the solve"),
    ("c[1] = cplex.tilim;",
     "<model>:5:10: error: in the execute block 'INIT': 'cplex.tilim' (a solver setting) cannot be read before "
     "the solve"),
    ("function f(k) { return f(k + 1); }\n  c[1] = f(0);",
     "<model>:5:26: error: in the execute block 'INIT': functions called more than 100 deep (a function that calls "
     "itself without end?)"),
    ("c[1] = 1; return;",
     "<model>:5:13: error: in the execute block 'INIT', which changes the model's data ('c', line 5): the statement "
     "'return;' is not supported ('return' belongs in a function)"),
]


@pytest.mark.parametrize("body,error", REFUSED)
def test_what_the_interpreter_cannot_run_is_refused_at_the_statement(body, error):
    model = PRE + "execute INIT {\n  " + body + "\n}\nminimize x; subject to { x >= n; }"
    with pytest.raises(OPLError) as err:
        OPLCompiler().compile_model(model)
    assert str(err.value).splitlines()[0] == error


def test_a_member_added_to_a_set_keeps_its_with_clause():
    model = ("tuple t { int k; float v; }\n{int} K = {1, 2};\n{t} W with k in K;\n"
             "execute { W.add(2, 1); W.add(3, 1); }\n"
             "dvar float+ x; minimize x; subject to { x >= card(W); }")
    with pytest.raises(OPLError) as err:
        OPLCompiler().compile_model(model)
    assert str(err.value).splitlines()[0] == (
        "<model>:4:24: error: in the execute block: 'add' gives the set 'W' the member <3 1>, whose field 'k' is not "
        "in 'K' (line 3: 'with k in K')")


def test_a_value_read_before_the_block_cannot_change_under_its_reader():
    model = ("int n = 3;\nrange R = 1..n;\nexecute {\n  thisOplModel.n = 5;\n}\n"
             "dvar float+ x[R]; minimize sum(i in R) x[i]; subject to { forall(i in R) x[i] >= 1; }")
    with pytest.raises(OPLError) as err:
        OPLCompiler().compile_model(model)
    assert str(err.value) == ("<model>:4:3: error: in the execute block: 'n' was already read by 'R' (line 2), "
                              "declared before this block; declare 'R' after the block\n"
                              "  thisOplModel.n = 5;\n  ^")


# Each block sees the declarations made before it, whatever came between: a reader
# declared between two blocks stops the second one only, and the reader named is the
# first in the text (a computed array reads through its value and its subscripts).
READ_BEFORE = [
    ("float v;\nexecute A { v = 1; }\nfloat d = v + 1;\nexecute B { v = 2; }\n",
     "<model>:4:13: error: in the execute block 'B': 'v' was already read by 'd' (line 3), declared before this "
     "block; declare 'd' after the block"),
    ("float v;\nfloat e = 2 * v;\nint n = 2;\nfloat d = v;\nexecute { n = 3; }\nexecute { v = 1; }\n",
     "<model>:6:11: error: in the execute block: 'v' was already read by 'e' (line 2), declared before this block; "
     "declare 'e' after the block"),
    ("int n = 2;\nexecute { n = 3; }\nfloat a[i in 1..n] = i;\nexecute { n = 4; }\n",
     "<model>:4:11: error: in the execute block: 'n' was already read by 'a' (line 3), declared before this block; "
     "declare 'a' after the block"),
    ("float v;\nexecute { v = 1; }\nexecute { v = v + 1; }\nfloat d = v + 1;\n", {"v": 2.0, "d": 3.0}),
]


@pytest.mark.parametrize("blocks,expected", READ_BEFORE)
def test_a_block_may_not_change_what_the_declarations_before_it_read(blocks, expected):
    model = blocks + "dvar float+ x; minimize x; subject to { x >= 1; }"
    if isinstance(expected, dict):
        _, data = _parse(model, None)
        assert {k: data[k] for k in expected} == expected
        return
    with pytest.raises(OPLError) as err:
        OPLCompiler().compile_model(model)
    assert str(err.value).splitlines()[0] == expected


@pytest.mark.parametrize("write", ["n = 10;", "thisOplModel.n = 10;", "var o = thisOplModel; o.n = 10;",
                                   "thisOplModel.dataElements.n = 10;"])
def test_a_write_through_an_alias_is_followed_like_a_direct_one(write):
    _, data = _parse("int n = 1;\nexecute { " + write + " }\ndvar float+ x; minimize x; subject to { x >= n; }", None)
    assert data == {"n": 10}


def test_long_chains_in_a_block_are_evaluated_without_deep_recursion():
    terms = " + ".join(["1"] * 50000)
    _, data = _parse("float v;\nexecute { v = " + terms + "; if (" + " || ".join(["v < 0"] * 20000) + ") v = 0; }\n"
                     "dvar float+ x; minimize x; subject to { x >= v; }", None)
    assert data == {"v": 50000.0}


def test_arrays_nested_deep_join_into_texts_in_full():
    # every level's element, however deep; an array met again inside itself adds
    # nothing (as the language joins it), the same array twice side by side is no cycle
    model = ("string deep; string held; string twice;\nexecute {\n"
             "  var a = [0]; for (var k = 1; k < 3000; k++) a = [a, k];\n  deep = '' + a;\n"
             "  var b = [1, 2]; b.push(b); b.push([b, 3]); held = '' + b;\n"
             "  var c = [[4]]; twice = [c, c] + '';\n}\n"
             "dvar float+ x; minimize x; subject to { x >= 1; }")
    _, data = _parse(model, None)
    assert data == {"deep": ",".join(map(str, range(3000))), "held": "1,2,,,3", "twice": "4,4"}


@pytest.mark.parametrize("nest,fits,too_deep", [
    (lambda n: "{" * n + "v = 1;" + "}" * n, 195, 197),  # blocks inside blocks
    (lambda n: "if (v == 0) " * n + "v = 1;", 195, 197),
    (lambda n: "v = " + "(" * n + "1" + ")" * n + ";", 98, 99),  # a bracket takes two levels
])
def test_the_nesting_of_a_block_is_what_the_grammar_file_says(nest, fits, too_deep):
    grammar = (Path(ostrel.__file__).parent / "grammars" / "Ostrel grammar.md").read_text(encoding="utf-8")
    message = "an execute block nested too deep (more than 200 levels)"
    assert f'("{message}")' in " ".join(grammar.split())
    model = "float v;\nexecute {\n%s\n}\ndvar float+ x; minimize x; subject to { x >= v; }"
    _parse(model % nest(fits), None)
    with pytest.raises(OPLError, match=re.escape(message)):
        _parse(model % nest(too_deep), None)


def test_blocks_that_change_nothing_are_left_aside_unread():
    # a print-only block may use what the interpreter does not run (functions, solver values)
    model = ("int n = 2; {int} S = {1};\n"
             "execute { function show(v) { writeln(v.x); } var r = new Array(); r[0] = 1; show(r); switch (n) { } }\n"
             "execute { for (var i in S) { var k = cplex.getObjValue(); } }\n"
             "dvar float+ x; minimize x; subject to { x >= n; }")
    _, data = _parse(model, None)
    assert data == {}


def test_texts_a_block_writes_reach_the_script_as_quoted_literals_only():
    text = "a'\"\\n) ; import os #"
    model = ("string s[1..1];\nexecute { s[1] = \"" + text.replace("\\", "\\\\").replace("\"", "\\\"") + "\"; }\n"
             "dvar float+ x[1..1]; minimize x[1]; subject to { forall(i in 1..1 : s[i] != \"\") x[i] >= 2; }")
    _, script, data = OPLCompiler().compile_model(model)
    assert data["s"] == [text]
    assert "import os" not in script.replace(repr(text), "")


# Blocks at the bounds of time and memory, run in a child process: the error, the seconds
# and the peak memory of each. Without the charge by size, the first block (10,000,000 copies
# of a 0.5 MB text, each a single step) would run for about an hour and the second would ask
# for 10 GB (20,000 elements each keeping its own copy).
GROW = "var s = 'x'; while (s.length < 500000) s = s + s;\n"
AT_THE_BOUNDS = [
    ("float c[1..2];\nexecute {\n  " + GROW + "  c[1] = 1; var n = 0;\n"
     "  for (var i = 0; i < 1e7; i++) { var t = s; if (t == s && t.length > 0) n++; }\n}\n",
     "<model>:5:3: error: in the execute block: the block took more than 10000000 steps and was stopped "
     "(a loop that does not end?)"),
    ("string tag[1..20000];\nexecute {\n  " + GROW + "  for (var i = 1; i <= 20000; i++) tag[i] = s;\n}\n",
     "<model>:4:36: error: in the execute block: the values the block holds would take more than 200 MB "
     "(a block holds at most that much)"),
    ("float c[1..2];\nexecute {\n  c[1] = 1; var a = new Array(); a[1e9] = 1;\n}\n",
     "<model>:3:34: error: in the execute block: the values the block holds would take more than 200 MB "
     "(a block holds at most that much)"),
    # a range is gone over by its bounds: listing these 49,999,999 members took 1.2 GB
    ("range R = 1..49999999; int n;\nexecute {\n  n = thisOplModel.R.size + Opl.card(R);\n"
     "  for (var i in R) n = i;\n}\n",
     "<model>:4:3: error: in the execute block: the block took more than 10000000 steps and was stopped "
     "(a loop that does not end?)"),
    # comparing tuples goes over their texts: 5,000,000 compares of a 0.5 MB field took minutes
    ("tuple T { string a; int k; } T t; T u;\nexecute {\n  " + GROW + "  t.a = s; u.a = s + '';\n"
     "  for (var i = 0; t == u; i++) {}\n}\n",
     "<model>:5:3: error: in the execute block: the block took more than 10000000 steps and was stopped "
     "(a loop that does not end?)"),
    # joining an array to a text goes over its elements, also those that add no text: 800,000
    # arrays nested 40 deep, joined again and again, took 48 s
    ("float c[1..2];\nexecute {\n  c[1] = 1; var e = []; for (var k = 0; k < 40; k++) e = [e];\n"
     "  var a = new Array(); for (var i = 0; i < 800000; i++) a.push(e);\n"
     "  while (true) { var t = '' + a; }\n}\n",
     "<model>:5:3: error: in the execute block: the block took more than 10000000 steps and was stopped "
     "(a loop that does not end?)"),
    # a member added to a set counts with its entry in the set's index (and, for a set with
    # a key, its key's): these 1,400,000 members held 1.05 GB and were let through
    ("tuple T { key int k; string s; } {T} S; int n;\nexecute {\n"
     "  for (var i = 0; i < 1400000; i++) S.add(i, 'abcdefghijklmnopqrstuvwxyz');\n  n = 1;\n}\n",
     "<model>:3:37: error: in the execute block: the values the block holds would take more than 200 MB "
     "(a block holds at most that much)"),
    # the bounds hold for the blocks of a model together: seven blocks that each left 180 MB of
    # texts in the data took 1.3 GB, and two blocks of 6,000,000 steps each ran to their end
    ("".join("string t%d[1..350];\nexecute {\n  %s  for (var i = 1; i <= 350; i++) t%d[i] = s;\n}\n" % (k, GROW, k)
             for k in range(7)),
     "<model>:9:34: error: in the execute block: the values the block holds would take more than 200 MB with "
     "what the blocks before it left in the data (the blocks of a model hold at most that much together)"),
    ("int n; int m;\nexecute {\n  for (var i = 0; i < 3e6; i++) {}\n  n = 1;\n}\n"
     "execute {\n  for (var i = 0; i < 3e6; i++) {}\n  m = 1;\n}\n",
     "<model>:7:3: error: in the execute block: the block took more than 10000000 steps with the blocks before it "
     "and was stopped (the blocks of a model take at most that many together)"),
    # the elements of an array and the arguments of a call count as they are made: 1,200 copies
    # of a 0.5 MB text took 0.6 GB before any was held
    ("float c[1..2];\nexecute {\n  " + GROW + "  c[1] = 1; var a = [" + ", ".join(["s"] * 1200) + "];\n}\n",
     "<model>:4:1162: error: in the execute block: the values the block holds would take more than 200 MB "
     "(a block holds at most that much)"),
    ("float c[1..2];\nexecute {\n  " + GROW + "  c[1] = Math.max(" + ", ".join(["s.length"] * 5) + ", "
     + ", ".join(["s"] * 1200) + ");\n}\n",
     "<model>:4:1209: error: in the execute block: the values the block holds would take more than 200 MB "
     "(a block holds at most that much)"),
]

CHILD = """
import sys, time
from ostrel.ostrel_core import OPLCompiler, OPLError
start = time.process_time()
try:
    OPLCompiler().compile_model(sys.stdin.read() + "dvar float+ x; minimize x; subject to { x >= 1; }")
    print("no error")
except OPLError as e:
    print(str(e).splitlines()[0])
print(time.process_time() - start)
# the peak of this process's own memory (VmHWM: unlike ru_maxrss, it does not take in
# the test process's memory at the time this one was started)
print(next(int(l.split()[1]) * 1024 for l in open("/proc/self/status") if l.startswith("VmHWM:")))
"""


@pytest.mark.parametrize("model,error", AT_THE_BOUNDS)
def test_a_block_at_its_bounds_ends_soon_in_bounded_memory(model, error):
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(ostrel.__file__))))
    proc = subprocess.run([sys.executable, "-c", CHILD], input=model, capture_output=True, text=True, env=env,
                          timeout=300)
    assert proc.returncode == 0, proc.stderr
    message, seconds, peak = proc.stdout.splitlines()
    assert message == error
    # seconds of CPU, which a busy machine does not stretch (a block took 2.4 here; one
    # that ran on took 48 and more). The sanitizer's checks make the interpreter's steps
    # about fifteen times slower: the bound is what a block that ends soon takes, not what
    # the sanitizer costs
    assert float(seconds) < (120 if "libasan" in os.environ.get("LD_PRELOAD", "") else 30)
    assert int(peak) < 1_000_000_000


def test_blocks_that_write_one_array_in_turn_are_charged_what_each_holds_at_once():
    # each block holds its own copy of the 1,000,000 elements and what the blocks before it
    # left in the data: one array, however many of them wrote it (nine such blocks were
    # refused "more than 200 MB", every copy counted as if still held)
    blocks = "".join(f"execute {{ a[{k}] = a[{k - 1 if k > 1 else 1}] + {k}; }}\n" for k in range(1, 21))
    model = "float a[1..1000000];\n" + blocks + "dvar float+ x; minimize x; subject to { x >= a[20]; }"
    _, data = _parse(model, None)
    assert data["a"][:21] == [k * (k + 1) / 2 for k in range(1, 21)] + [0.0]
    assert len(data["a"]) == 1_000_000


def _run_child(model):
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(ostrel.__file__))))
    proc = subprocess.run([sys.executable, "-c", CHILD], input=model, capture_output=True, text=True, env=env,
                          timeout=300)
    assert proc.returncode == 0, proc.stderr
    message, _, peak = proc.stdout.splitlines()
    return message, int(peak)


# An 11 MB block on one line, of the shapes that make the most nodes per byte of text: an
# operator per byte, a statement per two bytes, a statement of few bytes, and a block the
# parser cannot read (judged from its tokens). Each took 1.1 to 2 GB when every node of the
# tree held its own texts and lists; the whole process (its 11 MB of model text included)
# stays under 600 MB.
LONG_BLOCKS = [
    ("v = v + " + "!" * 150 + "1; ", "", "no error"),
    ("{" * 150 + "v = 1;" + "}" * 150 + " ", "", "no error"),
    ("v = v + 1; ", "", "no error"),
    ("v = v + 1; ", "switch (v) { }", "<model>:3:{col}: error: in the execute block, which changes the model's data "
                                      "('v'): 'switch' is not supported here in an execute block"),
]


@pytest.mark.parametrize("unit,tail,message", LONG_BLOCKS)
def test_a_long_block_takes_memory_in_proportion_to_its_text(unit, tail, message):
    body = unit * (11_000_000 // len(unit))
    got, peak = _run_child("float v;\nexecute {\n" + body + tail + "\n}\n")
    assert got == message.format(col=len(body) + 1)
    sanitized = "libasan" in os.environ.get("LD_PRELOAD", "")
    assert peak < (1_200_000_000 if sanitized else 600_000_000)


# The text of the blocks before the constraints is bounded in all, to the byte: two blocks of
# comments only (read at once, left aside) fill it; one byte more is refused at the word
# 'execute' of the block that passes it.
@pytest.mark.parametrize("first,second,error", [
    (16_000_000, 16_000_000, None),
    (16_000_000, 16_000_001, "<model>:5:1: error: the execute block 'B' is too long: the execute blocks before the "
                             "constraints hold at most 32000000 bytes of text in all"),
    (32_000_001, 0, "<model>:1:1: error: the execute block is too long: the execute blocks before the "
                    "constraints hold at most 32000000 bytes of text in all"),
])
def test_the_text_of_the_blocks_is_bounded_as_the_grammar_file_says(first, second, error):
    grammar = (Path(ostrel.__file__).parent / "grammars" / "Ostrel grammar.md").read_text(encoding="utf-8")
    assert "hold at most 32,000,000 bytes of text in all" in " ".join(grammar.split())

    def block(name, size):  # exactly `size` bytes between the braces
        return f"execute {name}{{\n/*" + "x" * (size - 6) + "*/\n}\n" if size else ""

    model = block("", first) + "float v;\n" + block("B ", second) + "dvar float+ x; minimize x; subject to { x >= 1; }"
    if error is None:
        OPLCompiler().compile_model(model)
        return
    with pytest.raises(OPLError) as err:
        OPLCompiler().compile_model(model)
    assert str(err.value).splitlines()[0] == error


# A block that changes the model's data is kept until it runs and counts 32 bytes more than
# its text, so that the bound holds however short and many the blocks are: to the byte.
@pytest.mark.parametrize("kept,error", [
    ("v=1;", None),
    ("v=1; ", "<model>:5:1: error: the execute block 'B' is too long: the execute blocks before the constraints "
              "hold at most 32000000 bytes of text in all"),
])
def test_a_block_that_changes_the_data_counts_32_bytes_more_than_its_text(kept, error):
    filler = 32_000_000 - 36  # a block of comments only, exactly that long between its braces
    model = ("float v;\nexecute {\n/*" + "x" * (filler - 6) + "*/\n}\nexecute B {" + kept + "}\n"
             "dvar float+ x; minimize x; subject to { x >= v; }")
    if error is None:
        assert _parse(model, None)[1] == {"v": 1}
        return
    with pytest.raises(OPLError) as err:
        OPLCompiler().compile_model(model)
    assert str(err.value).splitlines()[0] == error


def test_solver_settings_are_named_once_on_standard_error(tmp_path):
    model = ("execute PARAMS {\n  cplex.tilim = 100;\n  cplex.epgap = 0.01;\n  cplex.tilim = 200;\n"
             "  if (cplex.epgap == 1) writeln(\"never\");\n}\n"
             "float c;\nexecute FILL { cplex.mip.tolerances.mipgap = 0.1; c = 2; }\n"
             "dvar float+ x; minimize x; subject to { x >= c; }\n")
    path, _ = write_model(tmp_path, model)
    proc = run_cli_solve(tmp_path, path)
    assert proc.returncode == 0, proc.stderr
    assert '"objective_value": 2' in proc.stdout.replace("2.0", "2")
    not_applied = "is not applied (the model is solved with the solver's own settings)"
    # each with its source line and a caret, as every warning
    assert proc.stderr.splitlines() == [
        f"{path}:2:3: warning: the solver setting 'cplex.tilim' {not_applied}",
        "  cplex.tilim = 100;",
        "  ^",
        f"{path}:3:3: warning: the solver setting 'cplex.epgap' {not_applied}",
        "  cplex.epgap = 0.01;",
        "  ^",
        f"{path}:8:16: warning: the solver setting 'cplex.mip.tolerances.mipgap' {not_applied}",
        "execute FILL { cplex.mip.tolerances.mipgap = 0.1; c = 2; }",
        "               ^",
    ]
