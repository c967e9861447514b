"""Seeded data for the three benchmark models, and its .dat writers.

Every tool gets the same numbers: the Python peers call `generate` in their own
process (outside the timed part), the file-based tools (ostrel and glpsol) read
the `.dat` files written here. All data are integers, so that no tool loses
digits when it prints a coefficient into a file.
"""

from __future__ import annotations

import sys
from dataclasses import dataclass, field
from pathlib import Path

import numpy as np

from sizes import MODELS, dims_for, shape_of


@dataclass
class Instance:
    model: str
    dims: dict
    arrays: dict = field(default_factory=dict)

    @property
    def cols(self) -> int:
        return shape_of(self.model, self.dims)[0]

    @property
    def rows(self) -> int:
        return shape_of(self.model, self.dims)[1]

    @property
    def nnz(self) -> int:
        return shape_of(self.model, self.dims)[2]


def generate(model: str, target_cols: int, seed: int) -> Instance:
    d = dims_for(model, target_cols)
    # One stream per (model, size, seed): every process regenerates the same numbers.
    rng = np.random.default_rng([seed, MODELS.index(model), target_cols])
    if model == "transport":
        n, m = d["sources"], d["sinks"]
        supply = rng.integers(50, 151, n)
        demand = rng.integers(40, 121, m)
        if supply.sum() < demand.sum():
            supply[0] += demand.sum() - supply.sum()
        cost = rng.integers(1, 101, (n, m))
        return Instance(model, d, {"Supply": supply, "Demand": demand, "Cost": cost})
    if model == "warehouse":
        w, s = d["warehouses"], d["stores"]
        wpos = rng.random((w, 2))
        spos = rng.random((s, 2))
        demand = rng.integers(1, 11, s)
        dist = np.sqrt(((spos[:, None, :] - wpos[None, :, :]) ** 2).sum(axis=2))
        supply_cost = np.rint(demand[:, None] * dist * 100.0).astype(np.int64) + 1
        # Every warehouse can serve about eight times its share of the demand: the
        # capacities still bind, yet HiGHS proves the optimum in seconds up to ~10^5 columns.
        capacity = np.ceil(8.0 * demand.sum() / w * rng.uniform(0.8, 1.2, w)).astype(np.int64)
        fixed = rng.integers(200, 601, w)
        return Instance(model, d, {
            "Fixed": fixed, "Capacity": capacity, "Demand": demand, "SupplyCost": supply_cost})
    if model == "production":
        p, t, r = d["products"], d["periods"], d["resources"]
        demand = rng.integers(0, 101, (p, t))
        make_cost = rng.integers(10, 31, (p, t))
        hold_cost = rng.integers(1, 4, p)
        init = rng.integers(0, 51, p)
        use = rng.integers(1, 6, (r, p))
        # Each period can make its own demand (so the plan is feasible) and half as much
        # again or more: the cheap periods fill up and stock for the dear ones.
        load = use @ demand  # (r, t)
        capacity = np.ceil(load * rng.uniform(1.5, 2.0, (r, t))).astype(np.int64)
        return Instance(model, d, {
            "Demand": demand, "MakeCost": make_cost, "HoldCost": hold_cost, "Init": init,
            "Use": use, "Capacity": capacity})
    raise ValueError(f"unknown model {model!r}")


# -- OPL .dat ------------------------------------------------------------------

_OPL_COUNTS = {
    "transport": (("NbSources", "sources"), ("NbSinks", "sinks")),
    "warehouse": (("NbWarehouses", "warehouses"), ("NbStores", "stores")),
    "production": (("NbProducts", "products"), ("NbPeriods", "periods"), ("NbResources", "resources")),
}


def _opl_array(a: np.ndarray) -> str:
    if a.ndim == 1:
        return "[" + ", ".join(map(str, a.tolist())) + "]"
    return "[\n  " + ",\n  ".join(_opl_array(row) for row in a) + "\n]"


def write_opl_dat(inst: Instance, path) -> None:
    parts = [f"{name} = {inst.dims[key]};\n" for name, key in _OPL_COUNTS[inst.model]]
    parts += [f"{name} = {_opl_array(np.asarray(a))};\n" for name, a in inst.arrays.items()]
    with open(path, "w") as f:
        f.write("".join(parts))


# -- GNU MathProg data ---------------------------------------------------------

_MATHPROG_COUNTS = {
    "transport": (("nsources", "sources"), ("nsinks", "sinks")),
    "warehouse": (("nwarehouses", "warehouses"), ("nstores", "stores")),
    "production": (("nproducts", "products"), ("nperiods", "periods"), ("nresources", "resources")),
}


def _mathprog_param(name: str, a: np.ndarray) -> str:
    """`param name := i v i v ...;` (or `i j v` for two indices), 1-based."""
    if a.ndim == 1:
        idx = np.arange(1, a.size + 1)
        body = np.column_stack([idx, a])
    else:
        i, j = np.indices(a.shape)
        body = np.column_stack([i.ravel() + 1, j.ravel() + 1, a.ravel()])
    lines = "\n".join(" ".join(map(str, row)) for row in body.tolist())
    return f"param {name} :=\n{lines};\n"


def write_mathprog_dat(inst: Instance, path) -> None:
    parts = ["data;\n"]
    parts += [f"param {name} := {inst.dims[key]};\n" for name, key in _MATHPROG_COUNTS[inst.model]]
    parts += [_mathprog_param(name, np.asarray(a)) for name, a in inst.arrays.items()]
    parts.append("end;\n")
    with open(path, "w") as f:
        f.write("".join(parts))


def main(argv):
    """python3 bench/data.py MODEL TARGET_COLS SEED WORKDIR FORMAT...: writes the .dat files (opl, mathprog)."""
    model, target, seed, workdir = argv[1], int(argv[2]), int(argv[3]), Path(argv[4])
    inst = generate(model, target, seed)
    writers = {"opl": (write_opl_dat, ".dat"), "mathprog": (write_mathprog_dat, ".mathprog.dat")}
    for fmt in argv[5:]:
        write, suffix = writers[fmt]
        write(inst, workdir / f"{model}_{inst.cols}{suffix}")


if __name__ == "__main__":
    main(sys.argv)
