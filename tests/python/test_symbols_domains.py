"""Name resolution, parameter values, index texts and iteration domains."""
import ast
import operator
import re

import pytest

from ostrel.lp_codegen import ModelError, SciPyCSCCodeGenerator


def num(v):
    return {"type": "number", "value": v}


def name(v):
    return {"type": "name", "value": v}


def rng(start, end):
    return {"type": "range_specifier", "start": start, "end": end}


def it(var, range_node):
    return {"iterator": var, "range": range_node}


def named(kind, n):
    return {"type": kind, "name": n}


def inline_range(n, start, end):
    return {"type": "range_declaration_inline", "name": n, "start": start, "end": end}


def gen_for(decls=(), data=None, columns=()):
    gen = SciPyCSCCodeGenerator({"declarations": list(decls)}, data)
    if columns:
        gen.var_indices = {key: i for i, key in enumerate(columns)}
    return gen


# ---- the look-up chain


@pytest.fixture
def chain():
    decls = [{"type": "dvar", "name": "x"},
             {"type": "dvar_indexed", "name": "y", "dimensions": [{"type": "range_index", "start": num(1),
                                                                   "end": num(4)}]},
             {"type": "parameter_external", "name": "i"},
             {"type": "parameter_external", "name": "cost"},
             {"type": "parameter_inline", "name": "p", "value": 5},
             {"type": "parameter_inline_indexed", "name": "a", "value": [[1, 2], [3, 4]]}]
    return gen_for(decls, {"i": 7, "x": 9, "y": [1, 2, 3, 4, 5]}, ["x", "y_1", "y_2", "y_3", "y_4"])


def test_lookup_order_and_shadowing(chain):
    look = chain._lookup_var_or_param
    # a loop variable hides data and columns, but never for a reference with indices
    assert look("i", None, {"i": 3}) == (False, 3, False)
    assert look("x", None, {"x": ("a", 1)}) == (False, ("a", 1), False)
    assert look("y", [2], {"y": 3}) == (True, "y_2", False)
    # a column beats a datum of the same name; then data; then the model's own values
    assert look("x") == (True, "x", False)
    assert look("i") == (False, 7.0, False)
    assert look("p", [1]) == (False, 5.0, False)
    assert look("a", [2, 1]) == (False, 3.0, False)
    # an index outside the declared domain ends the chain even though data y exists
    with pytest.raises(ModelError, match=r"^Semantic Error: Index \[5\] for 'y' is out of declared domain "
                                         r"\(5 not in \[1\.\.4\]\)$"):
        look("y", [5])
    with pytest.raises(ModelError, match="Parameter or variable 'zz' with indices None not found in environment."):
        look("zz")
    with pytest.raises(ModelError, match=r"with indices \[1, 2\] not found"):
        look("zz", [1, 2])
    with pytest.raises(TypeError):
        look(3)
    with pytest.raises(TypeError):
        look("x", (1,))
    with pytest.raises(TypeError):
        look("x", None, [])


def test_lookups_follow_a_column_table_set_later(chain):
    # a name first found as a parameter answers as a column once the table has it
    assert chain._lookup_var_or_param("cost", None, {}, True) == (False, 0.0, False)
    assert chain._lookup_var_or_param("i") == (False, 7.0, False)
    chain.var_indices = {"cost": 0, "i_2": 1}
    assert chain._lookup_var_or_param("cost") == (True, "cost", False)
    assert chain._lookup_var_or_param("i", [2]) == (True, "i_2", False)


def test_default_zero_only_for_declared_parameters(chain):
    look = chain._lookup_var_or_param
    # a declared parameter whose data lacks the entry counts as zero
    assert look("cost", [1], {}, True) == (False, 0.0, False)
    assert chain._resolve_parameter("cost", None, {}, True) == (False, 0.0, False)
    # the model's own inline values are still read under the request
    assert look("a", [1, 2], {}, True) == (False, 2.0, False)
    # an undeclared name is no zero: the chain marks it symbolic, the data step refuses it
    assert look("zz", None, {}, True) == (False, "zz", True)
    assert look("zz", [1, 2], {}, True) == (False, "zz[1][2]", True)
    assert look("zz", [], {}, True) == (False, "zz[]", True)
    with pytest.raises(ModelError):
        chain._resolve_parameter("zz", None, {}, True)


