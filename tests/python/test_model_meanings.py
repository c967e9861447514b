"""What a model means, the same wherever a form stands: a comparison of texts
joined with '+' takes one truth in a filter, a row, an 'if', a '?:', a
coefficient, a count and a declaration. Each model is solved on both roads
(ostrel.solve and the exported script) and its optimum checked by hand."""
import pytest

from model_files import first_error_line, script_optimal, solve_optimal

HEAD = '{string} S = {"a","b","c"};\ndvar float+ x[S] in 0..5;\n'

# Where the comparison C stands. Each place caps x[s] at 1 where C holds and
# leaves it at 5 elsewhere (or weighs it 0.2 / 1 in the objective, or takes
# 4 per member that holds from the objective), so the optimum is
# 5 * (3 - k) + k for k members that hold.
PLACES = {
    "forall filter": "maximize sum(s in S) x[s];\nsubject to { forall(s in S : C) x[s] <= 1; }",
    "sum filter": "maximize sum(s in S : !(C)) x[s] + sum(s in S : C) 0.2 * x[s];\nsubject to { }",
    "truth in a row": "maximize sum(s in S) x[s];\nsubject to { forall(s in S) x[s] <= 5 - 4 * (C); }",
    "if in a forall": "maximize sum(s in S) x[s];\nsubject to { forall(s in S) { if (C) x[s] <= 1; else x[s] <= 6; } }",
    "?: in a row": "maximize sum(s in S) x[s];\nsubject to { forall(s in S) x[s] <= ((C) ? 1 : 5); }",
    "coefficient": "maximize sum(s in S) (1 - 0.8 * (C)) * x[s];\nsubject to { }",
    "count": "dvar float+ y; maximize sum(s in S) x[s] - 4 * y;\nsubject to { y == count(s in S) (C); }",
    "set declaration": "{string} T = {s | s in S : C};\nmaximize sum(s in S) x[s];\n"
    "subject to { forall(s in S) x[s] <= (s in T ? 1 : 5); }",
    "int declaration": "int c[s in S] = (C);\nmaximize sum(s in S) x[s];\n"
    "subject to { forall(s in S) x[s] <= 5 - 4 * c[s]; }",
}

# (comparison, how many of a, b, c it holds for)
COMPARISONS = [
    ('s + "x" == "bx"', 1),  # b
    ('"a" + s != "ab"', 2),  # a, c
    ('s + "" < "b"', 1),  # a
    ('s + "z" >= "b"', 2),  # bz, cz
    ('"" + s + "" == "c"', 1),  # c
    ('"a" + "" == "a"', 3),  # no iterator: every member
    ('"a" + "b" > "b"', 0),  # no iterator: none
]


@pytest.mark.parametrize("place", PLACES)
@pytest.mark.parametrize("comparison,holds", COMPARISONS)
def test_joined_text_comparison_takes_one_truth_wherever_it_stands(tmp_path, place, comparison, holds):
    model = HEAD + PLACES[place].replace("C", comparison)
    optimum = 5 * (3 - holds) + holds
    assert solve_optimal(tmp_path, model) == pytest.approx(optimum, abs=1e-6)
    assert script_optimal(model) == pytest.approx(optimum, abs=1e-6)


