"""The evaluator seen from Python: the bridge, its diagnostic lines, and a
generated script whose data section carries awkward data."""

import logging

import pytest

from ostrel.lp_codegen_sparse import ExpressionEvaluator, SciPyCSCCodeGenerator
from ostrel.model_error import ModelError


def model(decls=(), objective=None):
    return {"declarations": list(decls),
            "objective": {"type": "minimize", "expression": objective or {"type": "number", "value": 0}},
            "constraints": []}


def test_bridge_returns_pairs_and_creates_one_evaluator():
    gen = SciPyCSCCodeGenerator(model(), {"k": 4})
    with pytest.raises(AttributeError):
        gen._expr_evaluator
    assert gen._eval_expr({"type": "number", "value": 2}) == ({}, 2.0)
    assert gen._eval_index_expr({"type": "name", "value": "k"}, {}) == ({}, 4)
    assert isinstance(gen._expr_evaluator, ExpressionEvaluator)
    with pytest.raises(TypeError):
        gen._eval_index_expr({"type": "name", "value": "k"}, None)
    with pytest.raises(ModelError) as err:
        gen._eval_expr({"type": "binop", "op": "<", "left": {"type": "string_literal", "value": "a"},
                        "right": {"type": "number", "value": 1}})
    assert str(err.value) == "Semantic Error: Non-ground boolean comparison outside constraint build context"


def test_diagnostic_lines(caplog):
    with caplog.at_level(logging.DEBUG, logger="ostrel.lp_codegen_sparse"):
        gen = SciPyCSCCodeGenerator(model(), {})  # the debug level is read when the generator starts
        gen._eval_expr({"type": "number", "value": 2})
        with pytest.raises(ModelError):
            gen._eval_expr({"value": 1})
    messages = [r.getMessage() for r in caplog.records if r.name == "ostrel.lp_codegen_sparse"]
    assert messages[0] == "[EVAL_ENTRY] type=number, expr={'type': 'number', 'value': 2}, env=None"
    assert "[EVAL] Handler for type 'number' returned tuple: coef={}, val=2 (type(val): <class 'int'>)" in messages
    assert messages[-1] == "[EVAL_ENTRY] type=None, expr={'value': 1}, env=None"


def test_generated_script_runs_with_awkward_data():
    decls = [{"type": "typed_set", "name": "S"},
             {"type": "dvar", "name": "x", "var_type": "float+"}]
    data = {"S": {"elements": ["a", "it's"]}, "big": float("inf"), "sense": "maximize", "np": 1,
            "label": "x\n'); import os; ('", "odd key": 2}
    script = SciPyCSCCodeGenerator(model(decls, {"type": "name", "value": "x"}), data).generate_code()
    ns = {}
    exec(script, ns)
    assert ns["results_container"]["scipy_output"]["status"] == "OPTIMAL"
    assert ns["sense"] == "minimize" and ns["np"].__name__ == "numpy"
    assert ns["S"] == ["a", "it's"] and ns["big"] == float("inf") and ns["label"] == data["label"]
    assert "os" not in ns


def test_handlers_are_reachable_from_python():
    gen = SciPyCSCCodeGenerator(model(), {"k": 4})
    ev = ExpressionEvaluator(gen)
    n = {"type": "number", "value": 3}
    assert ev._eval_number(n, {}) == ({}, 3)  # handlers hand on raw values; eval widens
    assert ev.eval(n) == ({}, 3.0)
    assert ev._handle_binop_sub(n, {"type": "name", "value": "k"}, {}) == ({}, -1.0)
    assert ev._handle_binop_cmp(n, n, "<=", {}) == ({}, 1.0)
    assert ExpressionEvaluator._extract_index_value(({}, 3)) == 3
    assert ExpressionEvaluator._rewrite_implies({"type": "implies", "left": n, "right": n, "sem_type": "boolean"}) == {
        "type": "or", "left": {"type": "not", "value": n}, "right": n}
    assert ev._sum_index_constraint_satisfied({"type": "sum"}, {}) is True


