"""Forms that published models use, solved on both roads (`ostrel.solve` and
the exported script run with SciPy): `union` / `inter` over a domain, `with`
over several fields, `setof(T)` as a type, constraint labels set by
assignment, `item(S, <k>)` by key, labelled assertions; and the located
refusals that stay. Every optimum is checked by hand (the comment gives the
arithmetic)."""
import logging
import math

import pytest

from ostrel import OPLCompiler

from model_files import assert_both_roads_answer, first_error_line, script_optimal, solve_optimal

SETS = ('{int} A[1..3] = [{1, 2}, {2, 3}, {5}];\ndvar float+ x[1..5];\ndvar float+ y;\n'
        'minimize sum(u in 1..5) x[u] + y;\n')
ARCS = 'tuple arc { string o; string d; }\n{arc} R = {<"a", "b">, <"b", "c">, <"c", "a">, <"a", "c">};\n'
PAIRS = ('{string} N = ...;\ntuple pair { string a; string b; float w; }\n{pair} P with a, b in N = ...;\n'
         'dvar float+ x[P];\nminimize sum(p in P) x[p];\nsubject to { forall(p in P) x[p] >= p.w; }\n')
KEYED = ('tuple item { key string name; key int size; float price; }\n'
         '{item} I = {<"milk", 1, 2.5>, <"milk", 2, 4>, <"tea", 1, 3>};\n')

