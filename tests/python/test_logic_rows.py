"""Logical constraints as rows, proven by brute force with the exactness
harness: each constraint of the tables is compiled once; then, for every
assignment of the model's own variables (fixed through their bounds), HiGHS
decides whether the auxiliary columns can complete the rows, and the answer
must equal the constraint's meaning evaluated directly here."""

import logging

import pytest

from logic_harness import capture, check_exact as harness_check_exact, strict_margin
from model_files import script_optimal, solve_optimal
from ostrel.model_error import ModelError


def check_exact(model_text, meaning, domains):
    """meaning takes the point's values as keyword arguments."""
    return harness_check_exact(model_text, lambda p: meaning(**p), domains)


SMALL = "dvar int x in 0..4; dvar int y in 0..4; dvar int z in -3..3; dvar boolean b; dvar boolean c;"
D = {"x": range(5), "y": range(5), "z": range(-3, 4), "b": (0, 1), "c": (0, 1)}


def case(constraint, meaning, names, decls=SMALL):
    return pytest.param(decls + " minimize 0; subject to { " + constraint + " }", meaning,
                        {n: D[n] for n in names}, id=constraint)


TABLE = [
    # implications; a non-strict antecedent holds at its boundary
    case("(x >= 3) => (y <= 1);", lambda x, y: x < 3 or y <= 1, "xy"),
    case("(x > 2) => (y < 2);", lambda x, y: x <= 2 or y < 2, "xy"),
    # an equality antecedent forces the consequent from both sides
    case("(x + y == 4) => (z <= 2);", lambda x, y, z: x + y != 4 or z <= 2, "xyz"),
    # big-M from the whole range of the consequent, constant included
    case("b == 0 => z <= -2;", lambda b, z: b == 1 or z <= -2, "bz"),
    case("b == 0 => z == 0;", lambda b, z: b == 1 or z == 0, "bz"),
    # the standard indicator form and a non-0/1 consequent after b == 1
    case("b == 1 => x <= 2;", lambda b, x: b == 0 or x <= 2, "bx"),
    case("b == 1 => c == 0;", lambda b, c: b == 0 or c == 0, "bc"),
    case("(b == 1 && x >= 2) => (c == 1 || y == 0);", lambda b, x, c, y: not (b and x >= 2) or c or y == 0, "bxcy"),
    case("(x >= 3 || y >= 3) => z >= 1;", lambda x, y, z: not (x >= 3 or y >= 3) or z >= 1, "xyz"),
    case("(x == 1) => (y != 2);", lambda x, y: x != 1 or y != 2, "xy"),
    # disjunctions, conjunctions, negations
    case("(x <= 1) || (x >= 3);", lambda x: x <= 1 or x >= 3, "x"),
    case("(x <= 1 && y >= 2) || z == 1;", lambda x, y, z: (x <= 1 and y >= 2) or z == 1, "xyz"),
    case("(x != 2) || (y == 0);", lambda x, y: x != 2 or y == 0, "xy"),
    case("(x <= 1 || y <= 1) && (x >= 3 || z >= 2);", lambda x, y, z: (x <= 1 or y <= 1) and (x >= 3 or z >= 2),
         "xyz"),
    case("!(x == 2);", lambda x: x != 2, "x"),
    case("!(x <= 2 && y >= 1);", lambda x, y: not (x <= 2 and y >= 1), "xy"),
    case("!((x >= 1) => (y >= 1));", lambda x, y: x >= 1 and y < 1, "xy"),
    # disequalities: never left free; the same column on both sides is infeasible
    case("x != y;", lambda x, y: x != y, "xy"),
    case("x + y != 3;", lambda x, y: x + y != 3, "xy"),
    case("x != x;", lambda x: False, "x"),
    case("b != c;", lambda b, c: b != c, "bc"),
    # strict comparisons over integer-valued forms
    case("x < 3;", lambda x: x < 3, "x"),
    case("x > y;", lambda x, y: x > y, "xy"),
    case("2 * x + 1 > y;", lambda x, y: 2 * x + 1 > y, "xy"),
    # truths compared with literals (implications included)
    case("((x >= 2) => (y >= 2)) == true;", lambda x, y: x < 2 or y >= 2, "xy"),
    case("((x >= 2) => (y >= 2)) != true;", lambda x, y: not (x < 2 or y >= 2), "xy"),
    case("((x >= 2) => (y >= 2)) == false;", lambda x, y: not (x < 2 or y >= 2), "xy"),
    case("((x >= 2) => (y >= 2)) >= 0;", lambda x, y: True, "xy"),
    case("((x >= 2) => (y >= 2)) <= 1;", lambda x, y: True, "xy"),
    case("((x >= 2) => (y >= 2)) > 1;", lambda x, y: False, "xy"),
    case("((x <= 1) || (y <= 1)) == 1;", lambda x, y: x <= 1 or y <= 1, "xy"),
    case("((x <= 1) || (y <= 1)) == 0;", lambda x, y: not (x <= 1 or y <= 1), "xy"),
    # truths as 0/1 numbers: counting, weighted sums, equalities with variables
    case("(x >= 2) + (y >= 2) + (z >= 2) >= 2;", lambda x, y, z: (x >= 2) + (y >= 2) + (z >= 2) >= 2, "xyz"),
    case("(x >= 2) + (y >= 2) + (z >= 2) <= 1;", lambda x, y, z: (x >= 2) + (y >= 2) + (z >= 2) <= 1, "xyz"),
    case("(x == 2) + (y == 2) + (z == 2) == 1;", lambda x, y, z: (x == 2) + (y == 2) + (z == 2) == 1, "xyz"),
    case("2 * (x >= 2) + 3 * (y <= 1) >= 3;", lambda x, y: 2 * (x >= 2) + 3 * (y <= 1) >= 3, "xy"),
    case("(x >= 2) * 2 + (z > 0) / 2 > 2;", lambda x, z: (x >= 2) * 2 + (z > 0) / 2 > 2, "xz"),
    case("x == (y != 0) + (z != 0);", lambda x, y, z: x == (y != 0) + (z != 0), "xyz"),
    case("b == (x >= 2 && y <= 1);", lambda b, x, y: b == (x >= 2 and y <= 1), "bxy"),
    case("b == (x + y >= 4);", lambda b, x, y: b == (x + y >= 4), "bxy"),
    case("c == (b || x >= 3);", lambda c, b, x: c == (b or x >= 3), "cbx"),
    # a tree compared with something that is not a literal
    case("((x <= 1) || (y <= 1)) == b;", lambda x, y, b: b == (x <= 1 or y <= 1), "xyb"),
    case("z == ((x <= 1) && (y <= 1)) + 1;", lambda x, y, z: z == (x <= 1 and y <= 1) + 1, "xyz"),
    case("(x >= 2) == (y >= 2);", lambda x, y: (x >= 2) == (y >= 2), "xy"),
    case("(x >= 2) != (y >= 2);", lambda x, y: (x >= 2) != (y >= 2), "xy"),
    case("z == (x >= 1) - (y >= 1);", lambda z, x, y: z == (x >= 1) - (y >= 1), "zxy"),
    case("x >= 1 + (y >= 3);", lambda x, y: x >= 1 + (y >= 3), "xy"),
    # maximum and minimum of expressions over decision variables
    case("z == maxl(x - 2, y - 3);", lambda z, x, y: z == max(x - 2, y - 3), "zxy"),
    case("z == minl(x, y, 1);", lambda z, x, y: z == min(x, y, 1), "zxy"),
    case("x + maxl(y, z) <= 4;", lambda x, y, z: x + max(y, z) <= 4, "xyz"),
    # max(a, b, ...) and min(a, b, ...) over decision variables are maxl / minl
    case("max(x, y - 1) >= 3;", lambda x, y: max(x, y - 1) >= 3, "xy"),
    case("z <= min(x, 2 * y) - 1;", lambda z, x, y: z <= min(x, 2 * y) - 1, "zxy"),
]