def test_variable_resolution():
    decls = [{"type": "dvar_indexed", "name": "x", "dimensions": [
        {"type": "range_index", "start": num(1), "end": num(4)},
        {"type": "named_set_dimension", "name": "S"},
        {"type": "named_range_dimension", "name": "R"}]},
        {"type": "range_declaration_external", "name": "R"}]
    gen = gen_for(decls, {"S": {"elements": [1, 2]}}, ["x_1_2_7", "x_2_1_7", "z_(1, 2)"])
    assert gen._resolve_variable("x", [1.0, 2.0, 7]) == (True, "x_1_2_7", False)
    assert gen._resolve_variable("x", [2, True, 7]) == (True, "x_2_1_7", False)
    assert gen._resolve_variable("x", None) is None
    assert gen._resolve_variable("x", [1, 2]) is None  # no domain check for another arity
    # the external range is not checked; every violation is reported, in order
    with pytest.raises(ModelError, match=r"Index \[\"a\", 3, 99\] for 'x' is out of declared domain "
                                         r"\(\"a\" not in \[1\.\.4\]; 3 not in S\)"):
        gen._resolve_variable("x", ["a", 3, 99])
    assert gen._resolve_variable("z", ["1, 2"]) == (True, "z_(1, 2)", False)
    assert gen._resolve_variable("x", [4, 2, 99]) is None


# ---- parameter values


@pytest.mark.parametrize("decls,data,indices,expected", [
    ([], {"p": [10, 20, 30]}, [1], 10.0),
    ([{"type": "parameter_external_indexed", "name": "p",
       "dimensions": [{"type": "range_index", "start": num(0), "end": num(2)}]}], {"p": [10, 20, 30]}, [0], 10.0),
    ([{"type": "parameter_external_indexed", "name": "p", "dimensions": [named("named_range_dimension", "R")]},
      inline_range("R", num(5), num(7))], {"p": [10, 20, 30]}, [7], 30.0),
    ([{"type": "parameter_external_indexed", "name": "p", "dimensions": [named("named_range_dimension", "R")]},
      {"type": "range_declaration_external", "name": "R"}], {"p": [10, 20, 30], "R": {"type": "range_data"}}, [1],
     10.0),
    ([], {"p": [10, 20, 30]}, [2.0], 20.0),
    ([], {"p": {2: 5}}, [2.0], 5.0),
    ([], {"p": [[1, 2], [3, 4]]}, [2, 1], 3.0),
    ([], {"p": ["a", 3, "b", 4]}, ["b"], 4.0),
    ([], {"p": [["a", 3], ["b", 4]]}, ["b"], 4.0),
    ([], {"p": {("a", 1): 9}}, ["a", 1], 9.0),
    ([], {"p": {("a", 1): 9}}, [("a", 1)], 9.0),
    ([], {"p": [True]}, [1], 1.0),
    ([], {"p": {"a": "text"}}, ["a"], "text"),
    ([], {"p": [1, 2], "p__map": {1: 8}}, [1], 8.0),
    # list data over a named set: the member's position, found by equality
    ([{"type": "parameter_external_indexed", "name": "p", "dimensions": [named("named_set_dimension", "S")]}],
     {"p": [10, 20, 30], "S": [3, 1, 2]}, [3], 10.0),
    ([{"type": "parameter_external_indexed", "name": "p", "dimensions": [named("named_set_dimension", "S")]}],
     {"p": [10, 20, 30], "S": {"elements": ["b", "c", "a"]}}, ["a"], 30.0),
    # genuine members are never read as arithmetic or as names of data
    ([], {"p": {"Paris": 4, "London": 6}, "Paris": 3}, ["Paris"], 4.0),
    ([], {"p": {"007": 1, 7: 2}}, ["007"], 1.0),
])
def test_parameter_values(decls, data, indices, expected):
    gen = gen_for(decls, data)
    assert gen._resolve_parameter("p", indices, {}) == (False, expected, False)


@pytest.mark.parametrize("data,indices", [
    ({"p": [10, 20, 30]}, [0]),          # below the first position: no wrap-around
    ({"p": [10, 20, 30]}, [-1]),
    ({"p": [10, 20, 30]}, [4]),
    ({"p": [10, 20, 30]}, [2.5]),
    ({"p": [1, 2], "p__map": None}, [1]),
    ({"p": []}, [1]),
    ({"p": [10]}, None),
    ({"p": {"Paris": 4}, "x": 1}, ["Par" + "is2"]),
    ({"p": {1: 4}}, ["1"]),              # a text member is not the number 1
])
def test_parameter_not_found(data, indices):
    gen = gen_for([], data)
    with pytest.raises(ModelError, match="Parameter or variable 'p'"):
        gen._resolve_parameter("p", indices, {})


