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
    gen = SciPyCSCCodeGenerator(model(), {})
    with caplog.at_level(logging.DEBUG, logger="ostrel.lp_codegen_sparse"):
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