@pytest.mark.parametrize("model_text, meaning, domains", TABLE)
def test_logical_constraints_are_exact(model_text, meaning, domains):
    check_exact(model_text, meaning, domains)


W = "dvar int w[1..3] in 0..3; dvar boolean b;"
W_D = {"w_1": range(4), "w_2": range(4), "w_3": range(4)}


def count(w_1, w_2, w_3, k=2):
    return sum(v >= k for v in (w_1, w_2, w_3))


@pytest.mark.parametrize(
    "constraint, meaning",
    [
        # thresholds of counts: >= 1.5 is >= 2, > 1.5 is >= 2, <= 1.5 is <= 1, < 1.5 is <= 1
        ("sum(i in 1..3) (w[i] >= 2) >= 1.5;", lambda **w: count(**w) >= 2),
        ("sum(i in 1..3) (w[i] >= 2) > 1.5;", lambda **w: count(**w) >= 2),
        ("sum(i in 1..3) (w[i] >= 2) <= 1.5;", lambda **w: count(**w) <= 1),
        ("sum(i in 1..3) (w[i] >= 2) < 1.5;", lambda **w: count(**w) <= 1),
        ("sum(i in 1..3) (w[i] > 1) == 2;", lambda **w: count(**w) == 2),
        ("sum(i in 1..3) (1 <= w[i] <= 2) >= 2;", lambda **w: sum(1 <= v <= 2 for v in w.values()) >= 2),
        ("sum(i in 1..3 : i != 2) i * (w[i] == 3) >= 3;", lambda w_1, w_2, w_3: (w_1 == 3) + 3 * (w_3 == 3) >= 3),
        ("sum(q in 0..3) (1 <= sum(i in 1..3) (q == w[i])) <= 2;",
         lambda **w: len(set(w.values())) <= 2),
        ("forall(i in 1..2) (w[i] >= 2) => (w[i + 1] <= 1);",
         lambda w_1, w_2, w_3: (w_1 < 2 or w_2 <= 1) and (w_2 < 2 or w_3 <= 1)),
        ("and(i in 1..3) (w[i] >= 1);", lambda **w: min(w.values()) >= 1),
        ("or(i in 1..3) (w[i] == 3);", lambda **w: max(w.values()) == 3),
        ("w[1] == max(i in 2..3) w[i];", lambda w_1, w_2, w_3: w_1 == max(w_2, w_3)),
    ],
    ids=lambda v: v if isinstance(v, str) else "",
)
def test_counting_and_aggregates_are_exact(constraint, meaning):
    check_exact(W + " minimize 0; subject to { " + constraint + " }", meaning, W_D)


