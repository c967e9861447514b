"""Inputs that once killed the process: each runs in a child process, so that
a crash fails its test instead of the whole run, and must give the right
answer or a documented error."""
import json
import os
import resource
import subprocess
import sys
import textwrap

import pytest

BIG = 9223372036854775807  # 2^63 - 1


def limit_memory():
    # a fault that allocates without end meets the limit, not the machine's
    # memory (not under AddressSanitizer, which reserves its shadow memory as
    # address space)
    if "libasan" not in os.environ.get("LD_PRELOAD", ""):
        resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))


def in_child(code, *args, timeout=300):
    """Runs `code` in a fresh interpreter; returns the JSON it prints last."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    child = subprocess.run([sys.executable, "-c", textwrap.dedent(code), *map(str, args)], capture_output=True,
                           text=True, env=env, timeout=timeout, preexec_fn=limit_memory)
    assert child.returncode == 0, (child.returncode, child.stderr[-2000:])
    return json.loads(child.stdout.strip().splitlines()[-1])


SOLVE_BOTH_ROADS = """
import contextlib, io, json, sys
import ostrel
from ostrel.ostrel_core import OPLCompiler
model, data = sys.argv[1], (sys.argv[2] if len(sys.argv) > 2 else None)
text = open(model).read()
_, script, _ = OPLCompiler().compile_model(text, open(data).read() if data else None)
scope = {"__name__": "__main__", "results_container": {}}
with contextlib.redirect_stdout(io.StringIO()):
    exec(compile(script, "<script>", "exec"), scope)
by_script = scope["results_container"]["scipy_output"]
direct = ostrel.solve(model, data)
print(json.dumps([[r["status"], r.get("objective_value")] for r in (by_script, direct)]))
"""

# the model file's solve: its status and optimum
SOLVE_STATUS = """
import json, sys, ostrel
r = ostrel.solve(sys.argv[1])
print(json.dumps([r["status"], r["objective_value"]]))
"""

# the model file's solve: "solved", or the text of the OPLError it raises
SOLVE_MESSAGE = """
import json, sys, ostrel
from ostrel.ostrel_core import OPLError
try:
    ostrel.solve(sys.argv[1])
    print(json.dumps("solved"))
except OPLError as e:
    print(json.dumps(str(e)))
"""


def solve_both_roads(tmp_path, model, data=None):
    (tmp_path / "m.mod").write_text(model)
    args = [tmp_path / "m.mod"]
    if data is not None:
        (tmp_path / "m.dat").write_text(data)
        args.append(tmp_path / "m.dat")
    by_script, direct = in_child(SOLVE_BOTH_ROADS, *args)
    assert by_script == direct
    return direct


# ---------------------------------------------------------------- execute blocks over arrays of tuples

TUPLE_ARRAYS = [
    # keyed by a set of texts
    ("{string} K = ...; tuple T { int w; float c; } T Info[K] = ...;",
     "K = {p, q}; Info = [<1, 2.5>, <4, 0.5>];", 'y = Info["p"].w + Info["q"].c;', 1.5),
    # keyed by a range, read in a loop
    ("range R = 1..3; tuple T { int w; } T Info[R] = ...;",
     "Info = [<1>, <2>, <3>];", "for (var r in R) y = y + Info[r].w;", 6),
    # two dimensions
    ("{string} K = ...; range R = 1..2; tuple T { int w; } T Info[K][R] = ...;",
     "K = {a}; Info = [[<5>, <7>]];", 'y = Info["a"][2].w;', 7),
]


@pytest.mark.parametrize("decls,data,body,expected", TUPLE_ARRAYS)
def test_an_execute_block_reads_an_array_of_tuples_from_the_data(tmp_path, decls, data, body, expected):
    model = f"{decls}\nfloat y = 0;\nexecute {{ {body} }}\ndvar float x in 0..100;\nmaximize x;\n" \
            "subject to { x <= y; }\n"
    status, objective = solve_both_roads(tmp_path, model, data)
    assert status == "OPTIMAL" and objective == pytest.approx(expected)


# ---------------------------------------------------------------- an included execute block

def test_an_execute_block_in_an_included_file_runs_and_its_errors_name_that_file(tmp_path):
    (tmp_path / "part.mod").write_text("float y = 2;\n\nexecute {\n  y = y + 1;\n}\n")
    (tmp_path / "main.mod").write_text('include "part.mod";\ndvar float x in 0..10;\nmaximize x;\n'
                                       "subject to { x <= y; }\n")
    status, objective = in_child(SOLVE_STATUS, tmp_path / "main.mod")
    assert status == "OPTIMAL" and objective == pytest.approx(3.0)

    # an error inside the block is located in the included file, at its line
    (tmp_path / "part.mod").write_text("float y = 2;\n\nexecute {\n  y = y / 0 + z;\n}\n")
    message = in_child(SOLVE_MESSAGE, tmp_path / "main.mod")
    assert message.startswith(str(tmp_path / "part.mod") + ":4:"), message
    assert "internal error" not in message


@pytest.mark.parametrize("part,main", [
    # an assertion begun in the included file, ended in the including one
    ("float y = 3;\nassert\n", "  y >= 1;\n"),
    # the word 'execute' in the included file, its block in the including one
    ("float y = 2;\nexecute\n", "{ y = y + 1; }\n"),
])
def test_an_included_file_may_end_in_the_middle_of_a_statement(tmp_path, part, main):
    (tmp_path / "part.mod").write_text(part)
    (tmp_path / "main.mod").write_text('include "part.mod";\n' + main + "dvar float x in 0..10;\nmaximize x;\n"
                                       "subject to { x <= y; }\n")
    status, objective = in_child(SOLVE_STATUS, tmp_path / "main.mod")
    assert status == "OPTIMAL" and objective == pytest.approx(3.0)


# ---------------------------------------------------------------- trees built by hand

DEEP_TREES = """
import json, sys
from ostrel.lp_codegen import LpCodeGenerator
from ostrel.model_error import ModelError
kind, n = sys.argv[1], int(sys.argv[2])
x = {"type": "name", "value": "x"}
e = x
for _ in range(n):
    if kind == "chain":
        e = {"type": "binop", "op": "+", "left": e, "right": x}
    else:
        e = {"type": "parenthesized_expression", "expression": e}
