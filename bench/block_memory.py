"""The peak memory of a model with one long execute block, for compile and for solve.

Each measurement runs in a child process of its own: the child builds the model
text (one execute block of about N MB, on one line, of one of the shapes below),
then compiles it (`OPLCompiler().compile_model`) or solves it (`ostrel.solve` on a
file). The figure is the child's peak resident memory as the parent sees it
(`resource.getrusage(RUSAGE_CHILDREN).ru_maxrss`, read in a small process that
starts only that child), with the child's seconds and the first line of its
answer (the objective, or the error a bound gives).

    PYTHONPATH=build/dev/pkg python3 bench/block_memory.py            # 11 MB, every shape
    PYTHONPATH=build/dev/pkg python3 bench/block_memory.py --mb 1 11 30 --shapes statements nested

Shapes, as a user or a hostile client would send them:
  statements  'v = v + 1;' again and again
  expression  'v = 1 + 1 + ... + 1;', one expression
  strings     "if (s == 'abcdefghij') n = n + 1; s = 'klmnopqrst';" (string literals)
  nested      blocks nested 150 deep, again and again: one statement per byte
  unary       'v = v + !!...!1;' with 150 '!': one expression node per byte
  calls       'v = Math.max(v, 1, 2, 3, 4, 5, 6, 7);' (calls with many arguments)
  unreadable  the statements, then one the block cannot read ('switch'): the block is
              judged from its tokens alone
A block that runs more than the blocks' bound on steps ends with that error (after it
was read and run): the figure still counts.
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import tempfile

SHAPES = ["statements", "expression", "strings", "nested", "unary", "calls", "unreadable"]

HEAD = "float v; int n; string s;\nexecute {\n"
TAIL = "\n}\ndvar float+ x; minimize x; subject to { x >= 1; }\n"


def body(shape: str, size: int) -> str:
    """About `size` bytes of block text of the shape, on one line."""
    def repeat(unit: str) -> str:
        return unit * max(1, size // len(unit))

    if shape == "statements":
        return repeat("v = v + 1; ")
    if shape == "expression":
        return "v = 1" + repeat(" + 1") + ";"
    if shape == "strings":
        return repeat("if (s == 'abcdefghij') n = n + 1; s = 'klmnopqrst'; ")
    if shape == "nested":
        return repeat("{" * 150 + "v = 1;" + "}" * 150 + " ")
    if shape == "unary":
        return repeat("v = v + " + "!" * 150 + "1; ")
    if shape == "calls":
        return repeat("v = Math.max(v, 1, 2, 3, 4, 5, 6, 7); ")
    if shape == "unreadable":
        return repeat("v = v + 1; ") + " switch (n) { }"
    raise SystemExit(f"unknown shape {shape!r}")


# The child: builds the model, compiles or solves it, prints one line.
# `make_model` is the lines that import the bench module and set `model` from
# the arguments (road, shape, size, folder).
CHILD_TEMPLATE = r"""
import os, sys, time
sys.path.insert(0, {bench!r})
road, shape, size, folder = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
{make_model}
start = time.monotonic()
try:
    if road == "compile":
        from ostrel.ostrel_core import OPLCompiler
        OPLCompiler().compile_model(model)
        answer = "compiled"
    else:
        import ostrel
        path = os.path.join(folder, "block.mod")
        with open(path, "w") as f:
            f.write(model)
        del model
        out = ostrel.solve(path)
        answer = f"{{out.get('status')}} {{out.get('objective_value')}}"
except Exception as e:
    answer = type(e).__name__ + ": " + (str(e).splitlines() or [""])[0].split(": error: ")[-1][:90]
print(f"{{time.monotonic() - start:.2f}}\t{{answer}}")
"""


def child_script(make_model: str) -> str:
    """The child's source, with its model made by `make_model`; {bench} stays
    to be filled."""
    return CHILD_TEMPLATE.replace("{make_model}", make_model)


CHILD = child_script("from block_memory import HEAD, TAIL, body\nmodel = HEAD + body(shape, int(size)) + TAIL")

# The go-between: starts the child alone, so that RUSAGE_CHILDREN is the child's own.
BETWEEN = r"""
import resource, subprocess, sys
proc = subprocess.run(sys.argv[1:], capture_output=True, text=True)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
print(proc.stdout.strip() or ("status %d: %s" % (proc.returncode, proc.stderr.strip()[-200:])))
"""


def measure(road: str, shape: str, size: int, folder: str) -> tuple[int, str]:
    here = os.path.dirname(os.path.abspath(__file__))
    return run_child([sys.executable, "-c", CHILD.format(bench=here), road, shape, str(size), folder], folder)


def run_child(child: list[str], folder: str) -> tuple[int, str]:
    """The peak RSS in bytes of the child command and the line it printed."""
    # run from the temporary folder (the project's own 'ostrel' folder holds no modules), with
    # PYTHONPATH made absolute
    env = dict(os.environ)
    if env.get("PYTHONPATH"):
        env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in env["PYTHONPATH"].split(os.pathsep))
    out = subprocess.run([sys.executable, "-c", BETWEEN, *child], capture_output=True, text=True, check=True,
                         cwd=folder, env=env)
    peak_kb, answer = out.stdout.split("\n", 1)
    return int(peak_kb) * 1024, answer.strip()


def main(argv=None) -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--mb", type=float, nargs="+", default=[11.0], help="block sizes in MB (default: 11)")
    ap.add_argument("--shapes", nargs="+", default=SHAPES, choices=SHAPES)
    ap.add_argument("--roads", nargs="+", default=["compile", "solve"], choices=["compile", "solve"])
    args = ap.parse_args(argv)

    # the figure of an empty block: what the process takes without one
    with tempfile.TemporaryDirectory() as folder:
        base = {road: measure(road, "statements", 1, folder)[0] for road in args.roads}
        print("peak RSS of the child process; 'per byte' is (peak - peak with an empty block) / block size")
        print("empty block: " + ", ".join(f"{road} {base[road] / 1e6:.0f} MB" for road in args.roads))
        print(f"{'shape':<11} {'MB':>6} {'road':<8} {'peak MB':>8} {'per byte':>8} {'seconds':>8}  answer")
        for mb in args.mb:
            size = int(mb * 1_000_000)
            for shape in args.shapes:
                for road in args.roads:
                    peak, answer = measure(road, shape, size, folder)
                    seconds, _, what = answer.partition("\t")
                    per_byte = (peak - base[road]) / size
                    print(f"{shape:<11} {mb:>6g} {road:<8} {peak / 1e6:>8.0f} {per_byte:>8.1f} {seconds:>8}  {what}",
                          flush=True)


if __name__ == "__main__":
    main()
