#!/usr/bin/env python3
"""Mutation fuzzing of the model and data parsers and the generator.

Seeds are the example models (examples/), the shared corpus of real models
when it is present, and a few models written here for what those seldom
hold: execute blocks over sets and arrays of tuples, included files, and
logical constraints over wide and unbounded domains. Each input is a seed
(model, data, included files) with one to four mutations applied to the
model, the data or an included file. Worker processes (one
per --workers) compile the inputs with `OPLCompiler.compile_model` (model
parser, data parser, lowering, generator) under a memory limit; the parent
gives each input a time limit and replaces a worker that dies or hangs.
The workers refuse models above --max-model-size columns, rows or nonzeros
(OSTREL_MAX_MODEL_SIZE), so that a mutation that multiplies loops (a line
repeated) is answered by the size refusal rather than by a long but finite
generation, and a timeout means a real hang.

The oracle: an input compiles, or fails with a documented exception (OPLError,
ModelError, MemoryError when memory runs out, OSError for files) whose
message gives the reason: one that says "internal error" (a failure of the
compiler passed on as it came) is an internal error. A worker killed by a
signal is a crash, one that does not answer in time is a hang, any other
exception class is an undocumented exception. Every such input is kept as a
test case under --keep (model.mod, data.dat, what.txt).

Leaks: every --leak-every inputs each worker compiles the seeds again and
reports its resident memory; steady growth across these checkpoints beyond
--leak-mb is reported as a leak.

    python3 fuzz/fuzz.py --minutes 20 --workers 4
    python3 fuzz/fuzz.py --inputs 300 --seed 1     (a fixed, repeatable run)
    python3 fuzz/fuzz.py --replay fuzz/cases       (the kept cases again)

Under the sanitizers (scripts/sanitize.sh sets OSTREL_FUZZ_SANITIZED=1 and
preloads their runtimes) the memory limit is given to AddressSanitizer
(hard_rss_limit_mb) instead of the address-space limit, which its shadow
memory would exceed; a worker it ends for passing the limit counts as
`memory_limit` (the sanitizer's MemoryError), and the sanitizer's report of
a crash is kept with the input.

Prints a summary and exits with status 1 when anything was found.
"""
import argparse
import hashlib
import json
import os
import random
import re
import resource
import select
import signal
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
CORPUS = ROOT.parent / "shared" / "corpus"  # the shared corpus beside the checkout
DOCUMENTED = {"OPLError", "ModelError", "MemoryError"}
DOCUMENTED_OS = "OSError"  # and its subclasses
INTERNAL = "internal error"  # in a message: a failure of the compiler passed on without its reason
SANITIZED = os.environ.get("OSTREL_FUZZ_SANITIZED") == "1"

# ---------------------------------------------------------------- seeds


def under_ci():
    """Whether a missing corpus is an error (CI or OSTREL_CI set) rather than fewer seeds."""
    return any(os.environ.get(name, "").strip() not in ("", "0", "false") for name in ("CI", "OSTREL_CI"))


