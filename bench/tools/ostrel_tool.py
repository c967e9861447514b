"""ostrel, two roads from the .mod/.dat files to HiGHS:
- direct (`ostrel.solve`, what the command line and the IDE use): the front end and
  the generator hand the finished model as arrays to highspy, in a solver process;
- export: the front end and the generator write the script, which Python then
  compiles and runs (the run ends with SciPy's linprog)."""

import contextlib
import io
import time
from pathlib import Path

HERE = Path(__file__).resolve().parents[1]


def load():
    """The compiler class, or raises ImportError with the reason."""
    from ostrel.ostrel_core import OPLCompiler  # noqa: WPS433 (optional at bench time)

    return OPLCompiler


def model_path(model):
    return HERE / "models" / f"{model}.mod"


def build(model, dat_path):
    """Front end + generator, from the two files to the script text."""
    OPLCompiler = load()
    model_text = model_path(model).read_text()
    data_text = Path(dat_path).read_text()
    out = OPLCompiler().compile_model(model_text, data_text, solver="scipy")
    script = out[1]
    if not isinstance(script, str):
        raise TypeError(f"compile_model returned a {type(script).__name__} where the script text belongs")
    return script


class _Discard(io.TextIOBase):
    def write(self, s):
        return len(s)


@contextlib.contextmanager
def timed_linprog(clock):
    """Times every linprog call of the script (it imports linprog from
    scipy.optimize): clock["solve_s"] gets the calls' time."""
    import scipy.optimize

    original = scipy.optimize.linprog

    def linprog(*args, **kwargs):
        t0 = time.perf_counter()
        try:
            return original(*args, **kwargs)
        finally:
            clock["solve_s"] += time.perf_counter() - t0

    scipy.optimize.linprog = linprog
    try:
        yield
    finally:
        scipy.optimize.linprog = original


def run(code):
    """Runs the compiled script; returns (objective, solve seconds). What it prints is discarded."""
    clock = {"solve_s": 0.0}
    namespace = {"__name__": "__main__", "results_container": {}}
    with timed_linprog(clock), contextlib.redirect_stdout(_Discard()):
        exec(code, namespace)  # noqa: S102 (our own generated script)
    out = namespace["results_container"].get("scipy_output")
    if not isinstance(out, dict):
        raise RuntimeError("the script left no results under 'scipy_output'")
    if out.get("status") != "OPTIMAL":
        raise RuntimeError(f"the script ended with status {out.get('status')!r}: {out.get('message', '')}")
    return float(out["objective_value"]), clock["solve_s"]


def solve(model, dat_path):
    """The direct road: ostrel.solve on the two files. Returns (objective, the
    HiGHS run's seconds, as the solver process timed it)."""
    import ostrel

    out = ostrel.solve(str(model_path(model)), str(dat_path))
    if out.get("status") != "OPTIMAL":
        raise RuntimeError(f"solve ended with status {out.get('status')!r}: {out.get('message', '')}")
    return float(out["objective_value"]), float(out["stats"]["time"])
