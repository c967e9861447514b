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
#      tolerance, polished and certified alike; where the first solve found
#      a point and the tight one finds none, or a certified answer beyond
#      the gap above it, the tight solve again without presolve (begun from
#      that point) and with HiGHS's scaling off, within a time tied to the
#      first solve; where they stay apart, the answer says what was
#      measured; where nothing is certified, the last answer with warnings
#      that say what was measured. A MILP HiGHS finds "unbounded or
#      infeasible" is settled by a search for any point;
#   5. a certified answer whose first solve was cheap (MILP_CHEAP_SECONDS),
#      of a model whose numbers give evidence of trouble (a row or the
#      objective whose coefficients span MILP_WIDE_SPAN or more: a big-M, a
#      scaled row, costs of many sizes), is checked against a false dual
#      bound by the MILP solved at the tight integrality tolerance, with
#      presolve and then without (unless the first ran out of time), each
#      within a time allowance tied to the first solve; a better certified
#      point replaces it;
#   6. the default big-M (rows the generator marks): their columns without
#      a bound are taken within a box, its width BIG_M_DEFAULT at first. A
#      certified answer is proven where no point of the model better by
#      more than HiGHS's gap lies outside the box: the rows propagated
#      (milp_bounds) with the objective cut at the answer, those of the box
#      only where their indicator is fixed on, tightened by LPs where that
#      does not settle it (milp_lp_bounds), show that no row of the box can
#      cut such a point; or the relaxation without the box's rows
#      (milp_relaxation) has a bound within the gap, or a better point of
#      the model, which is the answer. Where the answer's branch has no
#      least objective (milp_branch_unbounded), the model is UNBOUNDED.
#      Otherwise the box is raised MILP_BIG_M_FACTOR times wider up to
#      MILP_BIG_M_LIMIT and the MILP solved again; at the limit the answer
#      says it is not proven; an optimum that grows at every raise and
#      still binds at the limit is UNBOUNDED; a wider box that gives no certified answer as good leaves
#      the one before, not proven. An INFEASIBLE MILP is INFEASIBLE only
#      where no box could help (no point without the box's rows); else the
#      box is raised, and at the limit no point is found within it (not
#      INFEASIBLE). The warning of each statement with such rows says what
#      was finally used and how the answer stands;
#   7. the strict comparisons (rows the generator marks with their
#      margin): where the answer lies at or inside a margin, or the MILP is
#      INFEASIBLE, the relaxation with the margins given back and the MILP
#      with them narrowed a thousandfold seek a point the margin left out;
#      an INFEASIBLE MILP whose relaxation holds no point strictly inside
#      its strict comparisons (milp_slack) is INFEASIBLE; an answer the
#      relaxation's bound does not prove is told of at its statement;
#   8. an INFEASIBLE MILP confirmed at the tight integrality tolerance
#      (and without presolve where that ends in a solve error); a point
#      found there is the answer instead.
# The step that gave the answer is told at INFO on the `ostrel.solve`
# logger (milp_solve returns it as the note).

MILP_TIGHT_INTEGRALITY = 1e-9  # HiGHS's own is 1e-6
MILP_POLISH_PRIMAL = 1e-9  # HiGHS's own is 1e-7
MILP_RELATIVE_GAP = 1e-4  # HiGHS's own MILP gaps
MILP_ABSOLUTE_GAP = 1e-6
MILP_ROW_TOLERANCE = 1e-6  # a row's continuous part, relative to its own size
MILP_BIG_M_FACTOR = 100.0  # the default big-M's box is raised this many times wider ...
MILP_BIG_M_LIMIT = 1e10  # ... up to this width
MILP_PROPAGATION_ROUNDS = 40  # of the proofs' bound propagation
MILP_LP_BOUNDS = 200  # columns the proofs bound by an LP each, at most
MILP_NARROWED = 1e-3  # the share of their margins the strict rows keep where an answer is sought inside them
MILP_SLACK_LEAST = 1e-3  # a share of the margins below this is no point strictly inside (the tolerances)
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
    the equalities), the entries that carry the default big-M ((row,
    indicator column, coefficient per unit of the box's width, side per
    unit of the width), rows of the <= half) with the box's width `big_m`
    they were written at, and the rows of strict comparisons ((row,
    indicator column or -1, the indicator's value where the row holds,
    margin), rows of the <= half). `native`, where given, answers the common
    outcomes of milp_broken and milp_wide in native code (its rows_hold and
    spans_wide decide as the arrays here do; the solver process passes its
    ostrel._solver_aid); None leaves them to the arrays."""

    def __init__(self, c, offset, lower, upper, integrality, start, index, value, m_ub, side,
                 statement_rows=(), default_m=(), big_m=1e6, strict_rows=(), native=None):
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
        self.relaxation = None  # see milp_relaxation: the relaxation's outcome, once found
        # the marked entries: their place in `value`, and what a unit of the
        # box's width adds there
        self.m_at, self.m_coef, self.m_row, self.m_side = [], [], [], []
        for row, col, coef, on_side in default_m:
            at = self.entry_of(int(row), int(col))
            if at is not None:
                self.m_at.append(at)
                self.m_coef.append(float(coef))
                self.m_row.append(int(row))
                self.m_side.append(float(on_side))
        # the strict rows: (row, the indicator's entry or None, its value
        # where the row holds, margin)
        self.strict = []
        for row, col, on, margin in strict_rows:
            at = self.entry_of(int(row), int(col)) if col >= 0 else None
            if col < 0 or at is not None:
                self.strict.append((int(row), at, float(on), float(margin)))

    def entry_of(self, row, col):
        """The place in `value` of the row's entry of the column, or None."""
        import numpy as np
        lo, hi = int(self.start[row]), int(self.start[row + 1])
        at = lo + int(np.searchsorted(self.index[lo:hi], col))
        return at if at < hi and self.index[at] == col else None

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

    def at_width(self, width):
        """The matrix values and sides with the default big-M's box this
        wide."""
        value, side = self.value.copy(), self.side.copy()
        grow = width - self.big_m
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


