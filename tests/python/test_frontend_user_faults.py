"""Faults a new user met: set order words, `setof`, array initialisers of the
wrong length, a set left without a value, an `if` over a decision variable,
debug text on standard error, bounds of infinity held in the data, tuple data
that does not fit, range bounds that are not integers, 'with' clauses broken
by the data, constraint labels given twice, sets written in place as the
index of an array and keyed data that leaves out an entry the model reads. Optima are checked by hand
(the comment gives the arithmetic)."""

import pytest

import ostrel
from ostrel.ostrel_core import OPLCompiler

from linear_trees import line, run_script
from logic_harness import check_exact
from model_files import first_error_line as _error, run_cli_solve, solve_optimal as _solve, write_model


KEYED = ('tuple product { key string name; float price; }\n'
         '{product} P = {<"milk", 2>, <"egg", 3>}; dvar int+ buy[P] in 0..10;\n'
         'minimize sum(p in P) p.price * buy[p];\n')

TUPLE_T = "tuple t { string a; float b; }\n"
TUPLE_J = "tuple J { int v; }\n"
LINKS = ("{string} Cities = ...;\ntuple link { string a; string b; int c; }\n"
         "{link} Links with a in Cities, b in Cities = ...;\n")

GRID = ('{string} R = ...;\n{string} C = ...;\nfloat a[R][C] = ...;\ndvar float+ x[R][C];\n'
        'minimize sum(r in R, c in C) a[r][c] * x[r][c];\nsubject to { sum(r in R, c in C) x[r][c] >= 1; }\n')

# (model, data, optimum)
SOLVED = [
    # a keyed member named by its key alone: one milk at 2, two eggs at 3
    (KEYED + 'subject to { buy[<"milk">] >= 1; buy[<"egg">] >= 2; }', None, 8),
    # ordered keeps the given order: first(M) is "b", so x["b"] <= 0.5: 1 + 0.5 + 1
    ('ordered {string} M = {"b", "a", "c"}; dvar float x[M] in 0..1;\n'
     'maximize sum(m in M) x[m]; subject to { x[first(M)] <= 0.5; }', None, 2.5),
    # sorted: ord(S, "a") = 0, last(S) = "c" -> 10 * 0 + x["c"] <= 3
    ('sorted {string} S = {"b", "c", "a"}; dvar float x[S] in 0..5;\n'
     'maximize x["c"] + 10 * ord(S, "a"); subject to { x[last(S)] <= 3; }', None, 3),
    # reversed is descending: first(R) = 3 (R is 3, 2, 1)
    ('reversed {int} R = {1, 3, 2}; dvar float x in 0..10;\nmaximize x; subject to { x <= first(R); }', None, 3),
    # sorted and reversed also order sets read from the data or computed: D is 2, 5, 9 and C is 9, 4, 1,
    # so first(D) = 2, last(C) = 1
    ('sorted {int} D = ...; {int} E = {4, 1}; reversed {int} C = E union {9};\n'
     'dvar float x in 0..100; maximize x; subject to { x <= first(D) + 10 * last(C); }', 'D = {9, 2, 5};', 2 + 10),
    # setof is the set comprehension: groups g1, g2 -> 2 columns at 1
    ('tuple prod { string name; string group; }\n'
     '{prod} P = {<"a", "g1">, <"b", "g2">, <"c", "g1">};\n'
     '{string} G = setof(p in P) p.group; dvar float x[G] in 0..1;\n'
     'maximize sum(g in G) x[g] + card(G);', None, 4),
    # with a filter: {2, 3} squared and offset: 5 + 10
    ('{int} Q = setof(i in 1..3 : i > 1) i * i + 1; dvar float x in 0..100;\n'
     'maximize x; subject to { x <= sum(q in Q) q; }', None, 15),
    # an `if` whose condition holds a decision variable is encoded exactly: x > 1 forces x <= 3
    ('dvar float x in 0..10; maximize x; subject to { if (x > 1) { x <= 3; } }', None, 3),
    # and its else branch: x <= 1 forces y <= 2, so x = 1, y = 2 beats x = 3, y = 0 (3 < 1 + 2 * 2 = 5)
    ('dvar int x in 0..3; dvar float y in 0..5; maximize x + 2 * y;\n'
     'subject to { if (x > 1) { y <= 0; } else { y <= 2; } }', None, 5),
    # labels: indexed labels repeat over a constraint array; plain ones are each used once: 1 + 2 + 3
    ('dvar float x[1..3]; minimize sum(i in 1..3) x[i];\n'
     'subject to { forall(i in 1..2) ct[i]: x[i] >= i; ct[3]: x[3] >= 3; a: x[1] >= 0; b: x[2] >= 0; }', None, 6),
    # a float range bound with an integral value is the integer: x >= 1, 2, 3
    ('float e = 3.0; dvar float x; minimize x; subject to { forall(i in 1..e) x >= i; }', None, 3),
    # a float range bound with an integral value is the integer: 1..3, three columns at 1
    ('float e = 3.0;\nrange R = 1..e;\ndvar float x[R] in 0..1; maximize sum(r in R) x[r];', None, 3),
    # arrays of tuples of the right shape: 1 + 2 + 3 + 4 over two ranges; keyed over a set, in any order: 2 + 1
    (TUPLE_J + "J arr[1..2][1..2] = ...;\ndvar float x; minimize x;\n"
     "subject to { x >= sum(i in 1..2, j in 1..2) arr[i][j].v; }", "arr = [[<1>, <2>], [<3>, <4>]];", 10),
    (TUPLE_J + "{string} S = ...;\nJ arr[S] = ...;\ndvar float x; minimize x; subject to { x >= sum(s in S) arr[s].v; }",
     'S = {"a", "b"};\narr = #["b": <1>, "a": <2>]#;', 3),
]


