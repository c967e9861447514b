"""linopy: labelled-array models handed to HiGHS with `Model.to_highspy()`."""

import linopy
import numpy as np
import pandas as pd
import xarray as xr

from . import highs_floor


def _idx(name, n):
    return pd.RangeIndex(n, name=name)


def _transport(a):
    n, m_ = a["Cost"].shape
    i, j = _idx("i", n), _idx("j", m_)
    supply = xr.DataArray(a["Supply"], coords=[i])
    demand = xr.DataArray(a["Demand"], coords=[j])
    cost = xr.DataArray(a["Cost"], coords=[i, j])
    m = linopy.Model()
    ship = m.add_variables(lower=0, coords=[i, j], name="Ship")
    m.add_objective((cost * ship).sum())
    m.add_constraints(ship.sum("j") <= supply, name="ctSupply")
    m.add_constraints(ship.sum("i") >= demand, name="ctDemand")
    return m


def _warehouse(a):
    ns, nw = a["SupplyCost"].shape
    s, w = _idx("s", ns), _idx("w", nw)
    fixed = xr.DataArray(a["Fixed"], coords=[w])
    cap = xr.DataArray(a["Capacity"], coords=[w])
    demand = xr.DataArray(a["Demand"], coords=[s])
    cost = xr.DataArray(a["SupplyCost"], coords=[s, w])
    m = linopy.Model()
    opn = m.add_variables(binary=True, coords=[w], name="Open")
    sup = m.add_variables(lower=0, coords=[s, w], name="Supply")
    m.add_objective((fixed * opn).sum() + (cost * sup).sum())
    m.add_constraints(sup.sum("w") == 1, name="ctServed")
    m.add_constraints((demand * sup).sum("s") - cap * opn <= 0, name="ctCapacity")
    m.add_constraints(sup - opn <= 0, name="ctLink")
    return m


def _production(a):
    np_, nt = a["Demand"].shape
    nr = a["Use"].shape[0]
    p, t, r = _idx("p", np_), _idx("t", nt), _idx("r", nr)
    demand = xr.DataArray(a["Demand"], coords=[p, t])
    make_cost = xr.DataArray(a["MakeCost"], coords=[p, t])
    hold = xr.DataArray(a["HoldCost"], coords=[p])
    init = xr.DataArray(a["Init"], coords=[p])
    use = xr.DataArray(a["Use"], coords=[r, p])
    cap = xr.DataArray(a["Capacity"], coords=[r, t])
    m = linopy.Model()
    make = m.add_variables(lower=0, coords=[p, t], name="Make")
    inv = m.add_variables(lower=0, coords=[p, t], name="Inv")
    m.add_objective((make_cost * make).sum() + (hold * inv).sum())
    # Inv[t] - Inv[t-1] - Make[t] == Init (first period only) - Demand[t]; the
    # shifted term is absent in the first period.
    first = xr.DataArray(np.arange(nt) == 0, coords=[t])
    m.add_constraints(inv - inv.shift(t=1).fillna(0) - make == init * first - demand, name="ctBalance")
    m.add_constraints((use * make).sum("p") <= cap, name="ctCapacity")
    return m


_BUILDERS = {"transport": _transport, "warehouse": _warehouse, "production": _production}


def build(inst, workdir):
    return _BUILDERS[inst.model](inst.arrays).to_highspy()


def solve(h):
    h.setOptionValue("output_flag", False)
    return highs_floor.run_highs(h)
