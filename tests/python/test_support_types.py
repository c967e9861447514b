"""ModelError, the generator base and the tuple-set member look-up."""
import pytest

from ostrel.lp_codegen_base import LpCodeGeneratorBase
from ostrel.model_error import ModelError
from ostrel.tuple_bank import TupleBank


@pytest.mark.parametrize(
    "args,kwargs,text",
    [(("x",), {}, "Semantic Error: x"),
     (("x", 12), {}, "Semantic Error (Line 12): x"),
     (("x",), {"lineno": 0}, "Semantic Error: x"),
     (("x", ""), {}, "Semantic Error: x"),
     (("x", True), {}, "Semantic Error (Line True): x"),
     ((42,), {}, "Semantic Error: 42"),
     (([1, "a"], 3.5), {}, "Semantic Error (Line 3.5): [1, 'a']")],
)
def test_model_error_text(args, kwargs, text):
    err = ModelError(*args, **kwargs)
    assert str(err) == text
    assert err.args == (text,)
    assert err.message == args[0]
    assert err.lineno == (args[1] if len(args) > 1 else kwargs.get("lineno"))


def test_model_error_class_is_an_exception():
    assert issubclass(ModelError, Exception)
    assert ModelError.__doc__ == "Custom exception for semantic errors."
    with pytest.raises(Exception):
        raise ModelError("boom")


def test_generator_base():
    base = LpCodeGeneratorBase({"declarations": []})
    assert base.data_dict == {}
    assert base.results_varname == "results"
    assert base.indent_level == 0
    assert base.scipy_code_lines == [] and base.var_indices == {} and base.tuple_types == {}
    assert LpCodeGeneratorBase({}, {"a": 1}).data_dict == {"a": 1}
    with pytest.raises(NotImplementedError, match=r"^Subclasses must implement generate_code\(\)$"):
        base.generate_code()


def test_generator_base_subclass_overrides_generate_code():
    class Mine(LpCodeGeneratorBase):
        def generate_code(self):
            return "script"

    assert Mine({}).generate_code() == "script"


TS_DECL = {"type": "set_of_tuples", "name": "S", "value": [[[1, 2], [3]], ["a", "b"]]}


@pytest.mark.parametrize(
    "data,decls,expected",
    [
        # an elements wrapper around the members
        ({"S": {"elements": [[1, 2], {"elements": ["x", 3]}]}}, [], [(1, 2), ("x", 3)]),
        # elements wins over value
        ({"S": {"elements": [[1]], "value": [[2]]}}, [], [(1,)]),
        ({"S": {"value": [(5, 6)]}}, [], [(5, 6)]),
        # a tuple entry is ignored: the declaration answers
        ({"S": ((9, 9),)}, [TS_DECL], [((1, 2), (3,)), ("a", "b")]),
        # record maps stay maps; scalars stay scalars
        ({"S": [{"name": "r"}, 4]}, [], [{"name": "r"}, 4]),
        # the first declaration without members does not end the search
        ({}, [{"type": "set", "name": "S"}, TS_DECL], [((1, 2), (3,)), ("a", "b")]),
        ({"S": ((1,),)}, [{"type": "typed_set", "name": "S", "value": [1]}], []),
        ({}, [], []),
    ],
)
def test_get_tuple_set(data, decls, expected):
    members = TupleBank.get_tuple_set("S", {"declarations": decls}, data)
    assert members == expected
    assert [type(m) for m in members] == [type(m) for m in expected]


def test_get_tuple_set_returns_new_list_and_needs_a_dict():
    data = {"S": [(1, 2)]}
    members = TupleBank.get_tuple_set("S", {}, data)
    assert members is not data["S"]
    with pytest.raises(TypeError):
        TupleBank.get_tuple_set("S", {}, None)


def test_to_tuple_recursive():
    record = {"name": "x"}
    assert TupleBank._to_tuple_recursive(record) is record
    assert TupleBank._to_tuple_recursive([[1, [2]], {"elements": [3]}]) == ((1, (2,)), (3,))
    assert TupleBank._to_tuple_recursive(7) == 7
