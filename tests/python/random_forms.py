"""Random models of linear forms whose numbers need exact arithmetic on
their way to the solver, and their meaning found by enumerating every point
(a family beside random_rows'; model i of a run with seed s is
`generate_forms(f"{s}:{i}")`, its own random stream `forms:{s}:{i}`):

- rows whose columns cancel (`0.1*x1 + 0.2*x1 - 0.3*x1 <= -0.0000001`,
  `x2 - x2 < 0.000000001`): comparisons of numbers;
- coefficients that are zero from the data (`(N1 div D1)*x1`, `c1*x1` with
  `c1 = 0` in the .dat) beside tiny constants;
- constants whose combination needs more than 16 digits (`-x1 + 1e-16 <=
  -1`, `3e12*x1 + 0.0000001 == 6e12`);
- truths used as 0/1 values beside constants, in rows and in the objective
  (`x2 + 10*(0.05*x1 + 5 <= 5.1) >= 3`);
- integers near 2^53 inside sums, brackets times a factor and dexprs
  (`sum(i in 1..2) (x1 + v) >= 18014398509481984`, `2 * (x1 + v) >= ...`);
- coefficients of 1e15 and more (`1e15*x1 >= 3e15`, `2e15*x1 + x2 >= ...`).

Every number is written as an exact decimal or an integer and the
enumeration evaluates the rows in exact rational arithmetic.
"""

import random
from fractions import Fraction as F

from random_logic import Cmp, Constraint, Lin, Model, Var, dec_text
from random_rows import RowLin, RowModel, shaped

B53 = 2 ** 53
TINY = [F(1, 10 ** 7), F(-1, 10 ** 7), F(1, 10 ** 9), F(-1, 10 ** 9), F(0), F(1, 10 ** 6)]


def sci(v):
    """A decimal in the shortest form a model writes (`3e12`, `1e-16`)."""
    v = F(v)
    if v.denominator == 1 and abs(v) >= 10 ** 6 and len(str(abs(v.numerator)).rstrip("0")) <= 3:
        digits = str(abs(v.numerator))
        body = digits.rstrip("0")
        zeros = len(digits) - len(body)
        mant = body if len(body) == 1 else body[0] + "." + body[1:]
        return ("-" if v < 0 else "") + f"{mant}e{zeros + len(body) - 1}"
    if v != 0 and abs(v) < F(1, 10 ** 12) and v.numerator in (1, -1) and str(v.denominator).strip("0") == "1":
        return ("-" if v < 0 else "") + f"1e-{len(str(v.denominator)) - 1}"
    return dec_text(v)