def test_set_positions_follow_the_current_set_data():
    decls = [{"type": "parameter_external_indexed", "name": "p", "dimensions": [named("named_set_dimension", "S")]},
             {"type": "set_declaration", "name": "S", "value": [2, 1]}]
    gen = gen_for(decls, {"p": [10, 20]})
    assert gen._resolve_parameter("p", [1], {}) == (False, 20.0, False)  # from the declaration
    gen.data_dict = {"p": [10, 20], "S": [1, 2]}
    assert gen._resolve_parameter("p", [1], {}) == (False, 10.0, False)  # the data entry now rules
    with pytest.raises(ModelError):
        gen._resolve_parameter("p", [3], {})


def test_parameter_list_data_is_converted_once():
    gen = gen_for([], {"p": ["a", 3, "b", 4], "q": []})
    gen._resolve_parameter("p", ["a"], {})
    assert gen.data_dict["p"] == {"a": 3, "b": 4}
    with pytest.raises(ModelError):
        gen._resolve_parameter("q", [1], {})
    assert gen.data_dict["q"] == {}


def test_parameter_scalars_and_argument_checks():
    gen = gen_for([], {"t": True, "s": "txt", "n": 3, "m": {1: 2}})
    assert gen._resolve_parameter("t", None, {}) == (False, True, False)
    assert gen._resolve_parameter("s", None, {}) == (False, "txt", False)
    assert gen._resolve_parameter("n", None, {}) == (False, 3.0, False)
    assert gen._resolve_parameter("m", [], {}) == (False, {1: 2}, False)
    with pytest.raises(ModelError):
        gen._resolve_parameter("m", None, {})
    with pytest.raises(TypeError):
        gen._resolve_parameter("n", None, None)


def test_symbolic_index_texts_are_evaluated():
    gen = gen_for([], {"p": [10, 20, 30], "n": 2})
    with pytest.raises(ModelError):
        gen._resolve_parameter("p", ["(i + 1)"], {"i": 1})
    gen._note_symbolic_text("(i + 1)")
    assert gen._resolve_parameter("p", ["(i + 1)"], {"i": 1}) == (False, 20.0, False)
    gen._note_symbolic_text("n")
    assert gen._resolve_parameter("p", ["n"], {}) == (False, 20.0, False)


def test_flat_kv_conversion_and_parameter_declarations():
    convert = gen_for()._convert_flat_kv_to_dict
    assert convert(["a", 1, "b", True]) == {"a": 1, "b": True}
    for bad in ([], [("a",), 1], ["a", 1, "b"], ["a", "b"], "ab", None):
        assert convert(bad) is None
    decls = [{"type": "parameter_inline", "name": "p", "value": 1}, {"type": "parameter_inline", "name": "p",
                                                                    "value": 2},
             {"type": "dvar", "name": "x"}, {"type": "set_declaration", "name": "S"}]
    assert gen_for(decls)._get_param_decl_map() == {"p": decls[1]}


def test_inline_parameters_and_tuple_fields():
    decls = [{"type": "parameter_inline", "name": "flag", "value": True},
             {"type": "parameter_inline_indexed", "name": "a", "value": [[1, 2], [3, "x"]]},
             {"type": "tuple_type", "name": "Edge", "fields": [{"name": "from"}, {"name": "to"}]}]
    gen = gen_for(decls, {"n": 2})
    assert gen._resolve_ast_parameter("flag", [1]) == (False, 1.0, False)
    assert gen._resolve_ast_parameter("a", [2, 1]) == (False, 3.0, False)
    for indices in ([2.0, 1], [3, 1], [0, 1], [2, 2], None, ["n", 1]):
        with pytest.raises(ModelError, match=r"AST parameter 'a' with indices .* not found\."):
            gen._resolve_ast_parameter("a", indices)
    gen._note_symbolic_text("n")
    assert gen._resolve_ast_parameter("a", ["n", 1]) == (False, 3.0, False)
    assert gen._resolve_tuple_field("Edge", "to", ("A", "B")) is None  # no tuple types recorded yet
    gen._build_variables()
    assert gen._resolve_tuple_field("Edge", "to", ("A", "B")) == "B"
    assert gen._resolve_tuple_field("Edge", "to", {"from": "A", "to": "B"}) == "B"
    assert gen._resolve_tuple_field("Edge", "to", ["A", "B"]) is None
    assert gen._resolve_tuple_field("Edge", "weight", ("A", "B")) is None
    with pytest.raises(IndexError):
        gen._resolve_tuple_field("Edge", "to", ("A",))


