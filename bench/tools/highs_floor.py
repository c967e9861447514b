"""The floor: the same sparse matrices built directly with NumPy and handed to HiGHS."""

import highspy
import numpy as np
import scipy.sparse as sp

INF = highspy.kHighsInf


def _rows(blocks, ncols):
    """Stack (row, col, val) triplet blocks, each block numbering its rows from 0."""
    r_all, c_all, v_all, offset = [], [], [], 0
    for nrows, r, c, v in blocks:
        r_all.append(np.asarray(r) + offset)
        c_all.append(np.asarray(c))
        v_all.append(np.broadcast_to(np.asarray(v, dtype=np.float64), np.shape(r)))
        offset += nrows
    a = sp.coo_matrix((np.concatenate(v_all), (np.concatenate(r_all), np.concatenate(c_all))), shape=(offset, ncols))
    return a.tocsc()


def _transport(a):
    supply, demand, cost = a["Supply"], a["Demand"], a["Cost"]
    n, m = cost.shape
    col = np.arange(n * m).reshape(n, m)  # Ship[i][j]
    i, j = np.indices((n, m))
    A = _rows([(n, i.ravel(), col.ravel(), 1.0), (m, j.ravel(), col.ravel(), 1.0)], n * m)
    lo = np.concatenate([np.full(n, -INF), demand])
    hi = np.concatenate([supply, np.full(m, INF)])
    return cost.ravel().astype(float), A, lo, hi, np.zeros(n * m), np.full(n * m, INF), None


def _warehouse(a):
    fixed, cap, demand, cost = a["Fixed"], a["Capacity"], a["Demand"], a["SupplyCost"]
    s, w = cost.shape
    sup = np.arange(s * w).reshape(s, w)  # Supply[s][w]
    opn = s * w + np.arange(w)  # Open[w]
    si, wi = np.indices((s, w))
    link = np.arange(s * w)
    A = _rows([
        (s, si.ravel(), sup.ravel(), 1.0),
        (w, np.concatenate([wi.ravel(), np.arange(w)]), np.concatenate([sup.ravel(), opn]),
         np.concatenate([np.repeat(demand, w), -cap])),
        (s * w, np.concatenate([link, link]), np.concatenate([sup.ravel(), np.repeat(opn[None, :], s, 0).ravel()]),
         np.concatenate([np.ones(s * w), -np.ones(s * w)])),
    ], s * w + w)
    lo = np.concatenate([np.ones(s), np.full(w, -INF), np.full(s * w, -INF)])
    hi = np.concatenate([np.ones(s), np.zeros(w), np.zeros(s * w)])
    c = np.concatenate([cost.ravel(), fixed]).astype(float)
    col_hi = np.concatenate([np.full(s * w, INF), np.ones(w)])
    integrality = np.concatenate([np.zeros(s * w, dtype=int), np.ones(w, dtype=int)])
    return c, A, lo, hi, np.zeros(s * w + w), col_hi, integrality


def _production(a):
    demand, make_cost, hold, init, use, cap = (
        a["Demand"], a["MakeCost"], a["HoldCost"], a["Init"], a["Use"], a["Capacity"])
    p, t = demand.shape
    r = use.shape[0]
    make = np.arange(p * t).reshape(p, t)
    inv = p * t + make
    bal = make  # balance row of (p, t)
    prev_rows, prev_cols = bal[:, 1:].ravel(), inv[:, :-1].ravel()
    ri, pi, ti = np.indices((r, p, t))
    A = _rows([
        (p * t, np.concatenate([bal.ravel(), bal.ravel(), prev_rows]),
         np.concatenate([inv.ravel(), make.ravel(), prev_cols]),
         np.concatenate([np.ones(p * t), -np.ones(p * t), -np.ones(prev_rows.size)])),
        (r * t, (ri * t + ti).ravel(), make[pi, ti].ravel(), use[ri, pi].ravel()),
    ], 2 * p * t)
    rhs = -demand.astype(float)
    rhs[:, 0] += init
    lo = np.concatenate([rhs.ravel(), np.full(r * t, -INF)])
    hi = np.concatenate([rhs.ravel(), cap.ravel().astype(float)])
    c = np.concatenate([make_cost.ravel(), np.repeat(hold, t)]).astype(float)
    return c, A, lo, hi, np.zeros(2 * p * t), np.full(2 * p * t, INF), None


_BUILDERS = {"transport": _transport, "warehouse": _warehouse, "production": _production}


def new_highs():
    h = highspy.Highs()
    h.setOptionValue("output_flag", False)
    return h


def build(inst, workdir):
    c, A, lo, hi, clo, chi, integrality = _BUILDERS[inst.model](inst.arrays)
    lp = highspy.HighsLp()
    lp.num_col_, lp.num_row_ = A.shape[1], A.shape[0]
    lp.col_cost_, lp.col_lower_, lp.col_upper_ = c, clo, chi
    lp.row_lower_, lp.row_upper_ = lo, hi
    lp.a_matrix_.format_ = highspy.MatrixFormat.kColwise
    lp.a_matrix_.start_, lp.a_matrix_.index_, lp.a_matrix_.value_ = A.indptr, A.indices, A.data
    if integrality is not None:
        lp.integrality_ = [highspy.HighsVarType.kInteger if k else highspy.HighsVarType.kContinuous
                           for k in integrality]
    h = new_highs()
    h.passModel(lp)
    return h


def run_highs(h):
    h.run()
    status = h.getModelStatus()
    if status != highspy.HighsModelStatus.kOptimal:
        raise RuntimeError(f"HiGHS ended with {h.modelStatusToString(status)}")
    return h.getInfo().objective_function_value


def solve(h):
    return run_highs(h)


def solve_lp_file(path):
    """Reads an LP file written by another tool into HiGHS and solves it."""
    h = new_highs()
    h.readModel(str(path))
    return run_highs(h)
