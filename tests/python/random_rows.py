"""Random models of plain rows over integer columns whose meaning hangs on
exact arithmetic, and their meaning found by enumerating every point (the
shapes beside random_logic's; model i of a run with seed s is
`generate_rows(f"{s}:{i}")`, its own random stream `rows:{s}:{i}`):

- sides just off an integer (`x1 + x2 <= 2.9999999`, `2*x1 - x2 >= 0.0000001`,
  `== 11.0000005`), also in a loop (`forall(i in R) x1 + x2 <= i +
  0.9999999`) and on one column with a large coefficient
  (`123456789.5*x1 >= -370370368.4999999`);
- constants on both sides (`0.0054*x1 + 2.22 <= 2.274`, `0.0625*x1 -
  0.0001*x2 + 5 == 5.0622`);
- coefficients of one column written more than once (`1.0000001*x1 - x1 <=
  0.0000003`, `1.0000001*x2 + x2`), as rows and under `=>` / `||`;
- coefficients with no finite decimal (`x2/3`, `4*x1/3`), as rows and under
  `||`;
- integers near 2^63 in the model or the data (`int v = ...;`): sides that
  cancel within 64 bits (`x1 + (v - 5) <= v - 3`, `-v - 1 + v`) and some that
  pass 64 bits on the way (`v + 1 - v`, `2*v - (2*v - 3)`), where the answer
  is a located refusal;
- integer variables declared with fractional ends (`dvar int x1 in
  -0.7..1.1`), beside truths over them (`b1 == (x1 >= 1)`).

Every number is written as an exact decimal or an integer (thirds as `/3`),
and the enumeration evaluates the rows in exact rational arithmetic, the
integer expressions in exact 64-bit integers (`RowModel.overflow` names the
first that passes 64 bits: the model is then to be refused, with the place
of the error). Every variable is an integer or a boolean, its enumerated
domain implied by its declaration or by an unconditional row over it alone.
"""

import random
from dataclasses import dataclass
from fractions import Fraction as F

from random_logic import Cmp, Conn, Constraint, DecLin, Lin, Model, Var, _ceil, _floor, dec_text

INT64_MIN, INT64_MAX = -(2 ** 63), 2 ** 63 - 1
E7 = F(1, 10 ** 7)
OFFSIDES = [F(0), E7, -E7, 3 * E7, -3 * E7, 5 * E7, -5 * E7, F(1, 10 ** 6), F(-1, 10 ** 6), F(1, 2)]
NEAR_2_63 = [INT64_MAX, INT64_MAX - 1, INT64_MAX - 3, 4611686018427387911, 2 ** 62, -INT64_MAX,
             3037000499, 3037000500]


def coef_text(c, name):
    """`c*name` without its sign: decimals exactly, thirds as `n*name/3`."""
    a = abs(c)
    if a == 1:
        return name
    if a.denominator == 3:
        return f"{name}/3" if a.numerator == 1 else f"{a.numerator}*{name}/3"
    return f"{dec_text(a)}*{name}"


class RowLin(DecLin):
    """A linear form written term by term (a column may come more than once)
    with decimal or third coefficients and a decimal constant."""

    term_text = staticmethod(coef_text)


def whole_side(op, side):
    """The integer side of `integer form op side`, and the operator (None:
    an `==` no integer meets)."""
    if op in ("<", ">") and side.denominator == 1:
        return ("<=", side - 1) if op == "<" else (">=", side + 1)
    if op in ("<=", "<"):
        return "<=", _floor(side)
    if op in (">=", ">"):
        return ">=", _ceil(side)
    return ("==", side.numerator) if side.denominator == 1 else (None, None)


def exact_text(c):
    """A comparison of linear forms over integers written as its exact
    equivalent: one integer coefficient per column, an integer side. (Where
    a finding's cause is asked, this row stands for the written one.)"""
    merged = {}
    for k, v in c.left.terms:
        merged[v] = merged.get(v, F(0)) + k
    for k, v in c.right.terms:
        merged[v] = merged.get(v, F(0)) - k
    merged = {v: k for v, k in merged.items() if k}
    scale = 1
    for k in merged.values():
        scale = scale * k.denominator // _gcd(scale, k.denominator)
    form = Lin([(k * scale, v) for v, k in merged.items()])
    op, side = whole_side(c.op, (c.right.const - c.left.const) * scale)
    if op is None:
        return "1 == 0"
    return f"{form.text()} {op} {side}"


