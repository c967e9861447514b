"""GLPK's glpsol with GNU MathProg: translate model + data and write a CPLEX LP file.

glpsol runs as a child of GNU time, which reports glpsol's own peak memory (a child
forked straight from this Python process would inherit the parent's peak in its
ru_maxrss).
The LP file it writes is then solved by HiGHS, which checks that glpsol built
the same problem (GLPK's own solver would only measure a different solver).
"""

import subprocess
from pathlib import Path


HERE = Path(__file__).resolve().parents[1]
TIME = "/usr/bin/time"  # GNU time (Debian package `time`), installed by bench/setup.sh


def build(inst, workdir):
    model = HERE / "mathprog" / f"{inst.model}.mod"
    dat = Path(workdir) / f"{inst.model}_{inst.cols}.mathprog.dat"
    lp = Path(workdir) / f"{inst.model}_{inst.cols}.glpk.lp"
    rss = Path(workdir) / f"{inst.model}_{inst.cols}.glpk.maxrss"
    proc = subprocess.run([TIME, "-f", "%M", "-o", str(rss),
                           "glpsol", "--check", "-m", str(model), "-d", str(dat), "--wlp", str(lp)],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False)
    if proc.returncode != 0 or not lp.exists():
        raise RuntimeError("glpsol failed: " + proc.stdout.decode(errors="replace")[-2000:])
    # GNU time's %M is the peak resident set in KiB; its last line holds it.
    return {"lp": lp, "peak_kib": int(rss.read_text().split()[-1])}


def solve(handle):
    from . import highs_floor  # imported here: the solver is no part of the build's memory

    return highs_floor.solve_lp_file(handle["lp"])
