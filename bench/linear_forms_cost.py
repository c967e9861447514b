"""Export cost per nonzero of models written as practitioners write them,
against the transportation model in the same run, and the solve road of the
portfolio against plain highspy.

- `transport`: bench/models/transport.mod, 500 sources x 500 sinks
  (250,000 columns, 750,000 nonzeros with the objective's).
- `portfolio`: a mean-CVaR portfolio, 400 assets x 1,000 scenarios: a sum
  under a unary minus in every scenario's row, dexprs holding sums (one over
  two sets divided by a number) in the objective.
- `blend`: blending, 300 raw materials x 40 products x 20 nutrients, about
  12 specifications per product read as tuple patterns (`<pn, qn, lo, hi>`),
  variables indexed by tuple keys written from a pattern's fields
  (`use[r][<pn>]`).

The data are seeded and of the shapes the models are written for. The
export is `OPLCompiler().compile_model` (what `--out py` writes), timed as
the least of `--rounds` runs, the models taking turns; nonzeros are counted
in the script (the matrices' entries and the objective's nonzero
coefficients). Prints each model's seconds and microseconds per nonzero, and
its ratio to transport's (the aim: at most 1.5).

Then the portfolio is solved by `ostrel.solve` (its solver process started
before the clock) and by the floor: the same LP built directly with NumPy
from the same data and run by highspy at its defaults (the build and the run
timed together, the least of `--rounds` each). Prints both, their ratio (the
aim: at most 1.5) and both optima (a difference exits with status 1).

    PYTHONPATH=build/dev/pkg python3 bench/linear_forms_cost.py
    PYTHONPATH=build/dev/pkg python3 bench/linear_forms_cost.py --scale 0.25 --rounds 1
"""

import argparse
import logging
import re
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]

PORTFOLIO = """
int nA = ...; int nS = ...;
range A = 1..nA; range S = 1..nS; range Seg = 1..3;
float ret[S][A] = ...; float w0[A] = ...; float slope[A][Seg] = ...; float seg[Seg] = ...;
float alpha = ...; float lambda = ...; float maxW = ...;
dvar float w[A] in 0..maxW; dvar float+ buy[A][Seg]; dvar float+ sell[A][Seg];
dvar float VaR; dvar float+ z[S];
dexpr float mean = sum(s in S, a in A) ret[s][a] * w[a] / nS;
dexpr float tcost = sum(a in A, k in Seg) slope[a][k] * (buy[a][k] + sell[a][k]);
dexpr float cvar = VaR + sum(s in S) z[s] / ((1 - alpha) * nS);
maximize mean - tcost - lambda * cvar;
subject to {
  budget: sum(a in A) w[a] == 1;
  forall(a in A) trade: w[a] - w0[a] == sum(k in Seg) (buy[a][k] - sell[a][k]);
  forall(a in A, k in Seg) { buy[a][k] <= seg[k]; sell[a][k] <= seg[k]; }
  forall(s in S) tail: z[s] >= -sum(a in A) ret[s][a] * w[a] - VaR;
}
"""

BLEND = """
tuple raw { key string name; float cost; float avail; }
tuple prod { key string name; float demand; float price; }
tuple spec { key string p; key string q; float lo; float hi; }
{raw} Raws = ...; {prod} Prods = ...; {string} Nutrients = ...;
float content[Raws][Nutrients] = ...; {spec} Specs = ...;
dvar float+ use[Raws][Prods]; dvar float+ make[Prods];
maximize sum(p in Prods) p.price * make[p] - sum(r in Raws, p in Prods) r.cost * use[r][p];
subject to {
  forall(p in Prods) mass: make[p] == sum(r in Raws) use[r][p];
  forall(p in Prods) market: make[p] <= p.demand;
  forall(r in Raws) avail: sum(p in Prods) use[r][p] <= r.avail;
  forall(<pn, qn, lo, hi> in Specs) {
    low:  sum(r in Raws) content[r][qn] * use[r][<pn>] >= lo * make[<pn>];
    high: sum(r in Raws) content[r][qn] * use[r][<pn>] <= hi * make[<pn>];
  }
}
"""


def fmt(rows):
    return "[" + ", ".join(rows) + "]"


def floats(a):
    return fmt([repr(float(v)) for v in np.ravel(a)]) if np.ndim(a) == 1 else fmt([floats(r) for r in a])


def transport_data(n, seed):
    rng = np.random.default_rng([seed, 0])
    supply = rng.integers(n, 3 * n, n)
    demand = rng.integers(1, n, n)
    cost = rng.integers(1, 100, (n, n))
    ints = lambda a: fmt([str(int(v)) for v in a])  # noqa: E731
    return (f"NbSources = {n};\nNbSinks = {n};\nSupply = {ints(supply)};\nDemand = {ints(demand)};\n"
            f"Cost = {fmt([ints(r) for r in cost])};\n")