# (model, data, optimum)
MODELS = [
    # union over a filtered domain as a forall domain: {1, 2, 3}, x[u] >= u
    (SETS + "subject to { forall(u in union(i in 1..3 : i < 3) A[i]) x[u] >= u; }", None, 6),
    # union and inter as declared sets: U = {1, 2, 3, 5}, C = {2}, x[u] >= 1 on U, x[c] >= 10 on C
    (SETS + "{int} U = union(i in 1..3) A[i];\n{int} C = inter(i in 1..2) A[i];\n"
     "subject to { forall(u in U) x[u] >= 1; forall(c in C) x[c] >= 10; }", None, 3 + 10),
    # in a filter and in card within a row: members 1 2 3 5 of the union; y >= 4 + 1 (inter {2})
    (SETS + "subject to { forall(u in 1..5 : u in union(i in 1..3) A[i]) x[u] >= 1;\n"
     "y >= card(union(i in 1..3) A[i]) + card(inter(i in 1..2) A[i]); }", None, 4 + 5),
    # the cities of the arcs, in order of first appearance: a b c; inter of the
    # destinations of arcs from "a" with those into "c" gives {"c"}: 3 + 5
    (ARCS + '{string} C = union(r in R) {r.o, r.d};\n{string} D = inter(k in 1..2) (k == 1 ? {r.d | r in R : r.o == "a"}'
     ' : {r.d | r in R : r.d == "c"});\ndvar float+ x[C];\nminimize sum(c in C) x[c];\n'
     'subject to { forall(c in C) x[c] >= 1; forall(d in D) x[d] >= 5; }', None, 1 + 1 + 5),
    # inter over an empty domain is empty: y >= 0
    (SETS + "subject to { y >= card(inter(i in 1..3 : i > 5) A[i]); }", None, 0),
    # with over two fields sharing a set, then a third field in its own set: 1.5 + 2
    (PAIRS, 'N = {a b}; P = {<a b 1.5>, <b a 2>};', 3.5),
    ('{string} N = {"a", "b"};\n{int} K = {1, 2};\ntuple t { string a; string b; int k; }\n'
     '{t} T with a, b in N, k in K = {<"a", "b", 2>, <"b", "b", 1>};\n'
     'dvar float+ x[T];\nminimize sum(t in T) x[t];\nsubject to { forall(t in T) x[t] >= t.k; }', None, 3),
    # setof(T) declarations, read from the data, sorted, indexed, and as a
    # tuple field: 2 (card S) + 2 + 1 (A) + 0 (ord of "a" in sorted {"a", "b"}) + 2 (card j.on)
    ('setof(string) S = ...;\nsetof(int) A[1..2] = ...;\nsorted setof(string) O = {"b", "a"};\n'
     'tuple job { string n; setof(int) on; }\njob J = <"j", {4, 7}>;\n'
     'dvar float+ x;\nminimize x;\nsubject to { x >= card(S) + card(A[1]) + card(A[2]) + ord(O, "a") + card(J.on); }',
     'S = {p q}; A = [{1 2} {3}];', 7),
    # setof(T) from a setof comprehension, with a with clause over two fields
    ('setof(string) N = {"a", "b", "c"};\ntuple pair { string a; string b; }\n'
     'setof(pair) P with a, b in N = {<"a", "b">, <"c", "a">};\nsetof(string) F = setof(p in P) p.a;\n'
     'dvar float+ x[N];\nminimize sum(n in N) x[n];\nsubject to { forall(f in F) x[f] >= 2; }', None, 4),
    # labels declared before and set by assignment, plain, indexed, in a block:
    # x[a] <= 2, x[b] <= 3 maximised, y >= 1 (y counts -1)
    ('{string} M = {"a", "b"};\nfloat cap[M] = [2, 3];\nconstraint ct[M], low;\n'
     'dvar float+ x[M];\ndvar float+ y;\nmaximize sum(m in M) x[m] - y;\n'
     'subject to {\n  forall(m in M) { ct[m] = x[m] <= cap[m]; }\n  low = y >= 1;\n}', None, 4),
    # two subscripts, the older style mixed with the label with ':':
    # x[i][j] >= i * j over 1..2 x 1..2: 1 + 2 + 2 + 4
    ("constraint c[1..2][1..2];\ndvar float+ x[1..2][1..2];\nminimize sum(i, j in 1..2) x[i][j];\n"
     "subject to {\n  forall(i in 1..2) c[i][1] = x[i][1] >= i;\n  forall(i in 1..2) c[i][2]: x[i][2] >= 2 * i;\n}",
     None, 1 + 2 + 2 + 4),
    # item by key tuple, by the whole tuple, by position: 4 + 3 + 2.5
    (KEYED + 'dvar float+ x;\nminimize x;\n'
     'subject to { x >= item(I, <"milk", 2>).price + item(I, <"tea", 1, 3>).price + item(I, 0).price; }', None, 9.5),
    # item by key with computed keys, in a declaration and in a forall over the
    # data: the price of each size-1 item (2.5, 3)
    (KEYED + '{string} Names = {i.name | i in I};\nfloat p1[n in Names] = item(I, <n, 1>).price;\n'
     'dvar float+ x[Names];\nminimize sum(n in Names) x[n];\nsubject to { forall(n in Names) x[n] >= p1[n]; }',
     None, 5.5),
    # a member found per iterator as a variable's index: item by key, and by
    # position with next: 2 * (2.5 + 3) + (4 + 3)
    (KEYED + '{string} Names = {i.name | i in I};\ndvar float+ x[I];\n'
     'minimize sum(n in Names) 2 * x[item(I, <n, 1>)] + sum(k in 0..1) x[next(I, item(I, k))];\n'
     'subject to { forall(i in I) x[i] >= i.price; }', None, 2 * 5.5 + 7),
    # labelled assertions that hold, one over a forall, one after the constraints
    # over decision variables (left aside): x >= n
    ("int n = ...;\nint c[1..2] = [1, 2];\nassert positive: n > 0;\nassert allPositive: forall(i in 1..2) c[i] > 0;\n"
     "dvar float+ x;\nminimize x;\nsubject to { x >= n; }\nassert reached: x >= n;", "n = 3;", 3),
]


@pytest.mark.parametrize("model,data,optimum", MODELS)
def test_models_solve_to_hand_checked_optima_on_both_roads(tmp_path, model, data, optimum):
    assert math.isclose(solve_optimal(tmp_path, model, data), optimum, rel_tol=1e-9, abs_tol=1e-9)
    assert math.isclose(script_optimal(model, data), optimum, rel_tol=1e-9, abs_tol=1e-9)


