"""The generator frame: facade, construction, script layout, variable section
and the solve and results block."""
import logging

import re

import pytest

import ostrel.lp_codegen as lp_codegen
import ostrel.lp_codegen_base as lp_codegen_base
import ostrel.lp_codegen_sparse as sparse
import ostrel.model_error as model_error
import ostrel.milp_steps as milp_steps
from ostrel.lp_codegen import LpCodeGenerator, LpCodeGeneratorBase, ModelError, SciPyCSCCodeGenerator

HEADER = [
    "import numpy as np",
    "import time",
    "from scipy.optimize import linprog",
    "from scipy.sparse import csr_matrix",
    "try:",
    "    results_container",
    "except NameError:",
    "    results_container = {}",
]

SOLVE_BLOCK = [
    "",
    "results = {}",
    "try:",
    "    start_time = time.time()",
    "    res = linprog(c, A_ub=A_ub, b_ub=b_ub if b_ub else None, A_eq=A_eq, b_eq=b_eq if b_eq else None,"
    " bounds=bounds, method='highs'{extra})",
    # HiGHS's solve error: once more without its presolve
    "    if res.status == 4:",
    "        res = linprog(c, A_ub=A_ub, b_ub=b_ub if b_ub else None, A_eq=A_eq, b_eq=b_eq if b_eq else None,"
    " bounds=bounds, method='highs'{retry})",
    "    end_time = time.time()",
    "    status_map = {0: 'OPTIMAL', 1: 'ITERATION_LIMIT', 2: 'INFEASIBLE', 3: 'UNBOUNDED'}",
    "    status_str = status_map.get(res.status, 'ERROR')",
    "    if res.status == 2 and 'infeasible' not in str(res.message).lower():",
    "        status_str = 'ERROR'",
    "    if res.success and res.status == 0:",
    "        print('Optimal solution found:')",
    "        solution = {}",
    "        for i, name in enumerate(var_names):",
    "            solution[name] = res.x[i]",
    "            if abs(res.x[i]) > 1e-8:",
    "                print(f'{name}: {res.x[i]}')",
    "        # Patch: Fix objective sign for maximization",
    "        objective_value = res.fun",
    "        if sense == 'maximize':",
    "            objective_value = -objective_value",
    "        objective_value += objective_offset",
    "        print(f'Objective value: {objective_value}')",
    "        results['solution'] = solution",
    "        results['objective_value'] = objective_value",
    "        results['status'] = status_str",
    "        stats = {}",
    "        stats['status'] = res.status",
    "        stats['message'] = res.message",
    "        stats['nit'] = res.nit",
    "        stats['crossover_nit'] = getattr(res, 'crossover_nit', None)",
    "        stats['time'] = end_time - start_time",
    "        results['stats'] = stats",
    "    else:",
    "        print('Optimization failed: ' + res.message)",
    "        results['status'] = status_str",
    "        results['message'] = res.message",
    "        results['objective_value'] = None",
    "except Exception as e:",
    "    results['status'] = 'ERROR'",
    "    results['message'] = str(e)",
    "    results['objective_value'] = None",
    "results_container['scipy_output'] = results",
]


def dvar(name, var_type="float+"):
    return {"type": "dvar", "name": name, "var_type": var_type}


def model(decls, sense="minimize", expression=None):
    return {"declarations": decls, "constraints": [],
            "objective": {"type": sense, "expression": expression or {"type": "number", "value": 0}}}


# A MILP is solved by the solve steps (ostrel/milp_steps.py), whose text the
# script carries before the tables they read
MILP_CALL = [
    "    res = milp_script_solve(c, A_ub, b_ub, A_eq, b_eq, bounds, integrality, milp_statement_rows, "
    "milp_statement_sites, milp_default_m, milp_big_m, milp_strict_rows, sense, objective_offset)",
]


def solve_block(extra=""):
    if "integrality" in extra:
        # the table of the statements of the rows, here none
        with open(milp_steps.__file__) as f:
            steps = f.read().rstrip("\n").split("\n")
        lines = [""] + steps + ["milp_statement_rows = []", "milp_statement_sites = []", "milp_default_m = []",
                                "milp_big_m = 1000000.0", "milp_strict_rows = []"] + SOLVE_BLOCK[:4] + MILP_CALL + SOLVE_BLOCK[7:]
        retry = extra + ", options={'presolve': False}"
    else:
        lines = SOLVE_BLOCK
        retry = extra + ", options={'presolve': False}"
    return [line.replace("{extra}", extra).replace("{retry}", retry) for line in lines]