def milp_settled(run, problem, res):
    """A MILP that HiGHS finds "unbounded or infeasible" (also without
    presolve) settled by a search for any point (its cost 0): with a point
    the MILP is unbounded (its data rational, a point and an unbounded LP
    relaxation make it so), without one infeasible. Any other result as it
    is."""
    import copy
    import numpy as np
    if res.status != 4 or "unbounded or infeasible" not in str(res.message).lower():
        return res
    model = copy.copy(problem.model)
    model.c, model.offset = np.zeros(len(problem.model.c)), 0.0
    found, _ = milp_attempt(run, MilpProblem(model, problem.value, problem.side, problem.lower, problem.upper),
                            True, {})
    if milp_has_point(found):
        res.status, res.message = 3, "The problem is unbounded. (a point exists, and HiGHS found the MILP " \
                                     "unbounded or infeasible)"
    elif milp_proves_infeasible(found):
        res.status, res.message = 2, "The problem is infeasible. (HiGHS found the MILP unbounded or infeasible, " \
                                     "and it has no point)"
    return res


def milp_solve_at(run, problem):
    """The steps at one box: (answer, note, tight, seconds) with a point, or
    (res, None, tight, seconds) where the MILP gave none; `tight` where res
    is the tight solve's; `seconds` the first solve's. An answer (or res)
    where the first solve and the tight ones stay apart carries what was
    measured as `disagreed`: (the first point's largest miss of its rows,
    its objective, the answer's certified objective or None)."""
    import numpy as np
    res, seconds = milp_attempt(run, problem, True, {})
    if not milp_has_point(res):
        return milp_settled(run, problem, res), None, False, seconds
    first = seconds
    answer = milp_polish(run, problem, res, seconds)
    if answer.certified():
        note = "the MILP's answer is certified at HiGHS's own tolerances"
        if seconds > MILP_CHEAP_SECONDS or not milp_wide(problem):
            return answer, note, False, first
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
                                "tolerances lay above it, beside a false dual bound"), False, first
        return answer, note, False, first
    first_answer = answer
    tight, tight_seconds = milp_tight(run, problem)
    if milp_has_point(tight):
        answer = milp_polish(run, problem, tight, tight_seconds)
    note = ("the MILP's answer is certified at the tight integrality tolerance (1e-09), the one at HiGHS's own "
            "tolerances was not")
    whole = bool(np.all(np.abs(res.x - np.rint(res.x))[problem.model.integer] <= MILP_TIGHT_INTEGRALITY))
    if not milp_disagree(first_answer, whole, tight, answer):
        if answer.certified():
            return answer, note, True, first
        if milp_proves_infeasible(tight) and not (first_answer.polished and not first_answer.broken):
            # the first answer is no point of the model (its integers not
            # whole), and the tight solve finds none
            return tight, None, True, first
        return answer, None, True, first
    # the first solve found a point within HiGHS's tolerances (its integers
    # whole), and the tight one finds the MILP INFEASIBLE, or a certified
    # answer above that point where it is one of the model: tight again
    # without presolve (begun from that point), and with HiGHS's scaling
    # off, each within a time tied to the first solve
    allowance = max(0.05, MILP_CHEAP_ALLOWANCE * first)
    started = MilpProblem(problem.model, problem.value, problem.side, problem.lower, problem.upper,
                          first_answer.point)
    for options in ({}, {"simplex_scale_strategy": 0}):
        retry, retry_seconds = milp_tight(run, started, presolve=False, time_limit=allowance, **options)
        if not milp_has_point(retry):
            continue
        found = milp_polish(run, problem, retry, retry_seconds)
        if found.certified() and not (answer.certified() and found.objective >= answer.objective):
            answer, tight = found, retry
            note = ("the MILP's answer is certified at the tight integrality tolerance (1e-09) without presolve" +
                    (" and with HiGHS's scaling off" if options else "") + ", where the solves at HiGHS's own "
                    "tolerances and at the tight one with presolve disagreed")
            if not milp_disagree(first_answer, whole, tight, answer):
                return answer, note, True, first
    # still apart: the answer says what was measured
    measured = (float(max(0.0, milp_row_gaps(problem, np.asarray(res.x, dtype=float))[0].max()))
                if len(problem.side) else 0.0, first_answer.objective)
    if first_answer.polished and not first_answer.broken:
        # the first point is one of the model, better than any certified:
        # the answer, not proven
        first_answer.disagreed = measured + (answer.objective if answer.certified() else None,)
        return first_answer, None, True, first
    if milp_proves_infeasible(tight):
        # no tight solve finds a point: INFEASIBLE, as they say
        tight.disagreed = measured + (None,)
        return tight, None, True, first
    answer.disagreed = measured + (None,)
    return answer, None, True, first


def milp_disagree(first, whole, tight, answer):
    """Whether the tight solve disagrees with the first answer (whose
    integers are `whole` within the tight tolerance): it finds no point
    where the first's integers are whole, or its certified answer lies
    beyond HiGHS's gap above the first where that is a point of the model."""
    if not milp_has_point(tight):
        return whole or (first.polished and not first.broken)
    return (first.polished and not first.broken and answer.certified() and
            first.objective < answer.objective - milp_gap(answer.objective))


