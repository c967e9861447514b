"""Linear and mixed-integer models solved end to end: tree and data in,
script out, the script run with SciPy, the optimum checked."""

import itertools

import numpy as np
import pytest
from scipy.optimize import linprog

from linear_trees import (binop, con, dim, dvar, forall, idx, inline_dim, it, it_set, line, model, name, num, param,
                          range_dim, rng, set_dim, solve, sum_)


def transport_model():
    decls = [param("nP"), param("nM"), rng("P", 1, name("nP")), rng("M", 1, name("nM")),
             param("supply", range_dim("P")), param("demand", range_dim("M")),
             param("cost", range_dim("P"), range_dim("M")), dvar("x", "float+", range_dim("P"), range_dim("M"))]
    objective = sum_([it("p", "P"), it("m", "M")], binop("*", idx("cost", "p", "m"), idx("x", "p", "m")))
    constraints = [
        forall([it("p", "P")], con("<=", sum_([it("m", "M")], idx("x", "p", "m")), idx("supply", "p"))),
        forall([it("m", "M")], con(">=", sum_([it("p", "P")], idx("x", "p", "m")), idx("demand", "m"))),
    ]
    data = {"nP": 2, "nM": 3, "supply": [20, 30], "demand": [10, 25, 15], "cost": [[2, 3, 1], [5, 4, 8]]}
    return model(decls, objective, constraints), data


def test_transportation_reaches_the_known_optimum():
    ast, data = transport_model()
    out, script = solve(ast, data)
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(150.0)
    sol = out["solution"]
    assert sum(sol[f"x_1_{m}"] for m in (1, 2, 3)) <= 20 + 1e-7
    assert sol["x_1_3"] == pytest.approx(15.0)
    # one row per supply and per demand constraint, demand rows negated
    assert line(script, "b_ub = ") == "b_ub = [20.0, 30.0, -10.0, -25.0, -15.0]"


def test_diet_over_named_sets_matches_a_direct_solve():
    foods = ["bread", "milk", "cheese"]
    nutrients = ["cal", "prot"]
    cost = {"bread": 2.0, "milk": 3.5, "cheese": 8.0}
    content = {("bread", "cal"): 300, ("bread", "prot"): 8, ("milk", "cal"): 160, ("milk", "prot"): 9,
               ("cheese", "cal"): 420, ("cheese", "prot"): 28}
    need = {"cal": 2000, "prot": 70}
    decls = [{"type": "set_declaration", "name": "Foods"}, {"type": "set_declaration", "name": "Nutrients"},
             param("cost", set_dim("Foods")), param("need", set_dim("Nutrients")),
             param("content", set_dim("Foods"), set_dim("Nutrients")), dvar("buy", "float+", set_dim("Foods"))]
    objective = sum_([it_set("f", "Foods")], binop("*", idx("cost", "f"), idx("buy", "f")))
    constraints = [forall([it_set("n", "Nutrients")],
                          con(">=", sum_([it_set("f", "Foods")], binop("*", idx("content", "f", "n"), idx("buy", "f"))),
                              idx("need", "n")))]
    data = {"Foods": foods, "Nutrients": nutrients, "cost": cost, "need": need,
            "content": {f: {n: content[f, n] for n in nutrients} for f in foods}}
    out, script = solve(model(decls, objective, constraints), data)
    assert line(script, "var_names = ") == "var_names = ['buy_bread', 'buy_milk', 'buy_cheese']"
    ref = linprog([cost[f] for f in foods], A_ub=[[-content[f, n] for f in foods] for n in nutrients],
                  b_ub=[-need[n] for n in nutrients], bounds=[(0, None)] * 3, method="highs")
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(ref.fun)


