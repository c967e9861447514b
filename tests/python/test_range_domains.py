"""Ranges as real models write them: bounds read from arrays, tuple fields and
computed data where the loop runs, ranges in brackets, and arrays keyed by a
comprehension over a range. Each model is solved on both roads against an
optimum worked out by hand in its comment."""
import json
import os
import subprocess
import sys

import numpy as np
import pytest
from scipy.optimize import linprog

from ostrel.ostrel_core import OPLError, _parse

from model_files import first_error_line, script_optimal, solve_optimal


def _both_roads(tmp_path, model, data=None):
    """The optimum, the same on the solve road and in the exported script."""
    solved = solve_optimal(tmp_path, model, data)
    assert script_optimal(model, data) == pytest.approx(solved, abs=1e-7)
    return solved


# Costs fall with t, so every bound decides which y is bought: a bound read
# too wide buys a later, cheaper y; the filter keeps k = 2, whose range 1..0
# is empty, from asking 0 >= 2.
WINDOWS = ("int A[1..3] = [2, 0, 3]; float c[1..4] = [4, 3, 2, 1];\n"
           "dvar float+ y[1..3][1..4];\n")


def test_bounds_read_from_an_array_match_an_independent_lp(tmp_path):
    model = WINDOWS + ("minimize sum(k in 1..3, t in 1..4) c[t] * y[k][t];\n"
                       "subject to { forall(k in 1..3 : A[k] > 0) sum(t in 1..A[k]) y[k][t] >= k; }")
    a, c = [2, 0, 3], [4, 3, 2, 1]
    # the same rows built apart: y[k][t] at column 4 * k + t
    rows, rhs = [], []
    for k in range(3):
        if a[k] > 0:
            row = np.zeros(12)
            row[4 * k: 4 * k + a[k]] = -1
            rows.append(row)
            rhs.append(-(k + 1))
    ref = linprog(np.tile(c, 3), A_ub=np.array(rows), b_ub=rhs, bounds=(0, None), method="highs")
    assert ref.fun == pytest.approx(9)  # 1 * c[2] + 3 * c[3]
    assert _both_roads(tmp_path, model) == pytest.approx(ref.fun)