def _gcd(a, b):
    while b:
        a, b = b, a % b
    return a


# ------------------------------------------------- integers near 2^63

class IntLeaf:
    def __init__(self, text, value):
        self._text, self.value = text, value

    def text(self):
        return self._text

    def ev(self):
        return self.value


class IntOp:
    """l op r of integers, evaluated exactly; `ev` raises Overflow with the
    expression that passes 64 bits."""

    def __init__(self, op, left, right):
        self.op, self.left, self.right = op, left, right

    def text(self):
        left, right = self.left.text(), self.right.text()
        if isinstance(self.left, IntOp) and self.op == "*" and self.left.op != "*":
            left = f"({left})"
        if isinstance(self.right, IntOp) and (self.op == "-" or self.right.op != "*" and self.op == "*"):
            right = f"({right})"
        return f"{left} {self.op} {right}"

    def ev(self):
        a, b = self.left.ev(), self.right.ev()
        v = a + b if self.op == "+" else a - b if self.op == "-" else a * b
        if not INT64_MIN <= v <= INT64_MAX:
            raise Overflow(self.text())
        return v


class Neg(IntLeaf):
    def __init__(self, inner):
        super().__init__(f"-{inner.text()}", None)
        self.inner = inner

    def ev(self):
        return -self.inner.ev()  # of a name within 64 bits and not -2^63: within


class Overflow(Exception):
    pass


def value_of(expr):
    """The exact value, or None where a step passes 64 bits."""
    try:
        return expr.ev()
    except Overflow:
        return None


# ----------------------------------------------------------------- model

@dataclass
class RowModel(Model):
    data: str = None       # the .dat text, when a value comes from the data
    overflow: str = None   # the first integer expression that passes 64 bits

    def solve_by_enumeration(self):
        if self.overflow:
            return {"status": "REFUSED", "overflow": self.overflow, "points": 0}
        return super().solve_by_enumeration()


