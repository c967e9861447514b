"""Data over computed index sets, small written forms, and messages that stand
at their cause: the optimum on both roads, the errors as golden lines."""
from pathlib import Path

import pytest

import ostrel
from ostrel import OPLCompiler
from ostrel.ostrel_core import OPLError

from model_files import both_roads, first_error_line, run_cli_solve

# keyed rows of an array of tuples over a set the model computes, given out of
# the set's order and in both tuple forms; a computed declaration reads them
# before the constraints do
TUPLES_OVER_COMPREHENSION = ("""
tuple t { float v; float w; }
{string} P = ...;
{string} P2 = { p | p in P };
t c[P2] = ...;
float tot[p in P2] = c[p].v * 10;
dvar float x[P2] in 0..5;
maximize sum(p in P2) (c[p].v + tot[p]) * x[p];
subject to { forall(p in P2) x[p] <= c[p].w; }
""", """
P = {"a", "b", "z"};
c = #[ b: #<w: 3, v: 2>#, z: <1, 1>, a: <1, 4> ]#;
""")

CASES = [
    # a: 11 * 4, b: 22 * 3, z: 11 * 1
    pytest.param(*TUPLES_OVER_COMPREHENSION, 121, id="tuple-rows-over-comprehension"),
    # x[1] <= 1 (weight 1), x[2] <= 3 (weight 2), x[3] <= 2 (weight 0.5)
    pytest.param("""
tuple t { float v; int cap; }
int n = ...;
{int} S = asSet(1..n);
t c[S] = ...;
dvar float+ x[S];
maximize sum(i in S) c[i].v * x[i];
subject to { forall(i in S) x[i] <= c[i].cap; }
""", "n = 3;\nc = #[ 3: #<cap: 2, v: 0.5>#, 1: <1, 1>, 2: #<v: 2, cap: 3>#, ]#;\n", 8, id="tuple-rows-over-asSet"),
    # over a set an execute block fills, in the order it adds: w["b"] = 1, w["a"] = 2
    pytest.param("""
tuple t { float v; }
{string} P2;
execute { P2.add("b"); P2.add("a"); }
t c[P2] = ...;
float w[p in P2] = ord(P2, p) + 1;
dvar float x in 0..1;
maximize x + sum(p in P2) w[p] * c[p].v;
""", "c = #[ a: <1>, b: <10> ]#;\n", 13, id="tuple-rows-over-a-set-a-block-fills"),
    # the index set in brackets, as an iterator takes it: 1*1 + 2*2 + 3*3
    pytest.param("""
range R = 1..3;
int b[(R)] = [1, 2, 3];
dvar float x[(R)] in 0..5;
maximize sum(i in (R)) b[i] * x[i];
subject to { forall(i in R) x[i] <= i; }
""", None, 14, id="index-set-in-brackets"),
    # a range in brackets in the data; b[3] = 30 is the largest over 1..3
    pytest.param("""
range R = ...;
int b[R] = ...;
dvar float x in 0..100;
maximize x;
subject to { x <= max(i in R) b[i]; }
""", "R = (1..3);\nb = [10, 20, 30];\n", 30, id="data-range-in-brackets"),
    # a comprehension key given by the key fields of a member, read back by
    # both forms: a["a"]=10 and a["b"]=20 at x=1, plus a[<"a">]
    pytest.param("""
tuple T { key string n; int w; }
{T} S = {<"a", 1>, <"b", 2>};
float a[S] = [ <t.n> : t.w * 10 | t in S ];
dvar float x[S] in 0..1;
maximize sum(t in S) a[t] * x[t] + a[<"a">];
""", None, 40, id="comprehension-key-by-key-fields"),
]


@pytest.mark.parametrize("model,data,optimum", CASES)
def test_forms_solve_to_their_optimum_on_both_roads(tmp_path, model, data, optimum):
    for road, result in both_roads(tmp_path, model, data).items():
        assert (road, result["status"]) == (road, "OPTIMAL")
        assert result["objective_value"] == pytest.approx(optimum), road


ARRAY_OF_SETS_ADD = "{int} A[i in 1..2] = {};\nexecute { A[1].add(3); }\ndvar float+ x;\nminimize x;\n"
COMPUTED_INNER_RANGE = ("int n = ...;\nint m = n + 1;\nrange R = 1..n;\nrange C = 1..m;\nfloat a[R][C] = ...;\n"
                        "float big = max(i in R, j in C) a[i][j];\ndvar float+ x;\nmaximize x;\n"
                        "subject to { x <= big; }\n")
TUPLES_MODEL = TUPLES_OVER_COMPREHENSION[0].lstrip()