def test_knapsack_maximisation_with_a_constant_term():
    values, weights, cap = [10, 13, 7, 8], [5, 6, 4, 3], 10
    decls = [rng("I", 1, 4), param("v", range_dim("I")), param("w", range_dim("I")), param("cap"),
             dvar("take", "boolean", range_dim("I"))]
    objective = binop("+", sum_([it("i", "I")], binop("*", idx("v", "i"), idx("take", "i"))), num(5))
    constraints = [con("<=", sum_([it("i", "I")], binop("*", idx("w", "i"), idx("take", "i"))), name("cap"))]
    out, script = solve(model(decls, objective, constraints, sense="maximize"),
                        {"v": values, "w": weights, "cap": cap})
    best = max(sum(v for v, t in zip(values, pick) if t) for pick in itertools.product([0, 1], repeat=4)
               if sum(w for w, t in zip(weights, pick) if t) <= cap)
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(best + 5)
    # the script minimises the negated vector and keeps the offset as is
    assert line(script, "c = ") == "c = [-10.0, -13.0, -7.0, -8.0]"
    assert line(script, "objective_offset = ") == "objective_offset = 5.0"
    assert line(script, "integrality = ") == "integrality = [1, 1, 1, 1]"


def test_multi_period_production_with_previous_period_indices():
    demand, cap, pcost, hold = [3, 5, 2, 6], 5, [1, 2, 1, 3], 1
    T = len(demand)
    decls = [param("T"), rng("Periods", 1, name("T")), param("d", range_dim("Periods")),
             param("pc", range_dim("Periods")), param("cap"), param("hold"),
             dvar("make", "float+", range_dim("Periods")), dvar("inv", "float+", range_dim("Periods"))]
    objective = binop("+", sum_([it("t", "Periods")], binop("*", idx("pc", "t"), idx("make", "t"))),
                      sum_([it("t", "Periods")], binop("*", name("hold"), idx("inv", "t"))))
    prev = binop("-", name("t"), dim(1))
    constraints = [
        con("==", idx("inv", 1), binop("-", idx("make", 1), idx("d", 1))),
        forall([it("t", (2, name("T")))],
               con("==", idx("inv", "t"), binop("-", binop("+", idx("inv", prev), idx("make", "t")), idx("d", "t")))),
        forall([it("t", "Periods")], con("<=", idx("make", "t"), name("cap"))),
    ]
    out, script = solve(model(decls, objective, constraints),
                        {"T": T, "d": demand, "pc": pcost, "cap": cap, "hold": hold})
    # reference: columns make_1..4, inv_1..4
    A_eq, b_eq = [], []
    for t in range(T):
        row = [0.0] * 8
        row[4 + t] = 1.0
        row[t] = -1.0
        if t:
            row[4 + t - 1] = -1.0
        A_eq.append(row)
        b_eq.append(-demand[t])
    ref = linprog(pcost + [hold] * T, A_eq=A_eq, b_eq=b_eq, bounds=[(0, cap)] * T + [(0, None)] * T, method="highs")
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(ref.fun)
    assert line(script, "b_eq = ") == "b_eq = [-3.0, -5.0, -2.0, -6.0]"


def test_model_over_a_tuple_set():
    arcs = [("a", "x"), ("a", "y"), ("b", "x"), ("b", "y")]
    unit = {("a", "x"): 4.0, ("a", "y"): 6.0, ("b", "x"): 5.0, ("b", "y"): 3.0}
    capacity = {("a", "x"): 8.0, ("a", "y"): 8.0, ("b", "x"): 8.0, ("b", "y"): 2.0}
    decls = [{"type": "tuple_type", "name": "Arc", "fields": [{"name": "o"}, {"name": "d"}]},
             {"type": "set_of_tuples", "name": "Arcs", "tuple_type": "Arc"},
             param("unit", set_dim("Arcs")), param("capacity", set_dim("Arcs")),
             dvar("flow", "float+", set_dim("Arcs"))]
    objective = sum_([it_set("r", "Arcs")], binop("*", idx("unit", "r"), idx("flow", "r")))
    constraints = [
        forall([it_set("r", "Arcs")], con("<=", idx("flow", "r"), idx("capacity", "r"))),
        con(">=", sum_([it_set("r", "Arcs")], idx("flow", "r")), num(10)),
    ]
    out, script = solve(model(decls, objective, constraints),
                        {"Arcs": [list(a) for a in arcs], "unit": unit, "capacity": capacity})
    assert line(script, "var_names = ").startswith("var_names = [\"flow[('a', 'x')]\", ")
    # cheapest: b-y (3) up to 2, then a-x (4) for the remaining 8
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(2 * 3.0 + 8 * 4.0)