# Seeds written for the fuzzer: (name, model, data or None, included files).
OWN_SEEDS = [
    ("own/tuple-set-execute", """tuple Item { string name; int w; float c; }
{Item} Items = ...;
float total = 0;
int heavy = 0;
execute {
  for (var it in Items) {
    total = total + it.c;
    if (it.w > 2) heavy = heavy + 1;
  }
}
dvar float x[Items] in 0..10;
maximize sum(i in Items) i.c * x[i];
subject to {
  sum(i in Items) i.w * x[i] <= total + heavy;
  forall(i in Items) (x[i] >= 1) => (x[i] <= i.w);
}
""", """Items = {<"a", 1, 2.5>, <"b", 3, 1.0>, <"c", 4, 0.5>};
""", {}),
    ("own/tuple-array-execute", """{string} K = ...;
range R = 1..3;
tuple T { int w; float c; }
T Info[K] = ...;
T Grid[K][R] = ...;
float y = 0;
float z[K];
execute {
  for (var k in K) {
    y = y + Info[k].w;
    z[k] = Info[k].c * 2;
  }
  for (var k in K) for (var r in R) y = y + Grid[k][r].c;
}
dvar float x[K] in 0..100;
maximize sum(k in K) z[k] * x[k];
subject to {
  sum(k in K) x[k] <= y;
}
""", """K = {p, q};
Info = [<1, 2.5>, <4, 0.5>];
Grid = [[<1, 1>, <2, 2>, <3, 3>], [<4, 4>, <5, 5>, <6, 6>]];
""", {}),
    ("own/include-execute", """include "part.mod";
dvar float x[R] in 0..10;
maximize sum(r in R) x[r];
subject to {
  forall(r in R) x[r] <= cap[r] + y;
}
""", None, {"part.mod": """range R = 1..4;
float y = 2;
float cap[R];
execute {
  for (var r in R) cap[r] = r * y;
  y = y + 1;
}
"""}),
    ("own/include-nested", """include "types.mod";
{Arc} Arcs = ...;
dvar float+ flow[Arcs];
minimize sum(a in Arcs) a.cost * flow[a];
subject to {
  forall(a in Arcs) flow[a] >= a.need;
}
""", """Arcs = {<1, 2, 3.5, 1>, <2, 3, 1.0, 2>};
""", {"types.mod": """tuple Arc { int src; int dst; float cost; int need; }
include "more.mod";
""", "more.mod": """int unused = 1;
execute { unused = unused + 1; }
"""}),
    ("own/tuple-fields-execute", """tuple P { int a; string b; }
tuple J { key int id; float w; string nm; {int} on; {string} tags; P p; }
tuple R { key string o; key string d; float km; }
{J} Js = ...;
{R} Rs = {<"a", "b", 3>, <"b", "c", 4.5>};
J one = <9, 0.5, "z", {3, 5}, {"x", "y"}, <1, "q">>;
J arr[1..2] = ...;
{int} S = {1, 2, 3};
float total = 0;
float cost[Js];
string label = "";
execute {
  for (var j in Js) {
    total += j.id + j.w + j.on.size + j.tags.size + j.p.a + j.nm.length;
    if (j.on.contains(2)) total += 1;
    for (var k in j.on) total += k;
    for (var g in j.tags) label = label + g;
    cost[j] = Opl.card(j.on) + j.p.b.length;
  }
  var f = Js.find(1);
  if (f != null) total += f.w + f.on.first();
  var g = Js.get(2);
  if (g != null) total += Opl.last(g.on) + g.p.a;
  total += Rs.find("a", "b").km + (Rs.find("c", "a") == null ? 1 : 0);
  total += one.on.size + thisOplModel.one.tags.size + one.p.a;
  for (var i in arr) total += arr[i].on.size + arr[i].w + arr[i].p.a;
  label = label + one + arr[1].on + Js.first().tags;
}
dvar float+ x[Js];
minimize sum(j in Js) cost[j] * x[j];
subject to {
  forall(j in Js) x[j] >= total / 100;
  sum(j in Js) x[j] <= 100;
}
""", """Js = {<1, 2.5, "a", {1, 2}, {"s"}, <4, "r">>, <2, 1.0, "bb", {7}, {}, <5, "tt">>};
arr = [<3, 1.5, "c", {4, 5, 6}, {"u", "v"}, <6, "w">>, <4, 0, "", {}, {}, <7, "">>];
""", {}),
    ("own/tuple-nested-fields", """tuple P { int a; float c; }
tuple T { key string k; {P} ps; P best; int grid[1..2]; {int} on; }
{T} Ts = {<"a", {<1, 2.5>, <2, 0.5>}, <3, 1>, [1, 2], {4}>, <"b", {}, <0, 0>, [3, 4], {}>};
T arr[Ts] = [t : t | t in Ts];
{string} K = {"a", "b"};
float z = 0;
float c[K];
execute {
  for (var t in Ts) {
    for (var p in t.ps) z += p.a * p.c;
    z += t.best.c + t.ps.size + Opl.card(t.on);
    c[t.k] = t.best.a + (t.on.contains(4) ? 1 : 0);
  }
  var h = Ts.find("a");
  if (h != null) z += h.best.a + h.ps.first().c;
  z += Ts.get("b").ps.size + (Ts.find("c") == null ? 1 : 0);
  for (var e in arr) z += arr[e].best.a;
}
dvar float+ x[K];
minimize sum(k in K) c[k] * x[k];
subject to {
  forall(k in K) x[k] >= z / 10;
}
""", None, {}),
    ("own/logic-wide-ranges", """dvar float x in 0..1000000;
dvar int n in -1000000000..1000000000;
dvar int big in 0..2147483647;
dvar int top in 9223372036854775000..9223372036854775807;
dvar float+ u;
dvar float w;
dvar boolean b;
maximize x - b + n / 1000 - u - big / 1000;
subject to {
  (x >= 0.5) + 0 >= 1;
  (b == 1) => (x <= 0);
  (n >= 5) || (u <= 3);
  !(w >= 1) => (x <= 10);
  x != 0;
  abs(w) <= 100;
  (big >= 10) == (b == 0);
  (top >= 9223372036854775800) => (b == 0);
  forall(i in 1..3) (n <= 1000 * i) || (x >= i);
  forall(i in 9223372036854775805..9223372036854775807) (u >= 1) => (x <= 5);
}
""", None, {}),
]