def test_if_over_decision_variables_with_several_comparisons_is_exact():
    model = SMALL + """ minimize 0; subject to {
        if (x >= 2 && y >= 2) { z <= 0; z >= -1; } else { z >= 1; }
    }"""
    check_exact(model, lambda x, y, z: -1 <= z <= 0 if (x >= 2 and y >= 2) else z >= 1,
                {"x": range(5), "y": range(5), "z": range(-3, 4)})


def test_if_over_decision_variables_with_negated_condition_and_implications_in_branches():
    model = SMALL + """ minimize 0; subject to {
        if (!(x <= 1)) { (y >= 2) => (z >= 2); } else { y == 0; }
    }"""
    check_exact(model, lambda x, y, z: (y < 2 or z >= 2) if x > 1 else y == 0,
                {"x": range(5), "y": range(5), "z": range(-3, 4)})


@pytest.mark.parametrize("n, meaning", [(1, lambda x, y: x + y >= 4), (0, lambda x, y: x + y < 4)])
def test_an_indicator_that_is_a_parameter_is_evaluated(n, meaning):
    model = f"int n = {n}; dvar int x in 0..4; dvar int y in 0..4; minimize 0; subject to {{ n == (x + y >= 4); }}"
    check_exact(model, meaning, {"x": range(5), "y": range(5)})