@pytest.mark.parametrize(
    "constraints, status",
    [
        ([con(">=", name("x"), num(5)), con("<=", name("x"), num(3))], "INFEASIBLE"),
        ([con(">=", name("x"), name("y"))], "UNBOUNDED"),
    ],
    ids=["infeasible", "unbounded"],
)
def test_infeasible_and_unbounded_models_report_their_status(constraints, status):
    decls = [dvar("x", "float"), dvar("y", "float")]
    objective = binop("-", name("y"), binop("*", num(2), name("x")))
    out, _ = solve(model(decls, objective, constraints), {})
    assert out["status"] == status
    assert out["objective_value"] is None


def test_golden_rows_of_a_small_model():
    # 2 x + 3 <= y + 10; x + y >= 4; x == x + 1 (a constant row); x + x - y == 0 (coefficients add up)
    decls = [dvar("x", "float"), dvar("y", "float")]
    constraints = [
        con("<=", binop("+", binop("*", num(2), name("x")), num(3)), binop("+", name("y"), num(10))),
        con(">=", binop("+", name("x"), name("y")), num(4)),
        con("==", name("x"), binop("+", name("x"), num(1))),
        con("==", binop("-", binop("+", name("x"), name("x")), name("y")), num(0)),
    ]
    _, script = solve(model(decls, name("x"), constraints), {})
    lines = script.splitlines()
    start = lines.index("# Constraints (sparse)")
    assert lines[start + 1:start + 13] == [
        "# a row with no column left is 0 == 1, which does not hold: the model is infeasible",
        "from scipy.sparse import csr_matrix",
        "A_eq_rows = [1, 1]",
        "A_eq_cols = [0, 1]",
        "A_eq_data = [2.0, -1.0]",
        "b_eq = [1.0, 0.0]",
        "A_ub_rows = [0, 0, 1, 1]",
        "A_ub_cols = [0, 1, 0, 1]",
        "A_ub_data = [2.0, -1.0, -1.0, -1.0]",
        "b_ub = [7.0, -4.0]",
        "A_eq = csr_matrix((A_eq_data, (A_eq_rows, A_eq_cols)), shape=(2, 2)) if len(b_eq) > 0 else None",
        "A_ub = csr_matrix((A_ub_data, (A_ub_rows, A_ub_cols)), shape=(2, 2)) if len(b_ub) > 0 else None",
    ]


def test_generated_rows_match_the_generator_dense_copies():
    ast, data = transport_model()
    from ostrel.lp_codegen import LpCodeGenerator
    gen = LpCodeGenerator(ast, data)
    script = gen.generate_code()
    ns = {}
    exec(compile("\n".join(ln for ln in script.splitlines() if ln.startswith(("A_ub_", "b_ub ="))), "<rows>", "exec"),
         ns)
    dense = np.zeros((len(ns["b_ub"]), 6))
    for r, c, v in zip(ns["A_ub_rows"], ns["A_ub_cols"], ns["A_ub_data"]):
        dense[r, c] += v
    assert dense.tolist() == gen.A_ub
    assert gen.b_ub == ns["b_ub"]
    assert gen.A_eq == [] and gen.b_eq == []
    # the copies are made when first read: a value set before that stays
    other = LpCodeGenerator(ast, data)
    other.generate_code()
    other.A_ub = [[9.0]]
    assert other.A_ub == [[9.0]] and other.b_ub == ns["b_ub"]


def test_inner_domains_use_outer_loop_values():
    # forall(i in 1..3, j in i+1..3) x[i][j] + x[j][i] >= 1; minimize sum(i in 1..3, j in i..3) x[i][j]
    decls = [dvar("x", "float+", inline_dim(1, 3), inline_dim(1, 3))]
    after_i = binop("+", name("i"), num(1))
    constraints = [forall([it("i", (1, 3)), it("j", (after_i, 3))],
                          con(">=", binop("+", idx("x", "i", "j"), idx("x", "j", "i")), num(1)))]
    objective = sum_([it("i", (1, 3)), it("j", (name("i"), 3))], idx("x", "i", "j"))
    out, script = solve(model(decls, objective, constraints), {})
    assert line(script, "b_ub = ") == "b_ub = [-1.0, -1.0, -1.0]"
    assert line(script, "c = ") == "c = [1.0, 1.0, 1.0, 0.0, 1.0, 1.0, 0.0, 0.0, 1.0]"
    assert out["status"] == "OPTIMAL" and out["objective_value"] == pytest.approx(0.0)