def load_seeds():
    """(name, model text, data text or None, included files) for every
    example and corpus model and the fuzzer's own."""
    seeds = list(OWN_SEEDS)
    if not CORPUS.is_dir() and under_ci():
        sys.exit(f"fuzz: the shared corpus is not beside the checkout ({CORPUS}); under CI it is required")
    places = [ROOT / "examples"] + ([CORPUS] if CORPUS.is_dir() else [])
    for place in places:
        for mod in sorted(place.rglob("*.mod")):
            model = mod.read_text(encoding="utf-8", errors="replace")
            datas = sorted(mod.parent.glob(mod.stem + "*.dat")) or sorted(mod.parent.glob("*.dat"))
            if not datas:
                seeds.append((str(mod.relative_to(place)), model, None, {}))
            for dat in datas[:2]:
                seeds.append((str(mod.relative_to(place)) + "+" + dat.name, model,
                              dat.read_text(encoding="utf-8", errors="replace"), {}))
    return seeds


# ---------------------------------------------------------------- mutations

WORDS = ["int", "float", "float+", "int+", "string", "boolean", "dvar", "dexpr", "range", "tuple", "key",
         "minimize", "maximize", "subject to", "constraints", "forall", "sum", "prod", "min", "max", "in",
         "execute", "main", "assert", "with", "if", "else", "true", "false", "infinity", "maxint", "div", "mod",
         "union", "inter", "diff", "symdiff", "card", "ord", "first", "last", "next", "prev", "abs", "maxl",
         "minl", "and", "or", "count", "ordered", "setof", "..", "...", "=>", "&&", "||", "!", "==", "!=",
         "<=", ">=", "<", ">", "+", "-", "*", "/", "%", "?", ":", ";", ",", ".", "=", "(", ")", "[", "]",
         "{", "}", "#[", "]#", "#<", ">#", "|", "\"", "'", "/*", "*/", "//", "\\", "\n", " "]
NUMBERS = ["0", "-1", "1", "2", "-0", "0.5", "1e308", "-1e308", "1e309", "1e-320", "2147483647", "2147483648",
           "-2147483649", "9223372036854775807", "9223372036854775808", "18446744073709551616", "1000000000",
           "100000", "3.14159", "007", "1e", "0x10", "1.5e+3", "nan", "inf"]
STRINGS = ['"a"', '""', '"\\n"', '"\\\\"', '"\'"', '"é"', '"\\u0000"', '"x\\"y"', "'s'", '"\x00"']
WIDE = ["9223372036854775807", "-9223372036854775808", "9223372036854775806", "-9223372036854775807",
        "4611686018427387904", "1e15", "-1e15", "1e16", "1e300", "infinity", "-infinity", "maxint", "-maxint",
        "2147483647", "-2147483648", "1000000", "0.5", "-0.000001"]
# Logical rows over a name of the file (NAME) and wide bounds (WIDE).
LOGIC = ["(NAME >= WIDE) => (NAME <= WIDE);", "(NAME == WIDE) || (NAME <= WIDE);", "!(NAME <= WIDE) => NAME >= 0;",
         "(NAME >= WIDE) + (NAME <= WIDE) >= 1;", "NAME != WIDE;", "abs(NAME) <= WIDE;",
         "(NAME >= WIDE) == (NAME <= WIDE);", "forall(i in WIDE..WIDE) (NAME >= i) => (NAME <= WIDE);",
         "dvar int NAME_w in WIDE..WIDE;", "dvar float NAME_f in WIDE..WIDE;", "range NAME_r = WIDE..WIDE;"]
# Execute-block statements over a name of the file (FIELD: a field of one
# of its tuple types).
SCRIPT = ["for (var e in NAME) { NAME = e; }", "for (var e in NAME) writeln(e.NAME);", "NAME[NAME] = NAME.NAME;",
          "var t = NAME[0]; t = t + 1;", "for (var i in NAME) for (var j in NAME) NAME[i][j] = i;",
          "NAME = Opl.card(NAME);", "NAME = NAME.NAME + WIDE;", "while (NAME < WIDE) NAME = NAME * 2;",
          "NAME += NAME.FIELD.size;", "for (var e in NAME) for (var k in e.FIELD) NAME += k;",
          "NAME += NAME.find(WIDE).FIELD;", "NAME += NAME.find(NAME, NAME).FIELD.FIELD;",
          "NAME += NAME.get(NAME).FIELD.size;", "NAME += Opl.card(NAME.FIELD) + NAME.FIELD.contains(WIDE);",
          "var t = NAME.first(); NAME += t.FIELD.FIELD;", "NAME = NAME[NAME].FIELD.first();",
          "NAME = '' + NAME.FIELD + NAME;", "for (var e in NAME) NAME = e.FIELD.item(0) + Opl.ord(e.FIELD, WIDE);",
          "NAME.FIELD = NAME.FIELD;", "NAME.FIELD.add(NAME);", "NAME = NAME.find(NAME) == null;",
          "NAME = thisOplModel.NAME.FIELD.last();", "for (var e in NAME) NAME = NAME.find(e).FIELD;"]
