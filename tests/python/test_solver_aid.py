"""The solver process's native checks (ostrel._solver_aid) decide exactly
what the solve steps' own array code decides (the common outcome of the
certificate, the wide spans, linprog's check of an answer), on random rows
that sit on either side of every tolerance, and the solver process loads
them."""

import math
import os
from pathlib import Path

import numpy as np
import pytest

import ostrel
import ostrel._solver_aid as aid
import ostrel.milp_steps as steps

CHECK_TOLERANCE = math.sqrt(1e-9) * 10  # linprog's, for its check of an answer
USER_MODELS = Path(__file__).parent / "user_models"


def random_rows(rng):
    """A model with rows in compressed form, a point, and sides that the
    point holds exactly, nearly, or misses by a little (scaled up to 1e16,
    with fractional and whole coefficients, integer and continuous
    columns)."""
    n, m = int(rng.integers(1, 7)), int(rng.integers(0, 6))
    m_ub = int(rng.integers(0, m + 1))
    scale = 10.0 ** int(rng.integers(-3, 17))
    dense = np.where(rng.random((m, n)) < 0.5, rng.integers(-9, 10, (m, n)).astype(float), rng.normal(0, 5, (m, n)))
    dense = np.where(rng.random((m, n)) < 0.6, dense * (scale if rng.random() < 0.3 else 1.0), 0.0)
    start, index, value = [0], [], []
    for i in range(m):
        for j in np.flatnonzero(dense[i]):
            index.append(int(j))
            value.append(dense[i, j])
        start.append(len(index))
    integer = (rng.random(n) < 0.6).astype(np.int32)
    point = np.where(integer == 1, rng.integers(-3, 4, n).astype(float), rng.normal(0, 3, n))
    if rng.random() < 0.2:
        point = point * scale
    activity = dense @ point
    miss = rng.normal(0, 1e-6, m) * (1 + np.abs(activity)) * 10.0 ** rng.integers(-4, 2, m)
    side = activity + np.where(rng.random(m) < 0.5, 0.0, miss)
    side = np.where(rng.random(m) < 0.3, np.round(side), side)
    model = steps.MilpModel(rng.normal(0, 1, n) * 10.0 ** rng.integers(0, 5, n), 0.0, np.full(n, -np.inf),
                            np.full(n, np.inf), integer, np.array(start), np.array(index, dtype=np.int64),
                            np.array(value, dtype=float), m_ub, side)
    return model, point


def holds_beyond_doubt(problem, point):
    """The certificate's common outcome as the steps' arrays find it."""
    if len(problem.side) == 0:
        return True
    with np.errstate(invalid="ignore"):
        gap, tolerance, error = steps.milp_row_gaps(problem, point)
        return not (gap > tolerance - error).any()


def test_rows_hold_and_wide_spans_agree_with_the_steps_arrays():
    rng = np.random.default_rng(20261216)
    outcomes = set()
    for _ in range(4000):
        model, point = random_rows(rng)
        problem = steps.MilpProblem(model, model.value, model.side, model.lower, model.upper)
        holds = holds_beyond_doubt(problem, point)
        assert aid.rows_hold(model.value, point, model.index, model.start, model.integer, model.side, model.m_ub,
                             steps.MILP_ROW_TOLERANCE) == holds
        if holds:
            assert steps.milp_broken(problem, point) == {}
        assert aid.spans_wide(model.c, model.value, model.start, steps.MILP_WIDE_SPAN) == steps.milp_wide(problem)
        outcomes.add(holds)
    assert outcomes == {True, False}


