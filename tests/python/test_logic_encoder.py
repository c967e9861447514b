"""The boolean encoder is exact: for every point of the model's own
variables, the binary of a truth-valued expression fixed at 1 can be
completed exactly where the expression holds, and fixed at 0 exactly where
it fails (HiGHS decides, the meaning is evaluated here)."""

import math

import pytest

from logic_harness import capture_encoder, check_encoder, feasible, strict_margin
from model_files import told_on_both_roads

XY = "dvar int x in 0..4; dvar int y in 0..4;"
XY_DOMAIN = {"x": range(5), "y": range(5)}

# (expression, meaning over x and y)
XY_CASES = [
    ("x <= 2", lambda x, y: x <= 2),
    ("x >= 3", lambda x, y: x >= 3),
    ("x < 2", lambda x, y: x < 2),
    ("x > 2", lambda x, y: x > 2),
    ("x == 2", lambda x, y: x == 2),
    ("x != 2", lambda x, y: x != 2),
    ("x + y == 4", lambda x, y: x + y == 4),
    ("2 * x - y != 1", lambda x, y: 2 * x - y != 1),
    ("x <= y", lambda x, y: x <= y),
    ("!(x == 3)", lambda x, y: x != 3),
    ("!!(x >= 1)", lambda x, y: x >= 1),
    ("(x >= 3) || (y <= 1)", lambda x, y: x >= 3 or y <= 1),
    ("(x < 2) && (y > 3)", lambda x, y: x < 2 and y > 3),
    ("!((x < 2) && (y > 3))", lambda x, y: not (x < 2 and y > 3)),
    ("((x <= 1) && (y >= 2)) || ((x >= 3) && !(y == 0))", lambda x, y: (x <= 1 and y >= 2) or (x >= 3 and y != 0)),
    ("(x == 1) || ((y == 2) && ((x != 4) || (y < 1)))", lambda x, y: x == 1 or (y == 2 and (x != 4 or y < 1))),
    ("(x >= 2) => (y <= 1)", lambda x, y: x < 2 or y <= 1),
    ("((x >= 2) => (y <= 1)) && ((y >= 3) => (x == 0))", lambda x, y: (x < 2 or y <= 1) and (y < 3 or x == 0)),
    ("(x >= 2) == (y <= 1)", lambda x, y: (x >= 2) == (y <= 1)),
    ("(x >= 2) != (y <= 1)", lambda x, y: (x >= 2) != (y <= 1)),
    ("((x >= 2) && (y >= 2)) == ((x + y) >= 4)", lambda x, y: (x >= 2 and y >= 2) == (x + y >= 4)),
    # the same comparison twice: one binary, and a relation with itself
    ("(x >= 2) || (x >= 2)", lambda x, y: x >= 2),
    ("(x >= 2) != (x >= 2)", lambda x, y: False),
    ("(x >= 2) == (2 <= x)", lambda x, y: True),
    ("(x + x >= 4) || (y <= 0)", lambda x, y: 2 * x >= 4 or y <= 0),
    # atoms over integer variables that are not 0/1 are comparisons
    ("(x == 1) || (y == 0)", lambda x, y: x == 1 or y == 0),
    ("(x == 0) && (y != 1)", lambda x, y: x == 0 and y != 1),
]


@pytest.mark.parametrize("expression, meaning", XY_CASES, ids=[c[0] for c in XY_CASES])
def test_encoder_is_exact_over_integer_variables(expression, meaning):
    check_encoder(XY, expression, lambda p: meaning(p["x"], p["y"]), XY_DOMAIN)