def portfolio_data(n_assets, n_scen, seed):
    """(the .dat text, the arrays the floor builds from)."""
    rng = np.random.default_rng([seed, 1])
    # returns around 0.05 moved by one market factor, each asset by its own
    # sensitivity, plus noise of its own
    market = rng.normal(0.0, 0.04, (n_scen, 1))
    beta = rng.uniform(0.5, 1.5, (1, n_assets))
    d = dict(
        ret=np.round(0.05 + market * beta + rng.normal(0.0, 0.01, (n_scen, n_assets)), 6),
        w0=np.full(n_assets, 1.0 / n_assets),
        slope=np.round(np.sort(rng.uniform(0.001, 0.02, (n_assets, 3)), axis=1), 5),
        seg=np.array([0.01, 0.05, 1.0]),
        alpha=0.95, lam=2.0, maxW=0.1)
    text = "\n".join([
        f"nA = {n_assets};", f"nS = {n_scen};", f"ret = {floats(d['ret'])};", f"w0 = {floats(d['w0'])};",
        f"slope = {floats(d['slope'])};", f"seg = {floats(d['seg'])};", f"alpha = {d['alpha']!r};",
        f"lambda = {d['lam']!r};", f"maxW = {d['maxW']!r};", ""])
    return text, d


def blend_data(n_raw, n_prod, n_nutr, per_prod, seed):
    rng = np.random.default_rng([seed, 2])
    cost = np.round(rng.uniform(1, 10, n_raw), 2).tolist()
    avail = np.round(rng.uniform(50, 500, n_raw), 1).tolist()
    demand = np.round(rng.uniform(100, 1000, n_prod), 1).tolist()
    price = np.round(rng.uniform(5, 15, n_prod), 2).tolist()
    content = np.round(rng.uniform(0, 1, (n_raw, n_nutr)), 4)
    content[rng.random((n_raw, n_nutr)) < 0.2] = 0.0
    mean = content.mean(axis=0)
    specs = []
    for p in range(n_prod):
        for q in sorted(rng.choice(n_nutr, per_prod[p], replace=False)):
            lo = round(float(mean[q] * rng.uniform(0.6, 0.95)), 4)
            specs.append((p, q, lo, round(lo + float(mean[q] * rng.uniform(0.2, 0.6)), 4)))
    text = "\n".join([
        "Raws = {" + ", ".join(f'<"R{i}", {cost[i]!r}, {avail[i]!r}>' for i in range(n_raw)) + "};",
        "Prods = {" + ", ".join(f'<"P{i}", {demand[i]!r}, {price[i]!r}>' for i in range(n_prod)) + "};",
        "Nutrients = {" + ", ".join(f'"N{i}"' for i in range(n_nutr)) + "};",
        f"content = {floats(content)};",
        "Specs = {" + ", ".join(f'<"P{p}", "N{q}", {lo!r}, {hi!r}>' for p, q, lo, hi in specs) + "};", ""])
    return text, len(specs)


def nonzeros(script):
    """The matrices' entries and the objective's nonzero coefficients, as the script writes them."""
    count = 0
    for line in script.splitlines():
        if line.startswith(("A_ub_data = [", "A_eq_data = [")):
            count += 0 if line.endswith("[]") else line.count(",") + 1
        elif line.startswith("c = ["):
            count += sum(1 for v in re.findall(r"[-+0-9.e]+", line[4:]) if float(v) != 0.0)
    return count


def export_seconds(model, data, rounds_out):
    from ostrel.ostrel_core import OPLCompiler

    t0 = time.perf_counter()
    script = OPLCompiler().compile_model(model, data, solver="scipy")[1]
    rounds_out.append(time.perf_counter() - t0)
    return script