def test_continuous_variables_at_the_boundary():
    model = "dvar float u in 0..10; dvar int y in 0..4; minimize 0; subject to { (u >= 3) => (y <= 1); (u > 7) => (y >= 1); }"
    points = {"u": (0.0, 2.999, 3.0, 3.001, 6.999, 7.0, 7.001, 10.0), "y": range(5)}
    check_exact(model, lambda u, y: (u < 3 or y <= 1) and (u <= 7 or y >= 1), points)
    strict = "dvar float u in 0..10; minimize 0; subject to { u < 3 || u == 5; }"
    check_exact(strict, lambda u: u < 3 or u == 5, {"u": (0.0, 2.999, 3.0, 4.0, 5.0, 5.001)})


XY3 = "dvar float x in 0..3; dvar float y in 0..5;"
# the margin of a strict comparison of x with 1 (its side, 1, sizes it)
M1 = strict_margin(1.0)


@pytest.mark.parametrize(
    "model, optimum",
    [
        # x > 1 cannot be taken as true at x = 1: the x <= 1 branch gives 1 + 2*2,
        # and x <= 1 holds exactly as far as x > 1 fails
        (XY3 + "maximize x + 2*y; subject to { if (x > 1) { y <= 0; } else { y <= 2; } }", 5.0),
        # x < 1 holds up to 1 - margin only (the x >= 1 branch gives 3)
        (XY3 + "maximize x + 2*y; subject to { if (x < 1) { y <= 2; } else { y <= 0; } }", 5.0 - M1),
        # a truth inside arithmetic (the encoder's truth variable)
        (XY3 + "maximize 2*y - x; subject to { y <= 2 + 3 * (x > 1); }", 9.0 - M1),
        (XY3 + "maximize 2*y - 3*x; subject to { x >= 1; y <= 2 + 3 * (x != 1); }", 7.0 - 3 * M1),
        # posted disequality and strict comparison
        ("dvar float x in 1..3; minimize x; subject to { x != 1; }", 1.0 + M1),
        ("dvar float x in 0..3; maximize x; subject to { x < 1; }", 1.0 - M1),
        # a comparison equal to false is the strict opposite: margin 1 over integers
        ("dvar int x in 0..10; minimize x; subject to { (x <= 3) == false; }", 4.0),
        ("dvar float x in 0..10; minimize x; subject to { (x <= 3) == false; }", 3.0 + strict_margin(3.0)),
        ("dvar float x in 0..10; maximize x; subject to { (x >= 3) == false; }", 3.0 - strict_margin(3.0)),
        # a wide form: the margin is the comparison's own, whatever the range
        ("dvar float x in 0..100000; dvar float y in 0..5; maximize 2*y - x;"
         " subject to { if (x > 1) { y <= 0; } else { y <= 2; } }", 4.0),
        ("dvar float x in -10000000..10000000; dvar float y in 0..5; maximize x + 2*y;"
         " subject to { if (x < 1) { y <= 2; } else { y <= 0; } x <= 2; }", 5.0 - M1),
    ],
)
def test_strict_comparisons_over_continuous_forms_are_not_met_at_the_boundary(tmp_path, model, optimum):
    # the solver accepts rows violated by its tolerance (1e-6); a margin of
    # that size let x > 1 hold at x = 1 (the first model gave 11)
    assert solve_optimal(tmp_path, model) == pytest.approx(optimum, abs=1e-7)
    assert script_optimal(model) == pytest.approx(optimum, abs=1e-7)


def test_the_strict_margin_is_the_comparisons_own():
    assert strict_margin(1.0) == 1e-4
    assert strict_margin(float("-inf")) == 1e-4
    # up to sides of 1e5 it clears the solver's tolerance; beyond, what
    # doubles resolve at the side's size
    assert strict_margin(-1e5) == 1e-4
    assert strict_margin(3e8) == pytest.approx(0.3)


def test_unbounded_variables_take_the_default_big_m():
    model = "dvar int+ x; dvar int+ y; minimize 0; subject to { (x >= 3) => (y >= 7); x != 5; }"
    check_exact(model, lambda x, y: (x < 3 or y >= 7) and x != 5, {"x": (0, 2, 3, 5, 6, 1000), "y": (0, 6, 7, 9000)})


