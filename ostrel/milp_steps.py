# The steps that give a MILP's answer, written once for both roads: the
# exported script carries this text and runs it with SciPy's linprog
# (milp_linprog_runner); the solver process of `ostrel.solve` runs the same
# text with highspy. Every name it binds begins with milp_ or Milp, and it
# imports what it needs inside its functions, so that it sits in a script
# beside the model's own names.
#
# The steps (milp_solve):
#   1. the MILP solved at HiGHS's own tolerances (once more without presolve
#      where HiGHS ends in a solve error);
#   2. the polish: the integer columns rounded to whole numbers and fixed,
#      the rest solved again as an LP at a tight primal tolerance, each
#      column kept within its bounds. Where the rounded integers leave no
#      point, nothing is certified;
#   3. the certificate: the polished point holds every row as the model
#      writes it, and its objective lies within HiGHS's gap of HiGHS's dual
#      bound. A row is judged with its integer columns' terms folded into
#      its side exactly: a row of integer columns only holds exactly or
#      breaks; the rest of a row is judged against its own size (1e-6
#      relative), so neither a big-M nor a large integer term buys an
#      allowance;
#   4. where that fails, the MILP solved again at the tight integrality
#      tolerance, polished and certified alike; where that fails too, the
#      last answer with warnings that say what was measured;
#   5. a certified answer whose first solve was cheap (MILP_CHEAP_SECONDS),
#      of a model whose numbers give evidence of trouble (a row or the
#      objective whose coefficients span MILP_WIDE_SPAN or more: a big-M, a
#      scaled row, costs of many sizes), is checked against a false dual
#      bound by the MILP solved at the tight integrality tolerance, with
#      presolve and then without (unless the first ran out of time), each
#      within a time allowance tied to the first solve; a better certified
#      point replaces it;
#   6. the default big-M (rows the generator marks) raised by
#      MILP_BIG_M_FACTOR up to MILP_BIG_M_LIMIT where a marked row binds at
#      the certified answer with its M let off, or where the MILP is
#      INFEASIBLE; a raise that betters no optimum ends the raising (the row
#      bound a column the objective does not ask for), and the answer before
#      it stands; an optimum that grows at every raise and still binds at
#      the limit is UNBOUNDED;
#   7. an INFEASIBLE MILP confirmed at the tight integrality tolerance
#      (and without presolve where that ends in a solve error); a point
#      found there is the answer instead.
# The step that gave the answer is told at INFO on the `ostrel.solve`
# logger (milp_solve returns it as the note).

MILP_TIGHT_INTEGRALITY = 1e-9  # HiGHS's own is 1e-6
MILP_POLISH_PRIMAL = 1e-9  # HiGHS's own is 1e-7
MILP_RELATIVE_GAP = 1e-4  # HiGHS's own MILP gaps
MILP_ABSOLUTE_GAP = 1e-6
MILP_ROW_TOLERANCE = 1e-6  # a row's continuous part, relative to its own size
MILP_BIG_M_FACTOR = 100.0
MILP_BIG_M_LIMIT = 1e10
MILP_CHEAP_SECONDS = 0.1  # a first solve this quick has its bound checked ...
MILP_WIDE_SPAN = 1e3  # ... where a row or the objective spans this much (largest over least coefficient)
MILP_CHEAP_ALLOWANCE = 8.0  # each check's time limit: this times the first solve (at least 0.05 s)
# The check seeks a bound, not a first point: HiGHS's feasibility jump, a
# heuristic for a first point, costs a small model's check milliseconds
# (an option the script's linprog passes on to HiGHS as it is).
MILP_CHECK_OPTIONS = {"mip_heuristic_run_feasibility_jump": False}


