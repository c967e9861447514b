"""The CPU time of reading texts written on one long line, against the same at four times the size.

A text on one line should cost what it costs on many lines: nothing is counted again from
the start of the line or of the file for each statement, so four times the text takes about
four times as long. For each shape the figures are the CPU seconds of this thread for
`OPLCompiler().compile_model` at n and at 4n (the best of three each), and their ratio
(about 4 when reading is linear; 16 would be quadratic).

    PYTHONPATH=build/dev/pkg python3 bench/one_line_cost.py
    PYTHONPATH=build/dev/pkg python3 bench/one_line_cost.py --repeat 5

Shapes:
  one block     an execute block of 25,000 statements
  many blocks   25,000 statements in blocks of 100
  declarations  2,500 declarations, an objective over them and 2,500 labelled rows
  data          50,000 items each of a set of texts, an array and a set of tuples
"""

from __future__ import annotations

import argparse
import time

from ostrel.ostrel_core import OPLCompiler


def one_block_on_one_line(n):
    body = " ".join(f"a[{i % 5 + 1}] = a[{i % 5 + 1}] + 1;" for i in range(n))
    return ("range R = 1..5; int a[R] = [0, 0, 0, 0, 0]; execute { " + body + " } "
            "dvar float+ x; minimize x; subject to { x >= a[1]; }"), None


def many_blocks_on_one_line(n):
    block = "execute { var i = 0; " + "i++; " * 100 + "} "
    return block * (n // 100) + "dvar float+ x; minimize x; subject to { x >= 1; }", None


def declarations_on_one_line(n):
    return (" ".join(f"dvar float+ x{i};" for i in range(n)) + " minimize " + " + ".join(f"x{i}" for i in range(n)) +
            "; subject to { " + " ".join(f"c{i}: x{i} >= {i % 7};" for i in range(n)) + " }"), None


def data_on_one_line(n):
    model = ("int n = ...; {string} S = ...; float v[1..n] = ...; tuple T { int a; string b; } {T} P = ...; "
             "dvar float+ x; minimize x; subject to { x >= v[1]; }")
    return model, (f"n = {n}; S = {{" + ", ".join(f'"s{i}"' for i in range(n)) + "}; v = [" +
                   ", ".join(f"{i}.5" for i in range(n)) + "]; P = {" + ", ".join(f'<{i}, "p">' for i in range(n)) +
                   "};")


SHAPES = {"one block": (one_block_on_one_line, 25_000), "many blocks": (many_blocks_on_one_line, 25_000),
          "declarations": (declarations_on_one_line, 2_500), "data": (data_on_one_line, 50_000)}


def cost(text, size, repeat):
    model, data = text(size)
    best = None
    for _ in range(repeat):
        started = time.thread_time()
        OPLCompiler().compile_model(model, data)
        took = time.thread_time() - started
        best = took if best is None else min(best, took)
    return best


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--repeat", type=int, default=3, help="measurements per size; the best counts")
    args = ap.parse_args()
    print(f"{'shape':<14}{'n':>8}{'CPU s at n':>12}{'CPU s at 4n':>13}{'ratio':>8}")
    for name, (text, n) in SHAPES.items():
        small, large = cost(text, n, args.repeat), cost(text, 4 * n, args.repeat)
        print(f"{name:<14}{n:>8}{small:>12.3f}{large:>13.3f}{large / small:>8.2f}")


if __name__ == "__main__":
    main()
