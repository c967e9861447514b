"""Hostile, mangled or huge input: the whole model is read, long chains
compile and solve, cost stays proportional to the model, data of the wrong
shape is refused."""
import pytest

import ostrel
from ostrel.ostrel_core import OPLCompiler, OPLError


def solve_text(tmp_path, model, data=None):
    (tmp_path / "m.mod").write_text(model)
    if data is None:
        return ostrel.solve(str(tmp_path / "m.mod"))
    (tmp_path / "m.dat").write_text(data)
    return ostrel.solve(str(tmp_path / "m.mod"), str(tmp_path / "m.dat"))


# ---------------------------------------------------------------- the whole model file is read

def test_items_after_the_constraint_block_count(tmp_path):
    """A second block's constraints count, the objective may come last, and
    post-solve declarations, assertions and scripts that read the solution
    are left aside."""
    model = """
dvar float+ x;
dvar float+ y;
subject to {
  x >= 1;
}
int n = 3;
subject to {
  c2: y >= n;
}
float shown = x + y;
assert x >= 0;
tuple pair { float a; float b; }
{pair} sol = {<x, y>};
execute { writeln(x); }
minimize x + 2 * y;
"""
    result = solve_text(tmp_path, model)
    assert result["status"] == "OPTIMAL"
    assert result["objective_value"] == pytest.approx(7.0)


@pytest.mark.parametrize("tail,message", [
    ("this is junk", "2:24: error: expected a declaration, an objective or a constraint block but got 'this'"),
    ("}", "2:24: error: expected a declaration, an objective or a constraint block but got '}'"),
    ("minimize x; maximize x;", "2:36: error: the model already has an objective"),
    ("x >= 2;", "2:24: error: expected a declaration, an objective or a constraint block but got 'x'"),
])
def test_text_after_the_constraint_block_is_a_located_error(tail, message):
    with pytest.raises(OPLError) as err:
        OPLCompiler().compile_model("dvar float+ x;\nsubject to { x >= 1; } " + tail)
    assert str(err.value).startswith("<model>:" + message)
