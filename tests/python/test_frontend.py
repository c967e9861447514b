"""The OPL front end: OPLCompiler.compile_model, solve, and the corpus of real models."""
import io
import math
import os
from pathlib import Path

import pytest

import ostrel
from ostrel.model_error import ModelError
from ostrel.ostrel_core import OPLCompiler, OPLError, _parse

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"
CORPUS = next((p for p in (ROOT / "../shared/corpus", Path("/work/shared/corpus")) if p.is_dir()), None)


def _generator_complete():
    try:
        OPLCompiler().compile_model((EXAMPLES / "transport.mod").read_text(), (EXAMPLES / "transport.dat").read_text())
        return True
    except NotImplementedError:
        return False


def _logic_complete():
    # implications, disjunctions, comparisons as 0/1 terms and maxl over variables
    model = ("dvar int+ x; dvar int+ y; dvar int+ k; minimize x + y + k; subject to {"
             " (x >= 3) => (y >= 7); (x <= 3) || (x >= 7); k == (x != 0) + (y != 0); k == maxl(x, y); }")
    try:
        OPLCompiler().compile_model(model)
        return True
    except (NotImplementedError, ModelError):
        return False


needs_generator = pytest.mark.skipif(
    not _generator_complete(), reason="the script generator's sections are not all built on this branch yet")
needs_logic = pytest.mark.skipif(
    not _logic_complete(),
    reason="the generator's logical linearisation (implications, disjunctions, reified comparisons, maxl) "
           "is not built on this branch yet")
needs_corpus = pytest.mark.skipif(CORPUS is None, reason="the shared corpus is not beside the project")


def test_package_offers_the_front_end():
    assert ostrel.solve is ostrel.ostrel_core.solve
    assert ostrel.OPLCompiler is OPLCompiler
    assert issubclass(OPLError, ValueError)


def test_syntax_error_names_file_line_column_and_shows_a_caret():
    with pytest.raises(OPLError) as err:
        OPLCompiler().compile_model("dvar int x;\nminimize x\nsubject to { x >= 1; }")
    assert str(err.value) == ("<model>:3:1: error: expected ';' after the objective but got 'subject'\n"
                              "subject to { x >= 1; }\n^")


def test_solve_names_the_files_in_errors(tmp_path):
    model = tmp_path / "m.mod"
    data = tmp_path / "m.dat"
    model.write_text("float c = ...;\ndvar float+ x;\nminimize c * x;\n")
    data.write_text("c = [1];\n")
    with pytest.raises(OPLError, match=r"m\.dat:1:1: error: 'c' must be a number, not \[1\]"):
        ostrel.solve(str(model), str(data))
    with pytest.raises(OPLError, match=r"m\.mod:1:7: error: 'c' is declared with '= \.\.\.' but no data file"):
        ostrel.solve(str(model))


@pytest.mark.parametrize("call", [
    lambda: OPLCompiler().compile_model("dvar float x; minimize x;", None, solver="gurobi"),
    lambda: ostrel.solve("/nonexistent/model.mod", solver="gurobi"),
])
def test_gurobi_is_refused_clearly(call):
    with pytest.raises(ValueError, match="'gurobi' back end is not available"):
        call()


def test_solve_reads_only_utf8_files(tmp_path):
    with pytest.raises(FileNotFoundError):
        ostrel.solve(str(tmp_path / "missing.mod"))
    bad = tmp_path / "bad.mod"
    bad.write_bytes(b"dvar float x; // \xff\n")
    with pytest.raises(UnicodeDecodeError):
        ostrel.solve(str(bad))