class MilpModel:
    """A MILP as HiGHS takes it: cost c and the objective's constant that
    the solver adds (`offset`), column bounds (infinite where none), the
    integrality flags, the rows in compressed-row form (the `m_ub` <= rows
    first, then the equalities, `side` each row's right-hand side), the
    runs of rows of one statement ((half, first, end, statement), half 1
    the equalities), and the entries that carry the default big-M
    ((row, column, coefficient per unit of M, side per unit of M), rows of
    the <= half) with that M. `native`, where given, answers the common
    outcomes of milp_broken and milp_wide in native code (its rows_hold and
    spans_wide decide as the arrays here do; the solver process passes its
    ostrel._solver_aid); None leaves them to the arrays."""

    def __init__(self, c, offset, lower, upper, integrality, start, index, value, m_ub, side,
                 statement_rows=(), default_m=(), big_m=1e6, native=None):
        import numpy as np
        self.native = native
        self.c = np.asarray(c, dtype=float)
        self.offset = float(offset)
        self.lower = np.asarray(lower, dtype=float)
        self.upper = np.asarray(upper, dtype=float)
        self.integer = np.asarray(integrality, dtype=np.int64) != 0
        self.start = np.asarray(start, dtype=np.int64)
        self.index = np.asarray(index, dtype=np.int64)
        self.value = np.asarray(value, dtype=float)
        self.side = np.asarray(side, dtype=float)
        self.m_ub = int(m_ub)
        self.big_m = float(big_m)
        self.row_size = self.start[1:] - self.start[:-1]
        self.all_integer = bool(self.integer.all())
        self.parts = None  # see row_parts
        self.side_facts = None  # (value, side, facts) of the last rows judged
        self.runs, self.rows_of_statements = statement_rows, None  # see statement_rows
        # the marked entries: their place in `value`, and what M adds there
        self.m_at, self.m_coef, self.m_row, self.m_side = [], [], [], []
        for row, col, coef, on_side in default_m:
            row, col = int(row), int(col)
            lo, hi = int(self.start[row]), int(self.start[row + 1])
            at = lo + int(np.searchsorted(self.index[lo:hi], col))
            if at < hi and self.index[at] == col:
                self.m_at.append(at)
                self.m_coef.append(float(coef))
                self.m_row.append(row)
                self.m_side.append(float(on_side))

    @property
    def statement_rows(self):
        """The runs as whole numbers, made at the first look (only an
        answer whose rows break looks)."""
        if self.rows_of_statements is None:
            self.rows_of_statements = [(int(h), int(f), int(t), int(s)) for h, f, t, s in self.runs]
        return self.rows_of_statements

    def row_parts(self):
        """What the certificate needs of the rows and columns alone, found
        at the first look: each entry's row, whether its column is an
        integer, whether each row has a continuous term, and the rounding a
        row's sums can carry per unit of their size."""
        if self.parts is None:
            import numpy as np
            m = len(self.side)
            row_of = np.repeat(np.arange(m), self.row_size)
            whole_at = self.integer[self.index]
            self.parts = (row_of, whole_at, np.bincount(row_of, ~whole_at, m) > 0,
                          (self.row_size + 2.0) * 2.0 ** -52)
        return self.parts

    def row_facts(self, value, side):
        """Of the rows with these values and sides: their sides' sizes, and
        which rows doubles decide exactly wherever their folded terms stay
        within 2^52 (integer columns only, integer coefficients and side)."""
        facts = self.side_facts
        if facts is not None and facts[0] is value and facts[1] is side:
            return facts[2]
        import numpy as np
        m = len(side)
        row_of, whole_at, continuous_row, _ = self.row_parts()
        fractional = np.bincount(row_of, whole_at & (value != np.rint(value)), m) > 0
        facts = (np.abs(side), ~fractional & (side == np.rint(side)) & ~continuous_row)
        self.side_facts = (value, side, facts)
        return facts

    def at_big_m(self, big_m):
        """The matrix values and sides with the default M raised to big_m."""
        value, side = self.value.copy(), self.side.copy()
        grow = big_m - self.big_m
        for at, coef, row, on_side in zip(self.m_at, self.m_coef, self.m_row, self.m_side):
            value[at] += coef * grow
            side[row] += on_side * grow
        return value, side


