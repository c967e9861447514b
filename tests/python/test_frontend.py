"""The OPL front end: OPLCompiler.compile_model, solve, and the corpus of real models."""
import math
import random
from pathlib import Path

import pytest

import ostrel
from ostrel.ostrel_core import OPLCompiler, OPLError, _parse

from corpus import CORPUS, needs_corpus

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"


def _generator_complete():
    try:
        OPLCompiler().compile_model((EXAMPLES / "transport.mod").read_text(), (EXAMPLES / "transport.dat").read_text())
        return True
    except NotImplementedError:
        return False


needs_generator = pytest.mark.skipif(
    not _generator_complete(), reason="the script generator's sections are not all built on this branch yet")


def test_package_offers_the_front_end():
    assert ostrel.solve is ostrel.ostrel_core.solve
    assert ostrel.OPLCompiler is OPLCompiler
    assert issubclass(OPLError, ValueError)


def test_syntax_error_names_file_line_column_and_shows_a_caret():
    with pytest.raises(OPLError) as err:
        OPLCompiler().compile_model("dvar int x;\nminimize x\nsubject to { x >= 1; }")
    # where the statement that lacks its ';' ends
    assert str(err.value) == ("<model>:2:11: error: expected ';' after the objective\n"
                              "minimize x\n          ^")


def test_solve_names_the_files_in_errors(tmp_path):
    model = tmp_path / "m.mod"
    data = tmp_path / "m.dat"
    model.write_text("float c = ...;\ndvar float+ x;\nminimize c * x;\n")
    data.write_text("c = [1];\n")
    with pytest.raises(OPLError, match=r"m\.dat:1:5: error: 'c' must be a number, not \[1\]"):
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


def test_files_in_windows_1252_keep_their_characters_on_both_roads(tmp_path):
    from ostrel.ostrel_cli import _export_py

    with pytest.raises(FileNotFoundError):
        ostrel.solve(str(tmp_path / "missing.mod"))
    model, data = tmp_path / "m.mod", tmp_path / "m.dat"
    model.write_bytes(b"// co\xfbts en \x80\r\n{string} Villes = ...;\r\nfloat c[Villes] = ...;\r\n"
                      b"dvar float+ x[Villes];\r\nminimize sum(v in Villes) c[v] * x[v];\r\n"
                      b"subject to { forall(v in Villes) x[v] >= 1; }\r\n")
    data.write_bytes(b'Villes = {"Qu\xe9bec", "Z\xfcrich"};\nc = [2, 3];\n')  # Latin-1 data, UTF-8-free
    solved = ostrel.solve(str(model), str(data))
    scope = {"__name__": "__main__", "results_container": {}}
    exec(compile(_export_py(str(model), str(data), "scipy"), "<script>", "exec"), scope)
    exported = scope["results_container"]["scipy_output"]
    for result in (solved, exported):
        assert result["status"] == "OPTIMAL" and result["objective_value"] == pytest.approx(5)
        assert any("Qu\u00e9bec" in k for k in result["solution"]) and any("Z\u00fcrich" in k for k in result["solution"])
    assert solved["solution"] == exported["solution"]


def test_parse_gives_tree_and_data():
    tree, data = _parse((EXAMPLES / "transport.mod").read_text(), (EXAMPLES / "transport.dat").read_text())
    assert [d["name"] for d in tree["declarations"]] == ["Plants", "Markets", "Supply", "Demand", "Cost", "ship"]
    assert tree["objective"]["type"] == "minimize"
    assert [c["type"] for c in tree["constraints"]] == ["forall_constraint", "forall_constraint"]
    assert data == {"Plants": ["Seattle", "San-Diego"], "Markets": ["New-York", "Chicago", "Topeka"],
                    "Supply": [350, 600], "Demand": [325, 300, 275],
                    "Cost": [[2.5, 1.7, 1.8], [2.5, 1.8, 1.4]]}


