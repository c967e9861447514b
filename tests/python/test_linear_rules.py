"""Rules of the linear road: bound narrowing, errors instead of silent
zeros, comparisons inside sums, filters, coefficient sums, placeholder
lines, column keys and disequalities (the logical constructs: test_logic_rows.py)."""

import pytest

from ostrel.lp_codegen import LpCodeGenerator
from ostrel.model_error import ModelError

from linear_trees import (binop, bool_name, cmp, con, dim, dvar, forall, generate, idx, inline_dim, it, line, model,
                          name, num, param, paren, range_dim, rng, run_script, solve, sum_)


def error_of(ast, data=None):
    with pytest.raises(ModelError) as exc:
        generate(ast, data)
    return str(exc.value)


# ---- bound narrowing before the variable lines are written


@pytest.mark.parametrize(
    "constraints, expected",
    [
        ([con("<=", name("x"), num(5))], "[0, 5.0]"),
        ([con(">=", name("x"), num(0)), con(">=", name("x"), num(-3))], "[0, None]"),  # never widened
        ([con("==", name("x"), num(4))], "[4.0, 4.0]"),
        ([con("<=", name("x"), num(8)), con("<=", name("x"), num(5))], "[0, 5.0]"),
        ([con(">=", name("x"), num(2)), con("==", name("x"), num(1))], "[2.0, 1.0]"),  # empty: kept, infeasible
        ([con("==", name("x"), num(-3))], "[0, -3.0]"),  # equality below the declared lower bound
        ([con("<=", name("x"), name("y")), con("<", name("x"), num(5)), con(">=", num(5), name("x"))], "[0, None]"),
    ],
)
def test_prepass_only_narrows_declared_bounds(constraints, expected):
    decls = [dvar("x", "int+"), dvar("y", "float")]
    # strict comparisons are refused later by the constraint pass; the pre-pass alone is looked at here
    gen = LpCodeGenerator(model(decls, name("x"), constraints), {})
    try:
        gen.generate_code()
    except ModelError:
        pass
    assert gen.bounds[0] == eval(expected)


def test_empty_bound_intersection_makes_the_model_infeasible():
    decls = [dvar("x", "int+")]
    out, script = solve(model(decls, name("x"), [con("==", name("x"), num(-3))]), {})
    assert line(script, "bounds = ") == "bounds = [[0, -3.0]]"
    assert out["status"] == "INFEASIBLE"


def test_prepass_bounds_inside_forall_and_a_failing_filter_skips_only_tightening():
    decls = [dvar("x", "float+", inline_dim(1, 3))]
    constraints = [
        forall([it("i", (1, 3))], con("<=", idx("x", "i"), name("i"))),
        # a filter that cannot be evaluated tightens nothing here (the row pass still handles it)
        forall([it("i", (1, 3))], con("<=", idx("x", "i"), num(0.5)), where=cmp(">", name("nowhere"), num(1))),
    ]
    gen = LpCodeGenerator(model(decls, name("x"), constraints), {})
    with pytest.raises(ModelError):
        gen.generate_code()  # the objective names an unknown variable x (a plain name, not x[i])
    assert gen.bounds == [[0, 1.0], [0, 2.0], [0, 3.0]]


# ---- unresolvable names and missing columns are errors, never zeros


@pytest.mark.parametrize(
    "side",
    [name("ghost"), binop("*", num(2), name("ghost")), sum_([it("i", (1, 2))], idx("ghost", "i"))],
    ids=["name", "product", "sum"],
)
def test_unresolvable_name_in_a_constraint_is_a_model_error(side):
    decls = [dvar("x")]
    message = error_of(model(decls, name("x"), [con("<=", binop("+", name("x"), side), num(3))]))
    assert "ghost" in message


def test_unresolvable_name_in_the_objective_is_a_model_error():
    decls = [dvar("x")]
    assert "ghost" in error_of(model(decls, binop("+", name("x"), name("ghost")), []))


# ---- comparisons inside a sum body


def test_ground_comparisons_in_a_sum_count_one_or_zero_for_every_operator():
    decls = [param("p", range_dim("I")), rng("I", 1, 4), dvar("x")]
    counts = {}
    for op in ("<=", ">=", "==", "!=", "<", ">"):
        counting = sum_([it("i", "I")], cmp(op, idx("p", "i"), num(2)))
        script = generate(model(decls, name("x"), [con("<=", binop("+", name("x"), counting), num(10))]),
                          {"p": [1, 2, 3, 2]})
        counts[op] = 10 - eval(line(script, "b_ub = ")[len("b_ub = "):])[0]
    assert counts == {"<=": 3, ">=": 3, "==": 2, "!=": 2, "<": 1, ">": 1}


# ---- filters that fail to evaluate


@pytest.mark.parametrize("where", ["objective", "constraint"])
def test_failing_sum_filter_propagates(where):
    decls = [rng("I", 1, 3), dvar("x", "float+", range_dim("I"))]
    s = sum_([it("i", "I")], idx("x", "i"), where=cmp(">", name("nowhere"), num(1)))
    ast = model(decls, s if where == "objective" else num(0), [] if where == "objective" else [con("<=", s, num(4))])
    assert "nowhere" in error_of(ast)


# ---- coefficients of one column add up