# ---- index texts, against the runtime's own literal reading and arithmetic


def reference_eval_index(text, env, data):
    """The documented steps, written with the runtime's own parser."""
    if not isinstance(text, str):
        return text
    try:
        return ast.literal_eval(text)
    except Exception:
        pass
    ops = {ast.Add: operator.add, ast.Sub: operator.sub, ast.Mult: operator.mul, ast.FloorDiv: operator.floordiv}

    def walk(node):
        if isinstance(node, ast.Expression):
            return walk(node.body)
        if isinstance(node, ast.BinOp) and type(node.op) in ops:
            left, right = walk(node.left), walk(node.right)
            if not all(isinstance(v, (int, float)) for v in (left, right)):
                raise ValueError
            return ops[type(node.op)](left, right)
        if isinstance(node, ast.UnaryOp) and isinstance(node.op, ast.USub):
            return -walk(node.operand)
        if isinstance(node, ast.Constant) and isinstance(node.value, (bool, int, float)):
            return int(node.value)
        if isinstance(node, ast.Name):
            value = env[node.id] if node.id in env else data.get(node.id)
            if isinstance(value, bool):
                return int(value)
            if isinstance(value, int):
                return value
            if isinstance(value, float):
                return int(value) if value.is_integer() else value
            raise ValueError
        if isinstance(node, ast.Tuple):
            return tuple(walk(e) for e in node.elts)
        raise ValueError

    try:
        value = walk(ast.parse(text, mode="eval"))
        return int(value) if isinstance(value, float) and value.is_integer() else value
    except Exception:
        pass
    try:
        return int(text)
    except Exception:
        return text


INDEX_TEXTS = [
    "3", "2.0", "2.0 + 0", "2.7 + 0", "i + 0.5", "i + 1", "(i + 1)", "i * 2 - 1", "n // 2", "-7 // 2", "h", "g",
    "h * 2", "Paris", "'Paris'", "(1, 'a')", "(i, 2)", "x / 2", "5 // 0", "2 ** 3", "+x", " 1+2", " 7", "\t3",
    "3\n", "08", "0_7", "00", "0x10", "0x_1f", "0o17", "0b101", "0b2", "True + 1", "True", "-True", "None",
    "1e3", "1.", ".5", "1e400", "1e400 + 0", "1_000", "1__0", "+2.5", "- 7", "--7", "--3 + 0", "-(-1)", "2 - -3",
    "2 * -3", "7 // 2 // 2", "7.5 // 2", "h // 2", "[1, 2,]", "[1, (2, 'x')]", "{'a': [1]}", "{1: 2, 1.0: 3}",
    "{[1]: 2}", "()", "[]", "{}", "(1,)", "(1)", "1, 2,", "(,)", "'a' 'b'", "'''tri'''", "u'x'", "r'\\d'",
    "\"it's\"", "'\\x41\\n\\u00e9'", "'a' + 'b'", "(1, 2) + (3,)", "(n, i, 'x')", "[i]", "1 if 1 else 2",
    "f(1)", "x[1]", "x.y", "~1", "not 1", "1 < 2", "__import__('os')", "lambda: 1", "3 -", "1 2", "1 +\n2",
    "(1 +\n2)", "t", "t + 1", "s", "007", "  12  ", "-9223372036854775808",
]


@pytest.mark.parametrize("text", INDEX_TEXTS)
def test_index_texts_read_like_the_runtime(text):
    env = {"i": 3, "h": 2.5, "g": 2.0, "t": (1, "a")}
    data = {"n": 7, "Paris": 3, "s": "txt"}
    ours = gen_for([], data)._eval_index(text, env)
    expected = reference_eval_index(text, env, data)
    assert type(ours) is type(expected) and ours == expected, (ours, expected)


def test_index_values_that_are_not_texts_stay():
    gen = gen_for()
    for value in (3, 2.0, (1, "a"), None):
        assert gen._eval_index(value, {}) == value
    with pytest.raises(TypeError):
        gen._eval_index("1", None)


# ---- static domains