# ---- facade


def test_facade_offers_the_modules_own_classes():
    assert lp_codegen.SciPyCSCCodeGenerator is sparse.SciPyCSCCodeGenerator
    assert lp_codegen.LpCodeGeneratorBase is lp_codegen_base.LpCodeGeneratorBase is sparse.LpCodeGeneratorBase
    assert lp_codegen.ModelError is model_error.ModelError is sparse.ModelError
    assert lp_codegen.__all__ == ["LpCodeGenerator", "SciPyCSCCodeGenerator", "LpCodeGeneratorBase", "ModelError"]
    namespace = {}
    exec("from ostrel.lp_codegen import *", namespace)
    assert sorted(k for k in namespace if k != "__builtins__") == sorted(lp_codegen.__all__)
    assert lp_codegen.logger.name == "ostrel.lp_codegen"


@pytest.mark.parametrize("args,kwargs", [
    (({"declarations": []},), {}),
    (({"declarations": []}, {"n": 1}, "csc"), {}),
    ((), {"ast": {"declarations": []}, "data_dict": {"n": 1}, "mode": "csc"}),
])
def test_facade_hands_out_the_sparse_generator(args, kwargs):
    data = (list(args[1:2]) or [kwargs.get("data_dict")])[0]
    before = dict(data) if data else None
    gen = LpCodeGenerator(*args, **kwargs)
    assert type(gen) is SciPyCSCCodeGenerator
    assert isinstance(gen, LpCodeGeneratorBase) and not isinstance(gen, LpCodeGenerator)
    assert gen.data_dict == (before or {})
    if data:
        assert data == before
    assert LpCodeGenerator(*args, **kwargs) is not gen
    assert LpCodeGenerator.__new__(object, {"declarations": []}).ast == {"declarations": []}


@pytest.mark.parametrize("mode,text", [
    ("CSC", "Unknown mode: CSC"), (" csc", "Unknown mode:  csc"), (None, "Unknown mode: None"),
    ("", "Unknown mode: "), (3, "Unknown mode: 3")])
def test_facade_refuses_other_modes(mode, text):
    with pytest.raises(ValueError) as err:
        LpCodeGenerator("not a tree", None, mode)  # the mode is tested first
    assert str(err.value) == text


def test_facade_argument_errors():
    with pytest.raises(TypeError):
        LpCodeGenerator({}, None, "csc", 4)
    with pytest.raises(TypeError):
        LpCodeGenerator(data_dict={})
    with pytest.raises(TypeError):
        LpCodeGenerator([], None)


def test_module_constants_and_loggers():
    assert sparse.BIG_M_DEFAULT == 1e6 and sparse.BOOL_EPS == 1e-6
    assert isinstance(sparse.logger, logging.Logger) and sparse.logger.name == "ostrel.lp_codegen_sparse"
    assert sparse.logger.level == logging.NOTSET
    assert sparse.TupleBank.__module__ == "ostrel.tuple_bank"
    gen = SciPyCSCCodeGenerator({})
    assert gen.logger is logging.getLogger("SciPyCSCCodeGenerator") and gen.logger.level == logging.INFO
    mine = logging.getLogger("mine")
    mine.setLevel(logging.WARNING)
    assert SciPyCSCCodeGenerator({}, None, mine).logger is mine and mine.level == logging.WARNING


# ---- construction and line buffer


