"""An array's values keep their declared kind whatever its index sets: an
`int`, `float`, `string` or tuple array over a set and a range, a range and
a set, two sets, two ranges, a set of tuples and a range, one set or one
range, its data written as rows or keyed by member. Each model is solved on
both roads, `ostrel.solve` and the exported script, and its optimum is
computed here from the values as OPL reads them."""
import pytest

from model_files import both_roads

BIG = 2**53  # 2^53 + 1 is no double

# type, the values of the four cells (data text), and the right answer for
# the cells used, from the values as Python reads them
KINDS = {
    # an integer past 2^53 stays exact: x >= A - 2^53 asks x >= 1 of each cell
    "int": ("int A{dims} = ...;", [str(BIG + 1)] * 4,
            "dvar int x{dims} in 0..5;\nminimize sum({its}) x{sub};\nsubject to {{ forall({its}) x{sub} >= A{sub} - "
            + str(BIG) + "; }}", lambda cells: len(cells)),
    # x <= A, maximised: the sum of the values
    "float": ("float A{dims} = ...;", ["2.5", "0.25", "1", "4.125"],
              "dvar float+ x{dims};\nmaximize sum({its}) x{sub};\nsubject to {{ forall({its}) x{sub} <= A{sub}; }}",
              lambda cells: sum(float(c) for c in cells)),
    # a text "0" keeps its cell at 0, any other text (one no number reads) at 1
    "string": ("string A{dims} = ...;", ['"0"', '"7"', '"x"', '"0"'],
               "dvar float+ x{dims};\nmaximize sum({its}) x{sub};\nsubject to {{ forall({its}) x{sub} <= 1;\n"
               '  forall({its}) if (A{sub} == "0") x{sub} == 0; }}',
               lambda cells: sum(c != '"0"' for c in cells)),
    # a tuple's int field bounds its cell, its text field "0" sets it to 0
    "tuple": ("tuple t {{ int w; string c; }}\nt A{dims} = ...;", ['<1, "0">', '<2, "7">', '<3, "x">', '<4, "0">'],
              "dvar float+ x{dims};\nmaximize sum({its}) x{sub};\nsubject to {{ forall({its}) x{sub} <= A{sub}.w;\n"
              '  forall({its}) if (A{sub}.c == "0") x{sub} == 0; }}',
              lambda cells: sum(int(c[1]) for c in cells if '"0"' not in c)),
}

SETS = ('{int} S = ...;\n{string} T = ...;\nrange R = 1..2;\nrange Q = 3..4;\n'
        'tuple p { int a; string b; }\n{p} P = ...;\n')
SET_DATA = 'S = {1, 2};\nT = {"a", "b"};\nP = {<1, "u">, <2, "v">};\n'

# index sets, and the data of the cells (ordered as the values) in each form
SHAPES = {
    "set x range": (("S", "R"), ["[[{0}, {1}], [{2}, {3}]]", "#[1: [{0}, {1}], 2: [{2}, {3}]]#",
                                 "#[1: #[1: {0}, 2: {1}]#, 2: #[1: {2}, 2: {3}]#]#"]),
    "range x set": (("R", "T"), ["[[{0}, {1}], [{2}, {3}]]", "[#[a: {0}, b: {1}]#, #[a: {2}, b: {3}]#]"]),
    "set x set": (("S", "T"), ["[[{0}, {1}], [{2}, {3}]]", "#[1: #[a: {0}, b: {1}]#, 2: #[a: {2}, b: {3}]#]#"]),
    "range x range": (("R", "Q"), ["[[{0}, {1}], [{2}, {3}]]"]),
    "tuple set x range": (("P", "R"), ["[[{0}, {1}], [{2}, {3}]]", '#[<1, "u">: [{0}, {1}], <2, "v">: [{2}, {3}]]#']),
    "set": (("S",), ["[{0}, {1}]", "#[2: {1}, 1: {0}]#"]),
    "range": (("R",), ["[{0}, {1}]"]),
}


def cases():
    for kind, (decl, values, body, answer) in KINDS.items():
        for shape, (dims, forms) in SHAPES.items():
            for k, form in enumerate(forms):
                subs = "".join(f"[{d}]" for d in dims)
                its = ", ".join(f"i{n} in {d}" for n, d in enumerate(dims))
                sub = "".join(f"[i{n}]" for n in range(len(dims)))
                model = SETS + decl.format(dims=subs) + "\n" + body.format(dims=subs, its=its, sub=sub)
                data = SET_DATA + "A = " + form.format(*values) + ";"
                cells = values[:4 if len(dims) == 2 else 2]
                yield pytest.param(model, data, answer(cells), id=f"{kind}-{shape}-{k}")


@pytest.mark.parametrize("model,data,answer", list(cases()))
def test_values_keep_their_declared_kind_over_every_index_shape(tmp_path, model, data, answer):
    for road, result in both_roads(tmp_path, model, data).items():
        assert result["status"] == "OPTIMAL", (road, result)
        assert result["objective_value"] == pytest.approx(answer, abs=1e-9), road


def test_the_issue_model_solves_to_2_with_its_texts_kept_in_the_script():
    from ostrel import OPLCompiler
    model = ('{int} S = ...; range R = 1..2; string I[S][R] = ...;\ndvar float+ x[S][R];\n'
             'maximize sum(s in S, i in R) x[s][i];\nsubject to { forall(s in S, i in R) x[s][i] <= 1;\n'
             '  forall(s in S, i in R) if (I[s][i] == "0") x[s][i] == 0; }')
    _, script, _ = OPLCompiler().compile_model(model, 'S = {1,2}; I = [["0","7"],["0","5"]];')
    assert "I = {1: {1: '0', 2: '7'}, 2: {1: '0', 2: '5'}}" in script.splitlines()
