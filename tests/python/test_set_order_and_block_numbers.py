"""What a model means, as the modelling language defines it: `sorted` sets
ascending and `reversed` sets descending wherever their members come from;
execute blocks writing numbers as texts and comparing texts with numbers as
their scripting language does; a text compared with a number in the model
refused as a type error."""

import decimal
import math

import pytest

from ostrel.ostrel_core import _parse

from model_files import first_error_line, script_optimal, solve_optimal

# ---------------------------------------------------------------- set order

# x <= sum(i in R) ord(R, i) * i tells the order of R = {1, 7, 2}: 7, 2, 1 gives
# 0*7 + 1*2 + 2*1 = 4; 1, 2, 7 gives 16; the written order reversed (2, 7, 1) gives 9
BY_ORD = "dvar float x in 0..100000; maximize x; subject to { x <= sum(i in R) ord(R, i) * i; }"
BOUND = "\ndvar float x in 0..1000000; maximize x; subject to { x <= v; }"

# (model, data, optimum)
ORDERED = [
    ("reversed {int} R = {1, 7, 2};\n" + BY_ORD, None, 4),
    ("sorted {int} R = {1, 7, 2};\n" + BY_ORD, None, 16),
    ("ordered {int} R = {1, 7, 2};\n" + BY_ORD, None, 0 * 1 + 1 * 7 + 2 * 2),
    ("reversed {int} R = ...;\n" + BY_ORD, "R = {1, 7, 2};", 4),
    ("reversed {float} R = ...;\n" + BY_ORD, "R = {1, 7.5, 2};", 0 * 7.5 + 1 * 2 + 2 * 1),
    ("{int} E = {1, 7};\nreversed {int} R = E union {2};\n" + BY_ORD, None, 4),
    ("reversed {int} R;\nexecute { R.add(1); R.add(7); R.add(2); }\n" + BY_ORD, None, 4),
    ("reversed {int} R = {1};\nexecute { R.add(7); }\nexecute { R.add(2); }\n" + BY_ORD, None, 4),
    # texts descending by their bytes: "b", "a", "B": ord(R, "B") = 2, ord(R, "a") = 1
    ('reversed {string} R = {"a", "B", "b"}; float v = 10 * ord(R, "B") + ord(R, "a");' + BOUND, None, 21),
    # an array given as a list follows its index set's order: a[7] = 10, a[2] = 20, a[1] = 30
    ("reversed {int} R = {1, 7, 2}; float a[R] = [10, 20, 30]; float v = a[7] + 2 * a[1];" + BOUND, None, 70),
    ("reversed {int} R = ...; float a[R] = ...; float v = a[7] + 2 * a[1];" + BOUND,
     "R = {1, 7, 2}; a = [10, 20, 30];", 70),
    # tuples descending field by field: <2 a>, <1 c>, <1 b>, <1 a> -> 0*20 + 1*10 + 2*11 + 3*10
    ('tuple t { int a; string b; }\nreversed {t} R = {<1, "b">, <2, "a">, <1, "a">, <1, "c">};\n'
     'float v = sum(r in R) ord(R, r) * (10 * r.a + (r.b == "b"));' + BOUND, None, 62),
    ('tuple t { int a; string b; }\nsorted {t} R = ...;\n'
     'float v = sum(r in R) ord(R, r) * (10 * r.a + (r.b == "b"));' + BOUND,
     'R = {<1, "b">, <2, "a">, <1, "a">};', 0 * 10 + 1 * 11 + 2 * 20),
    # arrays of sets: each set in its order, given in place, computed or read from the data
    ("reversed {int} R[1..1] = [{1, 7, 2}]; float v = first(R[1]) + 100 * last(R[1]);" + BOUND, None, 107),
    ("reversed {int} R[i in 1..2] = {i, 7, 2}; float v = first(R[1]) + 100 * last(R[1]);" + BOUND, None, 107),
    ("sorted {int} R[1..2][1..1] = ...; float v = first(R[2][1]) + 100 * last(R[2][1]);" + BOUND,
     "R = #[<1, 1>: {1, 2}, <2, 1>: {1, 7, 2}]#;", 701),
    # next, prev and item follow the order: 2 + 10 * 2 + 100 * 7
    ("reversed {int} R = {1, 7, 2}; float v = next(R, 7) + 10 * prev(R, 1) + 100 * item(R, 0);" + BOUND, None, 722),
    # forall goes over the set in its order: the first three of 9 7 5 2 1 bound y
    ("reversed {int} R = {5, 1, 9, 2, 7}; dvar float y[R] in 0..1;\n"
     "maximize sum(i in R) i * y[i]; subject to { forall(i in R : ord(R, i) < 3) y[i] == 0; }", None, 3),
]


