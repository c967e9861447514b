"""Random logical models against the enumeration of every point
(random_logic, random_logic_check): a fixed sample on both roads, a sample
of the shapes at the edges (truths beside their bounds, decimal
coefficients), and three small models whose declared ranges are far wider
than their rows allow."""

from fractions import Fraction

import pytest

import random_logic
import random_forms
import random_rows
from random_logic_check import agrees, classify, export_road, run, solve_road, summarize, untrue, untrue_refusal

SAMPLE = [f"pytest:{i}" for i in range(200)]


# (model, expected answer); each answer worked by hand and checked by the
# enumerations below
PUBLISHED = {
    # feasible only at x1 = -1, x2 = 1, x3 = 0, x4 = 1 (x4 is 1..2 by its rows)
    "defined_and_row_bounded": (
        "dvar int x1 in -1..0;\ndvar boolean x2;\ndvar int x3;\ndvar int x4 in -10000000..10000000;\n"
        "subject to {\n  x3 == 1 - x1 - 2*x2;\n  x4 <= 2 + 2*x1/3;\n  x4 >= 1 + 2*x1/3;\n"
        "  x2 == ((x4 + 4*x3 <= 1) => (x1 == -1));\n}\n",
        {"status": "OPTIMAL", "objective": Fraction(0), "approached": False}),
    # -1.75 approached from above at x2 = -5, x3 = 4.75 (x4 > 7.75)
    "plain_strict_row": (
        "dvar int x2 in -1000000..1000000; dvar float x3; dvar float x4 in -7..8; minimize x4 - 2*x3;\n"
        "subject to { x3 + 0.75*x2 == 1; -x3 + x4 > 3; }\n",
        {"status": "OPTIMAL", "objective": Fraction(-7, 4), "approached": True}),
    # x2 in -3..5 by rows written after the maxl: -3 at x2 = -3, x4 = 0, b = 0;
    # no form here lacks a bound
    "maxl_then_bounds": (
        "dvar int x2;\ndvar int x4 in -3..3;\ndvar boolean b;\nminimize x2 + x4 + 4*b;\nsubject to {\n"
        "  (b == 0) => (maxl(x2 + 1, x4 + 2, -1) >= 1.5);\n  x2 > -4;\n  2*x2 <= 10.5;\n}\n",
        {"status": "OPTIMAL", "objective": Fraction(-3), "approached": False}),
}


def test_the_published_answers_are_the_enumerations():
    # x4 beyond 0..2 breaks its rows (x1 is -1 or 0)
    case1 = [(x1, x2, x4) for x1 in (-1, 0) for x2 in (0, 1) for x4 in range(-1, 4)
             if 1 + Fraction(2 * x1, 3) <= x4 <= 2 + Fraction(2 * x1, 3)
             and x2 == int(not (x4 + 4 * (1 - x1 - 2 * x2) <= 1) or x1 == -1)]
    assert case1 == [(-1, 1, 1)]
    # x4 > 3 + x3 and x4 <= 8 need x3 < 5, i.e. x2 >= -5; the objective is
    # above 3 - x3 = 2 + 0.75*x2 (where x4 = 3 + x3 >= -7) and at least
    # -7 - 2*x3 otherwise, both least at x2 = -5 over x2 >= -5
    ends = []
    for x2 in range(-5, 1000):
        x3 = 1 - Fraction(3, 4) * x2
        lo = max(Fraction(-7), 3 + x3)
        if lo < 8:
            ends.append((lo - 2 * x3, lo == 3 + x3))
    assert min(ends) == (Fraction(-7, 4), True)
    case3 = min(x2 + x4 + 4 * b for x2 in range(-3, 6) for x4 in range(-3, 4) for b in (0, 1)
                if b == 1 or max(x2 + 1, x4 + 2, -1) >= 1.5)
    assert case3 == -3


@pytest.mark.parametrize("name", list(PUBLISHED))
def test_published_models_on_both_roads(tmp_path, name):
    model, expected = PUBLISHED[name]
    sense = "minimize" if "minimize" in model else None
    allowance = random_logic.STRICT_ALLOWANCE if expected["approached"] else 0
    for road, got in (("solve", solve_road(model, tmp_path)), ("export", export_road(model))):
        assert agrees(expected, got, True, allowance, sense), (road, got)
        assert not untrue(got) and not untrue_refusal(got), (road, got)


@pytest.fixture(scope="module")
def sample():
    return run(SAMPLE, workers=2, confirm_wrong=False)


def test_no_random_model_is_answered_wrongly_in_silence(sample):
    wrong = [(r["seed"], r["classes"], r["text"], r["expected"]) for r in sample if r["class"] in ("wrong", "error")]
    assert not wrong, (summarize(sample)[0], wrong[:3])


def test_no_random_model_is_told_that_a_bounded_form_has_no_bound_or_needs_a_huge_big_m(sample):
    told = [(r["seed"], r["got"]["solve"]) for r in sample if r["untrue_warning"] or r["untrue_refusal"]]
    assert not told, told[:3]


