"""Big-M rows over what users write: ranges up to 1e7, continuous forms with
fractional coefficients, negative domains, and columns bounded only through
rows of several variables. HiGHS decides every point against the meaning
(logic_harness); a point strictly inside a strict comparison's margin is left
out. Then the optima on both roads, the refusal of a big-M the solver cannot
resolve, and the warning where nothing bounds a form."""

import itertools
import json
import logging
from fractions import Fraction as F

import pytest

import ostrel
from logic_harness import check_encoder, check_expression, margin_meaning, optimum_by_enumeration, strict_margin
from model_files import run_cli_solve, write_model
from ostrel import OPLCompiler
from ostrel.ostrel_core import OPLError
from test_solve_road import _both_roads

M7 = 10_000_000


def _domain(ends, anchors, form):
    """Each variable's declared ends, its anchors, and the anchors a margin
    and two margins beside them (within the ends); the comparison's side
    (its constant moved across), which sizes its margin."""
    names = list(ends)
    side = -form({k: 0 for k in names})
    m = strict_margin(side)
    domain = {}
    for k in names:
        a, b = ends[k]
        pts = {a, b}
        for v in anchors.get(k, ()):
            pts.update(p for p in (v - 2 * m, v - m, v - m / 2, v, v + m / 2, v + m, v + 2 * m) if a <= p <= b)
        domain[k] = sorted(pts)
    return domain, side


# (expression, declarations, declared ends, anchors, form, op): the
# expression means form(point) op 0 over continuous columns
CONTINUOUS = [
    ("x >= 0.5", "dvar float x in 0..1000000;", {"x": (0, 1e6)}, {"x": [0.5, 999999.5]},
     lambda p: p["x"] - 0.5, ">="),
    ("0.5*x - 2.5*y <= 1.5", "dvar float x in -3000000..7000000; dvar float y in -5..5;",
     {"x": (-3e6, 7e6), "y": (-5, 5)}, {"x": [3.0, -22.0, 28.0], "y": [0.0]},
     lambda p: 0.5 * p["x"] - 2.5 * p["y"] - 1.5, "<="),
    ("x != 2.5", "dvar float x in -10000000..10000000;", {"x": (-M7, M7)}, {"x": [2.5]},
     lambda p: p["x"] - 2.5, "!="),
    ("x - 0.1*y < -250000.25", "dvar float x in -10000000..0; dvar float y in 0..10000000;",
     {"x": (-M7, 0), "y": (0, M7)}, {"x": [-250000.25, -1250000.25], "y": [1e7]},
     lambda p: p["x"] - 0.1 * p["y"] + 250000.25, "<"),
    ("3.5 == 0.7*x", "dvar float x in -10000000..10000000;", {"x": (-M7, M7)}, {"x": [5.0]},
     lambda p: 3.5 - 0.7 * p["x"], "=="),
    ("x > y", "dvar float x in -10000000..10000000; dvar float y in -10000000..10000000;",
     {"x": (-M7, M7), "y": (-M7, M7)}, {"x": [0.0, 5e6], "y": [0.0, 5e6]},
     lambda p: p["x"] - p["y"], ">"),
]


# enumerate_binaries: every 0/1 completion tried against the rows (no
# solver tolerance); otherwise HiGHS decides
@pytest.mark.parametrize("enumerate_binaries", [True, False])
@pytest.mark.parametrize("expression, decls, ends, anchors, form, op", CONTINUOUS, ids=[c[0] for c in CONTINUOUS])
def test_continuous_comparisons_over_wide_ranges(expression, decls, ends, anchors, form, op, enumerate_binaries):
    domain, side = _domain(ends, anchors, form)
    check_encoder(decls, expression, margin_meaning(form, op, side), domain, enumerate_binaries=enumerate_binaries)


