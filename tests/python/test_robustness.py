"""Hostile, mangled or huge input: the whole model is read, long chains
compile and solve, cost stays proportional to the model, data of the wrong
shape is refused."""
import os
import subprocess
import sys
import time

import pytest

import ostrel
from ostrel.ostrel_core import OPLCompiler, OPLError


def solve_text(tmp_path, model, data=None):
    (tmp_path / "m.mod").write_text(model)
    if data is None:
        return ostrel.solve(str(tmp_path / "m.mod"))
    (tmp_path / "m.dat").write_text(data)
    return ostrel.solve(str(tmp_path / "m.mod"), str(tmp_path / "m.dat"))


# ---------------------------------------------------------------- the whole model file is read

def test_items_after_the_constraint_block_count(tmp_path):
    """A second block's constraints count, the objective may come last, and
    post-solve declarations, assertions and scripts that read the solution
    are left aside."""
    model = """
dvar float+ x;
dvar float+ y;
subject to {
  x >= 1;
}
int n = 3;
subject to {
  c2: y >= n;
}
float shown = x + y;
assert x >= 0;
tuple pair { float a; float b; }
{pair} sol = {<x, y>};
execute { writeln(x); }
minimize x + 2 * y;
"""
    result = solve_text(tmp_path, model)
    assert result["status"] == "OPTIMAL"
    assert result["objective_value"] == pytest.approx(7.0)


@pytest.mark.parametrize("tail,message", [
    ("this is junk", "2:24: error: expected a declaration, an objective or a constraint block but got 'this'"),
    ("}", "2:24: error: expected a declaration, an objective or a constraint block but got '}'"),
    ("minimize x; maximize x;", "2:36: error: the model already has an objective"),
    ("x >= 2;", "2:24: error: expected a declaration, an objective or a constraint block but got 'x'"),
])
def test_text_after_the_constraint_block_is_a_located_error(tail, message):
    with pytest.raises(OPLError) as err:
        OPLCompiler().compile_model("dvar float+ x;\nsubject to { x >= 1; } " + tail)
    assert str(err.value).startswith("<model>:" + message)


# ---------------------------------------------------------------- long chains, deep nesting

def test_a_written_out_sum_of_50000_terms_solves(tmp_path):
    n = 50000
    terms = " + ".join(f"x[{i}]" for i in range(1, n + 1))
    model = f"range R = 1..{n};\ndvar float+ x[R] in 0..1;\nmaximize {terms};\nsubject to {{ {terms} <= 10; }}\n"
    result = solve_text(tmp_path, model)
    assert result["status"] == "OPTIMAL"
    assert result["objective_value"] == pytest.approx(10.0)


def test_long_signed_chains_keep_their_meaning(tmp_path):
    """A 10,000-term constant chain mixing + and -, and a chain over variables
    with fixed values: regrouping the chain keeps every sign."""
    n = 10000
    signs = ["+" if (i * 7) % 3 else "-" for i in range(n)]
    chain = "1" + "".join(f" {s} {i}" for s, i in zip(signs[1:], range(2, n + 1)))
    expected = 1 + sum(i if s == "+" else -i for s, i in zip(signs[1:], range(2, n + 1)))
    m = 300
    var_chain = "x[1]" + "".join(f" {signs[i]} {i % 5 + 1} * x[{i + 1}]" for i in range(1, m))
    var_expected = 1 + sum((i % 5 + 1) * (i + 1) * (1 if signs[i] == "+" else -1) for i in range(1, m))
    model = (f"float c = {chain};\nrange R = 1..{m};\ndvar float x[R];\ndvar float y;\n"
             f"minimize y;\nsubject to {{ forall(i in R) x[i] == i; y == c + {var_chain}; }}\n")
    result = solve_text(tmp_path, model)
    assert result["status"] == "OPTIMAL"
    assert result["objective_value"] == pytest.approx(expected + var_expected)


def test_long_logical_set_and_comparison_chains_solve(tmp_path):
    n = 10000
    conj = " && ".join(f"x >= {i % 7}" for i in range(n))
    ground = " && ".join(f"k >= {i % 5}" for i in range(n))
    union = " union ".join(f"{{{i}}}" for i in range(n))
    compare = " <= ".join(["1"] + ["x"] * 5000)
    model = (f"int k = 5;\n{{int}} S = {union};\ndvar float+ x;\ndvar float+ y;\ndvar float+ z[S];\n"
             f"minimize x + y + sum(i in S) z[i];\n"
             f"subject to {{ {conj}; {compare}; forall(i in 1..2 : {ground}) y >= i * 100000; "
             f"forall(i in S) z[i] >= 1; }}\n")
    result = solve_text(tmp_path, model)
    assert result["status"] == "OPTIMAL"
    assert result["objective_value"] == pytest.approx(6 + 200000 + n)


