"""Models in the styles users bring (transport, scheduling, location, blending,
flows, covering, lot sizing, ...) solved on both roads, against optima checked
independently (a separate SciPy model, brute force or hand computation)."""
import contextlib
import io
import math
from pathlib import Path

import pytest

import ostrel
from ostrel.ostrel_core import OPLCompiler

MODELS = Path(__file__).resolve().parent / "user_models"

# (model, data or None, optimum)
CASES = [
    ("transp.mod", "transp.dat", 1707.5),        # SciPy LP of the same routes
    ("sched.mod", "sched.dat", 25),              # every job order enumerated
    ("facility.mod", "facility.dat", 310),       # every set of open sites, an LP each
    ("blend.mod", "blend.dat", 225),             # SciPy LP
    ("mcf.mod", "mcf.dat", 46),                  # SciPy LP of the arc-flow model
    ("cover.mod", "cover.dat", 10),              # every subset of stations
    ("lotsize.mod", "lotsize.dat", 305),         # every setup pattern, an LP each
    ("periods.mod", "periods.dat", 570),         # SciPy LP
    ("assign.mod", "assign.dat", 15),            # every assignment enumerated
    ("withcl.mod", "withcl.dat", 10),            # shortest path by hand
    ("dataforms.mod", "dataforms.dat", 36.5),    # every subset of items
    ("generic.mod", None, 15.5),                 # by hand
    ("exec3.mod", None, 30),                     # SciPy LP
    ("staff.mod", "staff.dat", 15),              # SciPy MILP
    ("shopping.mod", "shopping.dat", 34),        # every purchase enumerated
    ("prodmix.mod", "prodmix.dat", 900),         # SciPy LP
    ("idioms.mod", None, 20),                    # by hand, for every value of n
    ("minimax.mod", "minimax.dat", 1),           # SciPy LP
    ("disj.mod", None, 9),                       # total processing time, no idle time needed
    ("roster.mod", "roster.dat", 14),            # every roster enumerated
    ("nested.mod", "nested.dat", 7),             # by hand
    ("inventory.mod", None, 29),                 # SciPy LP
]


@pytest.mark.parametrize("model,data,optimum", CASES, ids=[c[0] for c in CASES])
def test_user_models_reach_their_checked_optimum(model, data, optimum):
    model, data = MODELS / model, MODELS / data if data else None
    # the exported script, run as a user would (includes are found beside the model)
    names = {"model_name": str(model), **({"data_name": str(data)} if data else {})}
    _, script, _ = OPLCompiler().compile_model(model.read_text(), data.read_text() if data else None, **names)
    scope = {"__name__": "__main__", "results_container": {}}
    with contextlib.redirect_stdout(io.StringIO()):
        exec(compile(script, str(model), "exec"), scope)
    for result in (scope["results_container"]["scipy_output"], ostrel.solve(str(model), str(data) if data else None)):
        assert result["status"] == "OPTIMAL"
        assert math.isclose(result["objective_value"], optimum, rel_tol=1e-7, abs_tol=1e-7)
