"""Errors as the user sees them: every failure of solve and compile_model is located in the model or data file.

The rule of which errors may leave them lives in documented_errors.py.
"""
import pytest

import ostrel
from corpus import CORPUS, needs_corpus
from documented_errors import LOCATED, raised
from ostrel.ostrel_core import OPLCompiler, OPLError


def _entry_points(tmp_path, model, data):
    """compile_model with names, compile_model without, and solve on files: (call, model name, data name)."""
    model_file = tmp_path / "m.mod"
    model_file.write_text(model, encoding="utf-8")
    data_file = None
    if data is not None:
        data_file = tmp_path / "m.dat"
        data_file.write_text(data, encoding="utf-8")
    return [
        (lambda: OPLCompiler().compile_model(model, data, model_name="m.mod", data_name="m.dat"), "m.mod", "m.dat"),
        (lambda: OPLCompiler().compile_model(model, data), "<model>", "<data>"),
        (lambda: ostrel.solve(str(model_file), None if data_file is None else str(data_file)),
         str(model_file), str(data_file)),
    ]


# The generator's refusals and errors, each at the statement, declaration or
# datum that caused it: (model, data, report with {m} and {d} for the names).
GENERATOR_ERRORS = [
    # the statement inside a forall block, not the block
    ("dvar float x[1..3];\nminimize sum(i in 1..3) x[i];\nsubject to {\n  forall(i in 1..3) {\n    x[i] >= 1;\n"
     "    x[i + 1] <= 5;\n  }\n}\n", None,
     "{m}:6:7: error: Index [4] for 'x' is out of declared domain (4 not in [1..3]), at i = 3\n    x[i + 1] <= 5;\n"
     "      ^"),
    ("dvar float x;\nminimize x;\nsubject to {\n  x >= 0;\n  ct: x >= 1 / 0;\n}\n", None,
     "{m}:5:3: error: Division by zero\n  ct: x >= 1 / 0;\n  ^"),
    # the objective
    ('{string} S = {"a"};\ndvar float x[S];\nminimize x["b"];\nsubject to { x["a"] >= 1; }\n', None,
     "{m}:3:12: error: Index [\"b\"] for 'x' is out of declared domain (\"b\" not in S)\nminimize x[\"b\"];\n"
     "           ^"),
    # an error inside a logical constraint, at its statement
    ("dvar float x;\nminimize x;\nsubject to {\n\t(x >= 1) => (x <= 1 / 0);\n}\n", None,
     "{m}:4:2: error: Division by zero\n\t(x >= 1) => (x <= 1 / 0);\n\t^"),
    # the generator's jargon has a plain located form
    ("dvar float x;\nminimize (x >= 1) * x;\nsubject to { x <= 4; }\n", None,
     "{m}:2:19: error: a quadratic term (a product of two expressions that both hold decision variables) is not "
     "supported\nminimize (x >= 1) * x;\n                  ^"),
    # a column after non-ASCII text counts characters
    ('{string} S = {"é"};\nfloat c[S] = [1];\ndvar float x;\nminimize x;\nsubject to { /* é */ x >= c["ü"]; }\n', None,
     "{m}:5:29: error: 'c' has no value at [\"ü\"]\n"
     "subject to { /* é */ x >= c[\"ü\"]; }\n" + " " * 28 + "^"),
]