class MilpProblem:
    """What one solve is handed: the model's arrays with the matrix values,
    sides and column bounds of this solve."""

    def __init__(self, model, value, side, lower, upper, start=None):
        self.model, self.value, self.side, self.lower, self.upper = model, value, side, lower, upper
        # a point of the model that a solve may begin its search from (HiGHS
        # takes it where it is run directly; linprog takes none)
        self.start = start


class MilpAnswer:
    """A solver answer made a point of the model and what the certificate
    measured there."""

    def __init__(self, res, point, objective, broken, within, polished, seconds):
        self.res, self.point, self.objective = res, point, objective
        self.broken, self.within, self.polished, self.seconds = broken, within, polished, seconds

    def certified(self):
        return self.polished and not self.broken and self.within


def milp_has_point(res):
    return res.status == 0 and getattr(res, "success", True) and res.x is not None


def milp_proves_infeasible(res):
    return res.status == 2 and "infeasible" in str(res.message).lower()


def milp_retried(solve, options):
    """solve(options), and what linprog calls status 4 (a solve error,
    "unbounded or infeasible", an answer off the rows) solved once more
    without presolve. An LP takes this alone (the exported script carries
    this function for it)."""
    res = solve(options)
    if res.status == 4:
        res = solve(dict(options, presolve=False))
    return res


def milp_attempt(run, problem, mip, options, once=False):
    """One solve and the seconds it took, retried as milp_retried says
    unless `once`."""
    import time
    began = time.perf_counter()
    res = run(problem, mip, options) if once else milp_retried(lambda o: run(problem, mip, o), options)
    return res, time.perf_counter() - began


def milp_row_gaps(problem, point):
    """Each row at the point: by how much it misses its side (its integer
    terms folded into the side; an equality by either side), what it is
    allowed (MILP_ROW_TOLERANCE of the size of its continuous part; nothing
    for a row of integer columns only) and the rounding error its sums in
    doubles may carry (none where doubles are exact). A row holds beyond
    doubt where its gap is at most its allowance less that error."""
    import numpy as np
    model = problem.model
    m = len(problem.side)
    value, side, index = problem.value, problem.side, model.index
    row_of, whole, continuous_row, rounding = model.row_parts()
    side_size, exact = model.row_facts(value, side)
    product = value * point[index]
    folded_terms, rest_terms = np.where(whole, product, 0.0), np.where(whole, 0.0, product)
    folded = np.bincount(row_of, folded_terms, m)
    folded_size = np.bincount(row_of, np.abs(folded_terms), m)
    rest = np.bincount(row_of, rest_terms, m)
    rest_size = np.bincount(row_of, np.abs(rest_terms), m)
    remaining = side - folded
    # doubles are exact where every folded term and the side are integers
    # well within 2^53; else bound their rounding
    error = np.where(exact & (folded_size + side_size <= 2.0 ** 52), 0.0,
                     rounding * (folded_size + rest_size + side_size))
    tolerance = np.where(continuous_row,
                         MILP_ROW_TOLERANCE * (1.0 + np.maximum(np.abs(remaining), rest_size)), 0.0)
    gap = rest - remaining
    gap[model.m_ub:] = np.abs(gap[model.m_ub:])
    return gap, tolerance, error