# (expression, declarations, domain, meaning) over integer columns
INTEGER = [
    ("x != 0", "dvar int x in -10000000..10000000;", {"x": [-M7, -1, 0, 1, M7]}, lambda p: p["x"] != 0),
    ("0.25*x + 0.75*y > 1", "dvar int x in -2000000..2000000; dvar int y in -2000000..2000000;",
     {"x": [-2_000_000, 1, 2, 4, 2_000_000], "y": [-2_000_000, 0, 1, 2_000_000]},
     lambda p: 0.25 * p["x"] + 0.75 * p["y"] > 1),
    ("(x >= 9999999) || (y <= -9999999)", "dvar int x in -10000000..10000000; dvar int y in -10000000..10000000;",
     {"x": [-M7, 9_999_998, 9_999_999, M7], "y": [-M7, -9_999_999, -9_999_998, M7]},
     lambda p: p["x"] >= 9_999_999 or p["y"] <= -9_999_999),
]


@pytest.mark.parametrize("enumerate_binaries", [True, False])
@pytest.mark.parametrize("expression, decls, domain, meaning", INTEGER, ids=[c[0] for c in INTEGER])
def test_integer_comparisons_over_wide_ranges(expression, decls, domain, meaning, enumerate_binaries):
    check_encoder(decls, expression, meaning, domain, enumerate_binaries=enumerate_binaries)


# Columns bounded only through rows of several variables, written after the
# logical constraint: the columns not in the domain (y, w, z) stay free for
# the rows to be completed.
ROW_BOUNDED = [
    pytest.param("dvar float+ x; dvar float+ y; dvar float+ w; dvar boolean b;", "(b == 1) => (x <= 0)",
                 "  x <= y + w;\n  y + w <= 5e6;\n",
                 {"x": [0, 1, 999_999, 1_000_001, 4_999_999, 5e6], "b": [0, 1]},
                 lambda p: p["b"] == 0 or p["x"] <= 0, id="upper end through a chain of rows"),
    pytest.param("dvar float x; dvar float y; dvar int k in -3..3;", "(k >= 1) => (x >= -2.5)",
                 "  x - y >= -4e6;\n  y >= -1e6;\n",
                 {"x": [-5e6, -4_999_999, -1_000_001, -2.5, 0, 3e7], "k": [-3, 0, 1, 3]},
                 lambda p: p["k"] < 1 or p["x"] >= -2.5, id="negative lower end through rows"),
    pytest.param("dvar float x; dvar float y in 0..2000000; dvar float z in -3000000..0; dvar boolean b;",
                 "(x >= 4500000) || b", "  x == y - z;\n",
                 {"x": [0, 4_500_000 - 90, 4_500_000 - 45, 4_500_000, 5e6], "b": [0, 1]},
                 lambda p: p["x"] >= 4_500_000 or p["b"] == 1, id="both ends through an equality"),
]


@pytest.mark.parametrize("decls, expression, rows, domain, meaning", ROW_BOUNDED)
def test_columns_bounded_only_by_rows(decls, expression, rows, domain, meaning):
    check_expression(decls, expression, meaning, domain, extra=rows)


# (model, optimum): the same on the script road and the solve road
OPTIMA = [
    ("dvar float x in 0..1000000; maximize x; subject to { (x >= 0.5) + 0 >= 1; }", 1_000_000),
    ("dvar float x in -1000000..0; minimize x; subject to { (x <= -0.5) + 0 >= 1; }", -1_000_000),
    ("dvar int x in -10000000..10000000; maximize x; subject to { x != 10000000; }", 9_999_999),
    ("dvar float+ x; dvar float+ y; dvar float+ w; dvar boolean b; maximize x - b;"
     " subject to { x <= y + w; y + w <= 5e6; (b == 1) => (x <= 0); }", 5e6),
    ("dvar float+ x; dvar float+ y; dvar float+ w; dvar boolean b; maximize x - b;"
     " subject to { (b == 1) => (x <= 0); x <= y + w; y + w <= 5e6; }", 5e6),
    ("dvar float x; dvar float y; dvar boolean b; minimize x + 3*b;"
     " subject to { (b == 0) => (x >= 2.5); x - y >= -4e6; y >= -1e6; }", -5e6 + 3),
]