def test_big_m_comes_from_the_range_of_the_whole_form():
    cap = capture("dvar boolean b; dvar int x in -10..20; minimize 0; subject to { b == 0 => x <= -5; }")
    ub = cap.A_ub.toarray()
    k = cap.column("b")
    big_m = [abs(r[k]) for r in ub if r[k] != 0]
    assert big_m == [25.0]
    # a row that cannot hold anywhere in the range needs no M: its
    # indicator is fixed off (b is 1)
    cap = capture("dvar boolean b; dvar int x in 0..20; minimize 0; subject to { b == 0 => x <= -5; }")
    k = cap.column("b")
    assert [(list(r), side) for r, side in zip(cap.A_ub.toarray(), cap.b_ub) if r[k] != 0] == \
        [([0.0] * k + [-1.0] + [0.0] * (len(cap.var_names) - k - 1), -1.0)]


def test_big_m_of_an_unbounded_variable_comes_from_the_rows_that_bound_it():
    model = ("dvar float+ u; dvar float+ v; minimize 0; subject to { u + 2 * v <= 10; v <= 3;"
             " (u >= 3) => (v >= 1); }")
    cap = capture(model)
    # u <= 10 from the rows (loosened by a rounding hair), not 1e6
    assert max(abs(cap.A_ub.toarray()).max(), max(map(abs, cap.b_ub))) <= 10.0 + 1e-6
    check_exact(model, lambda u, v: u + 2 * v <= 10 and (u < 3 or v >= 1),
                {"u": (0.0, 2.999, 3.0, 8.0, 10.0), "v": (0.0, 0.999, 1.0, 1.0001, 3.0)})


def test_flags_of_disjunctions_and_implications_are_named_by_position_and_counter():
    model = ("dvar int or_flag_0 in 0..4; dvar int x in 0..4; dvar int y in 0..4; minimize 0; subject to {"
             " (x <= 1) || (x >= 3); (y <= 1) || (y >= 3); (x >= 2) => (y >= 2); (y >= 4) => (x >= 4); }")
    cap = capture(model)
    flags = [n for n in cap.var_names if n.startswith(("or_flag_", "implication_flag_c"))]
    assert flags == ["or_flag_0", "or_flag_0_1", "or_flag_1", "or_flag_0_2", "or_flag_1_1", "implication_flag_c0",
                     "implication_flag_c1", "implication_flag_c2", "implication_flag_c3"]
    # each disjunction ends with the row that makes one of its flags 1
    ub = cap.A_ub.toarray()
    cover = [k for k, r in enumerate(ub) if r[cap.column("or_flag_0_1")] == -1 and r[cap.column("or_flag_1")] == -1]
    assert len(cover) == 1 and cap.b_ub[cover[0]] == -1.0 and (ub[cover[0]] != 0).sum() == 2


def test_a_disjunction_repeated_many_times_keeps_short_flag_names():
    # a generated model may repeat one line hundreds of times: the flags stay
    # distinct and their names short (a name growing per copy made the
    # compile quadratic)
    line = " (x <= 1) || (x >= 3);"
    cap = capture("dvar int or_flag_0_2 in 0..4; dvar int x in 0..4; minimize 0; subject to {" + line * 300 + " }")
    flags = [n for n in cap.var_names if n.startswith("or_flag_")]
    assert len(flags) == len(set(flags)) == 601
    assert "or_flag_0_3" in flags and max(map(len, flags)) <= len("or_flag_0_300")
    check_exact("dvar int x in 0..4; minimize 0; subject to {" + line * 3 + " }", lambda x: x <= 1 or x >= 3,
                {"x": range(5)})


def test_auxiliary_names_never_overwrite_model_columns():
    model = ("dvar int _baux0 in 0..4; dvar int cmp_flag_0 in 0..4; dvar int x in 0..4; minimize 0; subject to {"
             " (x >= 2) + (_baux0 >= 2) + (cmp_flag_0 >= 2) >= 2; (x <= 1) || (_baux0 >= 3); }")
    cap = capture(model)
    assert len(set(cap.var_names)) == len(cap.var_names)
    check_exact(model, lambda x, _baux0, cmp_flag_0: (x >= 2) + (_baux0 >= 2) + (cmp_flag_0 >= 2) >= 2 and (
        x <= 1 or _baux0 >= 3), {"x": range(5), "_baux0": range(5), "cmp_flag_0": range(5)})