def milp_broken(problem, point):
    """The statements whose rows break at the point, each with the most one
    of its rows misses by (see milp_row_gaps). Rows that doubles cannot
    decide are judged in exact fractions."""
    import numpy as np
    from fractions import Fraction
    model = problem.model
    if len(problem.side) == 0:
        return {}
    value, side, index = problem.value, problem.side, model.index
    if model.native is not None and model.native.rows_hold(value, point, index, model.start, model.integer, side,
                                                           model.m_ub, MILP_ROW_TOLERANCE):
        return {}  # (the common case, found natively)
    gap, tolerance, error = milp_row_gaps(problem, point)
    if not (gap > tolerance - error).any():
        return {}  # (the common case: every row holds beyond doubt)
    unsure = np.flatnonzero((gap > tolerance - error) & (gap <= tolerance + error))
    breaks = gap > tolerance + error
    for row in unsure:
        lo, hi = int(model.start[row]), int(model.start[row + 1])
        exact_gap = sum((Fraction(float(value[k])) * Fraction(float(point[index[k]])) for k in range(lo, hi)),
                        -Fraction(float(side[row])))
        if row >= model.m_ub:
            exact_gap = abs(exact_gap)
        breaks[row] = exact_gap > Fraction(float(tolerance[row]))
        gap[row] = float(exact_gap)
    broken = {}
    if not breaks.any():
        return broken
    for half, first, end, statement in model.statement_rows:
        at = first + (model.m_ub if half else 0)
        span = slice(at, at + end - first)
        if breaks[span].any():
            broken[statement] = max(broken.get(statement, -np.inf), float(gap[span].max()))
    if not broken:
        broken[-1] = float(gap[breaks].max())
    return broken


def milp_polish(run, problem, res, seconds):
    """The answer's point: its integer columns rounded to whole numbers and
    fixed, the others solved again as an LP at a tight primal tolerance
    (none to solve where every column is an integer), each column within
    its bounds; and what the certificate measures there."""
    import math
    import numpy as np
    model = problem.model
    x = np.asarray(res.x, dtype=float)
    # (np.rint rounds half to even, as np.round does)
    whole = (np.rint(x) if model.all_integer else np.where(model.integer, np.rint(x), x)) + 0.0
    point, polished = whole, True
    if not model.all_integer:
        fixed = MilpProblem(model, problem.value, problem.side, np.where(model.integer, whole, problem.lower),
                            np.where(model.integer, whole, problem.upper))
        lp, _ = milp_attempt(run, fixed, False, {"primal_feasibility_tolerance": MILP_POLISH_PRIMAL})
        polished = milp_has_point(lp)
        solved = np.asarray(lp.x, dtype=float) if polished else x
        point = np.where(model.integer, whole, np.minimum(np.maximum(solved, problem.lower), problem.upper)) + 0.0
    objective = float(np.dot(model.c, point)) + model.offset
    # (no bound where HiGHS had no rows to search: its answer is exact)
    bound = getattr(res, "mip_dual_bound", None)
    bound = res.fun if bound is None else bound
    gap = getattr(res, "mip_gap", 0.0)
    gap = gap if gap is not None and math.isfinite(gap) else 0.0
    within = math.isfinite(bound) and abs(objective - bound) <= max(
        MILP_ABSOLUTE_GAP, max(MILP_RELATIVE_GAP, gap) * abs(objective))
    return MilpAnswer(res, point, objective, milp_broken(problem, point), within, polished, seconds)


def milp_wide(problem):
    """Whether a row or the objective has coefficients that span
    MILP_WIDE_SPAN or more (largest over least, in size)."""
    import numpy as np
    model = problem.model
    if model.native is not None:
        return bool(model.native.spans_wide(model.c, problem.value, model.start, MILP_WIDE_SPAN))
    cost = np.abs(model.c[model.c != 0])
    if cost.size and cost.max() >= MILP_WIDE_SPAN * cost.min():
        return True
    size = np.abs(problem.value)
    if not size.size or size.max() < MILP_WIDE_SPAN * size.min():
        return False  # (no row spans more than the whole matrix)
    starts = model.start[np.flatnonzero(model.row_size > 0)]
    return bool((np.maximum.reduceat(size, starts) >= MILP_WIDE_SPAN * np.minimum.reduceat(size, starts)).any())


def milp_tight(run, problem, **options):
    """The MILP at the tight integrality tolerance (and the options given),
    once."""
    return milp_attempt(run, problem, True, dict(options, mip_feasibility_tolerance=MILP_TIGHT_INTEGRALITY),
                        once=True)