# (model, data, error: first line, the folder removed)
REFUSALS = [
    ("{int} U = union(i in 1..3) i;",
     None, "m.mod:1:28: error: 'union(i in S) ...' takes a set after its iterators, not a number"),
    ("dvar float+ x[1..3];\n{int} U = union(i in 1..3) x[i];",
     None, "m.mod:2:11: error: a set operation over decision variables is not supported"),
    # each field of a shared with clause is checked, the member named in the data
    (PAIRS, "N = {a b}; P = {<a b 1>, <b z 2>};",
     "m.dat:1:26: error: the member <\"b\", \"z\", 2> of 'P' has b = \"z\", which is not in 'N' (the 'with' "
     "clause of 'P', line 3 of the model)"),
    (PAIRS, "N = {a b}; P = {<z b 1>};",
     "m.dat:1:17: error: the member <\"z\", \"b\", 1> of 'P' has a = \"z\", which is not in 'N' (the 'with' "
     "clause of 'P', line 3 of the model)"),
    ('{string} N = {"a"};\ntuple pair { string a; string b; }\n{pair} P with a, c in N = ...;',
     None, "m.mod:3:18: error: the tuple type 'pair' has no field 'c'"),
    ("setof(int S = {1};", None, "m.mod:1:11: error: expected ')' after the type of the members but got 'S'"),
    # a label set by assignment must be declared, once, and is no value
    ("dvar float+ x;\nminimize x;\nsubject to { ct = x >= 3; }",
     None, "m.mod:3:14: error: unknown name 'ct': a constraint label set with '=' is declared before the "
           "constraints ('constraint ct;'), or written as a label ('ct:')"),
    ("dvar float+ x[1..2];\nminimize x[1];\nsubject to { forall(i in 1..2) ct[i] = x[i] >= 3; }",
     None, "m.mod:3:32: error: unknown name 'ct': a constraint label set with '=' is declared before the "
           "constraints ('constraint ct[...];'), or written as a label ('ct[...]:')"),
    ("constraint ct;\ndvar float+ x;\nminimize x;\nsubject to { ct = x >= 3;\n ct = x >= 4; }",
     None, "m.mod:5:2: error: label 'ct' is already used (line 4)"),
    ("constraint ct;\ndvar float+ x;\nminimize x;\nsubject to { x >= ct; }",
     None, "m.mod:4:19: error: 'ct' is a constraint label, not a value"),
    ("constraint x;\ndvar float+ x;", None, "m.mod:2:13: error: 'x' is already declared (line 1)"),
    (KEYED + 'dvar float+ x;\nminimize x;\nsubject to { x >= item(I, <"milk", 3>).price; }',
     None, "m.mod:5:14: error: cannot compute a ground part of the constraints: item: no member of 'I' has the "
           "key <\"milk\", 3>"),
    ('tuple t { string n; int v; }\n{t} S = {<"a", 1>};\nt m = item(S, <"a", 2>);',
     None, "m.mod:3:7: error: cannot compute 'm': item: <\"a\", 2> is not a member of the set"),
    # a labelled assertion that fails reports its label with its text
    ("int n = ...;\nassert positive:\n  n > 0;", "n = -1;",
     "m.mod:2:1: error: the assertion does not hold for the data: assert positive: n > 0;"),
]


@pytest.mark.parametrize("model,data,error", REFUSALS)
def test_refusals_are_located(tmp_path, model, data, error):
    assert first_error_line(tmp_path, model, data) == error