# Number texts as a data file may write them, in every spelling the lexer
# reads: the data hold what Python's own int() and float() make of them.
_NUMBER_TEXTS = ["0", "7", "-7", "+7", "-0", "00012", "9223372036854775807", "-9223372036854775807",
                 "9007199254740993", "1.5", ".5", "-.5", "+.25", "-0.0", "0.1", "0.30000000000000004",
                 "1.0000000000000002", "3.14159265358979323846264338327950288", "1e5", "1E-5", "2.5e+10",
                 "-2.5E-3", "1e22", "1.7976931348623157e308", "2.2250738585072014e-308", "4.9e-324",
                 "123456789012345678901234567890.0", "7e0", "0e0", "00.5e01"]


def _number_of(text):
    body = text.lstrip("+-")
    return int(text) if body.isdigit() else float(text)


@pytest.mark.parametrize("sep", [", ", ",", " ", "\n", " ,\n\t", " /* c */ ,"])
def test_data_numbers_read_as_python_reads_them(sep):
    n = len(_NUMBER_TEXTS)
    model = f"float a[1..{n}] = ...;\nfloat m[1..2][1..{n}] = ...;\n"
    row = sep.join(_NUMBER_TEXTS)
    _, data = _parse(model, f"a = [{row}];\nm = [[{row}]{sep}[{row}{sep}]];\n")
    expected = [_number_of(t) for t in _NUMBER_TEXTS]
    shown = [(type(v).__name__, repr(v)) for v in expected]
    assert [(type(v).__name__, repr(v)) for v in data["a"]] == shown
    assert [[(type(v).__name__, repr(v)) for v in r] for r in data["m"]] == [shown, shown]


# Decimals where a reader that rounds twice, or trusts one operation too far,
# gives a neighbour of the nearest double: 15, 16 and 17 digits, powers of
# ten at and past 10^22, exact halfway points between two doubles (and a
# digit either side of one), leading and trailing zeros that do not count,
# long exponents, the ends of the range and of the subnormals.
_TRICKY_DECIMALS = [
    "123456789012345.0", "0.123456789012345", "999999999999999.0", "999999999999999e22", "999999999999999e-22",
    "999999999999999e23", "123456789012345e-23", "1234567890123456.0", "12345678901234567.0", "0.1e-21",
    "1e-22", "1e22", "1e-23", "1e23", "8.5e22", "9.5e-22", "15e21", "0.15e24", "1.5e+22", "1.7e-7",
    "9007199254740993.0", "9007199254740995.0", "9007199254740993.000000000000001", "4503599627370496.5",
    "4503599627370497.5", "1.00000000000000011102230246251565404236316680908203125",
    "1.00000000000000011102230246251565404236316680908203124",
    "1.00000000000000011102230246251565404236316680908203126", "0.30000000000000004", "0.3000000000000000444",
    "2.675", "1.005", "0.1", "0.2", "0.7", "5.000000000000001", "0000000000000000000000123.456",
    "0.000000000000000000000000000001234", "1.000000000000000000000000", "123456789012345000000.0",
    "1e0001", "1E-0005", "7e-300", "1e300", "8.98846567431158e307", "1.7976931348623157e308",
    "2.2250738585072011e-308", "2.2250738585072014e-308", "5e-324",
    "2.4703282292062328e-324", "0.5e-323",
]


def test_numbers_in_many_written_forms_read_as_float_reads_them():
    rng = random.Random(67)
    texts = list(_TRICKY_DECIMALS)
    # and seeded ones about the road of one rounded operation: up to 17
    # digits, the point anywhere, exponents either side of 22
    for _ in range(2000):
        digits = "".join(rng.choice("0123456789") for _ in range(rng.randint(1, 17)))
        point = rng.randint(0, len(digits))
        text = (digits[:point] or "0") + "." + digits[point:]
        if rng.random() < 0.6:
            text += rng.choice("eE") + rng.choice(["", "+", "-"]) + str(rng.randint(0, 26))
        texts.append(rng.choice(["", "-"]) + text)
    n = len(texts)
    model = f"float a[1..{n}] = ...;\n"
    expected = [float(t).hex() for t in texts]
    # read item by item, and token by token (a comment before each comma)
    for sep in (", ", " /* c */ ,"):
        _, data = _parse(model, f"a = [{sep.join(texts)}];\n")
        got = [float(v).hex() for v in data["a"]]
        assert [(t, g) for t, g, e in zip(texts, got, expected) if g != e] == []