def test_static_domains():
    decls = [inline_range("R", num(1), num(3)), named("set_declaration", "S"),
             {"type": "typed_set", "name": "T", "value": ["u"]}, {"type": "set_of_tuples", "name": "E"},
             named("set_declaration", "B"), inline_range("B", num(5), num(6)),
             {"type": "set_declaration", "name": "D", "value": ["d"]}, named("range_declaration_external", "X"),
             named("typed_set", "W")]
    data = {"n": 2, "S": {"elements": ["a", "b"]}, "E": [["a", 1], {"elements": ["b", 2]}], "D": None, "T": [],
            "W": {"elements": [4, 5]}}
    gen = gen_for(decls, data)
    iters = [it("i", rng(num(1), name("n"))), it("r", named("named_set", "R")), it("s", named("named_range", "S")),
             it("e", named("named_set", "E")), it("b", named("named_set", "B")), it("d", named("named_set", "D")),
             it("t", named("named_set", "T")), it("w", named("named_set", "W")),
             it("f", rng(num(4), num(-1)))]
    loop_vars, loop_ranges = gen._unroll_iterators(iters)
    assert loop_vars == ["i", "r", "s", "e", "b", "d", "t", "w", "f"]
    assert loop_ranges == [[1, 2], [1, 2, 3], ["a", "b"], [("a", 1), ("b", 2)], [5, 6], ["d"], [], [4, 5], []]
    assert gen._unroll_iterators([]) == ([], [])


def test_static_bounds_see_the_loop_environment():
    gen = gen_for([], {"n": 3})
    # sum(j in 1..i) inside forall(i in ...) uses the loop's i
    assert gen._unroll_iterators([it("j", rng(num(1), name("i")))], {"i": 2}) == (["j"], [[1, 2]])
    with pytest.raises(ModelError, match="'m' with indices None not found"):
        gen._unroll_iterators([it("j", rng(num(1), name("m")))])


@pytest.mark.parametrize("range_node,message", [
    (named("named_set", "X"), "Not found: range or set 'X'"),
    (named("named_set_dimension", "S"), "Unsupported iterator range type type: named_set_dimension"),
    # a bound is an integer computed as any ground expression is: 7 / 2 is
    # 3.5, which no range takes
    (rng(num(1), {"type": "binop", "op": "/", "left": num(7), "right": num(2)}),
     "the end of a range must be an integer, not 3.5"),
    (rng(num(1), {"type": "minl", "args": []}), "minl() requires at least one argument"),
    (rng(num(1), num("7")), 'the end of a range must be an integer, not "7"'),
])
def test_static_domain_errors(range_node, message):
    gen = gen_for([named("range_declaration_external", "X")], {})
    with pytest.raises(ModelError, match="^Semantic Error: " + re.escape(message) + "$"):
        gen._unroll_iterators([it("i", range_node)])
    with pytest.raises(TypeError, match="range bound must be a node"):
        gen._unroll_iterators([it("i", rng(num(1), 3))])


def test_static_bound_arithmetic():
    gen = gen_for([], {"n": 4})
    bound = {"type": "maxl", "args": [{"type": "binop", "op": "*", "left": name("n"), "right": num(2)},
                                      {"type": "uminus", "value": num(1.5)},
                                      {"type": "parenthesized_expression", "expression": num(3)}]}
    assert gen._eval_bound(bound) == 8
    assert gen._eval_bound({"type": "binop", "op": "-", "left": num(1), "right": num(0.5)}) == 0.5
    with pytest.raises(TypeError):
        gen._unroll_iterators(None)


def test_a_bound_read_from_a_table_takes_the_loop_values():
    # the front end computes a bound such as A[k] or j.d into a table over the
    # enclosing iterators; both enumerations read it under their values
    decl = {"type": "parameter_external_indexed", "name": "T",
            "dimensions": [{"type": "range_index", "start": num(1), "end": num(2)}]}
    entry = {"type": "indexed_name", "name": "T", "dimensions": [{"type": "name_reference_index", "name": "k"}]}
    for data in ({"T": {1: 2, 2: 3}}, {"T": [2, 3]}):
        gen = gen_for([decl], data)
        assert gen._unroll_iterators([it("j", rng(num(1), entry))], {"k": 2}) == (["j"], [[1, 2, 3]])
        combos = gen._iterate_iterators_dynamic([it("k", rng(num(1), num(2))), it("j", rng(entry, num(2)))], {})
        assert [v for _, v in combos] == [(1, 2)]  # k = 2: 3..2 is empty
        assert gen._eval_bound_dynamic(entry, {"k": 1}) == 2