@pytest.mark.parametrize("model, optimum", OPTIMA)
def test_optima_over_wide_and_row_bounded_ranges(tmp_path, model, optimum):
    path, _ = write_model(tmp_path, model)
    result = _both_roads(__import__("pathlib").Path(path), None)
    assert result["status"] == "OPTIMAL" and result["objective_value"] == pytest.approx(optimum)


# (model, place, the bound to tighten): a big-M beyond what the solver
# resolves is refused where the constraint stands, on both roads
UNRESOLVABLE = [
    ("dvar float x in -1e15..1e15; dvar boolean b; maximize x - b; subject to { (b == 1) => (x <= 0); }",
     "1:75", "x", "-1e+15..1e+15"),
    ("dvar float x in 0..1e16; minimize x; subject to {\n  x != 0;\n}", "2:3", "x", "0..1e+16"),
    ("dvar float+ x; dvar float y in 0..1e16; dvar boolean b; maximize x;\nsubject to {\n  x <= y;\n"
     "  (b == 1) => (x <= 0);\n}", "4:3", "x", "0..1e+16"),
]


@pytest.mark.parametrize("model, place, name, now", UNRESOLVABLE)
def test_big_m_beyond_the_solver_is_refused_at_the_constraint(tmp_path, model, place, name, now):
    with pytest.raises(OPLError) as by_export:
        OPLCompiler().compile_model(model, None)
    with pytest.raises(OPLError) as by_solve:
        ostrel.solve(*write_model(tmp_path, model))
    first = str(by_export.value).split("\n")[0]
    assert first.startswith(f"<model>:{place}: error: this logical constraint needs a big-M of ")
    assert first.endswith(f"tighten the bounds of '{name}' (now {now})")
    assert str(by_solve.value).split("\n")[0] == first.replace("<model>", str(tmp_path / "m.mod"))


def test_default_big_m_is_told_on_the_command_line(tmp_path):
    # y and x have no upper bound anywhere: the implication takes them
    # within the default box, the result keys stay, and stderr says where
    # and how the answer stands
    model = ("dvar float x;\ndvar float y;\ndvar boolean b;\nmaximize y - 2*b;\nsubject to {\n"
             "  (b == 0) => (x <= 3);\n  y <= x;\n}\n")
    path, _ = write_model(tmp_path, model)
    proc = run_cli_solve(tmp_path, path)
    assert proc.returncode == 0, proc.stderr
    assert f"{path}:6:3: warning: no bound on the form 'x' follows from the declarations or the model's linear rows: " \
           "the big-M of this constraint takes 'x' within -1e+06..1e+06, a box of BIG_M_DEFAULT = 1e+06 around what " \
           "is known of it; the model is unbounded: the answer's branch has no least objective without the rows " \
           "it lets off" in proc.stderr
    assert "(b == 0) => (x <= 3);\n  ^" in proc.stderr
    # (with b = 1, x and y grow without end: the answer's branch, without
    # the row that b lets off, says so)
    assert '"status": "UNBOUNDED"' in proc.stdout