# Data arrays shorter than their index sets: the missing entries (at the end
# of a list, rows too) take the type's default, with a warning at the item.
# (model, data, optimum, the warning's first line)
SHORT_DATA = [
    # a[3] = 0: 1 + 2 + 0
    ("float a[1..3] = ...;\ndvar float+ x[1..3];\nminimize sum(i in 1..3) x[i];\n"
     "subject to { forall(i in 1..3) x[i] >= a[i]; }", "a = [1, 2];", 3,
     "m.dat:1:1: warning: 'a' has 2 entries but its index range has 3 members: 1 entry is filled with 0"),
    # a["q"] = a["r"] = "": only x["p"] may be 1
    ('{string} S = ...;\nstring a[S] = ...;\ndvar float+ x[S];\nmaximize sum(s in S) x[s];\n'
     'subject to { forall(s in S) x[s] <= 1; forall(s in S) if (a[s] == "") x[s] == 0; }',
     'S = {"p", "q", "r"};\na = ["u"];', 1,
     "m.dat:2:1: warning: 'a' has 1 entry but 'S' has 3 members: 2 entries are filled with \"\""),
    # a short row and a missing row over a range the data bounds: 1 + 2 + 3 + 0 * 3, plus 10 * n
    ("int n = ...;\nrange R = 1..n;\n{int} C = {2, 3};\nint m[R][C] = ...;\ndvar float+ x;\nminimize x;\n"
     "subject to { x >= sum(i in R, j in C) m[i][j] + 10 * n; }", "n = 3;\nm = [[1, 2], [3]];", 36,
     "m.dat:2:1: warning: 'm' has 1 entry in its row 2 but 'C' has 2 members: 3 entries are filled with 0"),
    # tuples of defaults: 4 + 0 + 0 and the texts {"z", ""}
    ('tuple t { int w; string c; }\nt a[1..3] = ...;\ndvar float+ x;\nminimize x;\n'
     'subject to { x >= sum(i in 1..3) a[i].w + card({a[i].c | i in 1..3}); }', 'a = [<4, "z">];', 6,
     "m.dat:1:1: warning: 'a' has 1 entry but its index range has 3 members: 2 entries are filled with <0, \"\">"),
    # empty sets: card 2 + 0 + 0
    ("{int} A[1..3] = ...;\ndvar float+ x;\nminimize x;\nsubject to { x >= sum(i in 1..3) card(A[i]); }",
     "A = [{1, 2}];", 2,
     "m.dat:1:1: warning: 'A' has 1 entry but its index range has 3 members: 2 entries are filled with an empty set"),
    # over a set the model computes, read by a computed declaration first: 1 + 2 + 0
    ("int n = ...;\n{int} S = asSet(1..n);\nfloat a[S] = ...;\nfloat t = sum(i in S) a[i];\n"
     "dvar float+ x;\nminimize x;\nsubject to { x >= t; }", "n = 3;\na = [1, 2];", 3,
     "m.dat:2:1: warning: 'a' has 2 entries but 'S' has 3 members: 1 entry is filled with 0"),
]


@pytest.mark.parametrize("model,data,optimum,warning", SHORT_DATA)
def test_short_data_arrays_are_filled_with_the_default_and_a_warning(tmp_path, caplog, model, data, optimum,
                                                                     warning):
    with caplog.at_level(logging.WARNING, logger="ostrel"):
        assert_both_roads_answer(tmp_path, model, data, optimum)
    lines = [r.getMessage().splitlines()[0].replace(f"{tmp_path}/", "").replace("<data>", "m.dat")
             for r in caplog.records if "filled" in r.getMessage()]
    assert lines == [warning, warning]  # once a road


def test_a_data_array_too_long_or_far_too_short_is_still_refused(tmp_path):
    assert first_error_line(tmp_path, "float a[1..2] = ...;", "a = [1, 2, 3];") == \
        "m.dat:1:1: error: 'a' has 3 entries but its index range has 2 members"
    # filling 40 million entries for a list of 3 would hide a wrong range
    assert first_error_line(tmp_path, "float a[1..40000000] = ...;\ndvar float+ x;\nminimize x;",
                            "a = [1, 2, 3];") == \
        "m.dat:1:1: error: 'a' has 3 entries but its index range has 40000000 members"


