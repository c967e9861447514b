"""Ground expressions (numbers and data, no decision variables) computed by
one evaluator over exact numbers wherever they stand: integers exact or
refused beyond 64 bits, a float among exact integers exact; subscripts of
an array the model gives inside its sets; filters that narrow a loop to a
few members whatever the length of its range. Each model is solved on both
roads, `ostrel.solve` and the exported script run as a user runs it; the
optima are worked by hand in the comments."""
import json
import math

import pytest

from model_files import assert_both_roads_answer, both_roads, first_error_line_of_both_roads

HALF = "4611686018427387905"  # 2^62 + 1: twice it is beyond 64 bits
X10 = "dvar float x in 0..10;"


# ---------------------------------------------------------------- exact integers and floats

# (model, the optimum): integers past 2^53 produced by maxl, minl, a truth,
# div, max and sums, beside a negation, a sum, a column or a float
EXACT = {
    # x + (-A) + A: 0, not the 1 of a double of A
    "negated_maxl": (f"int A = 9007199254741045; {X10} minimize x + (-(maxl(A, 0))) + A; subject to {{ x >= 0; }}", 0),
    "negated_minl": (f"int A = 9007199254741045; {X10} minimize x + (-(minl(A, A + 1))) + A; subject to {{ x >= 0; }}",
                     0),
    "maxl_in_a_sum": (f"int A = 9007199254741045; {X10} minimize sum(j in 1..1) (x + maxl(A, 0)) - A;\n"
                      "subject to { x >= 0; }", 0),
    "maxl_in_a_row_sum": (f"int A = 9007199254741045; {X10} minimize x;\n"
                          "subject to { sum(j in 1..1) (x + maxl(A, 0)) - A >= 3; }", 3),
    "negated_truth_times": (f"int A = 4611686018427388908; {X10} minimize x + (-(A*(2 < 3))) + A;\n"
                            "subject to { x >= 0; }", 0),
    # (D div 1 + 0.5) - D is 0.5; 2.0*D - D - D is 0
    "div_beside_a_float": (f"int D = 9007199254741063; {X10} minimize x + (D div 1 + 0.5) - D; subject to {{ x >= 0; }}",
                           0.5),
    "float_times_div": (f"int D = 9007199254741063; {X10} minimize x + 2.0*(D div 1) - D - D; subject to {{ x >= 0; }}",
                        0),
    "max_beside_a_float": (f"int D = 9007199254741063; {X10} minimize x + (max(D, 0) + 0.5) - D;\n"
                           "subject to { x >= 0; }", 0.5),
    "div_beside_a_float_in_a_row": (f"int D = 9007199254741063; {X10} minimize x;\n"
                                    "subject to { x >= (D div 1 + 0.5) - D; }", 0.5),
    "float_declaration": (f"int D = 9007199254741063; float y = (D div 1 + 0.5) - D; {X10} minimize x;\n"
                          "subject to { x >= y; }", 0.5),
    "float_declaration_of_literals": (f"float y = (9007199254741063 + 0.5) - 9007199254741063; {X10} minimize x;\n"
                                      "subject to { x >= y; }", 0.5),
    # x - 1.5 >= -2: x = -0.5
    "min_of_a_float_beside_an_integer": (
        "float F = -1.5; int C = -4611686018427387912; dvar float x in -10..10; minimize x;\n"
        "subject to { x + (min(F, 6) + C) + 4611686018427387912 >= -2; }", -0.5),
    # a float among integers past 64 bits: a float's arithmetic, never refused
    "float_times_maxl": (f"int A = {HALF}; dvar float x in -50..50; minimize x;\n"
                         "subject to { x + 2.0 * maxl(A, 0) - A >= A + 1; }", 1),
}


@pytest.mark.parametrize("model, answer", EXACT.values(), ids=EXACT.keys())
def test_ground_numbers_are_exact_on_both_roads(tmp_path, model, answer):
    assert_both_roads_answer(tmp_path, model, None, answer)