# (model, optimum)
SOLVED = [
    # in the objective and under a filter: k = 1 runs t over 1..2, k = 3 over
    # 1..3; y[1][2] = 1 and y[3][3] = 3 cost 3 + 6 = 9 in the rows, and the
    # objective's sum (up to A[k]) counts them once
    (WINDOWS + "minimize sum(k in 1..3, t in 1..A[k]) c[t] * y[k][t];\n"
     "subject to { forall(k in 1..3 : A[k] > 0) sum(t in 1..A[k]) y[k][t] >= k; }", 9),
    # a bound through a declared range and one in a row: R = 1..A[1] is 1..2
    # and 3..A[3] is 3..3, so y[2] and y[3] at 3 + 2 = 5
    ("int A[1..3] = [2, 0, 3]; range R = 1..A[1]; float c[1..4] = [4, 3, 2, 1]; dvar float+ y[1..4];\n"
     "minimize sum(t in 1..4) c[t] * y[t];\n"
     "subject to { sum(t in R) y[t] >= 1; sum(t in 3..A[3]) y[t] >= 1; }", 5),
    # a tuple's fields as the window, nested loops whose inner bound reads
    # the outer one: jobs <1, 3, 2> and <2, 4, 1> at their last period
    # (cost 5 - t): 2 * 2 + 1 * 1 = 5
    ("tuple job { int r; int d; int p; } {job} Jobs = {<1, 3, 2>, <2, 4, 1>};\n"
     "dvar float+ x[Jobs][1..4]; minimize sum(j in Jobs, t in j.r..j.d) (5 - t) * x[j][t];\n"
     "subject to { forall(j in Jobs) sum(t in j.r..j.d) x[j][t] >= j.p;\n"
     "  forall(j in Jobs, t in 1..4 : t < j.r || t > j.d) x[j][t] == 0; }", 5),
    # card, max of data, div and mod, brackets: the window of k is
    # 2..(8 div 2 + k mod 2), so 2..5, 2..4, 2..5; y[4] at cost 1 serves all
    ("{int} S = {4, 7, 9}; int A[1..3] = [5, 2, 8]; float c[t in 1..6] = abs(t - 4) + 1;\n"
     "dvar float+ y[1..6]; minimize sum(t in 1..6) c[t] * y[t];\n"
     "subject to { forall(k in 1..3) sum(t in (card(S) - 1)..(max(i in 1..3) A[i] div 2 + k mod 2)) y[t] >= 1; }",
     1),
    # an inner loop over 1..B[t] inside a loop over 1..A[k]: the rows ask
    # y[1][1] >= 2, y[2][1] + y[2][2] >= 2 and y[3][1..3] >= 2 at costs t + s
    ("int A[1..2] = [2, 3]; int B[1..3] = [1, 2, 3];\n"
     "dvar float+ y[1..3][1..3]; minimize sum(t in 1..3, s in 1..3) (t + s) * y[t][s];\n"
     "subject to { forall(k in 1..2, t in 1..A[k]) sum(s in 1..B[t]) y[t][s] >= k; }", 18),
    # max over variables and a decision expression with bounds from an array:
    # m[1] = max(y1, y2), m[2] = max(y1, y2, y3), s[1] = y1 + y2, y in 1..5;
    # with y1 = y2 = a <= y3 = b the objective is a + b - 2b + 2a = 3a - b,
    # least at a = 1, b = 5: -2 (m[1] reading y3 would give 2)
    ("int A[1..2] = [2, 3]; dvar float+ y[1..3] in 1..5; dvar float m[1..2];\n"
     "dexpr float s[k in 1..1] = sum(t in 1..A[k]) y[t];\n"
     "minimize sum(k in 1..2) m[k] - 2 * y[3] + s[1];\n"
     "subject to { forall(k in 1..2) m[k] >= max(t in 1..A[k]) y[t]; }", -2),
    # ranges in brackets: in a forall, a sum, ordered pairs, an array's
    # index, a declared range and a variable's bounds: y = 1, 3, 3 -> 7
    ("int o = 1; int d = 4; range R = (1..3); dvar float+ y[(1..3)] in (0..10);\n"
     "minimize sum(i in (1..3)) y[i];\n"
     "subject to { forall(i in (o..d-1)) y[i] >= i; forall(ordered i, j in ((1..3))) y[i] + y[j] >= 4;\n"
     "  sum(i in R : i in (2..3)) y[i] <= 6; }", 7),
    # ranges in brackets in comprehensions and a named index:
    # S = {1, 4, 9}, Q = {1, 2, 3}, a = [1, 2, 3]: y[1] costs 1 + 1 and takes 3
    ("{int} S = {i * i | i in (1..3)}; int a[i in (1..3)] = i; {int} Q = setof(i in (0..2)) i + 1;\n"
     "dvar float+ y[1..9]; minimize sum(t in S) y[t] + sum(t in Q) a[t] * y[t];\n"
     "subject to { forall(t in S) y[t] >= 1; sum(t in (1..3)) y[t] >= 3; }", 8),
    # arrays keyed by a comprehension over a named range and over a..b; the
    # entries not given are 0: a = [3, 2, 1], b = [0, 5, 5] -> y[3] at 1 + 5
    ("range R = 1..3; int a[R] = [4 - i : i | i in R]; float b[1..3] = [i : 5 | i in 2..3];\n"
     "dvar float+ y[R]; minimize sum(t in R) (a[t] + b[t]) * y[t];\n"
     "subject to { sum(t in R) y[t] >= 1; y[1] == 0; }", 6),
    # ... and with two levels: a[1][2] = 12 (a[1][1] is held at 0)
    ("range R = 1..2; int a[R][1..2] = [i : [j : i * 10 + j | j in 1..2] | i in R];\n"
     "dvar float+ y[R][1..2]; minimize sum(t in R, s in 1..2) a[t][s] * y[t][s];\n"
     "subject to { sum(t in R, s in 1..2) y[t][s] >= 1; y[1][1] == 0; }", 12),
]


@pytest.mark.parametrize("model,optimum", SOLVED)
def test_range_forms_solve_on_both_roads(tmp_path, model, optimum):
    assert _both_roads(tmp_path, model) == pytest.approx(optimum)