def test_construction_state():
    caller = {"q": 1}
    tree = {"declarations": [{"type": "parameter_inline", "name": "p", "value": 5},
                             {"type": "parameter_inline", "name": "p", "value": 6},
                             {"type": "parameter_inline", "name": "q", "value": 7},
                             {"type": "parameter_inline_indexed", "name": "a", "value": [1]}]}
    gen = SciPyCSCCodeGenerator(tree, caller)
    assert gen.data_dict == {"q": 1, "p": 5} and caller == {"q": 1}
    assert gen.ast is not None and gen.results_varname == "results" and gen.indent_level == 0
    assert gen.var_names == [] and gen.var_indices == {} and gen.bounds == [] and gen.c == []
    assert gen.obj_const_offset == 0.0 and gen.scipy_code_lines == []
    for field in ("integrality", "tuple_types", "aux_created", "_allow_symbolic_bool", "_collected_lbs",
                  "_collected_ubs", "_impl_counter", "_expr_evaluator"):
        assert not hasattr(gen, field), field
    with pytest.raises(TypeError, match="ast"):
        SciPyCSCCodeGenerator([])
    with pytest.raises(TypeError, match="data_dict"):
        SciPyCSCCodeGenerator({}, [])
    with pytest.raises(KeyError):
        SciPyCSCCodeGenerator({"declarations": [{"type": "parameter_inline", "name": "r"}]})


def test_add_code_line():
    gen = SciPyCSCCodeGenerator({})
    gen.indent_level = 2
    gen._add_code_line("# x")
    assert gen._indent() == " " * 8
    with pytest.raises(TypeError, match="line"):
        gen._add_code_line(3)
    assert gen.scipy_code_lines == ["        # x"]


# ---- the script


def test_golden_frame_for_scalar_variables():
    tree = model([dvar("x"), dvar("y_1", "boolean"), {"type": "dexpr"}, {"type": "set_declaration", "name": "S"}],
                 sense="maximize")
    script = LpCodeGenerator(tree).generate_code()
    lines = script.split("\n")
    assert lines[:10] == HEADER + ["sense = 'maximize'", ""]
    start = lines.index("# Build LP vectors/matrices")
    assert lines[start + 1:start + 3] == ["# Variable definitions", "# Alias: y['1']"]
    tail = lines[lines.index("var_names = ['x', 'y_1']"):]
    assert tail == ["var_names = ['x', 'y_1']", "bounds = [[0, None], [0, 1]]", "integrality = [0, 1]"] + \
        solve_block(", integrality=integrality")
    assert not script.endswith("\n")
    # the placeholders left the body: each name is assigned once
    assert sum(line.startswith("var_names = ") for line in lines) == 1


def test_variable_section_lines_and_aliases():
    names = ["x", "x_1_2", "flow_a_b", "my_var", "_tmp", "x_", "x_1.5", "x_-1", "x__", "x__1", "q_\u00e91"]
    gen = SciPyCSCCodeGenerator(model([dvar(n, "float") for n in names] + [
        {"type": "tuple_type", "name": "E", "fields": [{"name": "a"}]},
        {"type": "tuple_type", "name": "E", "fields": [{"name": "b"}]}]))
    gen._build_variables()
    assert gen.scipy_code_lines == [
        "# Variable definitions",
        "var_names = " + repr(names),
        "# Alias: x['1_2']", "# Alias: flow['a_b']", "# Alias: my['var']", "# Alias: x['_1']",
        "# Alias: q['\u00e91']",
        "bounds = " + repr([[None, None]] * len(names)),
        "integrality = " + repr([0] * len(names)),
    ]
    assert gen.tuple_types == {"E": [{"name": "b"}]}
    assert gen.var_indices == {n: i for i, n in enumerate(names)}


def test_variable_section_refuses_unknown_declarations():
    with pytest.raises(ModelError, match="^Semantic Error: Unsupported declaration type: constraint$"):
        SciPyCSCCodeGenerator(model([{"type": "constraint", "name": "c"}]))._build_variables()
    with pytest.raises(KeyError):
        SciPyCSCCodeGenerator(model([{"name": "no type"}]))._build_variables()
    with pytest.raises(KeyError):
        SciPyCSCCodeGenerator({})._build_variables()


def test_one_key_one_column():
    with pytest.raises(ModelError, match="Duplicate variable key 'x'"):
        SciPyCSCCodeGenerator(model([dvar("x"), dvar("x", "int")])).generate_code()