# 0.1 + 0.2 is the decimal 0.3 wherever it is computed: a declaration of
# literals or of names, a row, the objective (its double is 0.3, not the
# 0.30000000000000004 of two doubles added)
@pytest.mark.parametrize("decls, side", [
    ("float f = 0.1 + 0.2;", "f"),
    ("float a = 0.1; float f = a + 0.2;", "f"),
    ("int one = 1; float f = 0.1 * one + 0.2;", "f"),
    ("", "0.1 + 0.2"),
    ("float a = 0.1;", "a + 0.2"),
])
def test_a_decimal_sum_is_the_same_number_in_every_place(tmp_path, decls, side):
    model = f"{decls} {X10} minimize x; subject to {{ x >= {side}; }}"
    for road, result in both_roads(tmp_path, model).items():
        assert (result["status"], result["objective_value"]) == ("OPTIMAL", 0.3), road


# (model, the refusal): an integer result past 64 bits is refused where it
# is computed, whatever produced its operands
OVERFLOWS = {
    "sum_of_maxl": (f"int A = {HALF}; {X10} minimize sum(j in 1..2)(x + maxl(A, 0)); subject to {{ x >= 0; }}",
                    f"m.mod:1:53: error: integer overflow in '+': {HALF} + {HALF} is beyond 64 bits, at j = 2"),
    "twice_a_form_of_abs": (f"int A = {HALF}; {X10} minimize 2*(x + abs(A)); subject to {{ x >= 0; }}",
                            f"m.mod:1:53: error: integer overflow in '*': 2 * {HALF} is beyond 64 bits"),
    "abs_twice": (f"int A = {HALF}; {X10} minimize x + abs(A) + abs(A); subject to {{ x >= 0; }}",
                  f"m.mod:1:53: error: integer overflow in '+': {HALF} + {HALF} is beyond 64 bits"),
    "twice_a_sum": (f"int A = {HALF}; {X10} minimize x + 2*(sum(i in 1..1) A); subject to {{ x >= 0; }}",
                    f"m.mod:1:53: error: integer overflow in '*': 2 * {HALF} is beyond 64 bits, at i = 1"),
    "abs_of_the_least_integer": (
        f"int B = -9223372036854775807 - 1; {X10}\n"
        "minimize x + (abs(B) + 8) - 4611686018427387904 - 4611686018427387904; subject to { x >= 0; }",
        "m.mod:2:1: error: cannot compute a ground part of the objective: integer overflow in 'abs': "
        "abs(-9223372036854775808) is beyond 64 bits"),
    "abs_of_the_least_integer_declared": (
        f"int B = -9223372036854775807 - 1; int C = abs(B) + 8; {X10} minimize x + C; subject to {{ x >= 0; }}",
        "m.mod:1:43: error: cannot compute 'C': integer overflow in 'abs': abs(-9223372036854775808) is beyond "
        "64 bits"),
    "max_of_integers_in_a_declaration": (
        f"int A = {HALF}; int C = max(A, 1) + max(A, 2); {X10} minimize x + C; subject to {{ x >= 0; }}",
        f"m.mod:1:38: error: cannot compute 'C': integer overflow in '+': {HALF} + {HALF} is beyond 64 bits"),
}


@pytest.mark.parametrize("model, message", OVERFLOWS.values(), ids=OVERFLOWS.keys())
def test_integers_past_64_bits_are_refused_wherever_computed(tmp_path, model, message):
    assert first_error_line_of_both_roads(tmp_path, model) == message


# A float beside the integers: max(B, F) is a float (exact, never refused).
def test_max_of_an_integer_and_a_float_is_a_float(tmp_path):
    model = (f"int B = {HALF}; float F = 0.5; dvar float x in -10..10; minimize x;\n"
             "subject to { x + max(B, F) + max(B, F) - B - B >= 1; }")
    assert_both_roads_answer(tmp_path, model, None, 1)


