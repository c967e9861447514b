#!/usr/bin/env python3
"""Random logical models at the sizes real data have, and their optimum
found without any big-M.

`generate(seed)` writes a model of 2 to 4 continuous variables (`float+`
start times or stocks with no upper bound, free variables, a few declared
`in 0..1000000` or wider, some bounded only by a plain row such as
`x <= 864000`) and 0 to 2 booleans, with 1 to 3 logical constraints of
the shapes users write over them: two jobs on one machine
(`(s1 + 432000 <= s2) || (s2 + 604800 <= s1)`), implications under a
boolean or a conjunction of booleans (`(b1 == 0 && b2 == 1) => x + 1000
<= y`), a condition that forces a boolean (`(x < 100000) => (b1 == 1)`),
the negation of a conjunction (`!(b1 == 0 && x < 250000)`), and both
branches of a boolean (`b1 => x <= 3000000; !b1 => x <= 0`). Durations,
sides and costs run from 1e3 to 1e7 (seconds of weeks, demands in the
millions), and the objective is a linear form over the variables and the
booleans, minimised or maximised.

`solve_exactly(model)` gives its answer without a big-M: every assignment
of the booleans, and every choice of one conjunction of each logical
constraint's disjunctive form (negations pushed onto the comparisons, a
strict comparison failed as its exact negation), is an LP over the
continuous variables alone, solved by SciPy's HiGHS. The best of them is
the model's optimum; a strict comparison is solved at its bound, and where
the best point lies there the optimum is only approached (`approached`).
UNBOUNDED where an LP with a point is unbounded, INFEASIBLE where none has
a point.

    cd tests/python
    PYTHONPATH=../../build/dev/pkg python3 random_bigm.py --models 500 --seed 1

prints each model that either road answers otherwise, and the counts.
"""

import argparse
import contextlib
import io
import itertools
import os
import random
import sys
import tempfile

import numpy as np
from scipy.optimize import linprog

SIZES = [1000, 3600, 86400, 432000, 604800, 1000000, 2500000, 3000000]


class Cmp:
    """sum(coef * var) + const OP 0, OP one of <=, <, ==, >=, >."""

    def __init__(self, terms, const, op, text):
        self.terms, self.const, self.op, self.text = terms, const, op, text

    def negated(self):
        op = {"<=": ">", "<": ">=", ">=": "<", ">": "<=", "==": "!="}[self.op]
        return Cmp(self.terms, self.const, op, f"!({self.text})")


class Lit:
    """A boolean at a value: b == value."""

    def __init__(self, name, value):
        self.name, self.value = name, value

    def negated(self):
        return Lit(self.name, 1 - self.value)


def dnf(node, truth):
    """The disjunctive form of node (with the booleans' values `truth`): a
    list of conjunctions (lists of Cmp); [] is false, [[]] true."""
    kind = node[0]
    if kind == "lit":
        return [[]] if truth[node[1].name] == node[1].value else []
    if kind == "cmp":
        c = node[1]
        if c.op == "!=":
            return [[Cmp(c.terms, c.const, "<", c.text)], [Cmp(c.terms, c.const, ">", c.text)]]
        return [[c]]
    if kind == "not":
        return dnf(negate(node[1]), truth)
    if kind == "and":
        return [a + b for a in dnf(node[1], truth) for b in dnf(node[2], truth)]
    if kind == "or":
        return dnf(node[1], truth) + dnf(node[2], truth)
    if kind == "implies":
        return dnf(("or", ("not", node[1]), node[2]), truth)
    raise ValueError(kind)


def negate(node):
    kind = node[0]
    if kind in ("lit", "cmp"):
        return (kind, node[1].negated())
    if kind == "not":
        return node[1]
    if kind == "and":
        return ("or", negate(node[1]), negate(node[2]))
    if kind == "or":
        return ("and", negate(node[1]), negate(node[2]))
    if kind == "implies":
        return ("and", node[1], negate(node[2]))
    raise ValueError(kind)


def show(node):
    kind = node[0]
    if kind == "lit":
        return f"{node[1].name} == {node[1].value}"
    if kind == "cmp":
        return node[1].text
    if kind == "not":
        return f"!({show(node[1])})"
    op = {"and": "&&", "or": "||", "implies": "=>"}[kind]
    return f"({show(node[1])}) {op} ({show(node[2])})"