@pytest.mark.parametrize("model,column", [
    ("dvar float+ x;\nminimize x;\nsubject to { x >= " + "(" * 100000 + "1" + ")" * 100000 + "; }", 104),
    ("{int} S = {1};\ndvar float+ x;\nminimize x;\nsubject to { forall(" + "<" * 100000 + "i" + ">" * 100000
     + " in S) x >= 1; }", 276),
    ("dvar float+ x;\nminimize x;\nsubject to { " + "x >= 1 => " * 100000 + "x >= 1; }", None),
    # chains that keep their written, left-nested shape: products and
    # quotients, texts joined by '+', set and arithmetic operators mixed
    ("dvar float+ x;\nminimize x" + " * 2" * 30000 + ";", 1026),
    ("dvar float+ x;\nminimize x" + " / 2" * 300 + ";", 1026),
    ('{string} K = {"a"};\nstring s = "a"' + ' + "b"' * 30000 + ";\ndvar float+ x;\nminimize x;", None),
    ("{int} S = {1};\n{int} T = S" + " union S + 1" * 3000 + ";\ndvar float+ x;\nminimize x;", None),
])
def test_truly_deep_nesting_is_capped_with_an_error(model, column):
    with pytest.raises(OPLError, match=r"<model>:\d+:\d+: error: nesting too deep \(more than 256 levels") as err:
        OPLCompiler().compile_model(model)
    if column:
        assert str(err.value).startswith(f"<model>:{model.count(chr(10)) + 1}:{column}:")


# A literal nested n deep, refused in the child (or not, when it is not too
# deep), then the peak of the child's own memory (VmHWM).
DEEP_LITERAL_CHILD = """if True:
    import sys
    from ostrel.ostrel_core import OPLCompiler, OPLError
    n = int(sys.argv[5])
    model, data = sys.argv[1].replace("DEEP", sys.argv[2] * n + sys.argv[3] * n), sys.argv[4] or None
    if data:
        data = data.replace("DEEP", sys.argv[2] * n + sys.argv[3] * n)
    try:
        OPLCompiler().compile_model(model, data)
        print("no error")
    except OPLError as e:
        print(str(e).splitlines()[0])
    print(next(int(l.split()[1]) * 1024 for l in open("/proc/self/status") if l.startswith("VmHWM:")))
"""
AFTER_CONSTRAINTS = "dvar float+ x;\nminimize x;\nsubject to { x >= 1; }\n"


@pytest.mark.parametrize("model,data,brackets,position", [
    ("int a[1..2] = DEEP;\n" + AFTER_CONSTRAINTS, "", "[]", "<model>:1:100:"),
    ("{int} a = DEEP;\n" + AFTER_CONSTRAINTS, "", "{}", "<model>:1:96:"),
    # a value after the constraints, read ahead to see whether it reads the solution
    (AFTER_CONSTRAINTS + "int a[1..2] = DEEP;\n", "", "[]", "<model>:4:100:"),
    ("int a[1..2] = ...;\n" + AFTER_CONSTRAINTS, "a = DEEP;", "[]", "<data>:1:261:"),
])
def test_a_literal_nested_a_million_deep_is_refused_at_its_level_too_many(model, data, brackets, position):
    """Refused where it passes the nesting limit, without reading ahead to its
    end once for every level it opens (that took 256 MB and 50 s)."""
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(ostrel.__file__))))

    def refused(n):
        child = subprocess.run([sys.executable, "-c", DEEP_LITERAL_CHILD, model, *brackets, data, str(n)],
                               capture_output=True, text=True, env=env, timeout=300)
        message, peak = child.stdout.splitlines()
        return message, int(peak)

    message, peak = refused(10 ** 6)
    assert message == position + " error: nesting too deep (more than 256 levels of brackets or operators)"
    # beside the same literal nested once (what the process needs anyway, under a
    # sanitizer too): reading a million levels ahead took 240 MB more
    assert peak - refused(1)[1] < 100_000_000, peak


# ---------------------------------------------------------------- data of the wrong shape