BOOLS = "dvar boolean a; dvar boolean b; dvar int x in 0..3;"
BOOLS_DOMAIN = {"a": (0, 1), "b": (0, 1), "x": range(4)}
BOOL_CASES = [
    ("a || (x >= 2)", lambda a, b, x: a or x >= 2),
    ("!a && b", lambda a, b, x: not a and b),
    ("(a == 0) || (b == 1)", lambda a, b, x: a == 0 or b == 1),
    ("(a != 1) && (x != 0)", lambda a, b, x: a != 1 and x != 0),
    ("a == b", lambda a, b, x: a == b),
    ("a != b", lambda a, b, x: a != b),
    ("a == (x >= 2)", lambda a, b, x: a == (x >= 2)),
    ("(a == (x >= 2)) || b", lambda a, b, x: a == (x >= 2) or b),
    ("(a == ((x >= 1) && b)) && (x <= 2)", lambda a, b, x: a == (x >= 1 and b) and x <= 2),
    ("a => (b || (x == 3))", lambda a, b, x: not a or b or x == 3),
    ("(a && b) != (x >= 1)", lambda a, b, x: (a and b) != (x >= 1)),
    ("a + b + x >= 3", lambda a, b, x: a + b + x >= 3),
    ("true || (x >= 2)", lambda a, b, x: True),
    ("false || (x >= 2)", lambda a, b, x: x >= 2),
]


@pytest.mark.parametrize("expression, meaning", BOOL_CASES, ids=[c[0] for c in BOOL_CASES])
def test_encoder_is_exact_over_boolean_variables(expression, meaning):
    check_encoder(BOOLS, expression, lambda p: meaning(p["a"], p["b"], p["x"]), BOOLS_DOMAIN)


def test_one_comparison_under_two_loop_values_gets_two_binaries():
    decls = "dvar int x[1..3] in 0..2;"
    domain = {"x_1": range(3), "x_2": range(3), "x_3": range(3)}

    def meaning(p, env):
        t = env["t"]
        return p[f"x_{t - 1}"] <= 1 or p[f"x_{t}"] >= 2

    caps = check_encoder(decls, "(x[t-1] <= 1) || (x[t] >= 2)", meaning, domain, loop="t in 2..3")
    # x_1 <= 1, x_2 >= 2, x_2 <= 1, x_3 >= 2: four comparisons, four truth variables
    assert len(caps[0].generator._comparison_truth_cache) == 4


@pytest.mark.parametrize(
    "expression, meaning",
    [
        ("(x >= 2) || (s == \"b\")", lambda x: True),
        ("(x >= 2) && (s != \"b\")", lambda x: False),
        ("(s == \"a\") == (x <= 1)", lambda x: x > 1),
        ("(x == k) != (k == x)", lambda x: False),
    ],
)
def test_operands_of_mixed_kinds(expression, meaning):
    # texts, parameters and linear forms side by side in one tree
    decls = "string s = \"b\"; int k = 2; dvar int x in 0..3;"
    check_encoder(decls, expression, lambda p: meaning(p["x"]), {"x": range(4)})


def test_big_m_from_declared_bounds_without_bound_constraints():
    decls = "dvar int x in 0..5000; dvar int y in 0..4;"
    domain = {"x": (0, 1, 2499, 2500, 2501, 4999, 5000), "y": range(5)}
    caps = check_encoder(decls, "(x >= 2500) || (y <= 1)", lambda p: p["x"] >= 2500 or p["y"] <= 1, domain)
    gen = caps[0].generator
    # each row's M is what its form needs over the declared range (x <= 2499
    # with its flag off lets x reach 5000: M = 2501), never the default
    assert max(abs(v) for v in caps[0].A_ub.data) == pytest.approx(2501.0)
    assert gen._big_m_for_comparison({"type": "binop", "op": ">=", "left": {"type": "name", "value": "x"},
                                      "right": {"type": "number", "value": 2500}}) == 5001.0


def split(f, op, m):
    """The truth of f OP 0 over a continuous form: exact, but None strictly
    inside the margin m on the side where a strict comparison holds (the
    comparison's own, or that of the negation of a non-strict one), which
    the encoding leaves out (f < 0 holds for f <= -m, fails for f >= 0)."""
    if (op in ("<", ">=") and -m < f < 0) or (op in (">", "<=") and 0 < f < m) or (op in ("==", "!=") and
                                                                                 0 < abs(f) < m):
        return None
    return {"<": f < 0, ">=": f >= 0, ">": f > 0, "<=": f <= 0, "==": f == 0, "!=": f != 0}[op]


def both(a, b):
    """a and b, where None (left out) is neither."""
    if a is False or b is False:
        return False
    return None if a is None or b is None else True


