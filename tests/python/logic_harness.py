"""Exactness harness for the logical encodings.

A model is compiled by our front end and generator; its script is run with
`scipy.optimize.linprog` replaced by a stub that captures the arguments (the
script itself is not solved). For every point of the model's own variables
the harness fixes those columns through their bounds and asks HiGHS
(`scipy.optimize.milp`) whether the auxiliary columns can complete the rows;
the answer must equal the model's meaning, evaluated directly in Python.

    from logic_harness import check_exact, check_expression

    # a whole model: its constraints must hold exactly at the points where
    # truth(point) is true
    check_exact(model_text, truth=lambda p: p["x"] >= 3 or p["y"] <= 1,
                domains={"x": range(5), "y": range(5)})

    # one truth-valued expression, checked both ways: stated as a
    # constraint (it must hold) and stated `== false` (it must fail)
    check_expression("dvar int x in 0..4; dvar int y in 0..4;",
                     "(x >= 3) || (y <= 1)",
                     lambda p: p["x"] >= 3 or p["y"] <= 1,
                     {"x": range(5), "y": range(5)})

    # the objective: at every point its value, whichever way the
    # auxiliary columns are pushed
    check_objective("dvar int x in 0..3; minimize sum(i in 1..3) i * (x == i);",
                    lambda p: p["x"], {"x": range(4)})

    # the boolean encoder alone (whatever the linearizer does with such a
    # constraint): the tree's binary fixed at 1 must hold exactly where
    # truth holds, fixed at 0 exactly where it fails
    check_encoder("dvar int x in 0..4; dvar int y in 0..4;",
                  "(x >= 3) || (y <= 1)",
                  lambda p: p["x"] >= 3 or p["y"] <= 1,
                  {"x": range(5), "y": range(5)})

Domains map column names (variable keys, e.g. "x" or "x_1") to the values
to try; continuous variables take points such as 3 - m, 3, 3 + m with m the
strict margin of the comparison (`strict_margin`, sized by its side alone).
Columns not named in the domains stay free within their bounds (and the
model's rows), so a column bounded only through rows of several variables
is tried by naming it and leaving the others free. A truth that answers None
leaves the point out: a continuous form strictly inside the margin on the
side where a strict comparison (as written, or the negation of a
non-strict one) holds (`margin_meaning`).
"""

import itertools
import types
import unittest.mock

import numpy as np
import scipy.optimize
import scipy.sparse
from scipy.optimize import Bounds, LinearConstraint, milp

from ostrel import OPLCompiler
from ostrel.lp_codegen_sparse import SciPyCSCCodeGenerator, _strict_margin
from ostrel.ostrel_core import _parse


class Captured(types.SimpleNamespace):
    """The solver arguments of one script: c, A_ub, b_ub, A_eq, b_eq, bounds,
    integrality, var_names, and the script text."""

    def column(self, name):
        return self.var_names.index(name)


def capture_script(script):
    calls = []

    def stub(c, A_ub=None, b_ub=None, A_eq=None, b_eq=None, bounds=None, method=None, integrality=None, **kw):
        calls.append(dict(c=c, A_ub=A_ub, b_ub=b_ub, A_eq=A_eq, b_eq=b_eq, bounds=bounds, integrality=integrality))
        return types.SimpleNamespace(success=False, status=2, message="captured", x=None, fun=None, nit=0)

    globals_ = {"results_container": {}, "print": lambda *a, **k: None}
    with unittest.mock.patch.object(scipy.optimize, "linprog", stub):
        exec(compile(script, "<ostrel script>", "exec"), globals_)
    assert len(calls) == 1, "the script made no solver call (a model without columns?)"
    return Captured(script=script, var_names=list(globals_["var_names"]), sense=globals_.get("sense"),
                    objective_offset=globals_.get("objective_offset", 0.0), **calls[0])


def capture(model, data=None):
    """Compiles a model (text) with its data (text or None) and captures the
    solver arguments of its script."""
    _tree, script, _data = OPLCompiler().compile_model(model, data)
    return capture_script(script)