# Elements whose flattened keys meet another element's (of the same
# declaration or another one; big declarations enter the column table
# without a look-up per key) are columns of their own: the later one takes
# its bracketed key. The objective weighs the two apart, so columns that
# were merged would give another optimum.
SHARED_KEYS = [
    # x["a_b"]["c"] and x["a"]["b_c"]: 1 + 10 + 2*10 + 2*2
    ('{string} A = {"a_b", "a"}; {string} B = {"c", "b_c"}; float w[A] = [1, 2]; dvar float+ x[A][B];\n'
     "maximize sum(a in A, b in B) w[a] * x[a][b];\n"
     "subject to { forall(a in A, b in B) x[a][b] <= 10; forall(a in A : a == \"a_b\") x[a][first(B)] <= 1;\n"
     '  forall(a in A, b in B : a == "a" && b == "b_c") x[a][b] <= 2; x["a"]["b_c"] + x["a_b"]["c"] >= 3; }',
     35, {"x_a_b_c": 1, "x[('a', 'b_c')]": 2}),
    # x[1][1] and x_1[1]; x[1][2] and x_1[2] (x_1 is big: a block without look-ups)
    ("dvar float+ x[1..10][1..10]; dvar float+ x_1[1..100];\n"
     "minimize sum(i in 1..10, j in 1..10) x[i][j] + 2 * sum(k in 1..100) x_1[k];\n"
     "subject to { x[1][1] >= 3; x_1[1] >= 4; x[1][1] + x_1[1] <= 7; x_1[2] >= 1; }",
     3 + 8 + 2, {"x_1_1": 3, "x_1[(1,)]": 4, "x_1_2": 0, "x_1[(2,)]": 1}),
    ("dvar float+ x_1[1..100]; dvar float+ x[1..10][1..10];\n"
     "minimize sum(i in 1..10, j in 1..10) x[i][j] + 2 * sum(k in 1..100) x_1[k];\n"
     "subject to { x[1][1] >= 3; x_1[1] >= 4; x[1][1] + x_1[1] <= 7; }",
     3 + 8, {"x_1_1": 4, "x[(1, 1)]": 3}),
    ("dvar float+ x_5_5; dvar float+ x[1..10][1..10];\n"
     "minimize x_5_5 + 2 * sum(i in 1..10, j in 1..10) x[i][j]; subject to { x_5_5 >= 1; x[5][5] >= 2; }",
     5, {"x_5_5": 1, "x[(5, 5)]": 2}),
    ("dvar float+ x_1_2[1..100]; dvar float+ x[1..10][1..10][1..10];\n"
     "minimize sum(k in 1..100) x_1_2[k] + 2 * sum(i, j, k in 1..10) x[i][j][k];\n"
     "subject to { x_1_2[1] >= 1; forall(k in 1..2) x[1][2][k] >= k; }",
     7, {"x_1_2_1": 1, "x[(1, 2, 1)]": 1, "x[(1, 2, 2)]": 2}),
]


@pytest.mark.parametrize("text,optimum,values", SHARED_KEYS)
def test_elements_whose_keys_meet_are_columns_of_their_own(tmp_path, text, optimum, values):
    from model_files import script_optimal
    import ostrel
    path = tmp_path / "m.mod"
    path.write_text(text)
    result = ostrel.solve(str(path))
    assert result["objective_value"] == pytest.approx(optimum)
    assert script_optimal(text) == pytest.approx(optimum)
    for name, value in values.items():
        assert result["solution"][name] == pytest.approx(value), name


def test_a_declaration_that_takes_a_taken_key_alone_is_refused():
    # a plain name has no index values to tell it apart
    from ostrel.ostrel_core import OPLCompiler, OPLError
    with pytest.raises(OPLError, match=re.escape("Duplicate variable key 'x_5_5': declared by 'x_5_5' and by 'x'")):
        OPLCompiler().compile_model("dvar float x[1..10][1..10]; dvar float x_5_5; minimize 0;")


@pytest.mark.parametrize("where", ["maximize x[\"a\"][\"b_c\"];\nsubject to { x[\"a_b\"][\"c\"] <= 0.5; }",
                                   "maximize sum(i in A) x[i][\"c\"];\nsubject to { x[\"a\"][\"b_c\"] <= 0.5; }"])
