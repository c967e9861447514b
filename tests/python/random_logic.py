"""Small random models with logical constraints, and their meaning found by
enumerating every point.

`generate(seed)` writes a model of 2 to 5 integer or boolean variables whose
true domains are small (a few values each) but whose declared ranges are
often much wider than the rows allow (1e3 .. 1e7, or no range at all:
`dvar int x3;`), so that only the model's own rows bound them, and often
only rows written after the logical constraints that use them. Beside them:
integer variables defined by equalities of the others (`x3 == 1 - x1 - 2*x2`),
float variables fixed by such equalities (`x5 + 0.75*x2 == 1`), and up to
two free float variables (`dvar float x6 in -7..8;`, or declared wide with
rows that give their ends) that appear in plain linear rows (strict or not)
and in the objective only. The logical
constraints use `=>`, `||`, `&&`, `!`, `!=`, strict `<` / `>`, comparisons
used as 0/1 values, `==` between a boolean and a logical expression, and
`maxl` / `minl` / `max` / `min` (and, seldom, `abs`) inside implications;
coefficients are fractional (quarters, halves, thirds) and domains negative.
The objective is a linear form, minimised or maximised, or there is none.

`Model.solve_by_enumeration()` finds the answer without any solver: every
point of the product of the enumerated variables' domains (a few thousand
at most) is tried, the defined variables computed from it, and the model's
meaning evaluated in exact rational arithmetic (`fractions.Fraction`). The
enumerated domains are sound by construction: each variable's domain is
implied by unconditional linear rows of the model (its declaration, or the
bounding rows the generator writes), so no feasible point lies outside it.
The free float variables are solved exactly per point: each of their rows
holds one of them, so each is confined to an interval whose ends may be open
(a strict row), and the objective takes its best end.

The rule for strict comparisons: a strict comparison means what it says. A
value approached but not reached (the interval of a free float open at its
best end, as in `-x3 + x4 > 3` under `minimize x4 - ...`) is reported as that
end, `approached` set: an answer counts as exact when it lies between that
end and the end moved by a margin of 1e-3 times the objective's coefficient
(the grammar's fixed margin of a strict comparison of a float form is 1e-4;
a margin that grows with a declared range is what this checker is to catch).
Every compared form here has rational values whose denominators divide 12,
so a form that is not zero is at least 1/12 away from it: no value ever
falls within a margin of a strict comparison or of `!=` (such a point would
be ambiguous), and the meaning of every logical constraint is exact.
"""

import itertools
import random
from dataclasses import dataclass, field
from fractions import Fraction as F

WIDE = [1000, 100_000, 1_000_000, 10_000_000]
COEFS = [F(1), F(1), F(2), F(3), F(1, 2), F(1, 4), F(3, 4), F(3, 2), F(5, 4), F(2, 3)]
MAX_POINTS = 3000
STRICT_ALLOWANCE = F(1, 1000)


def _floor(v):
    return v.numerator // v.denominator