def milp_binds(problem, answer):
    """Whether a row of the default big-M binds at the answer's point with
    its indicator letting it off: its form at the edge of its box."""
    import numpy as np
    model = problem.model
    for at, coef, row in zip(model.m_at, model.m_coef, model.m_row):
        if milp_is_on(answer.point[model.index[at]], 1.0 if coef > 0 else 0.0):
            continue  # the indicator holds the row: the box is not in it
        lo, hi = int(model.start[row]), int(model.start[row + 1])
        activity = float(np.dot(problem.value[lo:hi], answer.point[model.index[lo:hi]]))
        if activity >= problem.side[row] - 1e-7 * (1.0 + abs(problem.side[row])):
            return True
    return False


def milp_branch_unbounded(run, problem, answer, allowance):
    """Whether the model is unbounded in the answer's branch: its integer
    columns fixed at the answer and each row of the default big-M that an
    indicator lets off there dropped (the model asks nothing of it), the LP
    left, which holds the answer's point, has no least objective. Every
    point of that LP is one of the model, whatever the box."""
    import numpy as np
    model = problem.model
    value, side = problem.value.copy(), problem.side.copy()
    point = answer.point
    for at, coef, row in zip(model.m_at, model.m_coef, model.m_row):
        if not milp_is_on(point[model.index[at]], 1.0 if coef > 0 else 0.0):
            value[model.start[row]:model.start[row + 1]] = 0.0
            side[row] = 0.0
    fixed = np.rint(point)
    branch = MilpProblem(model, value, side, np.where(model.integer, fixed, problem.lower),
                         np.where(model.integer, fixed, problem.upper))
    res, _ = milp_attempt(run, branch, False, {"time_limit": allowance})
    return res.status == 3


def milp_is_on(indicator, on):
    """Whether a 0/1 indicator's value is `on` (1 or 0)."""
    return abs(indicator - on) < 0.5


def milp_relaxed(problem):
    """The relaxation the proofs read: the MILP with every row of the
    default big-M dropped (its values and side 0) and every strict row at
    its bound (its margin given back). Every point of the model is one of
    its points."""
    model = problem.model
    value, side = problem.value.copy(), problem.side.copy()
    dropped = set(model.m_row)
    for row in dropped:
        value[model.start[row]:model.start[row + 1]] = 0.0
        side[row] = 0.0
    for row, _, _, margin in model.strict:
        if row not in dropped:
            side[row] += margin
    return MilpProblem(model, value, side, problem.lower, problem.upper)


def milp_bounds(problem, cut=None):
    """Column bounds that every point of the model within the column
    bounds holds (with the objective at most `cut` where it is given): the
    rows propagated, those of the default big-M only once their indicator
    is fixed on (where they are the model's rows as written) and the strict
    rows at their bounds, each round reading every entry once, integer
    bounds rounded inward. (lower, upper), or None where no point is left."""
    import numpy as np
    model = problem.model
    relaxed = milp_relaxed(problem)
    m = len(relaxed.side)
    row_of = model.row_parts()[0]
    # the rows of the box as the MILP writes them (read with their
    # indicators on: the model's rows), a strict one at its bound
    boxed = np.zeros(m, bool)
    boxed[model.m_row] = True
    box_side = problem.side.copy()
    for row, _, _, margin in model.strict:
        box_side[row] += margin
    value = np.where(boxed[row_of], problem.value, relaxed.value)
    side = np.where(boxed, box_side, relaxed.side)
    take = value != 0.0
    rows, cols, a = row_of[take], model.index[take], value[take]
    # the equalities again, negated, then the objective's cut
    twice = rows >= model.m_ub
    rows = np.concatenate((rows, rows[twice] + m))
    cols = np.concatenate((cols, cols[twice]))
    a = np.concatenate((a, -a[twice]))
    sides = np.concatenate((side, -side))
    if cut is not None:
        priced = np.flatnonzero(model.c)
        rows = np.concatenate((rows, np.full(len(priced), 2 * m)))
        cols = np.concatenate((cols, priced))
        a = np.concatenate((a, model.c[priced]))
        sides = np.append(sides, cut - model.offset)
    count = len(sides)
    # a row of the box counts once its indicator is fixed on
    box_rows = np.array(model.m_row, dtype=np.int64)
    box_ind = model.index[np.array(model.m_at, dtype=np.int64)] if model.m_at else np.zeros(0, np.int64)
    box_on = (np.array(model.m_coef) > 0).astype(float)
    counted = np.ones(count, bool)
    lower, upper = problem.lower.copy(), problem.upper.copy()
    n = len(lower)
    order = np.argsort(cols, kind="stable")
    firsts = np.flatnonzero(np.r_[True, cols[order][1:] != cols[order][:-1]]) if len(cols) else np.zeros(0, int)
    present = cols[order][firsts] if len(cols) else np.zeros(0, np.int64)
    positive = a > 0
    side_of = sides[rows]
    with np.errstate(invalid="ignore", over="ignore"):
        for _ in range(MILP_PROPAGATION_ROUNDS):
            if len(box_rows):
                on = (lower[box_ind] == box_on) & (upper[box_ind] == box_on)
                counted[box_rows] = on
                counted[box_rows + m] = on
            live = counted[rows]
            least = np.where(positive, a * lower[cols], a * upper[cols])
            infinite = ~np.isfinite(least) | ~live
            finite_sum = np.bincount(rows, np.where(infinite, 0.0, least), count)
            size = np.bincount(rows, np.where(infinite, 0.0, np.abs(least)), count)
            infinite_count = np.bincount(rows, infinite & live, count)
            n_inf = infinite_count[rows]
            rest = np.where(infinite, finite_sum[rows], finite_sum[rows] - least)
            usable = live & ((n_inf == 0) | ((n_inf == 1) & infinite))
            bound = (side_of - rest) / a
            slack = 1e-9 * (np.abs(side_of) + size[rows] + 1.0) / np.abs(a)
            up = np.where(usable & positive, bound + slack, np.inf)[order]
            down = np.where(usable & ~positive, bound - slack, -np.inf)[order]
            new_upper, new_lower = np.full(n, np.inf), np.full(n, -np.inf)
            if len(present):
                new_upper[present] = np.minimum.reduceat(up, firsts)
                new_lower[present] = np.maximum.reduceat(down, firsts)
            new_upper = np.where(model.integer, np.floor(new_upper + 1e-6), new_upper)
            new_lower = np.where(model.integer, np.ceil(new_lower - 1e-6), new_lower)
            if (np.maximum(lower, new_lower) > np.minimum(upper, new_upper) + 1e-9 *
                    (1.0 + np.abs(np.minimum(upper, new_upper)))).any():
                return None
            tighter_up = new_upper < upper - 1e-7 * (1.0 + np.abs(new_upper))
            tighter_down = new_lower > lower + 1e-7 * (1.0 + np.abs(new_lower))
            if not (tighter_up.any() or tighter_down.any()):
                break
            upper = np.where(tighter_up, new_upper, upper)
            lower = np.where(tighter_down, new_lower, lower)
    return lower, upper


