"""Builds the same three models with ostrel and with the tools users would pick
instead, on this machine in this run, and prints the figures and the ratios.

    bash bench/setup.sh                  # once: installs the peers (PuLP, Pyomo, linopy, highspy, glpsol)
    python3 bench/run.py --quick         # about a minute: 10^3 .. 4*10^3 columns
    python3 bench/run.py                 # 10^3 .. 10^6 columns (MILP to ~6.5*10^4), per-run cap 180 s

Every measurement runs in a fresh process (bench/measure.py), so that its peak
memory is its own (this process stays small: a child's ru_maxrss starts from
its parent's peak when the child is started by vfork). A tool stops growing on a model when a run fails, passes the
time cap, or took more than half the cap (the next doubling would not fit).
The optima must agree across the tools: a mismatch is printed at once and makes
the run exit with status 1.
"""

from __future__ import annotations

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import report  # noqa: E402
import sizes  # noqa: E402 (not data.py: that loads NumPy, see sizes.py)

# ostrel: the direct road (ostrel.solve); ostrel-export: the script written, compiled and run.
OSTREL_TOOLS = ("ostrel", "ostrel-export")
TOOLS = (*OSTREL_TOOLS, "highspy", "linopy", "pulp", "pyomo", "glpsol")
MARK = "BENCH-RESULT "
LP_RTOL = 1e-6
# HiGHS stops a MILP at a relative gap of 1e-4: two tools may each be that far from the optimum.
MILP_RTOL = 2.5e-4


def parse_args(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--quick", action="store_true", help="three small sizes, a short cap (about a minute)")
    ap.add_argument("--models", default=",".join(sizes.MODELS), help="comma-separated, from: " + ", ".join(sizes.MODELS))
    ap.add_argument("--tools", default=",".join(TOOLS), help="comma-separated, from: " + ", ".join(TOOLS))
    ap.add_argument("--min-cols", type=int, default=1 << 10, help="smallest size in columns (default 1024)")
    ap.add_argument("--max-cols", type=int, default=None, help="largest size in columns (default 2^20; quick: 2^12)")
    ap.add_argument("--milp-max-cols", type=int, default=1 << 16,
                    help="largest size of the MILP models, to keep solve times sane (default 2^16)")
    ap.add_argument("--cap", type=float, default=None, help="per-run time cap in seconds (default 180; quick: 30)")
    ap.add_argument("--seed", type=int, default=20260101, help="seed of the data generator")
    ap.add_argument("--workdir", default=None, help="keep the data and LP files here (default: a temporary folder)")
    ap.add_argument("--ostrel-pkg", default=None,
                    help="folder put first on ostrel's PYTHONPATH, e.g. build/dev/pkg of a development build")
    ap.add_argument("--json", default=None, help="also write every raw result to this file")
    args = ap.parse_args(argv)
    args.models = _pick(args.models, sizes.MODELS, "model")
    args.tools = _pick(args.tools, TOOLS, "tool")
    if args.max_cols is None:
        args.max_cols = 1 << 12 if args.quick else 1 << 20
    if args.cap is None:
        args.cap = 30.0 if args.quick else 180.0
    return args


def _pick(text, known, what):
    names = [n.strip() for n in text.split(",") if n.strip()]
    for n in names:
        if n not in known:
            raise SystemExit(f"unknown {what} {n!r}; known: {', '.join(known)}")
    return names


def ladder(lo, hi):
    sizes, c = [], lo
    while c <= hi:
        sizes.append(c)
        c *= 2
    return sizes


def tool_env(tool, args):
    env = dict(os.environ)
    if tool in OSTREL_TOOLS and args.ostrel_pkg:
        pkg = str(Path(args.ostrel_pkg).resolve())
        env["PYTHONPATH"] = pkg + (os.pathsep + env["PYTHONPATH"] if env.get("PYTHONPATH") else "")
    return env


def run_one(tool, model, target, args, workdir):
    """One measurement in a fresh process; returns its last result (with `timeout` when cut off)."""
    cmd = [sys.executable, str(HERE / "measure.py"), tool, model, str(target), str(args.seed), str(workdir)]
    t0 = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd=workdir,
                            env=tool_env(tool, args), start_new_session=True)
    timed_out = False
    try:
        out, err = proc.communicate(timeout=args.cap)
    except subprocess.TimeoutExpired:
        timed_out = True
        os.killpg(proc.pid, signal.SIGKILL)  # the whole group: glpsol runs as a grandchild
        out, err = proc.communicate()
    wall = time.perf_counter() - t0
    # A run that ends early keeps its last report; the direct road's report
    # from within the solve is on standard error (see measure.py).
    lines = [ln[len(MARK):] for ln in out.splitlines() if ln.startswith(MARK)]
    if not lines:
        lines = [ln[len(MARK):] for ln in (err or "").splitlines() if ln.startswith(MARK)]
    cols, rows, nnz = sizes.shape_of(model, sizes.dims_for(model, target))
    res = json.loads(lines[-1]) if lines else {"tool": tool, "model": model, "target": target,
                                                "cols": cols, "rows": rows, "nnz": nnz}
    res["wall_s"] = wall
    if timed_out:
        res["timeout"] = f"passed the {args.cap:g} s cap " + ("while solving" if "build_s" in res else "while building")
    elif not res.get("done"):
        tail = (err or "").strip().splitlines()[-3:]
        res["error"] = f"the process ended with status {proc.returncode}" + (": " + " | ".join(tail) if tail else "")
    return res


