"""Models and sizes of the benchmark: what run.py needs without loading NumPy.

run.py imports only this (and no NumPy): a process that it starts inherits its
peak memory until exec, so run.py keeps its own peak small.
"""

from __future__ import annotations

import math

MODELS = ("transport", "warehouse", "production")
MILP_MODELS = ("warehouse",)

PRODUCTION_PERIODS = 24
PRODUCTION_RESOURCES = 3


def dims_for(model: str, target_cols: int) -> dict:
    """The instance dimensions whose column count is closest to `target_cols`."""
    if model == "transport":
        n = max(2, round(math.sqrt(target_cols)))
        return {"sources": n, "sinks": n}
    if model == "warehouse":
        # Four stores per warehouse, as in the studio's scalable example.
        w = max(2, round(math.sqrt(target_cols / 4.0)))
        return {"warehouses": w, "stores": 4 * w}
    if model == "production":
        t = PRODUCTION_PERIODS
        return {"products": max(2, round(target_cols / (2.0 * t))), "periods": t, "resources": PRODUCTION_RESOURCES}
    raise ValueError(f"unknown model {model!r}")


def shape_of(model: str, d: dict) -> tuple[int, int, int]:
    """(columns, rows, nonzeros) of the constraint matrix, the same for every tool."""
    if model == "transport":
        n, m = d["sources"], d["sinks"]
        return n * m, n + m, 2 * n * m
    if model == "warehouse":
        w, s = d["warehouses"], d["stores"]
        # served rows (s x w), capacity rows (s x w + w), link rows (2 s x w)
        return s * w + w, s + w + s * w, 4 * s * w + w
    if model == "production":
        p, t, r = d["products"], d["periods"], d["resources"]
        # balance rows: 2 nonzeros in the first period, 3 after; capacity rows r x t x p
        return 2 * p * t, p * t + r * t, p * (3 * t - 1) + r * t * p
    raise ValueError(f"unknown model {model!r}")


def label(model: str, target_cols: int) -> int:
    """The actual column count of the instance for `target_cols`; names its files."""
    return shape_of(model, dims_for(model, target_cols))[0]