# ---------------------------------------------------------------- narrowing

# A filter narrows a range by its tests of the iterator before the loop
# runs, also where a side reads an enclosing or earlier iterator, and `==`
# on a declared range does too: what the body computes with the iterator
# (x[t mod 5]) is computed on the few members left, however long the range.
NARROW = "dvar float x[0..4] in 0..100; minimize sum(k in 0..4) x[k];\nsubject to {{ {body} }}"
NARROWED = {
    # t in {1, 2, 3}: x[1], x[2], x[3] >= 1
    "by_an_earlier_iterator": ("int N = 1000000000000;", "forall(i in 1..3, t in 1..N : t <= i) x[t mod 5] >= 1;", 3),
    # x[1] >= 1 covers every i
    "sum_by_an_enclosing_iterator": ("int N = 1000000000000;",
                                     "forall(i in 1..3) sum(t in 1..N : t <= i) x[t mod 5] >= 1;", 1),
    # t in N-3..N: t mod 5 in {2, 3, 4, 0}
    "from_below_by_an_earlier_iterator": ("int N = 1000000000000;",
                                          "forall(i in 1..3, t in 1..N : t >= N - i) x[t mod 5] >= 1;", 4),
    "equal_to_an_earlier_iterator": ("int N = 1000000000000;",
                                     "forall(i in 1..3, t in 1..N : t == i) x[t mod 5] >= 1;", 3),
    "equal_on_a_named_range": ("int N = 1000000000000; range R = 1..N;", "forall(t in R : t == 2) x[t mod 5] >= 1;", 1),
    "sum_equal_on_a_named_range": ("int N = 1000000000000; range R = 1..N;", "sum(t in R : t == 2) x[t mod 5] >= 1;", 1),
    "count_equal_on_a_named_range": ("int N = 1000000000000; range R = 1..N; int cnt = count(t in R : t == N) (t >= 0);",
                                     "x[0] >= cnt;", 1),
    # i, t in {2^62 - 1, 2^62}: (3 + 3), (3 + 4), (4 + 4) mod 5 are 1, 2, 3
    "two_iterators_at_the_top_of_2_62": (
        "int N = 4611686018427387904;",
        "forall(i in 0..N : i >= N - 1, t in 0..N : t >= N - 1) x[(i mod 5 + t mod 5) mod 5] >= 1;", 3),
}


@pytest.mark.parametrize("decls, body, answer", NARROWED.values(), ids=NARROWED.keys())
def test_filters_narrow_long_ranges_before_the_loop(tmp_path, decls, body, answer):
    assert_both_roads_answer(tmp_path, decls + "\n" + NARROW.format(body=body), None, answer)


# ---------------------------------------------------------------- subscripts inside their sets

# An array the model gives its values answers only the subscripts of its
# sets, as one from the data does; inside them it answers by place.
ARRAYS = {
    "range_from_0": ("float cap[0..3] = [10, 20, 30, 40]; dvar float+ x[1..4]; maximize sum(i in 1..4) x[i];\n"
                     "subject to { forall(i in 1..4) x[i] <= cap[i]; }", "m.mod:2:44: error: 'cap' has no value at [4], at i = 4"),
    "range_from_5": ("float a[5..7] = [1, 2, 3]; dvar float+ x; maximize x;\nsubject to { x <= a[1]; }",
                     "m.mod:2:21: error: 'a' has no value at [1]"),
    "set_of_integers": ("{int} S = {5, 6, 7}; float a[S] = [1, 2, 3]; dvar float+ x; maximize x;\n"
                        "subject to { x <= a[1]; }", "m.mod:2:21: error: 'a' has no value at [1]"),
    "second_subscript": ("float a[1..2][0..1] = [[1, 2], [3, 4]]; dvar float+ x; maximize x;\nsubject to { x <= a[1][2]; }",
                         "m.mod:2:19: error: 'a' has no value at [1][2]"),
}