def milp_box_holds(problem, lower, upper, short=None):
    """Whether no row of the default big-M can cut a point within these
    column bounds: with its indicator off (where it can be), its form's
    greatest value stays within its side. Where `short` is a list, the
    columns whose bounds leave a row short of that go into it (each with
    the side it needs: 1 its greatest value, -1 its least)."""
    import numpy as np
    model = problem.model
    holds = True
    for at, coef, row in zip(model.m_at, model.m_coef, model.m_row):
        indicator = model.index[at]
        off = 0.0 if coef > 0 else 1.0
        if not lower[indicator] <= off <= upper[indicator]:
            continue  # never off
        lo, hi = int(model.start[row]), int(model.start[row + 1])
        a, cols = problem.value[lo:hi], model.index[lo:hi]
        with np.errstate(invalid="ignore"):
            greatest = np.where(a > 0, a * upper[cols], a * lower[cols])
        greatest[at - lo] = problem.value[at] * off
        if not greatest.sum() <= problem.side[row]:
            holds = False
            if short is None:
                return False
            for k in range(hi - lo):
                if k != at - lo and a[k] != 0.0 and (short.count((cols[k], 1 if a[k] > 0 else -1)) == 0):
                    short.append((int(cols[k]), 1 if a[k] > 0 else -1))
    return holds


def milp_cut_model(problem, cut):
    """The relaxation (milp_relaxed) with the objective at most `cut` as a
    row of its own (the last of the <= half), as a model of its own (no
    offset, cost 0): (model, its values, its sides)."""
    import copy
    import numpy as np
    model = problem.model
    relaxed = milp_relaxed(problem)
    priced = np.flatnonzero(model.c)
    split = int(model.start[model.m_ub])
    cut_model = copy.copy(model)
    cut_model.start = np.concatenate((model.start[:model.m_ub + 1], [split + len(priced)],
                                      model.start[model.m_ub + 1:] + len(priced)))
    cut_model.index = np.concatenate((model.index[:split], priced, model.index[split:]))
    cut_model.m_ub = model.m_ub + 1
    cut_model.c = np.zeros(len(model.c))
    cut_model.offset = 0.0
    cut_model.parts = cut_model.side_facts = None
    cut_model.row_size = cut_model.start[1:] - cut_model.start[:-1]
    value = np.concatenate((relaxed.value[:split], model.c[priced], relaxed.value[split:]))
    side = np.concatenate((relaxed.side[:model.m_ub], [cut - model.offset], relaxed.side[model.m_ub:]))
    return cut_model, value, side


def milp_lp_bounds(run, problem, cut, lower, upper, seconds):
    """The bounds milp_bounds found, tightened where a row of the default
    big-M still falls short: each column it needs bounded, its greatest
    (least) value over the LP of the relaxation with the objective's cut
    (milp_cut_model), within `seconds` in all. (lower, upper), or None
    where that LP has no point (nothing betters the cut)."""
    import copy
    import time
    import numpy as np
    short = []
    if milp_box_holds(problem, lower, upper, short):
        return lower, upper
    began = time.perf_counter()
    cut_model, value, side = milp_cut_model(problem, cut)
    lower, upper = lower.copy(), upper.copy()
    for col, direction in short[:MILP_LP_BOUNDS]:
        left = seconds - (time.perf_counter() - began)
        if left <= 0:
            break
        ask = copy.copy(cut_model)
        ask.c = np.zeros(len(cut_model.c))
        ask.c[col] = -float(direction)  # (the solver minimises)
        lp = run(MilpProblem(ask, value, side, lower, upper), False, {"time_limit": left})
        if milp_proves_infeasible(lp):
            return None
        if lp.status != 0 or lp.fun is None:
            continue
        # (loosened by a hair for the LP's tolerances)
        reach = -float(direction) * lp.fun
        reach += direction * 1e-6 * (1.0 + abs(reach))
        if direction > 0:
            upper[col] = min(upper[col], reach)
        else:
            lower[col] = max(lower[col], reach)
    return lower, upper