@pytest.mark.parametrize("case", [
    # (values, point, integer, side, m_ub): rows at the edges of doubles
    ([2.0 ** 52, 1.0], [1.0, 1.0], [1, 1], [2.0 ** 52 + 1], 0),  # past 2^52: not exact, within its rounding
    ([1.0], [np.nan], [0], [1.0], 1),  # a NaN point decides nothing
    ([0.5], [3.0], [1], [1.5], 1),  # a fractional coefficient on an integer column
    ([0.5], [3.0], [1], [1.5 + 8 * 2.0 ** -52], 1),  # within the rounding its two terms and side may carry
    ([0.5], [3.0], [1], [1.5 + 10 * 2.0 ** -52], 1),  # beyond it
    ([1.0], [-0.0], [1], [0.0], 0),  # signed zeros
    ([1.0], [np.inf], [0], [np.inf], 1),
])
def test_rows_at_the_edges_of_doubles(case):
    values, point, integer, side, m_ub = case
    model = steps.MilpModel(np.ones(len(point)), 0.0, np.full(len(point), -np.inf), np.full(len(point), np.inf),
                            integer, np.array([0, len(values)]), np.arange(len(values), dtype=np.int64),
                            np.array(values), m_ub, np.array(side))
    point = np.array(point)
    problem = steps.MilpProblem(model, model.value, model.side, model.lower, model.upper)
    holds = holds_beyond_doubt(problem, point)
    assert aid.rows_hold(model.value, point, model.index, model.start, model.integer, model.side, model.m_ub,
                         steps.MILP_ROW_TOLERANCE) == holds


def test_an_answer_within_its_bounds_and_rows_as_linprog_checks_it():
    rng = np.random.default_rng(7)
    T = CHECK_TOLERANCE

    def some(k):
        v, r = rng.normal(0, 1, k), rng.random(k)
        return np.select([r < 0.1, r < 0.2, r < 0.3], [np.nan, np.inf, -np.inf], v)

    seen = set()
    for _ in range(4000):
        n, m = int(rng.integers(0, 5)), int(rng.integers(0, 5))
        m_ub = int(rng.integers(0, m + 1))
        lower, upper, row_upper = some(n), some(n), some(m)
        x = np.where(rng.random(n) < 0.5, lower + rng.choice([-2 * T, -T / 2, 0, T / 2, 2 * T], n), some(n))
        row_value = row_upper + rng.choice([-2 * T, -T / 2, 0.0, T / 2, 2 * T, np.nan], m)
        fun = float(rng.choice([1.0, np.nan]))
        with np.errstate(invalid="ignore"):
            residual = row_upper - row_value
            expected = not (fun != fun or np.isnan(x).any() or np.isnan(residual).any()) and bool(
                ((x >= lower - T) & (x <= upper + T)).all() and not (residual[:m_ub] < -T).any()
                and not (np.abs(residual[m_ub:]) > T).any())
        assert aid.answer_within(x, fun, lower, upper, row_upper, row_value, m_ub, T) == expected
        seen.add(expected)
    assert seen == {True, False}


@pytest.mark.parametrize("bad", [np.nan, np.inf, -np.inf, None])
def test_all_finite(bad):
    arrays = [np.ones(3), np.zeros(0), np.arange(4.0)]
    if bad is not None:
        arrays[2][1] = bad
    assert aid.all_finite(*arrays) == (bad is None)


def test_arrays_that_do_not_match_are_refused():
    with pytest.raises(IndexError):
        aid.rows_hold(np.ones(1), np.ones(1), np.array([3]), np.array([0, 1]), np.ones(1, bool), np.ones(1), 1, 1e-6)
    with pytest.raises(ValueError):
        aid.rows_hold(np.ones(1), np.ones(1), np.array([0]), np.array([0, 2]), np.ones(1, bool), np.ones(1), 1, 1e-6)
    with pytest.raises(ValueError):
        aid.answer_within(np.ones(2), 0.0, np.ones(1), np.ones(2), np.ones(0), np.ones(0), 0, 1e-6)


def test_the_solver_process_loads_the_native_checks():
    result = ostrel.solve(str(USER_MODELS / "knapmc.mod"), str(USER_MODELS / "knapmc.dat"))
    assert result["status"] == "OPTIMAL"
    mapped = set()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if int(open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[1]) != os.getpid():
                continue  # (not a child of this process)
            mapped |= {line.split()[-1] for line in open(f"/proc/{pid}/maps") if "_solver_aid" in line}
        except (OSError, ValueError, IndexError):
            continue
    assert any(Path(path).name.startswith("_solver_aid.") for path in mapped)