def _ceil(v):
    return -((-v.numerator) // v.denominator)


def num_text(v):
    """A rational constant as the model writes it (quarters as decimals)."""
    v = F(v)
    if v.denominator == 1:
        return str(v.numerator)
    return repr(float(v)) if (1 << 20) % v.denominator == 0 else f"{v.numerator}/{v.denominator}"


# ---------------------------------------------------------------- expressions

class Lin:
    """A linear form: sum of coef * variable, plus a constant."""

    def __init__(self, terms, const=F(0)):
        self.terms = [(F(c), v) for c, v in terms if c != 0]
        self.const = F(const)

    def ev(self, p):
        return sum((c * p[v] for c, v in self.terms), F(0)) + self.const

    def text(self):
        out = ""
        for c, v in self.terms:
            sign = "-" if c < 0 else "+"
            a = abs(c)
            if a == 1:
                t = v
            elif a.denominator in (1, 2, 4):
                t = f"{num_text(a)}*{v}"
            else:  # thirds as the issue writes them: 2*x1/3
                t = f"{a.numerator}*{v}/{a.denominator}" if a.numerator != 1 else f"{v}/{a.denominator}"
            out += (("-" if sign == "-" else "") + t) if not out else f" {sign} {t}"
        if self.const != 0 or not out:
            if not out:
                out = num_text(self.const)
            else:
                out += f" {'-' if self.const < 0 else '+'} {num_text(abs(self.const))}"
        return out


class Cmp:
    def __init__(self, op, left, right):
        self.op, self.left, self.right = op, left, right

    def ev(self, p):
        a, b = self.left.ev(p), self.right.ev(p)
        return {"<=": a <= b, ">=": a >= b, "<": a < b, ">": a > b, "==": a == b, "!=": a != b}[self.op]

    def text(self):
        return f"{self.left.text()} {self.op} {self.right.text()}"


class Conn:
    """`!`, `&&`, `||`, `=>` over truths."""

    def __init__(self, op, *args):
        self.op, self.args = op, args

    def ev(self, p):
        v = [bool(a.ev(p)) for a in self.args]
        if self.op == "!":
            return not v[0]
        if self.op == "&&":
            return v[0] and v[1]
        if self.op == "||":
            return v[0] or v[1]
        return (not v[0]) or v[1]

    def text(self):
        if self.op == "!":
            return f"!({self.args[0].text()})"
        return f"({self.args[0].text()}) {self.op} ({self.args[1].text()})"


class Agg:
    """maxl / minl / max / min of linear forms, or abs of one."""

    def __init__(self, fn, args):
        self.fn, self.args = fn, args

    def ev(self, p):
        v = [a.ev(p) for a in self.args]
        if self.fn == "abs":
            return abs(v[0])
        return max(v) if self.fn in ("maxl", "max") else min(v)

    def text(self):
        return f"{self.fn}({', '.join(a.text() for a in self.args)})"


class Num:
    """A sum of coef * term (terms: truths as 0/1 values, aggregates, forms)
    and a constant."""

    def __init__(self, terms, const=F(0)):
        self.terms, self.const = terms, F(const)

    def ev(self, p):
        return sum((c * F(int(t.ev(p)) if isinstance(t.ev(p), bool) else t.ev(p)) for c, t in self.terms),
                   F(0)) + self.const

    def text(self):
        out = ""
        for c, t in self.terms:
            inner = t.text() if isinstance(t, (Agg, Lin)) and not isinstance(t, Lin) else f"({t.text()})"
            piece = inner if abs(c) == 1 else f"{num_text(abs(c))}*{inner}"
            out += (("-" if c < 0 else "") + piece) if not out else f" {'-' if c < 0 else '+'} {piece}"
        if self.const != 0:
            out += f" {'-' if self.const < 0 else '+'} {num_text(abs(self.const))}"
        return out


# --------------------------------------------------------------------- model

@dataclass
class Var:
    name: str
    kind: str            # "boolean", "int", "float"
    decl: str            # the declaration line
    lo: object = None    # declared ends (None: none)
    hi: object = None
    role: str = "base"   # "base" (enumerated), "defined" (by an equality), "free" (a free float)
    domain: list = field(default_factory=list)  # enumerated values (base)
    definition: Lin = None  # defined: its value as a form of others


@dataclass
class Constraint:
    text: str
    holds: object        # point -> bool (None for free-float rows)
    free_row: tuple = None  # (free var, coef, rest Lin, op, rhs)


@dataclass
class Model:
    vars: list
    constraints: list
    sense: str = None        # "minimize", "maximize" or None
    objective: Lin = None
    seed: object = None
    truths: list = field(default_factory=list)  # (coef, Cmp): comparisons as 0/1 terms of the objective
    declarations: list = field(default_factory=list)  # other declarations, after the variables

    def text(self):
        lines = [v.decl for v in self.vars] + list(self.declarations)
        if self.sense:
            extra = "".join(f" {'-' if c < 0 else '+'} {'' if abs(c) == 1 else num_text(abs(c)) + '*'}({t.text()})"
                            for c, t in self.truths)
            lines.append(f"{self.sense} {self.objective.text()}{extra};")
        lines.append("subject to {")
        lines += [f"  {c.text};" for c in self.constraints]
        lines.append("}")
        return "\n".join(lines) + "\n"

    def base(self):
        return [v for v in self.vars if v.role == "base"]

    def points(self):
        base = self.base()
        for values in itertools.product(*(v.domain for v in base)):
            yield from self.points_at({v.name: F(x) for v, x in zip(base, values)})

    def points_at(self, p):
        """The point of these base values (the defined variables computed),
        when it is one (integral, within the declarations): [] or [point]."""
        p = {v.name: p[v.name] for v in self.base()}
        for v in self.vars:
            if v.role == "defined":
                val = v.definition.ev(p)
                if v.kind != "float" and val.denominator != 1:
                    return []  # an integer variable cannot take it
                p[v.name] = val
        if all(self._declared(v, p[v.name]) for v in self.vars if v.role != "free"):
            return [p]
        return []

    @staticmethod
    def _declared(v, val):
        return (v.lo is None or val >= v.lo) and (v.hi is None or val <= v.hi)

    def free_interval(self, z, p):
        """The values of free float z at point p: (lo, lo_open, hi, hi_open),
        or None when empty."""
        lo, lo_open, hi, hi_open = F(z.lo), False, F(z.hi), False
        for c in self.constraints:
            if not c.free_row or c.free_row[0] != z.name:
                continue
            _, a, rest, op, rhs = c.free_row
            bound = (rhs - rest.ev(p)) / a
            if op == "==":
                ops = [("<=", bound), (">=", bound)]
            else:
                if a < 0:
                    op = {"<=": ">=", ">=": "<=", "<": ">", ">": "<"}[op]
                ops = [(op, bound)]
            for o, b in ops:
                if o in ("<=", "<"):
                    if b < hi or (b == hi and o == "<"):
                        hi, hi_open = b, o == "<"
                else:
                    if b > lo or (b == lo and o == ">"):
                        lo, lo_open = b, o == ">"
        if lo > hi or (lo == hi and (lo_open or hi_open)):
            return None
        return lo, lo_open, hi, hi_open

    def solve_by_enumeration(self):
        """The answer: {"status": "INFEASIBLE"} or {"status": "OPTIMAL",
        "objective": value (Fraction), "approached": bool, "point": {...},
        "points": number tried}."""
        free = [v for v in self.vars if v.role == "free"]
        best, count = None, 0
        sign = 1 if self.sense != "maximize" else -1
        for p in self.points():
            count += 1
            if not all(c.holds(p) for c in self.constraints if c.holds is not None):
                continue
            value, approached, q = F(0), False, dict(p)
            for z in free:
                iv = self.free_interval(z, p)
                if iv is None:
                    break
                lo, lo_open, hi, hi_open = iv
                c = self.objective_coef(z.name) * sign
                if c > 0:
                    q[z.name], approached = lo, approached or lo_open
                elif c < 0:
                    q[z.name], approached = hi, approached or hi_open
                else:  # any value: the middle
                    q[z.name] = (lo + hi) / 2
            else:
                if self.sense:
                    value = self.objective.ev(q) + sum((c * int(t.ev(q)) for c, t in self.truths), F(0))
                key = (sign * value, approached)
                if best is None or key < best[0]:
                    best = (key, value, approached, q)
                if not self.sense:
                    break
        if best is None:
            return {"status": "INFEASIBLE", "points": count}
        return {"status": "OPTIMAL", "objective": best[1] if self.sense else F(0), "approached": best[2],
                "point": best[3], "points": count}

    def objective_coef(self, name):
        if not self.sense:
            return F(0)
        return sum((c for c, v in self.objective.terms if v == name), F(0))

    def allowance(self):
        """How far an approached optimum may lie from its end: the strict
        margin times the free floats' objective coefficients."""
        return STRICT_ALLOWANCE * sum((abs(self.objective_coef(v.name)) for v in self.vars if v.role == "free"),
                                      F(0))


# ----------------------------------------------------------------- generator

class Gen:
    def __init__(self, seed):
        self.r = random.Random(seed)
        self.seed = seed
        self.vars = []
        self.bounding = []   # rows that give the enumerated domains
        self.logic = []
        self.defining = []
        self.free_rows = []
        self.witness = None  # a point most constraints are made to hold at

    def coef(self, allow_thirds=True):
        c = self.r.choice(COEFS if allow_thirds else [c for c in COEFS if c.denominator != 3])
        return c if self.r.random() < 0.7 else -c

    def const(self):
        return F(self.r.randint(-12, 12), self.r.choice([1, 1, 2, 4]))

    # -- variables

    def base_var(self, name):
        r = self.r
        if r.random() < 0.3:
            v = Var(name, "boolean", f"dvar boolean {name};", 0, 1, domain=[0, 1])
            self.vars.append(v)
            return v
        lo = r.randint(-4, 2)
        hi = lo + r.choice([0, 1, 2, 2, 3, 3, 4, 5])
        style = r.choices(["exact", "wide", "wide_one", "none", "plus"], [0.2, 0.4, 0.1, 0.2, 0.1])[0]
        if style == "plus" and lo < 0:
            style = "none"
        w = r.choice(WIDE)
        if style == "exact":
            v = Var(name, "int", f"dvar int {name} in {lo}..{hi};", lo, hi)
        elif style == "wide":
            v = Var(name, "int", f"dvar int {name} in {-w}..{w};", -w, w)
        elif style == "wide_one":
            v = Var(name, "int", f"dvar int {name} in {lo}..{w};", lo, w)
        elif style == "plus":
            v = Var(name, "int", f"dvar int+ {name};", 0, None)
        else:
            v = Var(name, "int", f"dvar int {name};")
        v.domain = list(range(lo, hi + 1))
        if v.lo is None or v.lo < lo:
            self.bound_row(v, lo, "lower")
        if v.hi is None or v.hi > hi:
            self.bound_row(v, hi, "upper")
        self.vars.append(v)
        return v

    def bound_row(self, v, end, side):
        """A row that gives `v`'s end (integer `end`): plain, fractional,
        strict, or through an earlier enumerated variable (`x4 <= 2 + 2*x1/3`)."""
        r = self.r
        up = side == "upper"
        others = [u for u in self.vars if u.role == "base"]
        bools = [u for u in others if u.kind == "boolean"]
        kind = r.choices(["plain", "frac", "strict", "other", "logic"],
                         [0.25, 0.25, 0.15, 0.35 if others else 0,
                          0.1 if bools and (v.hi if up else v.lo) is not None else 0])[0]
        if kind == "logic":
            # only logical constraints give this end: one per value of a
            # boolean, the looser at the end (the rows cannot narrow it; the
            # declaration bounds it still, widely)
            b = r.choice(bools)
            op = "<=" if up else ">="
            other = end - 1 if up else end + 1
            ends = [end, other] if r.random() < 0.5 else [other, end]
            for value, e in zip((1, 0), ends):
                c = Conn("=>", Cmp("==", Lin([(1, b.name)]), Lin([], value)), Cmp(op, Lin([(1, v.name)]), Lin([], e)))
                self.bounding.append(Constraint(c.text(), c.ev))
            return
        if kind == "plain":
            text = f"{v.name} {'<=' if up else '>='} {end}"
        elif kind == "strict":
            text = f"{v.name} {'<' if up else '>'} {end + 1 if up else end - 1}"
        elif kind == "frac":
            a = r.choice([F(2), F(1, 2), F(4), F(3, 2)])
            slack = r.choice([F(0), F(1, 4), F(1, 2)])  # within the next integer
            rhs = a * end + (a * slack if up else -a * slack)
            text = f"{Lin([(a, v.name)]).text()} {'<=' if up else '>='} {num_text(rhs)}"
        else:
            u = r.choice(others)
            a = self.coef()
            vals = [a * x for x in u.domain]
            # end == floor(max(rhs)) (upper) or ceil(min(rhs)) (lower)
            # an integer constant: the right side's floor (upper) or ceiling
            # (lower) over u's domain is end
            c = (end - _floor(max(vals))) if up else (end - _ceil(min(vals)))
            rhs = Lin([(a, u.name)], c)
            text = f"{v.name} {'<=' if up else '>='} {rhs.text()}"
            self.bounding.append(Constraint(text, self._holds_cmp("<=" if up else ">=", Lin([(1, v.name)]), rhs)))
            return
        op = "<=" if up else ">="
        self.bounding.append(Constraint(text, self._holds_cmp(op, Lin([(1, v.name)]), Lin([], end))))

    @staticmethod
    def _holds_cmp(op, left, right):
        c = Cmp(op, left, right)
        return c.ev

    def defined_var(self, name, kind):
        r = self.r
        base = [v for v in self.vars if v.role == "base"]
        us = r.sample(base, min(len(base), r.randint(1, 3)))
        if kind == "int":
            terms = [(F(r.choice([1, 1, 2, 3])) * r.choice([1, -1]), u.name) for u in us]
            if r.random() < 0.15:  # a fractional coefficient: only some points give an integer
                terms[0] = (F(1, 2) * terms[0][0], terms[0][1])
            const = F(r.randint(-3, 3))
        else:
            terms = [(self.coef(allow_thirds=False), u.name) for u in us]
            const = self.const()
        d = Lin(terms, const)
        w = r.choice(WIDE)
        style = r.choice(["none", "none", "wide"] + (["plus"] if kind == "float" else []))
        decl_kw = "int" if kind == "int" else "float"
        if style == "none":
            v = Var(name, kind, f"dvar {decl_kw} {name};")
        elif style == "plus":
            v = Var(name, kind, f"dvar {decl_kw}+ {name};", 0, None)
        else:
            v = Var(name, kind, f"dvar {decl_kw} {name} in {-w}..{w};", -w, w)
        v.role, v.definition = "defined", d
        # written as name == form, or moved to one side: name - form == c
        if r.random() < 0.5:
            text = f"{name} == {d.text()}"
        else:
            lhs = Lin([(1, name)] + [(-c, u) for c, u in d.terms])
            text = f"{lhs.text()} == {num_text(d.const)}"
        self.defining.append(Constraint(text, None))
        self.vars.append(v)
        return v

    def free_var(self, name):
        lo = self.r.randint(-8, 0)
        hi = lo + self.r.randint(2, 16)
        v = Var(name, "float", f"dvar float {name} in {lo}..{hi};", F(lo), F(hi), role="free")
        if self.r.random() < 0.3:  # declared wide, its ends given by rows
            w = self.r.choice(WIDE)
            v.decl, v.lo, v.hi = f"dvar float {name} in {-w}..{w};", F(-w), F(w)
            for op, end in (("<=", hi), (">=", lo)):
                self.free_rows.append(Constraint(f"{name} {op} {end}", None,
                                                 free_row=(name, F(1), Lin([]), op, F(end))))
        self.vars.append(v)
        # one or two plain rows with the other columns, strict or not
        others = [u for u in self.vars if u.role != "free"]
        for _ in range(self.r.randint(1, 2)):
            a = self.r.choice([F(1), F(1), F(-1), F(2), F(1, 2)])
            us = self.r.sample(others, min(len(others), self.r.randint(1, 2)))
            rest = Lin([(self.coef(allow_thirds=False), u.name) for u in us])
            op = self.r.choice(["<=", ">=", "<", ">", "<", ">"])
            # the right side near the rest's value at the witness, so the row
            # binds; mostly on the side that keeps the witness feasible
            p = self.witness or self.sample_point()
            zv = F(self.r.randint(lo, hi))
            rhs = rest.ev(p) + a * zv
            shift = F(self.r.choice([0, 1, 2, 3]), 4)
            keep = self.r.random() < 0.9
            if op in ("<", ">") or shift:
                shift = shift or F(1, 4)
                rhs += (shift if op in ("<=", "<") else -shift) * (1 if keep else -1)
            text = f"{Lin([(a, name)] + rest.terms).text()} {op} {num_text(rhs)}"
            self.free_rows.append(Constraint(text, None, free_row=(name, a, rest, op, rhs)))
        return v

    def sample_point(self):
        p = {}
        for v in self.vars:
            if v.role == "base":
                p[v.name] = F(self.r.choice(v.domain))
        for v in self.vars:
            if v.role == "defined":
                p[v.name] = v.definition.ev(p)
        return p

    # -- logic

    def form(self, n=None):
        names = [v.name for v in self.vars if v.role != "free"]
        us = self.r.sample(names, min(len(names), n or self.r.choice([1, 1, 2, 2, 3])))
        return Lin([(self.coef(), u) for u in us])

    def atom(self, ops=("<=", ">=", "<", ">", "==", "!=")):
        """A comparison that holds at some points and fails at others."""
        f = self.form()
        p = self.sample_point()
        op = self.r.choice(ops)
        t = f.ev(p) + self.r.choice([F(0), F(0), F(1), F(-1), F(1, 2), F(-1, 2), F(1, 4)])
        if self.r.random() < 0.3 and len(f.terms) > 1:  # a variable on each side
            c, u = f.terms[-1]
            return Cmp(op, Lin(f.terms[:-1]), Lin([(-c, u)], t))
        return Cmp(op, f, Lin([], t))

    def truth(self, depth=0):
        r = self.r
        if depth >= 2 or r.random() < 0.5:
            return self.atom()
        op = r.choice(["&&", "||", "=>", "!"])
        if op == "!":
            return Conn("!", self.truth(depth + 1))
        return Conn(op, self.truth(depth + 1), self.truth(depth + 1))

    def aggregate_cmp(self, abs_weight=0.1):
        """maxl/minl/max/min (or abs) of forms compared with a constant."""
        r = self.r
        fn = r.choices(["maxl", "minl", "max", "min", "abs"], [0.3, 0.3, 0.15, 0.15, abs_weight])[0]
        if fn == "abs":
            args = [self.form()]
        else:
            args = [self.form(1) if r.random() < 0.6 else self.form(2) for _ in range(r.randint(2, 3))]
            for a in args:
                a.const = self.const()
            if r.random() < 0.4:
                args.append(Lin([], self.const()))
        agg = Agg(fn, args)
        p = self.sample_point()
        t = agg.ev(p) + r.choice([F(0), F(1, 2), F(-1, 2), F(1), F(-1)])
        op = r.choice(["<=", ">=", "<", ">"] if fn != "abs" else ["<=", "<"])
        return Cmp(op, agg, Lin([], t))

    def choose_witness(self, model):
        """A feasible point of the bounding and defining rows, when one is
        found: the logical constraints are mostly made to hold there, so
        that most models are feasible."""
        for _ in range(200):
            p = self.sample_point()
            if all(c.holds(p) for c in self.bounding) and model.points_at(p):
                self.witness = p
                return

    def logical_constraint(self):
        """Mostly one that holds at the witness."""
        want = self.witness is not None and self.r.random() < 0.9
        for _ in range(30):
            c = self._logical_constraint()
            if not want or c.holds(self.witness):
                return c
        return c

    def _logical_constraint(self):
        r = self.r
        shape = r.choices(["imp", "or", "and_not", "strict", "booleq", "count", "agg_imp", "agg_row"],
                          [0.2, 0.12, 0.08, 0.12, 0.14, 0.12, 0.17, 0.05])[0]
        bools = [v for v in self.vars if v.kind == "boolean"]
        if shape == "imp":
            c = Conn("=>", self.truth(1), self.truth(1))
        elif shape == "or":
            c = Conn("||", self.truth(1), self.truth(1))
        elif shape == "and_not":
            c = Conn("!", Conn("&&", self.atom(), self.atom()))
        elif shape == "strict":
            c = self.atom(("<", ">", "!="))
        elif shape == "booleq" and bools:
            b = r.choice(bools)
            inner = Conn("=>", self.atom(), self.atom()) if r.random() < 0.5 else self.truth(1)
            return Constraint(f"{b.name} == ({inner.text()})", lambda p, b=b, i=inner: p[b.name] == int(i.ev(p)))
        elif shape == "count" or shape == "booleq":
            k = r.randint(1, 3)
            terms = [(F(r.choice([1, 1, 1, 2, -1])), self.atom()) for _ in range(k)]
            if r.random() < 0.5:
                terms.append((self.coef(allow_thirds=False), Lin([(1, r.choice(self.vars[:2]).name)])))
            n = Num(terms)
            p = self.sample_point()
            op = r.choice(["<=", ">=", "==", "<", ">"])
            target = n.ev(p) + r.choice([F(0), F(0), F(1), F(-1)])
            ints = [v for v in self.vars if v.kind == "int" and v.role == "base"]
            if r.random() < 0.3 and ints:  # k == (a != 0) + (b != 0)
                u = r.choice(ints)
                c = Cmp("==", Lin([(1, u.name)]), n)
            else:
                c = Cmp(op, n, Lin([], target))
        elif shape == "agg_imp":
            # abs under an implication is refused (only `abs(e) <= k` rows
            # and a kept-down objective take it): seldom
            c = Conn("=>", self.truth(1), self.aggregate_cmp(abs_weight=0.02))
        else:
            c = self.aggregate_cmp()
        return Constraint(c.text(), c.ev)


def generate(seed):
    """A random model (see the module's docstring), reproducible from seed."""
    g = Gen(seed)
    r = g.r
    n_base = r.randint(2, 5)
    for i in range(n_base):
        g.base_var(f"x{i + 1}")
    # keep the enumeration small
    while True:
        size = 1
        for v in g.vars:
            size *= len(v.domain)
        if size <= MAX_POINTS:
            break
        v = max(g.vars, key=lambda v: len(v.domain))
        v.domain = v.domain[:-1]
        # the bounding rows were written for the old end: add the new one
        g.bounding.append(Constraint(f"{v.name} <= {v.domain[-1]}",
                                     lambda p, n=v.name, e=v.domain[-1]: p[n] <= e))
    k = n_base
    for _ in range(r.choices([0, 1, 2], [0.35, 0.45, 0.2])[0]):
        k += 1
        g.defined_var(f"x{k}", r.choice(["int", "int", "float"]))
    g.choose_witness(Model(g.vars, [], None, None, seed))
    for _ in range(r.choices([0, 1, 2], [0.55, 0.35, 0.1])[0]):
        k += 1
        g.free_var(f"x{k}")
    for _ in range(r.randint(1, 3)):
        g.logic.append(g.logical_constraint())
    # the order of the statements: bounding rows often after the logic
    rows = g.defining + g.logic + g.free_rows
    r.shuffle(rows)
    for b in g.bounding:
        if r.random() < 0.6:
            rows.append(b)
        else:
            rows.insert(r.randint(0, len(rows)), b)
    # (the defining rows have no `holds`: they hold by construction at every
    # enumerated point)
    if r.random() < 0.2:  # declarations out of order
        r.shuffle(g.vars)
    sense = r.choice(["minimize", "maximize", "minimize", "maximize", None])
    objective = None
    if sense:
        names = [v.name for v in g.vars]
        free = [v.name for v in g.vars if v.role == "free"]
        chosen = set(r.sample(names, min(len(names), r.randint(1, 4)))) | set(free)
        objective = Lin([(g.coef(allow_thirds=False), n) for n in sorted(chosen)], g.const() if r.random() < 0.3
                        else 0)
    truths = []
    if sense and r.random() < 0.2:  # comparisons as 0/1 values in the objective
        truths = [(F(r.choice([1, 2, 3])) * r.choice([1, -1]), g.atom()) for _ in range(r.randint(1, 2))]
    model = Model(g.vars, rows, sense, objective, seed, truths)
    written_constants_and_filters(g, model)
    return model


# ------------------------------------ constants as written, and/or with filters
#
# Shapes added to some models after the others (their own random stream, so
# the rest of a model is the same as without them): comparisons whose sides
# carry constants that cancel exactly when computed as written, brackets
# kept and integers exact (`(1e12 - 0.1) - (1e12 - 0.1) + ...`,
# `(big - 9007199254740992 - 1) + ...` with `int big = 9007199254740993;`:
# 0 as written, -1 in doubles added term by term), and `and` / `or` over a
# range with `%` filters, alone, under a connective, and in a loop whose
# filter they use.

CANCELLING = ["(1e12 - 0.1) - (1e12 - 0.1)", "(1e15 + 0.3) - (1e15 + 0.3)",
              "(123456789.123 - 7e11) - (123456789.123 - 7e11)", "(big - 9007199254740992 - 1)"]
FILTERS = [  # (text over j, or over i and j, meaning)
    ("j % 2 == 1", lambda i, j: j % 2 == 1),
    ("j % 3 != 0", lambda i, j: j % 3 != 0),
    ("j mod 2 == 0", lambda i, j: j % 2 == 0),
    ("(j + 1) % 4 >= 2", lambda i, j: (j + 1) % 4 >= 2),
    ("(i + j) % 2 == 0", lambda i, j: (i + j) % 2 == 0),
    ("j % 2 == i % 2 && j != i", lambda i, j: j % 2 == i % 2 and j != i),
    ("j < i || j % 3 == 0", lambda i, j: j < i or j % 3 == 0),
]
SPAN = range(1, 5)  # range R = 1..4


class Cancelling:
    """A side written after constants that cancel as written."""

    def __init__(self, inner, prefix):
        self.inner, self.prefix = inner, prefix

    def ev(self, p):
        return self.inner.ev(p)

    def text(self):
        return f"{self.prefix} + ({self.inner.text()})"


class IterCmp:
    """base + j*v op t, over the iterator j (its text with j in it)."""

    def __init__(self, op, base, v, t):
        self.op, self.base, self.v, self.t = op, base, v, t

    def holds(self, p, j):
        return Cmp(self.op, Lin(self.base.terms + [(F(j), self.v)], self.base.const), Lin([], self.t)).ev(p)

    def text(self):
        return f"{self.base.text()} + j*{self.v} {self.op} {num_text(self.t)}"


class IterAgg:
    """and / or (op) of an IterCmp over j in 1..4 passing a filter (which may
    use the enclosing loop's i)."""

    def __init__(self, op, filt, body, i=None):
        self.op, self.filt, self.body, self.i = op, filt, body, i

    def ev(self, p, i=None):
        i = self.i if i is None else i
        vals = [self.body.holds(p, j) for j in SPAN if self.filt[1](i, j)]
        return all(vals) if self.op == "and" else any(vals)

    def text(self):
        return f"{self.op}(j in R: {self.filt[0]}) ({self.body.text()})"


def _wrap_sides(node, r, prefixes):
    """Cancelling constants before some sides of the comparisons in a truth."""
    if isinstance(node, Cmp):
        for side in ("left", "right"):
            if r.random() < 0.5:
                setattr(node, side, Cancelling(getattr(node, side), r.choice(prefixes)))
    elif isinstance(node, Conn):
        for a in node.args:
            _wrap_sides(a, r, prefixes)


def _iter_cmp(g):
    r = g.r
    names = [v.name for v in g.vars if v.role != "free"]
    v = r.choice(names)
    base = g.form(1)
    p = g.witness or g.sample_point()
    j = r.choice(list(SPAN))
    op = r.choice(["<=", ">=", "<", ">", "==", "!="])
    t = base.ev(p) + j * p[v] + r.choice([F(0), F(1), F(-1), F(1, 2)])
    return IterCmp(op, base, v, t)


def _written_constraint(g):
    """One constraint of these shapes: (text, holds), mostly holding at the
    witness."""
    r = g.r
    shape = r.choice(["cancel", "cancel_logic", "agg", "agg_logic", "agg_loop"])
    prefixes = CANCELLING + [CANCELLING[-1]] * 3 if g.big else CANCELLING[:-1]
    if shape in ("cancel", "cancel_logic"):
        c = g.atom() if shape == "cancel" else g.truth(1)
        _wrap_sides(c, r, prefixes)
        if isinstance(c, Cmp) and not any(isinstance(s, Cancelling) for s in (c.left, c.right)):
            c.right = Cancelling(c.right, r.choice(prefixes))
        return c.text(), c.ev
    filt = r.choice(FILTERS[:4])
    op = r.choice(["and", "or"])
    if shape == "agg":
        a = IterAgg(op, filt, _iter_cmp(g))
        return a.text(), a.ev
    if shape == "agg_logic":
        a = IterAgg(op, filt, _iter_cmp(g))
        other = g.atom()
        conn = r.choice(["=>", "||", "&&", "!"])
        if conn == "!":
            return f"!({a.text()})", lambda p, a=a: not a.ev(p)
        if r.random() < 0.5:
            text = f"({other.text()}) {conn} ({a.text()})"
            pair = lambda p, a=a, o=other: (o.ev(p), a.ev(p))  # noqa: E731
        else:
            text = f"({a.text()}) {conn} ({other.text()})"
            pair = lambda p, a=a, o=other: (a.ev(p), o.ev(p))  # noqa: E731
        meaning = {"=>": lambda x, y: (not x) or y, "||": lambda x, y: x or y, "&&": lambda x, y: x and y}[conn]
        return text, lambda p, pair=pair, meaning=meaning: meaning(*pair(p))
    # in a loop whose filter (and perhaps the aggregate's) uses i
    filt = r.choice(FILTERS)
    outer = r.choice([("i % 2 == 0", lambda i: i % 2 == 0), ("i > 2", lambda i: i > 2), ("i > 4", lambda i: i > 4),
                      ("i != 3", lambda i: i != 3)])
    a = IterAgg(op, filt, _iter_cmp(g))
    text = f"forall(i in R: {outer[0]}) {a.text()}"
    return text, lambda p, a=a, outer=outer: all(a.ev(p, i) for i in SPAN if outer[1](i))


def written_constants_and_filters(g, model):
    """Adds the shapes above to about a third of the models."""
    saved = g.r
    g.r = random.Random(f"{model.seed}:written")
    try:
        if g.r.random() >= 0.35:
            return
        g.big = g.r.random() < 0.5
        model.declarations.append("range R = 1..4;")
        if g.big:
            model.declarations.append("int big = 9007199254740993;")
        for _ in range(g.r.randint(1, 2)):
            want = g.witness is not None and g.r.random() < 0.9
            for _ in range(30):
                text, holds = _written_constraint(g)
                if not want or holds(g.witness):
                    break
            model.constraints.insert(g.r.randint(0, len(model.constraints)), Constraint(text, holds))
    finally:
        g.r = saved


# ------------------------------------------------------- shapes at the edges
#
# `generate_edges(seed)` writes models of the two kinds of comparison whose
# truth is decided at an edge:
#
# - comparisons of a float variable pinned beside a bound (`y1 == 1.99998`,
#   `2*y1 < 4`, `4 > 2*y1`, `-2*y1 >= -4`): the pinned value lies 0.2, 0.5,
#   0.8, 1.5 or 3 margins (of 1e-4) on either side of the bound, or on it,
#   and the comparison is used as a truth: under `||`, `=>`, `!`, `b ==
#   (...)`, counted in a row or in the objective;
# - comparisons of integer forms with coefficients of 5 to 9 decimals
#   (`0.33333*s1 + 2.0000001*s2 < 7.0000003`), as plain rows and as truths,
#   over integer variables declared exactly or much wider.
#
# A comparison over the pinned float means what it says, exactly: a strict
# comparison that fails is its exact negation, and one that holds is
# written from its margin (1e-4 here: every side is below 10) on, so a
# pinned value inside that margin is a point the encoding leaves out, which
# the answer must find anyway (the solve steps' relaxation) or warn of.
# `==` is the two halves, `!=` is `<` or `>`. Integer forms are exact.

MARGIN = F(1, 10000)
EDGE_OFFSETS = [F(0), F(2, 10), F(-2, 10), F(5, 10), F(-5, 10), F(8, 10), F(-8, 10), F(15, 10), F(-15, 10),
                F(3), F(-3)]
NEGATED = {"<": ">=", "<=": ">", ">": "<=", ">=": "<", "==": "!=", "!=": "=="}
MIRRORED = {"<": ">", "<=": ">=", ">": "<", ">=": "<=", "==": "==", "!=": "!="}


def dec_text(v):
    """A rational whose denominator divides a power of ten, as an exact
    decimal (no exponent)."""
    v = F(v)
    if v.denominator == 1:
        return str(v.numerator)
    d = 0
    while (v * 10 ** d).denominator != 1:
        d += 1
        if d > 30:
            raise ValueError(f"{v} is no decimal")
    n = abs(v.numerator * 10 ** d // v.denominator)
    digits = str(n).rjust(d + 1, "0")
    return ("-" if v < 0 else "") + digits[:-d] + "." + digits[-d:]


class EdgeCmp(Cmp):
    """A comparison, over a pinned float form where `form` is (name, a, t)
    for f = a*y - t with the written left - right equal to sign * f."""

    def __init__(self, op, left, right, form=None, sign=1):
        super().__init__(op, left, right)
        self.form, self.sign = form, sign


class EdgeGen:
    def __init__(self, seed):
        self.r = random.Random(f"edges:{seed}")
        self.vars, self.rows, self.truths = [], [], []
        self.pinned = []   # (var, a, t): the form a*y - t of each pinned float
        self.ints = []

    def pinned_var(self, name):
        r = self.r
        a = r.choice([F(1), F(1), F(2), F(1, 2), F(4)])
        c = r.randint(-3, 3)
        t = a * c
        d = r.choice(EDGE_OFFSETS) * MARGIN
        value = (t + d) / a
        lo, hi = c - r.randint(1, 4), c + r.randint(1, 4)
        v = Var(name, "float", f"dvar float {name} in {lo}..{hi};", F(lo), F(hi), domain=[value])
        self.vars.append(v)
        self.rows.append(Constraint(f"{name} == {dec_text(value)}", lambda p, n=name, x=value: p[n] == x))
        self.pinned.append((v, a, t))

    def int_var(self, name):
        r = self.r
        lo = r.randint(-3, 1)
        hi = lo + r.randint(1, 6)
        w = r.choice([None, None, 1000, 10_000_000])
        if w is None:
            v = Var(name, "int", f"dvar int {name} in {lo}..{hi};", lo, hi, domain=list(range(lo, hi + 1)))
        else:
            v = Var(name, "int", f"dvar int {name} in {-w}..{w};", -w, w, domain=list(range(lo, hi + 1)))
            self.rows.append(Constraint(f"{name} >= {lo}", lambda p, n=name, e=lo: p[n] >= e))
            self.rows.append(Constraint(f"{name} <= {hi}", lambda p, n=name, e=hi: p[n] <= e))
        self.vars.append(v)
        self.ints.append(v)

    def pinned_atom(self, op=None):
        """a*y OP t in one of its written forms."""
        v, a, t = self.r.choice(self.pinned)
        op = op or self.r.choice(["<", "<=", ">", ">=", "==", "!="])
        k = self.r.choice([1, -1])  # -a*y OP -t is the form negated
        left, right = Lin([(k * a, v.name)]), Lin([], k * t)
        sign = k
        if self.r.random() < 0.4:  # the sides swapped
            left, right, op = right, left, MIRRORED[op]
            sign = -sign
        return EdgeCmp(op, left, right, (v.name, a, t), sign)

    def decimal(self, digits):
        """A coefficient of exactly `digits` decimals, at most 10 in size."""
        r = self.r
        while True:
            n = r.randint(1, 10 * 10 ** digits)
            if n % 10:
                return F(n, 10 ** digits) * r.choice([1, 1, -1])

    def decimal_atom(self, op=None):
        r = self.r
        us = r.sample(self.ints, min(len(self.ints), r.randint(1, 2)))
        digits = r.randint(5, 9)
        terms = [(self.decimal(digits) if k == 0 or r.random() < 0.5 else F(r.randint(1, 3)), u.name)
                 for k, u in enumerate(us)]
        form = Lin(terms)
        p = {u.name: F(r.choice(u.domain)) for u in self.ints}
        rhs = form.ev(p) + r.choice([F(0), F(0), F(1, 10 ** digits), F(-1, 10 ** digits), F(5, 10 ** (digits + 1))])
        op = op or r.choice(["<", "<=", ">", ">=", "==", "!="])
        return EdgeCmp(op, DecLin(terms), DecLin([], rhs))

    def atom(self):
        return self.pinned_atom() if self.r.random() < 0.6 else self.decimal_atom()

    def truth(self, depth=0):
        r = self.r
        if depth >= 2 or r.random() < 0.55:
            return self.atom()
        op = r.choice(["&&", "||", "=>", "!"])
        if op == "!":
            return Conn("!", self.truth(depth + 1))
        return Conn(op, self.truth(depth + 1), self.truth(depth + 1))

    def constraint(self, bools):
        r = self.r
        shape = r.choices(["pair_or", "pair_imp", "or", "imp", "not_and", "booleq", "count", "plain_decimal"],
                          [0.15, 0.1, 0.15, 0.15, 0.08, 0.12 if bools else 0, 0.13, 0.12])[0]
        if shape == "pair_or":  # a comparison or its negation, written apart
            a = self.atom()
            b = self.negation_of(a)
            c = Conn("||", a, b)
        elif shape == "pair_imp" and bools:
            b = r.choice(bools)
            a = self.atom()
            for value, cond in ((1, a), (0, self.negation_of(a))):
                c = Conn("=>", cond, EdgeCmp("==", Lin([(1, b.name)]), Lin([], value)))
                self.rows.append(Constraint(c.text(), c.ev))
            return
        elif shape in ("or", "pair_imp"):
            c = Conn("||", self.truth(1), self.truth(1))
        elif shape == "imp":
            c = Conn("=>", self.truth(1), self.truth(1))
        elif shape == "not_and":
            c = Conn("!", Conn("&&", self.atom(), self.atom()))
        elif shape == "booleq":
            b = r.choice(bools)
            inner = self.truth(1)
            self.rows.append(Constraint(f"{b.name} == ({inner.text()})",
                                        lambda p, b=b, i=inner: p[b.name] == int(i.ev(p))))
            return
        elif shape == "count":
            terms = [(F(r.choice([1, 1, 2, -1])), self.atom()) for _ in range(r.randint(2, 3))]
            n = Num(terms)
            k = n.ev(self.witness()) + r.choice([0, 0, 1, -1])
            c = Cmp(r.choice(["<=", ">=", "=="]), n, Lin([], k))
            self.rows.append(Constraint(c.text(), c.ev))
            return
        else:  # a plain row of an integer form with decimal coefficients
            c = self.decimal_atom(r.choice(["<", ">", "<=", ">=", "=="]))
            self.rows.append(Constraint(c.text(), c.ev))
            return
        self.rows.append(Constraint(c.text(), c.ev))

    def negation_of(self, a):
        """The negation of a comparison, written with the opposite operator
        and, often, the sides swapped."""
        op = NEGATED[a.op]
        if self.r.random() < 0.5:
            return EdgeCmp(MIRRORED[op], a.right, a.left, a.form, -a.sign)
        return EdgeCmp(op, a.left, a.right, a.form, a.sign)

    def witness(self):
        return {v.name: F(self.r.choice(v.domain)) for v in self.vars}


class DecLin(Lin):
    """A linear form whose coefficients and constant are written as exact
    decimals."""

    @staticmethod
    def term_text(c, v):
        """`c*v` without its sign."""
        return v if abs(c) == 1 else f"{dec_text(abs(c))}*{v}"

    def text(self):
        out = ""
        for c, v in self.terms:
            t = self.term_text(c, v)
            out += (("-" if c < 0 else "") + t) if not out else f" {'-' if c < 0 else '+'} {t}"
        if self.const != 0 or not out:
            if not out:
                return dec_text(self.const)
            out += f" {'-' if self.const < 0 else '+'} {dec_text(abs(self.const))}"
        return out


def generate_edges(seed):
    """A random model of the shapes at the edges (see above), reproducible
    from seed."""
    g = EdgeGen(seed)
    r = g.r
    for k in range(r.randint(1, 2)):
        g.pinned_var(f"y{k + 1}")
    for k in range(r.randint(1, 2)):
        g.int_var(f"s{k + 1}")
    bools = []
    for k in range(r.choice([0, 1, 1, 2])):
        b = Var(f"b{k + 1}", "boolean", f"dvar boolean b{k + 1};", 0, 1, domain=[0, 1])
        g.vars.append(b)
        bools.append(b)
    for _ in range(r.randint(1, 3)):
        g.constraint(bools)
    sense = r.choice(["minimize", "maximize", "maximize", None])
    objective, truths = None, []
    if sense:
        names = [v.name for v in g.vars if v.kind != "float"]
        objective = Lin([(F(r.choice([1, 2, -1])), n) for n in r.sample(names, min(len(names), 2))])
        truths = [(F(r.choice([1, 2, 3])) * r.choice([1, -1]), g.atom()) for _ in range(r.randint(1, 3))]
    rows = g.rows[:]
    r.shuffle(rows)
    return Model(g.vars, rows, sense, objective, f"edges:{seed}", truths)