def milp_gap(objective):
    return max(MILP_ABSOLUTE_GAP, MILP_RELATIVE_GAP * abs(objective))


def milp_relaxation(run, problem, allowance):
    """The relaxation (milp_relaxed) solved once, within the time allowed
    (the outcome kept on the model: it does not change with the box):
    (res, its problem, its certified answer or None)."""
    model = problem.model
    if model.relaxation is None:
        relaxed = milp_relaxed(problem)
        res, seconds = milp_attempt(run, relaxed, True, {"time_limit": allowance})
        answer = milp_polish(run, relaxed, res, seconds) if milp_has_point(res) else None
        model.relaxation = (res, relaxed, answer if answer is not None and answer.certified() else None)
    return model.relaxation


def milp_lower_bound(res):
    """A bound that no point of a solved problem betters (its objective with
    the offset), or None."""
    import math
    bound = getattr(res, "mip_dual_bound", None)
    if bound is not None and math.isfinite(bound) and res.status in (0, 1):
        return float(bound)
    if res.status == 0 and res.fun is not None:
        return float(res.fun) - milp_gap(res.fun)
    return None


def milp_form_at(problem, row, at, on, point):
    """Of a row under an indicator (its entry `at`, None for a row that
    holds as a whole) at the point: its form without the indicator, the
    bound of that form where the indicator is `on`, and the size of its
    terms."""
    import numpy as np
    model = problem.model
    lo, hi = int(model.start[row]), int(model.start[row + 1])
    terms = problem.value[lo:hi] * point[model.index[lo:hi]]
    if at is None:
        return float(terms.sum()), float(problem.side[row]), float(np.abs(terms).sum())
    terms[at - lo] = 0.0
    return float(terms.sum()), float(problem.side[row] - problem.value[at] * on), float(np.abs(terms).sum())


def milp_model_point(problem, answer):
    """Whether the relaxation's answer is a point of the model: each row of
    the default big-M whose indicator is on holds as written (judged against
    its own size, not its M's), and each strict row whose indicator is on
    holds short of its bound."""
    model = problem.model
    point = answer.point
    for at, coef, row in zip(model.m_at, model.m_coef, model.m_row):
        on = 1.0 if coef > 0 else 0.0
        if milp_is_on(point[model.index[at]], on):
            form, bound, size = milp_form_at(problem, row, at, on, point)
            if form > bound + MILP_ROW_TOLERANCE * (1.0 + abs(bound) + size):
                return False
    for row, at, on, margin in model.strict:
        if at is None or milp_is_on(point[model.index[at]], on):
            form, bound, size = milp_form_at(problem, row, at, on, point)
            bound += margin
            if not form < bound - 1e-9 * (1.0 + abs(bound) + size):
                return False
    return True


def milp_at_margins(problem, point):
    """The strict rows switched by an indicator whose comparison the point
    lies at or inside the margin of: where it holds (the indicator on), at
    its bound less the margin; where it is let off, strictly between that
    and its bound. Nothing is known there of the points the margin left
    out."""
    model = problem.model
    rows = []
    for row, at, on, margin in model.strict:
        if at is None:
            continue
        form, bound, size = milp_form_at(problem, row, at, on, point)  # bound: the comparison's, less the margin
        tolerance = 1e-7 * (1.0 + abs(bound) + size)
        if milp_is_on(point[model.index[at]], on):
            if form >= bound - tolerance:
                rows.append(row)
        elif bound + tolerance < form < bound + margin:
            rows.append(row)
    return rows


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


def milp_narrowed(problem, share):
    """The MILP with each strict row's margin narrowed to `share` of itself:
    its points are points of the model still."""
    side = problem.side.copy()
    for row, _, _, margin in problem.model.strict:
        side[row] += margin * (1.0 - share)
    return MilpProblem(problem.model, problem.value, side, problem.lower, problem.upper)


def milp_slack(run, problem, allowance):
    """The greatest share t (at most 1) of their margins by which the strict
    rows that hold can all hold short of their bounds at a point of the
    relaxation (milp_relaxed, a column t added to each strict row times its
    margin): t, 0.0 where the relaxation has no such point, None where the
    solve does not tell within the time allowed."""
    import copy
    import numpy as np
    model = problem.model
    relaxed = milp_relaxed(problem)
    n, m = len(model.c), len(relaxed.side)
    row_of = model.row_parts()[0]
    dropped = set(model.m_row)
    strict = [(row, margin) for row, _, _, margin in model.strict if row not in dropped]
    rows = np.concatenate((row_of, np.array([r for r, _ in strict], dtype=np.int64)))
    cols = np.concatenate((model.index, np.full(len(strict), n, dtype=np.int64)))
    values = np.concatenate((relaxed.value, np.array([g for _, g in strict], dtype=float)))
    order = np.lexsort((cols, rows))
    slack = copy.copy(model)
    slack.index, slack.c, slack.offset = cols[order], np.zeros(n + 1), 0.0
    slack.c[n] = -1.0
    slack.start = np.concatenate(([0], np.cumsum(np.bincount(rows, minlength=m)))).astype(np.int64)
    slack.row_size = slack.start[1:] - slack.start[:-1]
    slack.integer = np.append(model.integer, False)
    slack.all_integer, slack.parts, slack.side_facts = False, None, None
    res, _ = milp_attempt(run, MilpProblem(slack, values[order], relaxed.side, np.append(problem.lower, 0.0),
                                           np.append(problem.upper, 1.0)), True, {"time_limit": allowance})
    if milp_proves_infeasible(res):
        return 0.0
    return float(-res.fun) if milp_has_point(res) else None