# Sets as data files write them. The data hold the same members whether
# the text is read on the plain road or token by token (a comment in each
# tuple and before each comma forces the latter), and a repeated member is
# dropped, the first one kept in its place.
_SET_CASES = [
    ("tuple t { int a; float b; string c; } {t} S = ...;", 'S = {<1, 2, "x">, <-3, 2.5e1, y>, <+4 -0.5 "">};',
     [(1, 2, "x"), (-3, 25.0, "y"), (4, -0.5, "")]),
    ("tuple t { int a; float b; int c; } {t} S = ...;", "S = {<1, infinity, maxint>,\n\t<2,.5,3,>\n<3\n,4\n,5>};",
     [(1, math.inf, 2147483647), (2, 0.5, 3), (3, 4, 5)]),
    # repeats, in any order; 5 and 5.0 are one value
    ("tuple t { int a; float b; } {t} S = ...;", "S = {<2, 1>, <1, 5>, <2, 1>, <1, 5.0>, <3, 3>};",
     [(2, 1), (1, 5), (3, 3)]),
    ("tuple t { int a; float b; } {t} S = ...;", "S = {<1, 1>, <1, 1>, <1, 2>, <2, 0>, <2, 0.0>};",
     [(1, 1), (1, 2), (2, 0)]),
    ("tuple t { int a; float b; } {t} S = ...;", "S = {<1, 1>, <1, 2>, <2, 0>};", [(1, 1), (1, 2), (2, 0)]),
    ("{float} S = ...;", "S = {0.0, -0.0, 1, 1.0, 2, 1.5, -1};", [0.0, 1, 2, 1.5, -1]),
    ("{string} S = ...;", 'S = {"b" "a" "b" c, a};', ["b", "a", "c"]),
    ("{int} S = ...;", "S = {1, 2, 3, 3};", [1, 2, 3]),
    # tuples in tuples; members holding a set are kept as given
    ("tuple t { int a; int b; } tuple u { t p; int k; } {u} S = ...;", "S = {<<1, 2>, 3>, <<1, 2> 3>, <<0, 9>, 3>};",
     [((1, 2), 3), ((0, 9), 3)]),
    ("tuple t { int a; {int} s; } {t} S = ...;", "S = {<1, {2, 3}>, <1, {2, 3}>};", [(1, (2, 3))]),
]


# Arrays over a set of tuples, as lists and keyed (#[ key: value ]#): each
# value takes the declared type (an integral float where int is declared
# becomes an int; a float field keeps an int as written).
_T = "tuple t { int a; float b; } {t} S = ...;\n"
_ARRAY_CASES = [
    (_T + "int n[S] = ...;", "S = {<1, 2>, <3, 4>};\nn = [2.0, -3];", {(1, 2): 2, (3, 4): -3}),
    (_T + "float c[S] = ...;", "S = {<1, 2>, <3, 4>};\nc = #[<3, 4>: 6.5, <1, 2>: 5]#;", {(3, 4): 6.5, (1, 2): 5}),
    (_T + "int n[S] = ...;", "S = {<1, 2>, <3, 4>};\nn = #[<1, 2>: 2.0, <3, 4.0>: 1]#;", {(1, 2): 2, (3, 4.0): 1}),
    (_T + "t r[S] = ...;", "S = {<1, 2>, <3, 4>};\nr = [<1.0, 2>, <5, 6.5>];", [(1, 2), (5, 6.5)]),
    (_T + "t r[S] = ...;", "S = {<1, 2>, <3, 4>};\nr = #[<3, 4>: <1, 2>, <1, 2>: <5.0, 6>]#;", [(5, 6), (1, 2)]),
    ("{string} N = ...; tuple e { string o; string d; } {e} E = ...; float w[E] = ...;",
     'N = {a, b};\nE = {<"a", "b">, <b, a>};\nw = #[<"b", a>: 1, <a, "b">: 2.5]#;', {("b", "a"): 1, ("a", "b"): 2.5}),
]