@pytest.mark.parametrize("model,data,line", [
    # a ';' missing at the end of a line: where the statement ends
    ("dvar float+ x;\nmaximize x\nsubject to { x <= 1; }\n", None,
     "m.mod:2:11: error: expected ';' after the objective"),
    ("dvar float+ x;\nmaximize x;\nsubject to {\n  x <= 1 // one\n\n  x >= 0;\n}\n", None,
     "m.mod:4:9: error: expected ';' after the constraint"),
    # on the same line: at the token found
    ("dvar float+ x;\nmaximize x y;\n", None, "m.mod:2:12: error: expected ';' after the objective but got 'y'"),
    ("int n = ...;\nint k = ...;\ndvar float+ x;\nmaximize x;\n", "n = 1\nk = 2;\n",
     "m.dat:1:6: error: expected ';' after the value of 'n'"),
    (ARRAY_OF_SETS_ADD, None,
     "m.mod:2:11: error: in the execute block: the set A[1] cannot change: 'add' adds members to a set the model "
     "declares by name, or to an element of an array of sets declared without a value ('{int} A[1..2];'), not to "
     "an element of 'A', which is declared with a value"),
    ('{string} A[1..2][{"a"}] = [[{}], [{}]];\nexecute { var s = A[2]["a"]; s.add("q"); }\ndvar float+ x;\n'
     'minimize x;\n', None,
     'm.mod:2:30: error: in the execute block: the set A[2]["a"] cannot change: \'add\' adds members to a set the '
     'model declares by name, or to an element of an array of sets declared without a value (\'{int} A[1..2];\'), '
     'not to an element of \'A\', which is declared with a value'),
    ("int c[1..2];\ndvar float+ x;\nminimize x;\n", "c = [1, 2];\n",
     "m.dat:1:1: error: the model declares 'c' without '= ...' (line 1); declare it with '= ...;' to read it "
     "from the data file"),
    ("dvar float+ x;\nminimize x;\nsubject to { x >= 1; }\n{int} c;\n", "c = {1};\n",
     "m.dat:1:1: error: the model declares 'c' without '= ...' (line 4); declare it with '= ...;' to read it "
     "from the data file"),
    # a short row under an inner range computed from the data, at the data item
    (COMPUTED_INNER_RANGE, "n = 2;\na = [[1, 2, 3], [4, 5, 6, 7]];\n",
     "m.dat:2:1: error: 'a' has 4 entries in its row 2 but 'C' has 3 members"),
    # keyed tuple rows over a computed set: a key that is no member, a member without a row
    (TUPLES_MODEL, 'P = {"a", "b"};\nc = #[ b: <2, 3>, q: <1, 4> ]#;\n',
     "m.dat:2:1: error: 'c' has the key \"q\", but \"q\" is not a member of 'P2'"),
    (TUPLES_MODEL, 'P = {"a", "b"};\nc = #[ b: <2, 3> ]#;\n',
     "m.dat:2:1: error: 'c' has no row for \"a\", a member of 'P2'"),
    ('tuple T { key string n; int w; }\n{T} S = {<"a", 1>};\nfloat d[S] = [ <"a"> : 1, <"a", 1> : 2 ];\n'
     'dvar float+ x;\nminimize x;\n', None,
     "m.mod:3:14: error: the computed value of 'd' names the member <\"a\", 1> of 'S' twice (by the whole "
     "member and by its key fields)"),
    # forms still refused, where written
    ("range R = ...;\ndvar float+ x;\nminimize x;\n", "R = (1 3);\n",
     "m.dat:1:8: error: expected '..' in a range in brackets but got '3'"),
])
def test_messages_stand_at_their_cause(tmp_path, model, data, line):
    assert first_error_line(tmp_path, model, data) == line


def test_a_missing_semicolon_shows_the_caret_just_after_the_statement_as_the_grammar_file_does():
    grammar = (Path(ostrel.__file__).parent / "grammars" / "Ostrel grammar.md").read_text(encoding="utf-8")
    with pytest.raises(OPLError) as err:
        OPLCompiler().compile_model("dvar float+ x;\nmaximize x\nsubject to { x <= 1; }\n", model_name="model.mod")
    assert str(err.value) == "model.mod:2:11: error: expected ';' after the objective\nmaximize x\n          ^"
    assert str(err.value) + "\n" in grammar


def test_an_empty_data_name_is_no_data(tmp_path):
    (tmp_path / "m.mod").write_text("dvar float x in 0..3;\nmaximize x;\n")
    done = run_cli_solve(tmp_path, "m.mod", "")
    assert (done.returncode, done.stderr) == (0, "")
    assert '"objective_value": 3.0' in done.stdout
    missing = run_cli_solve(tmp_path, "", "m.dat")
    assert (missing.returncode, missing.stdout, missing.stderr) == (2, "", "Error: model file not found: ''\n")