def milp_within_margins(run, problem, bound, z=None):
    """The MILP solved with its strict rows' margins narrowed a
    thousandfold (milp_narrowed): its certified answer where it betters z
    (where given) by more than HiGHS's gap, with "proven" where the
    relaxation's bound is within the gap of it, else "margins"; or (None,
    None)."""
    narrowed = milp_narrowed(problem, MILP_NARROWED)
    answer = milp_solve_at(run, narrowed)[0]
    if not (isinstance(answer, MilpAnswer) and answer.certified() and milp_model_point(problem, answer)):
        return None, None
    answer.narrowed = True
    if z is not None and not answer.objective < z - milp_gap(z):
        return None, None
    proven = bound is not None and bound >= answer.objective - milp_gap(answer.objective)
    return ("proven" if proven else "margins"), answer


def milp_found_note(answer, mine):
    """The note of an answer that a relaxation or the MILP with narrowed
    margins found where the MILP's own `mine`."""
    if getattr(answer, "narrowed", False):
        return ("the model's answer is certified with the margins of its strict comparisons narrowed a "
                "thousandfold, where the MILP's own " + mine)
    return ("the model's answer is certified in the relaxation of the MILP without the rows of the default big-M "
            "and the margins of its strict comparisons, where it is a point of the model and the MILP's own " + mine)


def milp_stand(run, problem, answer, allowance):
    """How a certified answer stands against the default big-M's box and
    the strict comparisons' margins: (standing, found, margins). standing
    "proven" where no point of the model betters the answer by more than
    HiGHS's gap outside the box (milp_bounds with the objective's cut shows
    that no row of the box can cut such a point, or the relaxation's bound
    does), "open" where that is not shown, None without a box; `found` a
    better point of the model that the relaxation or the MILP with narrowed
    margins found (outside the box or inside a margin), else None;
    `margins` the strict rows the answer lies at or inside the margin of,
    where nothing settles them."""
    model = problem.model
    z = answer.objective
    margins = milp_at_margins(problem, answer.point)
    box = None
    if model.m_at:
        cut = z - milp_gap(z)
        bounds = milp_bounds(problem, cut)
        if bounds is not None and not milp_box_holds(problem, *bounds):
            bounds = milp_lp_bounds(run, problem, cut, *bounds, allowance)
        box = "proven" if bounds is None or milp_box_holds(problem, *bounds) else "open"
    if box != "open" and not margins:
        return box, None, []
    res, relaxed, better = milp_relaxation(run, problem, allowance)
    proven = "proven" if model.m_at else None
    if better is not None and better.objective < z - milp_gap(z) and milp_model_point(problem, better):
        return proven, better, []
    bound = milp_lower_bound(res)
    if bound is not None and bound >= z - milp_gap(z):
        return proven, None, []
    if margins:
        # a better point inside a margin: the MILP with its margins narrowed
        standing, better = milp_within_margins(run, problem, bound, z)
        if better is not None:
            return (box if standing == "margins" else proven), better, (margins if standing == "margins" else [])
    return box, None, margins


def milp_stand_infeasible(run, problem, allowance):
    """How an INFEASIBLE MILP with rows of the default big-M or strict rows
    stands: (standing, found, margins). ("infeasible", None, []) where the
    model has no point whatever the box and outside the margins too
    (milp_bounds finds none, or finds that no row of the box cuts a point,
    or the relaxation is infeasible, or no point of it holds its strict rows
    short of their bounds); ("proven", answer, []) where the relaxation's
    certified answer is a point of the model (its optimum), or the MILP with
    its margins narrowed finds one within the relaxation's gap; ("margins",
    answer, rows) where that point is not proven optimal; ("open", None, [])
    otherwise."""
    model = problem.model
    bounds = milp_bounds(problem)
    if bounds is None or (not model.strict and milp_box_holds(problem, *bounds)):
        return "infeasible", None, []
    res, relaxed, answer = milp_relaxation(run, problem, allowance)
    if milp_proves_infeasible(res):
        return "infeasible", None, []
    if answer is not None and milp_model_point(problem, answer):
        return "proven", answer, []
    if model.strict:
        share = milp_slack(run, problem, allowance)
        if share is not None and share < MILP_SLACK_LEAST:
            return "infeasible", None, []
        standing, answer = milp_within_margins(run, problem, milp_lower_bound(res))
        if answer is not None:
            return standing, answer, [row for row, _, _, _ in model.strict] if standing == "margins" else []
    return "open", None, []


def milp_statements_of(model, rows):
    """The statements (of the runs) of these rows of the <= half, in the
    order of the runs."""
    rows = set(rows)
    out = []
    for half, first, end, statement in model.statement_rows:
        if not half and statement not in out and any(first <= r < end for r in rows):
            out.append(statement)
    return out


def milp_located(sites, statement, text):
    """A warning at the statement's place (with its line), or unlocated."""
    if 0 <= statement < len(sites) and sites[statement][0]:
        return sites[statement][0] + ": warning: " + text + sites[statement][1]
    return "warning: " + text