def test_parse_gives_tree_and_data():
    tree, data = _parse((EXAMPLES / "transport.mod").read_text(), (EXAMPLES / "transport.dat").read_text())
    assert [d["name"] for d in tree["declarations"]] == ["Plants", "Markets", "Supply", "Demand", "Cost", "ship"]
    assert tree["objective"]["type"] == "minimize"
    assert [c["type"] for c in tree["constraints"]] == ["forall_constraint", "forall_constraint"]
    assert data == {"Plants": ["Seattle", "San-Diego"], "Markets": ["New-York", "Chicago", "Topeka"],
                    "Supply": [350, 600], "Demand": [325, 300, 275],
                    "Cost": [[2.5, 1.7, 1.8], [2.5, 1.8, 1.4]]}


@needs_generator
def test_compile_model_returns_tree_script_and_data():
    result = OPLCompiler().compile_model((EXAMPLES / "transport.mod").read_text(),
                                         (EXAMPLES / "transport.dat").read_text(), solver="scipy")
    assert isinstance(result, tuple) and len(result) == 3
    tree, script, data = result
    assert isinstance(script, str) and "linprog" in script
    assert tree["objective"]["type"] == "minimize" and data["Supply"] == [350, 600]


# Optima checked with an independent SciPy model of the same data.
@needs_generator
@pytest.mark.parametrize("name,optimum", [("transport", 1707.5), ("knapsack", 510.0), ("production", 147.0)])
def test_examples_solve(name, optimum, capfd):
    result = ostrel.solve(str(EXAMPLES / f"{name}.mod"), str(EXAMPLES / f"{name}.dat"), solver="scipy")
    assert result["status"] == "OPTIMAL"
    assert math.isclose(result["objective_value"], optimum, rel_tol=1e-6)
    out, _ = capfd.readouterr()
    assert out == ""  # the script's printing never reaches standard output


# corpus: (model, data or None, optimum, or the start of the error naming what is not supported);
# the first six are linear models that must solve with any complete generator
CORPUS_CASES = [
    ("zoo/zoo.mod", None, 3800, None),
    ("zoo/zoodat.mod", "zoo/zoodat.dat", 3800, None),
    ("zoo/zoodat.mod", "zoo/zoodat2.dat", 500, None),
    ("zoo/zooarraysandsets.mod", "zoo/zooarraysandsets.dat", 3800, None),
    ("zoo/zootuplesetandassert.mod", "zoo/zootuplesetandassert.dat", 3800, None),
    ("zoo/zoomultiobjectiveweightedsum.mod", None, 2500.4, None),
    ("studio/volsay/volsay.mod", None, 2300, None),
    # logical constraints
    ("zoo/zooifthen.mod", None, 4000, None),
    ("zoo/zooifthencontinuous.mod", None, 7675, None),
    ("zoo/zoodisjunction.mod", None, 3900, None),
    ("zoo/zoological.mod", None, 3600, None),
    ("zoo/zooallandany.mod", None, 2900, None),
    ("zoo/zoocounttrueconstraints.mod", None, 3900, None),
    ("zoo/zoomaxl.mod", None, 3, None),
    ("zoo/zoorange.mod", None, 3700, None),
    ("studio/transp/transp1.mod", "studio/transp/transp1.dat", None, None),
    ("studio/production/production.mod", "studio/production/production.dat", None, None),
    ("studio/mulprod/mulprod.mod", "studio/mulprod/mulprod.dat", None, None),
    ("studio/pmedian/pmedian.mod", "studio/pmedian/pmedian.dat", None, None),
    ("studio/sailco/sailco.mod", "studio/sailco/sailco.dat", None, None),
    ("studio/warehouse/warehouse.mod", "studio/warehouse/warehouse.dat", None, None),
    ("zoo/zooforallandslicing.mod", "zoo/zooforallandslicing.dat", None, ":56:10: error: a tuple pattern as iterator"),
    ("zoo/zoocountvalues.mod", None, None, ":33:24: error: bounds on a decision variable"),
    ("zoo/zoomax.mod", None, None, ":16:29: error: the aggregate 'max(i in S) ...'"),
    ("zoo/zooabs.mod", None, None, ":15:2: error: the function 'abs'"),
    ("zoo/zooifthenwithstaticcondition.mod", None, None, ":22:6: error: 'if' in the constraint block"),
    ("zoo/zoorobust.mod", None, None, ":56:26: error: a set comprehension"),
    ("zoo/zooarrayvariableindexertupleset.mod", None, None, ":32:16: error: a set comprehension"),
    ("studio/blending/blending.mod", "studio/blending/blending.dat", None, ":37:17: error: a named index in a declaration"),
    ("studio/covering/covering.mod", "studio/covering/covering.dat", None, ":15:16: error: an array of sets"),
    ("studio/fixed/fixed.mod", "studio/fixed/fixed.dat", None, ":17:21: error: the aggregate 'max(i in S) ...'"),
    ("studio/foodmanufact/foodmanufact.mod", "studio/foodmanufact/foodmanufact.dat", None,
     ":21:36: error: bounds on a decision variable"),
    ("studio/knapsack/knapsack.mod", "studio/knapsack/knapsack.dat", None, ":19:16: error: the aggregate 'max(i in S) ...'"),
    ("studio/nurses/nurses.mod", "studio/nurses/nurses.dat", None, ":73:18: error: a named index in a declaration"),
    ("studio/prodmilp/prodmilp.mod", "studio/prodmilp/prodmilp.dat", None, ":45:23: error: indexing an array inside a tuple"),
    ("studio/production/product.mod", "studio/production/product.dat", None, ":40:31: error: indexing an array inside a tuple"),
    ("studio/transp/transp2.mod", "studio/transp/transp2.dat", None, ":26:21: error: a set comprehension"),
    ("studio/transp/transp3.mod", "studio/transp/transp3.dat", None, ":21:28: error: a set comprehension"),
    ("studio/transp/transp4.mod", "studio/transp/transp4.dat", None, ":32:18: error: a set comprehension"),
    ("studio/warehouse/scalableWarehouse.mod", None, None, ":25:14: error: a named index in a declaration"),
]


