"""The data section of the generated script: checks, reshaping and the lines
written for declared data and data-file entries. Every line written is run
by Python and must yield the datum's value."""

import math

import pytest

from ostrel.lp_codegen_sparse import SciPyCSCCodeGenerator
from ostrel.model_error import ModelError


def num(v):
    return {"type": "number", "value": v}


def name(n):
    return {"type": "name", "value": n}


def binop(op, l, r):
    return {"type": "binop", "op": op, "left": l, "right": r}


def set_dim(s):
    return {"type": "named_set_dimension", "name": s}


def range_dim(n, start=None, end=None):
    d = {"type": "named_range_dimension", "name": n}
    if start is not None:
        d["start"], d["end"] = start, end
    return d


def param(n, *dims, kind="parameter_external_indexed", **extra):
    return {"type": kind, "name": n, "dimensions": list(dims), **extra}


def data_section(decls, data):
    """Runs the pass; returns (generator, data after the pass, lines)."""
    ast = {"declarations": list(decls), "objective": {"type": "minimize", "expression": num(0)}, "constraints": []}
    gen = SciPyCSCCodeGenerator(ast, data)
    d = gen.data_dict
    gen._generate_data_declarations(d)
    return gen, d, list(gen.scipy_code_lines)


def run(lines):
    ns = {}
    exec("\n".join(lines), ns)
    return ns


DATA_VALUES = [
    ("n", 5),
    ("ratio", 2.0),
    ("big", float("inf")),
    ("small", -float("inf")),
    ("negzero", -0.0),
    ("flag", True),
    ("nothing", None),
    ("label", "it's \"quoted\"\nnext line \\ end"),
    ("pair", (1, "a")),
    ("weights", [1.5, 2.5]),
    ("cities", ["Paris", "007", "a'b"]),
    ("levels", [3, 1, 2]),
    ("nested", {("a", 1): {1: 2.0}, "b": [None, float("nan")]}),
]


def test_data_lines_run_and_yield_each_datum():
    _, _, lines = data_section([], dict(DATA_VALUES))
    assert lines[0] == "# Data from .dat file"
    assert lines[-1] == ""
    assert "n = 5" in lines and "ratio = 2.0" in lines and "big = float('inf')" in lines
    ns = run(lines)
    for key, value in DATA_VALUES:
        if key == "nested":
            assert ns[key][("a", 1)] == {1: 2.0} and math.isnan(ns[key]["b"][1])
        else:
            assert ns[key] == value and type(ns[key]) is type(value), key
    assert math.copysign(1.0, ns["negzero"]) == -1.0
    # simple lists of integers and texts get a position map; doubles do not
    assert ns["cities_index"] == {"Paris": 0, "007": 1, "a'b": 2}
    assert ns["levels_index"] == {3: 0, 1: 1, 2: 2}
    assert "weights_index" not in ns


def test_empty_data_gives_one_empty_line():
    _, _, lines = data_section([], {})
    assert lines == [""]


@pytest.mark.parametrize("bad", ["np", "class", "print", "results_container", "a b", "x\nimport os", "__import__"])
def test_unsafe_names_are_never_assigned(bad):
    _, _, lines = data_section([], {bad: 1, "ok": [1, 2]})
    assert not any(line.startswith(bad + " =") or line.startswith(bad + "_index") for line in lines)
    assert all("\n" not in line for line in lines)
    ns = run(["import numpy as np", "results_container = {}"] + lines)
    assert ns["ok"] == [1, 2] and ns["results_container"] == {} and ns["np"].__name__ == "numpy"


def test_parameter_checks():
    S = {"type": "typed_set", "name": "S"}
    R = {"type": "range_declaration_inline", "name": "R", "start": num(1), "end": binop("/", name("n"), num(2))}
    cases = [
        ([param("p", set_dim("S")), S], {"S": ["a", "b"], "p": {"a": 1, "b": [2.0]}},
         "Parameter 'p' declared as 1-D over 'S' expects scalar values per key, but data provides an array for key "
         "'b'. Use scalar values (e.g., 2.0), not [2.0]."),
        ([param("p", range_dim("R")), R], {"n": 8, "p": [1, 2, 3]},
         "Parameter 'p' has 3 items but declared range 'R' expects 4."),
        ([param("p", set_dim("S")), S], {"S": {"elements": ["a", "b"]}, "p": [1, 2, 3]},
         "Parameter 'p' has 3 items but declared set 'S' has 2 elements."),
        ([param("p", set_dim("S"), set_dim("S"))], {"p": [[1, 2, 3], [4, 5, 6], [7, 8]]},
         "Parameter 'p' 2-D data must be rectangular (all rows same length)."),
    ]
    for decls, data, message in cases:
        with pytest.raises(ModelError) as err:
            data_section(decls, data)
        assert err.value.message == message


