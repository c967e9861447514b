"""ostrel, two roads from the .mod/.dat files to SciPy's HiGHS:
- direct (`ostrel.solve`, what the command line and the IDE use): the front end and
  the generator hand the finished model to linprog as arrays;
- export: the front end and the generator write the script, which Python then
  compiles and runs (the run ends with the same linprog call)."""

import contextlib
import io
import mmap
import struct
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
def timed_linprog(clock, on_enter=None):
    """Times every linprog call (the script imports linprog from scipy.optimize,
    and the direct road looks it up there at each solve). on_enter runs when
    the call starts, before its clock. The direct road may call linprog in
    a solver process of its own, so the figures pass through shared memory:
    clock["solve_s"] gets the calls' time and clock["entered"] the
    perf_counter reading when the last call started."""
    import scipy.optimize

    original = scipy.optimize.linprog
    shared = mmap.mmap(-1, 16)  # entered, solve seconds: shared with a forked solver process

    def linprog(*args, **kwargs):
        struct.pack_into("d", shared, 0, time.perf_counter())
        if on_enter is not None:
            on_enter()
        t0 = time.perf_counter()
        try:
            return original(*args, **kwargs)
        finally:
            spent = struct.unpack_from("d", shared, 8)[0] + time.perf_counter() - t0
            struct.pack_into("d", shared, 8, spent)

    scipy.optimize.linprog = linprog
    try:
        yield
    finally:
        scipy.optimize.linprog = original
        clock["entered"], solve_s = struct.unpack_from("dd", shared, 0)
        clock["solve_s"] += solve_s
        shared.close()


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


def solve(model, dat_path, on_enter):
    """The direct road: ostrel.solve on the two files. Returns (objective, solve
    seconds, perf_counter when linprog was entered); on_enter runs when linprog
    is entered (the model is built then), in the solver process if there is one."""
    import ostrel

    clock = {"solve_s": 0.0}
    with timed_linprog(clock, on_enter):
        out = ostrel.solve(str(model_path(model)), str(dat_path))
    if out.get("status") != "OPTIMAL":
        raise RuntimeError(f"solve ended with status {out.get('status')!r}: {out.get('message', '')}")
    return float(out["objective_value"]), clock["solve_s"], clock["entered"]