def milp_solve_at(run, problem):
    """The steps at one M: (answer, note, tight) with a point, or (res, None,
    tight) where the MILP gave none; `tight` where res is the tight solve's."""
    res, seconds = milp_attempt(run, problem, True, {})
    if not milp_has_point(res):
        return res, None, False
    answer = milp_polish(run, problem, res, seconds)
    if answer.certified():
        note = "the MILP's answer is certified at HiGHS's own tolerances"
        if seconds > MILP_CHEAP_SECONDS or not milp_wide(problem):
            return answer, note, False
        # a cheap solve: its dual bound checked by tight ones with presolve and
        # without (HiGHS's own tolerance or its presolve can leave a false
        # bound), each in a time tied to the first
        allowance = max(0.05, MILP_CHEAP_ALLOWANCE * seconds)
        margin = max(MILP_ABSOLUTE_GAP, MILP_RELATIVE_GAP * abs(answer.objective))
        # (the search without presolve begins from the answer: it then prunes
        # from its start what cannot better it; with presolve a starting
        # point costs some models more than it saves)
        started = MilpProblem(problem.model, problem.value, problem.side, problem.lower, problem.upper,
                              answer.point)
        for presolve in (True, False):
            tight, tight_seconds = milp_tight(run, problem if presolve else started, presolve=presolve,
                                              time_limit=allowance, **MILP_CHECK_OPTIONS)
            if tight.status == 1:
                break  # the time allowed ran out: no second check either
            if not milp_has_point(tight) or tight.fun >= answer.objective - margin:
                continue  # nothing better to polish
            better = milp_polish(run, problem, tight, tight_seconds)
            if better.certified() and better.objective < answer.objective - margin:
                return better, ("the MILP's answer is certified at the tight integrality tolerance (1e-09)" +
                                ("" if presolve else " without presolve") + ": the one certified at HiGHS's own "
                                "tolerances lay above it, beside a false dual bound"), False
        return answer, note, False
    tight, tight_seconds = milp_tight(run, problem)
    if milp_has_point(tight):
        answer = milp_polish(run, problem, tight, tight_seconds)
    elif milp_proves_infeasible(tight) and not (answer.polished and not answer.broken):
        # the first answer is no point of the model, and the tight solve
        # finds none
        return tight, None, True
    if answer.certified():
        return answer, ("the MILP's answer is certified at the tight integrality tolerance (1e-09), the one at "
                        "HiGHS's own tolerances was not"), True
    return answer, None, True


def milp_binds(problem, answer):
    """Whether a row of the default big-M binds at the answer's point with
    its M letting the row off."""
    import numpy as np
    model = problem.model
    for at, coef, row, on_side in zip(model.m_at, model.m_coef, model.m_row, model.m_side):
        column = model.index[at]
        if coef * answer.point[column] - on_side > -0.5:
            continue  # the indicator holds the row: M is not in it
        lo, hi = int(model.start[row]), int(model.start[row + 1])
        activity = float(np.dot(problem.value[lo:hi], answer.point[model.index[lo:hi]]))
        if activity >= problem.side[row] - 1e-7 * (1.0 + abs(problem.side[row])):
            return True
    return False


def milp_confirm_infeasible(run, problem, res, tight_done):
    """An INFEASIBLE MILP solved again at the tight integrality tolerance
    (unless `tight_done`: res is that solve's), and without presolve where
    that ends in a solve error: (the result to report, its answer where a
    point was found)."""
    if tight_done:
        return res, None
    tight, seconds = milp_tight(run, problem)
    if tight.status == 4:
        tight, seconds = milp_tight(run, problem, presolve=False)
    if milp_proves_infeasible(tight):
        return tight, None
    if milp_has_point(tight):
        return tight, milp_polish(run, problem, tight, seconds)
    return res, None