def test_transport_model_over_reshaped_data_solves():
    pytest.importorskip("scipy")
    ref = lambda n: {"type": "name_reference_index", "name": n}  # noqa: E731
    at = lambda n, *ix: {"type": "indexed_name", "name": n, "dimensions": [ref(i) for i in ix]}  # noqa: E731
    over = lambda i, s: {"iterator": i, "range": {"type": "named_set", "name": s}}  # noqa: E731
    dims = lambda *sets: [{"type": "named_set_dimension", "name": s} for s in sets]  # noqa: E731
    decls = [{"type": "typed_set", "name": "Plants"}, {"type": "typed_set", "name": "Markets"},
             {"type": "parameter_external_indexed", "name": "cap", "dimensions": dims("Plants")},
             {"type": "parameter_external_indexed", "name": "dem", "dimensions": dims("Markets")},
             {"type": "parameter_external_indexed", "name": "cost", "dimensions": dims("Plants", "Markets")},
             {"type": "dvar_indexed", "name": "x", "var_type": "float+", "dimensions": dims("Plants", "Markets")}]
    cost = {"type": "sum", "iterators": [over("p", "Plants"), over("m", "Markets")],
            "expression": {"type": "binop", "op": "*", "left": at("cost", "p", "m"), "right": at("x", "p", "m")}}
    supply = {"type": "forall_constraint", "iterators": [over("p", "Plants")], "constraint": {
        "type": "constraint", "op": "<=", "right": at("cap", "p"),
        "left": {"type": "sum", "iterators": [over("m", "Markets")], "expression": at("x", "p", "m")}}}
    # a filter over list data addressed by member equality, and over texts:
    # supply from the free plant P0 does not count
    positive = {"type": "and",
                "left": {"type": "binop", "op": ">", "left": at("cap", "p"), "right": {"type": "number", "value": 0}},
                "right": {"type": "binop", "op": "!=", "left": {"type": "name", "value": "p"},
                          "right": {"type": "string_literal", "value": "P0"}}}
    demand = {"type": "forall_constraint", "iterators": [over("m", "Markets")], "constraint": {
        "type": "constraint", "op": ">=", "right": at("dem", "m"),
        "left": {"type": "sum", "iterators": [over("p", "Plants")], "expression": at("x", "p", "m"),
                 "index_constraint": positive}}}
    tree = {"declarations": decls, "objective": {"type": "minimize", "expression": cost},
            "constraints": [supply, demand]}
    data = {"Plants": ["P1", "P2", "P0"], "Markets": ["M1", "M2", "M3"], "cap": [30, 25, 100],
            "dem": {"M1": 10, "M2": 20, "M3": 15}, "cost": [[4, 6, 9], [5, 3, 7], [0, 0, 0]]}
    script = SciPyCSCCodeGenerator(tree, data).generate_code()
    assert "cost = {'P1': {'M1': 4.0, 'M2': 6.0, 'M3': 9.0}," in script
    ns = {}
    exec(script, ns)
    out = ns["results_container"]["scipy_output"]
    assert out["status"] == "OPTIMAL" and out["objective_value"] == pytest.approx(225.0)


def test_sum_domain_may_name_an_earlier_iterator_of_the_same_sum():
    # sum(i in 1..3, j in 1..i) j: the inner range reads the outer iterator.
    def rng(lo, hi):
        return {"type": "range_specifier", "start": lo, "end": hi}

    body = {"type": "sum", "iterators": [
        {"iterator": "i", "range": rng({"type": "number", "value": 1}, {"type": "number", "value": 3})},
        {"iterator": "j", "range": rng({"type": "number", "value": 1}, {"type": "name", "value": "i"})}],
        "expression": {"type": "name", "value": "j"}}
    gen = SciPyCSCCodeGenerator(model())
    assert gen._eval_expr(body, {}) == ({}, 10.0)