def _milp_problem(cap, fixed):
    """The captured rows as milp arguments (constraints, integrality,
    bounds), the columns in `fixed` (name -> value) fixed to their value."""
    n = len(cap.var_names)
    lower = np.array([-np.inf if b[0] is None else float(b[0]) for b in cap.bounds])
    upper = np.array([np.inf if b[1] is None else float(b[1]) for b in cap.bounds])
    for name, value in fixed.items():
        j = cap.column(name)
        lower[j] = upper[j] = float(value)
    constraints = []
    if cap.A_ub is not None and len(cap.b_ub):
        constraints.append(LinearConstraint(cap.A_ub, -np.inf, np.asarray(cap.b_ub, dtype=float)))
    if cap.A_eq is not None and len(cap.b_eq):
        b = np.asarray(cap.b_eq, dtype=float)
        constraints.append(LinearConstraint(cap.A_eq, b, b))
    integrality = np.asarray(cap.integrality if cap.integrality is not None else [0] * n, dtype=float)
    return constraints, integrality, Bounds(lower, upper)


def feasible(cap, fixed):
    """Whether the rows can be completed with the columns in `fixed` (name ->
    value) fixed: True, False, or an AssertionError for another outcome."""
    constraints, integrality, bounds = _milp_problem(cap, fixed)
    res = milp(np.zeros(len(cap.var_names)), constraints=constraints, integrality=integrality, bounds=bounds)
    assert res.status in (0, 2), f"unexpected solver status {res.status}: {res.message}"
    return res.status == 0


def strict_margin(side):
    """The margin of a strict comparison over a form with non-integer values
    whose side (the constant moved across) is `side`: f > 0 holds from
    f = margin on and fails at f <= 0 exactly; 0 < f < margin is left out.
    Points at the margin from a boundary are decided exactly, by the solver
    too."""
    return _strict_margin(side)


def feasible_by_enumeration(cap, fixed, tol=1e-9, max_free=16):
    """The same question answered without a solver: every 0/1 assignment of
    the free columns (all of which must be binary) is tried against the rows
    with the tolerance tol instead of the solver's own (1e-6, BOOL_EPS)."""
    n = len(cap.var_names)
    x = np.zeros(n)
    free = []
    for j, b in enumerate(cap.bounds):
        name = cap.var_names[j]
        if name in fixed:
            x[j] = float(fixed[name])
            continue
        lo = 0 if b[0] is None else float(b[0])
        hi = 1 if b[1] is None else float(b[1])
        assert cap.integrality is not None and cap.integrality[j] and 0 <= lo <= hi <= 1 and b[0] is not None \
            and b[1] is not None, f"free column {name} is not binary"
        free.append((j, lo, hi))
    assert len(free) <= max_free, f"{len(free)} free binaries"
    grid = np.array(list(itertools.product(*[range(int(lo), int(hi) + 1) for _, lo, hi in free])), dtype=float)
    X = np.tile(x, (max(len(grid), 1), 1))
    if free:
        X[:, [j for j, _, _ in free]] = grid
    ok = np.ones(len(X), dtype=bool)
    if cap.A_ub is not None and len(cap.b_ub):
        ok &= np.all(cap.A_ub @ X.T <= np.asarray(cap.b_ub, dtype=float)[:, None] + tol, axis=0)
    if cap.A_eq is not None and len(cap.b_eq):
        ok &= np.all(np.abs(cap.A_eq @ X.T - np.asarray(cap.b_eq, dtype=float)[:, None]) <= tol, axis=0)
    return bool(ok.any())