def test_an_element_outside_the_domain_is_refused_even_when_its_key_is_another_elements(where):
    # x["a"]["b_c"] flattens to the key of x["a_b"]["c"]; "a" is no member of A
    from ostrel.ostrel_core import OPLCompiler, OPLError
    text = '{string} A = {"a_b"}; {string} B = {"c"}; dvar float x[A][B] in 0..1;\n' + where
    with pytest.raises(OPLError, match=re.escape('Index ["a", "b_c"] for \'x\' is out of declared domain')):
        OPLCompiler().compile_model(text)


def test_declarations_with_related_names_keep_their_columns(tmp_path):
    # x_1[200..300] shares no key with x[1..10][1..10]: both are big
    # enough to go without a look-up per key only when that is safe
    import ostrel
    path = tmp_path / "m.mod"
    path.write_text("dvar float+ x[1..10][1..10]; dvar float+ x_1[200..300]; dvar float+ y[1..100];\n"
                    "minimize sum(i in 1..10, j in 1..10) x[i][j] + sum(k in 200..300) x_1[k] + sum(k in 1..100) y[k];\n"
                    "subject to { x[1][2] >= 3; x_1[200] >= 4; forall(k in 1..100) y[k] >= k; }")
    result = ostrel.solve(str(path))
    assert result["objective_value"] == pytest.approx(5057)
    assert result["solution"]["x_1_2"] == pytest.approx(3) and result["solution"]["x_1_200"] == pytest.approx(4)
    assert len(result["solution"]) == 301


def test_model_text_cannot_break_out_of_literals_or_comments():
    sense = "max'imize\nimport os"
    names = ["a\nimport os_1", "b'\"_2"]
    script = LpCodeGenerator(model([dvar(n) for n in names], sense=sense)).generate_code()
    compile(script, "<generated>", "exec")
    assert f"sense = {sense!r}" in script.split("\n")
    assert "import os" not in [line.strip() for line in script.split("\n")]
    namespace = {}
    exec(script, namespace)
    assert namespace["var_names"] == names


def test_placeholder_lines_are_moved_by_position():
    gen = SciPyCSCCodeGenerator(model([dvar("x")]))
    # a line that bears a placeholder's name, written before the variable section
    gen._add_code_line("    bounds = [1, 2]")
    script = gen.generate_code()
    lines = script.split("\n")
    assert lines[0] == "    bounds = [1, 2]"
    assert lines.index("bounds = [[0, None]]") > lines.index("var_names = ['x']")


def test_second_generation_is_refused():
    gen = SciPyCSCCodeGenerator(model([dvar("x")]))
    gen.generate_code()
    with pytest.raises(Exception, match="already called"):
        gen.generate_code()


def test_results_name_must_be_a_plain_free_name():
    gen = SciPyCSCCodeGenerator(model([dvar("x")]))
    gen.results_varname = "r; import os"
    with pytest.raises(ValueError):
        gen.generate_code()
    gen = SciPyCSCCodeGenerator(model([dvar("x")]))
    gen.results_varname = "out"
    lines = gen.generate_code().split("\n")
    assert "out = {}" in lines and lines[-1] == "results_container['scipy_output'] = out"


def test_no_variable_block_never_hides_a_failing_objective():
    tree = model([], expression={"type": "name", "value": "undeclared"})
    with pytest.raises((ModelError, NotImplementedError)):
        SciPyCSCCodeGenerator(tree).generate_code()


# ---- the solve and results block, run with SciPy


def run_block(c, bounds, integrality=None, sense="minimize", offset=0.0, b_ub=(), A_ub=None, container=True):
    np = pytest.importorskip("numpy")
    pytest.importorskip("scipy")
    tree = model([dvar(f"x{i}", "int" if integrality and integrality[i] else "float") for i in range(len(c))])
    script = SciPyCSCCodeGenerator(tree).generate_code()
    lines = script.split("\n")
    block = "\n".join(lines[lines.index("results = {}") - 1:])
    ns = {"time": __import__("time"), "linprog": __import__("scipy.optimize").optimize.linprog, "np": np,
          "c": list(c), "objective_offset": offset, "sense": sense, "A_eq": None, "b_eq": [],
          "A_ub": A_ub, "b_ub": list(b_ub), "var_names": [f"x{i}" for i in range(len(c))], "bounds": bounds,
          "integrality": integrality or [0] * len(c), "milp_statement_rows": [], "milp_statement_sites": [],
          "milp_default_m": [], "milp_big_m": 1e6, "milp_strict_rows": []}
    with open(milp_steps.__file__) as f:
        exec(f.read(), ns)  # the steps the script carries before the block
    if container:
        ns["results_container"] = {}
    exec(block, ns)
    return ns["results_container"]["scipy_output"], block


