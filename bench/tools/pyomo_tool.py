"""Pyomo: a ConcreteModel with indexed variables and constraint rules, written as an LP file."""

from pathlib import Path

import pyomo.environ as pyo



def _transport(a):
    supply, demand, cost = a["Supply"].tolist(), a["Demand"].tolist(), a["Cost"].tolist()
    m = pyo.ConcreteModel()
    m.I = pyo.RangeSet(0, len(supply) - 1)
    m.J = pyo.RangeSet(0, len(demand) - 1)
    m.Ship = pyo.Var(m.I, m.J, domain=pyo.NonNegativeReals)
    m.obj = pyo.Objective(expr=sum(cost[i][j] * m.Ship[i, j] for i in m.I for j in m.J), sense=pyo.minimize)
    m.ctSupply = pyo.Constraint(m.I, rule=lambda m, i: sum(m.Ship[i, j] for j in m.J) <= supply[i])
    m.ctDemand = pyo.Constraint(m.J, rule=lambda m, j: sum(m.Ship[i, j] for i in m.I) >= demand[j])
    return m


def _warehouse(a):
    fixed, cap, demand, cost = (a[k].tolist() for k in ("Fixed", "Capacity", "Demand", "SupplyCost"))
    m = pyo.ConcreteModel()
    m.W = pyo.RangeSet(0, len(fixed) - 1)
    m.S = pyo.RangeSet(0, len(demand) - 1)
    m.Open = pyo.Var(m.W, domain=pyo.Binary)
    m.Supply = pyo.Var(m.S, m.W, domain=pyo.NonNegativeReals)
    m.obj = pyo.Objective(
        expr=sum(fixed[w] * m.Open[w] for w in m.W) + sum(cost[s][w] * m.Supply[s, w] for s in m.S for w in m.W),
        sense=pyo.minimize)
    m.ctServed = pyo.Constraint(m.S, rule=lambda m, s: sum(m.Supply[s, w] for w in m.W) == 1)
    m.ctCapacity = pyo.Constraint(
        m.W, rule=lambda m, w: sum(demand[s] * m.Supply[s, w] for s in m.S) <= cap[w] * m.Open[w])
    m.ctLink = pyo.Constraint(m.S, m.W, rule=lambda m, s, w: m.Supply[s, w] <= m.Open[w])
    return m


def _production(a):
    demand, make_cost, hold, init, use, cap = (
        a[k].tolist() for k in ("Demand", "MakeCost", "HoldCost", "Init", "Use", "Capacity"))
    m = pyo.ConcreteModel()
    m.P = pyo.RangeSet(0, len(demand) - 1)
    m.T = pyo.RangeSet(0, len(demand[0]) - 1)
    m.R = pyo.RangeSet(0, len(use) - 1)
    m.Make = pyo.Var(m.P, m.T, domain=pyo.NonNegativeReals)
    m.Inv = pyo.Var(m.P, m.T, domain=pyo.NonNegativeReals)
    m.obj = pyo.Objective(
        expr=sum(make_cost[p][t] * m.Make[p, t] for p in m.P for t in m.T)
        + sum(hold[p] * m.Inv[p, t] for p in m.P for t in m.T),
        sense=pyo.minimize)

    def balance(m, p, t):
        before = init[p] if t == 0 else m.Inv[p, t - 1]
        return m.Inv[p, t] == before + m.Make[p, t] - demand[p][t]

    m.ctBalance = pyo.Constraint(m.P, m.T, rule=balance)
    m.ctCapacity = pyo.Constraint(
        m.R, m.T, rule=lambda m, r, t: sum(use[r][p] * m.Make[p, t] for p in m.P) <= cap[r][t])
    return m


_BUILDERS = {"transport": _transport, "warehouse": _warehouse, "production": _production}


def build(inst, workdir):
    model = _BUILDERS[inst.model](inst.arrays)
    lp = Path(workdir) / f"{inst.model}_{inst.cols}.pyomo.lp"
    model.write(str(lp), io_options={"symbolic_solver_labels": False})
    return lp


def solve(lp):
    from . import highs_floor  # imported here: the solver is no part of the build's memory

    return highs_floor.solve_lp_file(lp)
