"""Keyed sets of tuples indexed by their key fields alone, with keys computed
from loop values and fields (`buy[<n>]`, `buy[<q.item>]`, `x[<s.t + 1>]`),
in constraints, objectives, dexprs and computed data; and subscripts the
front end computes (a conditional, texts joined with '+'). Every model is
solved through `ostrel.solve` and through the exported script, and both must
reach the optimum worked out by hand in the comment."""
import pytest

from model_files import first_error_line, script_optimal, solve_optimal

KEYED = ('tuple product { key string name; float price; }\n'
         '{product} P = {<"milk", 2>, <"tea", 3>}; dvar int+ buy[P] in 0..10;\n'
         'minimize sum(p in P) p.price * buy[p];\n')
NAMES = '{string} Names = {"milk", "tea"};\n'
GROUPED = ('tuple product { key string name; string grp; float price; }\n'
           '{product} P = {<"milk", "d", 2>, <"tea", "b", 3>, <"jam", "s", 4>}; dvar int+ buy[P] in 0..10;\n'
           'minimize sum(p in P) p.price * buy[p];\n')

# (model, data, optimum)
SOLVED = [
    # one of each: 2 + 3
    (KEYED + NAMES + 'subject to { forall(n in Names) buy[<n>] >= 1; }', None, 5),
    # the key from a field of another tuple set: 2 milk, 1 tea -> 4 + 3
    (KEYED + 'tuple need { string item; int qty; } {need} N = {<"milk", 2>, <"tea", 1>};\n'
     'subject to { forall(q in N) buy[<q.item>] >= q.qty; }', None, 7),
    # a parameter over P read by key: buy >= 4 milk, 7 tea -> 8 + 21
    (KEYED + NAMES + 'float w[P] = ...;\nsubject to { forall(n in Names) buy[<n>] >= w[<n>]; }', 'w = [4, 7];', 29),
    # keyed data, the key in a filter too: only tea (7 > 5) -> 3 * 7
    (KEYED + NAMES + 'float w[P] = ...;\nsubject to { forall(n in Names: w[<n>] > 5) buy[<n>] >= w[<n>]; }',
     'w = #[<"milk", 2>: 4, <"tea", 3>: 7]#;', 21),
    # ... and in a declaration the front end computes: c = 5, 8 -> 10 + 24
    (KEYED + NAMES + 'float w[P] = ...; float c[n in Names] = w[<n>] + 1;\n'
     'subject to { forall(n in Names) buy[<n>] >= c[n]; }', 'w = [4, 7];', 34),
    # two key fields, not the first fields: the arc s-u is forced, so the path s-u (9) beats s-t-u (3 + 4)
    ('tuple arc { float cost; key string a; key string b; }\n'
     '{arc} A = {<3, "s", "t">, <4, "t", "u">, <9, "s", "u">};\n{string} Nodes = {"s", "t", "u"};\n'
     'tuple pair { string a; string b; } {pair} Use = {<"s", "u">};\ndvar float f[A] in 0..1;\n'
     'minimize sum(e in A) e.cost * f[e];\nsubject to {\n'
     '  forall(i in Nodes) (sum(e in A: e.a == i) f[e]) - (sum(e in A: e.b == i) f[e])\n'
     '    == (i == "s" ? 1 : (i == "u" ? -1 : 0));\n'
     '  forall(u in Use) f[<u.a, u.b>] >= 1; }', None, 9),
    # an integer key computed by arithmetic: x1 + x2 <= 5, x2 + x3 <= 3 -> x = 5, 0, 3
    ('tuple slot { key int t; float cap; } {slot} T = {<1, 5>, <2, 3>, <3, 4>};\n'
     'dvar float x[T] in 0..10;\nmaximize sum(s in T) x[s];\n'
     'subject to { forall(s in T: s.t < 3) x[s] + x[<s.t + 1>] <= s.cap; }', None, 8),
    # a key the front end computes (item): milk >= 1, tea >= 2 -> 2 + 6; the whole tuple the same way
    (KEYED + NAMES + 'subject to { forall(i in 1..2) buy[<item(Names, i - 1)>] >= i; }', None, 8),
    (KEYED + NAMES + 'subject to { forall(i in 1..2) buy[<item(Names, i - 1), i + 1>] >= i; }', None, 8),
    # a key held in a parameter: 3 tea
    (KEYED + 'string fav = "tea";\nsubject to { buy[<fav>] >= 3; }', None, 9),
    # in a sum and in a dexpr: 3 milk; then 2 of each
    (KEYED + NAMES + 'subject to { sum(n in Names) buy[<n>] >= 3; }', None, 6),
    (KEYED + NAMES + 'dexpr float spend[n in Names] = 2 * buy[<n>];\n'
     'subject to { forall(n in Names) spend[n] >= 4; }', None, 10),
    # keys over a domain from an array of sets, in a dexpr over ordered pairs, from a conditional and '+'
    (GROUPED + '{string} G = {"d", "b"}; {string} Names[g in G] = { p.name | p in P : p.grp == g };\n'
     'subject to { forall(g in G) sum(n in Names[g]) buy[<n>] >= 2; }', None, 2 * 2 + 2 * 3),
    (GROUPED + '{string} N = {"milk", "tea", "jam"}; dexpr int two[a in N][b in N] = buy[<a>] + buy[<b>];\n'
     'subject to { forall(ordered a, b in N) two[a][b] >= 1; }', None, 2 + 3),  # two of the three bought
    (GROUPED + '{string} Pre = {"mi", "te"};\n'
     'subject to { forall(s in Pre) buy[<s + (s == "mi" ? "lk" : "a")>] >= 1; }', None, 5),
    # computed subscripts: x[3] <= 1, x[2] <= 2, x[1] = 5; texts joined: x["cd"] <= 1; in a tuple: z <= 1, 2
    ('dvar float x[1..3] in 0..5; maximize sum(i in 1..3) x[i];\n'
     'subject to { forall(i in 1..2) x[i == 1 ? 3 : 2] <= i; }', None, 8),
    ('{string} S = {"ab", "cd"}; {string} T = {"a", "c"}; string pre = "c"; dvar float x[S] in 0..5;\n'
     'maximize sum(s in S) x[s];\nsubject to { forall(t in T) x[t + (t == "a" ? "b" : "d")] <= 2; x[pre + "d"] <= 1; }',
     None, 3),
    ('tuple t { string a; int b; } {t} T = {<"x", 1>, <"y", 2>}; dvar float z[T] in 0..5;\n'
     'maximize sum(q in T) z[q];\nsubject to { forall(i in 1..2) z[<(i == 1 ? "x" : "y"), i>] <= i; }', None, 3),
    # a keyed set read from the data, keys in the objective's sum: 3 x1 + 2 x2 with x1 + 2 x2 >= 7 -> x = 1, 3
    ('tuple job { key int id; string who; float h; } {job} J = ...; {int} Ids = ...;\n'
     'dvar float x[J] in 1..3;\nminimize sum(i in Ids) (4 - i) * x[<i>];\n'
     'subject to { sum(j in J) j.h * x[j] >= 7; }',
     'J = {<1, "a", 1>, <2, "b", 2>};\nIds = {1, 2};', 9),
    # a key no member has, where nothing is computed: a forall with no instance, an untaken
    # branch, an inner loop with none for any n: one milk -> 2
    (KEYED + NAMES + 'subject to { buy[<"milk">] >= 1; forall(i in 1..2 : i > 5) buy[<"jam">] <= 1;\n'
     'if (card(Names) > 5) { buy[<"jam">] <= 1; }\n'
     'forall(n in Names) forall(i in 1..2 : i > 5) buy[<n + "s">] <= 1; }', None, 2),
]