# Declared ranges far wider than the rows allow (1e6, 1e7, or none at all),
# variables defined by equalities of others, bounds that only a later row
# gives, maxl / minl inside implications: (model, true domains, meaning,
# objective, maximize). The optimum is found by enumerating every point of
# the true domains; both roads must answer it, and say nothing.
NARROWED = [
    pytest.param(
        "dvar int x1 in -1..0; dvar boolean x2; dvar int x3; dvar int x4 in -10000000..10000000;\n"
        "maximize x4 - x3 + 2*x2;\nsubject to {\n  x3 == 1 - x1 - 2*x2;\n  x4 <= 2 + 2*x1/3;\n"
        "  x4 >= 1 + 2*x1/3;\n  x2 == ((x4 + 4*x3 <= 1) => (x1 == -1));\n}\n",
        {"x1": [-1, 0], "x2": [0, 1], "x4": range(-5, 6)},
        lambda p: (p["x4"] <= 2 + F(2 * p["x1"], 3) and p["x4"] >= 1 + F(2 * p["x1"], 3)
                   and p["x2"] == int(not (p["x4"] + 4 * (1 - p["x1"] - 2 * p["x2"]) <= 1) or p["x1"] == -1)),
        lambda p: p["x4"] - (1 - p["x1"] - 2 * p["x2"]) + 2 * p["x2"], True, id="1e7 range, rows give 1..2"),
    pytest.param(
        "dvar int x2;\ndvar int x4 in -3..3;\ndvar boolean b;\nmaximize x2 + x4 - 3*b;\nsubject to {\n"
        "  (b == 0) => (maxl(x2 + 1, x4 + 2, -1) >= 1.5);\n  (maxl(x2 + 1, x4 + 2, -1) - x2 <= 1) => (b == 1);\n"
        "  x2 > -4;\n  2*x2 <= 10.5;\n}\n",
        {"x2": range(-8, 9), "x4": range(-3, 4), "b": [0, 1]},
        lambda p: (p["x2"] > -4 and 2 * p["x2"] <= 10.5
                   and (p["b"] == 1 or max(p["x2"] + 1, p["x4"] + 2, -1) >= 1.5)
                   and (max(p["x2"] + 1, p["x4"] + 2, -1) - p["x2"] > 1 or p["b"] == 1)),
        lambda p: p["x2"] + p["x4"] - 3 * p["b"], True, id="maxl before the rows that bound it"),
    pytest.param(
        "dvar int p in -10000000..10000000;\ndvar int q;\ndvar boolean w;\nminimize p + q - 4*w;\n"
        "subject to {\n  (w == 1) => (minl(p - 1, q + 2) >= 3);\n  (maxl(p, q) <= 2) || (p + q >= 9);\n"
        "  p >= -5;\n  p <= 6;\n  q >= -4;\n  q <= 5;\n}\n",
        {"p": range(-8, 9), "q": range(-8, 9), "w": [0, 1]},
        lambda p: (-5 <= p["p"] <= 6 and -4 <= p["q"] <= 5
                   and (p["w"] == 0 or min(p["p"] - 1, p["q"] + 2) >= 3)
                   and (max(p["p"], p["q"]) <= 2 or p["p"] + p["q"] >= 9)),
        lambda p: p["p"] + p["q"] - 4 * p["w"], False, id="minl and maxl over ranges only later rows give"),
    pytest.param(
        "dvar int a in -1000000..1000000;\ndvar int b in -1000000..1000000;\ndvar int s in -10000000..10000000;\n"
        "dvar boolean z;\nmaximize s + 3*z;\nsubject to {\n  (a - b != 1) => (s < 2);\n"
        "  (z == 1) => (0.5*s + 0.25*a <= -1);\n  s == a + 2*b;\n  a <= 4;\n  a >= -2;\n  b <= 3;\n  b >= -3;\n}\n",
        {"a": range(-3, 6), "b": range(-4, 5), "z": [0, 1]},
        lambda p: (-2 <= p["a"] <= 4 and -3 <= p["b"] <= 3 and (p["a"] - p["b"] == 1 or p["a"] + 2 * p["b"] < 2)
                   and (p["z"] == 0 or F(p["a"] + 2 * p["b"], 2) + F(p["a"], 4) <= -1)),
        lambda p: p["a"] + 2 * p["b"] + 3 * p["z"], True, id="a sum defined by an equality, 1e7 declared"),
    pytest.param(
        "dvar float y in -1000000..1000000;\ndvar int k in 0..5;\nmaximize k;\nsubject to {\n"
        "  (y > 1) => (k <= 3);\n  y == 0.5*k;\n}\n",
        {"k": range(0, 6)}, lambda p: not (p["k"] / 2 > 1) or p["k"] <= 3, lambda p: p["k"], True,
        id="strict float form defined by an equality, 1e6 declared"),
    pytest.param(
        "dvar boolean c;\ndvar boolean d;\ndvar int x in -10000000..10000000;\nmaximize 3*d + x;\nsubject to {\n"
        "  (d == 1) => (x <= -4);\n  (c == 1) => (x <= -2);\n  (c == 0) => (x <= -3);\n  (c == 1) => (x >= -5);\n"
        "  (c == 0) => (x >= -4);\n}\n",
        {"c": [0, 1], "d": [0, 1], "x": range(-8, 3)},
        lambda p: ((p["d"] == 0 or p["x"] <= -4) and (-5 <= p["x"] <= -2 if p["c"] else -4 <= p["x"] <= -3)),
        lambda p: 3 * p["d"] + p["x"], True, id="bounds that hold whichever value a binary takes"),
]