def _typed(v):
    if isinstance(v, dict):
        return [(_typed(k), _typed(x)) for k, x in v.items()]
    if isinstance(v, (list, tuple)):
        return [type(v).__name__] + [_typed(x) for x in v]
    return (type(v).__name__, repr(v))


def _token_by_token(data):
    return data.replace("<", "< /* c */").replace(",", " /* c */ ,")


@pytest.mark.parametrize("model,data,expected", _SET_CASES)
def test_data_sets_read_on_either_road(model, data, expected):
    for text in (data, _token_by_token(data)):
        _, got = _parse(model, text)
        assert _typed(got["S"]) == _typed(expected), text


@pytest.mark.parametrize("model,data,expected", _ARRAY_CASES)
def test_data_arrays_over_tuples_read_on_either_road(model, data, expected):
    name = data.rsplit("\n", 1)[1].split(" =")[0]
    for text in (data, _token_by_token(data)):
        _, got = _parse(model, text)
        assert _typed(got[name]) == _typed(expected), text


def _mangled(text, rng):
    chars = list(text)
    for _ in range(rng.randint(1, 5)):
        i = rng.randrange(len(chars))
        roll = rng.random()
        if roll < 0.4:
            del chars[i]
        elif roll < 0.7:
            chars.insert(i, rng.choice('{}[]()<>;:,.=+-*/|&!"#x0 \n'))
        else:
            j = rng.randrange(len(chars))
            chars[i:i] = chars[j:j + rng.randint(1, 30)]
    return "".join(chars)


@pytest.mark.parametrize("seed", range(3))
def test_mangled_models_and_data_fail_cleanly(seed):
    rng = random.Random(seed)
    pairs = [(EXAMPLES / f"{n}.mod", EXAMPLES / f"{n}.dat") for n in ("transport", "knapsack", "production")]
    for _ in range(300):
        model, data = (p.read_text() for p in rng.choice(pairs))
        if rng.random() < 0.5:
            model = _mangled(model, rng)
        else:
            data = _mangled(data, rng)
        try:
            _parse(model, data)
        except OPLError as err:
            assert ": error: " in str(err)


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


@needs_generator
def test_concurrent_solves_leave_standard_output_alone():
    import sys
    from concurrent.futures import ThreadPoolExecutor

    stdout = sys.stdout
    names = ["transport", "knapsack", "production"] * 3
    with ThreadPoolExecutor(4) as pool:
        results = list(pool.map(lambda n: ostrel.solve(str(EXAMPLES / f"{n}.mod"), str(EXAMPLES / f"{n}.dat")), names))
    assert sys.stdout is stdout
    assert [r["objective_value"] for r in results] == pytest.approx([1707.5, 510.0, 147.0] * 3)