def test_data_that_passes_the_checks():
    S = {"type": "typed_set", "name": "S"}
    _, d, _ = data_section([param("p", set_dim("S")), param("f", set_dim("S")), param("t", set_dim("S")), S],
                           {"S": ["a", "b"], "p": {"a": 1, "b": 2}, "f": ["a", 1, "b", 2.5], "t": (1, 2, 3)})
    assert d["f"] == {"a": 1, "b": 2.5}  # flat key/value list
    assert d["t"] == (1, 2, 3)  # tuples are not checked


def test_range_bounds_are_computed_as_every_ground_expression():
    # 7 % 2 is 1: R is 1..1
    R = {"type": "range_declaration_inline", "name": "R", "start": num(1), "end": binop("%", num(7), num(2))}
    with pytest.raises(ModelError) as err:
        data_section([param("p", range_dim("R")), R], {"p": [1, 2, 3]})
    assert err.value.message == "Parameter 'p' has 3 items but declared range 'R' expects 1."
    R["end"] = binop("/", num(7), num(2))
    with pytest.raises(ModelError) as err:
        data_section([param("p", range_dim("R")), R], {"p": [1, 2, 3]})
    assert err.value.message == "the end of a range must be an integer, not 3.5"


def test_set_by_range_reshaping():
    S = {"type": "typed_set", "name": "S"}
    decls = [param("p", set_dim("S"), range_dim("R", num(1), num(3))), S]
    _, d, lines = data_section(decls, {"S": ["a", "b"], "p": [[1, 2, 3], (4, 5, 6)]})
    assert d["p"] == {"a": {1: 1.0, 2: 2.0, 3: 3.0}, "b": {1: 4.0, 2: 5.0, 3: 6.0}}
    assert run(lines)["p"] == d["p"]
    decls0 = [param("p", set_dim("S"), range_dim("R", num(0), num(2))), S]
    assert data_section(decls0, {"S": ["a"], "p": [[7, 8, 9]]})[1]["p"] == {"a": {0: 7.0, 1: 8.0, 2: 9.0}}
    # list data that does not match stays as it is
    assert data_section(decls, {"S": ["a", "b"], "p": [[1, 2], [3, 4]]})[1]["p"] == [[1, 2], [3, 4]]
    # map rows: text keys become integers
    assert data_section(decls, {"p": {"a": {"1": 5, "2": "7"}}})[1]["p"] == {"a": {1: 5.0, 2: 7.0}}
    # a map row of the wrong length is refused, never dropped
    with pytest.raises(ModelError) as err:
        data_section(decls, {"p": {"a": [1, 2, 3], "b": [1, 2]}})
    assert err.value.message == 'Parameter \'p\' row "b" has 2 items but 3 are expected.'


def test_set_by_set_reshaping():
    decls = [param("p", set_dim("I"), set_dim("J"))]
    data = {"I": [1, 2], "J": ["x", "y", "z"], "p": [[1, 2, 3], [4, 5, 6]]}
    _, d, lines = data_section(decls, data)
    assert d["p"] == {1: {"x": 1.0, "y": 2.0, "z": 3.0}, 2: {"x": 4.0, "y": 5.0, "z": 6.0}}
    assert run(lines)["p"] == d["p"]
    # map rows keep their keys
    assert data_section(decls, {**data, "p": {1: {"x": 1}}})[1]["p"] == {1: {"x": 1.0}}
    assert data_section(decls, {**data, "p": [[1, 2]]})[1]["p"] == [[1, 2]]
    with pytest.raises(ModelError):
        data_section(decls, {**data, "p": {1: [1, 2]}})


