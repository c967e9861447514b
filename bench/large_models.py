"""Two large models whose cost is in generation, not in HiGHS: `ostrel.solve`
against HiGHS's run on the same model.

- `proddist`: a production-distribution LP over keyed tuple sets read from
  the data (3 products x 7 plants x W warehouses, demands keyed by
  (product, warehouse), distances computed in the model); W = 40,000 gives
  840,000 columns, 160,007 rows and 2,520,000 nonzeros.
- `tsp`: a travelling salesman MILP on n cities with a subtour-elimination
  row for every nonempty proper subset of the cities, the subsets' members
  computed in the model from the bits of their number; n = 17 gives 136
  columns, 131,087 rows and 4,458,760 nonzeros.

The data are seeded. Each model is solved once by `ostrel.solve` (its
solver process started before the clock, as in a session), and once by
plain highspy on the same model built directly with NumPy and SciPy (the
floor: its build and its run timed apart). Prints the whole call, HiGHS's
run inside it (the results' stats["time"]), the rest (reading, generating,
the arrays to the solver process and the answer back), the floor's times,
the ratios of ostrel's whole call to HiGHS's run inside it and to the
floor's run, and both optima (which must agree within HiGHS's gap; the run
exits with status 1 when they do not).

    PYTHONPATH=build/dev/pkg python3 bench/large_models.py                   # both, full size (minutes)
    PYTHONPATH=build/dev/pkg python3 bench/large_models.py --warehouses 4000 --cities 13
    PYTHONPATH=build/dev/pkg python3 bench/large_models.py --models tsp
"""

import argparse
import logging
import math
import random
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

PRODDIST = """
tuple product { key string name; float unitCost; float weight; }
tuple plant { key string name; float x; float y; float capacity; }
tuple warehouse { key string name; float x; float y; float capacity; }
tuple demand { key string product; key string warehouse; float amount; }
{product} Products = ...;
{plant} Plants = ...;
{warehouse} Warehouses = ...;
{demand} Demands = ...;
float Dist[l in Plants][w in Warehouses] = abs(l.x - w.x) + abs(l.y - w.y);
dvar float+ Ship[Products][Plants][Warehouses];
minimize sum(p in Products, l in Plants, w in Warehouses) p.unitCost * Dist[l][w] * Ship[p][l][w];
subject to {
  forall(d in Demands)
    meet: sum(l in Plants) Ship[<d.product>][l][<d.warehouse>] >= d.amount;
  forall(l in Plants)
    plantCap: sum(p in Products, w in Warehouses) p.weight * Ship[p][l][w] <= l.capacity;
  forall(w in Warehouses)
    whCap: sum(p in Products, l in Plants) p.weight * Ship[p][l][w] <= w.capacity;
}
"""

TSP = """
int n = ...;
range Cities = 1..n;
float X[Cities] = ...;
float Y[Cities] = ...;
tuple edge { int i; int j; }
{edge} Edges = {<i, j> | i in Cities, j in Cities : i < j};
float Dist[e in Edges] = sqrt((X[e.i] - X[e.j]) ^ 2 + (Y[e.i] - Y[e.j]) ^ 2);
range Subsets = 1..(2 ^ n) - 2;
{int} Members[s in Subsets] = {i | i in Cities : (s div (2 ^ (i - 1))) mod 2 == 1};
dvar boolean x[Edges];
minimize sum(e in Edges) Dist[e] * x[e];
subject to {
  forall(c in Cities)
    degree: sum(e in Edges : e.i == c || e.j == c) x[e] == 2;
  forall(s in Subsets)
    subtour: sum(e in Edges : e.i in Members[s] && e.j in Members[s]) x[e] <= card(Members[s]) - 1;
}
"""


def proddist_data(warehouses):
    """(the .dat text, the floor's arrays) of the production-distribution LP."""
    r = random.Random(11)
    products = [(f"P{i}", round(r.uniform(1, 3), 2), round(r.uniform(0.5, 2), 2)) for i in range(3)]
    plants = [(f"L{i}", round(r.uniform(0, 1000), 1), round(r.uniform(0, 1000), 1)) for i in range(7)]
    whs = [(f"W{i}", round(r.uniform(0, 1000), 1), round(r.uniform(0, 1000), 1)) for i in range(warehouses)]
    amount = np.array([[round(r.uniform(1, 20), 1) for _ in products] for _ in whs])  # [w][p]
    weight = np.array([p[2] for p in products])
    need = amount @ weight
    plant_cap = round(float(need.sum()) / 3, 1)  # seven plants: room to spare
    wh_cap = np.round(need * 1.5 + 1, 1)
    text = "\n".join([
        "Products = {" + ", ".join('<"%s", %r, %r>' % p for p in products) + "};",
        "Plants = {" + ", ".join('<"%s", %r, %r, %r>' % (*l, plant_cap) for l in plants) + "};",
        "Warehouses = {" + ", ".join('<"%s", %r, %r, %r>' % (*w, float(c)) for w, c in zip(whs, wh_cap)) + "};",
        "Demands = {" + ", ".join('<"%s", "%s", %r>' % (p[0], w[0], float(amount[k, j]))
                                  for k, w in enumerate(whs) for j, p in enumerate(products)) + "};",
    ])

    def floor():
        from scipy.sparse import coo_matrix, vstack

        P, L, W = len(products), len(plants), len(whs)
        col = lambda p, l, w: (p * L + l) * W + w  # noqa: E731
        lx = np.array([l[1] for l in plants])[:, None]
        ly = np.array([l[2] for l in plants])[:, None]
        wx = np.array([w[1] for w in whs])[None, :]
        wy = np.array([w[2] for w in whs])[None, :]
        dist = np.abs(lx - wx) + np.abs(ly - wy)  # [l][w]
        unit = np.array([p[1] for p in products])
        c = (unit[:, None, None] * dist[None, :, :]).ravel()
        p_, l_, w_ = np.meshgrid(np.arange(P), np.arange(L), np.arange(W), indexing="ij")
        cols = col(p_, l_, w_).ravel()
        p_, l_, w_ = p_.ravel(), l_.ravel(), w_.ravel()
        meet = coo_matrix((-np.ones(cols.size), (w_ * P + p_, cols)), shape=(W * P, c.size))
        plant = coo_matrix((weight[p_], (l_, cols)), shape=(L, c.size))
        wh = coo_matrix((weight[p_], (w_, cols)), shape=(W, c.size))
        A = vstack([meet, plant, wh]).tocsr()
        upper = np.concatenate([-amount.ravel(), np.full(L, plant_cap), wh_cap])
        return dict(c=c, A=A, row_lower=np.full(upper.size, -np.inf), row_upper=upper,
                    lower=np.zeros(c.size), upper=np.full(c.size, np.inf), integrality=None)

    return text, floor