def milp_number(v):
    return "%.6g" % (v + 0.0)


def milp_warnings(answer, sites, sign, offset):
    """The located warnings of an answer that is not certified: one per
    statement whose rows break (with the statement's line), and one where
    its objective lies beyond the gap. `sign` and `offset` turn the solved
    objective into the model's."""
    head = "the answer misses this constraint by "
    tail = (": the solver's answer, its integer variables rounded to whole numbers, holds it only within the "
            "solver's tolerances (at its own integrality tolerance and at 1e-09)")
    out = []
    for statement, by in answer.broken.items():
        if 0 <= statement < len(sites) and sites[statement][0]:
            out.append(sites[statement][0] + ": warning: " + head + milp_number(by) + tail + sites[statement][1])
    if answer.broken and not out:
        out.append("warning: " + head + milp_number(max(answer.broken.values())) + tail)
    if not answer.polished and not answer.broken:
        out.append("warning: the solver's answer, its integer variables rounded to whole numbers, leaves the "
                   "continuous variables no point: the answer is not certified")
    if not answer.within:
        bound = getattr(answer.res, "mip_dual_bound", answer.res.fun)
        out.append("warning: the answer's objective " + milp_number(sign * answer.objective + offset) + " lies " +
                   milp_number(abs(answer.objective - bound)) + " from the solver's bound " +
                   milp_number(sign * bound + offset) + ", beyond its gap: the answer may not be optimal")
    return out


def milp_solve(run, model, sites=(), sign=1.0, offset=0.0):
    """A MILP's answer by the steps above: (res, note, warnings). `run(problem,
    mip, options)` solves one problem and answers as linprog's result
    does (status, success, message, x, fun, mip_dual_bound, mip_gap; fun
    with `model.offset`); options among mip_feasibility_tolerance,
    primal_feasibility_tolerance, presolve (False) and time_limit. The
    result returned is one of run's, its x and fun the certified point's
    (or the last answer's), or its status made UNBOUNDED where the optimum
    grew with the default big-M."""
    big_m = model.big_m
    value, side = model.value, model.side
    raised = 0  # raises that bettered the optimum, while its marked rows bound
    bound_before = None  # the certified answer before the last raise, where it bound
    warnings = []
    while True:
        problem = MilpProblem(model, value, side, model.lower, model.upper)
        answer, note, tight = milp_solve_at(run, problem)
        if bound_before is not None:
            kept, kept_m = bound_before
            if not (isinstance(answer, MilpAnswer) and answer.certified() and answer.objective < kept[0].objective -
                    max(MILP_ABSOLUTE_GAP, MILP_RELATIVE_GAP * abs(kept[0].objective))):
                # a larger M gave nothing better: the row bound where it let a
                # column go that the objective does not ask for
                (answer, note, tight), problem, big_m = kept, kept_m[0], kept_m[1]
                break
            raised += 1
        can_raise = bool(model.m_at) and big_m * MILP_BIG_M_FACTOR <= MILP_BIG_M_LIMIT * (1 + 1e-12)
        if isinstance(answer, MilpAnswer):
            if not (model.m_at and answer.certified() and milp_binds(problem, answer)):
                break
            if not can_raise:
                if raised >= 1:
                    res = answer.res
                    res.status, res.success, res.x, res.fun = 3, False, None, None
                    res.message = ("The problem is unbounded. (the optimum grew with the default big-M at every "
                                   "raise, to M = " + milp_number(big_m) + ")")
                    return res, ("the MILP is unbounded: a row of the default big-M bound its optimum up to M = " +
                                 milp_number(big_m)), []
                break
            bound_before = ((answer, note, tight), (problem, big_m))
        elif not milp_proves_infeasible(answer) or not can_raise:
            break
        else:
            bound_before = None
        big_m *= MILP_BIG_M_FACTOR
        value, side = model.at_big_m(big_m)
    if not isinstance(answer, MilpAnswer):
        res = answer
        if not milp_proves_infeasible(res):
            return res, None, warnings
        res, answer = milp_confirm_infeasible(run, problem, res, tight)
        if answer is None:
            return res, "the MILP's INFEASIBLE is confirmed at the tight integrality tolerance (1e-09)", warnings
        note = None if not answer.certified() else (
            "the MILP's answer is certified at the tight integrality tolerance (1e-09), where HiGHS's own "
            "tolerances found it INFEASIBLE")
    if big_m != model.big_m and note:
        note += " (with the default big-M raised to " + milp_number(big_m) + ")"
    if note is None:
        note = "the MILP's answer is not certified at HiGHS's own tolerances nor at the tight integrality tolerance"
        warnings = milp_warnings(answer, sites, sign, offset) + warnings
    res = answer.res
    res.x, res.fun = answer.point, answer.objective
    return res, note, warnings