# A number that ends with its point, in the model, the data and an execute block
@pytest.mark.parametrize("model,data,optimum", [
    # 1 + 2 + 10 + 0.3
    ("float a = 1.;\ndvar float+ x;\nminimize x;\nsubject to { x >= a + 2. + 1.e1 + 3.E-1; }", None, 13.3),
    # 1 + 2 + 3, the range 1..2 unchanged beside it
    ("float a = ...;\nfloat b[1..2] = ...;\ndvar float+ x;\nminimize x;\nsubject to { x >= a + b[1] + b[2]; }",
     "a = 1.;\nb = [2. 3.];", 6),
    ("float a = ...;\ndvar float x in -5..5;\nminimize x;\nsubject to { x >= a; }", "a = -1.;", -1),
    ("float k;\nexecute { k = 4. / 2.; }\ndvar float+ x;\nminimize x;\nsubject to { x >= k; }", None, 2),
])
def test_a_number_ending_in_a_point(tmp_path, model, data, optimum):
    assert_both_roads_answer(tmp_path, model, data, optimum)


# A 'with' clause naming a range: the field's values are checked against its
# bounds (a range of a billion is not listed); a name not declared is unknown
DEMAND = "tuple dd { int w; float q; }\n{dd} demand with w in W = ...;\ndvar float+ x;\nminimize x;\n" \
         "subject to { x >= sum(d in demand) d.q; }"


@pytest.mark.parametrize("model,data,optimum", [
    ("range W = 1..3;\n" + DEMAND, "demand = {<1, 2>, <3, 4>};", 6),
    ("range W = ...;\n" + DEMAND, "W = 1..1000000000;\ndemand = {<1, 2>, <999999999, 4>};", 6),
    # a member added by an execute block is checked the same way
    ("range W = 1..3;\ntuple dd { int w; float q; }\n{dd} demand with w in W;\nexecute { demand.add(2, 5); }\n"
     "dvar float+ x;\nminimize x;\nsubject to { x >= sum(d in demand) d.q; }", None, 5),
])
def test_a_with_clause_naming_a_range(tmp_path, model, data, optimum):
    assert_both_roads_answer(tmp_path, model, data, optimum)


@pytest.mark.parametrize("model,data,error", [
    ("int n = ...;\nrange W = 1..n;\n" + DEMAND, "n = 2;\ndemand = {<1, 2>, <3, 4>};",
     "m.dat:2:19: error: the member <3, 4> of 'demand' has w = 3, which is not in 'W' (the 'with' clause of "
     "'demand', line 4 of the model)"),
    (DEMAND, "demand = {<1, 2>};", "m.mod:2:23: error: unknown name 'W' (names must be declared before they are used)"),
    ("float W = 2;\n" + DEMAND, "demand = {<1, 2>};", "m.mod:3:23: error: 'W' is not a set or a range"),
])
def test_a_with_clause_refused_at_its_cause(tmp_path, model, data, error):
    assert first_error_line(tmp_path, model, data) == error


# The language's common built-ins in an execute block that fills data, each
# with the text the language itself gives for it (String(value); an array
# joins its pieces with ",")
BUILT_INS = [
    ('parseInt("12abc")', "12"), ('parseInt("x")', "NaN"), ('parseInt("  -42px")', "-42"),
    ('parseInt("0x1A")', "26"), ('parseInt("1A", 16)', "26"), ('parseInt("101", 2)', "5"),
    ('parseInt("12", 1)', "NaN"), ('parseInt("z", 36)', "35"), ('parseInt("0x10", 10)', "0"),
    ("parseInt(3.99)", "3"), ('parseInt("")', "NaN"), ('parseInt("\u00a0 7")', "7"), ('parseInt(" 08")', "8"),
    ('parseInt("123456789012345678901234")', "1.2345678901234569e+23"),
    ('parseFloat("3.5e2x")', "350"), ('parseFloat(".5")', "0.5"), ('parseFloat("5.")', "5"),
    ('parseFloat("-.5e-1abc")', "-0.05"), ('parseFloat("1e")', "1"), ('parseFloat("e5")', "NaN"),
    ('parseFloat("Infinityx")', "Infinity"), ('parseFloat("0x10")', "0"), ('parseFloat("  2.5  ")', "2.5"),
    ("parseFloat(12)", "12"),
    ('"a,b,,c".split(",")', "a,b,,c"), ('"a,b,,c".split(",").length', "4"), ('"a,b,c".split(",", 2)', "a,b"),
    ('"abc".split("").length', "3"), ('"".split(",").length', "1"), ('"".split("").length', "0"),
    ('"a--b--c".split("--")[2]', "c"), ('"abc".split().length', "1"), ('"a1b1c".split(1)', "a,b,c"),
    ('"abc".charAt(1)', "b"), ('"abc".charAt(5)', ""), ('"abc".charAt(-1)', ""), ('"abc".charAt()', "a"),
    ('"abc".charAt(1.7)', "b"), ('"h\u00e9llo".length', "5"), ('"h\u00e9llo".charAt(1)', "\u00e9"),
    ('"a\U0001F600b".length', "4"), ('"a\U0001F600b".charAt(3)', "b"),
    ('isNaN(parseInt("x"))', "true"), ('isNaN("12")', "false"), ('isNaN("1x")', "true"),
]