def milp_disagreement_warnings(answer, sign, offset):
    """The warning of an answer (or an INFEASIBLE result) where the first
    solve and the tight ones stayed apart (milp_solve_at): what was
    measured."""
    measured = getattr(answer, "disagreed", None)
    if measured is None:
        return []
    miss, first, certified = measured
    if not isinstance(answer, MilpAnswer):
        return ["warning: the solve at HiGHS's own tolerances found a point of objective " +
                milp_number(sign * first + offset) + ", its integers whole, that misses the rows by at most " +
                milp_number(miss) + ", where the solves at the tight integrality tolerance (1e-09, with presolve and "
                "without) find none: INFEASIBLE as they say, though the solves disagree"]
    if certified is not None:
        return ["warning: the answer, a point of the model that the solve at HiGHS's own tolerances found, lies "
                "beyond HiGHS's gap below the " + milp_number(sign * certified + offset) + " that the solve at the "
                "tight integrality tolerance (1e-09) certifies: one of their bounds is false, and the answer is "
                "not proven optimal"]
    return ["warning: the solve at HiGHS's own tolerances found a point of objective " +
            milp_number(sign * first + offset) + ", its integers whole, that misses the rows by at most " +
            milp_number(miss) + ", and the tight integrality tolerance (1e-09, with presolve and without) "
            "certifies no answer"]


def milp_box_warnings(model, sites, standing, width):
    """The warning of each statement with rows of the default big-M: its
    box (the generator's text, in sites), the width finally used and how the
    answer stands against it (milp_stand, milp_stand_infeasible)."""
    raised = width != model.big_m
    at = milp_number(width)
    tail = {
        "proven": ("; the box was raised to a width of " + at + " on evidence, and the answer is proven not cut by "
                   "it" if raised else "; the answer is proven not cut by the box"),
        "open": "; it is not proven that the box (at last " + at + " wide) cuts no better point: the answer may not "
                "be optimal; declare bounds on these variables",
        "infeasible": "; the model is infeasible whatever the box: it admits no point without these rows either",
        "no point": "; no point was found within the box (at last " + at + " wide), and the model is not proven "
                    "infeasible without it: declare bounds on these variables",
        "unbounded": "; the optimum grew with the box at every raise, up to a width of " + at + ": the model is "
                     "taken as unbounded",
        "branch": "; the model is unbounded: the answer's branch has no least objective without the rows it lets "
                  "off",
    }[standing]
    out = []
    for statement in milp_statements_of(model, model.m_row):
        if 0 <= statement < len(sites) and len(sites[statement]) > 2 and sites[statement][2]:
            out.append(milp_located(sites, statement, sites[statement][2] + tail))
    return out


def milp_margin_warnings(model, sites, rows):
    """The warning of each statement with a strict comparison the answer
    lies at or inside the margin of."""
    margin = {row: m for row, _, _, m in model.strict}
    out = []
    for statement in milp_statements_of(model, rows):
        m = max(margin[r] for r in rows if any(first <= r < end for half, first, end, s in model.statement_rows
                                               if s == statement and not half))
        out.append(milp_located(sites, statement, "the answer lies at or within the margin (" + milp_number(m) +
                                ") of a strict comparison of this constraint: its points closer than that to the "
                                "bound, where it holds, are left out, and a better answer may lie there"))
    return out