def test_the_sample_is_reproducible_small_and_mostly_feasible():
    models = [random_logic.generate(s) for s in SAMPLE]
    assert [m.text() for m in models[:20]] == [random_logic.generate(s).text() for s in SAMPLE[:20]]
    answers = [m.solve_by_enumeration() for m in models]
    assert all(len(list(m.points())) <= random_logic.MAX_POINTS for m in models)
    assert sum(a["status"] == "OPTIMAL" for a in answers) > 0.8 * len(models)
    assert any(a.get("approached") for a in answers)


# Models at the edges (random_logic.generate_edges): floats pinned beside
# the bounds of comparisons used as truths, integer forms with coefficients
# of 5 to 9 decimals.
EDGE_SAMPLE = [f"pytest:{i}" for i in range(150)]


@pytest.fixture(scope="module")
def edge_sample():
    return run([f"edges:{s}" for s in EDGE_SAMPLE], workers=2, confirm_wrong=False)


def test_no_model_at_the_edges_is_answered_wrongly_in_silence(edge_sample):
    wrong = [(r["seed"], r["classes"], r["text"], r["expected"]) for r in edge_sample
             if r["class"] in ("wrong", "error")]
    assert not wrong, (summarize(edge_sample)[0], wrong[:3])


def test_the_edge_sample_pins_values_within_the_margin():
    # many comparisons of the sample have a pinned value strictly inside the
    # margin on the side where a strict comparison holds (a point the
    # encoding leaves out, which the answer must reach anyway or warn of),
    # and many are not
    m = random_logic.MARGIN
    within = beside = 0
    for seed in EDGE_SAMPLE:
        model = random_logic.generate_edges(seed)
        p = next(model.points())
        for a in (t for _, t in model.truths if isinstance(t, random_logic.EdgeCmp) and t.form):
            d = a.left.ev(p) - a.right.ev(p)
            left_out = {"<": -m < d < 0, ">=": -m < d < 0, ">": 0 < d < m, "<=": 0 < d < m,
                        "==": 0 < abs(d) < m, "!=": 0 < abs(d) < m}[a.op]
            within += left_out
            beside += not left_out
    assert within > 20 and beside > 20


@pytest.mark.parametrize("got, cls", [
    ({"status": "OPTIMAL", "objective": -3.0, "warnings": []}, "exact"),
    ({"status": "OPTIMAL", "objective": -2.9999, "warnings": []}, "exact"),  # within HiGHS's gap
    ({"status": "OPTIMAL", "objective": -2.0, "warnings": []}, "wrong"),
    ({"status": "INFEASIBLE", "objective": None, "warnings": []}, "wrong"),
    ({"status": "INFEASIBLE", "objective": None, "warnings": ["m.mod:3:3: warning: ..."]}, "warned"),
    ({"status": "ERROR", "objective": None, "warnings": []}, "wrong"),  # HiGHS's "Model error" alone
    ({"refused": "m.mod:3:3: error: ...", "warnings": []}, "refused"),
])
def test_answers_are_classed(got, cls):
    assert classify({"status": "OPTIMAL", "objective": Fraction(-3), "approached": False}, got, True, 0,
                    "minimize") == cls


def test_the_sample_holds_written_constants_and_filtered_and_or_none_refused(sample):
    # the shapes of random_logic.written_constants_and_filters: constants
    # that cancel as written (in doubles, or as exact integers), and / or
    # with % filters, also in a loop whose filter they use; none is refused
    # (an 'abs' the grammar refuses may stand beside them)
    mine = [r for r in sample if "range R = 1..4;" in r["text"]]
    texts = "\n".join(r["text"] for r in mine)
    for shape in ("(big - 9007199254740992 - 1) + (", "(1e15 + 0.3) - (1e15 + 0.3) + (", "% 2 == 1) (",
                  "forall(i in R: "):
        assert shape in texts, shape
    refused = [(r["seed"], r["got"]["solve"].get("refused")) for r in mine
               if r["class"] == "refused" and "'abs'" not in str(r["got"]["solve"].get("refused"))]
    assert not refused, refused[:3]


# Plain rows over integer columns near their exact edges (random_rows):
# sides just off an integer, constants on both sides, one column written
# twice, /3 coefficients, rows under truths, fractional ends of integer
# columns, and integers near 2^63 from the model or the data (a located
# refusal where a step passes 64 bits).
ROW_SAMPLE = [f"pytest:{i}" for i in range(300)]


@pytest.fixture(scope="module")
def row_sample():
    return run([f"rows:{s}" for s in ROW_SAMPLE], workers=2, confirm_wrong=False)


def test_no_model_of_rows_over_integers_is_answered_wrongly_in_silence(row_sample):
    wrong = [(r["seed"], r["classes"], r["text"], r.get("data"), r["expected"]) for r in row_sample
             if r["class"] in ("wrong", "error")]
    assert not wrong, (summarize(row_sample)[0], wrong[:3])