@pytest.mark.parametrize("model,data,optimum", SOLVED)
def test_models_solve_to_their_optimum(tmp_path, model, data, optimum):
    assert _solve(tmp_path, model, data) == pytest.approx(optimum, abs=1e-6)


ERRORS = [
    (KEYED + 'subject to { buy[<"tea">] >= 1; }', None,
     "m.mod:4:14: error: cannot compute a ground part of the constraints: no member of 'P' has the key <\"tea\"> "
     "(in buy[<\"tea\">])"),
    (KEYED + 'subject to { buy[<"tea", 5>] >= 1; }', None, "m.mod:4:18: error: 'buy' has no value at [<\"tea\", 5>]"),
    ('int n = 3; float a[1..n] = [1, 2, 3, 4];\ndvar float x; minimize x;', None,
     "m.mod:1:18: error: 'a' has 4 entries but its index range has 3 members"),
    ('int n = 3; range R = 1..n; float a[R] = [1, 2];\ndvar float x; minimize sum(i in R) a[i] * x;', None,
     "m.mod:1:34: error: 'a' has 2 entries but 'R' has 3 members"),
    ('{string} S = {"p"}; int m[S][1..2] = [[1, 2, 3]];\ndvar float x; minimize x;', None,
     "m.mod:1:25: error: 'm' has 3 entries in its row 1 but its index range has 2 members"),
    ('int n = 2; int b[1..n] = [n, n, n];\ndvar float x; minimize x;', None,
     "m.mod:1:16: error: 'b' has 3 entries but its index range has 2 members"),
    ('tuple pr { string a; int b; }\n{pr} Needs;\nexecute { Needs.add("x", 1.5); }\ndvar float x; minimize x;', None,
     "m.mod:3:11: error: in the execute block: the field 'b' holds integers, and this gives it 1.5"),
    ('sorted int n = 1;\ndvar float x; minimize x;', None,
     "m.mod:1:8: error: expected a set type such as '{string}' after 'sorted' but got 'int'"),
    # tuple data that does not fit: at the tuple member of the data, naming the field
    (TUPLE_T + "{t} S = ...;", 'S = {<"a", 1>,\n  <"a", "b">};',
     "m.dat:2:3: error: field 'b' of tuple 't' must be a number, not \"b\""),
    (TUPLE_T + "t P[1..2] = ...;", 'P = [<"a", 1>, <1, 2>];',
     "m.dat:1:16: error: field 'a' of tuple 't' must be a text, not 1"),
    (TUPLE_T + "t Q = ...;", 'Q = #<b: 1, a: 2>#;', "m.dat:1:5: error: field 'a' of tuple 't' must be a text, not 2"),
    # a range or a keyed array where another value belongs: as the data writes them
    ('{int} S = ...;\ndvar float x[S] in 0..1; maximize sum(s in S) x[s];', 'S = 1..3;',
     "m.dat:1:5: error: 'S' must be a set { ... }, not 1..3"),
    ('int n = ...;\ndvar float x; minimize x;', 'n = #[a: 1, b: <1, "x">]#;',
     "m.dat:1:5: error: 'n' must be an integer, not #[\"a\": 1, \"b\": <1, \"x\">]#"),
    # tuples the model gives or computes: at the declaration, naming the field
    (TUPLE_T + '{t} S = {<"a", 1>, <"a", "b">};', None,
     "m.mod:2:9: error: field 'b' of tuple 't' must be a number, not \"b\" (in the members of 'S')"),
    (TUPLE_T + '{string} N = {"p"};\n{t} S = { <n, n> | n in N };', None,
     "m.mod:3:9: error: field 'b' of tuple 't' must be a number, not \"p\" (in the computed value of 'S')"),
    # the innermost tuple; an array field
    (TUPLE_T + "tuple u { t p; int k; } {u} S = ...;", 'S = {<<"a", 1>, 2>, <<"a", 3>, "z">};',
     "m.dat:1:21: error: field 'k' of tuple 'u' must be an integer, not \"z\""),
    (TUPLE_T + "tuple u { t p; int k; } {u} S = ...;", 'S = {<<"a", 1>, 2>, <<"a", "q">, 1>};',
     "m.dat:1:22: error: field 'b' of tuple 't' must be a number, not \"q\""),
    ('tuple j { string n; int use[1..2]; } {j} J = ...;', 'J = {<"a", [1, 2]>,\n<"b", [3, "x"]>};',
     "m.dat:2:11: error: field 'use' of tuple 'j' must be an integer, not \"x\""),
    # a member of the wrong size or without a field, a repeated key: at the member, in the data's form
    (TUPLE_T + "{t} S = ...;", 'S = {<"a", 1>, <"a", 1, 2>};',
     "m.dat:1:16: error: 'S' must be a tuple of 2 components (type 't'), not <\"a\", 1, 2>"),
    (TUPLE_T + "{t} S = ...;", 'S = {#<a: "x", b: 1>#, #<a: "y">#};',
     "m.dat:1:24: error: 'S' lacks the field 'b' of tuple type 't'"),
    ('tuple t { key string a; float b; } {t} S = ...;', 'S = {<"a", 1>, <"a", 2>};',
     "m.dat:1:16: error: 'S' has two members with the key \"a\" (the second is <\"a\", 2>)"),
    # a range bound that is not an integer: at the bound, used or not
    ('range R = 1..2.5;\nfloat c[r in R] = r;\ndvar float x; minimize x; subject to { x >= sum(r in R) c[r]; }', None,
     "m.mod:1:14: error: the end of the range 'R' must be an integer, not 2.5"),
    ('range R = 0.5..3;\ndvar float x; minimize x;', None,
     "m.mod:1:11: error: the start of the range 'R' must be an integer, not 0.5"),
    ('float e = ...;\nrange R = 1..e;\ndvar float x[R]; minimize sum(r in R) x[r];', 'e = 2.5;',
     "m.mod:2:14: error: the end of the range 'R' must be an integer, not 2.5"),
    ('int n = 3;\nrange R = 1..n / 2;\ndvar float x[R]; minimize sum(r in R) x[r];', None,
     "m.mod:2:14: error: the end of the range 'R' must be an integer, not 1.5"),
    ('range R = 1.."a";\ndvar float x[R]; minimize sum(r in R) x[r];', None,
     "m.mod:1:14: error: the end of the range 'R' must be an integer, not \"a\""),
    # ... and in a range written where it is used
    ('dvar float x; minimize x; subject to { forall(i in 1..2.5) x >= i; }', None,
     "m.mod:1:55: error: the end of a range must be an integer, not 2.5"),
    ('dvar float x[0.5..2] in 0..1; maximize x[1];', None,
     "m.mod:1:14: error: the start of a range must be an integer, not 0.5"),
    ('dvar float x; minimize x; subject to { x >= sum(i in 1..5 / 2) i; }', None,
     "m.mod:1:57: error: the end of a range must be an integer, not 2.5"),
    # ... computed from parameters (the loops would cut 2.5 to 2)
    ('float e = 2.5; dvar float x; minimize x; subject to { forall(i in 1..e) x >= i; }', None,
     "m.mod:1:70: error: the end of a range must be an integer, not 2.5"),
    ('int n = 5; dvar float x; minimize x;\nsubject to { forall(i in 1..n / 2) x >= i; }', None,
     "m.mod:2:29: error: the end of a range must be an integer, not 2.5"),
    ('float e = ...; dvar float x[1..e] in 0..1; maximize sum(i in 1..2) x[i];', 'e = 2.5;',
     "m.mod:1:32: error: the end of a range must be an integer, not 2.5"),
    # ... computed where the loop runs, from an array
    ('float A[1..2] = [2, 1.5]; dvar float x[1..3]; minimize x[1];\n'
     'subject to { forall(k in 1..2) sum(t in 1..A[k]) x[t] >= 1; }', None,
     "m.mod:2:44: error: cannot compute a ground part of the constraints: the end of a range must be an integer, "
     "not 1.5, at k = 2"),
    ('tuple T { int a; } T w[1..2] = [<1>, <2>]; dvar float x[1..3]; minimize x[1];\n'
     'subject to { forall(k in 1..2) sum(t in 1..w[k]) x[t] >= 1; }', None,
     "m.mod:2:44: error: the end of a range must be an integer, not a tuple"),
    ('{string} S = {"a"}; dvar float x[1..3]; minimize x[1];\nsubject to { forall(s in S) sum(t in 1..s) x[t] >= 1; }',
     None, "m.mod:2:41: error: the end of a range must be an integer, not a text"),
    # a range bound that reads a decision variable, at the bound
    ('dvar int+ n; dvar float x[1..3]; minimize x[1];\nsubject to { sum(t in 1..n) x[t] >= 1; }', None,
     "m.mod:2:26: error: the end of a range is data and cannot depend on decision variables"),
    ('dvar int+ n[1..2]; dvar float x[1..3]; minimize x[1];\nsubject to { forall(k in n[1]..3) x[k] >= 1; }', None,
     "m.mod:2:26: error: the start of a range is data and cannot depend on decision variables"),
    # a member of the data that breaks a 'with' clause: at the member, as the data writes it
    (LINKS, 'Cities = {"Ali", "Zed"};\nLinks = {<"Ali", "Zed", 1>,\n   <"Dun", "Zed", 1>};',
     "m.dat:3:4: error: the member <\"Dun\", \"Zed\", 1> of 'Links' has a = \"Dun\", which is not in 'Cities' "
     "(the 'with' clause of 'Links', line 3 of the model)"),
    (LINKS, 'Cities = {"Ali", "Zed"};\nLinks = {#<a: "Ali", b: "Zed", c: 1>#, #<c: 2, a: "Ali", b: "Dun">#};',
     "m.dat:2:40: error: the member <\"Ali\", \"Dun\", 2> of 'Links' has b = \"Dun\", which is not in 'Cities' "
     "(the 'with' clause of 'Links', line 3 of the model)"),
    ('tuple city { key string n; int pop; }\n{city} Cities = ...;\ntuple link { city a; int c; }\n'
     '{link} Links with a in Cities = ...;', 'Cities = {<"Ali", 1>};\nLinks = {<<"Ali">, 1>, <<"Dun">, 2>};',
     "m.dat:2:24: error: the member <<\"Dun\">, 2> of 'Links' names a by the key <\"Dun\">, which no member of "
     "'Cities' has (the 'with' clause of 'Links', line 4 of the model)"),
    # the second clause, after the first has resolved the key of a
    ('tuple n { key string name; int pay; } {n} N = ...;\n'
     'tuple pair { n a; n b; } {pair} Pairs with a in N, b in N = ...;',
     'N = {<"ann", 3>, <"eve", 4>}; Pairs = {<"ann", "eve">,\n <"eve", "bob">};',
     "m.dat:2:2: error: the member <<\"eve\", 4>, <\"bob\">> of 'Pairs' names b by the key <\"bob\">, which no "
     "member of 'N' has (the 'with' clause of 'Pairs', line 2 of the model)"),
    # tuples in the messages of the data and the ground computations, as the model writes them
    ('tuple t { string a; int b; }\n{t} S = {<"a", 1>};\nint o = ord(S, <"z", 1>);', None,
     "m.mod:3:9: error: cannot compute 'o': ord: <\"z\", 1> is not a member of the set"),
    ('tuple t { string a; int b; }\n{t} S = {<"a", 1>};\nfloat c[S] = [5];\nfloat d = c[<"z", 2>];', None,
     "m.mod:4:13: error: cannot compute 'd': 'c' has no value at index <\"z\", 2>"),
    ('tuple t { string a; int b; }\n{t} S = ...;\nt B[S] = ...;',
     'S = {<"a", 1>, <"b", 2>};\nB = #[<"a", 1>: <"q", 1>]#;',
     "m.dat:2:1: error: 'B' has no row for <\"b\", 2>, a member of 'S'"),
    ('{int} S = ...;\nfloat c[S] = ...;', 'S = {1};\nc = #[<1,2>: 3, <1,2>: 4]#;',
     "m.dat:2:17: error: the key <1, 2> is given twice"),
    # keyed data that leaves out an entry the model reads: at the data entry, the key as the data writes it
    (GRID, 'R = {"r1", "r2"};\nC = {"x", "y"};\na = #[ <"r1", "x">: 1, <"r2", "y">: 4 ]#;',
     "m.dat:3:1: error: 'a' has no entry for <\"r1\", \"y\"> (read on line 5 of the model)"),
    (GRID, 'R = {"r1", "r2"};\nC = {"x", "y"};\na = #[ "r1": #["x": 1, "y": 2]#, "r2": #["y": 4]# ]#;',
     "m.dat:3:1: error: 'a' has no entry for <\"r2\", \"x\"> (read on line 5 of the model)"),
    (GRID, 'R = {"r1", "r2"};\nC = {"x", "y"};\na = [#["x": 1, "y": 2]#, #["x": 1]#];',
     "m.dat:3:1: error: 'a' has no entry for <\"r2\", \"y\"> (read on line 5 of the model)"),
    ('{int} S = ...;\nfloat c[S] = ...;\ndvar float x; minimize sum(s in S) c[s] * x;', 'S = {1, 2};\nc = #[2: 5]#;',
     "m.dat:2:1: error: 'c' has no entry for 1 (read on line 3 of the model)"),
    # ... but a key outside the index set is the model's fault, and stays at the model
    ('{string} S = ...;\nfloat c[S] = ...;\ndvar float x; minimize c["zz"] * x;', 'S = {"a"};\nc = #["a": 5]#;',
     "m.mod:3:26: error: 'c' has no value at [\"zz\"]"),
    # a set written in place as an index: the data is checked against its members
    ('float p[k in {"rush", "std"}] = ...;\ndvar float x; minimize p["std"] * x;', 'p = [3, 4, 5];',
     "m.dat:1:1: error: 'p' has 3 entries but its index set has 2 members"),
    ('float p[{1, 3}] = ...;\ndvar float x; minimize p[3] * x;', 'p = #[1: 3, 2: 1]#;',
     "m.dat:1:1: error: 'p' has the key 2, but 2 is not a member of its index set"),
    ('float p[{}] = [];', None, "m.mod:1:9: error: an empty set cannot index an array"),
    ('float p[{<1, 2>}] = [4];', None, "m.mod:1:9: error: a set of tuples written in place cannot index an array, "
     "as its tuples have no type: declare the set first ({t} S = {...};)"),
    # a plain constraint label given twice, in one block or in two
    ('dvar float x; dvar float y; minimize x + y;\nsubject to {\n  c1: x >= 1;\n  c1: y >= 2;\n}', None,
     "m.mod:4:3: error: label 'c1' is already used (line 3)"),
    ('dvar float x[1..2]; minimize x[1];\nsubject to { forall(i in 1..2) c: x[i] >= i; }\n'
     'subject to { c: x[1] <= 4; }', None, "m.mod:3:14: error: label 'c' is already used (line 2)"),
    # ... and a member the model itself gives, at the clause
    (LINKS[:-5] + '{<"Ali", "Zed", 1>, <"Dun", "Zed", 1>};\n', 'Cities = {"Ali", "Zed"};',
     "m.mod:3:19: error: the member <\"Dun\", \"Zed\", 1> of 'Links' has a = \"Dun\", which is not in 'Cities' "
     "(the 'with' clause of 'Links')"),
]