# (model, the first line of the error); a bound that reads a decision
# variable or is not an integer is in the table of located refusals
REFUSED = [
    # a bound that reads past its array, at the index, with the loop's value
    ("int A[1..2] = [1, 2]; dvar float+ y[1..3]; minimize sum(t in 1..3) y[t];\n"
     "subject to { forall(k in 1..3) sum(t in 1..A[k]) y[t] >= 1; }",
     "m.mod:2:46: error: cannot compute a ground part of the constraints: 'A' has no value at index 3, at k = 3"),
    # a range in brackets is a set, not a number
    ("dvar float+ y; minimize y;\nsubject to { y >= 1 + (1..3); }",
     "m.mod:2:14: error: cannot compute a ground part of the constraints: a set or an array cannot stand here "
     "([1, 2, 3])"),
    # a comprehension's key outside the array's index set is refused, never dropped
    ("float a[1..3] = [ i : 5 | i in 3..4 ];\ndvar float x; minimize x; subject to { x >= a[3]; }",
     "m.mod:1:17: error: the computed value of 'a' has an entry for 4, which is not a member of its index range"),
    ("{int} S = {1, 2};\nint b[S] = [ i : i | i in 1..3 ];\ndvar float x; minimize x; subject to { x >= b[1]; }",
     "m.mod:2:12: error: the computed value of 'b' has an entry for 3, which is not a member of 'S'"),
    # a count past the 64-bit integers is refused, as a position past them is
    ("int c = card(0..9223372036854775807);\ndvar float x; minimize x; subject to { x >= c; }",
     "m.mod:1:9: error: cannot compute 'c': card: the range 0..9223372036854775807 has 2^63 members or more, "
     "a count beyond the 64-bit integers"),
    # an array over a range too long to list says so, with or without a value of its own
    ("range R = 0..100000000; float a[R];\ndvar float x; minimize x; subject to { x >= a[1]; }",
     "m.mod:1:31: error: cannot compute 'a': the range 0..100000000 is too large to enumerate"),
    ("range R = 0..100000000; float a[r in R] = r;\ndvar float x; minimize x; subject to { x >= a[1]; }",
     "m.mod:1:43: error: cannot compute 'a': the range 0..100000000 is too large to enumerate"),
    # a part computed entry by entry where it is read (a loop of 100,000) is refused as a
    # table of it is (a loop of 1,000), under the index, with the loop's value
    *[(f"int A[1..3] = [1, 2, 3];\ndvar float x in 0..1;\nmaximize sum(i in 1..{n} : A[i mod 4 + 1] > 0) x;",
       f"m.mod:3:{col}: error: cannot compute a ground part of the objective: 'A' has no value at index 4, at i = 3")
      for n, col in ((1000, 31), (100000, 33))],
    # a side of a test that narrows a range, computed apart, is refused at its index
    ("tuple p { int v; } p B[1..2] = [<1>, <2>];\ndvar float x[0..4] in 0..5;\nmaximize sum(t in 0..4) x[t];\n"
     "subject to { forall(k in 1..3) forall(t in 0..4 : t <= B[k].v) x[t] <= 1; }",
     "m.mod:4:58: error: cannot compute a ground part of the constraints: 'B' has no value at index 3, at k = 3"),
    # the last of an empty range, read from its bounds
    ("range R = 5..4;\nint f = last(R);\ndvar float x; minimize x; subject to { x >= f; }",
     "m.mod:2:9: error: cannot compute 'f': 'last' of an empty set"),
]


@pytest.mark.parametrize("model,message", REFUSED)
def test_range_refusals_are_located(tmp_path, model, message):
    assert first_error_line(tmp_path, model) == message


# ---------------------------------------------------------------- long ranges, by their bounds

# A child process solves the model on both roads with its memory bounded: it may take
# `grow` bytes beyond what it holds once SciPy and ostrel are loaded (RLIMIT_AS, set in
# the child alone).
BOUNDED_CHILD = """
import json, pathlib, resource, sys, tempfile
import numpy, scipy.optimize, scipy.sparse
import ostrel
from model_files import script_optimal, solve_optimal
model, grow = sys.argv[1], int(sys.argv[2])
if grow:
    size = next(int(l.split()[1]) * 1024 for l in open("/proc/self/status") if l.startswith("VmSize:"))
    resource.setrlimit(resource.RLIMIT_AS, (size + grow, size + grow))
with tempfile.TemporaryDirectory() as folder:
    print(json.dumps([solve_optimal(pathlib.Path(folder), model), script_optimal(model)]))
"""


SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")


def optima_in_bounded_memory(model, grow):
    # AddressSanitizer reserves its shadow memory as address space: no limit under it
    if SANITIZED:
        grow = 0
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    child = subprocess.run([sys.executable, "-c", BOUNDED_CHILD, model, str(grow)], capture_output=True, text=True,
                           env=env, timeout=300)
    assert child.returncode == 0, child.stderr[-2000:]
    return json.loads(child.stdout.strip().splitlines()[-1])