ast = {"declarations": [{"type": "dvar", "name": "x", "var_type": "float+"}],
       "objective": {"type": "minimize", "expression": e},
       "constraints": [{"type": "constraint", "op": ">=", "left": x, "right": {"type": "number", "value": 1}}]}
data = {}
if kind == "data":
    ast["objective"]["expression"] = x
    data = {"deep": [0]}
    for _ in range(n):
        data = {"deep": [data]}
try:
    script = LpCodeGenerator(ast, data).generate_code()
except ModelError as err:
    print(json.dumps(["ModelError", str(err)]))
    sys.exit(0)
scope = {"results_container": {}}
exec(compile(script, "<script>", "exec"), scope)
print(json.dumps(["solved", scope["results_container"]["scipy_output"]["objective_value"]]))
"""


@pytest.mark.parametrize("kind,n,expected", [
    ("chain", 10_000, None),
    ("nest", 20_000, None),
    ("data", 5_000, None),
    ("chain", 900, 901.0),   # deep, but within what the generator takes
    ("nest", 900, 1.0),
])
def test_the_generator_refuses_trees_nested_deeper_than_it_can_walk(kind, n, expected):
    outcome, detail = in_child(DEEP_TREES, kind, n)
    if expected is None:
        assert outcome == "ModelError" and "nested too deeply" in detail
    else:
        assert outcome == "solved" and detail == pytest.approx(expected)


# ---------------------------------------------------------------- ranges at the ends of the integers

@pytest.mark.parametrize("model,data,expected", [
    (f"range R = {BIG - 2}..{BIG}; float p[R] = ...; dvar float x[R] in 0..1;\n"
     "maximize sum(r in R) p[r] * x[r];", "p = [1, 2, 3];", 6.0),
    (f"range R = -{BIG}-1..-{BIG}+1; dvar float x[R] in 0..1; maximize sum(r in R) x[r];", None, 3.0),
    (f"dvar float x[{BIG - 1}..{BIG}] in 0..1; maximize sum(r in {BIG - 1}..{BIG}) x[r];", None, 2.0),
    (f"dvar float x[1..2] in 0..10; maximize sum(k in 1..2) x[k];\n"
     f"subject to {{ forall(i in {BIG - 1}..{BIG}) x[i - {BIG - 2}] <= 4; }}", None, 8.0),
    (f"range R = {BIG - 1}..{BIG}; float t = 0; execute {{ for (var r in R) t = t + 1; }}\n"
     "dvar float x in 0..10; maximize x; subject to { x <= t + card(R); }", None, 4.0),
    # stepping in a range of every integer: 2^63 - 1 - (2^63 - 8) + (-3 + 1)
    (f"range R = -{BIG}-1..{BIG}; int p = prevc(R, -{BIG}-1) - {BIG - 7} + next(R, -3, 1);\n"
     "dvar float x in 0..10; maximize x; subject to { x <= p; }", None, 5.0),
])
def test_a_range_ending_at_the_largest_integer_stops_there(tmp_path, model, data, expected):
    status, objective = solve_both_roads(tmp_path, model, data)
    assert status == "OPTIMAL" and objective == pytest.approx(expected)


@pytest.mark.parametrize("model,message", [
    (f"range R = -{BIG}..{BIG}; dvar float x[R] in 0..1;\nmaximize sum(r in R) x[r];\n",
     ":1:65: error: the decision variable 'x' would have about 1.84e+19 columns, more than the solver takes"),
    # a logical row in a loop from the smallest integer: its bounds are
    # read before the size is refused
    (f"dvar float x in 0..10; dvar float+ u; maximize x;\nsubject to {{ forall(i in -{BIG}-1..3) (u >= 1) => (x <= 5); }}",
     ":2:14: error: this 'forall' would make about 9.22e+18 rows, more than the solver takes"),
    ("dvar float x in 0..10; dvar float+ u; maximize x;\nsubject to { forall(i in 1e300..3) (u >= 1) => (x <= 5); }",
     ":2:26: error: the start of a range is beyond the 64-bit integers: 1e+300"),
    (f"int p = ord(-{BIG}-1..{BIG}, 5);\ndvar float x in 0..10; maximize x; subject to {{ x <= p; }}",
     ":1:9: error: cannot compute 'p': ord: the position of 5 is beyond the 64-bit integers"),
    # an iterator at the smallest integer reading an array that starts at 1
    (f"int A[1..2] = [1, 2]; dvar float x[-{BIG}-1..-{BIG}] in 0..5; maximize sum(i in -{BIG}-1..-{BIG}) x[i];\n"
     f"subject to {{ forall(i in -{BIG}-1..-{BIG}) x[i] <= A[i]; }}",
     ":2:82: error: 'A' has no value at [-9223372036854775808], at i = -9223372036854775808"),
])
def test_a_range_beyond_the_integers_is_refused(tmp_path, model, message):
    (tmp_path / "m.mod").write_text(model)
    got = in_child(SOLVE_MESSAGE, tmp_path / "m.mod")
    assert got.startswith(str(tmp_path / "m.mod") + message), got