# (declarations, the value at i read in a row): each value is the truth of
# i >= 2 held as a number, so x[1] <= 1 and x[2] <= 4. A truth that stayed a
# truth, or read as anything but 0 / 1, is refused or moves the optimum.
TRUTHS_AS_NUMBERS = [
    ("int a[i in 1..2] = (i >= 2);", "a[i]"),
    ("float a[i in 1..2] = (i >= 2);", "a[i]"),
    ("int a[1..2] = [i >= 2 | i in 1..2];", "a[i]"),
    ("float a[1..2] = [i : i >= 2 | i in 1..2];", "a[i]"),
    ("int n = (2 > 1); int z = false; float h = true;", "(i == 1 ? z : n * h)"),
    ("tuple t { int v; float w; } t a[i in 1..2] = <(i >= 2), (i >= 2)>;", "a[i].v * a[i].w"),
    ("int a[1..2]; execute { for (var i = 1; i <= 2; i++) a[i] = (i >= 2); }", "a[i]"),
    ("float a[1..2]; execute { for (var i in a) a[i] = i == 2; }", "a[i]"),
    ("int n; float h = 1; execute { n = !false; h += (h > 5); }", "(i == 1 ? h - 1 : n)"),
    ("tuple t { int v; } t u; execute { u.v = (1 < 2); }", "(i - 1) * u.v"),
    # in a subscript: a[1] - 3 is 0, a[2] - 3 is 1
    ("int a[1..2] = [3, 4];", "(a[(i >= 2) + 1] - 3)"),
]


@pytest.mark.parametrize("declarations,value", TRUTHS_AS_NUMBERS)
def test_truth_held_as_a_number_is_0_or_1(tmp_path, declarations, value):
    model = (declarations + "\ndvar float+ x[1..2] in 0..9;\nmaximize sum(i in 1..2) x[i];\n"
             "subject to { forall(i in 1..2) x[i] <= 1 + 3 * " + value + "; }\n")
    assert solve_optimal(tmp_path, model) == pytest.approx(5, abs=1e-6)
    assert script_optimal(model) == pytest.approx(5, abs=1e-6)


# (the domain of y, its subscript in the row for i in 1..2): the subscript
# picks the lower member for i = 1 and the upper for i = 2, which the row
# caps at 1 and 2
TRUTH_SUBSCRIPTS = [("1..2", "(i > 1) + 1"), ("0..1", "i > 1"), ("0..1", "!(i < 2) && 1 < 2")]


@pytest.mark.parametrize("domain,subscript", TRUTH_SUBSCRIPTS)
def test_truth_in_a_subscript_of_a_variable_is_0_or_1(tmp_path, domain, subscript):
    model = (f"dvar float+ y[{domain}] in 0..9;\nmaximize sum(i in {domain}) y[i];\n"
             f"subject to {{ forall(i in 1..2) y[{subscript}] <= i; }}\n")
    assert solve_optimal(tmp_path, model) == pytest.approx(3, abs=1e-6)
    assert script_optimal(model) == pytest.approx(3, abs=1e-6)


TAIL = "\ndvar float+ x;\nmaximize x;\nsubject to { x <= 1; }\n"

# (model, first line of the message): a keyed array that gives an element
# twice is refused at the value, naming the key, as a data file that does
# is; nested keys merge, and only an element met twice is refused.
REPEATED_KEYS = [
    ("float a[1..3] = [i mod 2 + 1 : i | i in 1..3];",
     "m.mod:1:17: error: cannot compute 'a': the key 2 is given twice"),
    ('{string} S = {"a", "b"};\nint a[S] = ["a" : ord(S, s) | s in S];',
     "m.mod:2:12: error: cannot compute 'a': the key \"a\" is given twice"),
    ("float a[1..3] = [1: 2, 2: 5, 1: 3];", "m.mod:1:17: error: cannot compute 'a': the key 1 is given twice"),
    ("tuple p { int i; string s; }\n{p} P = {<1, \"u\">, <2, \"u\">};\nint n[P] = [<1, q.s> : q.i | q in P];",
     "m.mod:3:12: error: cannot compute 'n': the key <1, \"u\"> is given twice"),
    ("{int} S = {1, 2, 3};\nint d[S][S] = [a : [(a + b) mod 2 + 1 : 1] | a in S, b in S];",
     "m.mod:2:15: error: cannot compute 'd': the key 1 is given twice (under the key 1)"),
]


@pytest.mark.parametrize("declaration,first_line", REPEATED_KEYS)
def test_keyed_array_giving_a_key_twice_is_refused_at_its_value(tmp_path, declaration, first_line):
    assert first_error_line(tmp_path, declaration + TAIL) == first_line
