"""Models in the styles users bring (transport, scheduling, location, blending,
flows, covering, lot sizing, ...) solved on both roads, against optima checked
independently (a separate SciPy model, brute force or hand computation)."""
import contextlib
import io
import logging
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
    # a second trial: more styles
    ("knapmc.mod", "knapmc.dat", 32),            # every subset of items
    ("mincost.mod", "mincost.dat", 102),         # SciPy LP of the node-arc model
    ("dietrange.mod", "dietrange.dat", 25),      # SciPy LP with both row bounds
    ("cutstock.mod", "cutstock.dat", 12.11),     # SciPy MILP over the patterns
    ("ordassign.mod", "ordassign.dat", 23),      # every assignment enumerated
    ("plandexpr.mod", "plandexpr.dat", 4235),    # SciPy LP with the stock substituted
    ("mad.mod", "mad.dat", 0.012526315789473663),  # SciPy LP, means computed in NumPy
    ("spacing.mod", "spacing.dat", 20),          # every subset of sites
    ("diverse.mod", "diverse.dat", 22),          # every choice of 3 items
    ("forms2d.mod", "forms2d.dat", 530),         # SciPy LP of the summed tables
    ("jobshop.mod", "jobshop.dat", 12),          # every order, earliest starts
    ("colour.mod", "colour.dat", 3),             # every colouring with 1, 2, 3 colours
    ("prereq.mod", "prereq.dat", 18),            # every subset of courses
    ("tour.mod", "tour.dat", 26),                # every trip count
    ("triangle.mod", "triangle.dat", 13),        # SciPy LP
    ("loads.mod", "loads.dat", 5.866666666666667),  # SciPy LP
    ("inlinetup.mod", None, 91),                 # every choice of segments
    # a third trial: data prepared by scripts, labels set by assignment, set
    # aggregates, keyed look-ups, truths in the objective, fixed iterators
    ("prodplan.mod", "prodplan.dat", 46.666666666666667),  # SciPy LP
    ("timesched.mod", "timesched.dat", 62),      # every job order, earliest starts
    ("tupassign.mod", "tupassign.dat", 10),      # every subset of the allowed pairs
    ("netwith.mod", "netwith.dat", 146),         # SciPy LP of the arc flows
    ("facloc.mod", "facloc.dat", 200),           # every set of open sites, an LP each
    ("prepexec.mod", "prepexec.dat", 186),       # SciPy MILP over the legs the script makes
    ("postsolve.mod", "postsolve.dat", 20),      # every subset of items
    ("truthobj.mod", "truthobj.dat", 31),        # every level, then max(a, b) = 4
    ("pinfilter.mod", "pinfilter.dat", 40000),   # each i pays i % 5
    ("skills.mod", "skills.dat", 100),           # by hand: 55 + 10 + 35
    ("collide.mod", "collide.dat", 80),          # by hand: 10 * 4 + 10 * 3 + 5 * 2
    ("staffcyc.mod", "staffcyc.dat", 2300),      # SciPy MILP
    ("capexp.mod", "capexp.dat", 350),           # every build year, imports where short
    ("portfolio.mod", "portfolio.dat", 1.925),   # SciPy LP
    ("gap.mod", "gap.dat", 18),                  # every assignment
    ("routefill.mod", "routefill.dat", 230),     # every set-up pattern
    ("precsched.mod", "precsched.dat", 10),      # every order per machine
    ("crew.mod", "crew.dat", 11),                # every subset of pairings
    ("diet.mod", "diet.dat", 7.8125),            # SciPy LP
    ("shiftpairs.mod", "shiftpairs.dat", 372),   # every roster
    ("arcsadd.mod", "arcsadd.dat", 23),          # shortest distances from the depot
    ("keyedexec.mod", "keyedexec.dat", 25),      # SciPy MILP
    ("opencount.mod", "opencount.dat", 140),     # every set of used warehouses
]

# files saved in Windows-1252 (accents in comments, texts and the data's
# names), read on both roads as a user's files are
CP1252_CASES = [
    ("blend1252.mod", "blend1252.dat", 733.3333333333334),  # SciPy LP
    ("transship1252.mod", "transship1252.dat", 370),        # SciPy LP
]


@pytest.mark.parametrize("model,data,optimum", CASES, ids=[c[0] for c in CASES])
def test_user_models_reach_their_checked_optimum(model, data, optimum, caplog):
    model, data = MODELS / model, MODELS / data if data else None
    # the exported script, run as a user would (the user's own file: includes are found beside the model)
    names = {"model_name": str(model), "allow_include": True, **({"data_name": str(data)} if data else {})}
    with caplog.at_level(logging.WARNING, logger="ostrel"):
        _, script, _ = OPLCompiler().compile_model(model.read_text(), data.read_text() if data else None, **names)
        scope = {"__name__": "__main__", "results_container": {}}
        with contextlib.redirect_stdout(io.StringIO()):
            exec(compile(script, str(model), "exec"), scope)
        solved = ostrel.solve(str(model), str(data) if data else None)
    # the solve road's HiGHS (highspy) holds a MILP's rows to its feasibility tolerance of 1e-6:
    # disj.mod's makespan comes back as 8.999999
    roads = ((scope["results_container"]["scipy_output"], 1e-7), (solved, 1e-6))
    for result, tolerance in roads:
        assert result["status"] == "OPTIMAL"
        assert math.isclose(result["objective_value"], optimum, rel_tol=tolerance, abs_tol=tolerance)
    # their numbers keep within the solver's tolerances: no warning says otherwise
    tolerances = ("finer than the solver's integrality tolerance", "more than the solver resolves")
    assert not [r.getMessage() for r in caplog.records if any(t in r.getMessage() for t in tolerances)]


@pytest.mark.parametrize("model,data,optimum", CP1252_CASES, ids=[c[0] for c in CP1252_CASES])
def test_windows_1252_models_reach_their_checked_optimum(model, data, optimum):
    from ostrel.ostrel_cli import _export_py

    model, data = MODELS / model, MODELS / data
    with pytest.raises(UnicodeDecodeError):
        model.read_text(encoding="utf-8")
    scope = {"__name__": "__main__", "results_container": {}}
    with contextlib.redirect_stdout(io.StringIO()):
        exec(compile(_export_py(str(model), str(data), "scipy"), str(model), "exec"), scope)
    exported, solved = scope["results_container"]["scipy_output"], ostrel.solve(str(model), str(data))
    for result in (exported, solved):
        assert result["status"] == "OPTIMAL"
        assert math.isclose(result["objective_value"], optimum, rel_tol=1e-7, abs_tol=1e-7)
    assert exported["solution"] == solved["solution"]