# ---- dependent domains


def test_dependent_enumeration():
    gen = gen_for([inline_range("R", num(1), num(5)), {"type": "set_of_tuples", "name": "E"},
                   named("set_declaration", "S")],
                  {"m": 2.9, "Z": {"elements": ["p", "q"]}, "E": [["a", 1]]})
    combos = gen._iterate_iterators_dynamic([it("i", rng(num(1), num(3))), it("j", rng(name("i"), num(3)))], {})
    assert [values for _, values in combos] == [(1, 1), (1, 2), (1, 3), (2, 2), (2, 3), (3, 3)]
    assert combos[3][0] == {"i": 2, "j": 2}
    combos = gen._iterate_iterators_dynamic([it("i", rng(num(1), name("n")))], {"n": 2})
    assert combos == [({"n": 2, "i": 1}, (1,)), ({"n": 2, "i": 2}, (2,))]
    combos[0][0]["i"] = 99
    assert combos[1][0]["i"] == 2
    assert gen._iterate_iterators_dynamic([], {"k": 1}) == [({"k": 1}, ())]
    bound = lambda node, env=None: gen._eval_bound_dynamic(node, env or {})  # noqa: E731
    # the same bounds as the static path: names from the loops first, then
    # the data; a quotient that is an integer, and no other number
    assert bound(name("m"), {"m": 7}) == 7 and bound({"type": "binop", "op": "/", "left": num(-8), "right": num(2)}) == -4
    for node, message in [(name("m"), "must be an integer, not 2.9"),
                          ({"type": "binop", "op": "/", "left": num(-7), "right": num(2)}, "must be an integer, not -3.5"),
                          ({"type": "binop", "op": "/", "left": num(7), "right": num(0)}, "Division by zero"),
                          (num("7"), 'must be an integer, not "7"')]:
        with pytest.raises(ModelError, match=message):
            bound(node)
    with pytest.raises(ModelError, match="'nowhere' with indices None not found"):
        bound(name("nowhere"))
    with pytest.raises(KeyError, match="right"):
        bound({"type": "binop", "op": "+", "left": num(1)})
    assert [v for _, v in gen._iterate_iterators_dynamic([it("b", named("named_set", "Z"))], {})] == [("p",), ("q",)]
    assert gen._iterate_iterators_dynamic([it("s", named("named_set", "S"))], {}) == []
    assert [v for _, v in gen._iterate_iterators_dynamic([it("e", named("named_set", "E"))], {})] == [(("a", 1),)]


def test_dependent_named_range_enumerates_like_the_static_path():
    decls = [inline_range("R", num(2), num(3)), named("set_declaration", "S"), named("range_declaration_external", "X")]
    gen = gen_for(decls, {"S": {"elements": ["a", "b"]}, "X": {"type": "range_data", "start": 1, "end": 2}})
    for name_ in ("R", "S"):
        static = gen._unroll_iterators([it("i", named("named_range", name_))])[1][0]
        combos = gen._iterate_iterators_dynamic([it("i", named("named_range", name_))], {})
        assert [values[0] for _, values in combos] == static != []
    # a name that is neither an inline range nor a set fails as on the static
    # path, before any combination: never an empty domain
    for name_ in ("X", "Q"):
        with pytest.raises(ModelError, match=f"^Semantic Error: Not found: range or set '{name_}'$"):
            gen._iterate_iterators_dynamic([it("i", rng(num(1), num(2))), it("a", named("named_range", name_))], {})


def test_dependent_enumeration_restores_a_shadowed_binding():
    gen = gen_for()
    # the inner i shadows the outer binding; the next record's bound sees the outer i again
    combos = gen._iterate_iterators_dynamic([it("i", rng(num(5), num(5))), it("i", rng(num(1), num(1))),
                                             it("k", rng(name("i"), name("i")))], {"i": 9})
    assert combos == [({"i": 1, "k": 1}, (5, 1, 1))]
    combos = gen._iterate_iterators_dynamic([it("j", rng(num(1), num(2))), it("i", rng(num(1), num(1)))], {"i": 9})
    assert [env["i"] for env, _ in combos] == [1, 1]
    loop = [it("i", rng(num(1), num(1)))]
    outer = {"i": 9}
    gen._iterate_iterators_dynamic(loop, outer)
    assert outer == {"i": 9}