def test_solve_block_maximise_with_offset_and_tiny_values():
    # maximize 3x + 2 with x <= 4: the solver sees -3x
    out, block = run_block([-3.0, 0.0], [[0, 4], [5e-9, 5e-9]], sense="maximize", offset=2.0)
    assert out["status"] == "OPTIMAL" and out["objective_value"] == pytest.approx(14.0)
    assert set(out["solution"]) == {"x0", "x1"} and out["solution"]["x1"] == pytest.approx(5e-9)
    assert set(out["stats"]) == {"status", "message", "nit", "crossover_nit", "time"}
    assert "integrality=integrality" not in block


def test_solve_block_with_integer_columns_passes_integrality():
    out, block = run_block([-1.0], [[0, 2.5]], integrality=[1])
    assert "res = milp_script_solve(" in block
    assert out["status"] == "OPTIMAL" and out["objective_value"] == pytest.approx(-2.0)


def test_solve_block_infeasible_unbounded_and_error():
    scipy_sparse = pytest.importorskip("scipy.sparse")
    out, _ = run_block([1.0], [[0, None]], A_ub=scipy_sparse.csr_matrix([[-1.0]]), b_ub=[-5.0])
    assert out["objective_value"] == pytest.approx(5.0)
    out, _ = run_block([1.0], [[2, 1]])
    assert out["status"] == "INFEASIBLE" and out["objective_value"] is None
    assert "message" in out and "solution" not in out and "stats" not in out
    out, _ = run_block([-1.0], [[0, None]])
    assert out["status"] == "UNBOUNDED"
    out, _ = run_block([1.0, 2.0], [[0, 1]] * 3)  # inconsistent dimensions
    assert out["status"] == "ERROR" and out["objective_value"] is None and out["message"]
    # HiGHS refuses a coefficient it cannot take: linprog's status 2, but no
    # proof of infeasibility
    out, _ = run_block([1.0], [[0, None]], A_ub=scipy_sparse.csr_matrix([[-1e16]]), b_ub=[-1e16])
    assert out["status"] == "ERROR" and out["objective_value"] is None and "Model error" in out["message"]


def test_whole_script_runs_with_and_without_a_results_container():
    pytest.importorskip("scipy")
    script = LpCodeGenerator(model([dvar("x"), dvar("b", "boolean")])).generate_code()
    container = {}
    exec(script, {"results_container": container})
    assert container["scipy_output"]["status"] == "OPTIMAL"
    ns = {}
    exec(script, ns)
    assert ns["results_container"]["scipy_output"]["solution"] == {"x": 0.0, "b": 0.0}


# ---- whole models, solved by the generated script


def num(v):
    return {"type": "number", "value": v}


def ref(var):
    return {"type": "name", "value": var}


def at(var, *names):
    return {"type": "indexed_name", "name": var,
            "dimensions": [{"type": "name_reference_index", "name": n} for n in names]}


def upto(var, end):
    return {"iterator": var, "range": {"type": "range_specifier", "start": num(1), "end": end}}


def solve(tree, data=None):
    pytest.importorskip("scipy")
    script = LpCodeGenerator(tree, data).generate_code()
    namespace = {}
    exec(script, namespace)
    return namespace["results_container"]["scipy_output"], script


