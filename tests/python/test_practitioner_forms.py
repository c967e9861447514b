"""Models written as practitioners write them (a sum under a minus, dexprs
holding sums in the objective and in rows, a number dividing or multiplying
a sum, tuple patterns as iterators, tuple keys written from a pattern's
fields, data over tuple sets): both roads reach the optimum of the same LP
built independently with NumPy and solved by SciPy."""
import numpy as np
import pytest
from scipy.optimize import linprog

from model_files import both_roads

PORTFOLIO = """
int nA = ...; int nS = ...;
range A = 1..nA; range S = 1..nS; range Seg = 1..2;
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
  costs: 2 * tcost <= 0.01;
  loss: -(sum(s in S) z[s] / 4) >= -0.5;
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


def text(a):
    return "[" + ", ".join(text(x) if np.ndim(x) else repr(float(x)) for x in a) + "]"


def portfolio_case():
    rng = np.random.default_rng(3)
    n_a, n_s, alpha, lam, max_w = 5, 8, 0.75, 2.0, 0.45
    ret = np.round(0.05 + rng.normal(0, 0.04, (n_s, 1)) * rng.uniform(0.5, 1.5, (1, n_a))
                   + rng.normal(0, 0.02, (n_s, n_a)), 4)
    w0 = np.full(n_a, 1 / n_a)
    slope = np.round(np.sort(rng.uniform(0.001, 0.02, (n_a, 2)), axis=1), 4)
    seg = np.array([0.05, 1.0])
    data = (f"nA = {n_a}; nS = {n_s}; ret = {text(ret)}; w0 = {text(w0)}; slope = {text(slope)};\n"
            f"seg = {text(seg)}; alpha = {alpha}; lambda = {lam}; maxW = {max_w};\n")
    # columns: w[5], buy[5][2], sell[5][2], VaR, z[8]
    w, buy = np.arange(n_a), n_a + np.arange(2 * n_a).reshape(n_a, 2)
    sell, var = buy + 2 * n_a, 5 * n_a
    z = var + 1 + np.arange(n_s)
    n = var + 1 + n_s
    c = np.zeros(n)
    c[w] = -ret.sum(axis=0) / n_s
    c[buy], c[sell], c[var], c[z] = slope, slope, lam, lam / ((1 - alpha) * n_s)
    a_eq, b_eq = [np.zeros(n)], [1.0]
    a_eq[0][w] = 1
    for a in range(n_a):
        row = np.zeros(n)
        row[w[a]], row[buy[a]], row[sell[a]] = 1, -1, 1
        a_eq.append(row)
        b_eq.append(w0[a])
    a_ub, b_ub = [], []
    for s in range(n_s):
        row = np.zeros(n)
        row[z[s]], row[w], row[var] = -1, -ret[s], -1
        a_ub.append(row)
        b_ub.append(0.0)
    row = np.zeros(n)
    row[buy], row[sell] = 2 * slope, 2 * slope
    a_ub.append(row)
    b_ub.append(0.01)
    row = np.zeros(n)
    row[z] = 0.25
    a_ub.append(row)
    b_ub.append(0.5)
    bounds = [(0, max_w)] * n_a + [(0, seg[k]) for _ in range(n_a) for k in range(2)] * 2 + [(None, None)]
    bounds += [(0, None)] * n_s
    res = linprog(c, A_ub=np.array(a_ub), b_ub=b_ub, A_eq=np.array(a_eq), b_eq=b_eq, bounds=bounds, method="highs")
    assert res.status == 0
    return PORTFOLIO, data, -res.fun


def blend_case():
    rng = np.random.default_rng(4)
    n_r, n_p, n_q = 6, 3, 4
    cost = np.round(rng.uniform(1, 4, n_r), 2)
    avail = np.round(rng.uniform(20, 60, n_r), 1)
    demand = np.round(rng.uniform(30, 80, n_p), 1)
    price = np.round(rng.uniform(4, 8, n_p), 2)
    content = np.round(rng.uniform(0, 1, (n_r, n_q)), 3)
    content[rng.random((n_r, n_q)) < 0.25] = 0.0
    specs = [(p, q, round(float(content[:, q].mean()) * 0.7, 3), round(float(content[:, q].mean()) * 1.3, 3))
             for p in range(n_p) for q in range(n_q) if (p + q) % 3]
    data = "\n".join([
        "Raws = {" + ", ".join(f'<"R{i}", {float(cost[i])!r}, {float(avail[i])!r}>' for i in range(n_r)) + "};",
        "Prods = {" + ", ".join(f'<"P{i}", {float(demand[i])!r}, {float(price[i])!r}>' for i in range(n_p)) + "};",
        "Nutrients = {" + ", ".join(f'"N{i}"' for i in range(n_q)) + "};",
        f"content = {text(content)};",
        "Specs = {" + ", ".join(f'<"P{p}", "N{q}", {lo!r}, {hi!r}>' for p, q, lo, hi in specs) + "};", ""])
    use = np.arange(n_r * n_p).reshape(n_r, n_p)
    make = n_r * n_p + np.arange(n_p)
    n = n_r * n_p + n_p
    c = np.zeros(n)
    c[use] = cost[:, None]
    c[make] = -price
    a_eq = np.zeros((n_p, n))
    for p in range(n_p):
        a_eq[p, make[p]], a_eq[p, use[:, p]] = 1, -1
    a_ub, b_ub = [], []
    for r in range(n_r):
        row = np.zeros(n)
        row[use[r]] = 1
        a_ub.append(row)
        b_ub.append(avail[r])
    for p, q, lo, hi in specs:
        for bound, sign in ((lo, -1), (hi, 1)):
            row = np.zeros(n)
            row[use[:, p]], row[make[p]] = sign * content[:, q], -sign * bound
            a_ub.append(row)
            b_ub.append(0.0)
    bounds = [(0, None)] * (n_r * n_p) + [(0, d) for d in demand]
    res = linprog(c, A_ub=np.array(a_ub), b_ub=b_ub, A_eq=a_eq, b_eq=np.zeros(n_p), bounds=bounds, method="highs")
    assert res.status == 0
    return BLEND, data, -res.fun


@pytest.mark.parametrize("case", [portfolio_case, blend_case], ids=["portfolio", "blend"])
def test_both_roads_reach_the_independent_optimum(tmp_path, case):
    model, data, optimum = case()
    assert abs(optimum) > 1e-4  # (a model whose optimum says something)
    for road, result in both_roads(tmp_path, model, data).items():
        assert result["status"] == "OPTIMAL", (road, result)
        assert result["objective_value"] == pytest.approx(optimum, rel=1e-7, abs=1e-9), road