class Model:
    def __init__(self, seed):
        self.seed = seed
        self.floats = []  # (name, lower, upper): None for none
        self.bools = []
        self.rows = []  # Cmp that hold as written
        self.logic = []  # formulas
        self.sense, self.objective = "minimize", {}

    def text(self):
        lines = []
        for name, lo, hi in self.floats:
            if lo == 0 and hi is None:
                lines.append(f"dvar float+ {name};")
            elif lo is None and hi is None:
                lines.append(f"dvar float {name};")
            else:
                lines.append(f"dvar float {name} in {lo}..{hi};")
        lines += [f"dvar boolean {b};" for b in self.bools]
        terms = ""
        for v, c in self.objective.items():
            terms += (f"{c}*{v}" if not terms else f" {'-' if c < 0 else '+'} {abs(c)}*{v}") if c > 0 or terms \
                else f"-{abs(c)}*{v}"
        terms = terms or "0"
        lines.append(f"{self.sense} {terms};")
        lines.append("subject to {")
        lines += [f"  {r.text};" for r in self.rows]
        lines += [f"  {show(f)};" for f in self.logic]
        lines.append("}")
        return "\n".join(lines) + "\n"


def form(r, names):
    """A random comparison over one or two of the names, at real sizes:
    x + d <= y, x <= K, x < K, x + y >= K, and its text."""
    shape = r.choice(["order", "order", "bound", "bound", "sum"])
    op = r.choice(["<=", "<=", "<", ">=", ">"])
    k = r.choice(SIZES) * r.choice([1, 1, 2, 3])
    if shape == "order" and len(names) >= 2:
        a, b = r.sample(names, 2)
        return Cmp({a: 1.0, b: -1.0}, float(k), op if op in ("<=", "<") else "<=", f"{a} + {k} <= {b}"
                   if op != "<" else f"{a} + {k} < {b}")
    if shape == "sum" and len(names) >= 2:
        a, b = r.sample(names, 2)
        return Cmp({a: 1.0, b: 1.0}, -float(k), op, f"{a} + {b} {op} {k}")
    a = r.choice(names)
    return Cmp({a: 1.0}, -float(k), op, f"{a} {op} {k}")


def generate(seed):
    r = random.Random(f"bigm:{seed}")
    m = Model(seed)
    for k in range(r.randint(2, 4)):
        kind = r.choice(["plus", "plus", "plus", "free", "wide"])
        lo, hi = {"plus": (0, None), "free": (None, None), "wide": (0, r.choice([1000000, 10000000]))}[kind]
        m.floats.append((f"x{k + 1}", lo, hi))
    names = [f for f, _, _ in m.floats]
    m.bools = [f"b{k + 1}" for k in range(r.choice([0, 1, 1, 2]))]
    # plain rows: a deadline, a least start, a bound that only a row gives
    for _ in range(r.randint(0, 2)):
        a = r.choice(names)
        k = r.choice(SIZES) * r.choice([1, 2, 5])
        op = r.choice(["<=", ">="])
        m.rows.append(Cmp({a: 1.0}, -float(k), op, f"{a} {op} {k}"))
    for _ in range(r.randint(1, 3)):
        shape = r.choice(["jobs", "implies", "forces", "not_and", "branches"] if m.bools else ["jobs", "jobs"])
        if shape == "jobs" and len(names) >= 2:
            a, b = r.sample(names, 2)
            p, q = r.choice(SIZES), r.choice(SIZES)
            m.logic.append(("or", ("cmp", Cmp({a: 1.0, b: -1.0}, float(p), "<=", f"{a} + {p} <= {b}")),
                            ("cmp", Cmp({b: 1.0, a: -1.0}, float(q), "<=", f"{b} + {q} <= {a}"))))
        elif shape == "implies":
            lits = [("lit", Lit(b, r.randint(0, 1))) for b in r.sample(m.bools, r.randint(1, len(m.bools)))]
            cond = lits[0] if len(lits) == 1 else ("and", lits[0], lits[1])
            m.logic.append(("implies", cond, ("cmp", form(r, names))))
        elif shape == "forces":
            m.logic.append(("implies", ("cmp", form(r, names)), ("lit", Lit(r.choice(m.bools), r.randint(0, 1)))))
        elif shape == "not_and":
            m.logic.append(("not", ("and", ("lit", Lit(r.choice(m.bools), r.randint(0, 1))),
                                    ("cmp", form(r, names)))))
        elif shape == "branches":
            b, a = r.choice(m.bools), r.choice(names)
            for value in (1, 0):
                k = r.choice(SIZES) * r.randint(0, 3)
                m.logic.append(("implies", ("lit", Lit(b, value)), ("cmp", Cmp({a: 1.0}, -float(k), "<=",
                                                                             f"{a} <= {k}"))))
    m.sense = r.choice(["minimize", "minimize", "maximize"])
    for v in r.sample(names, r.randint(1, len(names))):
        m.objective[v] = r.choice([1, 1, 2, 3])
    for b in m.bools:
        if r.random() < 0.7:
            m.objective[b] = r.choice([1000, 100000, 1500000]) * (1 if m.sense == "minimize" else -1)
    if m.sense == "maximize":
        # a maximum bounded by the rows more often than not
        for v in names:
            if r.random() < 0.6:
                k = r.choice(SIZES) * r.choice([1, 3])
                m.rows.append(Cmp({v: 1.0}, -float(k), "<=", f"{v} <= {k}"))
    return m