def test_javascript_built_ins_read_as_the_language_reads_them():
    body = "\n".join(f'  out[{k + 1}] = "" + ({expr});' for k, (expr, _) in enumerate(BUILT_INS))
    model = f"string out[1..{len(BUILT_INS)}];\nexecute {{\n{body}\n}}\ndvar float+ x;\nminimize x;"
    _, _, data = OPLCompiler().compile_model(model, None)
    assert dict(zip((e for e, _ in BUILT_INS), data["out"])) == dict(BUILT_INS)


# a list of codes read from a text, one not a number: 3 + 5 + 0 + 7, and the first character's digit
CODES = ('string codes = ...;\nint v[1..4];\nint first;\nexecute {\n  var parts = codes.split(",");\n'
         '  for (var i = 0; i < parts.length; i++) {\n    var n = parseInt(parts[i]);\n'
         '    v[i + 1] = isNaN(n) ? 0 : n;\n  }\n  first = parseFloat(codes.charAt(0)) * 10;\n}\n'
         'dvar float+ x[1..4];\nminimize sum(i in 1..4) x[i] + first;\nsubject to { forall(i in 1..4) x[i] >= v[i]; }')


def test_a_block_reading_numbers_from_a_text_solves_on_both_roads(tmp_path):
    assert_both_roads_answer(tmp_path, CODES, 'codes = "3,5,x,7";', 15 + 30)


@pytest.mark.parametrize("model,error", [
    ('int n;\nexecute { n = parseInt("x"); }',
     "m.mod:2:11: error: in the execute block: 'n' holds integers, and this gives it NaN"),
    ('string s = "a";\nstring t;\nexecute { t = s.toUpperCase(); }',
     "m.mod:3:15: error: in the execute block: 'toUpperCase' of a text is not supported (it has 'length', "
     "'charAt' and 'split')"),
])
def test_built_ins_refused_at_their_cause(tmp_path, model, error):
    assert first_error_line(tmp_path, model + "\ndvar float+ x;\nminimize x;") == error


# A data file's 'prepare' block and 'invoke' stay refused, at the word, with
# the way round: the model's execute block changes the data (here doubled: 2 + 4)
@pytest.mark.parametrize("data,error", [
    ("prepare {\n  function twice(c, name) { return true; }\n}\nc = [1, 2] invoke twice;",
     "m.dat:1:1: error: a 'prepare' block in a data file (functions that 'invoke' runs on the data as it is read) "
     "is not supported; change the data in an execute block of the model instead"),
    ("c = [1, 2] invoke twice;",
     "m.dat:1:12: error: 'invoke' (a function of a 'prepare' block run on the data as it is read) is not "
     "supported; change the data in an execute block of the model instead"),
])
def test_prepare_and_invoke_in_a_data_file_are_refused_with_the_way_round(tmp_path, data, error):
    model = "float c[1..2] = ...;\ndvar float+ x;\nminimize x;\nsubject to { x >= c[1] + c[2]; }"
    assert first_error_line(tmp_path, model, data) == error
    doubled = model.replace("= ...;\n", "= ...;\nexecute { for (var i in c) c[i] = 2 * c[i]; }\n", 1)
    assert_both_roads_answer(tmp_path, doubled, "c = [1, 2];", 6)
