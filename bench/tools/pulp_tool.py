"""PuLP: the models written as a PuLP user would, then an LP file written."""

from pathlib import Path

import pulp



def _transport(a):
    supply, demand, cost = a["Supply"].tolist(), a["Demand"].tolist(), a["Cost"].tolist()
    n, m = len(supply), len(demand)
    prob = pulp.LpProblem("transport", pulp.LpMinimize)
    ship = [[pulp.LpVariable(f"Ship_{i}_{j}", lowBound=0) for j in range(m)] for i in range(n)]
    prob += pulp.lpSum(cost[i][j] * ship[i][j] for i in range(n) for j in range(m))
    for i in range(n):
        prob += pulp.lpSum(ship[i][j] for j in range(m)) <= supply[i], f"ctSupply_{i}"
    for j in range(m):
        prob += pulp.lpSum(ship[i][j] for i in range(n)) >= demand[j], f"ctDemand_{j}"
    return prob


def _warehouse(a):
    fixed, cap, demand, cost = (a[k].tolist() for k in ("Fixed", "Capacity", "Demand", "SupplyCost"))
    nw, ns = len(fixed), len(demand)
    prob = pulp.LpProblem("warehouse", pulp.LpMinimize)
    opn = [pulp.LpVariable(f"Open_{w}", cat=pulp.LpBinary) for w in range(nw)]
    sup = [[pulp.LpVariable(f"Supply_{s}_{w}", lowBound=0) for w in range(nw)] for s in range(ns)]
    prob += (pulp.lpSum(fixed[w] * opn[w] for w in range(nw))
             + pulp.lpSum(cost[s][w] * sup[s][w] for s in range(ns) for w in range(nw)))
    for s in range(ns):
        prob += pulp.lpSum(sup[s][w] for w in range(nw)) == 1, f"ctServed_{s}"
    for w in range(nw):
        prob += pulp.lpSum(demand[s] * sup[s][w] for s in range(ns)) <= cap[w] * opn[w], f"ctCapacity_{w}"
    for s in range(ns):
        for w in range(nw):
            prob += sup[s][w] <= opn[w], f"ctLink_{s}_{w}"
    return prob


def _production(a):
    demand, make_cost, hold, init, use, cap = (
        a[k].tolist() for k in ("Demand", "MakeCost", "HoldCost", "Init", "Use", "Capacity"))
    np_, nt, nr = len(demand), len(demand[0]), len(use)
    prob = pulp.LpProblem("production", pulp.LpMinimize)
    make = [[pulp.LpVariable(f"Make_{p}_{t}", lowBound=0) for t in range(nt)] for p in range(np_)]
    inv = [[pulp.LpVariable(f"Inv_{p}_{t}", lowBound=0) for t in range(nt)] for p in range(np_)]
    prob += (pulp.lpSum(make_cost[p][t] * make[p][t] for p in range(np_) for t in range(nt))
             + pulp.lpSum(hold[p] * inv[p][t] for p in range(np_) for t in range(nt)))
    for p in range(np_):
        prob += inv[p][0] == init[p] + make[p][0] - demand[p][0], f"ctFirst_{p}"
    for p in range(np_):
        for t in range(1, nt):
            prob += inv[p][t] == inv[p][t - 1] + make[p][t] - demand[p][t], f"ctBalance_{p}_{t}"
    for r in range(nr):
        for t in range(nt):
            prob += pulp.lpSum(use[r][p] * make[p][t] for p in range(np_)) <= cap[r][t], f"ctCapacity_{r}_{t}"
    return prob


_BUILDERS = {"transport": _transport, "warehouse": _warehouse, "production": _production}


def build(inst, workdir):
    prob = _BUILDERS[inst.model](inst.arrays)
    lp = Path(workdir) / f"{inst.model}_{inst.cols}.pulp.lp"
    prob.writeLP(str(lp))
    return lp


def solve(lp):
    from . import highs_floor  # imported here: the solver is no part of the build's memory

    return highs_floor.solve_lp_file(lp)