# Statements reading a field of a tuple (FIELD, and SUB a field of that
# field) taken from TUPLE (a tuple of the file: a single one, a member of a
# set of tuples, an element of an array of them), SET (a set of tuples of
# the file) or NUM (a number of the file, written to); ARG is a value to
# look up or pass, ACC what is done with the field.
FIELD_READS = ["NUM = TUPLE.FIELDACC;", "NUM += TUPLE.FIELD.SUBACC;", "for (var e in SET) NUM += e.FIELDACC;",
               "for (var e in SET) for (var k in e.FIELD) NUM += kACC;", "for (var k in TUPLE.FIELD) NUM += k;",
               "NUM += Opl.card(TUPLE.FIELD) + Opl.first(TUPLE.FIELD) + Opl.item(TUPLE.FIELD, ARG);",
               "NUM += Opl.ord(TUPLE.FIELD, ARG) + Opl.last(TUPLE.FIELD);", "var s = '' + TUPLE.FIELD + TUPLE; NUM = s.length;",
               "NUM = TUPLE.FIELD == TUPLE.FIELD;", "NUM = TUPLE.FIELD < TUPLE.FIELD.SUB;", "TUPLE.FIELD = ARG; NUM = 1;",
               "TUPLE.FIELD.SUB = ARG; NUM = 1;", "TUPLE.FIELD.add(ARG); NUM = 1;", "var t = TUPLE; NUM = t.FIELDACC;",
               "NUM = SET.find(ARG).FIELDACC;", "NUM = SET.find(ARG, ARG).FIELDACC;", "NUM = SET.get(ARG).FIELDACC;",
               "NUM = SET.find(TUPLE) == null;", "NUM = SET.contains(TUPLE) + SET.ord(TUPLE);",
               "function f(t) { return t.FIELDACC; } NUM = f(TUPLE);", "var a = [TUPLE.FIELD]; NUM = a[0]ACC;"]
ACCESSES = ["", ".size", ".contains(ARG)", ".first()", ".last()", ".item(ARG)", ".ord(ARG)", ".find(ARG)",
            ".get(ARG)", ".length", ".SUB", "[ARG]", " + ARG", " * 2", ".add(ARG)", ".size + TUPLE.FIELD.size"]
ARGS = ["0", "1", "2", "3", "-1", "7", "0.5", '"a"', '"x"', '""', "null", "1e300", "9223372036854775807"]
DECLARED = re.compile(r"^\s*(?:\{(\w+)\}|(\w+))\s+(\w+)\s*(\[[^=;]*\])?\s*(?:=|;)", re.M)
NUMBER = re.compile(r"\b\d+(?:\.\d+)?(?:[eE][-+]?\d+)?\b")
IDENT = re.compile(r"[A-Za-z_][A-Za-z_0-9]*")


def span(rng, text, most=60):
    if not text:
        return 0, 0
    a = rng.randrange(len(text))
    return a, min(len(text), a + rng.randint(1, most))


TUPLE_BODY = re.compile(r"tuple\s+\w+\s*\{((?:[^{}]|\{[^{}]*\})*)\}")
FIELD_NAME = re.compile(r"(\w+)\s*(?:\[[^\]]*\]\s*)*;")


def fill(rng, template, text):
    """A template with NAME replaced by names of the file, FIELD by the
    fields of its tuple types (names of the file when it has none), WIDE by
    wide bounds."""
    names = [m.group(0) for m in IDENT.finditer(text)] or ["x"]
    fields = [f for body in TUPLE_BODY.findall(text) for f in FIELD_NAME.findall(body)] or names
    out = re.sub(r"NAME", lambda m: rng.choice(names), template)
    out = re.sub(r"FIELD", lambda m: rng.choice(fields), out)
    return re.sub(r"WIDE", lambda m: rng.choice(WIDE), out)