# The length of the loops gone over member by member: under the sanitizers no memory
# is measured (above) and a member costs ten times as much, so they are a tenth as long.
N = 100_000 if SANITIZED else 1_000_000
# x[t] costs 6 - t; a row asks the x of 0..3 (k = 1) and of 0..5 (k = 2) for k: x[3] serves
# the first, x[5] the second (3 + 1). Listing 0..100000000 took 5.7 GB.
COSTS = "float c[t in 0..5] = 6 - t;\ndvar float x[0..5] in 0..1;\nminimize sum(t in 0..5) c[t] * x[t];\n"
LONG_RANGES = [
    # the bound read from the data, the filter narrowing the range
    ("int A[1..2] = [3, 100000000];\n" + COSTS +
     "subject to { forall(k in 1..2) sum(t in 0..A[k] : t <= 5) x[t] >= k; }", 4, 1_500_000_000),
    # a term the general road evaluates
    ("int A[1..2] = [3, 100000000];\n" + COSTS +
     "subject to { forall(k in 1..2) sum(t in 0..A[k] : t <= 5) (x[t] + t) - sum(t in 0..A[k] : t <= 5) t >= k; }",
     4, 1_500_000_000),
    # a filter that narrows nothing: 50,000,000 values gone over, none listed
    ("int A[1..2] = [3, 50000000];\n" + COSTS +
     "subject to { forall(k in 1..2) sum(t in 0..A[k] : t * 1 <= 5) x[t] >= k; }", 4, 1_500_000_000),
    # a declared range of 2,000,000,001 integers in a forall and a sum: x[0..2] held at 0,
    # two of x[3..5] bought: x[4] + x[5]
    ("range T = 0..2000000000;\n" + COSTS +
     "subject to { forall(i in T : i <= 2) x[i] == 0; sum(t in T : 5 >= t) x[t] >= 2; }", 3, 1_500_000_000),
    # filters that narrow a range of 4,000,000,001 values (gone over, it takes minutes): a
    # test that narrows nothing beside bound tests (x[3] + x[5]), bounds read from an
    # enclosing iterator and from one before it in the same forall (x[0] for each k)
    (COSTS + "subject to { sum(t in 0..4000000000 : t >= 3 && t != 4 && t <= 5) x[t] >= 2; }", 4, 1_500_000_000),
    (COSTS + "subject to { forall(k in 0..2) sum(t in 0..4000000000 : t <= k && t <= 0) x[t] >= 1; }",
     6, 1_500_000_000),
    (COSTS + "subject to { forall(k in 0..2, t in 0..4000000000 : k >= t && t <= 0) x[t] >= 1; }", 6, 1_500_000_000),
    # bounds of 2^53 and more, read exactly: N - 2 only, at x[5 - 2] (t == N - 2 read as a
    # double would keep none); x[4 + (w == 1)] for w = 1 of the sum of t past 2^53
    ("int N = 9007199254740997;\n" + COSTS +
     "subject to { sum(t in N - 5..N : t >= N - 2 && t < N - 1) x[t - N + 5] >= 1; }", 3, 1_500_000_000),
    ("int N = 9007199254740997;\n" + COSTS +
     "subject to { forall(w in 1..2) sum(t in 0..N : t == N - 2) x[(w == 1) + 4] >= 1; }", 3, 1_500_000_000),
    # parts the front end computes (mod, a truth) over loops of 3 * N: entries computed
    # where they are read, never kept (kept, they took about 85 bytes each): x[7] twice for
    # t = 7 and 1.5 * N + 7, x[9] three times
    (f"dvar float x[0..9] in 0..1;\nmaximize sum(t in 1..{3 * N} : t mod {3 * N // 2} == 7) x[t mod 10]\n"
     f" + sum(t in 1..{3 * N}) (t mod {N} == 0) * x[9];\nsubject to {{ x[0] <= 1; }}", 5, 600_000_000),
    # a tuple's part computed where it is read, over a loop that nothing narrows: both
    # names pass ("ac" and "c"), so 2 u <= t + 4 at t = 0
    ('tuple named { string name; } {named} P = {<"a">, <"">};\ndvar float u in 0..10;\nmaximize u;\n'
     f'subject to {{ forall(t in 0..{N} : t * 1 <= 3) sum(q in P : q.name + "c" <= "c") u <= t + 4; }}',
     2, 600_000_000),
    # card, first and last from the bounds: 1 + 100 + 0 (listing R took 1.2 GB; 1..100000000
    # was refused as too large to enumerate)
    ("range R = 1..50000000;\nint n = card(R) - last(R) + first(R);\nint m = card(1..100000000);\n"
     "int e = card(5..4);\ndvar float x;\nminimize x;\nsubject to { x >= n + m div 1000000 + e; }", 101, 600_000_000),
]