@pytest.mark.parametrize("model, message", ARRAYS.values(), ids=ARRAYS.keys())
def test_subscripts_of_an_array_given_in_the_model_stay_inside_its_sets(tmp_path, model, message):
    assert first_error_line_of_both_roads(tmp_path, model) == message


@pytest.mark.parametrize("model, answer", [
    # cap[0] .. cap[3]: 10 + 20 + 30 + 40
    ("float cap[0..3] = [10, 20, 30, 40]; dvar float+ x[0..3]; maximize sum(i in 0..3) x[i];\n"
     "subject to { forall(i in 0..3) x[i] <= cap[i]; }", 100),
    ("{int} S = {5, 6, 7}; float a[S] = [1, 2, 3]; dvar float+ x; maximize x; subject to { x <= a[6]; }", 2),
    ("float a[1..2][0..1] = [[1, 2], [3, 4]]; dvar float+ x; maximize x; subject to { x <= a[2][0]; }", 3),
])
def test_subscripts_inside_the_sets_read_by_place(tmp_path, model, answer):
    assert_both_roads_answer(tmp_path, model, None, answer)


# ---------------------------------------------------------------- small meanings

HINT = ("is a number over decision variables, not a truth: '{op}' takes comparisons and logical constraints "
        "(compare it: '{w} >= 1', '{w} != 0'), or boolean decision variables")


# -b and +b of a boolean decision variable are numbers (0 or -1, 0 or 1),
# refused as truths as b*1 is; the objective's cost of 1e20 or more, which
# the solver reads as infinite, and a constant of infinity are refused
@pytest.mark.parametrize("constraint, message", [
    ("!(b[1]*1);", "m.mod:2:15: error: '(b[1]*1)' " + HINT.format(op="!", w="(b[1]*1)")),
    ("!(-b[2]);", "m.mod:2:15: error: '(-b[2])' " + HINT.format(op="!", w="(-b[2])")),
    ("!(+b[1]);", "m.mod:2:15: error: '(+b[1])' " + HINT.format(op="!", w="(+b[1])")),
    ("(-b[2]) || b[1];", "m.mod:2:14: error: '(-b[2])' " + HINT.format(op="||", w="(-b[2])")),
])
def test_a_negated_boolean_variable_is_no_truth(tmp_path, constraint, message):
    model = f"dvar boolean b[1..2]; maximize b[1];\nsubject to {{ {constraint} }}"
    assert first_error_line_of_both_roads(tmp_path, model) == message


@pytest.mark.parametrize("objective, message", [
    ("1e25*x", "m.mod:1:23: error: the coefficient 1e+25 of 'x' in the objective is 1e20 or more, which the solver "
               "reads as infinite: rescale the objective"),
    ("x + 1e308 + 1e308", "m.mod:1:23: error: the constant of the objective computes to inf, which is no number an "
                          "answer can hold"),
    ("1e308 * 10 * x", "m.mod:1:23: error: the coefficient of 'x' in the objective computes to inf, which is no "
                       "number the solver takes"),
])
def test_an_objective_the_solver_would_read_as_infinite_is_refused(tmp_path, objective, message):
    model = f"dvar float x in 0..5; minimize {objective}; subject to {{ x >= 1; }}"
    assert first_error_line_of_both_roads(tmp_path, model) == message


def test_a_cost_below_the_solver_s_infinity_answers_a_number(tmp_path):
    results = both_roads(tmp_path, "dvar float x in 0..5; minimize 1e19*x; subject to { x >= 1; }")
    for road, result in results.items():
        assert (result["status"], result["objective_value"]) == ("OPTIMAL", 1e19), road
        text = json.dumps(result, default=str)
        assert "Infinity" not in text and "NaN" not in text and math.isfinite(result["objective_value"]), road