class FormGen:
    def __init__(self, seed):
        self.r = random.Random(f"forms:{seed}")
        self.vars, self.rows, self.declarations, self.data = [], [], [], []
        self.truths = []

    def int_var(self, name):
        lo = self.r.randint(-3, 1)
        hi = lo + self.r.randint(1, 4)
        v = Var(name, "int", f"dvar int {name} in {lo}..{hi};", lo, hi, domain=list(range(lo, hi + 1)))
        self.vars.append(v)
        return v

    def declare(self, name, value, kind="int"):
        if self.r.random() < 0.5:
            self.declarations.append(f"{kind} {name} = ...;")
            self.data.append(f"{name} = {value};")
        else:
            self.declarations.append(f"{kind} {name} = {value};")

    def pick(self):
        return self.r.choice(self.vars).name

    def cmp_row(self, text_form, value_of, op, side):
        """A row `text_form op side` whose left side at p is value_of(p)."""
        ops = {"<=": lambda a, b: a <= b, ">=": lambda a, b: a >= b, "==": lambda a, b: a == b,
               "<": lambda a, b: a < b, ">": lambda a, b: a > b}
        return f"{text_form} {op} {sci(side)}", lambda p, f=value_of, o=op, s=side: ops[o](f(p), s)

    # -- shapes

    def cancel(self, p):
        r = self.r
        x = self.pick()
        parts = r.choice([[F(1, 10), F(2, 10), F(-3, 10)], [F(1), F(-1)], [F(5, 100), F(-5, 100)],
                          [F(7, 10), F(3, 10), F(-1)]])
        text = RowLin([(c, x) for c in parts]).text()
        rest = F(0)
        if r.random() < 0.5:
            y = self.pick()
            text += f" + {y}"
            rest = None
        op = r.choice(["<=", ">=", "==", "<", ">"])
        side = r.choice(TINY)
        if rest is None:
            side += p[y]
            return self.cmp_row(text, lambda q, y=y: q[y], op, side)
        return self.cmp_row(text, lambda q: F(0), op, side)

    def zero_data(self, p):
        r = self.r
        x, y = self.pick(), self.pick()
        k = len(self.declarations)
        if r.random() < 0.5:
            n, d = r.randint(0, 4), r.randint(5, 9)
            self.declare(f"n{k}", n)
            self.declare(f"d{k}", d)
            coef, ctext = F(n // d), f"(n{k} div d{k})"
        else:
            c = r.choice([F(0), F(0), F(1, 2)])
            self.declare(f"c{k}", dec_text(c), "float")
            coef, ctext = c, f"c{k}"
        t = r.choice(TINY[:4])
        op = r.choice(["<=", ">=", "==", "<"])
        with_y = r.random() < 0.5
        text = f"{ctext}*{x}" + (f" + {y}" if with_y else "") + f" + {sci(t)}"
        side = coef * p[x] + (p[y] if with_y else 0) + t + r.choice(TINY)
        return self.cmp_row(text, lambda q: coef * q[x] + (q[y] if with_y else 0) + t, op, side)

    def past16(self, p):
        r = self.r
        x = self.pick()
        a = r.choice([F(1), F(-1), F(3 * 10 ** 12), F(-10 ** 10), F(2)])
        t = r.choice([F(1, 10 ** 16), F(-1, 10 ** 16), F(1, 10 ** 7), F(-1, 10 ** 7)])
        k = p[x] + r.choice([0, 0, 1, -1])
        side = a * k
        op = r.choice(["<=", ">=", "==", "<", ">"])
        text = f"{RowLin([(a, x)]).text()} + {sci(t)}".replace("+ -", "- ")
        return self.cmp_row(text, lambda q: a * q[x] + t, op, side)

    def truth01(self, p):
        r = self.r
        x, y = self.pick(), self.pick()
        d = r.choice([F(5, 100), F(1, 10), F(3, 10)])
        b = F(r.choice([5, 1, 100]))
        k0 = p[x] + r.choice([0, 1, -1])
        c = d * k0 + b + r.choice([F(0), F(1, 100), F(-1, 100)])
        op2 = r.choice(["<=", ">=", "<", ">"])
        inner = Cmp(op2, RowLin([(d, x)], b), RowLin([], c))
        w = F(r.choice([1, 2, 10, -3]))
        if r.random() < 0.35:
            self.truths.append((w, inner))
            return None
        op = r.choice(["<=", ">=", "=="])
        side = p[y] + w * int(inner.ev(p)) + r.choice([0, 0, 1])
        text = f"{y} + {dec_text(w)}*({inner.text()})".replace("+ -", "- ")
        return self.cmp_row(text, lambda q: q[y] + w * int(inner.ev(q)), op, side)

    def int_inside(self, p):
        r = self.r
        x = self.pick()
        k = len(self.declarations)
        v = B53 + r.choice([1, 3, 5])
        self.declare(f"v{k}", v)
        op = r.choice(["<=", ">=", "=="])
        shape = r.choice(["sum", "factor", "dexpr"])
        if shape == "sum":
            n = r.choice([1, 2])
            text, value = f"sum(i in 1..{n}) ({x} + v{k})", (lambda q, n=n: n * (q[x] + v))
        elif shape == "factor":
            m = r.choice([1, 2])
            text, value = f"{m} * ({x} + v{k})", (lambda q, m=m: m * (q[x] + v))
        else:
            self.declarations.append(f"dexpr float e{k} = {x} + v{k};")
            text, value = f"e{k}", (lambda q: q[x] + v)
        side = value(p) + r.choice([0, 0, 1, -1])
        return self.cmp_row(text, value, op, side)

    def big_coef(self, p):
        r = self.r
        x, y = self.pick(), self.pick()
        a = F(r.choice([10 ** 15, 2 * 10 ** 15, -10 ** 15, 10 ** 16]))
        with_y = r.random() < 0.4 and x != y
        k = p[x] + r.choice([0, 1, -1])
        side = a * k + (p[y] if with_y else 0) + r.choice([F(0), F(0), a / 2])
        op = r.choice(["<=", ">=", "=="])
        text = f"{sci(a)}*{x}" + (f" + {y}" if with_y else "")
        return self.cmp_row(text, lambda q: a * q[x] + (q[y] if with_y else 0), op, side)


SHAPES = {"cancel": 0.2, "zero_data": 0.15, "past16": 0.2, "truth01": 0.15, "int_inside": 0.15, "big_coef": 0.15}


def generate_forms(seed):
    """A random model of these shapes, reproducible from seed."""
    g = FormGen(seed)
    r = g.r
    for k in range(r.randint(1, 3)):
        g.int_var(f"x{k + 1}")
    witness = {v.name: F(r.choice(v.domain)) for v in g.vars}
    makers = {"cancel": g.cancel, "zero_data": g.zero_data, "past16": g.past16, "truth01": g.truth01,
              "int_inside": g.int_inside, "big_coef": g.big_coef}
    for _ in range(r.randint(1, 3)):
        want = r.random() < 0.8  # most rows hold at the witness: most models feasible
        for _ in range(20):
            shape = r.choices(list(SHAPES), list(SHAPES.values()))[0]
            made = makers[shape](witness)
            if made is None:  # a truth of the objective
                break
            text, holds = made
            if not want or holds(witness):
                break
        if made is not None:
            g.rows.append(shaped(Constraint(text, holds), shape))
    sense = r.choice(["minimize", "maximize", "maximize"] + ([None] if not g.truths else []))
    objective = Lin([(F(r.choice([1, 2, 3, -1])), v.name) for v in r.sample(g.vars, r.randint(1, len(g.vars)))])
    return RowModel(g.vars, g.rows, sense, objective if sense else None, f"forms:{seed}", g.truths,
                    g.declarations, data="\n".join(g.data) + "\n" if g.data else None)


# A second family, its own random stream (`wide:{s}:{i}`): integers a
# double cannot hold where they meet columns, and numbers past the solver's
# coefficient limit inside truths.
# - integer coefficients beyond 2^53 that cancel to a small one
#   (`v*x1 - (v - 2)*x1 >= 3`, also in a sum and under `||`);
# - integer constants near 2^63 beside a float column: a step that passes 64
#   bits is refused (`y1 + v + 1`, `2 * (y1 + w)`, `y1 - m`), one that does not
#   is exact (`y1 + v - (v - 3)`);
# - truths of comparisons with coefficients of 1e15 and more counted as 0/1
#   values (`(1e15*x1 >= 3e15) + (x2 >= 1) >= 1`).
# The float columns are declared over one value (`dvar float y1 in 2..2;`),
# so that the enumeration's points are every point.

I63 = 2 ** 63 - 1


class WideGen(FormGen):
    def __init__(self, seed):
        super().__init__(seed)
        self.r = random.Random(f"wide:{seed}")
        self.overflow = None

    def float_var(self, name):
        value = self.r.randint(-3, 3)
        v = Var(name, "float", f"dvar float {name} in {value}..{value};", F(value), F(value), domain=[value])
        self.vars.append(v)
        return v

    def pick_float(self):
        floats = [v.name for v in self.vars if v.kind == "float"]
        return self.r.choice(floats) if floats else None

    def big_int_coef(self, p):
        r = self.r
        x = r.choice([v.name for v in self.vars])
        k = len(self.declarations)
        v = B53 + r.choice([1, 3, 5])
        self.declare(f"v{k}", v)
        c = r.choice([1, 2, 3, -1])
        form = r.choice(["plain", "sum", "shifted"])
        if form == "plain":
            text = f"v{k}*{x} - (v{k} - {c})*{x}".replace("- -", "+ ")
        elif form == "sum":
            text = f"sum(i in 1..1) (v{k}*{x}) - (v{k} - {c})*{x}".replace("- -", "+ ")
        else:  # v*(x - 1) - (v - c)*x + v == c*x
            text = f"v{k}*({x} - 1) - (v{k} - {c})*{x} + v{k}".replace("- -", "+ ")
        op = r.choice(["<=", ">=", "=="])
        side = c * p[x] + r.choice([0, 0, 1, -1])
        if r.random() < 0.3:  # under a disjunction with an unreachable other side
            y = r.choice([v for v in self.vars if v.kind == "int"] or self.vars)
            ops = {"<=": lambda a, b: a <= b, ">=": lambda a, b: a >= b, "==": lambda a, b: a == b}
            far = y.hi + 1
            return (f"({text} {op} {side}) || ({y.name} >= {far})",
                    lambda q, o=op, s=side: ops[o](c * q[x], s) or q[y.name] >= far)
        return self.cmp_row(text, lambda q: c * q[x], op, side)

    def int_near_63(self, p):
        r = self.r
        y = self.pick_float()
        if y is None:
            return self.big_int_coef(p)
        k = len(self.declarations)
        shape = r.choice(["plus_one", "bracket", "negated_least", "cancels"])
        if shape == "plus_one":  # y + v + d: v + d passes 64 bits for d >= 1
            e = r.choice([0, 0, 1])
            d = e + r.choice([1, 2])
            self.declare(f"v{k}", I63 - e)
            text = f"{y} + v{k} + {d}"
            value = None
            if self.overflow is None:
                self.overflow = text
        elif shape == "bracket":  # 2 * (y + w), w = 2^62 + 1
            self.declare(f"w{k}", 2 ** 62 + 1)
            text = f"2 * ({y} + w{k})"
            value = None
            if self.overflow is None:
                self.overflow = text
        elif shape == "negated_least":  # y - m, m = -2^63
            self.declare(f"m{k}", f"-{I63} - 1")
            text = f"{y} - m{k}"
            value = None
            if self.overflow is None:
                self.overflow = text
        else:  # y + v - (v - d) == y + d, no step past 64 bits
            d = r.choice([1, 3])
            self.declare(f"v{k}", I63 - r.choice([0, 5]))
            text = f"{y} + v{k} - (v{k} - {d})"
            value = (lambda q, d=d: q[y] + d)
        op = r.choice(["<=", ">=", "=="])
        if value is None:
            return f"{text} {op} 10", (lambda q: True)
        side = value(p) + r.choice([0, 0, 1, -1])
        return self.cmp_row(text, value, op, side)

    def truth_1e15(self, p):
        r = self.r
        x = r.choice([v.name for v in self.vars if v.kind == "int"])
        y = self.pick()
        a = F(r.choice([10 ** 15, 2 * 10 ** 15, 10 ** 16, -10 ** 15]))
        k = p[x] + r.choice([0, 1, -1])
        op2 = r.choice(["<=", ">=", "<", ">"])
        inner = Cmp(op2, RowLin([(a, x)]), RowLin([], a * k))
        j = p[y] + r.choice([0, 1])
        other = Cmp(">=", RowLin([(F(1), y)]), RowLin([], F(j)))
        need = r.choice([1, 1, 2])
        text = f"({sci(a)}*{x} {op2} {sci(a * k)}) + ({other.text()}) >= {need}"
        return text, lambda q: int(inner.ev(q)) + int(other.ev(q)) >= need


WIDE_SHAPES = {"big_int_coef": 0.4, "int_near_63": 0.3, "truth_1e15": 0.3}


def generate_wide(seed):
    """A random model of the wide shapes, reproducible from seed."""
    g = WideGen(seed)
    r = g.r
    for k in range(r.randint(1, 2)):
        g.int_var(f"x{k + 1}")
    if r.random() < 0.6:
        g.float_var("y1")
    witness = {v.name: F(r.choice(v.domain)) for v in g.vars}
    makers = {"big_int_coef": g.big_int_coef, "int_near_63": g.int_near_63, "truth_1e15": g.truth_1e15}
    for _ in range(r.randint(1, 3)):
        want = r.random() < 0.8
        for _ in range(20):
            shape = r.choices(list(WIDE_SHAPES), list(WIDE_SHAPES.values()))[0]
            overflow_before = g.overflow
            text, holds = makers[shape](witness)
            if not want or holds(witness):
                break
            g.overflow = overflow_before
        g.rows.append(shaped(Constraint(text, holds), shape))
    sense = r.choice(["minimize", "maximize", "maximize", None])
    objective = Lin([(F(r.choice([1, 2, -1])), v.name) for v in r.sample(g.vars, r.randint(1, len(g.vars)))])
    return RowModel(g.vars, g.rows, sense, objective if sense else None, f"wide:{seed}", [],
                    g.declarations, data="\n".join(g.data) + "\n" if g.data else None, overflow=g.overflow)