SHAPE_MODEL = """range R = 1..2;
{string} S = ...;
float a[R] = ...;
float b[R][R] = ...;
float c[S] = ...;
tuple T { key string k; float v; }
{T} TS = ...;
dvar float+ x[R];
minimize sum(i in R) a[i] * x[i] + sum(i in R, j in R) b[i][j] * x[i] + sum(s in S) c[s] * x[1]
         + sum(t in TS) t.v * x[2];
subject to { forall(i in R) x[i] >= 1; }
"""
SHAPE_DATA = {"S": 'S = {"p"};', "a": "a = [1 2];", "b": "b = [[1 2][3 4]];", "c": "c = #[p: 1]#;",
              "TS": 'TS = {<"p", 1>};'}


@pytest.mark.parametrize("entry,message", [
    ("b = [[1 2][3 4][5 6]];", "3:1: error: 'b' has 3 entries but 'R' has 2 members"),
    ("b = [[1 2 9][3 4]];", "3:1: error: 'b' has 3 entries in its row 1 but 'R' has 2 members"),
    ("b = [[1 2][3 4 5]];", "3:1: error: 'b' has 3 entries in its row 2 but 'R' has 2 members"),
    ("b = #[1: [1 2], 3: [3 4]]#;", "3:1: error: 'b' has the key 3, but 3 is not a member of 'R'"),
    ("b = #[<1,3>: 4]#;", "3:1: error: 'b' has the key <1, 3>, but 3 is not a member of 'R'"),
    ("c = #[p: 1, zz: 2]#;", "4:1: error: 'c' has the key \"zz\", but \"zz\" is not a member of 'S'"),
    ('TS = {<"p", 1>, <"p", 2>};', "5:17: error: 'TS' has two members with the key \"p\" (the second is <\"p\", 2>)"),
])
def test_data_of_the_wrong_shape_is_refused_at_its_entry(tmp_path, entry, message):
    data = dict(SHAPE_DATA)
    data[entry.split()[0]] = entry
    with pytest.raises(OPLError) as err:
        solve_text(tmp_path, SHAPE_MODEL, "\n".join(data.values()) + "\n")
    assert str(err.value).startswith(str(tmp_path / "m.dat") + ":" + message + "\n")


def test_data_of_the_right_shape_solves(tmp_path):
    data = dict(SHAPE_DATA, TS='TS = {<"p", 1>, <"p", 1>, <"q", 2>};', b="b = #[<1,1>: 1, <1,2>: 2, <2,1>: 3]#;")
    result = solve_text(tmp_path, SHAPE_MODEL, "\n".join(data.values()) + "\n")
    assert result["status"] == "OPTIMAL"
    # a: 1 + 2; b: (1 + 2) * x1 + 3 * x2; c: 1 * x1; TS: (1 + 2) * x2
    assert result["objective_value"] == pytest.approx(3 + 3 + 3 + 1 + 3)


# ---------------------------------------------------------------- cost proportional to the model

def test_a_chain_of_dexprs_each_using_the_last_twice_is_linear(tmp_path):
    """Copied into every use, e40 would hold 2^40 copies of x; a large
    expression becomes a column of its own with a defining row instead."""
    k = 40
    lines = ["dvar float+ x;", "dvar float+ y[1..3];", "dexpr float e0 = x + 1;"]
    lines += [f"dexpr float e{i} = e{i - 1} + e{i - 1} - x;" for i in range(1, k + 1)]
    lines += [f"dexpr float f[i in 1..3] = {' + '.join(['y[i]'] * 3)};"]
    lines += [f"dexpr float g{i}[i in 1..3] = g{i - 1}[i] + g{i - 1}[i];" if i > 1
              else "dexpr float g1[i in 1..3] = f[i] + f[i];" for i in range(1, 31)]
    lines += [f"minimize e{k} + g30[2];", "subject to { x >= 2; forall(i in 1..3) y[i] >= i; }"]
    started = time.monotonic()
    result = solve_text(tmp_path, "\n".join(lines) + "\n")
    # copied into every use, the chain would take years: this ends, even on
    # a machine ten times busier (its speed is bench/ work)
    assert time.monotonic() - started < 120
    assert result["status"] == "OPTIMAL"
    # e_k = 2 e_(k-1) - x with x = 2: e_k = 2 + 2^k; g30[2] = 2^30 * 3 * y[2]
    assert result["objective_value"] == pytest.approx(2 + 2 ** k + 2 ** 30 * 6, rel=1e-9)


BIG = "range I = 1..1000000000;\n{string} P = {\"a\", \"b\"};\n{string} Dest[P] = [{\"u\", \"v\", \"w\"}, {\"u\"}];\n"