def margin_meaning(form, op, side):
    """The meaning of `form(point) op 0` over a form with non-integer values
    whose side is `side`: None strictly inside the strict margin on the side
    where a strict comparison holds (f < 0 for "<" and for the negation of
    ">="; f > 0 for ">" and the negation of "<="; either for "==" and
    "!="), left out by the encoding; everywhere else the exact truth."""
    m = _strict_margin(side)
    ops = {"<=": lambda v: v <= 0, "<": lambda v: v < 0, ">=": lambda v: v >= 0, ">": lambda v: v > 0,
           "==": lambda v: v == 0, "!=": lambda v: v != 0}
    left_out = {"<": lambda v: -m < v < 0, ">=": lambda v: -m < v < 0, ">": lambda v: 0 < v < m,
                "<=": lambda v: 0 < v < m, "==": lambda v: 0 < abs(v) < m, "!=": lambda v: 0 < abs(v) < m}

    def meaning(p):
        v = form(p)
        return None if left_out[op](v) else ops[op](v)

    return meaning


def points(domains):
    names = list(domains)
    for values in itertools.product(*(list(domains[k]) for k in names)):
        yield dict(zip(names, values))


def check_exact(model, truth, domains, data=None):
    """Every point of `domains`: the rows are completable exactly when
    truth(point) holds. Returns the captured arguments."""
    cap = capture(model, data)
    wrong = []
    for p in points(domains):
        want = truth(p)
        if want is None:
            continue
        want = bool(want)
        got = feasible(cap, p)
        if got != want:
            wrong.append((p, want, got))
    assert not wrong, f"{len(wrong)} points disagree (point, meaning, rows): {wrong[:6]}"
    return cap


def objective_range(cap, fixed):
    """The least and the greatest objective value (the model's own, sense
    and offset applied) that the auxiliary columns allow with the columns in
    `fixed` fixed; None when the rows cannot be completed."""
    constraints, integrality, bounds = _milp_problem(cap, fixed)
    c = np.asarray(cap.c, dtype=float)
    sign = -1.0 if cap.sense == "maximize" else 1.0  # c is the objective times sign
    ends = []
    for direction in (1.0, -1.0):
        res = milp(direction * c, constraints=constraints, integrality=integrality, bounds=bounds)
        assert res.status in (0, 2), f"unexpected solver status {res.status}: {res.message}"
        if res.status == 2:
            return None
        ends.append(sign * direction * res.fun + cap.objective_offset)
    return min(ends), max(ends)


def check_objective(model, value, domains, data=None):
    """The objective is exact: at every point of `domains` the auxiliary
    columns leave it the one value value(point), whichever way the solver
    pushes it (the rows must be completable at every point). Returns the
    captured arguments."""
    cap = capture(model, data)
    wrong = []
    for p in points(domains):
        want = value(p)
        got = objective_range(cap, p)
        if got is None or abs(got[0] - want) > 1e-6 or abs(got[1] - want) > 1e-6:
            wrong.append((p, want, got))
    assert not wrong, f"{len(wrong)} points disagree (point, objective, reachable range): {wrong[:6]}"
    return cap


def check_expression(declarations, expression, truth, domains, data=None, extra=""):
    """The expression stated as a constraint must hold exactly where truth
    holds; stated `== false` it must hold exactly where truth fails. `extra`
    is added to the constraint block of both models."""
    held = f"{declarations}\nminimize 0;\nsubject to {{\n  {expression};\n{extra}}}\n"
    failed = f"{declarations}\nminimize 0;\nsubject to {{\n  ({expression}) == false;\n{extra}}}\n"
    check_exact(held, truth, domains, data)
    check_exact(failed, lambda p: None if truth(p) is None else not truth(p), domains, data)


# ---- the encoder alone

def _iterator_envs(iterators, env):
    """Environments of a forall over inline integer ranges (numbers only)."""
    if not iterators:
        yield dict(env)
        return
    first, rest = iterators[0], iterators[1:]
    rng = first["range"]
    assert rng["type"] == "range_specifier", "the harness unrolls inline integer ranges only"
    for v in range(int(rng["start"]["value"]), int(rng["end"]["value"]) + 1):
        yield from _iterator_envs(rest, {**env, first["iterator"]: v})