def test_dependent_sum_inside_forall_solves():
    # maximize sum(i in 1..n) x[i] + 2  s.t.  forall(i in 1..n) sum(j in 1..i) x[j] <= i
    tree = {"declarations": [{"type": "parameter_external", "name": "n"},
                             {"type": "dvar_indexed", "name": "x", "var_type": "float+",
                              "dimensions": [{"type": "range_index", "start": num(1), "end": ref("n")}]}],
            "objective": {"type": "maximize", "expression": {
                "type": "binop", "op": "+", "right": num(2),
                "left": {"type": "sum", "iterators": [upto("i", ref("n"))], "expression": at("x", "i")}}},
            "constraints": [{"type": "forall_constraint", "iterators": [upto("i", ref("n"))], "constraint": {
                "type": "constraint", "op": "<=", "right": ref("i"),
                "left": {"type": "sum", "iterators": [upto("j", ref("i"))], "expression": at("x", "j")}}}]}
    out, script = solve(tree, {"n": 3})
    assert out["status"] == "OPTIMAL" and out["objective_value"] == pytest.approx(5.0)
    assert list(out["solution"]) == ["x_1", "x_2", "x_3"]
    assert "# Alias: x['3']" in script.split("\n")


@pytest.mark.parametrize("constraints,status,value", [
    ([], "OPTIMAL", 7.0),
    ([{"type": "constraint", "op": "<=", "left": num(2), "right": num(1)}], "INFEASIBLE", None),
    ([{"type": "constraint", "op": "==", "left": num(1), "right": num(1)}], "OPTIMAL", 7.0),
])
def test_model_without_columns_is_decided_at_generation(constraints, status, value):
    tree = {"declarations": [], "constraints": constraints, "objective": {"type": "maximize", "expression": num(7)}}
    out, script = solve(tree)
    assert out == {"status": status, "objective_value": value, "solution": {}}
    assert "linprog(" not in script.split("# No decision variables")[1]


def test_tuple_set_columns_share_one_key_spelling():
    field = {"type": "field_access", "base": {"type": "name", "value": "a", "sem_type": "Arc"}, "field": "cost"}
    over_arcs = [{"iterator": "a", "range": {"type": "named_set", "name": "Arcs"}}]
    tree = {"declarations": [{"type": "tuple_type", "name": "Arc",
                              "fields": [{"name": "o"}, {"name": "d"}, {"name": "cost"}]},
                             {"type": "set_of_tuples", "name": "Arcs", "tuple_type": "Arc"},
                             {"type": "dvar_indexed", "name": "f", "var_type": "float+",
                              "dimensions": [{"type": "named_set_dimension", "name": "Arcs"}]}],
            "objective": {"type": "minimize", "expression": {
                "type": "sum", "iterators": over_arcs,
                "expression": {"type": "binop", "op": "*", "left": field, "right": at("f", "a")}}},
            "constraints": [{"type": "constraint", "op": ">=", "right": num(4),
                             "left": {"type": "sum", "iterators": over_arcs, "expression": at("f", "a")}}]}
    # the member's cost 1.0 is an integral double: keys, references and the evaluator agree on 1
    out, _ = solve(tree, {"Arcs": [["a", "b", 3], ["a", "c", 1.0]]})
    assert out["status"] == "OPTIMAL" and out["objective_value"] == pytest.approx(4.0)
    assert out["solution"] == {"f[('a', 'b', 3)]": 0.0, "f[('a', 'c', 1)]": 4.0}


LOGGING_PROBE = """
import logging, sys
if sys.argv[1] == "configured":
    logging.basicConfig()
import ostrel.lp_codegen_sparse as sparse
from ostrel.lp_codegen_sparse import SciPyCSCCodeGenerator
SciPyCSCCodeGenerator({})
SciPyCSCCodeGenerator({})
for lg in (sparse.logger, logging.getLogger("SciPyCSCCodeGenerator")):
    print(lg.level, [(type(h).__name__, h.level, h.formatter._fmt, h.stream is sys.stderr) for h in lg.handlers])
"""


@pytest.mark.parametrize("setup,expected", [
    ("bare", ["0 [('StreamHandler', 10, '[%(levelname)s] %(name)s: %(message)s', True)]",
              "20 [('StreamHandler', 0, '[%(levelname)s] %(name)s: %(message)s', True)]"]),
    ("configured", ["0 []", "20 []"]),
])
def test_loggers_get_a_handler_only_when_none_is_reachable(setup, expected):
    import os
    import subprocess
    import sys
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    out = subprocess.run([sys.executable, "-c", LOGGING_PROBE, setup], capture_output=True, text=True, env=env,
                         cwd="/", check=True).stdout
    assert out.split("\n")[:2] == expected