@pytest.mark.parametrize("model,optimum,grow", LONG_RANGES)
def test_a_long_range_is_gone_over_by_its_bounds_in_bounded_memory(model, optimum, grow):
    assert optima_in_bounded_memory(model, grow) == [pytest.approx(optimum)] * 2


# A filter of tests such as 't <= 5' narrows the range before the loop: the kept values
# must be those the filter keeps, on every road. Each filter keeps t in -20..20 where the
# predicate beside it holds; the model reads it in a declaration (the front end), a forall
# (the bounds pre-pass and the rows) and the objective's sum: x[t] is held to 1 where
# kept (else it could reach 5), and the optimum is twice the sum of t + 100 over them.
NARROWING = [
    ("t <= 5", lambda t: t <= 5),
    ("t < 5", lambda t: t < 5),
    ("5 >= t", lambda t: t <= 5),
    ("t >= -3 && t < 2.5", lambda t: -3 <= t < 2.5),
    ("h < t", lambda t: 2.5 < t),
    ("(t > B[2]) && t <= N - 12", lambda t: -4 < t <= 8),
    ("t <= 5 && t * t >= 4", lambda t: t <= 5 and t * t >= 4),  # the other kind decided on what t <= 5 leaves
    ("t * t >= 4 && (t >= -3 || t > 9)", lambda t: t * t >= 4 and t >= -3),  # nothing narrows
    ("t <= -30", lambda t: False),
    ("t >= 3 && t <= 2", lambda t: False),
    ("t <= 1e300 && t > -0.5", lambda t: t >= 0),
    ("t != 3 && t >= 1 && t <= 5", lambda t: t != 3 and 1 <= t <= 5),
    ("t == B[1] && t >= 0", lambda t: t == 3),
    ("t == h", lambda t: False),
    ("t > -1e300 && t < -19.5", lambda t: t <= -20),
]


@pytest.mark.parametrize("keep,holds", NARROWING)
def test_a_filter_that_narrows_a_range_keeps_what_it_keeps(tmp_path, keep, holds):
    model = ("int N = 20; float h = 2.5; int B[1..2] = [3, -4];\n"
             f"int s = sum(t in -N..N : {keep}) (t + 100);\n"
             "dvar float x[-20..20] in 0..5; dvar float y;\n"
             f"maximize sum(t in -N..N : {keep}) (t + 100) * x[t] + y;\n"
             f"subject to {{ y <= s; forall(t in -N..N : {keep}) x[t] <= 1; }}")
    kept = sum(t + 100 for t in range(-20, 21) if holds(t))
    assert _both_roads(tmp_path, model) == pytest.approx(2 * kept)


# Ranges of 10^12 + 1 integers that filters narrow to a few: each finishes only because
# the range is narrowed before its loop (gone over, it would take days), on both roads.
# x[t] in 0..5 over 0..4; K has the one member <"aa", 1>.
FEW = ('int N = 1000000000000; {string} W = {"a", "b", "c"}; {int} S = {1, 2};\n'
       'tuple named { string name; } {named} P = {<"a">, <"">};\n'
       'tuple keyed { key string n; int v; } {keyed} K = {<"aa", 1>};\n'
       "dvar float x[0..4] in 0..5; dvar float y[W] in 0..5; dvar float z[K] in 0..5; dvar float u in 0..10;\n")