@pytest.mark.parametrize("model,data,message", ERRORS)
def test_located_refusals(tmp_path, model, data, message):
    assert _error(tmp_path, model, data) == message


J_MODEL = TUPLE_J + "{string} S = ...;\n{int} Q = {s + 1 | s in 1..2};\n"
J_TAIL = "\ndvar float x; minimize x; subject to { x >= 1; }"


# Arrays of tuples and of sets read from the data with entries that their
# index sets do not have, also where nothing in the model reads them:
# refused at the data item, as arrays of numbers are.
# (declaration, data, first line of the message)
@pytest.mark.parametrize("decl,data,message", [
    ("J arr[1..2] = ...;", "arr = [<1>, <2>, <3>];", "m.dat:2:1: error: 'arr' has 3 entries but its index range has 2 members"),
    ("range R = 1..2; J arr[R] = ...;", "arr = [<1>, <2>, <3>];",
     "m.dat:2:1: error: 'arr' has 3 entries but 'R' has 2 members"),
    ("J arr[S] = ...;", "arr = [<1>, <2>, <3>];", "m.dat:2:1: error: 'arr' has 3 entries but 'S' has 2 members"),
    ("J arr[Q] = ...;", "arr = [<1>, <2>, <3>];", "m.dat:2:1: error: 'arr' has 3 entries but 'Q' has 2 members"),
    ("J arr[1..2][1..2] = ...;", "arr = [[<1>, <2>], [<3>, <4>, <5>]];",
     "m.dat:2:1: error: 'arr' has 3 entries in its row 2 but its index range has 2 members"),
    ("J arr[1..2] = ...;", "arr = #[1: <1>, 3: <2>]#;",
     "m.dat:2:1: error: 'arr' has the key 3, but 3 is not a member of its index range"),
    ("J arr[1..2][1..2] = ...;", "arr = #[<1, 1>: <1>, <2, 3>: <2>]#;",
     "m.dat:2:1: error: 'arr' has the key <2, 3>, but 3 is not a member of its index range"),
    # a key outside the set is named before a member left without a row
    ("J arr[S] = ...;", 'arr = #["a": <1>, "zz": <2>]#;',
     "m.dat:2:1: error: 'arr' has the key \"zz\", but \"zz\" is not a member of 'S'"),
    ("J arr[S] = ...;", 'arr = #["a": <1>]#;', "m.dat:2:1: error: 'arr' has no row for \"b\", a member of 'S'"),
    ("{int} arr[1..2] = ...;", "arr = [{1}, {2}, {3}];",
     "m.dat:2:1: error: 'arr' has 3 entries but its index range has 2 members"),
    ("{int} arr[S] = ...;", "arr = #[\"a\": {1}, \"c\": {2}]#;",
     "m.dat:2:1: error: 'arr' has the key \"c\", but \"c\" is not a member of 'S'"),
    ("string arr[1..2] = ...;", 'arr = ["a", "b", "c"];',
     "m.dat:2:1: error: 'arr' has 3 entries but its index range has 2 members"),
])
def test_arrays_of_tuples_and_sets_of_the_wrong_shape(tmp_path, decl, data, message):
    model = J_MODEL + decl + J_TAIL
    assert _error(tmp_path, model, 'S = {"a", "b"};\n' + data) == message