def field_read(rng, text):
    """A statement of FIELD_READS over the tuples, sets and numbers the file
    declares; None when it declares no tuple type."""
    types = set(re.findall(r"tuple\s+(\w+)", text))
    fields = [f for body in TUPLE_BODY.findall(text) for f in FIELD_NAME.findall(body)]
    if not types or not fields:
        return None
    tuples, sets, nums = [], [], []
    for m in DECLARED.finditer(text):
        member, kind, name, dims = m.groups()
        if member in types and not dims:
            sets.append(name)
            tuples += [name + ".first()", name + ".last()", name + ".item(1)", name + ".find(ARG)",
                       name + ".get(ARG)", "thisOplModel." + name + ".first()"]
        elif kind in types:
            tuples.append(name + ("[ARG]" * dims.count("[") if dims else ""))
            if not dims:
                tuples.append("thisOplModel." + name)
        elif kind in ("int", "float") and not dims:
            nums.append(name)
    if not tuples and not sets:
        return None
    out = rng.choice(FIELD_READS)
    out = out.replace("ACC", rng.choice(ACCESSES))
    out = re.sub(r"TUPLE", lambda m: rng.choice(tuples or [s + ".first()" for s in sets]), out)
    out = re.sub(r"SET", lambda m: rng.choice(sets or ["x"]), out)
    out = re.sub(r"NUM", lambda m: rng.choice(nums or ["x"]), out)
    out = re.sub(r"FIELD|SUB", lambda m: rng.choice(fields), out)
    return re.sub(r"ARG", lambda m: rng.choice(ARGS), out)


def mutate_once(rng, text, other):
    kind = rng.randrange(17)
    n = len(text)
    if kind == 0:  # delete a span
        a, b = span(rng, text)
        return text[:a] + text[b:]
    if kind == 1:  # duplicate a span
        a, b = span(rng, text)
        return text[:b] + text[a:b] + text[b:]
    if kind == 2:  # insert a word or sign
        at = rng.randint(0, n)
        return text[:at] + " " + rng.choice(WORDS) + " " + text[at:]
    if kind == 3:  # a number replaced by an odd one
        found = list(NUMBER.finditer(text))
        if found:
            m = rng.choice(found)
            return text[:m.start()] + rng.choice(NUMBERS) + text[m.end():]
        return text + rng.choice(NUMBERS)
    if kind == 4:  # two lines swapped
        lines = text.split("\n")
        if len(lines) > 1:
            i, j = rng.randrange(len(lines)), rng.randrange(len(lines))
            lines[i], lines[j] = lines[j], lines[i]
        return "\n".join(lines)
    if kind == 5:  # a line from another file
        lines, theirs = text.split("\n"), other.split("\n")
        lines[rng.randrange(len(lines))] = rng.choice(theirs)
        return "\n".join(lines)
    if kind == 6:  # a span wrapped in many brackets
        a, b = span(rng, text, 30)
        depth = rng.choice([1, 2, 10, 100, 300, 1000])
        opener, closer = rng.choice([("(", ")"), ("[", "]"), ("{", "}"), ("<", ">"), ("#[", "]#")])
        return text[:a] + opener * depth + text[a:b] + closer * depth + text[b:]
    if kind == 7:  # a line repeated
        lines = text.split("\n")
        i = rng.randrange(len(lines))
        lines[i:i + 1] = [lines[i]] * rng.choice([2, 3, 10, 100, 1000])
        return "\n".join(lines)
    if kind == 8:  # a name replaced by another name of the file
        found = list(IDENT.finditer(text))
        if found:
            m = rng.choice(found)
            return text[:m.start()] + rng.choice(found).group(0) + text[m.end():]
        return text
    if kind == 9:  # cut short
        return text[:rng.randint(0, n)]
    if kind == 10:  # a string literal
        at = rng.randint(0, n)
        return text[:at] + rng.choice(STRINGS) + text[at:]
    if kind == 11:  # a random byte or character
        at = rng.randint(0, n)
        return text[:at] + chr(rng.choice([0, 1, 9, 13, 27, 127, 0xA0, 0x2028, 0xFEFF, 0x1F600,
                                           rng.randrange(32, 127)])) + text[at:]
    if kind == 12:  # a long chain of terms
        m = rng.choice(list(IDENT.finditer(text)) or [None])
        if m is None:
            return text
        op = rng.choice([" + ", " - ", " * ", " && ", " || ", " union ", " <= "])
        return text[:m.end()] + (op + m.group(0)) * rng.choice([10, 100, 3000]) + text[m.end():]
    if kind == 14:  # a logical row over wide bounds, put into a block or at the top
        row = fill(rng, rng.choice(LOGIC), text)
        found = list(re.finditer(r"subject\s+to\s*\{|constraints\s*\{", text))
        at = rng.choice(found).end() if found and not row.startswith(("dvar", "range")) else 0
        return text[:at] + "\n" + row + "\n" + text[at:]
    if kind == 15:  # an execute block, or a statement in one (reading tuple fields in a file with tuples)
        statement = (rng.random() < 0.5 and field_read(rng, text)) or fill(rng, rng.choice(SCRIPT), text)
        found = list(re.finditer(r"execute\s*\w*\s*\{", text))
        if found and rng.random() < 0.6:
            at = rng.choice(found).end()
            return text[:at] + "\n  " + statement + "\n" + text[at:]
        lines = text.split("\n")
        lines.insert(rng.randint(0, len(lines)), "execute {\n  " + statement + "\n}")
        return "\n".join(lines)
    # a range made large, wide or negative
    found = list(re.finditer(r"(-?\w+)\s*\.\.\s*(-?\w+)", text))
    if found:
        m = rng.choice(found)
        g = rng.choice([1, 2])
        wide = rng.choice(["1000000", "100000000", "2147483647", "n*n*n"] + WIDE)
        return text[:m.start(g)] + wide + text[m.end(g):]
    return text