@pytest.mark.parametrize("model,data,optimum", ORDERED)
def test_sorted_and_reversed_sets_are_in_ascending_and_descending_order(tmp_path, model, data, optimum):
    assert solve_optimal(tmp_path, model, data) == pytest.approx(optimum, abs=1e-9)
    assert script_optimal(model, data) == pytest.approx(optimum, abs=1e-9)


# A block that adds to a sorted or reversed set reads it in its order right away:
# first, last, a loop (o: the second member), ord and item; v = f + 10 l + 100 p + 1000 o
READ_AFTER_ADD = "\nint f; int l; int p; int o;\nexecute {\n  {}\n  f = R.first(); l = R.last(); p = Opl.ord(R, 5);\n" \
    "  var k = 0; for (var i in R) { k++; if (k == 2) { o = i; break; } }\n}\n" \
    "dvar float x in 0..100000; maximize x; subject to { x <= f + 10 * l + 100 * p + 1000 * o; }"


@pytest.mark.parametrize("model,optimum", [
    # 9 7 5 2 1: 9 + 10 + 200 + 7000
    ("reversed {int} R = {1, 7, 2};" + READ_AFTER_ADD.replace("{}", "R.add(5); R.add(9);"), 7219),
    # 0 1 2 5 7: 0 + 70 + 300 + 1000
    ("sorted {int} R = {1, 7, 2};" + READ_AFTER_ADD.replace("{}", "R.add(5); R.add(0);"), 1370),
    # added in the order already: 9 7 5 (no sort needed)
    ("reversed {int} R = {9};" + READ_AFTER_ADD.replace("{}", "R.add(7); R.add(5);"), 9 + 50 + 200 + 7000),
    # a loop that adds and reads in turn: 10 9 ... 1 whatever the order of the adds
    ("reversed {int} R;" + READ_AFTER_ADD.replace("{}", "for (var j = 1; j <= 10; j++) { R.add(j); f = R.first(); }"),
     10 + 10 + 100 * 5 + 1000 * 9),
    # many members added against the order and read once: sorted once, not at every add
    # (which would pass the block's bound on steps)
    ("reversed {int} R; float v;\nexecute { for (var i = 1; i <= 200000; i++) R.add(i);\n"
     "  v = R.first() + Opl.item(R, 199999) / 10; }" + BOUND, 200000.1),
])
def test_a_block_reads_the_sets_it_adds_to_in_their_order(tmp_path, model, optimum):
    assert solve_optimal(tmp_path, model) == pytest.approx(optimum)


# ---------------------------------------------------------------- numbers as texts in blocks

def js_number_text(x):
    """The scripting language's text of a number, by its rule, over the shortest
    round-trip digits Python's repr gives."""
    if math.isnan(x):
        return "NaN"
    if math.isinf(x):
        return "Infinity" if x > 0 else "-Infinity"
    if x == 0:
        return "0"
    if x < 0:
        return "-" + js_number_text(-x)
    sign, digit_tuple, exponent = decimal.Decimal(repr(x)).normalize().as_tuple()
    digits = "".join(map(str, digit_tuple))
    k = len(digits)
    n = exponent + k  # x = 0.digits * 10**n
    if k <= n <= 21:
        return digits + "0" * (n - k)
    if 0 < n <= 21:
        return digits[:n] + "." + digits[n:]
    if -6 < n <= 0:
        return "0." + "0" * -n + digits
    e = n - 1
    return digits[0] + ("." + digits[1:] if k > 1 else "") + "e" + ("+" if e > 0 else "-") + str(abs(e))


# (the expression in the block, its value as Python computes it)
NUMBERS = [
    ("0.00005", 0.00005), ("1e-7", 1e-7), ("1e-6", 1e-6), ("0.000001234", 0.000001234), ("1.5e-7", 1.5e-7),
    ("1e20", 1e20), ("1e21", 1e21), ("1.5e21", 1.5e21), ("123456789012345680000.0", 123456789012345680000.0),
    ("-0.0042 / 7", -0.0042 / 7), ("-0.00005", -0.00005), ("-1e21", -1e21), ("-123.25", -123.25),
    ("-0", -0.0), ("0 * -1", -0.0), ("4.0", 4.0), ("1e15 + 0.5", 1e15 + 0.5), ("2e15 / 2", 1e15),
    ("0.1 + 0.2", 0.1 + 0.2), ("1 / 3", 1 / 3), ("100 / 3", 100 / 3), ("5e-324", 5e-324),
    ("1.7976931348623157e308", 1.7976931348623157e308), ("9007199254740993", 9007199254740992.0),
    ("1 / 0", math.inf), ("-1 / 0", -math.inf), ("0 / 0", math.nan),
]