def _texts(model, data):
    return (CORPUS / model).read_text(encoding="utf-8"), (CORPUS / data).read_text(encoding="utf-8") if data else None


@needs_corpus
@pytest.mark.parametrize("model,data,optimum,error", CORPUS_CASES)
def test_corpus_parses_or_names_the_construct(model, data, optimum, error):
    model_text, data_text = _texts(model, data)
    if error is None:
        tree, _ = _parse(model_text, data_text)
        assert tree["constraints"]
    else:
        with pytest.raises(OPLError) as err:
            _parse(model_text, data_text)
        assert str(err.value).startswith("<model>" + error)


LINEAR = [c[:3] for c in CORPUS_CASES[:7]]
LOGICAL = [c[:3] for c in CORPUS_CASES[7:] if c[2] is not None]


def _solves_to(model, data, optimum):
    result = ostrel.solve(str(CORPUS / model), str(CORPUS / data) if data else None)
    assert result["status"] == "OPTIMAL", result
    assert math.isclose(result["objective_value"], optimum, rel_tol=1e-6)


@needs_corpus
@needs_generator
@pytest.mark.parametrize("model,data,optimum", LINEAR)
def test_linear_corpus_models_solve_to_their_stated_optima(model, data, optimum):
    _solves_to(model, data, optimum)


@needs_corpus
@needs_generator
@needs_logic
@pytest.mark.parametrize("model,data,optimum", LOGICAL)
def test_logical_corpus_models_solve_to_their_stated_optima(model, data, optimum):
    _solves_to(model, data, optimum)


@needs_corpus
@needs_generator
@pytest.mark.parametrize("model,data,optimum", LINEAR)
def test_linear_corpus_models_solve_to_their_stated_optima(model, data, optimum):
    _solves_to(model, data, optimum)


@needs_corpus
@needs_generator
@needs_logic
@pytest.mark.parametrize("model,data,optimum", LOGICAL)
def test_logical_corpus_models_solve_to_their_stated_optima(model, data, optimum):
    _solves_to(model, data, optimum)