# The generator's messages show values as the model writes them (texts in
# double quotes, tuples in angle brackets), never in the host's forms:
# (model, data, first line of the report).
GENERATOR_VALUE_FORMS = [
    # an element outside the declared domain, by kind of dimension
    ('{string} S = {"a"};\nrange R = 1..2;\ndvar float x[S][R];\nminimize x["b"][7];\nsubject to { x["a"][1] >= 1; }\n',
     None, "m.mod:4:12: error: Index [\"b\", 7] for 'x' is out of declared domain (\"b\" not in S; 7 not in [1..2])"),
    ("{int} S = {1, 2};\ndvar float x[S];\nminimize x[5];\nsubject to { x[1] >= 1; }\n", None,
     "m.mod:3:12: error: Index [5] for 'x' is out of declared domain (5 not in S)"),
    # a tuple where a number must stand
    ("tuple t { int a; int b; }\n{t} S = {<1, 2>};\ndvar float x;\nminimize x + sum(s in S) s;\n"
     "subject to { x >= 1; }\n", None, "m.mod:4:1: error: Term of objective sum term is not a number: <1, 2>"),
    # a side that is not a number (infinity - infinity), on the compiled rows and the general road alike
    ("float a = infinity;\ndvar float x;\nminimize x;\nsubject to {\n  x <= a - a;\n}\n", None,
     "m.mod:5:3: error: the right side of this constraint or bound is not a number"),
    ("float a = infinity;\ndvar float x[1..2];\nminimize sum(i in 1..2) x[i];\nsubject to {\n"
     "  forall(i in 1..2) c: x[i] + a >= 1 + a;\n}\n", None,
     "m.mod:5:21: error: the right side of this constraint or bound is not a number"),
    ("float a = ...;\ndvar float x;\nminimize x;\nsubject to {\n  x + 2 * x <= a * 0;\n}\n", "a = infinity;\n",
     "m.mod:5:3: error: the right side of this constraint or bound is not a number"),
    # ... in a logical constraint, and as a coefficient of the objective
    ("float a = infinity;\ndvar float x;\nminimize x;\nsubject to {\n  (x >= 1) => (x <= a - a);\n}\n", None,
     "m.mod:5:3: error: the right side of this constraint or bound is not a number"),
    ("float a = infinity;\ndvar float x;\nminimize x * (a - a);\nsubject to { x >= 1; }\n", None,
     "m.mod:3:1: error: a coefficient of the objective is not a number"),
    # an index of a kind the generator takes not, named in the model's terms
    ("dvar float x[1..3];\nminimize x[1];\nsubject to { x[sum(i in 1..1) i] >= 1; }\n", None,
     "m.mod:3:14: error: this kind of index is not supported (an index is a value, a name, an element or arithmetic"),
    ('dvar float x;\nminimize x;\nsubject to { x == "a" * x; }\n', None,
     "m.mod:3:19: error: '*' needs a number, not a text"),
]


@pytest.mark.parametrize("model,data,first_line", GENERATOR_VALUE_FORMS)
def test_generator_messages_show_values_in_the_models_terms(tmp_path, model, data, first_line):
    for call, m, _d in _entry_points(tmp_path, model, data):
        error = raised(call)
        assert isinstance(error, OPLError)
        line = str(error).splitlines()[0].replace(m, "m.mod", 1)
        assert line.startswith(first_line), line


@pytest.mark.parametrize("model,data,expected", GENERATOR_ERRORS)
def test_generator_errors_are_located_through_every_entry_point(tmp_path, model, data, expected):
    for call, m, d in _entry_points(tmp_path, model, data):
        error = raised(call)
        assert isinstance(error, OPLError)
        assert str(error) == expected.replace("{m}", m).replace("{d}", d)


# Columns count characters, not bytes: errors of the lexer, the parser, the
# front end and the data file after non-ASCII text on the same line.
M_S = '{string} S = ...; float c[S] = ...; dvar float x; minimize x; subject to { x >= 1; }'
NON_ASCII_COLUMNS = [
    ('string s = "é";   dvar float x; minimize x; subject to { x >= 1 @ 2; }', None,
     "{m}:1:65: error: unexpected character '@'\n"
     'string s = "é";   dvar float x; minimize x; subject to { x >= 1 @ 2; }\n' + " " * 64 + "^"),
    ('string s = "日本"; dvar float x; minimize x subject to { x >= 1; }', None,
     "{m}:1:43: error: expected ';' after the objective but got 'subject'\n"
     'string s = "日本"; dvar float x; minimize x subject to { x >= 1; }\n' + " " * 42 + "^"),
    ("/* \U0001F600 */ dvar float x; minimize y; subject to { x >= 1; }", None,
     "{m}:1:32: error: unknown name 'y' (names must be declared before they are used)\n"
     "/* \U0001F600 */ dvar float x; minimize y; subject to { x >= 1; }\n" + " " * 31 + "^"),
    (M_S, 'S = {"é", "ü"}; c = [1, 2; ',
     "{d}:1:26: error: expected a value but got ';'\n" 'S = {"é", "ü"}; c = [1, 2; \n' + " " * 25 + "^"),
    (M_S, 'S = {"日本", "ü"}; c = [1, 2] $;',
     "{d}:1:29: error: unexpected character '$'\n" 'S = {"日本", "ü"}; c = [1, 2] $;\n' + " " * 28 + "^"),
    (M_S, 'S = {"é", "ü"}; c = #["é": 1, "ü" 2]#;',
     "{d}:1:35: error: expected ':' after the key but got '2'\n"
     'S = {"é", "ü"}; c = #["é": 1, "ü" 2]#;\n' + " " * 34 + "^"),
    (M_S, 'S = {"é", "ü"}; c = [1, 2]; d = 3;',
     "{d}:1:29: error: 'd' is not declared in the model\n" 'S = {"é", "ü"}; c = [1, 2]; d = 3;\n' + " " * 28 + "^"),
    ("int n = ...; dvar float x; minimize x; subject to { x >= n; }", '// 日本\nn = "é"; n = 1;',
     "{d}:2:10: error: 'n' is given twice (first on line 2)\n" 'n = "é"; n = 1;\n' + " " * 9 + "^"),
]