@pytest.mark.parametrize(
    "expression, meaning, at",
    [
        ("z <= 3", lambda z, m: split(z - 3, "<=", m), 3.0),
        ("z >= 3", lambda z, m: split(z - 3, ">=", m), 3.0),
        ("z < 3", lambda z, m: split(z - 3, "<", m), 3.0),
        ("z > 3", lambda z, m: split(z - 3, ">", m), 3.0),
        ("z == 3", lambda z, m: split(z - 3, "==", m), 3.0),
        ("z != 3", lambda z, m: split(z - 3, "!=", m), 3.0),
        ("(z >= 2.5) && (z <= 7.25)", lambda z, m: both(split(z - 2.5, ">=", m), split(z - 7.25, "<=", m)), 7.25),
    ],
)
@pytest.mark.parametrize("enumerate_binaries", [True, False])
def test_continuous_comparisons_at_and_beside_the_boundary(expression, meaning, at, enumerate_binaries):
    # the encoder's binary is the comparison's truth, and 1 - it the
    # negation's: the negation of a strict comparison is exact, a strict one
    # holds from its margin on, and a point strictly inside the margin is
    # left out; the margin stays clear of the solver's tolerance (the solver
    # itself decides points half a margin beside the boundary)
    decls = "dvar float z in 0..10;"
    m = strict_margin(at)
    assert m == 1e-4  # the side's 1e-9 is less
    domain = {"z": (at - 2 * m, at - 1.5 * m, at - m / 2, at, at + m / 2, at + 1.5 * m, at + 2 * m, 0.0, 10.0)}
    check_encoder(decls, expression, lambda p: meaning(p["z"], m), domain, enumerate_binaries=enumerate_binaries)


# ---- dense disjunction and conjunction rows (written into the generator's
# own dense matrices): every member has rows, "!=" and strict ones included


def _dense_capture(build, decls=None):
    from logic_harness import Captured
    from ostrel.lp_codegen_sparse import SciPyCSCCodeGenerator
    from ostrel.ostrel_core import _parse
    import numpy as np

    tree, data = _parse((decls or XY) + "\nminimize 0;\nsubject to { x >= 0; }\n")
    gen = SciPyCSCCodeGenerator(tree, data)
    gen.generate_code()
    build(gen)
    n = len(gen.var_names)

    def padded(rows):
        return np.array([list(r) + [0.0] * (n - len(r)) for r in rows]) if rows else None

    return Captured(var_names=list(gen.var_names), A_ub=padded(gen.A_ub), b_ub=list(gen.b_ub), A_eq=padded(gen.A_eq),
                    b_eq=list(gen.b_eq), bounds=[list(b) for b in gen.bounds], integrality=list(gen.integrality))


def _c(op, left, right):
    side = lambda v: {"type": "name", "value": v} if isinstance(v, str) else {"type": "number", "value": v}
    return {"op": op, "left": side(left), "right": side(right)}


@pytest.mark.parametrize(
    "kind, members, meaning",
    [
        ("or", [_c("<=", "x", 1), _c("!=", "y", 2), _c(">", "x", 3)], lambda x, y: x <= 1 or y != 2 or x > 3),
        ("or", [_c("==", "x", 2), _c("<", "y", 1)], lambda x, y: x == 2 or y < 1),
        ("or", [_c(">=", "x", "y")], lambda x, y: x >= y),
        ("and", [_c("!=", "x", 2), _c("<", "y", 3), _c(">=", "x", 1)], lambda x, y: x != 2 and y < 3 and x >= 1),
        ("and", [_c("==", "x", "y"), _c(">", "y", 0)], lambda x, y: x == y and y > 0),
        ("or", [], lambda x, y: True),
    ],
)
def test_dense_rows_are_exact(kind, members, meaning):
    method = "_linearize_or" if kind == "or" else "_expand_and"
    cap = _dense_capture(lambda gen: getattr(gen, method)(members))
    for x in range(5):
        for y in range(5):
            assert feasible(cap, {"x": x, "y": y}) == meaning(x, y), (x, y)