def test_blocks_write_numbers_as_the_scripting_language_does():
    exprs = [e for e, _ in NUMBERS]
    body = "\n".join(f'  s[{k + 1}] = "v" + ({e});' for k, e in enumerate(exprs))
    # the other ways a number becomes a text: at the left of '+', in an array joined, writeln
    body += '\n  s[%d] = (0.00005) + "";\n  s[%d] = "" + [-0.0042 / 7, 1e21, 1e-7];\n  writeln(1e-7, " ", 0.00005);' % (
        len(exprs) + 1, len(exprs) + 2)
    model = (f"string s[1..{len(exprs) + 2}];\nexecute {{\n{body}\n}}\n"
             "dvar float+ x; minimize x; subject to { x >= 1; }")
    _, data = _parse(model, None)
    expected = ["v" + js_number_text(v) for _, v in NUMBERS]
    expected += [js_number_text(0.00005), ",".join(js_number_text(v) for v in (-0.0042 / 7, 1e21, 1e-7))]
    assert data["s"] == expected
    # the edges, as the rule reads (a check of the reference itself)
    assert expected[:4] == ["v0.00005", "v1e-7", "v0.000001", "v0.000001234"]
    assert expected[5:8] == ["v100000000000000000000", "v1e+21", "v1.5e+21"]
    assert expected[9] == "v-0.0006"


# ---------------------------------------------------------------- loose equality in blocks

# (a, b, a == b); a != b is its negation, a === b is false unless both are one kind and value
EQUALITY = [
    ('"1"', "1", True), ('" 1 "', "1", True), ('""', "0", True), ('"1e3"', "1000", True), ('"0x10"', "16", True),
    ('"abc"', "0 / 0", False), ('"abc"', "0", False), ('"1.0"', "1", True), ('"1,0"', "1", False),
    ('"-0"', "0", True), ('"Infinity"', "1 / 0", True), ('"1"', "true", True), ('"0"', "false", True),
    ('"1"', '"1.0"', False), ("1", "true", True), ("null", "0", False), ("null", '""', False),
]


def test_blocks_compare_texts_with_numbers_as_the_scripting_language_does():
    lines = []
    for k, (a, b, _) in enumerate(EQUALITY):
        lines.append(f"  r[{k + 1}] = ({a} == {b} ? 1 : 0) + ({b} == {a} ? 2 : 0) + ({a} != {b} ? 4 : 0)"
                     f" + ({a} === {b} ? 8 : 0) + ({a} !== {b} ? 16 : 0);")
    model = (f"int r[1..{len(EQUALITY)}];\nexecute {{\n" + "\n".join(lines) + "\n}\n"
             "dvar float+ x; minimize x; subject to { x >= 1; }")
    _, data = _parse(model, None)
    assert data["r"] == [1 + 2 + 16 if eq else 4 + 16 for _, _, eq in EQUALITY]


def test_a_loose_comparison_decides_what_the_model_gets(tmp_path):
    # a text read from the data against a number: "2" == 2 takes the branch, v = 5
    model = ('string code = ...; float v;\nexecute { if (code == 2) v = 5; else v = 1; }\n'
             'dvar float x in 0..10; maximize x; subject to { x <= v; }')
    assert solve_optimal(tmp_path, model, 'code = " 2";') == 5
    assert solve_optimal(tmp_path, model, 'code = "two";') == 1


# ---------------------------------------------------------------- texts and numbers in the model

ENDING = "\ndvar float x in 0..10; maximize x; subject to { x <= v; }"