def test_tuple_set_by_range_reshaping():
    T = {"type": "set_of_tuples", "name": "T"}
    decls_ext = [param("c", set_dim("T"), range_dim("R")), T,
                 {"type": "range_declaration_inline", "name": "R", "start": num(1), "end": num(2)}]
    _, d, lines = data_section(decls_ext, {"T": [[1, 10], {"elements": [2, 20]}], "c": [[1, 2], ("3", 4)]})
    assert d["c"] == {(1, 10): {1: 1.0, 2: 2.0}, (2, 20): {1: 3.0, 2: 4.0}}
    assert run(lines)["c"] == d["c"]
    # bounds from the range's data record
    decls_data = [param("c", set_dim("T"), range_dim("R")), T]
    d2 = data_section(decls_data, {"T": [5, 6], "R": {"type": "range_data", "start": 0, "end": 0}, "c": [[1], [2]]})[1]
    assert d2["c"] == {(5,): {0: 1.0}, (6,): {0: 2.0}}
    # rows that do not match stay
    assert data_section(decls_ext, {"T": [[1, 10]], "c": [[1, 2], [3, 4]]})[1]["c"] == [[1, 2], [3, 4]]
    # only sets declared as tuple sets
    typed = [param("c", set_dim("T"), range_dim("R")), {"type": "typed_set", "name": "T"}, decls_ext[2]]
    assert data_section(typed, {"T": [[1, 10]], "c": [[1, 2]]})[1]["c"] == [[1, 2]]
    with pytest.raises(ModelError) as err:
        data_section(decls_data, {"T": [5], "c": [[1]]})
    assert err.value.message == "Named range 'R' has no bounds."


def test_declared_data_emission():
    decls = [
        {"type": "tuple_type", "name": "Arc", "fields": [{"name": "src"}, {"name": "dst"}, {"name": "cost"}]},
        {"type": "set_of_tuples", "name": "T", "value": [{"elements": [1, 2]}, {"elements": [3, 4]}]},
        {"type": "typed_set", "name": "Cities"},
        {"type": "typed_set", "name": "Empty"},
        {"type": "typed_set", "name": "Reals", "value": [1.5, 2.5]},
        {"type": "tuple_array", "name": "arcs", "tuple_type": "Arc", "index_set": "Keys"},
        {"type": "parameter_inline_indexed", "name": "w", "dimensions": [set_dim("T")], "value": [10, 20, 30]},
        {"type": "parameter_inline_indexed", "name": "v", "dimensions": [set_dim("Cities")], "value": [1, 2]},
    ]
    data = {"Cities": {"elements": ["Paris", "Rome"]}, "Keys": ["k1", "k2"],
            "arcs": [["a", "b", 3, "extra"], ["b", "c"]], "w": 99}
    gen, d, lines = data_section(decls, data)
    assert gen.tuple_types["Arc"][2] == {"name": "cost"}
    assert "T = [(1, 2), (3, 4)]" in lines
    assert "Cities = ['Paris', 'Rome']" in lines  # the elements wrapper is unwrapped
    assert "Empty = []" in lines and "Empty_index = {v: i for i, v in enumerate(Empty)}" in lines
    assert "Reals_index = {v: i for i, v in enumerate(Reals)}" not in lines
    assert "w = {(1, 2): 10, (3, 4): 20}" in lines
    assert sum(line.startswith("w =") for line in lines) == 1  # not again in the data-file section
    assert not any(line.startswith("arcs =") and "zip" in line for line in lines)
    # every line runs on its own, in order: no line needs a name defined later
    ns = run(lines)
    assert ns["arcs_data"] == [{"src": "a", "dst": "b", "cost": 3}, {"src": "b", "dst": "c"}]
    assert ns["arcs"] == {"k1": ns["arcs_data"][0], "k2": ns["arcs_data"][1]}
    assert ns["Cities"] == ["Paris", "Rome"] and ns["Cities_index"] == {"Paris": 0, "Rome": 1}
    assert ns["v"] == [1, 2]
    assert d["T"] == [(1, 2), (3, 4)] and d["Cities"] == ["Paris", "Rome"] and d["arcs"] == ns["arcs"]


def test_tuple_array_over_an_unknown_index_set():
    decls = [{"type": "tuple_type", "name": "P", "fields": [{"name": "a"}]},
             {"type": "tuple_array", "name": "rows", "tuple_type": "P", "index_set": "Nowhere"}]
    _, d, lines = data_section(decls, {"rows": [[1], [2]]})
    ns = run(lines)
    assert ns["rows_data"] == [{"a": 1}, {"a": 2}] and ns["rows"] == {}
    assert d["rows"] == [[1], [2]]


def test_data_file_section_length_checks():
    S = {"type": "typed_set", "name": "S"}
    with pytest.raises(ModelError) as err:
        data_section([param("p", set_dim("S"), kind="parameter_external")], {"S": [], "p": [1, 2, 3, 4]})
    assert err.value.message == "Parameter 'p' has 4 items but declared set 'S' has 0 elements."
    # a declared typed set without values is stored empty, and checked as such
    with pytest.raises(ModelError):
        data_section([param("p", set_dim("S")), S], {"p": [1, 2]})
    # a set known nowhere gives no check
    data_section([param("p", set_dim("S"), kind="parameter_external")], {"p": [1, 2]})