def test_dense_disjunction_members_are_exact_but_a_strict_ones_margin():
    # over floats: f < 0 holds up to -margin, f >= 0 from 0 on, exactly; a
    # point strictly between is left out
    m = 1e-4
    both_sides = _dense_capture(lambda gen: gen._linearize_or([_c("<", "x", 2), _c(">=", "x", 2)]),
                                "dvar float x in 0..3; dvar float y in 0..3;")
    alone = _dense_capture(lambda gen: gen._linearize_or([_c(">=", "x", 2), _c("<=", "y", 0)]),
                           "dvar float x in 0..3; dvar float y in 0..3;")
    for x in (2 - 3 * m, 2 - 1.5 * m, 2 - m / 2, 2 - 0.2 * m, 2.0, 2 + m / 2):
        assert feasible(both_sides, {"x": x, "y": 1.0}) == (x <= 2 - m or x >= 2), x
        assert feasible(alone, {"x": x, "y": 1.0}) == (x >= 2), x


def test_dense_rows_check_their_arguments():
    def bad(gen):
        with pytest.raises(TypeError):
            gen._linearize_or({"op": "<="})
        with pytest.raises(TypeError):
            gen._expand_and([], env=3)

    _dense_capture(bad)


@pytest.mark.parametrize(
    "expression, meaning",
    [
        ("(x <= minl(t, 2)) || (y == t)", lambda x, y, t: x <= min(t, 2) or y == t),
        ("(x >= (t >= 2 ? 3 : 1)) && (y != -t + 4)", lambda x, y, t: x >= (3 if t >= 2 else 1) and y != 4 - t),
    ],
)
def test_operands_keyed_by_their_value_under_each_loop_value(expression, meaning):
    check_encoder(XY, expression, lambda p, env: meaning(p["x"], p["y"], env["t"]), XY_DOMAIN, loop="t in 1..3")


def test_sum_of_comparisons_equal_to_its_count_is_their_conjunction():
    decls = "dvar int x[1..3] in 0..2; dvar int y in 0..1;"
    domain = {"x_1": range(3), "x_2": range(3), "x_3": range(3), "y": range(2)}
    caps = check_encoder(decls, "((sum(i in 1..3) (x[i] >= 1)) == 3) || (y == 1)",
                         lambda p: all(p[f"x_{i}"] >= 1 for i in (1, 2, 3)) or p["y"] == 1, domain)
    assert "# comparison truth var for conjunction of sum-comparisons" in caps[0].generator.scipy_code_lines


def test_unbounded_big_m_is_reported_at_the_constraint(tmp_path):
    # w has no upper bound anywhere: the row w <= 3 under its flag takes the
    # default box, and the user is told where (by the solve, which knows
    # how the answer stands against it)
    model = "dvar int x in 0..4;\ndvar int+ w;\nminimize x;\nsubject to {\n  (w <= 3) || (x <= 1);\n  w >= 0;\n}\n"
    for road, (result, told) in told_on_both_roads(tmp_path, model).items():
        assert result["status"] == "OPTIMAL" and result["objective_value"] == 0, road
        assert told == ["m.mod:5:3: warning: no bound on the form 'w' follows from the declarations or the model's "
                        "linear rows: the big-M of this constraint takes 'w' within 0..1e+06, a box of BIG_M_DEFAULT "
                        "= 1e+06 around what is known of it; the answer is proven not cut by the box"], road
    # an upper end is all the row w >= 3 needs: no default, no warning
    for road, (result, told) in told_on_both_roads(tmp_path, model.replace("w <= 3", "w >= 3")).items():
        assert result["status"] == "OPTIMAL" and not told, road


@pytest.mark.parametrize(
    "expression, meaning",
    [
        ("(x >= 1 + (y >= 3)) || (y == 0)", lambda x, y: x >= 1 + (y >= 3) or y == 0),
        ("(x + (y != 2) + (x == y) == 2) != (y <= 1)", lambda x, y: (x + (y != 2) + (x == y) == 2) != (y <= 1)),
    ],
)
def test_comparisons_whose_sides_hold_truths(expression, meaning):
    check_encoder(XY, expression, lambda p: meaning(p["x"], p["y"]), XY_DOMAIN)