def test_row_coefficients_of_one_column_add_up():
    decls = [dvar("x", "float"), rng("I", 1, 3), dvar("y", "float", range_dim("I"))]
    s = sum_([it("i", "I")], idx("y", 1))  # y[1] three times
    script = generate(model(decls, name("x"), [con("<=", binop("+", binop("+", name("x"), s), name("x")), num(6))]))
    assert line(script, "A_ub_cols = ") == "A_ub_cols = [0, 1]"
    assert line(script, "A_ub_data = ") == "A_ub_data = [2.0, 3.0]"


# ---- placeholder lines are found by position


def test_a_datum_named_like_a_table_keeps_its_data_line():
    decls = [param("c"), param("bounds"), dvar("x", "float+")]
    ast = model(decls, binop("*", name("c"), name("x")), [con(">=", name("x"), name("bounds"))])
    out, script = solve(ast, {"c": 5, "bounds": 2})
    assert "c = 5" in script.splitlines() and "bounds = 2" in script.splitlines()
    assert "c = [5.0]" in script.splitlines()
    assert out["objective_value"] == pytest.approx(10.0)


# ---- column keys


def test_an_element_whose_key_is_taken_gets_its_own_column():
    # x[1] flattens to x_1, the scalar's key: it takes its bracketed key
    decls = [dvar("x_1"), dvar("x", "float+", inline_dim(1, 2))]
    objective = binop("+", name("x_1"), binop("*", num(2), idx("x", dim(1))))
    constraints = [con(">=", name("x_1"), num(1)), con(">=", idx("x", dim(1)), num(3))]
    out, script = solve(model(decls, objective, constraints), {})
    assert out["objective_value"] == pytest.approx(7.0)
    assert out["solution"] == {"x_1": 1.0, "x[(1,)]": 3.0, "x_2": 0.0}


# ---- disequalities and negated comparisons without boolean encodings


def test_boolean_disequalities_become_single_rows():
    decls = [dvar("a", "boolean"), dvar("b", "boolean")]
    constraints = [con("!=", bool_name("a"), bool_name("b")), con("!=", bool_name("a"), num(1)),
                   con("!=", num(0.0), bool_name("b"))]
    out, script = solve(model(decls, binop("+", name("a"), name("b")), constraints, sense="maximize"), {})
    assert line(script, "A_eq_data = ") == "A_eq_data = [1.0, 1.0, 1.0, 1.0]"
    assert line(script, "b_eq = ") == "b_eq = [1.0, 0.0, 1.0]"
    assert "# encoded != (boolean xor)" in script and script.count("# encoded != (boolean var vs literal)") == 2
    assert out["solution"] == {"a": 0.0, "b": 1.0}


def test_comparison_equal_to_false_is_the_negated_comparison():
    decls = [dvar("x", "float")]
    constraints = [con("==", paren(cmp("<=", name("x"), num(3))), {"type": "boolean_literal", "value": False}),
                   con("==", cmp("<=", name("x"), num(10)), {"type": "boolean_literal", "value": True})]
    out, script = solve(model(decls, name("x"), constraints), {})
    # x > 3 over an unbounded float: the strict margin 1e-4
    assert line(script, "b_ub = ") == "b_ub = [-3.0001, 10.0]"
    assert out["objective_value"] == pytest.approx(3.0001)


def test_model_without_an_objective_is_a_feasibility_problem():
    decls = [dvar("x", "float+")]
    ast = {"declarations": decls, "constraints": [con(">=", name("x"), num(2))]}
    out, script = solve(ast, {})
    assert out["status"] == "OPTIMAL" and out["objective_value"] == 0.0
    assert run_script(script)["solution"]["x"] >= 2 - 1e-9


def test_column_and_interval_operations_are_reachable_from_python():
    gen = LpCodeGenerator(model([dvar("x", "boolean"), dvar("y", "int+")], name("x"), []), {})
    gen.generate_code()
    assert gen._ensure_aux_binary("x") == "x_1" and gen.var_names[-1] == "x_1"
    assert gen._linear_bounds_safe(binop("+", name("x"), binop("*", num(3), name("x")))) == (0.0, 4.0)
    assert gen._accumulate_sum_to_dict(binop("-", name("y"), binop("+", name("x"), num(2))), {}) == (
        {"y": 1.0, "x": -1.0}, -2.0)
    assert gen._resolve_tuple_index_varname("x[(a, b)]") is None
    assert gen.normalize_index([[1, 2], 3]) == ((1, 2), 3)


def test_linearizer_debug_messages(caplog):
    decls = [dvar("x", "float"), dvar("y", "float")]
    with caplog.at_level("DEBUG", logger="ostrel.lp_codegen_sparse"):
        generate(model(decls, name("x"), [con("<=", binop("+", name("x"), num(1)), name("y"))]))
    messages = [r.getMessage() for r in caplog.records if r.name == "ostrel.lp_codegen_sparse"]
    assert any(m.startswith("[SciPyCSCCodeGenerator] handle_constraint: {'type': 'constraint'") for m in messages)
    assert "[SciPyCSCCodeGenerator] lhs_dict: {'x': 1.0}, lhs_const: 1.0" in messages
    assert "[SciPyCSCCodeGenerator] Final constraint row: {'x': 1.0, 'y': -1.0}, rhs_value: -1.0" in messages