def test_if_over_a_decision_variable_means_cond_implies_body_and_else():
    model = ("dvar int x in 0..4; dvar int y in 0..4;\n"
             "subject to { if (x >= 2) { y <= 1; } else { y >= 3; } }")
    check_exact(model, truth=lambda p: p["y"] <= 1 if p["x"] >= 2 else p["y"] >= 3,
                domains={"x": range(5), "y": range(5)})


def test_a_failed_look_up_prints_only_the_located_error(tmp_path):
    # the generator's debug line about the look-up must not reach the user
    model, _ = write_model(tmp_path, "float a[1..3] = [1, 2, 3];\ndvar float x; minimize a[4] * x;")
    proc = run_cli_solve(tmp_path, model)
    assert proc.returncode == 1
    lines = proc.stderr.splitlines()
    assert lines[0] == f"Error during solve/export: {model}:2:26: error: 'a' has no value at [4]", proc.stderr
    assert len(lines) == 3, proc.stderr


UB_INF = "float ub = infinity; dvar float x in 0..ub; maximize x; subject to { x <= 10; }"
UB_DATA = ("float ub[1..3] = ...; dvar float x[i in 1..3] in 0..ub[i];\n"
           "maximize sum(i in 1..3) x[i]; subject to { forall(i in 1..3) x[i] <= 10; }")