def write_data(model, target, args, workdir):
    """Writes the instance's .dat files in a child process, so that this one stays small."""
    formats = list(dict.fromkeys(fmt for tool, fmt in (("ostrel", "opl"), ("ostrel-export", "opl"),
                                                        ("glpsol", "mathprog")) if tool in args.tools))
    if formats:
        subprocess.run([sys.executable, str(HERE / "data.py"), model, str(target), str(args.seed), str(workdir),
                        *formats], check=True)


def check_optima(model, results):
    """Returns the mismatch messages of one (model, size): every optimum against the floor's."""
    have = [r for r in results if isinstance(r.get("objective"), float)]
    if len(have) < 2:
        return []
    ref = next((r for r in have if r["tool"] == "highspy"), have[0])
    rtol = MILP_RTOL if model in sizes.MILP_MODELS else LP_RTOL
    bad = []
    for r in have:
        a, b = r["objective"], ref["objective"]
        if abs(a - b) > rtol * max(1.0, abs(a), abs(b)):
            r["mismatch"] = True
            bad.append(f"{model} at {r['cols']} columns: {r['tool']} found {a!r}, {ref['tool']} found {b!r} "
                       f"(relative tolerance {rtol:g})")
    return bad


def progress(res):
    what = res.get("unavailable") or res.get("error") or res.get("timeout")
    if what is None:
        what = f"build {res.get('build_s', float('nan')):.3f} s, objective {res.get('objective')!r}"
    print(f"  {res['model']:<10} {res['cols']:>8} cols  {res['tool']:<13} {what}", file=sys.stderr, flush=True)


def main(argv=None):
    args = parse_args(argv)
    workdir = Path(args.workdir or tempfile.mkdtemp(prefix="ostrel-bench-"))
    workdir.mkdir(parents=True, exist_ok=True)
    results, stops, notes, mismatches = [], {}, [], []
    tools = list(args.tools)
    print(f"ostrel bench: models {', '.join(args.models)}; tools {', '.join(tools)}; "
          f"cap {args.cap:g} s per run; data seed {args.seed}; files in {workdir}", file=sys.stderr)
    try:
        for model in args.models:
            top = min(args.max_cols, args.milp_max_cols) if model in sizes.MILP_MODELS else args.max_cols
            for target in ladder(args.min_cols, top):
                live = [t for t in tools if (t, model) not in stops]
                if not live:
                    break
                write_data(model, target, args, workdir)
                batch = []
                for tool in live:
                    res = run_one(tool, model, target, args, workdir)
                    progress(res)
                    if res.get("unavailable"):
                        notes.append(f"{tool} skipped: {res['unavailable']}. Build it and pass --ostrel-pkg "
                                     "build/dev/pkg, or install the package.")
                        tools.remove(tool)
                        continue
                    results.append(res)
                    batch.append(res)
                    reason = res.get("error") or res.get("timeout")
                    if reason:
                        stops[(tool, model)] = f"stopped at {res['cols']} columns: {reason}"
                    elif res["wall_s"] > args.cap / 2 and target * 2 <= top:
                        stops[(tool, model)] = (f"stopped after {res['cols']} columns: its run took {res['wall_s']:.0f} s,"
                                                f" so the next doubling would pass the {args.cap:g} s cap")
                    if tool in OSTREL_TOOLS and res.get("error"):
                        notes.append(f"{tool} failed on {model} at {res['cols']} columns: {res['error']}")
                for msg in check_optima(model, batch):
                    print("OPTIMUM MISMATCH: " + msg, file=sys.stderr, flush=True)
                    mismatches.append(msg)
                # The largest instances' files are big: drop them once every tool is done with them.
                for f in workdir.glob(f"{model}_{sizes.label(model, target)}.*"):
                    if not args.workdir:
                        f.unlink()
    finally:
        if not args.workdir:
            shutil.rmtree(workdir, ignore_errors=True)
    if args.json:
        Path(args.json).write_text(json.dumps(results, indent=1))
    report.print_all(results, stops, notes, mismatches)
    return 1 if mismatches else 0


if __name__ == "__main__":
    sys.exit(main())