@pytest.mark.parametrize("model,data,expected", NON_ASCII_COLUMNS)
def test_columns_after_non_ascii_text_count_characters(tmp_path, model, data, expected):
    for call, m, d in _entry_points(tmp_path, model, data):
        assert str(raised(call)) == expected.replace("{m}", m).replace("{d}", d)


# Hostile input: bounds and indices beyond the integer range, arithmetic on
# a tuple, keys that cannot be used, text that is no text. Each is an
# OPLError located in the model or data file (file, line and column).
HOSTILE = [
    ("dvar float x[1..3];\nminimize x[1];\nsubject to { x[1e300] >= 1; }\n", None,
     "{m}:3:14: error: index value 1e+300 is too large for an integer"),
    ("float a[1..3] = [1, 2, 3];\ndvar float x;\nminimize x;\nsubject to {\n  forall(i in 1..2) x >= a[i * 1e30];\n}\n",
     None, "{m}:5:21: error: index value 1e+30 is too large for an integer, at i = 1"),
    ("int n = ...;\nrange R = 1..n;\ndvar float x[R];\nminimize x[1];\nsubject to { x[1] >= 1; }\n",
     "n = 9223372036854775808;\n", "{d}:1:5: error: integer '9223372036854775808' is out of range"),
    ("dvar float x[1..2];\nminimize x[1];\nsubject to { x[1] >= 99999999999999999999; }\n", None,
     "{m}:3:22: error: integer '99999999999999999999' is out of range"),
    ("tuple t { int a; int b; }\n{t} S = {<1, 2>};\ndvar float x;\nminimize x;\n"
     "subject to {\n  forall(s in S) x >= s + 1;\n}\n", None,
     "{m}:6:23: error: '+' needs a number, not a tuple"),
    ("tuple t { int a; int b; }\n{t} S = {<1, 2>};\ndvar float x;\nminimize x + sum(s in S) s;\n"
     "subject to { x >= 1; }\n", None,
     "{m}:4:1: error: Term of objective sum term is not a number: <1, 2>, at s = <1, 2>"),
    ("{string} S = ...;\nfloat c[S] = ...;\ndvar float x;\nminimize x;\nsubject to {\n  forall(s in S) x >= c[s];\n}\n",
     "S = {a};\nc = #[ <1, 2>: 1 ]#;\n", None),
    ("{string} S = ...;\nfloat c[S] = ...;\ndvar float x;\nminimize x;\nsubject to {\n  forall(s in S) x >= c[s];\n}\n",
     "S = {a};\nc = #[ a: [1] ]#;\n", "{d}:2:5: error: 'c' must be a number, not [1]"),
    ("dvar float x[1..3];\nminimize x[\"a\"];\nsubject to { x[1] >= 1; }\n", None,
     "{m}:2:12: error: Index [\"a\"] for 'x' is out of declared domain (\"a\" not in [1..3])"),
    ("int n = 0;\ndvar float x;\nminimize x;\nsubject to {\n  x >= 1 div n;\n}\n", None,
     "{m}:5:3: error: cannot compute a ground part of the constraints: integer division by zero ('div')"),
    ("dvar float x;\nminimize x;\u0000\nsubject to { x >= 1; }\n", None, "{m}:2:12: error: unexpected character U+0000"),
]