# Bounds of infinity that are not literals: a side of +infinity for <= (or
# -infinity for >=) always holds; one that can never hold makes the model
# infeasible. (model, data, status, optimum)
INFINITE_BOUNDS = [
    (UB_INF, None, "OPTIMAL", 10),
    # 2 + 10 + 3
    (UB_DATA, "ub = [2, infinity, 3];", "OPTIMAL", 15),
    ("float lb = -infinity; dvar float x in lb..5; minimize x; subject to { x >= -3; }", None, "OPTIMAL", -3),
    ("float ub = infinity; dvar int x in 0..ub; maximize x; subject to { x <= 10; x < ub; }", None, "OPTIMAL", 10),
    # an implication whose right side always holds: b = 1 and x = 10
    ("float ub = infinity; dvar float x in 0..20; dvar boolean b; maximize x + b;\n"
     "subject to { x <= 10; b == 1 => x <= ub; }", None, "OPTIMAL", 11),
    # ... and one that never holds: b = 0
    ("float lb = -infinity; dvar float x in 0..20; dvar boolean b; maximize x + b;\n"
     "subject to { x <= 10; b == 1 => x <= lb; }", None, "OPTIMAL", 10),
    # an upper bound of -infinity, a lower bound of +infinity, an equality with infinity
    ("float ub = -infinity; dvar float x in 0..ub; maximize x; subject to { x <= 10; }", None, "INFEASIBLE", None),
    (UB_DATA, "ub = [2, -infinity, 3];", "INFEASIBLE", None),
    ("float lb = infinity; dvar float x in lb..10; maximize x;", None, "INFEASIBLE", None),
    ("float v = infinity; dvar float x; maximize x; subject to { x == v; }", None, "INFEASIBLE", None),
]