def floor_portfolio(d):
    """The portfolio LP built with NumPy and run by highspy: (seconds, objective, status)."""
    import highspy
    import scipy.sparse as sp

    t0 = time.perf_counter()
    ret, n_scen, n_assets = d["ret"], d["ret"].shape[0], d["ret"].shape[1]
    K = 3
    # columns: w[A], buy[A][Seg], sell[A][Seg], VaR, z[S]
    w = np.arange(n_assets)
    buy = n_assets + np.arange(n_assets * K).reshape(n_assets, K)
    sell = buy + n_assets * K
    var = n_assets * (2 * K + 1)
    z = var + 1 + np.arange(n_scen)
    n = var + 1 + n_scen
    c = np.zeros(n)  # minimised: the negated objective
    c[w] = -ret.sum(axis=0) / n_scen
    c[buy] = d["slope"]
    c[sell] = d["slope"]
    c[var] = d["lam"]
    c[z] = d["lam"] / ((1 - d["alpha"]) * n_scen)
    ai = np.arange(n_assets)
    rows = [np.zeros(n_assets), 1 + np.repeat(ai, 1 + 2 * K)]
    cols = [w, np.column_stack([w, buy, sell]).ravel()]
    vals = [np.ones(n_assets), np.tile(np.r_[1.0, -np.ones(K), np.ones(K)], n_assets)]
    base = 1 + n_assets  # tail: z[s] + ret[s] . w + VaR >= 0
    rows += [base + np.repeat(np.arange(n_scen), n_assets + 2)]
    cols += [np.column_stack([z, np.tile(w, (n_scen, 1)), np.full(n_scen, var)]).ravel()]
    vals += [np.column_stack([np.ones(n_scen), ret, np.ones(n_scen)]).ravel()]
    A = sp.csr_matrix((np.concatenate(vals), (np.concatenate(rows), np.concatenate(cols))),
                      shape=(base + n_scen, n))
    lo = np.concatenate([[1.0], d["w0"], np.zeros(n_scen)])
    hi = np.concatenate([[1.0], d["w0"], np.full(n_scen, np.inf)])
    col_lo = np.zeros(n)
    col_lo[var] = -np.inf
    col_hi = np.full(n, np.inf)
    col_hi[w] = d["maxW"]
    col_hi[buy] = d["seg"]
    col_hi[sell] = d["seg"]
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    h.passModel(n, A.shape[0], A.nnz, 2, 1, 0.0, c, col_lo, col_hi, lo, hi,
                A.indptr.astype(np.int32), A.indices.astype(np.int32), A.data, np.zeros(n, dtype=np.int32))
    h.run()
    elapsed = time.perf_counter() - t0
    return elapsed, -h.getInfo().objective_function_value, h.modelStatusToString(h.getModelStatus())


def models_at(s, seed):
    """The three models at sizes times `s` with their seeded data: ((name,
    model text, data text) for each, the portfolio's arrays for the floor)."""
    n_tr = max(2, round(500 * s ** 0.5))
    n_assets, n_scen = max(2, round(400 * s ** 0.5)), max(2, round(1000 * s ** 0.5))
    n_raw, n_prod, n_nutr = max(2, round(300 * s ** 0.5)), max(2, round(40 * s ** 0.5)), 20
    per_prod = [12 + (p * 7 % 20 < 7) for p in range(n_prod)]  # 494 specifications for 40 products
    port_text, port = portfolio_data(n_assets, n_scen, seed)
    blend_text, n_specs = blend_data(n_raw, n_prod, n_nutr, per_prod, seed)
    return [
        (f"transport {n_tr}x{n_tr}", (ROOT / "bench" / "models" / "transport.mod").read_text(),
         transport_data(n_tr, seed)),
        (f"portfolio {n_assets}x{n_scen}", PORTFOLIO, port_text),
        (f"blend {n_raw}x{n_prod}x{n_nutr}, {n_specs} specs", BLEND, blend_text),
    ], port


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--scale", type=float, default=1.0, help="every model's sizes times this")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seed", type=int, default=20260101)
    parser.add_argument("--no-solve", action="store_true", help="the export only")
    args = parser.parse_args()
    cases, port = models_at(args.scale, args.seed)
    port_text = cases[1][2]
    logging.getLogger("ostrel").setLevel(logging.ERROR)
    times = {name: [] for name, _, _ in cases}
    nnz = {}
    for _ in range(args.rounds):
        for name, model, data in cases:
            script = export_seconds(model, data, times[name])
            nnz.setdefault(name, nonzeros(script))
            del script
    base = min(times[cases[0][0]]) / nnz[cases[0][0]]
    print(f"{'model':42s} {'nonzeros':>9s} {'export s':>9s} {'us/nnz':>7s} {'x transport':>11s}")
    for name, _, _ in cases:
        per = min(times[name]) / nnz[name]
        print(f"{name:42s} {nnz[name]:>9d} {min(times[name]):>9.3f} {per * 1e6:>7.2f} {per / base:>11.2f}")
    if args.no_solve:
        return
    import ostrel

    ostrel.solve(str(ROOT / "examples" / "transport.mod"), str(ROOT / "examples" / "transport.dat"))
    calls, floors = [], []
    with tempfile.TemporaryDirectory() as tmp:
        mod, dat = Path(tmp) / "portfolio.mod", Path(tmp) / "portfolio.dat"
        mod.write_text(PORTFOLIO)
        dat.write_text(port_text)
        for _ in range(args.rounds):
            t0 = time.perf_counter()
            r = ostrel.solve(str(mod), str(dat))
            calls.append(time.perf_counter() - t0)
            floors.append(floor_portfolio(port))
    call, (floor, fun, status) = min(calls), min(floors)
    ours = r.get("objective_value")
    run = r.get("stats", {}).get("time", float("nan"))
    print(f"portfolio solve: ostrel.solve {call:.3f} s (HiGHS's run {run:.3f} s), floor (NumPy + highspy) "
          f"{floor:.3f} s; ratio {call / floor:.2f}")
    print(f"  optima: ostrel {r['status']} {ours!r}, floor {status} {fun!r}")
    if ours is None or status != "Optimal" or abs(ours - fun) > max(1e-7, 1e-6 * abs(fun)):
        print("the optima differ")
        sys.exit(1)


if __name__ == "__main__":
    main()