def solve_exactly(m):
    """(status, objective, approached): the model's answer without a big-M."""
    names = [f for f, _, _ in m.floats]
    index = {v: j for j, v in enumerate(names)}
    bounds = [(lo, hi) for _, lo, hi in m.floats]
    sign = -1.0 if m.sense == "maximize" else 1.0
    cost = np.array([sign * m.objective.get(v, 0) for v in names], dtype=float)
    best, approached, unbounded = None, False, False
    for values in itertools.product((0, 1), repeat=len(m.bools)):
        truth = dict(zip(m.bools, values))
        constant = sign * sum(m.objective.get(b, 0) * t for b, t in truth.items())
        forms = [dnf(f, truth) for f in m.logic]
        if any(not d for d in forms):
            continue
        for choice in itertools.product(*forms):
            atoms = [c for conj in choice for c in conj] + list(m.rows)
            a_ub, b_ub, a_eq, b_eq, strict = [], [], [], [], []
            for c in atoms:
                row = np.zeros(len(names))
                for v, k in c.terms.items():
                    row[index[v]] += k
                if c.op == "==":
                    a_eq.append(row)
                    b_eq.append(-c.const)
                    continue
                s = 1.0 if c.op in ("<=", "<") else -1.0
                a_ub.append(s * row)
                b_ub.append(-s * c.const)
                if c.op in ("<", ">"):
                    strict.append(len(a_ub) - 1)
            a = np.array(a_ub) if a_ub else None
            e = np.array(a_eq) if a_eq else None
            if strict:
                # a point holds the strict rows short of their bounds: the
                # least of their slacks (up to 1) at its greatest is above 0
                t = np.zeros((len(a_ub), 1))
                t[strict] = 1.0
                slack = linprog(np.r_[np.zeros(len(names)), -1.0], A_ub=np.hstack((a, t)), b_ub=b_ub,
                                A_eq=None if e is None else np.hstack((e, np.zeros((len(e), 1)))), b_eq=b_eq or None,
                                bounds=bounds + [(0, 1)], method="highs")
                if slack.status != 0 or -slack.fun <= 1e-6:
                    continue
            lp = linprog(cost, A_ub=a, b_ub=b_ub or None, A_eq=e, b_eq=b_eq or None, bounds=bounds, method="highs")
            if lp.status == 3:
                unbounded = True
                continue
            if lp.status != 0:
                continue
            value = lp.fun + constant
            at_bound = any(np.dot(a_ub[k], lp.x) >= b_ub[k] - 1e-7 * (1 + abs(b_ub[k])) for k in strict)
            if best is None or value < best - 1e-9 * (1 + abs(best)) or (
                    abs(value - best) <= 1e-9 * (1 + abs(best)) and not at_bound):
                best, approached = value, at_bound
    if unbounded:
        return "UNBOUNDED", None, False
    if best is None:
        return "INFEASIBLE", None, False
    return "OPTIMAL", sign * best, approached


def agrees(expected, result):
    status, objective, approached = expected
    if result.get("status") != status:
        return False
    if status != "OPTIMAL":
        return True
    got = result["objective_value"]
    tolerance = max(1e-6, 1e-4 * abs(objective)) + (1e-3 * max(1.0, abs(objective)) if approached else 0.0)
    return abs(got - objective) <= tolerance


def both_roads(text, folder):
    """The results of the solve road and of the exported script."""
    import ostrel
    from ostrel import OPLCompiler
    path = os.path.join(folder, "m.mod")
    with open(path, "w") as f:
        f.write(text)
    solved = ostrel.solve(path)
    _, script, _ = OPLCompiler().compile_model(text)
    scope = {"__name__": "__main__", "results_container": {}}
    with contextlib.redirect_stdout(io.StringIO()):
        exec(compile(script, "<script>", "exec"), scope)
    return {"solve": solved, "script": scope["results_container"]["scipy_output"]}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--models", type=int, default=200)
    ap.add_argument("--seed", default="1")
    args = ap.parse_args()
    import logging
    logging.getLogger("ostrel").setLevel(logging.ERROR)
    counts = {"models": 0, "agree": 0, "differ": 0}
    with tempfile.TemporaryDirectory() as folder:
        for i in range(args.models):
            m = generate(f"{args.seed}:{i}")
            expected = solve_exactly(m)
            counts["models"] += 1
            results = both_roads(m.text(), folder)
            bad = {road: (r.get("status"), r.get("objective_value")) for road, r in results.items()
                   if not agrees(expected, r)}
            counts["differ" if bad else "agree"] += 1
            if bad:
                print(f"== {args.seed}:{i} expected {expected} got {bad}\n{m.text()}", flush=True)
    print(counts)
    return 1 if counts["differ"] else 0


if __name__ == "__main__":
    sys.exit(main())
