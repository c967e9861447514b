"""Valid forms that were refused: a factor without decision variables that
computes a truth, a count or a maxl; a product or quotient with a sum
written without brackets; a forall with no instances, whose body is never
computed; keyed array data naming members of a set of tuples by their key
fields alone. Each model is solved on both roads (ostrel.solve and the
exported script) and its optimum checked by hand (the comment gives the
arithmetic); each refusal says what is wrong, at its place."""
import pytest

from ostrel.ostrel_core import OPLCompiler, OPLError

from model_files import first_error_line, script_optimal, solve_optimal

KEYED = "tuple rr { key string p; key string d; float c; }\n"
KEYED_SET = "Rs = { <a x 1.5>, <b y 2> };\n"
EMPTY = ("{int} B = {}; {int} C = {4, 7}; dvar float+ x; dvar float+ y[1..3];\n"
         "minimize x + sum(i in 1..3) y[i]; subject to { x >= 1;\n")

# (model, data, optimum)
MODELS = [
    # -- a factor of a variable without decision variables, in a row
    # count = 2 (i = 2, 3): 2x <= 1
    ("dvar float+ x; maximize x; subject to { (count(i in 1..3)(i > 1)) * x <= 1; }", None, 0.5),
    # maxl(2, 3) = 3: 3x <= 6
    ("float a = 2; float b = 3; dvar float+ x; maximize x; subject to { maxl(a, b) * x <= 6; }", None, 2),
    # a true truth is 1, a false one 0 (the row holds whatever x is; x <= 9 bounds it)
    ("dvar float+ x; maximize x; subject to { (1 > 0) * x <= 4; }", None, 4),
    ("dvar float+ x; maximize x; subject to { (0 > 1) * x <= 4; x <= 9; }", None, 9),
    # (i > 1) is 0, 1, 1: 2x <= 4
    ("{int} I = {1,2,3}; dvar float+ x; maximize x; subject to { sum(i in I) (i > 1) * x <= 4; }", None, 2),
    # the factor reads the forall's iterator: count(j < i) is 0, 1, 2, so
    # y1 <= 10 only, y2 <= 2, 2 y3 <= 2: 10 + 2 + 1
    ("dvar float+ y[1..3] in 0..10; maximize sum(i in 1..3) y[i];\n"
     "subject to { forall(i in 1..3) (count(j in 1..3)(j < i)) * y[i] <= 2; }", None, 13),
    # a truth over decision variables stays one: y <= 3 when x >= 1 holds
    ("dvar float+ x; dvar float+ y; maximize y; subject to { (x >= 1) * 3 >= y; x <= 3; }", None, 3),
    # -- a product or quotient with a sum written without brackets
    # 6x <= 5
    ("dvar float+ x; maximize x; subject to { x * sum(i in 1..3) i <= 5; }", None, 5 / 6),
    # 2x <= 5
    ("dvar float+ x; maximize x; subject to { x * count(i in 1..3)(i > 1) <= 5; }", None, 2.5),
    # x / 6 <= 5
    ("dvar float+ x; maximize x; subject to { x / sum(i in 1..3) i <= 5; }", None, 30),
    # the objective: 6x with x <= 5, 2x with x <= 5, x / 6 with x <= 6
    ("dvar float+ x; maximize x * sum(i in 1..3) i; subject to { x <= 5; }", None, 30),
    ("dvar float+ x; maximize x * count(i in 1..3)(i > 1); subject to { x <= 5; }", None, 10),
    ("dvar float+ x; maximize x / sum(i in 1..3) i; subject to { x <= 6; }", None, 1),
    # a factor times a sum of truths over decision variables: two b at 1, y <= 3 * 2
    ("dvar boolean b[1..3]; dvar float+ y; maximize y;\n"
     "subject to { y <= 3 * sum(i in 1..3) (b[i] == 1); sum(i in 1..3) b[i] <= 2; }", None, 6),
    ("dvar boolean b[1..3]; maximize 3 * sum(i in 1..3) (b[i] == 1); subject to { sum(i in 1..3) b[i] <= 2; }",
     None, 6),
    # -- a forall with no instances computes nothing of its body (x >= 1 alone)
    (EMPTY + "forall(i in 1..3 : card(B) > 0) x >= max(j in B) j; }", None, 1),
    (EMPTY + "forall(i in B) x >= max(j in B) j; }", None, 1),
    (EMPTY + "forall(i in 1..3) forall(j in B) y[i] >= max(k in B) k + i; }", None, 1),
    (EMPTY + "forall(i in 1..3, j in B) y[i] >= max(k in B) k + i; }", None, 1),
    (EMPTY + "forall(i in B) { if (max(j in B) j > 2) x >= 3; } }", None, 1),
    (EMPTY + "forall(i in 1..3 : card(B) > 0) x >= item(B, 0); }", None, 1),
    # ... and what some instance reaches is computed: x >= 7
    (EMPTY + "forall(i in 1..3 : card(C) > 0) x >= max(j in C) j; }", None, 7),
    # only i = 1 has a j (7 > 6): y1 >= 7, and x >= 1
    (EMPTY + "forall(i in 1..3) forall(j in C : j > i + 5) y[i] >= max(k in C) k; }", None, 8),
    # y_i >= 7 + i: 8 + 9 + 10, and x >= 1
    (EMPTY + "forall(i in 1..3) y[i] >= max(k in C) k + i; }", None, 28),
    # -- keyed data naming members by their key fields
    (KEYED + '{rr} Rs = ...; float D[Rs] = ...; dvar float+ x; maximize x; subject to { x <= D[<"a","x">]; }',
     KEYED_SET + "D = #[ <a x>: 3, <b y>: 4 ]#;", 3),
    # x_r <= D[r] + r.c: (3 + 1.5) + (4 + 2)
    (KEYED + "{rr} Rs = ...; float D[Rs] = ...; dvar float+ x[Rs]; maximize sum(r in Rs) x[r];\n"
     "subject to { forall(r in Rs) x[r] <= D[r] + r.c; }", KEYED_SET + "D = #[ <a x>: 3, <b y>: 4 ]#;", 10.5),
    # the whole member and the key fields side by side
    (KEYED + '{rr} Rs = ...; float D[Rs] = ...; dvar float+ x; maximize x; subject to { x <= D[<"b","y">]; }',
     KEYED_SET + "D = #[ <a x>: 3, <b y 2>: 4 ]#;", 4),
    # a set written in the model, D read by a computed declaration: U = 7, x <= 7 + 3
    (KEYED + '{rr} Rs = {<"a","x",1.5>, <"b","y",2>}; float D[Rs] = ...; float U = sum(r in Rs) D[r];\n'
     'dvar float+ x; maximize x; subject to { x <= U + D[<"a","x">]; }', "D = #[ <a x>: 3, <b y>: 4 ]#;", 10),
    # a set the model computes from the data
    (KEYED + '{string} P = ...; {rr} Rs = {<p, "x", 1.0> | p in P}; float D[Rs] = ...;\n'
     'dvar float+ x; maximize x; subject to { x <= D[<"b","x">]; }', "P = {a b}; D = #[ <a x>: 3, <b x>: 4 ]#;", 4),
    # rows keyed by a member's key fields, and keys of every subscript
    (KEYED + '{rr} Rs = ...; float E[Rs][1..2] = ...; dvar float+ x; maximize x; subject to { x <= E[<"b","y">][2]; }',
     KEYED_SET + "E = #[ <a x>: [1, 2], <b y>: [3, 4] ]#;", 4),
    (KEYED + '{rr} Rs = ...; {int} K = {1,2}; float E[Rs][K] = ...; dvar float+ x; maximize x;\n'
     'subject to { x <= E[<"b","y">][2]; }',
     KEYED_SET + "E = #[ <<a x>, 1>: 1, <<a x>, 2>: 2, <<b y>, 1>: 3, <<b y>, 2>: 4 ]#;", 4),
    # one key field: the key is a tuple of one
    ('tuple t { key string n; int v; } {t} S = ...; float D[S] = ...; dvar float+ x; maximize x;\n'
     'subject to { x <= D[<"b">]; }', "S = { <a 1>, <b 2> }; D = #[ <a>: 3, <b>: 4 ]#;", 4),
    # an array of tuples
    (KEYED + 'tuple q { float u; float w; } {rr} Rs = ...; q Q[Rs] = ...; dvar float+ x; maximize x;\n'
     'subject to { x <= Q[<"b","y">].w; }', KEYED_SET + "Q = #[ <a x>: <1 2>, <b y>: <3 4> ]#;", 4),
]