def test_rows_with_integers_beyond_64_bits_are_refused_where_written_and_only_those(row_sample):
    big = [r for r in row_sample if "int v1 = " in r["text"]]
    over = [r for r in big if r["expected"]["status"] == "REFUSED"]
    within = [r for r in big if r["expected"]["status"] != "REFUSED"]
    assert over and within and any(r["data"] for r in over)
    assert [(r["seed"], r["got"]) for r in over if r["class"] != "exact"] == []
    assert [(r["seed"], r["got"]) for r in within if any("refused" in g for g in r["got"].values())] == []


def test_the_row_sample_holds_every_shape():
    shapes = {c.shape for s in ROW_SAMPLE for c in random_rows.generate_rows(s).constraints}
    assert shapes >= {"off", "const", "merged", "thirds", "frac_truth", "bound", "big", "truth:off", "truth:const",
                      "truth:merged", "truth:thirds"}
    texts = "\n".join(random_rows.generate_rows(s).text() for s in ROW_SAMPLE)
    for shape in ("forall(i in R) ", "9999999", "0000001", "/3", "int v1 = ...;", "dvar int x1 in -0.7..",
                  "x1 + (v1 - 5)"):
        assert shape in texts, shape
    models = [random_rows.generate_rows(s) for s in ROW_SAMPLE]
    assert sum(m.solve_by_enumeration()["status"] == "OPTIMAL" for m in models) > 0.6 * len(models)


@pytest.mark.parametrize("got, cls", [
    ({"refused": "m.mod:5:3: error: integer overflow in '+': ...", "warnings": []}, "exact"),
    ({"refused": "integer overflow", "warnings": []}, "wrong"),  # says not where
    ({"status": "OPTIMAL", "objective": 0.0, "warnings": []}, "wrong"),
    ({"status": "INFEASIBLE", "objective": None, "warnings": ["m.mod:5:3: warning: ..."]}, "warned"),
])
def test_a_model_beyond_64_bits_is_exact_only_when_refused_with_its_place(got, cls):
    assert classify({"status": "REFUSED", "overflow": "v + 1"}, got, True, 0, "minimize") == cls


# Linear forms whose numbers need exact arithmetic on their way to the
# solver (random_forms): rows whose columns cancel, zero coefficients from the
# data, constants past 16 digits, truths as 0/1 values beside constants,
# integers near 2^53 in sums, brackets and dexprs, coefficients of 1e15.
FORM_SAMPLE = [f"pytest:{i}" for i in range(200)]


@pytest.fixture(scope="module")
def form_sample():
    return run([f"forms:{s}" for s in FORM_SAMPLE], workers=2, confirm_wrong=False)


def test_no_model_of_exact_forms_is_answered_wrongly_in_silence(form_sample):
    wrong = [(r["seed"], r["classes"], r["text"], r.get("data"), r["expected"]) for r in form_sample
             if r["class"] in ("wrong", "error")]
    assert not wrong, (summarize(form_sample)[0], wrong[:3])
    # refusals are the located ones of coefficients the solver does not take
    refused = [r["got"]["solve"].get("refused") for r in form_sample if r["class"] == "refused"]
    assert all("is 1e15 or more, which the solver does not take" in str(t) for t in refused), refused[:3]


def test_the_form_sample_holds_every_shape():
    models = [random_forms.generate_forms(s) for s in FORM_SAMPLE]
    shapes = {c.shape for m in models for c in m.constraints}
    assert shapes >= set(random_forms.SHAPES) - {"truth01"} and any(m.truths for m in models)
    texts = "\n".join(m.text() for m in models)
    for shape in ("0.1*x", "div", "1e-16", "*(0.", "sum(i in 1..", "dexpr float", "1e15*", "2e15*"):
        assert shape in texts, shape
    assert sum(m.solve_by_enumeration()["status"] == "OPTIMAL" for m in models) > 0.5 * len(models)


# Integers a double cannot hold where they meet columns, and truths with
# coefficients past the solver's limit (random_forms.generate_wide):
# coefficients past 2^53 that cancel, integer constants near 2^63 beside
# float columns (refused at the step past 64 bits, or exact), comparisons
# of 1e15 coefficients counted as 0/1 values.
WIDE_SAMPLE = [f"pytest:{i}" for i in range(150)]


def test_no_model_of_wide_integers_is_answered_wrongly_in_silence():
    records = run([f"wide:{s}" for s in WIDE_SAMPLE], workers=2, confirm_wrong=False)
    wrong = [(r["seed"], r["classes"], r["text"], r.get("data"), r["expected"]) for r in records
             if r["class"] in ("wrong", "error")]
    assert not wrong, (summarize(records)[0], wrong[:3])
    models = [random_forms.generate_wide(s) for s in WIDE_SAMPLE]
    assert {c.shape for m in models for c in m.constraints} == set(random_forms.WIDE_SHAPES)
    by_seed = {r["seed"]: r for r in records}
    refusals = [by_seed[f"wide:{s}"] for s, m in zip(WIDE_SAMPLE, models) if m.overflow]
    assert refusals and all(r["class"] == "exact" for r in refusals)
