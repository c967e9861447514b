"""Generation benchmark: an n x n transportation model built as a model tree
and data in Python (n*n columns, 2*n*n nonzeros).

Prints, per size: generate_code() time, script size in bytes per nonzero,
the time Python takes to compile the script and the time to run it (the
solve), and how generation time grows per doubling of the nonzeros.

    PYTHONPATH=build/dev/pkg python3 bench/gen_transport.py [--max-n 1000] [--no-solve-above 500]
"""
import argparse
import contextlib
import io
import math
import random
import time

from ostrel.lp_codegen import LpCodeGenerator


def num(v):
    return {"type": "number", "value": v}


def name(n):
    return {"type": "name", "value": n}


def ref(n):
    return {"type": "name_reference_index", "name": n}


def idx(n, *dims):
    return {"type": "indexed_name", "name": n, "dimensions": [ref(d) for d in dims]}


def it(i, rng):
    return {"iterator": i, "range": {"type": "named_range", "name": rng}}


def transport_model(n, seed=1):
    rnd = random.Random(seed)
    supply = [float(rnd.randint(n, 3 * n)) for _ in range(n)]
    demand = [float(rnd.randint(1, n)) for _ in range(n)]
    cost = [[float(rnd.randint(1, 99)) for _ in range(n)] for _ in range(n)]
    rng = lambda nm: {"type": "range_declaration_inline", "name": nm, "start": num(1), "end": name("n")}
    dims = [{"type": "named_range_dimension", "name": "I"}, {"type": "named_range_dimension", "name": "J"}]
    ast = {
        "declarations": [
            {"type": "parameter_external", "name": "n"},
            rng("I"),
            rng("J"),
            {"type": "parameter_external_indexed", "name": "supply", "dimensions": dims[:1]},
            {"type": "parameter_external_indexed", "name": "demand", "dimensions": dims[1:]},
            {"type": "parameter_external_indexed", "name": "cost", "dimensions": dims},
            {"type": "dvar_indexed", "name": "x", "var_type": "float+", "dimensions": dims},
        ],
        "objective": {
            "type": "minimize",
            "expression": {
                "type": "sum",
                "iterators": [it("i", "I"), it("j", "J")],
                "expression": {"type": "binop", "op": "*", "left": idx("cost", "i", "j"), "right": idx("x", "i", "j")},
            },
        },
        "constraints": [
            {"type": "forall_constraint", "iterators": [it("i", "I")],
             "constraint": {"type": "constraint", "op": "<=",
                            "left": {"type": "sum", "iterators": [it("j", "J")], "expression": idx("x", "i", "j")},
                            "right": idx("supply", "i")}},
            {"type": "forall_constraint", "iterators": [it("j", "J")],
             "constraint": {"type": "constraint", "op": ">=",
                            "left": {"type": "sum", "iterators": [it("i", "I")], "expression": idx("x", "i", "j")},
                            "right": idx("demand", "j")}},
        ],
    }
    return ast, {"n": n, "supply": supply, "demand": demand, "cost": cost}


def run(n, solve):
    ast, data = transport_model(n)
    gen = LpCodeGenerator(ast, data)
    t0 = time.perf_counter()
    script = gen.generate_code()
    t_gen = time.perf_counter() - t0
    nnz = 2 * n * n
    t0 = time.perf_counter()
    code = compile(script, "<generated>", "exec")
    t_compile = time.perf_counter() - t0
    t_solve = float("nan")
    status = "-"
    if solve:
        ns = {}
        t0 = time.perf_counter()
        with contextlib.redirect_stdout(io.StringIO()):
            exec(code, ns)
        t_solve = time.perf_counter() - t0
        status = ns["results_container"]["scipy_output"]["status"]
    return t_gen, len(script.encode()), nnz, t_compile, t_solve, status


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--max-n", type=int, default=1000)
    ap.add_argument("--no-solve-above", type=int, default=500)
    args = ap.parse_args()
    sizes = [n for n in (125, 177, 250, 354, 500, 707, 1000) if n <= args.max_n]
    print(f"{'n':>6} {'nnz':>9} {'gen s':>8} {'s/Mnnz':>7} {'B/nnz':>6} {'compile s':>9} {'run s':>8} status")
    prev = None
    rows = []
    for n in sizes:
        t_gen, size, nnz, t_compile, t_solve, status = run(n, n <= args.no_solve_above)
        rows.append((n, nnz, t_gen))
        print(f"{n:>6} {nnz:>9} {t_gen:>8.3f} {t_gen / nnz * 1e6:>7.2f} {size / nnz:>6.1f} {t_compile:>9.3f} "
              f"{t_solve:>8.3f} {status}", flush=True)
    print("growth of generation time per doubling of nonzeros:")
    for (n0, z0, t0), (n1, z1, t1) in zip(rows, rows[1:]):
        # consecutive sizes differ by sqrt(2) in n, so by 2 in nonzeros
        factor = (t1 / t0) ** (1.0 / max(1e-9, math.log2(z1 / z0)))
        print(f"  {z0:>9} -> {z1:>9}: time x{factor:.2f}, time per nonzero x{factor / 2:.2f}")


if __name__ == "__main__":
    main()