@pytest.mark.parametrize("model,data,optimum", SOLVED)
def test_key_lookups_solve_on_both_roads(tmp_path, model, data, optimum):
    assert solve_optimal(tmp_path, model, data) == pytest.approx(optimum, abs=1e-6)
    assert script_optimal(model, data) == pytest.approx(optimum, abs=1e-6)


ERRORS = [
    (KEYED + '{string} Names = {"milk", "coffee"};\nsubject to { forall(n in Names) buy[<n>] >= 1; }',
     "m.mod:5:33: error: cannot compute a ground part of the constraints: no member of 'P' has the key "
     "<\"coffee\"> (in buy[<\"coffee\">])"),
    ('tuple product { key string name; float price; }\n{product} P = {<"milk", 2>};\n'
     'tuple need { string item; int qty; } {need} N = {<"milk", 1>, <"jam", 1>};\n'
     'dvar float buy[P] in 0..1;\nmaximize sum(q in N) q.qty * buy[<q.item>];',
     "m.mod:5:1: error: cannot compute a ground part of the objective: no member of 'P' has the key "
     "<\"jam\"> (in buy[<\"jam\">])"),
    (KEYED + '{string} Names = {"milk", "coffee"}; float w[P] = [1, 2]; float c[n in Names] = w[<n>];\n'
     'subject to { forall(n in Names) buy[<n>] >= 1; }',
     "m.mod:4:81: error: cannot compute 'c': no member of 'P' has the key <\"coffee\"> (in w[<\"coffee\">])"),
]


@pytest.mark.parametrize("model,message", ERRORS)
def test_an_unknown_key_is_located_in_the_models_terms(tmp_path, model, message):
    assert first_error_line(tmp_path, model) == message
