"""Big-M rows over what users write: ranges up to 1e7, continuous forms with
fractional coefficients, negative domains, and columns bounded only through
rows of several variables. HiGHS decides every point against the meaning
(logic_harness); a point strictly inside a strict comparison's margin is left
out. Then the optima on both roads, the refusal of a big-M the solver cannot
resolve, and the warning where nothing bounds a form."""

import itertools

import pytest

import ostrel
from logic_harness import check_encoder, check_expression, margin_meaning, strict_margin
from model_files import run_cli_solve, write_model
from ostrel import OPLCompiler
from ostrel.ostrel_core import OPLError
from test_solve_road import _both_roads

M7 = 10_000_000


def _domain(ends, anchors, form):
    """Each variable's declared ends, its anchors, and the anchors a margin
    and two margins beside them (within the ends); the form's range over the
    ends."""
    names = list(ends)
    values = [form(dict(zip(names, corner))) for corner in itertools.product(*(ends[k] for k in names))]
    lo, hi = min(values), max(values)
    m = strict_margin(lo, hi)
    domain = {}
    for k in names:
        a, b = ends[k]
        pts = {a, b}
        for v in anchors.get(k, ()):
            pts.update(p for p in (v - 2 * m, v - m, v, v + m, v + 2 * m) if a <= p <= b)
        domain[k] = sorted(pts)
    return domain, lo, hi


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
    domain, lo, hi = _domain(ends, anchors, form)
    check_encoder(decls, expression, margin_meaning(form, op, lo, hi), domain, enumerate_binaries=enumerate_binaries)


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
    # y and x have no upper bound anywhere: the implication takes
    # BIG_M_DEFAULT, the result keys stay, and stderr says where
    model = ("dvar float x;\ndvar float y;\ndvar boolean b;\nmaximize y - 2*b;\nsubject to {\n"
             "  (b == 0) => (x <= 3);\n  y <= x;\n}\n")
    path, _ = write_model(tmp_path, model)
    proc = run_cli_solve(tmp_path, path)
    assert proc.returncode == 0, proc.stderr
    assert f"{path}:6:3: warning: no bound on the form 'x' follows from the declarations or the model's linear rows: " \
           "this constraint uses BIG_M_DEFAULT = 1e+06" in proc.stderr
    assert "(b == 0) => (x <= 3);\n  ^" in proc.stderr
    assert '"status": "OPTIMAL"' in proc.stdout