@pytest.mark.parametrize("model, domains, holds, objective, maximize", NARROWED)
def test_optima_over_ranges_the_rows_narrow(tmp_path, caplog, model, domains, holds, objective, maximize):
    status, best = optimum_by_enumeration(domains, holds, objective, maximize)
    path, _ = write_model(tmp_path, model)
    with caplog.at_level(logging.WARNING, logger="ostrel"):
        result = _both_roads(__import__("pathlib").Path(path), None)
    assert [r.getMessage() for r in caplog.records if r.levelno >= logging.WARNING] == []
    assert result["status"] == status
    if best is not None:
        assert result["objective_value"] == pytest.approx(float(best), abs=1e-6)


def test_plain_strict_row_keeps_a_small_margin_over_a_wide_range(tmp_path):
    # -x3 + x4 > 3 is a plain row: its infimum -1.75 (x2 = -5, x3 = 4.75) is
    # approached within the fixed margin, whatever x2's declared range
    model = ("dvar int x2 in -1000000..1000000; dvar float x3; dvar float x4 in -7..8; minimize x4 - 2*x3;"
             " subject to { x3 + 0.75*x2 == 1; -x3 + x4 > 3; }")
    path, _ = write_model(tmp_path, model)
    result = _both_roads(__import__("pathlib").Path(path), None)
    assert result["status"] == "OPTIMAL"
    assert -1.75 < result["objective_value"] <= -1.75 + 1e-3


def test_a_strict_margin_is_the_comparisons_own_and_told_where_the_answer_lies_at_it(tmp_path):
    # x is held by nothing but its declaration (M = 1e7 under the
    # implication), yet the strict comparison's margin is that of its side,
    # 3: 1e-4. The supremum, approached as x nears 3, lies inside the margin:
    # the answer is sought there (the margin narrowed a thousandfold), and
    # where that is not within HiGHS's gap of the supremum, stderr says so
    model = ("dvar float x in -10000000..10000000;\ndvar boolean b;\nmaximize 1000000*x - 3000000 - 20000000000000*b;\n"
             "subject to {\n  (b == 0) => (x < 3);\n}\n")
    path, _ = write_model(tmp_path, model)
    proc = run_cli_solve(tmp_path, path)
    assert proc.returncode == 0, proc.stderr
    assert json.loads(proc.stdout)["objective_value"] == pytest.approx(-0.1, abs=1e-6)
    assert f"{path}:5:3: warning: the answer lies at or within the margin (0.0001) of a strict comparison of this " \
           "constraint" in proc.stderr
    # within the gap of the supremum, or away from the margin, nothing is said
    for other in (model.replace("1000000*x - 3000000", "x - 3"), model.replace("- 20000000000000*b", "- b")):
        path, _ = write_model(tmp_path, other, name="n.mod")
        proc = run_cli_solve(tmp_path, path)
        assert proc.returncode == 0 and "warning" not in proc.stderr, proc.stderr