@pytest.mark.parametrize("model,data,first_line", HOSTILE)
def test_hostile_input_raises_only_located_opl_errors(tmp_path, model, data, first_line):
    for call, m, d in _entry_points(tmp_path, model, data):
        error = raised(call)
        assert isinstance(error, OPLError), error
        if first_line is not None:
            assert str(error).split("\n")[0] == first_line.replace("{m}", m).replace("{d}", d)
        else:
            assert LOCATED.match(str(error)).group("name") in (m, d)


def test_generator_errors_in_an_included_file_are_located_there(tmp_path):
    (tmp_path / "rows.mod").write_text("subject to {\n  forall(i in 1..3)\n  x[i + 1] <= 5;\n}\n", encoding="utf-8")
    model = tmp_path / "m.mod"
    model.write_text('dvar float x[1..3];\nminimize sum(i in 1..3) x[i];\ninclude "rows.mod";\n', encoding="utf-8")
    error = raised(ostrel.solve, str(model))
    assert str(error) == (f"{tmp_path / 'rows.mod'}:3:5: error: Index [4] for 'x' is out of declared domain "
                          "(4 not in [1..3]), at i = 3\n  x[i + 1] <= 5;\n    ^")


def test_files_that_are_not_utf8_read_as_windows_1252_with_columns_in_characters(tmp_path):
    model = tmp_path / "m.mod"
    # the column counts each accented letter as one character; the line shows them as the user wrote them
    model.write_bytes(b"dvar float x; string s = \"\xe9t\xe9\" +;\r\nminimize x;\r\n")
    assert str(raised(ostrel.solve, str(model))) == (
        f"{model}:1:33: error: expected an expression but got ';'\n"
        "dvar float x; string s = \"\u00e9t\u00e9\" +;\n                                ^")
    model.write_bytes(b"dvar float x;\r\nminimize x; // caf\xe9 \x93quoted\x94\r\nsubject to { x >= 1; }\r\n")
    # missing files and folders are the operating system's errors
    assert isinstance(raised(ostrel.solve, str(tmp_path / "none.mod")), FileNotFoundError)
    assert isinstance(raised(ostrel.solve, str(tmp_path)), IsADirectoryError)
    # with Windows line ends the model still solves
    assert ostrel.solve(str(model))["objective_value"] == pytest.approx(1.0)


@needs_corpus
@pytest.mark.parametrize("model,replace,with_,located", [
    # a list where the evaluator needs a key: in an assertion, at the assertion
    ("transp/transp2.mod", "Demand[<p,d>]", "Demand[<[1],d>]", "39:1"),
    # ... in a computed array, at its value
    ("nurses/nurses.mod", "AbsStartTime[s2]<AbsEndTime[s1]", "AbsStartTime[Weekdays]<AbsEndTime[s1]", "80:38"),
])
def test_values_of_the_wrong_kind_met_while_computing_are_located(model, replace, with_, located):
    path = CORPUS / "studio" / model
    text = path.read_text(encoding="utf-8")
    assert replace in text
    data = path.with_suffix(".dat")
    error = raised(OPLCompiler().compile_model, text.replace(replace, with_, 1),
                   data.read_text(encoding="utf-8") if data.exists() else None)
    assert str(error).startswith(f"<model>:{located}: error: cannot ")