def split_include(rng, model, includes):
    """The model's first lines moved to a new included file."""
    lines = model.split("\n")
    cut = rng.randint(0, len(lines))
    name = rng.choice(["head.mod", "sub/head.mod", "head.mod"])
    if name in includes:
        return model, includes
    includes = dict(includes, **{name: "\n".join(lines[:cut])})
    return 'include "' + name + '";\n' + "\n".join(lines[cut:]), includes


def make_input(rng, seeds):
    # the fuzzer's own seeds hold what the others seldom do: a quarter of the inputs
    own = [s for s in seeds if s[0].startswith("own/")]
    name, model, data, includes = rng.choice(own if own and rng.random() < 0.25 else seeds)
    other = rng.choice(seeds)
    for _ in range(rng.randint(1, 4)):
        roll = rng.random()
        if data is not None and roll < 0.25:
            data = mutate_once(rng, data, other[2] or other[1])
        elif includes and roll < 0.45:
            file = rng.choice(sorted(includes))
            includes = dict(includes, **{file: mutate_once(rng, includes[file], other[1])})
        elif roll > 0.95:
            model, includes = split_include(rng, model, includes)
        else:
            model = mutate_once(rng, model, other[1])
    return name, model, data, includes


# ---------------------------------------------------------------- the worker


def worker_main():
    """Reads one JSON job per line; answers one JSON line per job."""
    out = os.fdopen(os.dup(1), "w", buffering=1)
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, 1)  # whatever the compiler might print stays off the protocol
    from ostrel.ostrel_core import OPLCompiler
    # included files are written beside the model: a folder of its own
    import shutil
    import tempfile
    home = tempfile.mkdtemp(prefix="worker-", dir=os.environ.get("OSTREL_FUZZ_HOME"))
    os.chdir(home)
    written = []
    for line in sys.stdin:
        job = json.loads(line)
        if job.get("rss"):
            for model, data in job["seeds"]:
                try:
                    OPLCompiler().compile_model(model, data)
                except Exception:
                    pass
            out.write(json.dumps({"rss_kb": rss_kb()}) + "\n")
            continue
        for path in written:
            shutil.rmtree(path, ignore_errors=True) if os.path.isdir(path) else os.remove(path)
        written = write_includes(job.get("includes") or {})
        try:
            OPLCompiler().compile_model(job["model"], job["data"])
            answer = {"outcome": "ok"}
        except BaseException as exc:  # noqa: B036 - the class is what is judged
            cls = type(exc)
            documented = cls.__name__ in DOCUMENTED or isinstance(exc, OSError)
            first = str(exc).split("\n")[0]
            outcome = "documented" if documented else "undocumented"
            if documented and INTERNAL in first:
                outcome = "internal"
            answer = {"outcome": outcome, "exc": cls.__module__ + "." + cls.__qualname__, "msg": first[:300]}
            if isinstance(exc, (KeyboardInterrupt, SystemExit)):
                raise
        out.write(json.dumps(answer) + "\n")


def write_includes(includes):
    """Writes the included files under the working folder; returns what to remove."""
    made = []
    for name, text in includes.items():
        if os.path.isabs(name) or ".." in name.split("/"):
            continue
        top = name.split("/")[0]
        if "/" in name:
            os.makedirs(os.path.dirname(name), exist_ok=True)
        with open(name, "w", encoding="utf-8", errors="surrogatepass") as f:
            f.write(text)
        if top not in made:
            made.append(top)
    return made