# corpus models that solve: (model, data or None, optimum). The optima are the
# ones stated with the files, or, where none is stated, those of an independent
# SciPy model of the same data.
LINEAR = [
    ("zoo/zoo.mod", None, 3800),
    ("zoo/zoodat.mod", "zoo/zoodat.dat", 3800),
    ("zoo/zoodat.mod", "zoo/zoodat2.dat", 500),
    ("zoo/zooarraysandsets.mod", "zoo/zooarraysandsets.dat", 3800),
    ("zoo/zootuplesetandassert.mod", "zoo/zootuplesetandassert.dat", 3800),
    ("zoo/zoomultiobjectiveweightedsum.mod", None, 2500.4),
    ("zoo/zoorange.mod", None, 3700),
    ("zoo/zooforallandslicing.mod", "zoo/zooforallandslicing.dat", 3860),
    ("zoo/zooabs.mod", None, 4000),
    ("zoo/zooifthenwithstaticcondition.mod", None, 4000),
    # no optimum stated: 653.61 is that of an independent SciPy model of the same data
    ("studio/blending/blending.mod", "studio/blending/blending.dat", 653.61),
    ("studio/volsay/volsay.mod", None, 2300),
    ("studio/transp/transp1.mod", "studio/transp/transp1.dat", 199500),
    ("studio/production/production.mod", "studio/production/production.dat", 372),
    ("studio/mulprod/mulprod.mod", "studio/mulprod/mulprod.dat", 457),
    ("studio/pmedian/pmedian.mod", "studio/pmedian/pmedian.dat", 670),
    ("studio/sailco/sailco.mod", "studio/sailco/sailco.dat", 78450),
    ("studio/warehouse/warehouse.mod", "studio/warehouse/warehouse.dat", 383),
    ("zoo/zooarrayvariableindexertupleset.mod", None, 3820),
    # no optimum stated: each of these is that of an independent SciPy model of
    # the same data (milp/linprog over hand-built matrices)
    ("studio/covering/covering.mod", "studio/covering/covering.dat", 14),
    ("studio/fixed/fixed.mod", "studio/fixed/fixed.dat", 75),
    ("studio/knapsack/knapsack.mod", "studio/knapsack/knapsack.dat", 261922),
    ("studio/prodmilp/prodmilp.mod", "studio/prodmilp/prodmilp.dat", 378.333333333333),
    ("studio/production/product.mod", "studio/production/product.dat", 372),
    ("studio/transp/transp2.mod", "studio/transp/transp2.dat", 199500),
    ("studio/transp/transp3.mod", "studio/transp/transp3.dat", 199500),
    ("studio/transp/transp4.mod", "studio/transp/transp4.dat", 199500),
    ("studio/warehouse/scalableWarehouse.mod", None, 1480),
]
LOGICAL = [
    ("zoo/zooifthen.mod", None, 4000),
    ("zoo/zooifthencontinuous.mod", None, 7675),
    ("zoo/zoodisjunction.mod", None, 3900),
    ("zoo/zoological.mod", None, 3600),
    ("zoo/zooallandany.mod", None, 2900),
    ("zoo/zoocounttrueconstraints.mod", None, 3900),
    ("zoo/zoomaxl.mod", None, 3),
    ("zoo/zoomax.mod", None, 3),
    ("zoo/zoocountvalues.mod", None, 4950),
    ("zoo/zoorobust.mod", None, 3800),
]
# logical models without a stated optimum: the optimum of an independent SciPy
# MILP of the same data (the logical rows by big-M on 0/1 "used" flags)
LOGICAL_UNSTATED = [
    ("studio/foodmanufact/foodmanufact.mod", "studio/foodmanufact/foodmanufact.dat", 100278.703703704),
]


def _texts(model, data):
    return (CORPUS / model).read_text(encoding="utf-8"), (CORPUS / data).read_text(encoding="utf-8") if data else None


@needs_corpus
def test_the_shared_corpus_is_found_beside_the_checkout():
    # the tests that walk the corpus (the two roads, the fuzz seeds) would
    # otherwise shrink to the examples unnoticed
    assert (CORPUS / "studio").is_dir() and any(CORPUS.rglob("*.mod"))


@needs_corpus
@pytest.mark.parametrize("model,data", [(m, d) for m, d, _ in LINEAR + LOGICAL + LOGICAL_UNSTATED])
def test_corpus_models_parse(model, data):
    tree, _ = _parse(*_texts(model, data))
    assert tree["constraints"]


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
def test_nurses_data_make_the_model_infeasible():
    # Anne's required shifts include Monday 8-12 in both departments, which
    # the model's own overlap rows forbid: an independent SciPy model of the
    # same data is infeasible too
    result = ostrel.solve(str(CORPUS / "studio/nurses/nurses.mod"), str(CORPUS / "studio/nurses/nurses.dat"))
    assert result["status"] == "INFEASIBLE"


@needs_corpus
@needs_generator
@pytest.mark.parametrize("model,data,optimum", LOGICAL + LOGICAL_UNSTATED)
def test_logical_corpus_models_solve_to_their_stated_optima(model, data, optimum):
    _solves_to(model, data, optimum)