@pytest.mark.parametrize("model,data,optimum", MODELS)
def test_valid_forms_solve_to_hand_checked_optima_on_both_roads(tmp_path, model, data, optimum):
    assert solve_optimal(tmp_path, model, data) == pytest.approx(optimum, abs=1e-6)
    assert script_optimal(model, data) == pytest.approx(optimum, abs=1e-6)


# (model, data, first line of the message)
REFUSALS = [
    # a key no member has: said as such (the key fields of no member), not
    # as a tuple of two fields missing from a set of tuples of three
    (KEYED + '{rr} Rs = ...; float D[Rs] = ...; dvar float+ x; maximize x; subject to { x <= D[<"a","x">]; }',
     KEYED_SET + "D = #[ <a x>: 3, <c z>: 4 ]#;",
     "m.dat:2:1: error: 'D' has the key <\"c\", \"z\">, but no member of 'Rs' has the key fields <\"c\", \"z\">"),
    (KEYED + 'tuple q { float u; float w; } {rr} Rs = ...; q Q[Rs] = ...; dvar float+ x; maximize x;\n'
     'subject to { x <= Q[<"a","x">].w; }', KEYED_SET + "Q = #[ <a x>: <1 2>, <c z>: <3 4> ]#;",
     "m.dat:2:1: error: 'Q' has the key <\"c\", \"z\">, but no member of 'Rs' has the key fields <\"c\", \"z\">"),
    # a whole member still has to be one
    (KEYED + '{rr} Rs = ...; float D[Rs] = ...; dvar float+ x; maximize x; subject to { x <= D[<"a","x">]; }',
     KEYED_SET + "D = #[ <a x 1.5>: 3, <b y 9>: 4 ]#;",
     "m.dat:2:1: error: 'D' has the key <\"b\", \"y\", 9>, but <\"b\", \"y\", 9> is not a member of 'Rs'"),
    # outside any loop the maximum over an empty set is computed, and has no value
    (EMPTY + "x >= max(j in B) j; }", None,
     "m.mod:3:1: error: cannot compute a ground part of the constraints: 'max' over an empty set has no value"),
    # a product of two sides with decision variables, a quotient by zero
    ("dvar float+ x; maximize x; subject to { x / sum(i in 1..0) i <= 5; }", None,
     "m.mod:1:41: error: Division by zero"),
    ("dvar float+ x[1..2]; dvar float+ y; maximize y; subject to { y * sum(i in 1..2) x[i] <= 5; }", None,
     "m.mod:1:64: error: a quadratic term (a product of two expressions that both hold decision variables)"
     " is not supported"),
]


@pytest.mark.parametrize("model,data,message", REFUSALS)
def test_refusals_say_what_is_wrong_on_both_roads(tmp_path, model, data, message):
    assert first_error_line(tmp_path, model, data) == message
    with pytest.raises(OPLError) as err:
        OPLCompiler().compile_model(model, data)
    assert str(err.value).split("\n")[0].split(" error: ", 1)[1] == message.split(" error: ", 1)[1]