@pytest.mark.parametrize("model,message", [
    (BIG + "dvar float+ x[I][I][I];\nminimize x[1][1][1];\n",
     "4:13: error: the decision variable 'x' would have about 1e+27 columns, more than the solver takes "
     "(2147483647 columns, rows or nonzeros)"),
    (BIG + "dvar float+ x[1..3];\nminimize x[1];\nsubject to {\n  forall(i in I, j in I) x[1] >= j;\n}\n",
     "7:3: error: this 'forall' would make about 1e+18 rows"),
    (BIG + "dvar float+ x[1..3];\nminimize x[1];\nsubject to {\n  forall(i in 1..5) sum(j in I, k in I) x[1] >= 1;\n}\n",
     "7:21: error: this 'sum' would make about 5e+18 nonzeros (about 1e+18 combinations in each of 5 rows)"),
    (BIG + "dvar float+ x[1..3];\nminimize sum(i in I, j in I) x[1];\n",
     "5:10: error: this 'sum' would make about 1e+18 nonzeros (about 1e+18 combinations)"),
    (BIG + "dvar float+ x[1..3];\nminimize x[1];\nsubject to {\n" + "  forall(p in P, d in Dest[p])\n" * 40
     + "    x[1] >= 1;\n}\n", "18:3: error: this 'forall' would make 2176782336 rows"),  # the 12th level: 6^12
])
def test_a_model_too_large_for_the_solver_is_refused_at_once(model, message):
    started = time.monotonic()
    with pytest.raises(OPLError) as err:
        OPLCompiler().compile_model(model)
    # refused from the sizes alone: listing the combinations would take
    # years, so even a machine ten times busier tells the two apart
    assert time.monotonic() - started < 30
    assert str(err.value).startswith("<model>:" + message)


def _memory_limited_env(**extra):
    """The child's environment and whether it runs under the sanitizer, whose
    shadow memory is address space: it takes the 1500 MB limit instead."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), **extra)
    sanitized = "libasan" in env.get("LD_PRELOAD", "")
    if sanitized:
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":hard_rss_limit_mb=1500"
    return env, sanitized


def test_running_out_of_memory_is_a_memory_error_saying_what_was_built():
    env, sanitized = _memory_limited_env()
    code = """if True:
        import resource
        if not SANITIZED:
            resource.setrlimit(resource.RLIMIT_AS, (1500 << 20, 1500 << 20))
        from ostrel.ostrel_core import OPLCompiler
        try:
            OPLCompiler().compile_model("range R = 1..200000000;\\ndvar float+ x[R];\\n"
                                        "minimize sum(i in R) x[i];\\nsubject to {{ forall(i in R) x[i] >= 1; }}\\n")
        except MemoryError as e:
            print("MemoryError:", e)
    """.replace("SANITIZED", str(sanitized))
    child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300, env=env)
    if sanitized:
        # the sanitizer's operator new ends the process when it cannot
        # allocate; what matters here is that nothing else went wrong first
        assert any(sign in child.stderr for sign in ("hard rss limit exhausted", "allocator is out of memory",
                                                      "requested allocation size")), child.stderr[-3000:]
        return
    assert child.stdout.startswith("MemoryError: out of memory while "), (child.stdout, child.stderr)


def test_running_out_of_memory_while_reading_a_file_names_it(tmp_path):
    huge = tmp_path / "huge.mod"
    with open(huge, "wb") as f:
        f.truncate(3 << 30)  # sparse: no disk is used
    env, sanitized = _memory_limited_env(OSTREL_MAX_FILE_SIZE=str(8 << 30))
    code = """if True:
        import resource, sys
        if not SANITIZED:
            resource.setrlimit(resource.RLIMIT_AS, (1500 << 20, 1500 << 20))
        import ostrel
        try:
            ostrel.solve(sys.argv[1])
        except MemoryError as e:
            print("MemoryError:", e)
    """.replace("SANITIZED", str(sanitized))
    child = subprocess.run([sys.executable, "-c", code, str(huge)], capture_output=True, text=True, timeout=300,
                           env=env)
    if sanitized:
        assert any(sign in child.stderr for sign in ("hard rss limit exhausted", "allocator is out of memory",
                                                      "requested allocation size")), child.stderr[-3000:]
        return
    assert child.stdout == f"MemoryError: out of memory while reading the file '{huge}' ({3 << 30} bytes)\n", (
        child.stdout, child.stderr)


def test_an_error_quoting_half_a_character_is_still_text():
    with pytest.raises(OPLError, match="expected '=' after the name but got"):
        OPLCompiler().compile_model("int n = ...;\ndvar float+ x;\nminimize x;\n", 'n"x\\\ufeff"y" = 3;\n')