def rss_kb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * (os.sysconf("SC_PAGE_SIZE") // 1024)


class Worker:
    def __init__(self, memory_mb, max_model_size):
        def limits():
            if not SANITIZED:  # the sanitizer's shadow memory is address space
                resource.setrlimit(resource.RLIMIT_AS, (memory_mb << 20, memory_mb << 20))
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        env = dict(os.environ, OSTREL_MAX_MODEL_SIZE=str(max_model_size))
        self.log = None
        stderr = subprocess.DEVNULL
        if SANITIZED:
            # the sanitizer ends a worker whose resident memory passes the
            # limit, with a report that counts as running out of memory
            env["ASAN_OPTIONS"] = ":".join(o for o in (env.get("ASAN_OPTIONS", ""), f"hard_rss_limit_mb={memory_mb}",
                                                       "quarantine_size_mb=64") if o)
            import tempfile
            self.log = tempfile.TemporaryFile()
            stderr = self.log
        self.proc = subprocess.Popen([sys.executable, __file__, "--worker"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=stderr, preexec_fn=limits,
                                     text=True, bufsize=1, env=env)
        self.buf = ""
        self.rss = []

    def report(self, most=12000):
        """The end of what the worker wrote to its error stream (the sanitizer's report)."""
        if self.log is None:
            return ""
        self.log.seek(0, os.SEEK_END)
        size = self.log.tell()
        self.log.seek(max(0, size - most))
        return self.log.read().decode("utf-8", "replace")

    def ask(self, job, timeout):
        """The answer, or ("crash", signal) / ("hang", None)."""
        try:
            self.proc.stdin.write(json.dumps(job) + "\n")
            self.proc.stdin.flush()
        except BrokenPipeError:
            return self.died()
        return self.answer(timeout)

    def answer(self, timeout):
        """The answer to the input already sent."""
        deadline = time.monotonic() + timeout
        fd = self.proc.stdout.fileno()
        while "\n" not in self.buf:
            left = deadline - time.monotonic()
            if left <= 0:
                self.kill()
                return {"outcome": "hang"}
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                chunk = os.read(fd, 1 << 16).decode("utf-8", "replace")
                if not chunk:
                    return self.died()
                self.buf += chunk
        line, self.buf = self.buf.split("\n", 1)
        return json.loads(line)

    def died(self):
        code = self.proc.wait()
        return {"outcome": "crash", "signal": -code if code < 0 else None, "status": code,
                "report": self.report()}

    def kill(self):
        try:
            self.proc.kill()
        except ProcessLookupError:
            pass
        self.proc.wait()


# ---------------------------------------------------------------- the driver


# What the sanitizer writes when an allocation passes the memory limit (its
# operator new cannot raise bad_alloc: it ends the process).
OUT_OF_MEMORY = ("hard rss limit exhausted", "allocator exceeded the RSS limit", "allocator is out of memory",
                 "requested allocation size", "RSS limit exceeded", "AddressSanitizer: out of memory")


def out_of_memory(report):
    """True for a sanitizer report of an allocation beyond the memory limit."""
    return any(sign in report for sign in OUT_OF_MEMORY)


def keep(folder, kind, model, data, what, includes=None, report=""):
    digest = hashlib.sha1((model + "\0" + (data or "") + "\0" + json.dumps(includes or {}, sort_keys=True))
                          .encode("utf-8", "surrogatepass")).hexdigest()[:12]
    case = Path(folder) / f"{kind}-{digest}"
    case.mkdir(parents=True, exist_ok=True)
    (case / "model.mod").write_text(model, encoding="utf-8", errors="surrogatepass")
    if data is not None:
        (case / "data.dat").write_text(data, encoding="utf-8", errors="surrogatepass")
    if includes:
        (case / "includes.json").write_text(json.dumps(includes, indent=1), encoding="utf-8")
    (case / "what.txt").write_text(what + "\n", encoding="utf-8")
    if report:
        (case / "report.txt").write_text(report, encoding="utf-8")
    return case


def replay_inputs(folder):
    for case in sorted(Path(folder).iterdir()):
        if (case / "model.mod").is_file():
            data = case / "data.dat"
            includes = case / "includes.json"
            yield (case.name, (case / "model.mod").read_text(encoding="utf-8"),
                   data.read_text(encoding="utf-8") if data.is_file() else None,
                   json.loads(includes.read_text(encoding="utf-8")) if includes.is_file() else {})


def run(args):
    rng = random.Random(args.seed)
    seeds = load_seeds()
    if not seeds:
        sys.exit("no seed models found")
    import shutil
    import tempfile
    os.environ["OSTREL_FUZZ_HOME"] = home = tempfile.mkdtemp(prefix="ostrel-fuzz-")
    workers = [Worker(args.memory_mb, args.max_model_size) for _ in range(args.workers)]
    counts = {"inputs": 0, "ok": 0, "documented": 0, "undocumented": 0, "internal": 0, "crash": 0, "hang": 0}
    if SANITIZED:
        counts["memory_limit"] = 0
    findings = []
    leak_seeds = [(m, d) for _, m, d, inc in seeds if not inc]
    replay = list(replay_inputs(args.replay)) if args.replay else None
    end = time.monotonic() + args.minutes * 60 if args.minutes else None
    budget = len(replay) if replay is not None else args.inputs

    def next_input():
        if replay is not None:
            return replay[counts["inputs"]] if counts["inputs"] < len(replay) else None
        if budget and counts["inputs"] >= budget:
            return None
        if end and time.monotonic() >= end:
            return None
        return make_input(rng, seeds)

    # one input per worker at a time; the workers run side by side through
    # a round of asks sent first and answered after
    while True:
        batch = []
        for k, w in enumerate(workers):
            item = next_input()
            if item is None:
                break
            counts["inputs"] += 1
            batch.append((k, item))
            try:
                w.proc.stdin.write(json.dumps({"model": item[1], "data": item[2], "includes": item[3]}) + "\n")
                w.proc.stdin.flush()
            except BrokenPipeError:
                pass
        if not batch:
            break
        for k, (name, model, data, includes) in batch:
            answer = workers[k].answer(args.timeout)
            outcome = answer["outcome"]
            if outcome == "crash" and out_of_memory(answer.get("report", "")):
                outcome = "memory_limit"  # the sanitizer's MemoryError: its operator new cannot raise
            counts[outcome] += 1
            if outcome in ("crash", "hang", "undocumented", "internal"):
                what = f"{outcome} (seed {name})"
                if outcome == "crash":
                    what += f": signal {answer.get('signal')} / status {answer.get('status')}"
                if outcome in ("undocumented", "internal"):
                    what += f": {answer['exc']}: {answer['msg']}"
                case = keep(args.keep, outcome, model, data, what, includes, answer.get("report", ""))
                findings.append(f"{what} -> {case}")
                if not args.quiet:
                    print(findings[-1], flush=True)
            if outcome in ("crash", "hang", "memory_limit"):
                workers[k] = Worker(args.memory_mb, args.max_model_size)
        if args.leak_every and replay is None and counts["inputs"] % (args.leak_every * len(workers)) < len(workers):
            for w in workers:
                answer = w.ask({"rss": True, "seeds": leak_seeds}, args.timeout * 10)
                if "rss_kb" in answer:
                    w.rss.append(answer["rss_kb"])
    for w in workers:
        w.kill()
    shutil.rmtree(home, ignore_errors=True)

    leaks = []
    for k, w in enumerate(workers):
        # from the second checkpoint on (the first ones warm caches up)
        if len(w.rss) >= 3 and w.rss[-1] - w.rss[1] > args.leak_mb * 1024:
            leaks.append(f"worker {k}: resident memory {w.rss[1] // 1024} MB -> {w.rss[-1] // 1024} MB")
    summary = dict(counts, leaks=len(leaks), seeds=len(seeds),
                   rss_checkpoints=[[r // 1024 for r in w.rss] for w in workers])
    print(json.dumps(summary, indent=1))
    for line in leaks:
        print("leak:", line)
    bad = counts["crash"] + counts["hang"] + counts["undocumented"] + counts["internal"] + len(leaks)
    return 1 if bad else 0


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--minutes", type=float, default=0, help="run for this long (0: use --inputs)")
    p.add_argument("--inputs", type=int, default=0, help="stop after this many inputs (0: no count limit)")
    p.add_argument("--seed", type=int, default=None, help="random seed (default: from the clock)")
    p.add_argument("--workers", type=int, default=2)
    p.add_argument("--timeout", type=float, default=20.0, help="seconds per input before it counts as a hang")
    p.add_argument("--memory-mb", type=int, default=3072, help="address space limit per worker")
    p.add_argument("--max-model-size", type=int, default=200000,
                   help="columns, rows or nonzeros beyond which the compiler refuses a model (OSTREL_MAX_MODEL_SIZE):"
                        " a mutation that multiplies loops then gets its refusal instead of a long generation")
    p.add_argument("--keep", default=str(ROOT / "fuzz" / "findings"), help="folder for the inputs found")
    p.add_argument("--replay", default=None, help="run the cases kept in this folder instead of mutating")
    p.add_argument("--leak-every", type=int, default=500, help="inputs per worker between memory checkpoints")
    p.add_argument("--leak-mb", type=int, default=200, help="growth in MB counted as a leak")
    p.add_argument("--quiet", action="store_true")
    p.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    args = p.parse_args()
    if args.worker:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        worker_main()
        return 0
    if args.seed is None:
        args.seed = int(time.time())
    if not args.minutes and not args.inputs and not args.replay:
        args.inputs = 200
    print(f"seed {args.seed}", flush=True)
    return run(args)


if __name__ == "__main__":
    sys.exit(main())