def tsp_data(n):
    """(the .dat text, the floor's arrays) of the subtour-elimination TSP."""
    r = random.Random(5)
    xs = [round(r.uniform(0, 100), 1) for _ in range(n)]
    ys = [round(r.uniform(0, 100), 1) for _ in range(n)]
    text = f"n = {n};\nX = {xs};\nY = {ys};\n"

    def floor():
        from scipy.sparse import csr_matrix, vstack

        edges = [(i, j) for i in range(n) for j in range(n) if i < j]
        c = np.array([math.sqrt((xs[i] - xs[j]) ** 2 + (ys[i] - ys[j]) ** 2) for i, j in edges])
        ei = np.array([i for i, _ in edges])
        ej = np.array([j for _, j in edges])
        degree = csr_matrix(np.array([(ei == k) | (ej == k) for k in range(n)], dtype=float))
        s = np.arange(1, 2 ** n - 1)
        inside = ((s[:, None] >> ei[None, :]) & 1) & ((s[:, None] >> ej[None, :]) & 1)
        members = np.array([bin(v).count("1") for v in s], dtype=float)
        subtour = csr_matrix(inside.astype(float))
        A = vstack([degree, subtour]).tocsr()
        return dict(c=c, A=A, row_lower=np.concatenate([np.full(n, 2.0), np.full(s.size, -np.inf)]),
                    row_upper=np.concatenate([np.full(n, 2.0), members - 1]), lower=np.zeros(c.size),
                    upper=np.ones(c.size), integrality=np.ones(c.size, dtype=np.int32))

    return text, floor


def plain_highspy(m):
    """HiGHS at its defaults on the floor's arrays: (seconds, objective, status)."""
    import highspy

    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    A = m["A"]
    A.sort_indices()
    n, rows = m["c"].size, A.shape[0]
    integrality = m["integrality"] if m["integrality"] is not None else np.zeros(n, dtype=np.int32)
    t0 = time.perf_counter()
    h.passModel(n, rows, A.nnz, 2, 1, 0.0, m["c"], m["lower"], m["upper"], m["row_lower"], m["row_upper"],
                A.indptr.astype(np.int32), A.indices.astype(np.int32), A.data.astype(float), integrality)
    h.run()
    elapsed = time.perf_counter() - t0
    return elapsed, h.getInfo().objective_function_value, h.modelStatusToString(h.getModelStatus())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--models", default="proddist,tsp", help="any of proddist, tsp (comma-separated)")
    parser.add_argument("--warehouses", type=int, default=40000)
    parser.add_argument("--cities", type=int, default=17)
    args = parser.parse_args()
    import ostrel

    logging.getLogger("ostrel").setLevel(logging.ERROR)
    ostrel.solve(str(Path(__file__).resolve().parents[1] / "examples" / "transport.mod"),
                 str(Path(__file__).resolve().parents[1] / "examples" / "transport.dat"))  # a solver process ready
    wrong = []
    with tempfile.TemporaryDirectory() as tmp:
        for name in args.models.split(","):
            if name == "proddist":
                model, (text, floor) = PRODDIST, proddist_data(args.warehouses)
            else:
                model, (text, floor) = TSP, tsp_data(args.cities)
            mod, dat = Path(tmp) / f"{name}.mod", Path(tmp) / f"{name}.dat"
            mod.write_text(model)
            dat.write_text(text)
            t0 = time.perf_counter()
            r = ostrel.solve(str(mod), str(dat))
            call = time.perf_counter() - t0
            run = r.get("stats", {}).get("time", float("nan"))
            t0 = time.perf_counter()
            arrays = floor()
            build = time.perf_counter() - t0
            solve, fun, status = plain_highspy(arrays)
            ours = r.get("objective_value")
            print(f"{name:9s} columns {arrays['c'].size}, rows {arrays['A'].shape[0]}, nonzeros {arrays['A'].nnz}")
            print(f"  ostrel.solve {call:8.2f} s: HiGHS's run {run:8.2f} s, the rest {call - run:8.2f} s; "
                  f"{r['status']} {ours!r}")
            print(f"  floor        build {build:8.2f} s, highspy's run {solve:8.2f} s; {status} {fun!r}")
            print(f"  ratio: the whole call / HiGHS's run in it {call / run:.2f}, / the floor's run {call / solve:.2f}")
            if ours is None or status != "Optimal" or abs(ours - fun) > max(1e-6, 1e-4 * abs(fun)):
                wrong.append((name, ours, fun))
    if wrong:
        print("optima that differ:", wrong)
        sys.exit(1)


if __name__ == "__main__":
    main()