def test_undeclared_names_in_logical_constraints_are_model_errors():
    tree = {"declarations": [{"type": "dvar", "name": "x", "var_type": "int+"}],
            "objective": {"type": "minimize", "expression": {"type": "number", "value": 0}},
            "constraints": [{"type": "implication_constraint",
                             "antecedent": {"type": "constraint", "op": ">=", "left": {"type": "name", "value": "nosuch"},
                                            "right": {"type": "number", "value": 1}},
                             "consequent": {"type": "constraint", "op": "<=", "left": {"type": "name", "value": "x"},
                                            "right": {"type": "number", "value": 2}}}]}
    from ostrel.lp_codegen import LpCodeGenerator
    with pytest.raises(ModelError, match="nosuch"):
        LpCodeGenerator(tree, {}).generate_code()


def test_an_unknown_set_in_a_counted_sum_is_a_model_error():
    from ostrel.lp_codegen import LpCodeGenerator
    counted = {"type": "sum", "iterators": [{"iterator": "i", "range": {"type": "named_set", "name": "nosuch"}}],
               "expression": {"type": "binop", "op": ">=", "sem_type": "boolean", "left": {"type": "name", "value": "x"},
                              "right": {"type": "name", "value": "i"}}}
    tree = {"declarations": [{"type": "dvar", "name": "x", "var_type": "int+"}],
            "objective": {"type": "minimize", "expression": {"type": "number", "value": 0}},
            "constraints": [{"type": "constraint", "op": ">=", "left": counted, "right": {"type": "number", "value": 1}}]}
    with pytest.raises(ModelError, match="nosuch"):
        LpCodeGenerator(tree, {}).generate_code()


@pytest.mark.parametrize("where", ["sum", "forall"])
def test_a_filter_over_decision_variables_is_a_model_error(where):
    from ostrel.lp_codegen import LpCodeGenerator
    x = {"type": "indexed_name", "name": "x", "dimensions": [{"type": "name_reference_index", "name": "i"}]}
    filt = {"type": "binop", "op": ">=", "sem_type": "boolean", "left": x, "right": {"type": "number", "value": 1}}
    iters = [{"iterator": "i", "range": {"type": "range_specifier", "start": {"type": "number", "value": 1},
                                         "end": {"type": "number", "value": 3}}}]
    row = {"type": "constraint", "op": "<=", "left": x, "right": {"type": "number", "value": 2}}
    if where == "sum":
        constraint = {"type": "constraint", "op": "<=", "right": {"type": "number", "value": 2},
                      "left": {"type": "sum", "iterators": iters, "expression": x, "index_constraint": filt}}
    else:
        constraint = {"type": "forall_constraint", "iterators": iters, "index_constraint": filt, "constraint": row}
    tree = {"declarations": [{"type": "dvar_indexed", "name": "x", "var_type": "int+",
                              "dimensions": [{"type": "range_index", "start": {"type": "number", "value": 1},
                                              "end": {"type": "number", "value": 3}}]}],
            "objective": {"type": "minimize", "expression": {"type": "number", "value": 0}},
            "constraints": [constraint]}
    with pytest.raises(ModelError, match=f"filter of a {where} depends on decision variables"):
        LpCodeGenerator(tree, {}).generate_code()


def test_a_parameter_antecedent_is_evaluated():
    model = "int n = 3; dvar int x in 0..4; minimize 0; subject to { (n >= 2) => (x <= 1); (n >= 5) => (x >= 4); }"
    check_exact(model, lambda x: x <= 1, {"x": range(5)})



# ---- truths at their bounds: a comparison's negation is exact, and a
# strict comparison holds from its margin (1e-4 here) on; y is pinned 0.2
# margins beside the bound
Y = "dvar float y in 0..3; dvar boolean b;"


