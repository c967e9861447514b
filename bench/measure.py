"""One measurement, run by run.py in a fresh process so that ru_maxrss is this run's peak.

    python3 bench/measure.py TOOL MODEL TARGET_COLS SEED WORKDIR

Prints result lines "BENCH-RESULT {json}": one after the build (so a run cut off
during the solve still reports its build figures) and one at the end.
"""

import importlib
import json
import resource
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import data  # noqa: E402
import sizes  # noqa: E402

MARK = "BENCH-RESULT "


def peak_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def children_peak_mib():
    """The largest peak of a solver process (the direct road solves in one, which stays for the next
    solve): the live children's own peaks, and those of children already reaped."""
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024.0
    for task in Path("/proc/self/task").iterdir():
        try:
            pids = (task / "children").read_text().split()
        except OSError:
            continue
        for pid in pids:
            try:
                status = Path(f"/proc/{pid}/status").read_text()
            except OSError:
                continue
            for line in status.splitlines():
                if line.startswith("VmHWM:"):
                    peak = max(peak, int(line.split()[1]) / 1024.0)
    return peak


def report(result):
    print(MARK + json.dumps(result), flush=True)


TOOL_MODULES = {"highspy": "highs_floor", "pulp": "pulp_tool", "pyomo": "pyomo_tool", "linopy": "linopy_tool",
                "glpsol": "glpk"}


def import_tool(tool):
    """Imports only this run's tool, so that the others' libraries stay out of its peak memory."""
    return importlib.import_module("tools." + TOOL_MODULES[tool])


def measure_peer(tool, model, target, seed, workdir, result):
    mod = import_tool(tool)
    inst = data.generate(model, target, seed) if tool != "glpsol" else data.Instance(model, sizes.dims_for(model, target))
    t0 = time.perf_counter()
    handle = mod.build(inst, workdir)
    result["build_s"] = time.perf_counter() - t0
    # glpsol is a child process: its own peak, not ours, is the build's peak.
    result["peak_build_mib"] = handle["peak_kib"] / 1024.0 if tool == "glpsol" else peak_mib()
    report(result)
    import_tool("highspy")  # every peer's model goes to HiGHS: load it before the clock starts
    t0 = time.perf_counter()
    result["objective"] = mod.solve(handle)
    result["solve_s"] = time.perf_counter() - t0
    result["peak_mib"] = max(peak_mib(), result["peak_build_mib"])


def _ostrel_data(model, target, workdir, result):
    """Loads ostrel and gives the model's data file; None (and the reason in
    result) when ostrel cannot be loaded."""
    from tools import ostrel_tool

    try:
        ostrel_tool.load()
    except Exception as exc:  # noqa: BLE001 (any failure to load means: no ostrel column)
        result["unavailable"] = f"ostrel.ostrel_core is not importable ({type(exc).__name__}: {exc})"
        return None
    return Path(workdir) / f"{model}_{sizes.label(model, target)}.dat"


def measure_ostrel_direct(model, target, workdir, result):
    from tools import ostrel_tool

    dat = _ostrel_data(model, target, workdir, result)
    if dat is None:
        return
    import numpy  # noqa: F401 (loaded before the clock starts, as for the peers)
    import ostrel

    # the solver process started (highspy loaded) before the clock, as the peers' imports: a tiny
    # solve, whose solver process stays for the next one
    warm = Path(workdir) / "warm.mod"
    warm.write_text("dvar float+ x; minimize x; subject to { x >= 1; }\n")
    ostrel.solve(str(warm))

    t0 = time.perf_counter()
    result["objective"], result["solve_s"] = ostrel_tool.solve(model, dat)
    result["run_s"] = time.perf_counter() - t0
    # everything but HiGHS's run: reading, generating, handing the arrays over and the answer back
    result["build_s"] = result["run_s"] - result["solve_s"]
    result["peak_build_mib"] = peak_mib()
    result["peak_mib"] = max(peak_mib(), children_peak_mib())


def measure_ostrel(model, target, workdir, result):
    from tools import ostrel_tool

    dat = _ostrel_data(model, target, workdir, result)
    if dat is None:
        return
    t0 = time.perf_counter()
    script = ostrel_tool.build(model, dat)
    result["build_s"] = time.perf_counter() - t0
    result["peak_build_mib"] = peak_mib()
    result["script_bytes"] = len(script.encode())
    t0 = time.perf_counter()
    code = compile(script, f"<ostrel {model}>", "exec")
    result["compile_s"] = time.perf_counter() - t0
    del script
    report(result)
    import scipy.optimize  # noqa: F401 (the script's imports: loaded before the clock starts, as for the peers)
    import scipy.sparse  # noqa: F401

    t0 = time.perf_counter()
    result["objective"], result["solve_s"] = ostrel_tool.run(code)
    result["run_s"] = time.perf_counter() - t0
    result["peak_mib"] = peak_mib()


def main(argv):
    tool, model, target, seed, workdir = argv[1], argv[2], int(argv[3]), int(argv[4]), argv[5]
    cols, rows, nnz = sizes.shape_of(model, sizes.dims_for(model, target))
    result = {"tool": tool, "model": model, "target": target, "cols": cols, "rows": rows, "nnz": nnz}
    try:
        if tool == "ostrel":
            measure_ostrel_direct(model, target, workdir, result)
        elif tool == "ostrel-export":
            measure_ostrel(model, target, workdir, result)
        else:
            measure_peer(tool, model, target, seed, workdir, result)
    except Exception as exc:  # noqa: BLE001 (reported to run.py, which prints it)
        result["error"] = f"{type(exc).__name__}: {exc}"[:2000]
    result["done"] = True
    report(result)


if __name__ == "__main__":
    main(sys.argv)