def milp_solve(run, model, sites=(), sign=1.0, offset=0.0):
    """A MILP's answer by the steps above: (res, note, warnings). `run(problem,
    mip, options)` solves one problem and answers as linprog's result
    does (status, success, message, x, fun, mip_dual_bound, mip_gap; fun
    with `model.offset`); options among mip_feasibility_tolerance,
    primal_feasibility_tolerance, presolve (False) and time_limit. The
    result returned is one of run's, its x and fun the certified point's
    (or the last answer's), its status made UNBOUNDED where the optimum grew
    with the default big-M's box, or 4 where no point was found within the
    box and the model is not proven infeasible without it."""
    width = model.big_m
    value, side = model.value, model.side
    grew = None  # whether every raise bettered the optimum (None before a raise)
    before = None  # the certified answer at the width before: (answer, note, tight, problem, width)
    standing, margins, found = None, [], False
    while True:
        problem = MilpProblem(model, value, side, model.lower, model.upper)
        answer, note, tight, seconds = milp_solve_at(run, problem)
        if not (model.m_at or model.strict):
            break
        allowance = max(0.05, MILP_CHEAP_ALLOWANCE * seconds)
        can_raise = bool(model.m_at) and width * MILP_BIG_M_FACTOR <= MILP_BIG_M_LIMIT * (1 + 1e-12)
        if before is not None and not (isinstance(answer, MilpAnswer) and answer.certified() and
                                       answer.objective <= before[0].objective + milp_gap(before[0].objective)):
            # a wider box gave no certified answer as good (its M beyond what
            # the solver's tolerances resolve): the answer before stands,
            # not proven
            answer, note, tight, problem, width = before
            standing = "open"
            break
        if not isinstance(answer, MilpAnswer) and milp_proves_infeasible(answer):
            standing, better, margins = milp_stand_infeasible(run, problem, allowance)
            if better is not None:
                # how it stands against the box and the margins, as any answer
                answer, note, found = better, milp_found_note(better, "is INFEASIBLE"), True
                standing, other, margins = milp_stand(run, problem, answer, allowance)
                if other is not None:
                    answer, margins = other, []
                break
            if standing == "open":
                # HiGHS's presolve can be wrong where the box is wide: the MILP
                # at the tight tolerance without it, within the time allowed
                retry, retry_seconds = milp_tight(run, problem, presolve=False, time_limit=allowance)
                if retry.status == 3:
                    # unbounded: so is the model, whose points these are
                    answer, standing = retry, None
                    break
                polished = milp_polish(run, problem, retry, retry_seconds) if milp_has_point(retry) else None
                if polished is not None and polished.certified():
                    answer = polished
                    note = ("the MILP's answer is certified at the tight integrality tolerance (1e-09) without "
                            "presolve, where with it HiGHS found the MILP INFEASIBLE")
            if not isinstance(answer, MilpAnswer):
                if standing != "open" or not can_raise:
                    if standing == "open":
                        standing = "no point"
                    break
                before = grew = None
        if isinstance(answer, MilpAnswer):
            if not answer.certified():
                break
            if before is not None:
                bettered = answer.objective < before[0].objective - milp_gap(before[0].objective)
                grew = bettered if grew is None else grew and bettered
            standing, better, margins = milp_stand(run, problem, answer, allowance)
            if better is not None:
                answer, note, found = better, milp_found_note(better, "lay above it"), True
                break
            if standing == "open" and milp_branch_unbounded(run, problem, answer, allowance):
                standing = "branch"
            if standing != "open" or not can_raise:
                break
            before = (answer, note, tight, problem, width)
        elif not milp_proves_infeasible(answer):
            break
        width *= MILP_BIG_M_FACTOR
        value, side = model.at_width(width)
    warnings = []
    if standing == "branch" or (standing == "open" and isinstance(answer, MilpAnswer) and grew and
                                milp_binds(problem, answer)):
        # the answer's branch is unbounded without the rows it lets off; or
        # the optimum grew with the box at every raise, and a row of the box
        # still binds at the widest
        told = ("the answer's branch, its integer variables as they are, has no least objective without the rows "
                "of the default big-M that it lets off" if standing == "branch" else
                "the optimum grew with the default big-M's box at every raise, to a width of " + milp_number(width))
        res = answer.res
        res.status, res.success, res.x, res.fun = 3, False, None, None
        res.message = "The problem is unbounded. (" + told + ")"
        return res, "the MILP is unbounded: " + told, milp_box_warnings(
            model, sites, "branch" if standing == "branch" else "unbounded", width)
    if standing is not None and model.m_at:
        warnings = milp_box_warnings(model, sites, standing, width)
    if margins:
        warnings += milp_margin_warnings(model, sites, margins)
    if not isinstance(answer, MilpAnswer):
        res = answer
        if standing == "no point":
            res.status, res.success, res.x, res.fun = 4, False, None, None
            places = [sites[k][0] for k in milp_statements_of(model, model.m_row)
                      if 0 <= k < len(sites) and sites[k][0]]
            res.message = ("No point was found: the MILP is infeasible within the default big-M's box (at last " +
                           milp_number(width) + " wide) and the model is not proven infeasible without it: declare "
                           "bounds on the variables that its warnings name" +
                           (" (" + ", ".join(places) + ")" if places else "") if model.m_at else
                           "No point was found: the MILP is infeasible outside the margins of its strict "
                           "comparisons and the model is not proven infeasible within them")
            return res, None, warnings
        if not milp_proves_infeasible(res):
            return res, None, warnings
        told = milp_disagreement_warnings(res, sign, offset)
        res, answer = milp_confirm_infeasible(run, problem, res, tight)
        if answer is None:
            return (res, "the MILP's INFEASIBLE is confirmed at the tight integrality tolerance (1e-09)",
                    told + warnings)
        note = None if not answer.certified() else (
            "the MILP's answer is certified at the tight integrality tolerance (1e-09), where HiGHS's own "
            "tolerances found it INFEASIBLE")
    if width != model.big_m and note and not found:
        note += " (with the default big-M's box raised to a width of " + milp_number(width) + ")"
    if note is None:
        note = "the MILP's answer is not certified at HiGHS's own tolerances nor at the tight integrality tolerance"
        warnings = milp_warnings(answer, sites, sign, offset) + warnings
    warnings = milp_disagreement_warnings(answer, sign, offset) + warnings
    res = answer.res
    res.x, res.fun = answer.point, answer.objective
    return res, note, warnings


def milp_linprog_runner():
    """run() for milp_solve over SciPy's linprog (the exported script): the
    problem's model gives the cost and the rows' layout."""
    import warnings
    import numpy as np
    from scipy.optimize import linprog
    from scipy.sparse import csr_matrix

    def run(problem, mip, options):
        model = problem.model
        value, side, start, index, m_ub = problem.value, problem.side, model.start, model.index, model.m_ub
        n, m_eq = len(model.c), len(side) - m_ub
        split = int(start[m_ub])
        a_ub = csr_matrix((value[:split], index[:split], start[:m_ub + 1]), shape=(m_ub, n)) if m_ub else None
        a_eq = csr_matrix((value[split:], index[split:], start[m_ub:] - split), shape=(m_eq, n)) if m_eq else None
        bounds = [(None if lo == -np.inf else lo, None if up == np.inf else up)
                  for lo, up in zip(problem.lower.tolist(), problem.upper.tolist())]
        extra = {"integrality": model.integer.astype(int)} if mip else {}
        if options:
            extra["options"] = options
        with warnings.catch_warnings():
            # HiGHS takes the options as they are; linprog only says that
            # it does not know them
            warnings.filterwarnings("ignore", "Unrecognized options")
            return linprog(model.c, A_ub=a_ub, b_ub=side[:m_ub] if m_ub else None, A_eq=a_eq,
                           b_eq=side[m_ub:] if m_eq else None, bounds=bounds, method="highs", **extra)
    return run


def milp_script_solve(c, A_ub, b_ub, A_eq, b_eq, bounds, integrality, statement_rows, statement_sites,
                      default_m, big_m, strict_rows, sense, objective_offset):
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
                      statement_rows, default_m, big_m, strict_rows)
    run = milp_linprog_runner()
    res, note, warnings = milp_solve(run, model, statement_sites, -1.0 if sense == "maximize" else 1.0,
                                     objective_offset)
    if note:
        logging.getLogger("ostrel.solve").info(note)
    if warnings:
        print("\n".join(warnings))
    return res