def milp_linprog_runner(c, m_ub, m_eq, n, start, index):
    """run() for milp_solve over SciPy's linprog (the exported script)."""
    import warnings
    import numpy as np
    from scipy.optimize import linprog
    from scipy.sparse import csr_matrix
    split = int(start[m_ub])
    ub_start, eq_start = start[:m_ub + 1], start[m_ub:] - split

    def run(problem, mip, options):
        value, side = problem.value, problem.side
        a_ub = csr_matrix((value[:split], index[:split], ub_start), shape=(m_ub, n)) if m_ub else None
        a_eq = csr_matrix((value[split:], index[split:], eq_start), shape=(m_eq, n)) if m_eq else None
        bounds = [(None if lo == -np.inf else lo, None if up == np.inf else up)
                  for lo, up in zip(problem.lower.tolist(), problem.upper.tolist())]
        extra = {"integrality": problem.model.integer.astype(int)} if mip else {}
        if options:
            extra["options"] = options
        with warnings.catch_warnings():
            # HiGHS takes the options as they are; linprog only says that
            # it does not know them
            warnings.filterwarnings("ignore", "Unrecognized options")
            return linprog(c, A_ub=a_ub, b_ub=side[:m_ub] if m_ub else None, A_eq=a_eq,
                           b_eq=side[m_ub:] if m_eq else None, bounds=bounds, method="highs", **extra)
    return run


def milp_script_solve(c, A_ub, b_ub, A_eq, b_eq, bounds, integrality, statement_rows, statement_sites,
                      default_m, big_m, sense, objective_offset):
    """milp_solve on the exported script's arrays: the result linprog gives
    (its x and fun the answer's); the note told at INFO on the
    `ostrel.solve` logger, the warnings printed."""
    import logging
    import numpy as np
    parts = [a.tocsr() for a in (A_ub, A_eq) if a is not None]
    for a in parts:
        a.sum_duplicates()
    m_ub, m_eq = len(b_ub), len(b_eq)
    start, index, value, at = [np.zeros(1, np.int64)], [], [], 0
    for a in parts:
        start.append(a.indptr[1:].astype(np.int64) + at)
        index.append(a.indices)
        value.append(a.data)
        at += a.nnz
    lower = [-np.inf if b[0] is None else b[0] for b in bounds]
    upper = [np.inf if b[1] is None else b[1] for b in bounds]
    model = MilpModel(c, 0.0, lower, upper, integrality, np.concatenate(start),
                      np.concatenate(index) if index else np.zeros(0, np.int64),
                      np.concatenate(value) if value else np.zeros(0), m_ub, list(b_ub) + list(b_eq),
                      statement_rows, default_m, big_m)
    run = milp_linprog_runner(model.c, m_ub, m_eq, len(model.c), model.start, model.index)
    res, note, warnings = milp_solve(run, model, statement_sites, -1.0 if sense == "maximize" else 1.0,
                                     objective_offset)
    if note:
        logging.getLogger("ostrel.solve").info(note)
    if warnings:
        print("\n".join(warnings))
    return res