@pytest.mark.parametrize("model,data,status,optimum", INFINITE_BOUNDS)
def test_infinite_bounds_from_data_solve_on_both_roads(tmp_path, model, data, status, optimum):
    solved = ostrel.solve(*write_model(tmp_path, model, data))
    script = OPLCompiler().compile_model(model, data, solver="scipy")[1]
    exported = run_script(script)
    for result in (solved, exported):
        assert result["status"] == status, result
        assert result["objective_value"] == (None if optimum is None else pytest.approx(optimum, abs=1e-6))
    # no right side and no bound is infinite: the row is left out, and the
    # pre-pass does not carry the value into `bounds`
    assert "inf" not in line(script, "b_ub = ") + line(script, "b_eq = ") + line(script, "bounds = ")


# A set written in place as the index of an array, against the same model
# with the set declared first: (model with the set in place, the declared
# form, data, optimum). The solution's columns have the same names.
INLINE_INDEX_SETS = [
    # x rush <= 1 at 3 + 10, x std = 1 at 1 + 20, y[3] = 1 at 3: 13 + 21 + 3
    ('float penalty[k in {"rush", "std"}] = ...;\nfloat cost[{"rush", "std"}] = [3, 1];\n'
     'dvar float+ x[{"rush", "std"}];\ndvar float+ y[{1, 3, 5}];\n'
     'minimize sum(k in {"rush", "std"}) (penalty[k] + cost[k]) * x[k] + sum(i in {1, 3, 5}) i * y[i];\n'
     'subject to { sum(k in {"rush", "std"}) x[k] >= 2; x["rush"] <= 1; y[3] >= 1; }',
     '{string} K = {"rush", "std"};\n{int} I = {1, 3, 5};\nfloat penalty[k in K] = ...;\n'
     'float cost[K] = [3, 1];\ndvar float+ x[K];\ndvar float+ y[I];\n'
     'minimize sum(k in K) (penalty[k] + cost[k]) * x[k] + sum(i in I) i * y[i];\n'
     'subject to { sum(k in K) x[k] >= 2; x["rush"] <= 1; y[3] >= 1; }',
     'penalty = [10, 20];', 37),
    # computed over the set, keyed data, a second dimension: y[5] = 4 at 10, y[3] = 1 at 6, z = 1 at 1 + 2 + 3 + 4
    ('float w[k in {1, 3, 5}] = k * 2;\n{int} T = {2, 4};\nfloat v[{"a", "b"}][t in T] = ...;\n'
     'dvar int+ y[{1, 3, 5}] in 0..4;\ndvar float+ z[{"a", "b"}][T];\n'
     'maximize sum(i in {1, 3, 5}) w[i] * y[i] - sum(s in {"a", "b"}, t in T) v[s][t] * z[s][t];\n'
     'subject to { sum(i in {1, 3, 5}) y[i] <= 5; forall(s in {"a", "b"}, t in T) z[s][t] >= 1; }',
     '{int} I = {1, 3, 5};\n{string} S = {"a", "b"};\nfloat w[k in I] = k * 2;\n{int} T = {2, 4};\n'
     'float v[S][t in T] = ...;\ndvar int+ y[I] in 0..4;\ndvar float+ z[S][T];\n'
     'maximize sum(i in I) w[i] * y[i] - sum(s in S, t in T) v[s][t] * z[s][t];\n'
     'subject to { sum(i in I) y[i] <= 5; forall(s in S, t in T) z[s][t] >= 1; }',
     'v = #["a": [1, 2], "b": [3, 4]]#;', 36),
    # a comprehension in place: members 2 and 3, x[3] <= 1.5
    ('dvar float x[{i | i in 1..4 : i mod 2 == 1 || i == 2}] in 0..2;\n'
     'maximize sum(i in 1..3) x[i]; subject to { x[3] <= 1.5; }',
     '{int} I = {i | i in 1..4 : i mod 2 == 1 || i == 2};\ndvar float x[I] in 0..2;\n'
     'maximize sum(i in 1..3) x[i]; subject to { x[3] <= 1.5; }', None, 5.5),
    # members of a tuple set picked in place: c[<3, 4>] = 4
    ('tuple q { int a; int b; }\n{q} P = {<1, 2>, <3, 4>};\nfloat c[{p | p in P : p.a > 1}] = [4];\n'
     'dvar float x in 0..10; maximize x; subject to { x <= c[<3, 4>]; }',
     'tuple q { int a; int b; }\n{q} P = {<1, 2>, <3, 4>};\n{q} Q = {p | p in P : p.a > 1};\nfloat c[Q] = [4];\n'
     'dvar float x in 0..10; maximize x; subject to { x <= c[<3, 4>]; }', None, 4),
]


@pytest.mark.parametrize("inline,declared,data,optimum", INLINE_INDEX_SETS)
def test_a_set_written_in_place_indexes_an_array_as_a_declared_one(tmp_path, inline, declared, data, optimum):
    solved = ostrel.solve(*write_model(tmp_path, inline, data))
    exported = run_script(OPLCompiler().compile_model(inline, data)[1])
    twin = ostrel.solve(*write_model(tmp_path, declared, data))
    for result in (solved, exported, twin):
        assert result["status"] == "OPTIMAL", result
        assert result["objective_value"] == pytest.approx(optimum, abs=1e-6)
    assert list(solved["solution"]) == list(exported["solution"]) == list(twin["solution"])
