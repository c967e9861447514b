"""Quotients over integer columns are exact: `x/d` and `1/d*x` carry 1/d for
every denominator a 64-bit integer holds, so a comparison of them over
integer columns is an exact integer row (a strict one with no margin) in a
row, in a sum, under logic and as a 0/1 value, and a row that holds exactly
is not warned as missed. The tables are checked on both roads against exact
fractions; the denominators include those whose 1/d has a double that reads
back as a decimal of at most 15 digits (1/10007 is 9.9930048965724e-05),
which no reading of the double can tell from that decimal."""
import logging
import math
import random
from fractions import Fraction

import pytest

from model_files import both_roads

CASES = {
    # 1/158013's double is 6.32859321701379e-06: x >= 158014
    "a_strict_row_above": ("dvar int x in 0..158023; minimize x; subject to { 1/158013*x > 1; }", 158014),
    "a_strict_row_below": ("dvar int x in 0..100000; maximize x; subject to { x/10007 < 1; }", 10006),
    "a_strict_row_below_minimized": ("dvar int x in -100000..100000; minimize -x; subject to { x/10007 < 1; }", -10006),
    # 537*x + 718*y <= 385565: x = 500, y = 163 (9*500 + 5*163)
    "two_quotients_in_a_strict_row": (
        "dvar int x in 0..500; dvar int y in 0..500; maximize 9*x + 5*y; subject to { x/718 + y/537 < 1; }", 5315),
    # x[1] + x[2] <= 3000000, held exactly
    "a_sum_of_quotients": (
        "dvar int x[1..2] in 0..10000000; maximize sum(i in 1..2) x[i];\n"
        "subject to { sum(i in 1..2) x[i] / 1500000 <= 2; }", 3000000),
    "a_sum_of_quotients_times_a_number": (
        "dvar int x[1..2] in 0..10000000; maximize sum(i in 1..2) x[i];\n"
        "subject to { sum(i in 1..2) x[i] / 3000000 * 2 <= 2; }", 3000000),
    "a_number_times_a_sum_of_quotients": (
        "dvar int x[1..2] in 0..10000000; maximize sum(i in 1..2) x[i];\n"
        "subject to { 2 * sum(i in 1..2) x[i] / 3000000 <= 2; }", 3000000),
    # 1/512000000000 is a short decimal whose row is scaled by 1e18 before
    # its common factor comes out: x >= 512000000001
    "a_side_scaled_past_two_to_the_53": (
        "dvar int x in 0..1024000000010; minimize x; subject to { x/512000000000 > 1; }", 512000000001),
    # denominators past 2^53: x < 1, x <= 1, x >= 1
    "a_denominator_past_two_to_the_53": (
        "dvar int x in 0..100; maximize x; subject to { (x + 9007199254740992)/9007199254740993 < 1; }", 0),
    "a_denominator_past_two_to_the_53_not_strict": (
        "dvar int x in 0..100; maximize x; subject to { (x + 9007199254740992)/9007199254740993 <= 1; }", 1),
    "the_largest_denominator": (
        "dvar int x in 0..100; minimize x; subject to { x/9223372036854775807 > 0; }", 1),
    "the_largest_denominator_under_an_implication": (
        "int d = 9223372036854775807; dvar int x in 0..100; dvar boolean b; minimize x + b;\n"
        "subject to { b == 0; (x/d <= 0) => b == 1; }", 1),
    # an equality no integer meets: 2*x == 10007
    "an_equality_no_integer_meets": ("dvar int x in 0..100000; maximize x; subject to { x/10007 == 0.5; }",
                                     "INFEASIBLE"),
}


@pytest.mark.parametrize("model, answer", CASES.values(), ids=CASES.keys())
def test_quotients_over_integer_columns_are_exact_and_quiet(tmp_path, caplog, model, answer):
    with caplog.at_level(logging.WARNING, logger="ostrel"):
        results = both_roads(tmp_path, model)
    for road, result in results.items():
        if answer == "INFEASIBLE":
            assert result["status"] == "INFEASIBLE", (road, result)
        else:
            assert result["status"] == "OPTIMAL", (road, result)
            assert result["objective_value"] == answer, road
    assert [r.getMessage() for r in caplog.records] == []