# a side the solver would read as an infinite bound no point meets is refused
# at its constraint (the solver itself only says "model error"); one it reads
# as no bound at all is taken as written
SIDE = "error: the side {v} of this constraint is 1e20 or more in size, which the solver reads as infinite: rescale the constraint"


@pytest.mark.parametrize("model, message", [
    ("dvar float x; minimize x;\nsubject to { x >= 1e25; }", "m.mod:2:14: " + SIDE.format(v="1e+25")),
    ("dvar int x; maximize x;\nsubject to { x <= -1e25; }", "m.mod:2:14: " + SIDE.format(v="-1e+25")),
    ("dvar float x; dvar float y in 0..1; minimize x;\nsubject to { x + y == -1e30; }",
     "m.mod:2:14: " + SIDE.format(v="-1e+30")),
    ("dvar float x in 1e25..1e26; minimize x;\nsubject to { x >= 0; }", "m.mod:1:1: " + SIDE.format(v="1e+25")),
])
def test_a_side_the_solver_would_read_as_an_infinite_bound_is_refused(tmp_path, model, message):
    assert first_error_line_of_both_roads(tmp_path, model) == message


def test_a_side_the_solver_reads_as_no_bound_is_taken_as_written(tmp_path):
    model = "dvar float x in -1e30..1e30; maximize x; subject to { x <= 1e25; x <= 5; x >= -1e30; }"
    assert_both_roads_answer(tmp_path, model, None, 5)


# ---------------------------------------------------------------- a model of many forms