# ---- sums over tuple sets


def test_tuple_set_iterators_and_the_sum_filter():
    gen = gen_for([{"type": "set_of_tuples", "name": "E"}, {"type": "typed_set", "name": "T"}])
    iters = [it("i", rng(num(1), num(2))), it("t", named("named_set", "T")), it("e", named("named_set", "E")),
             {"iterator": "z"}]
    assert gen._get_tuple_set_names(iters) == {"e"}
    env, included = gen._should_include_sum_term(["e", "t", "x"], (["a", 1], ["b"]), {"e"}, {"x": 0}, None, {})
    assert included and env == {"x": 0, "e": ("a", 1), "t": ["b"]}
    with pytest.raises(TypeError, match="idx_tuple"):
        gen._should_include_sum_term(["e"], [1], {"e"}, {}, None, {})
    with pytest.raises(TypeError, match="env"):
        gen._should_include_sum_term(["e"], (1,), set(), None, None, {})
    # a filter that cannot be evaluated is an error, never "include"
    with pytest.raises((ModelError, NotImplementedError)):
        gen._should_include_sum_term(["i"], (1,), set(), {}, name("undeclared"), {})


# ---- declarations and bounds


def test_declaration_lookup():
    decls = [{"type": "set_declaration", "name": "A"}, {"type": "parameter_inline", "name": "A", "value": 1},
             {"type": "set_declaration", "name": 1}, {"type": "dvar"}]
    gen = gen_for(decls)
    assert gen._find_decl("A") is not None and gen._find_decl("A")["type"] == "set_declaration"
    assert gen._find_decl("A", "parameter_inline")["value"] == 1
    assert gen._find_decl(1.0)["name"] == 1
    assert gen._find_decl("B") is None
    assert [d["type"] for d in gen._find_decls("A")] == ["set_declaration", "parameter_inline"]
    with pytest.raises(TypeError, match="name"):
        gen._find_decls(1)
    with pytest.raises(KeyError):
        SciPyCSCCodeGenerator({})._find_decl("A")
    assert SciPyCSCCodeGenerator({})._find_decls("A") == []


def test_bound_inference():
    gen = gen_for(columns=["x", "free", "my_var_3"])
    gen.bounds = [[0, 5.0], [None, None], [1, 2]]
    gen._collected_lbs = {"free": 3, "x_1_2": -1, "y": 4, "my": 7, "z": 1}
    gen._collected_ubs = {"y": 9}
    infer = gen._infer_var_bounds
    assert infer("x") == (0, 5.0) and infer("free") == (None, None) and infer("my_var_3") == (1, 2)
    assert infer("x_1_2") == (-1, None)
    assert infer("y_1_2") == (4, 9) and infer("my_other_3") == (7, None)
    assert infer("_baux1") == (None, None) and infer("z[('a', 1)]") == (None, None)
    assert SciPyCSCCodeGenerator({})._infer_var_bounds("q") == (None, None)


# ---- naming


def test_name_builder_candidates():
    idx = lambda n: {"type": "name_reference_index", "name": n}  # noqa: E731
    gen = gen_for([], {"w_1": 4}, ["x_1_2", "x[(1, 2)]", "t[('a', 1)]", "y_i_2", "v_1"])
    node = {"type": "indexed_name", "name": "x", "dimensions": [idx("i"), idx("j")]}
    assert gen._multi_indexed_var_name(node, {"i": 1, "j": 2.0}) == "x[(1, 2)]"
    assert gen._multi_indexed_var_name({"type": "indexed_name", "name": "t", "dimensions": [idx("m")]},
                                       {"m": ("a", 1)}) == "t[('a', 1)]"
    assert gen._multi_indexed_var_name({"type": "indexed_name", "name": "y[i]", "dimensions": [idx("k")]},
                                       {"k": 2}) == "y_i_2"
    assert gen._multi_indexed_var_name({"type": "indexed_name", "name": "w",
                                        "dimensions": [{"type": "number_literal_index", "value": 1}]}, {}) == "w_1"
    assert gen._multi_indexed_var_name({"type": "indexed_name", "name": "v",
                                        "dimensions": [{"type": "binop"}]}, {},
                                       lambda node, env: ({}, ({}, 1))) == "v_1"
    assert gen._multi_indexed_var_name({"type": "indexed_name", "name": "v", "dimensions": [{"type": "binop"}]},
                                       {}) == "v"
    assert gen._multi_indexed_var_name({"type": "name", "name": "q"}, {}) == "q"
    with pytest.raises(ValueError):
        gen._multi_indexed_var_name({"type": "indexed_name", "name": "v", "dimensions": [{"type": "binop"}]}, {},
                                    lambda node, env: (1, 2, 3))