MOST = "maximize sum(t in 0..4) x[t] + sum(w in W) y[w] + sum(q in K) z[q] + u;\n"
NARROWED_LONG = [
    # a filter on another iterator of the list, after the range's own and before it:
    # y[a] + y[b] counted for t = N - 1 and N, so at most 3 (+ y[c] = 5)
    (MOST + 'subject to { sum(t in 1..N : N - 1 <= t, w in W : w != "c") y[w] <= 6; }', 25 + 8 + 5 + 10),
    (MOST + 'subject to { sum(w in W : w != "c", t in 1..N : N - 1 <= t) y[w] <= 6; }', 25 + 8 + 5 + 10),
    # ... and a forall whose earlier iterator is filtered: x[0..3] <= 1
    (MOST + "subject to { forall(i in 0..2 : i >= 0, t in 0..N : t <= 3) x[t] <= i + 1; }", 9 + 15 + 5 + 10),
    # a conjunct of another kind beside the test, before it or after it: x[0], x[2] <= 1
    (MOST + "subject to { forall(t in 0..N : t mod 2 == 0 && t <= 3) x[t] <= 1; }", 17 + 15 + 5 + 10),
    (MOST + "subject to { forall(t in 0..N : t <= 3 && t mod 2 == 0) x[t] <= 1; }", 17 + 15 + 5 + 10),
    # a bound from the data beside one from the enclosing loop: x[t] <= 1 - i / 10 for
    # t in 1..i, so x[1] <= 0.7, x[2] <= 0.7, x[3] <= 0.7
    (MOST + "subject to { forall(i in 1..3) forall(t in 0..N : t >= 1 && t <= i) x[t] <= 1 - i / 10; }",
     10 + 2.1 + 15 + 5 + 10),
    # a computed subscript: x[0..3] <= 1; a side that reads card(S): x[2], x[3] <= 1
    (MOST + "subject to { forall(t in 0..N : t <= 3) x[t mod 5] <= 1; }", 9 + 15 + 5 + 10),
    (MOST + "subject to { forall(t in 0..N : card(S) <= t && t < 4) x[t] <= 1; }", 17 + 15 + 5 + 10),
    (MOST + "subject to { forall(t in 0..N : t <= card(S) + 1) x[t mod 5] <= 1 + (t mod 2); }", 11 + 15 + 5 + 10),
    # a tuple's part computed in the loop: both names pass ("ac" and "c"), 2 u <= t + 4 at t = 0
    (MOST + 'subject to { forall(t in 0..N : t <= 3) sum(q in P : q.name + "c" <= "c") u <= t + 4; }',
     25 + 15 + 5 + 2),
    # keys that name no member, never looked up: a filter that leaves nothing, a branch never taken
    (MOST + 'subject to { forall(t in 0..N : t >= 5 && t <= 4) z[<"bb">] <= 1; }', 25 + 15 + 5 + 10),
    (MOST + 'subject to { forall(t in 0..N : t <= 3) { if (t >= 5) z[<"bb">] <= 1; else x[t] <= 1; } }',
     9 + 15 + 5 + 10),
    # the objective and a declaration: t of 0..3 twice (for a and b) -> 12; x[0] at 1
    ('int s = sum(t in 0..N : t <= 3, w in W : w != "c") t;\n'
     'maximize u + sum(t in 0..N : t <= 3, w in W : w != "c") x[t mod 5] - x[4];\n'
     "subject to { u <= s - 2; x[0] <= 1; }", 10 + 2 * 16),
]


@pytest.mark.parametrize("model,optimum", NARROWED_LONG)
def test_a_long_range_narrows_to_its_few_members(tmp_path, model, optimum):
    assert _both_roads(tmp_path, FEW + model) == pytest.approx(optimum)


# The functions of a range read it from its bounds: each gives what it gives over the
# same members written as a set, errors included.
OVER_MEMBERS = ["card(X)", "first(X)", "last(X)", "ord(X, 5)", "item(X, 2)", "next(X, 5)", "prev(X, 5, 2)",
                "nextc(X, 7)", "prevc(X, 3, 6)", "(6 in X) + 10 * (9 in X) + 100 * (2 not in X)", "ord(X, 9)",
                "item(X, 5)", "next(X, 7)", "prev(X, 4, 2)", "first(E)", "card(E)"]


@pytest.mark.parametrize("expression", OVER_MEMBERS)
def test_the_functions_of_a_range_read_its_bounds_as_its_members(expression):
    def value(kind):
        model = ("range R = 3..7; {int} S = {3, 4, 5, 6, 7}; range Q = 1..0; {int} P = {};\n"
                 f"int v = {expression.replace('X', kind).replace('E', 'Q' if kind == 'R' else 'P')};\n"
                 "dvar float x; minimize x; subject to { x >= v; }")
        try:
            return _parse(model)[1]["v"]
        except OPLError as e:
            return str(e).splitlines()[0]
    assert value("R") == value("S")