def _truth_items(constraint, value, env=None):
    """(tree, value, env) for `(E) == true` statements, forall bodies unrolled."""
    env = env or {}
    if constraint["type"] == "forall_constraint":
        assert "index_constraint" not in constraint, "the harness does not filter forall combinations"
        bodies = [constraint["constraint"]] if "constraint" in constraint else constraint["constraints"]
        for e in _iterator_envs(constraint["iterators"], env):
            for body in bodies:
                yield from _truth_items(body, value, e)
        return
    assert constraint["type"] == "constraint" and constraint["op"] == "==" and \
        constraint["right"].get("type") == "boolean_literal", constraint
    yield (constraint["left"], value, env)


def capture_encoder(declarations, expression, value, data=None, loop=None):
    """Builds the model's columns, then fixes the encoder's binary of
    `expression` at value (1.0 or 0.0) and captures the solver arguments.
    `loop` (e.g. "t in 2..3") states the expression inside a forall."""
    statement = f"({expression}) == true;"
    if loop:
        statement = f"forall ({loop}) {statement}"
    tree, data_dict = _parse(f"{declarations}\nminimize 0;\nsubject to {{\n  {statement}\n}}\n", data)
    # the statement is the last constraint; the others (bounds that the
    # front end writes as rows) stay in the model
    items = list(_truth_items(tree["constraints"][-1], value))
    tree["constraints"] = tree["constraints"][:-1]
    gen = SciPyCSCCodeGenerator(tree, data_dict)
    gen.generate_code()
    gen._encode_truth_constraints(items)
    arrays = gen._row_store_arrays()
    n = len(gen.var_names)

    def matrix(half):
        h = arrays[half]
        if not h["rhs"]:
            return None, []
        return scipy.sparse.csr_matrix((h["data"], (h["rows"], h["cols"])), shape=(len(h["rhs"]), n)), h["rhs"]

    A_ub, b_ub = matrix("ub")
    A_eq, b_eq = matrix("eq")
    return Captured(script=None, var_names=list(gen.var_names), c=list(gen.c), A_ub=A_ub, b_ub=b_ub, A_eq=A_eq,
                    b_eq=b_eq, bounds=[list(b) for b in gen.bounds], integrality=list(gen.integrality), generator=gen,
                    envs=[item[2] for item in items])


def check_encoder(declarations, expression, truth, domains, data=None, loop=None, enumerate_binaries=False):
    """The encoder's binary of the expression, fixed at 1, is completable
    exactly where truth holds; fixed at 0, exactly where it fails. With a
    loop, truth(point, env) is asked per instance and every instance is
    fixed alike. enumerate_binaries answers by enumeration instead of the
    solver (feasible_by_enumeration). Returns the two captures."""
    caps = []
    for value in (1.0, 0.0):
        cap = capture_encoder(declarations, expression, value, data, loop)
        wrong = []
        for p in points(domains):
            if loop:
                want = all(bool(truth(p, env)) == bool(value) for env in cap.envs)
            else:
                t = truth(p)
                if t is None:
                    continue
                want = bool(t) == bool(value)
            got = feasible_by_enumeration(cap, p) if enumerate_binaries else feasible(cap, p)
            if got != want:
                wrong.append((p, want, got))
        assert not wrong, f"fixed at {value}: {len(wrong)} points disagree (point, meaning, rows): {wrong[:6]}"
        caps.append(cap)
    return caps


def optimum_by_enumeration(domains, holds, objective, maximize=False):
    """The answer of a model found without any solver: every point of the
    product of the domains (name -> values; the model's true domains, which
    may be much narrower than its declared ranges) is tried against holds
    (point -> bool, the model's meaning), and the best objective (point ->
    number) kept. ("INFEASIBLE", None) when no point holds."""
    best = None
    for p in points(domains):
        if holds(p):
            v = objective(p)
            if best is None or (v > best if maximize else v < best):
                best = v
    return ("INFEASIBLE", None) if best is None else ("OPTIMAL", best)
