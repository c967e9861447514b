"""The time and peak memory of models with many execute blocks, for compile and for solve.

Execute blocks should cost in proportion to the model: a model four times larger costs
about four times as much, whatever the number of blocks and declarations. Each
measurement runs in a child process of its own (as in `block_memory.py`): the child builds
the model text, then compiles it (`OPLCompiler().compile_model`) or solves it
(`ostrel.solve` on a file). The figures are the child's seconds, its peak resident memory,
and the first line of its answer.

    PYTHONPATH=build/dev/pkg python3 bench/block_cost.py                    # both shapes, sizes 1 and 4
    PYTHONPATH=build/dev/pkg python3 bench/block_cost.py --scales 1 4 16 --shapes blocks
    PYTHONPATH=build/dev/pkg python3 bench/block_cost.py --shapes shortest   # up to the bound

Shapes (`scale` 1 is the first size; each scale multiplies every count):
  declarations  2,000 declarations, each reading the one before, with a one-line block
                that writes the model's data after every second one (1,000 blocks)
  blocks        40,000 one-line blocks that write the model's data, and nothing else
  shortest      222,222 of the shortest blocks that write the model's data ('v=1;'): at
                scale 4 they fill the bound on the blocks' text (each counts its text and
                32 bytes more)
"""

from __future__ import annotations

import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from block_memory import child_script, run_child  # noqa: E402

SHAPES = ["declarations", "blocks", "shortest"]
BLOCKS = {"declarations": 1000, "blocks": 40000, "shortest": 222222}

HEAD = "float v;\n"
BLOCK = "execute { v = v + 1; }\n"
TAIL = "dvar float+ x;\nminimize x;\nsubject to { x >= v; }\n"


def model(shape: str, scale: float) -> str:
    """The model text of the shape at the scale."""
    blocks = int(BLOCKS[shape] * scale)
    parts = [HEAD]
    if shape == "declarations":
        parts.append("float d0 = 0;\n")
        for k in range(blocks):
            parts.append(f"float d{2 * k + 1} = d{2 * k} + 1;\nfloat d{2 * k + 2} = d{2 * k + 1} + 1;\n")
            parts.append(BLOCK)
    elif shape == "blocks":
        parts.append(BLOCK * blocks)
    elif shape == "shortest":
        parts.append("execute{v=1;}\n" * blocks)
    else:
        raise SystemExit(f"unknown shape {shape!r}")
    parts.append(TAIL)
    return "".join(parts)


# The child: builds the model, compiles or solves it, prints one line.
CHILD = child_script("from block_cost import model as make\nmodel = make(shape, float(size))")


def main(argv=None) -> None:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--scales", type=float, nargs="+", default=[1.0, 4.0], help="sizes (default: 1 4)")
    ap.add_argument("--shapes", nargs="+", default=SHAPES[:2], choices=SHAPES)
    ap.add_argument("--roads", nargs="+", default=["compile", "solve"], choices=["compile", "solve"])
    args = ap.parse_args(argv)
    here = os.path.dirname(os.path.abspath(__file__))
    print("seconds and peak RSS of the child process that compiles or solves the model")
    print(f"{'shape':<13} {'scale':>5} {'blocks':>7} {'decls':>7} {'text KB':>8} {'road':<8} "
          f"{'seconds':>8} {'peak MB':>8}  answer")
    with tempfile.TemporaryDirectory() as folder:
        for shape in args.shapes:
            for scale in args.scales:
                blocks = int(BLOCKS[shape] * scale)
                decls = 2 * blocks + 1 if shape == "declarations" else 0
                size = len(model(shape, scale))
                for road in args.roads:
                    child = [sys.executable, "-c", CHILD.format(bench=here), road, shape, str(scale), folder]
                    peak, answer = run_child(child, folder)
                    seconds, _, what = answer.partition("\t")
                    print(f"{shape:<13} {scale:>5g} {blocks:>7} {decls:>7} {size / 1e3:>8.0f} {road:<8} "
                          f"{seconds:>8} {peak / 1e6:>8.0f}  {what}", flush=True)


if __name__ == "__main__":
    main()