def test_naming_utilities():
    gen = gen_for([{"type": "set_of_tuples", "name": "E"}])
    assert gen._format_varname("x", [2.0, "New York"], False) == "x_2_New_York"
    assert gen._format_varname("x", [("a b", 1.0, ("c",))], False) == "x_a_b_1_(c,)"
    assert gen._format_varname("x", [("a", 1)], True) == "x[('a', 1)]"
    assert gen._is_tuple_indexed({"dimensions": [named("named_set_dimension", "E")]})
    assert not gen._is_tuple_indexed(None)
    assert gen._is_number_literal_index({"type": "number_literal_index"}) and not gen._is_field_access_index(3)
    assert gen._extract_field_access_index({"base": name("e"), "field": "b"}, {"e": {"b": 4}}) == 4
    assert gen._extract_field_access_index({"base": name("e"), "field": "b"}, {"e": (7, 8)}) == 7
    assert gen._extract_tuple_index({"elements": ["a", {"name": "i"}]}, {"i": 2}) == ("a", 2)


# ---- rendering


@pytest.mark.parametrize("node,python,symbolic", [
    ({"type": "binop", "op": "+", "left": name("x"), "right": num(1)}, "(x + 1)", "(x + 1)"),
    ({"type": "binop", "op": "+", "left": {"type": "parenthesized_expression",
                                           "expression": {"type": "binop", "op": "*", "left": name("a"),
                                                          "right": name("b")}}, "right": name("c")},
     "(((a * b)) + c)", "(((a * b)) + c)"),
    ({"type": "uminus", "value": name("x")}, "-(x)", "-(x)"),
    ({"type": "conditional", "condition": name("c"), "then": num(1), "else": num(0)}, "(1 if (c) else 0)",
     "(1 if (c) else 0)"),
    ({"type": "indexed_name", "name": "x", "dimensions": [{"type": "name_reference_index", "name": "i"},
                                                          {"type": "number_literal_index", "value": 2}]},
     "x[k, 2]", "x[i, 2]"),
    ({"type": "indexed_name", "name": "x", "dimensions": []}, "x[]", "x[]"),
    ({"type": "boolean_literal", "value": True}, "True", ""),
    ({"type": "minl", "args": [name("a"), name("b")]}, "min(a, b)", "min(a, b)"),
    ({"type": "maxl"}, "max()", "max()"),
    ({"type": "tuple_literal", "elements": [num(1)]}, "{'type': 'tuple_literal', 'elements': [{'type': 'number', "
                                                      "'value': 1}]}", "(1)"),
    ({"type": "string_literal", "value": "it's"}, "\"it's\"", "\"it's\""),
    ({"type": "sum"}, "{'type': 'sum'}", ""),
    ({"type": "name_reference_index", "value": 1, "name": "i"}, "k", "1"),
    (3, "3", "3"),
])
def test_rendering(node, python, symbolic):
    gen = gen_for()
    assert gen._emit_python_expr(node, {"i": "k"}) == python
    assert gen._traverse_expression(node) == symbolic == gen._emit_symbolic_expr(node)


def test_rendering_field_access_and_failures():
    gen = gen_for([{"type": "tuple_type", "name": "Edge", "fields": [{"name": "from"}, {"name": "to"}]}])
    access = lambda field, sem=None: {"type": "field_access", "field": field,  # noqa: E731
                                      "base": dict(name("a"), **({"sem_type": sem} if sem else {}))}
    assert gen._emit_python_expr(access("to", "Edge")) == "a['to']"  # no tuple types recorded yet
    gen._build_variables()
    assert gen._emit_python_expr(access("to", "Edge")) == "a[1]"
    assert gen._traverse_expression(access("cost", "Edge")) == "a['cost']"
    assert gen._emit_python_expr(access("to")) == "a['to']"
    with pytest.raises(KeyError):
        gen._emit_python_expr({"type": "name"})
    assert gen._traverse_expression({"type": "name"}) == "" and gen._traverse_expression(num(None)) == "None"
    with pytest.raises(TypeError):
        gen._emit_python_expr({"type": "name_reference_index", "name": "i"}, {"i": 3})