def is_prime(n):
    if n < 2:
        return False
    for p in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        if n % p == 0:
            return n == p
    d, s = n - 1, 0
    while d % 2 == 0:
        d, s = d // 2, s + 1
    for a in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        x = pow(a, d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = x * x % n
            if x == n - 1:
                break
        else:
            return False
    return True


def short_reciprocal(d):
    """Whether 1/d's double reads back as a decimal of at most 15 digits."""
    return float(f"{1 / d:.15g}") == 1 / d


def denominators(rng, count, top=12):
    """Denominators from 1e4 to 10^top: primes, composites and ones whose
    reciprocal's double is a short decimal, a third of each."""
    out = []
    while len(out) < count:
        d = int(10 ** rng.uniform(4, top))
        kind = len(out) % 3
        if kind == 0:
            while not is_prime(d):
                d += 1
        elif kind == 1:
            d = d - d % rng.choice([2, 6, 10, 12, 1000, 1024, 3 * 5 ** 6])
        else:
            while not short_reciprocal(d):
                d += 1
        out.append(max(d, 2))
    return out


SIDES = [Fraction(1), Fraction(2), Fraction(3), Fraction(1, 2), Fraction(5, 2), Fraction(13, 10)]
HOLDS = {"<": lambda v, k: v < k, "<=": lambda v, k: v <= k, ">": lambda v, k: v > k,
         ">=": lambda v, k: v >= k, "==": lambda v, k: v == k, "!=": lambda v, k: v != k}
NEGATED = {"<": ">=", "<=": ">", ">": "<=", ">=": "<"}


def side_text(k):
    return str(k.numerator) if k.denominator == 1 else repr(float(k))


def quotient(shape, x, d):
    return {"x/d": f"{x}/{d}", "1/d*x": f"1/{d}*{x}", "x/d*2/2": f"{x}/{d}*2/2"}[shape]


def best(op, kd):
    """The greatest integer x with x op kd (< and <=), or the least (> and >=)."""
    return {"<": math.ceil(kd) - 1, "<=": math.floor(kd), ">": math.floor(kd) + 1, ">=": math.ceil(kd),
            "==": kd}[op]


def row_columns(seed, count):
    """One integer column each, under one quotient row, pushed to its bound:
    (denominator, shape, op, side, the column's optimum, objective sign)."""
    rng = random.Random(seed)
    out = []
    for d in denominators(rng, count):
        op = rng.choice(["<", "<=", ">", ">=", "=="])
        k = rng.choice(SIDES)
        if op == "==" and (k * d).denominator != 1:
            k = Fraction(rng.randint(1, 3))
        out.append((d, rng.choice(["x/d", "1/d*x", "x/d*2/2"]), op, k, int(best(op, k * d)),
                    1 if op in ("<", "<=", "==") else -1))
    return out


def assert_columns(results, expected):
    for road, result in results.items():
        assert result["status"] == "OPTIMAL", (road, result)
        got = {name: result["solution"][name] for name in expected}
        assert got == expected, road


@pytest.mark.parametrize("seed", [1, 2])
def test_quotient_rows_over_many_denominators(tmp_path, seed):
    """Each column x[i] under `x[i]/d op k` (a literal row) and y[i] under
    the same row with d and k from the data (a loop per operator), both
    pushed to the row's bound: every column lands on the exact integer."""
    columns = row_columns(seed, 45)
    n = len(columns)
    ops = ["<", "<=", ">", ">=", "=="]
    rows = [f"  {quotient(s, f'x[{i}]', d)} {op} {side_text(k)};" for i, (d, s, op, k, _, _) in enumerate(columns, 1)]
    rows += [f"  forall(i in I: o[i] == {n_op}) y[i]/d[i] {op} k[i];" for n_op, op in enumerate(ops)]
    model = (f"range I = 1..{n}; int hi[I] = ...; int d[I] = ...; float k[I] = ...; int o[I] = ...; "
             "int sg[I] = ...;\n"
             "dvar int x[i in I] in 0..hi[i]; dvar int y[i in I] in 0..hi[i];\n"
             "maximize sum(i in I) sg[i]*(x[i] + y[i]);\nsubject to {\n" + "\n".join(rows) + "\n}\n")
    data = "".join([
        f"hi = [{', '.join(str(2 * want + 10) for *_, want, _ in columns)}];\n",
        f"d = [{', '.join(str(c[0]) for c in columns)}];\n",
        f"k = [{', '.join(repr(float(c[3])) for c in columns)}];\n",
        f"o = [{', '.join(str(ops.index(c[2])) for c in columns)}];\n",
        f"sg = [{', '.join(str(c[5]) for c in columns)}];\n"])
    expected = {}
    for i, (*_, want, _) in enumerate(columns, 1):
        expected[f"x_{i}"] = expected[f"y_{i}"] = want
    assert_columns(both_roads(tmp_path, model, data), expected)


def test_quotients_in_the_objective(tmp_path):
    """maximize sum(i) x[i]/d[i] under x[i]/d[i] < k[i]: each x[i] is
    ceil(k*d) - 1 and the optimum the exact sum of the quotients."""
    columns = [(d, k) for d, _, _, k, _, _ in row_columns(3, 30)]
    n = len(columns)
    model = (f"range I = 1..{n}; int d[I] = ...; float k[I] = ...;\n"
             "dvar int x[I] in 0..10000000000000;\n"
             "maximize sum(i in I) x[i]/d[i];\nsubject to { forall(i in I) x[i]/d[i] < k[i]; }\n")
    data = (f"d = [{', '.join(str(d) for d, _ in columns)}];\n"
            f"k = [{', '.join(repr(float(k)) for _, k in columns)}];\n")
    wants = [math.ceil(k * d) - 1 for d, k in columns]
    results = both_roads(tmp_path, model, data)
    assert_columns(results, {f"x_{i}": want for i, want in enumerate(wants, 1)})
    optimum = float(sum(Fraction(want, d) for want, (d, _) in zip(wants, columns)))
    for road, result in results.items():
        assert result["objective_value"] == pytest.approx(optimum, rel=1e-12), road


def logic_columns(seed, count):
    """Quotient comparisons as conditions: (rows over x[i], b[i] and y[i],
    the least objective term). Columns fixed at the comparison's bound or
    one step off it, or pushed to the bound where the comparison must fail."""
    rng = random.Random(seed)
    out = []
    # (up to 1e8, so that the big-Ms stay within what the solver resolves)
    for i, d in enumerate(denominators(rng, count, 8), 1):
        op = rng.choice(list(HOLDS))
        k = rng.choice(SIDES)
        kd = k * d
        x, b, y = f"x[{i}]", f"b[{i}]", f"y[{i}]"
        c = f"{quotient(rng.choice(['x/d', '1/d*x']), x, d)} {op} {side_text(k)}"
        shape = rng.choice(["implies", "equals", "or", "value", "fails"])
        if shape == "fails" and op in NEGATED:
            # b == 0 leaves the comparison false: x at the negation's bound
            neg = NEGATED[op]
            want = int(best(neg, kd))
            sense = -1 if neg in ("<", "<=") else 1
            out.append(([f"{b} == 0;", f"({c}) => {b} == 1;"], f"{sense}*{x}", sense * want, int(kd) + d))
            continue
        t = max(0, rng.choice([math.floor(kd) - 1, math.floor(kd), math.ceil(kd), math.ceil(kd) + 1]))
        truth = HOLDS[op](Fraction(t, d), k)
        if shape == "equals":
            rows, term, want = [f"{b} == ({c});"], b, int(truth)
        elif shape == "or":
            rows, term, want = [f"!({c}) || {b} == 1;"], b, int(truth)
        elif shape == "value":
            rows, term, want = [f"{y} >= 3*({c}) - 1;"], y, 2 if truth else -1
        else:
            rows, term, want = [f"({c}) => {b} == 1;"], b, int(truth)
        out.append(([f"{x} == {t};"] + rows, term, want, int(kd) + d))
    return out


@pytest.mark.parametrize("seed", [1, 2])
def test_quotient_comparisons_under_logic(tmp_path, seed):
    columns = logic_columns(seed, 45)
    n = len(columns)
    model = (f"range I = 1..{n}; int hi[I] = ...;\n"
             "dvar int x[i in I] in 0..hi[i]; dvar boolean b[I]; dvar int y[I] in -1..2;\n"
             "minimize " + " + ".join(term for _, term, _, _ in columns) + ";\nsubject to {\n" +
             "\n".join("  " + row for rows, *_ in columns for row in rows) + "\n}\n")
    data = f"hi = [{', '.join(str(hi) for *_, hi in columns)}];\n"
    want = sum(w for _, _, w, _ in columns)
    for road, result in both_roads(tmp_path, model, data).items():
        assert result["status"] == "OPTIMAL", (road, result)
        assert result["objective_value"] == want, road