@pytest.mark.parametrize(
    "model, optimum",
    [
        # y >= 2 fails at 1.99998 exactly; y < 2 holds there, inside its margin:
        # the point is left out, and the answer says so
        (Y + "maximize y; subject to { y <= 1.99998; (y < 2) || (y >= 2); }", 2.0 - M1),
        (Y + "maximize 2*b; subject to { y == 1.99998; (b == 1) => (y >= 2); }", 0.0),
        (Y + "maximize (y <= 2) + (y > 2); subject to { y == 2.00002; }", 1.0),
        (Y + "maximize y; subject to { y == 2.00002; !(y <= 2); }", 2.00002),
        # the negation of a strict comparison, as a constraint of its own
        (Y + "maximize y; subject to { y == 2; !(y < 2); }", 2.0),
        (Y + "maximize y; subject to { y == 2; !(y > 2) && (b == 0); }", 2.0),
        # !(y > 2) holds up to 2 exactly, where y > 2 fails
        (Y + "maximize y + 10*(y > 2); subject to { !(y > 2); }", 2.0),
        # truths that hold as a whole beside their negations' truths
        (Y + "maximize (y > 2); subject to { y == 2; !((y > 2) || (b == 1)); }", 0.0),
        (Y + "maximize (y > 2); subject to { y == 2.00002; ((y <= 2) || (b == 0)) == true; }", 1.0),
    ],
)
def test_a_comparisons_negation_is_exact(tmp_path, model, optimum):
    assert solve_optimal(tmp_path, model) == pytest.approx(optimum, abs=1e-7)
    assert script_optimal(model) == pytest.approx(optimum, abs=1e-7)


# ---- integer forms with decimal coefficients are exact integer rows
@pytest.mark.parametrize(
    "model, optimum",
    [
        # 0.00005 < 0.00006: s <= 5
        ("dvar int s in 0..7; maximize s; subject to { s == 5; 0.00001*s < 0.00006; }", 5.0),
        # 1.99998 < 2 at s = 6
        ("dvar int s in 0..7; maximize s; subject to { s == 6; (0.33333*s < 2) || (0.33333*s >= 2); }", 6.0),
        # 2.0000001*5 > 10: the implication does not bind t = 5
        ("dvar int t in 0..5; maximize t; subject to { (2.0000001*t <= 10) => (t <= 4); }", 5.0),
        # a plain row whose sides differ in the 7th decimal: s <= 0.99999998
        ("dvar int s in 0..3; maximize s; subject to { -6.5287996*s >= -6.5287995; }", 0.0),
        ("dvar int s in 0..3; maximize s; subject to { 1.000000001*s <= 2; }", 1.0),
        # a 0/1 column: 0 >= 0.000000001 fails, 5.933548208 == 5.933548209 too
        ("dvar boolean b; maximize (4.762609604*b >= 0.000000001) + (5.933548208*b == 5.933548209); subject to "
         "{ b == 0; }", 0.0),
        ("dvar boolean b; minimize (5.933548208*b == 5.933548209) - b; subject to { b == 1; }", -1.0),
        # wide declarations: the scaled row is still exact
        ("dvar int s in -10000000..10000000; maximize s; subject to { s <= 9; (0.123456789*s > 1) => (s <= 8); }",
         8.0),
    ],
)
def test_integer_forms_with_decimal_coefficients_are_exact(tmp_path, model, optimum):
    assert solve_optimal(tmp_path, model) == pytest.approx(optimum, abs=1e-7)
    assert script_optimal(model) == pytest.approx(optimum, abs=1e-7)


def test_an_integer_form_no_power_of_ten_scales_exactly_is_named_in_a_warning(tmp_path, caplog):
    model = ("dvar int s in 0..9; dvar boolean b;\nmaximize b;\nsubject to {\n"
             "  b == (0.1234567891234567*s <= 0.5);\n}\n")
    with caplog.at_level(logging.WARNING, logger="ostrel"):
        assert solve_optimal(tmp_path, model) == 1.0
    told = [r.getMessage() for r in caplog.records if "over integer variables" in r.getMessage()]
    assert len(told) == 1, told
    assert told[0].startswith(f"{tmp_path / 'm.mod'}:4:3: warning: the form '0.1234567891234567*s' over integer "
                              "variables has coefficients that no power of ten up to 1e15 makes integers exactly")