class RowGen:
    def __init__(self, seed):
        self.r = random.Random(f"rows:{seed}")
        self.vars, self.ints, self.bools = [], [], []
        self.rows, self.declarations, self.data = [], [], []
        self.overflow = None
        self.witness = None
        self.has_range = False

    # -- variables

    def int_var(self, name):
        r = self.r
        lo = r.randint(-3, 1)
        hi = lo + r.randint(0, 4)
        style = r.choices(["exact", "frac", "wide", "bigcoef"], [0.3, 0.3, 0.25, 0.15])[0]
        v = Var(name, "int", f"dvar int {name} in {lo}..{hi};", lo, hi)
        if style == "frac":
            # ends a fraction beyond the integers: the same integers
            below = lo - r.choice([F(7, 10), F(9999999, 10 ** 7), E7, F(1, 2), F(0)])
            above = hi + r.choice([F(1, 10), F(9999999, 10 ** 7), E7, F(1, 2), F(0)])
            v = Var(name, "int", f"dvar int {name} in {dec_text(below)}..{dec_text(above)};", below, above)
            v.whole_decl = f"dvar int {name} in {lo}..{hi};"
        elif style in ("wide", "bigcoef"):
            w = r.choice([1000, 10_000_000])
            v = Var(name, "int", f"dvar int {name} in {-w}..{w};", -w, w)
            big = style == "bigcoef"
            given = self.bound_row(name, lo, ">=", big), self.bound_row(name, hi, "<=", big)
            if given[0] > given[1]:  # the sides off the ends left no integer: the ends as they are
                self.rows[-2:] = [shaped(Constraint(f"{name} >= {lo}", lambda p, n=name, e=lo: p[n] >= e), "bound"),
                                  shaped(Constraint(f"{name} <= {hi}", lambda p, n=name, e=hi: p[n] <= e), "bound")]
            else:
                lo, hi = given
        v.domain = list(range(lo, hi + 1))
        self.vars.append(v)
        self.ints.append(v)
        return v

    def bound_row(self, name, end, op, big):
        """A row over `name` alone near `end`; returns the end it gives."""
        r = self.r
        a = F(1)
        if big:
            a = F(r.randint(10 ** 8, 2 * 10 ** 8) * 2 + 1, 2) if r.random() < 0.5 else F(r.randint(1, 99999), 10 ** 4)
        side = a * end + r.choice(OFFSIDES[:7])
        given = _ceil(side / a) if op == ">=" else _floor(side / a)
        text = f"{RowLin([(a, name)]).text()} {op} {dec_text(side)}"
        self.rows.append(shaped(Constraint(text, Cmp(op, RowLin([(a, name)]), RowLin([], side)).ev), "bound",
                                f"{name} {op} {given}"))
        return given

    def bool_var(self, name):
        v = Var(name, "boolean", f"dvar boolean {name};", 0, 1, domain=[0, 1])
        self.vars.append(v)
        self.bools.append(v)

    # -- rows

    def point(self):
        return {v.name: F(self.r.choice(v.domain)) for v in self.vars}

    def near(self, form, p, offsides=OFFSIDES):
        """A side near the form's value at p (one integer step off it, or
        not) and just off it."""
        return form.ev(p) + self.r.choice([0, 0, 1, -1]) + self.r.choice(offsides)

    def int_form(self, n=None):
        us = self.r.sample(self.ints, min(len(self.ints), n or self.r.randint(1, 3)))
        return [(F(self.r.choice([1, 1, 2, 3, 5, -1, -2])), u.name) for u in us]

    def off_row(self, p, loop=True):
        """An integer form against a side just off an integer (in a loop
        over i in R, the side is i + a constant)."""
        r = self.r
        form = RowLin(self.int_form())
        op = r.choice(["<=", ">=", "==", "<", ">", "<="])
        side = self.near(form, p)
        if loop and r.random() < 0.25:
            self.has_range = True
            i0 = r.randint(1, 3)
            d = side - i0
            rest = f"i {'-' if d < 0 else '+'} {dec_text(abs(d))}" if d else "i"
            text = f"forall(i in R) {form.text()} {op} {rest}"
            o, k = whole_side(op, d)
            exact = f"forall(i in R) {form.text()} {o} i {'-' if k < 0 else '+'} {abs(k)}" if o else "1 == 0"
            return text, lambda p, f=form, o=op, d=d: all(Cmp(o, f, RowLin([], i + d)).ev(p) for i in (1, 2, 3)), exact
        return self.cmp_text(Cmp(op, form, RowLin([], side)))

    def const_row(self, p):
        """Decimal coefficients and constants on both sides."""
        r = self.r
        us = r.sample(self.ints, min(len(self.ints), r.randint(1, 2)))
        digits = r.choice([2, 3, 4, 4])
        terms = [(F(r.randint(1, 10 ** digits // 10), 10 ** digits) * r.choice([1, 1, -1, 10, 100]), u.name)
                 for u in us]
        b = F(r.randint(-999, 999), r.choice([1, 10, 100, 1000]))
        left = RowLin(terms[:1] if len(terms) > 1 and r.random() < 0.4 else terms, b)
        right_terms = [(-c, v) for c, v in terms if (c, v) not in left.terms]
        unit = F(1, 10 ** digits)
        c = RowLin(terms, b).ev(p) + r.choice([F(0), F(0), unit, -unit, unit / 2, -unit / 2, 3 * unit])
        right = RowLin(right_terms, c)
        op = r.choice(["<=", ">=", "==", "<", ">"])
        return self.cmp_text(Cmp(op, left, right))

    def merged_row(self, p):
        """One column written twice (`1.0000001*x1 - x1`), perhaps beside
        another."""
        r = self.r
        u = r.choice(self.ints)
        e = F(1, 10 ** r.randint(4, 8)) * r.choice([1, 1, 3])
        first = 1 + e if r.random() < 0.7 else r.choice([F(2), F(1, 2)]) + e
        second = r.choice([F(-1), F(-1), F(1), -first + e * r.choice([1, 2])])
        terms = [(first, u.name), (second, u.name)]
        if r.random() < 0.3 and len(self.ints) > 1:
            terms.append((F(r.choice([1, -1, 2])), r.choice([w for w in self.ints if w is not u]).name))
        form = RowLin(terms)
        side = form.ev(p) + r.choice([F(0), e, -e, e / 2, -e / 2, 2 * e])
        op = r.choice(["<=", ">=", "==", "<", ">"])
        return self.cmp_text(Cmp(op, form, RowLin([], side)))

    def thirds_row(self, p):
        """Coefficients of a third, and a decimal side."""
        r = self.r
        terms = [(F(r.choice([1, 2, 4, 5, -1, -2, -4]), 3), u.name)
                 for u in r.sample(self.ints, min(len(self.ints), r.randint(1, 2)))]
        if r.random() < 0.6:
            others = self.ints + self.bools
            terms.insert(r.randrange(len(terms) + 1), (F(r.choice([1, 2, -2, 3])), r.choice(others).name))
        form = RowLin(terms)
        side = F(round(form.ev(p))) + r.choice([F(0), E7, -E7, F(1, 2), F(0)]) + r.choice([0, 0, 1, -1])
        op = r.choice(["<=", ">=", "==", "==", "<", ">"])
        return self.cmp_text(Cmp(op, form, RowLin([], side)))

    @staticmethod
    def cmp_text(c):
        return c.text(), c.ev, exact_text(c)

    def truth_row(self, p, inner):
        """A row of the shapes above used as a truth: under `=>` from a
        boolean, under `||` beside a comparison, or equal to a boolean."""
        r = self.r
        text, holds, exact = inner(p, loop=False) if inner == self.off_row else inner(p)
        u = r.choice(self.ints)
        k = r.choice(u.domain)
        other = Cmp(r.choice(["<=", ">="]), Lin([(1, u.name)]), Lin([], k))
        if self.bools and r.random() < 0.6:
            b = r.choice(self.bools).name
            if r.random() < 0.5:
                return (f"({b} == 1) => ({text})", lambda p, h=holds, b=b: p[b] == 0 or h(p),
                        f"({b} == 1) => ({exact})")
            return f"{b} == ({text})", lambda p, h=holds, b=b: p[b] == int(h(p)), f"{b} == ({exact})"
        return (f"({text}) || ({other.text()})", lambda p, h=holds, o=other: h(p) or o.ev(p),
                f"({exact}) || ({other.text()})")

    def frac_truth(self, p):
        """A boolean equal to a comparison of an integer column at one of
        its ends (`b1 == (x1 >= 1)`), or that boolean fixed."""
        r = self.r
        u = r.choice(self.ints)
        b = r.choice(self.bools).name
        op = r.choice([">=", "<=", "==", ">", "<"])
        k = r.choice([u.domain[0], u.domain[-1], u.domain[0] + 1])
        c = Cmp(op, Lin([(1, u.name)]), Lin([], k))
        return f"{b} == ({c.text()})", lambda p, c=c, b=b: p[b] == int(c.ev(p)), None

    # -- integers near 2^63

    def big_names(self):
        """One or two integers near 2^63, declared in the model or in the
        data."""
        r = self.r
        names = []
        for k in range(r.randint(1, 2)):
            name, value = f"v{k + 1}", r.choice(NEAR_2_63)
            if r.random() < 0.4:
                self.declarations.append(f"int {name} = ...;")
                self.data.append(f"{name} = {value};")
            else:
                self.declarations.append(f"int {name} = {value};")
            names.append(IntLeaf(name, value))
        return names

    def big_expr(self, names):
        """An integer expression of these names that cancels to a small
        number, as written, or passes 64 bits on the way."""
        r = self.r
        v = r.choice(names)
        k1, k2 = (IntLeaf(str(n), n) for n in (r.randint(1, 5), r.randint(1, 5)))
        shape = r.choice(["plus_minus", "twice", "neg", "pair", "square"])
        if shape == "plus_minus":  # v + 1 - v, v - 1 - (v - 3)
            first = IntOp(r.choice(["+", "-"]), v, k1)
            return IntOp("-", first, IntOp(r.choice(["+", "-"]), v, k2) if r.random() < 0.5 else v)
        if shape == "twice":  # 2*v - (2*v - 3)
            k = r.choice([2, 3])
            m = IntLeaf(str(k), k)
            return IntOp("-", IntOp("*", m, v), IntOp("-", IntOp("*", m, v), k1))
        if shape == "neg":  # -v - 1 + v
            return IntOp("+", IntOp("-", Neg(v), k1 if r.random() < 0.5 else IntLeaf("1", 1)), v)
        if shape == "pair" and len(names) > 1:  # v1 - v2 + 3
            return IntOp("+", IntOp("-", names[0], names[1]), k1)
        return IntOp("-", IntOp("*", v, v), IntOp("-", IntOp("*", v, v), k1))  # v*v - (v*v - 2)

    def big_row(self, p, names):
        """A row whose side (or a declared integer it uses) is such an
        expression, or constants near 2^63 on both sides."""
        r = self.r
        form = RowLin(self.int_form(r.randint(1, 2)))
        op = r.choice(["<=", ">=", "==", "<", ">"])
        shape = r.choice(["side", "declared", "both"])
        if shape == "both":  # x1 + (v - 5) <= v - 3
            v = r.choice(names)
            a, b = IntOp("-", v, IntLeaf("5", 5)), IntOp(r.choice(["-", "+"]), v, IntLeaf("3", 3))
            self.note(a)
            self.note(b)
            if self.overflow:
                d = 0
            else:
                d = b.ev() - a.ev()
            text = f"{form.text()} + ({a.text()}) {op} {b.text()}"
            return text, lambda p, f=form, o=op, d=d: Cmp(o, f, Lin([], d)).ev(p), f"{form.text()} {op} {d}"
        e = self.big_expr(names)
        self.note(e)
        value = value_of(e) or 0
        side = e.text()
        if shape == "declared":
            name = f"w{len(self.declarations)}"
            self.declarations.append(f"int {name} = {side};")
            side = name
        return (f"{form.text()} {op} {side}", lambda p, f=form, o=op, d=value: Cmp(o, f, Lin([], d)).ev(p),
                f"{form.text()} {op} {value}")

    def note(self, expr):
        if self.overflow is None and value_of(expr) is None:
            self.overflow = expr.text()


def shaped(c, shape, exact=None):
    """A row with its shape's name and its exact equivalent (None: the row
    is exact as written)."""
    c.shape, c.exact = shape, exact
    return c


SHAPES = {"off": 0.3, "const": 0.2, "merged": 0.15, "thirds": 0.15, "truth": 0.12, "frac_truth": 0.08}


def generate_rows(seed):
    """A random model of these shapes, reproducible from seed."""
    g = RowGen(seed)
    r = g.r
    for k in range(r.randint(1, 3)):
        g.int_var(f"x{k + 1}")
    for k in range(r.choice([0, 0, 1])):
        g.bool_var(f"b{k + 1}")
    g.witness = g.point()
    makers = {"off": g.off_row, "const": g.const_row, "merged": g.merged_row, "thirds": g.thirds_row}
    names = g.big_names() if r.random() < 0.2 else []
    for _ in range(r.randint(1, 3)):
        want = r.random() < 0.85  # most rows hold at the witness: most models feasible
        for _ in range(20):
            shape = r.choices(list(SHAPES), list(SHAPES.values()))[0]
            if shape == "truth":
                inner = r.choice(["off", "merged", "thirds", "const"])
                text, holds, exact = g.truth_row(g.witness, makers[inner])
                shape = f"truth:{inner}"
            elif shape == "frac_truth":
                if not g.bools:
                    continue
                text, holds, exact = g.frac_truth(g.witness)
            else:
                text, holds, exact = makers[shape](g.witness)
            if not want or holds(g.witness):
                break
        g.rows.append(shaped(Constraint(text, holds), shape, exact))
    for _ in range(r.randint(1, 2) if names else 0):
        text, holds, exact = g.big_row(g.witness, names)
        g.rows.append(shaped(Constraint(text, holds), "big", exact))
    if g.has_range:
        g.declarations.insert(0, "range R = 1..3;")
    rows = g.rows[:]
    r.shuffle(rows)
    sense = r.choice(["minimize", "maximize", "maximize", None])
    objective = None
    if sense:
        chosen = r.sample(g.vars, min(len(g.vars), r.randint(1, 3)))
        objective = Lin([(F(r.choice([1, 2, 3, -1])), v.name) for v in chosen])
    return RowModel(g.vars, rows, sense, objective, f"rows:{seed}", [], g.declarations,
                    data="\n".join(g.data) + "\n" if g.data else None, overflow=g.overflow)