# A generated model of many forms: its third constraint holds for no
# it1_ of 3 and 4 (0 >= it1_ - 2), so the model is INFEASIBLE, in whatever
# order its constraints stand (a part of its last constraint was once left
# uncomputed when others came before it).
MANY_FORMS = """\
int n = ...;
int M = 4;
int N = 6917529027641081856;
range RN = 1..n;
range RM = 0..M;
range RB = 0..N;
int A[1..n];
execute FILL_A { A[1] = 0; A[2] = 3; A[3] = 1; A[4] = 3; }
int B[1..n] = ...;
string nm[1..n] = ...;
string s = ...;
reversed {int} S = ...;
reversed {string} W = {"c", "ba", "b", "a"};
tuple arc { int o; int d; }
{arc} E = ...;
float wE[E] = ...;
tuple prod { key string name; int g; float price; }
sorted {prod} P = {<"b", 1, 0.5>, <"c", 2, 0.5>, <"ab", 2, 0.5>};
int c[i in 1..n] = (A[i] > 2);
int b0 = (A[1] >= 2);
float fb = (s + "a" < "b") + 0.25;
tuple pt { int i; int t; float f; }
pt T[i in 1..n] = <i, (A[i] > 3), (nm[i] + "x" == "ax") + 0.5>;
{prod} Q = {p | p in P : 1 < p.g};
{int} K = asSet(RN);
{string} NN;
execute FILLN { for (var p in P) if (p.g >= 2) NN.add(p.name); }
{string} PN = {p.name | p in P};
float dQv[PN] = ...;
float dQ[Q] = [ <q.name> : dQv[q.name] | q in Q ];
int eK[K] = ...;
float fN[NN] = ...;
string jn[i in 1..n] = nm[i] + "";
int cW = count(w in W) (w + "" < "ab" + "b");
int U[RM] = [3, 2, 2, 3, 4];
dvar int x[j in RM] in 0..U[j];
dvar int y[W] in 0..2;
dvar int z[P] in 0..3;
int hK = 3;
int hSA[1..hK] = ...;
float hSF[RM] = ...;
string hST[1..hK] = ...;
int hSW[W] = ...;
int hS2[1..2][1..3] = ...;
float hD1 = 20.e0;
float hD2 = ...;
float hDA[1..3] = ...;
float hD3;
execute DOTS { hD3 = 50.e-1 * 4. - 40.e-1; for (var q = 1.; q <= 3.; q++) hD3 = hD3 + 1.E0; }
range hRW = 1..4;
tuple hdd { int w; float v; }
{hdd} hDD with w in hRW = ...;
int hJK = 3;
string hcodes = ...;
int hpc[1..hJK];
float hpf[1..hJK];
int hpn[1..hJK];
string hsc[1..hJK];
int hln[1..hJK];
int hL;
execute JS { var parts = hcodes.split(","); hL = parts.length; for (var i = 0; i < parts.length && i < hJK; i++) { var v = parseInt(parts[i]); hpc[i + 1] = isNaN(v) ? -1 : v; var f = parseFloat(parts[i]); hpf[i + 1] = isNaN(f) ? -2.5 : f; hpn[i + 1] = isNaN(parts[i]) ? 1 : 0; hsc[i + 1] = parts[i].charAt(0) + hcodes.charAt(i + 1); hln[i + 1] = parts[i].length + hcodes.length; } }
range hR2 = 1..1;
string hT[S][W] = [["", "ba", "ba", "a"], ["ab", "bc", "c", "ca"], ["ca", "a", "b", "a"]];
maximize 0;
subject to {
forall(k in 1..hK : hST[k] == "") x[k mod (M + 1)] <= hSA[k];
  forall(k in 1..hJK : hsc[k] == "1") x[k mod (M + 1)] <= 0;
  forall(it1_ in 0..N : 1.5 <= it1_ && 1.5 + 3 >= it1_) if (<card(K), count(it4_ in W) (it4_ + "x" != "ab" + "x")> in E) { sum(it2_ in 0..N : N - A[4] == it2_, it3_ in asSet((jn[4] != "c" ? prevc(S, 0) : 0)..first(K))) (s < nm[3] + "ca") * x[it1_] >= (s == "ba" + s) + 0; } else { sum(it5_ in W : "" > (n in S ? "bc" : "c"), it6_ in { a | a in E : a.o != a.d }) fN[it5_] * x[(T[2].t in S) + 1] >= it1_ + last(S) + ((it1_ != ord(S, 4) ? s : nm[1]) != nm[1] + s) - 3; }
  forall(it7_ in { w | w in W : w != s } : <A[4], c[1]> in E) sum(it8_ in RN : it8_ < prev(S, 0), it9_ in NN) eK[it8_] * y[it7_] >= (A[3] in S ? A[2] - (b0) : T[1].i) - 4;
}
"""
MANY_FORMS_DATA = """\
wE = #[ <3, 0>: 0.5, <1, 2>: 1.5, <1, 3>: 0.5 ]#;
E = {<3, 0>, <1, 2>, <1, 3>};
S = {0, 3, 4};
s = "";
nm = ["b", "ba", "a", "c"];
B = [3, 3, 3, 1];
n = 4;
dQv = #[ "c": 3, "b": 0, "ab": 3 ]#;
eK = #[ 1: 0, 2: 0, 3: 2, 4: 0 ]#;
fN = [1.5, 1.5];
hSA = [4, 1];
hSF = [5.e-1, 3.0];
hST = ["ba"];
hSW = [];
hS2 = [[3, 1, 3], []];
hD2 = 4.;
hDA = [24.e-1, 18.e-1, 31.e-1];
hDD = {<2, 55.e-1>, <3, 1.0>, <2, 5.0>, <3, 2.0>};
hcodes = "0.0,2e-1,7abc";
"""


@pytest.mark.parametrize("last_first", [False, True])
def test_a_model_of_many_forms_answers_as_a_reference(tmp_path, last_first):
    model = MANY_FORMS
    if last_first:
        head, body = model.split("subject to {\n")
        rows = [line for line in body.split("\n") if line.strip() not in ("", "}")]
        model = head + "subject to {\n" + "\n".join(rows[-1:] + rows[:-1]) + "\n}\n"
    assert_both_roads_answer(tmp_path, model, MANY_FORMS_DATA, "INFEASIBLE")