# Errors at their cause: (model, data, first line of the report with {m} and {d}).
AT_THE_CAUSE = [
    # a data entry of the wrong shape, at the entry, also when a computed declaration reads it first
    ("range R = 1..6;\nfloat p[R] = ...;\nfloat H = sum(i in R) p[i];\ndvar float+ x;\nminimize x + H;\n"
     "subject to { x >= 1; }\n", "p = [1, 2, 3, 4, 5, 6, 7];\n", "{d}:1:1: error: 'p' has 7 entries but 'R' has 6 members"),
    ("{string} S = ...;\nfloat p[S] = ...;\nfloat H[s in S] = 2 * p[s];\ndvar float+ x;\nminimize x;\n"
     "subject to { x >= H[\"b\"]; }\n", 'S = {"a", "b"};\np = [1, 2, 3];\n',
     "{d}:2:1: error: 'p' has 3 entries but 'S' has 2 members"),
    # an index outside its domain: at the index, naming the loop values
    ("range R = 1..3;\ndvar float+ x[R];\nminimize sum(i in R) x[i];\nsubject to {\n"
     "  forall(i in R, j in 1..2) x[i + j] >= 1;\n}\n", None,
     "{m}:5:31: error: Index [4] for 'x' is out of declared domain (4 not in [1..3]), at i = 2, j = 2"),
    ("{string} S = {\"a\", \"b\"};\ndvar float+ x[S][1..2];\nminimize x[\"a\"][1];\nsubject to {\n"
     "  forall(s in S) x[s][card(S) + 1] <= 1;\n}\n", None,
     "{m}:5:23: error: Index [\"a\", 3] for 'x' is out of declared domain (3 not in [1..2]), at s = \"a\""),
    ("float c[1..3] = [1, 2, 3];\ndvar float+ x;\nminimize x;\nsubject to {\n  forall(i in 1..3) x >= c[i + 1];\n}\n",
     None, "{m}:5:28: error: 'c' has no value at [4], at i = 3"),
    # ... also where a computed declaration reads it
    ("range R = 1..3;\nfloat p[R] = [1, 2, 3];\nfloat H[i in R] = p[i + 1];\ndvar float+ x;\nminimize x;\n"
     "subject to { x >= H[1]; }\n", None, "{m}:3:21: error: cannot compute 'H': 'p' has no value at index 4, at i = 3"),
    # a ';' missing at the end of a line: where the statement ends; the end of
    # a file where its last token ends, not on the comments and blank lines after it
    ("dvar float+ x\nminimize x;\nsubject to { x >= 1; }\n", None,
     "{m}:1:14: error: expected ';' after the decision variable"),
    ("dvar float+ x;\nminimize x;\nsubject to {\n  x >= 1\n  x <= 4;\n}\n", None,
     "{m}:4:9: error: expected ';' after the constraint"),
    ("int n = 3\ndvar float+ x;\nminimize x;\nsubject to { x >= n; }\n", None,
     "{m}:1:10: error: expected ';'"),
    ("int n = ...;\ndvar float+ x;\nminimize x;\nsubject to { x >= n; }\n", "n = 1 // one\n\n",
     "{d}:1:6: error: expected ';' after the value of 'n' but got end of file"),
    ("int n = ...;\ndvar float+ x;\nminimize x;\nsubject to { x >= n; }\n", "n = 1 m = 2;",
     "{d}:1:7: error: expected ';' after the value of 'n' but got 'm'"),
    ("int n = ...;\nint m = ...;\ndvar float+ x;\nminimize x;\nsubject to { x >= n; }\n", "n = 1\nm = 2;",
     "{d}:1:6: error: expected ';' after the value of 'n'"),
    ("int n = ...;\ndvar float+ x;\nminimize x;\nsubject to { x >= n }\n", None,
     "{m}:4:21: error: expected ';' after the constraint but got '}'"),
    # a value of the wrong kind in the model's words, never the host's type names
    ("tuple T { int a; int b; }\n{T} S = {<1, 2>};\ndvar float+ x[1..3];\nminimize x[1];\n"
     "subject to { forall(t in S) x[-t] >= 1; }\n", None, "{m}:5:32: error: '-' needs a number, not a tuple"),
    ("tuple T { int a; int b; }\n{T} S = {<1, 2>};\ndvar float+ y;\nminimize y;\n"
     "subject to { forall(t in S) y >= 2 * t; }\n", None, "{m}:5:38: error: '*' needs a number, not a tuple"),
    ('{string} N = {"a"};\ndvar float+ x[1..3];\nminimize x[1];\nsubject to { forall(n in N) x[n - 1] >= 1; }\n',
     None, "{m}:4:31: error: '-' needs a number, not a text"),
    ("tuple T { int a; int b; }\n{T} S = {<1, 2>};\ndvar float+ y;\nminimize y;\n"
     "subject to { forall(t in S, i in t..3) y >= i; }\n", None,
     "{m}:5:34: error: the start of a range must be an integer, not a tuple"),
    # tuples compared across the kinds of their components, at the operator, as a text against a number
    ("dvar float+ y;\nminimize y;\nsubject to { y >= (<1> == <\"a\">); }\n", None,
     "{m}:3:24: error: cannot compare tuples whose component 1 is a number on the left and a text on the right "
     "('==' takes two tuples of the same types)"),
    ("tuple T { string s; int k; }\n{T} S = {<\"a\", 1>};\ndvar float+ y;\nminimize y;\n"
     "subject to { forall(t in S : t != <\"a\", \"b\">) y >= t.k; }\n", None,
     "{m}:5:32: error: cannot compare tuples whose component 2 is a number on the left and a text on the right "
     "('!=' takes two tuples of the same types)"),
    ("tuple T { string s; int k; }\nT u = <\"a\", 1>;\ndvar float+ y;\nminimize y;\nsubject to { y >= (u == <\"a\">); }\n",
     None, "{m}:5:22: error: cannot compare a tuple of 2 components with one of 1 ('==' takes two tuples of the same "
     "types)"),
    # a truth where a number or a text must stand is written as the model writes it
    ("string n = true;\ndvar float+ y;\nminimize y;\nsubject to { y >= 1; }\n", None,
     "{m}:1:12: error: the value of 'n' must be a text, not true"),
    ("string s[1..2] = [\"a\", false];\ndvar float+ y;\nminimize y;\nsubject to { y >= 1; }\n", None,
     "{m}:1:18: error: the value of 's' must be a text, not false"),
]