# (model, message): the first line of the error; the data give S = {"1", "2"} and s = "1"
TEXT_AGAINST_NUMBER = [
    ('float v = ("1" == 1);' + ENDING,
     "m.mod:1:16: error: cannot compare a text with a number ('==' takes two texts or two numbers)"),
    ('string s = ...; float v = (1 != s);' + ENDING,
     "m.mod:1:30: error: cannot compare a number with a text ('!=' takes two texts or two numbers)"),
    ('{string} S = ...; float v = sum(s in S : s <= 2) 1;' + ENDING,
     "m.mod:1:44: error: cannot compare a text with a number ('<=' takes two texts or two numbers)"),
    ('tuple t { string a; int b; } {t} T = {<"x", 1>};\nfloat v = sum(r in T : r.a == r.b) 1;' + ENDING,
     "m.mod:2:28: error: cannot compare a text with a number ('==' takes two texts or two numbers)"),
    # in a chain, and between a truth and a text
    ('float v = (0 <= 1 == "a");' + ENDING,
     "m.mod:1:19: error: cannot compare a number with a text ('==' takes two texts or two numbers)"),
    ('dvar boolean b; maximize b; subject to { (b >= 1) == "a"; }',
     "m.mod:1:51: error: cannot compare a truth value with a text ('==' takes two texts or two numbers)"),
    ('{string} S = ...; float v = (1 in S);' + ENDING,
     "m.mod:1:32: error: cannot look for a number in a set of texts ('in' takes a value of the type of the set's members)"),
    ('{int} S = {1}; float v = ("1" not in S);' + ENDING,
     "m.mod:1:31: error: cannot look for a text in a set of numbers ('in' takes a value of the type of the set's members)"),
    ('float v = ("a" in 1..3);' + ENDING,
     "m.mod:1:16: error: cannot look for a text in a set of numbers ('in' takes a value of the type of the set's members)"),
    ('{string} S = {"a"}; {int} I = {1}; float v = card(S inter I);' + ENDING,
     "m.mod:1:53: error: 'inter' of a set of texts and a set of numbers (their members are never the same)"),
    # in a constraint, over the domain of a forall
    ('{string} S = {"a"}; dvar float y[S] in 0..10; maximize sum(s in S) y[s];\n'
     'subject to { forall(s in S : s != 0) y[s] <= 1; }',
     "m.mod:2:32: error: cannot compare a text with a number ('!=' takes two texts or two numbers)"),
    # a subscript of the other type: a number is no member of a set of texts (it read by position before)
    ('{string} S = {"a", "b"}; float c[S] = [5, 7]; float v = c[2];' + ENDING,
     "m.mod:1:59: error: 'c' is indexed here by 'S', a set of texts, not by a number"),
    ('{string} S = {"a", "b"}; dvar float y[S] in 0..3; maximize sum(s in S) y[s];\nsubject to { y[1] <= 1; }',
     "m.mod:2:16: error: 'y' is indexed here by 'S', a set of texts, not by a number"),
    ('range R = 1..2; float c[R] = [5, 7]; float v = c["1"];' + ENDING,
     "m.mod:1:50: error: 'c' is indexed here by 'R', a set of numbers, not by a text"),
]


@pytest.mark.parametrize("model,message", TEXT_AGAINST_NUMBER)
def test_a_text_compared_with_a_number_in_the_model_is_a_type_error(tmp_path, model, message):
    data = "".join(d for name, d in (("S", 'S = {"1", "2"};'), ("s", 's = "1";')) if f" {name} = ...;" in model)
    assert first_error_line(tmp_path, model, data or None) == message


# texts compared with texts, and texts built with '+' or chosen by a condition, still solve
TEXTS_WITH_TEXTS = [
    ('{string} S = {"ab", "cd"}; string pre = "c"; float v = (pre + "d" == "cd") + (first(S) == "ab")\n'
     '  + ((card(S) > 1 ? "x" : "y") == "x") + ("b" in S) + (item(S, 1) in S) + (pre < "d");' + ENDING, 5),
    ('tuple t { string a; int b; } {t} T = {<"x", 1>, <"y", 2>};\n'
     'float v = sum(r in T : r.a != "x" && r.b == 2) 3 + card({r.a | r in T} inter {"y"});' + ENDING, 4),
    ('{string} S = {"ab", "cd"}; {string} T = {"a", "c"}; dvar float y[S] in 0..5;\nmaximize sum(s in S) y[s];\n'
     'subject to { forall(t in T) y[t + (t == "a" ? "b" : "d")] <= 2; }', 4),
]


@pytest.mark.parametrize("model,optimum", TEXTS_WITH_TEXTS)
def test_texts_compared_with_texts_solve(tmp_path, model, optimum):
    assert solve_optimal(tmp_path, model) == pytest.approx(optimum)
