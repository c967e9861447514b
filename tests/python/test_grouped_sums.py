"""Sums over a tuple set filtered by one field (`sum(r in Routes : r.p == p)`)
visit the members grouped by that field. The rows must be those of the plain
road: the same filter written so that it is not grouped (`&& true`) must give
the same matrices, term for term, and the same errors."""
import numpy as np
import pytest

from logic_harness import capture
from model_files import first_error_line, solve_optimal

ROUTES = """
tuple route { int p; string c; float cost; }
{route} Routes = {<1, "a", 2>, <2, "b", 3>, <1, "b", 1.5>, <3, "a", 4>, <2, "a", 1>, <1, "a", 2.5>};
{string} Cities = {"a", "b", "z"};
dvar float+ x[Routes];
"""

# (constraint block with {F} standing for the filter, filter) pairs: field on
# either side, outer side a loop value, a text, a computed value, a number
# matching an integer field as a float, and an empty group (a text no member
# has; a text field against a number is a type error, below).
CASES = [
    ("forall(p in 1..4) sum(r in Routes : {F}) r.cost * x[r] <= 10 * p;", "r.p == p"),
    ("forall(p in 1..4) sum(r in Routes : {F}) x[r] >= 1;", "p == r.p"),
    ("forall(c in Cities) sum(r in Routes : {F}) x[r] <= 7;", "r.c == c"),
    ("forall(p in 1..2) sum(r in Routes : {F}) (r.cost + p) * x[r] >= 2;", "r.p == 3 - p"),
    ("sum(r in Routes : {F}) x[r] == 4;", "r.p == 2.0"),
    ("sum(r in Routes : {F}) x[r] <= 4;", "r.cost == 1.5"),
    ("sum(r in Routes : {F}) x[r] <= 4;", "r.c == \"q\""),
    ("sum(r in Routes : {F}) x[r] <= 4; sum(r in Routes : {F}) x[r] >= 1;", "r.c == \"a\""),
    ("forall(p in 1..3) sum(r in Routes : {F}) 2 * x[r] + sum(r in Routes : {F}) x[r] <= p;", "r.p == p"),
]


def model(block, condition):
    return ROUTES + "minimize sum(r in Routes) r.cost * x[r];\nsubject to {\n" + block.replace("{F}", condition) + "\n}\n"


@pytest.mark.parametrize("block, condition", CASES)
def test_grouped_sums_write_the_rows_of_the_plain_road(block, condition):
    grouped = capture(model(block, condition))
    plain = capture(model(block, f"({condition}) && true"))
    assert grouped.var_names == plain.var_names
    for name in ("A_ub", "A_eq"):
        a, b = getattr(grouped, name), getattr(plain, name)
        assert (a is None) == (b is None)
        if a is not None:
            assert a.shape == b.shape and np.array_equal(a.toarray(), b.toarray())
            assert np.array_equal(a.indices, b.indices) and np.array_equal(a.data, b.data)
    for name in ("b_ub", "b_eq"):
        assert list(getattr(grouped, name) or []) == list(getattr(plain, name) or [])


def test_a_grouped_sum_solves_the_routes_model(tmp_path):
    # every origin ships at most its supply, every city gets its demand
    text = ROUTES + """
    int Supply[1..3] = [5, 5, 5];
    float Demand[Cities] = [4, 3, 0];
    minimize sum(r in Routes) r.cost * x[r];
    subject to {
      forall(p in 1..3) sum(r in Routes : r.p == p) x[r] <= Supply[p];
      forall(c in Cities) sum(r in Routes : r.c == c) x[r] >= Demand[c];
    }
    """
    # a: 4 from origin 2 at cost 1; b: 3 from origin 1 at cost 1.5
    assert solve_optimal(tmp_path, text) == pytest.approx(4 * 1 + 3 * 1.5)


def test_a_grouped_sum_reports_the_errors_of_the_plain_road(tmp_path):
    block = "forall(p in 1..2) sum(r in Routes : {F}) x[r] <= 1;"
    for condition in ("r.p == q", "r.q == p", "r.c == p"):
        grouped = first_error_line(tmp_path, model(block, condition))
        plain = first_error_line(tmp_path, model(block, f"({condition}) && true"))
        assert grouped.split("error:")[1] == plain.split("error:")[1]