@pytest.mark.parametrize("model,data,first_line", AT_THE_CAUSE)
def test_errors_are_reported_at_their_cause(tmp_path, model, data, first_line):
    for call, m, d in _entry_points(tmp_path, model, data):
        report = str(raised(call)).split("\n")
        assert report[0] == first_line.replace("{m}", m).replace("{d}", d)
        # the caret stands under the column the report names
        assert len(report) == 3 and report[2].index("^") + 1 == int(LOCATED.match(report[0]).group("col"))


# (call on a model file that solves, error type, start of its text): wrong arguments are no input
# of the model's and leave solve and compile_model as plain ValueError and TypeError.
WRONG_ARGUMENTS = {
    "solve, a solver name it does not take": (lambda m: ostrel.solve(m, solver="cplex"), ValueError,
                                              "Unknown solver 'cplex'; the solver names taken are 'highs' and 'scipy'"),
    "solve, the back end not available": (lambda m: ostrel.solve(m, solver="gurobi"), ValueError,
                                          "The 'gurobi' back end is not available in this build of ostrel"),
    "compile_model, a solver name": (lambda m: OPLCompiler().compile_model("dvar float+ x; minimize x;", None, "cplex"),
                                     ValueError, "Unknown solver 'cplex'"),
    "solve, a number for the path": (lambda m: ostrel.solve(123), TypeError,
                                     "expected str, bytes or os.PathLike object, not int"),
    "solve, a number for the data path": (lambda m: ostrel.solve(m, 5), TypeError,
                                          "expected str, bytes or os.PathLike object, not int"),
    "solve, a number for the solver": (lambda m: ostrel.solve(m, solver=5), TypeError,
                                       "solve(): incompatible function arguments"),
    "compile_model, a number for the text": (lambda m: OPLCompiler().compile_model(123), TypeError,
                                             "compile_model(): incompatible function arguments"),
}


@pytest.mark.parametrize("case", WRONG_ARGUMENTS)
def test_wrong_arguments_raise_value_and_type_errors(tmp_path, case):
    call, kind, text = WRONG_ARGUMENTS[case]
    (tmp_path / "m.mod").write_text("dvar float+ x; minimize x;")
    with pytest.raises(kind) as caught:
        call(str(tmp_path / "m.mod"))
    assert str(caught.value).startswith(text) and not isinstance(caught.value, OPLError)
    assert ostrel.solve(str(tmp_path / "m.mod"))["status"] == "OPTIMAL"
