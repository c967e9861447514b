"""Prints the bench's table, the ratios ostrel / each peer and the growth per doubling."""

from __future__ import annotations

import math

PEERS = ("highspy", "linopy", "pulp", "pyomo", "glpsol")
GROWTH_POINTS = 4  # growth is fitted over each tool's largest sizes, where fixed costs matter least

OSTREL_ROWS = ("ostrel", "ostrel-export")

LEGEND = """\
ostrel         the direct road, ostrel.solve on the two files (what the command line and the IDE run): the
               front end and the generator hand the finished model to highspy (HiGHS) as arrays, in a
               solver process (started, as the peers' imports, before the clock)
ostrel-export  the export road: the script written (--out py), then compiled and run by Python
build s    ostrel: the whole call but HiGHS's run (files, front end, generator, arrays there and back);
           ostrel-export: front end + generator, .mod/.dat files -> script text; peers: model construction
           plus writing an LP file (pulp, pyomo, glpsol) or handing the model to HiGHS (linopy, highspy)
compile s  ostrel-export: Python's compile() of the script
run s      ostrel: the whole ostrel.solve call; ostrel-export: running the compiled script (matrices, SciPy's
           HiGHS solve, results). solve s is HiGHS's run (ostrel) or linprog's share (ostrel-export). Imports
           of the tools, NumPy and SciPy are loaded before any clock starts.
solve s    peers: HiGHS on the model (for pulp, pyomo and glpsol this includes reading their LP file)
to solver  ostrel: build; ostrel-export: build + compile + (run - solve); peers: build
B/nnz      ostrel-export: script bytes per nonzero of the constraint matrix
MB build   peak resident memory of the process once the model is built (glpsol: its own process)
MB peak    peak resident memory of the whole run, solve included"""


def _f(x, digits=3):
    if x is None:
        return "-"
    if isinstance(x, str):
        return x
    if x == 0:
        return "0"
    return f"{x:.{digits}g}" if abs(x) < 10 ** digits else f"{x:.0f}"


def to_solver(r):
    if "build_s" not in r:
        return None
    if r["tool"] != "ostrel-export":
        return r["build_s"]
    if "run_s" not in r:
        return None
    return r["build_s"] + r["compile_s"] + (r["run_s"] - r["solve_s"])


def bytes_per_nnz(r):
    return r["script_bytes"] / r["nnz"] if "script_bytes" in r else None


def _table(header, rows):
    widths = [max(len(str(c)) for c in col) for col in zip(header, *rows)]
    line = lambda cells: "  ".join(str(c).rjust(w) if i > 1 else str(c).ljust(w)  # noqa: E731
                                   for i, (c, w) in enumerate(zip(cells, widths)))
    out = [line(header), line(["-" * w for w in widths])]
    out += [line(r) for r in rows]
    return "\n".join(out)


def main_table(results):
    header = ["model", "tool", "cols", "rows", "nnz", "build s", "compile s", "run s", "solve s", "to solver",
              "B/nnz", "MB build", "MB peak", "objective"]
    rows = []
    for r in results:
        obj = r.get("objective")
        if obj is None:
            obj = r.get("timeout") or ("failed: " + r["error"][:60] if r.get("error") else "-")
        elif r.get("mismatch"):
            obj = f"{obj:.10g} MISMATCH"
        else:
            obj = f"{obj:.10g}"
        rows.append([r["model"], r["tool"], r["cols"], r["rows"], r["nnz"], _f(r.get("build_s")),
                     _f(r.get("compile_s")), _f(r.get("run_s")), _f(r.get("solve_s")), _f(to_solver(r)),
                     _f(bytes_per_nnz(r)), _f(r.get("peak_build_mib")), _f(r.get("peak_mib")), obj])
    return _table(header, rows)


def ratio_tables(results):
    by_key = {(r["model"], r["cols"], r["tool"]): r for r in results}
    keys = []
    for r in results:
        if r["tool"] in OSTREL_ROWS and "build_s" in r and (r["model"], r["cols"], r["tool"]) not in keys:
            keys.append((r["model"], r["cols"], r["tool"]))
    if not keys:
        return None
    out = []
    figures = (("build time", lambda r: r.get("build_s")), ("time to the solver", to_solver),
               ("peak memory of the build", lambda r: r.get("peak_build_mib")),
               ("peak memory of the whole run", lambda r: r.get("peak_mib")))
    for title, get in figures:
        rows = []
        for model, cols, tool in keys:
            mine = get(by_key[(model, cols, tool)])
            cells = []
            for peer in PEERS:
                other = by_key.get((model, cols, peer))
                theirs = get(other) if other else None
                cells.append(_f(mine / theirs) if mine and theirs else "-")
            rows.append([model, tool, cols] + cells)
        out.append(f"ostrel / peer, {title}:\n" + _table(["model", "road", "cols", *PEERS], rows))
    return "\n\n".join(out)


def growth(points):
    """Factor per doubling of the columns: 2 ** slope of log2(figure) over log2(cols), least squares."""
    pts = [(math.log2(c), math.log2(v)) for c, v in points if v and v > 0][-GROWTH_POINTS:]
    if len(pts) < 2:
        return None
    mx = sum(x for x, _ in pts) / len(pts)
    my = sum(y for _, y in pts) / len(pts)
    sxx = sum((x - mx) ** 2 for x, _ in pts)
    if sxx == 0:
        return None
    return 2 ** (sum((x - mx) * (y - my) for x, y in pts) / sxx)


def growth_table(results):
    figures = (("build", lambda r: r.get("build_s")), ("to solver", to_solver),
               ("compile", lambda r: r.get("compile_s")), ("run", lambda r: r.get("run_s")),
               ("solve", lambda r: r.get("solve_s")), ("MB build", lambda r: r.get("peak_build_mib")),
               ("MB peak", lambda r: r.get("peak_mib")), ("B/nnz", bytes_per_nnz))
    groups = {}
    for r in results:
        groups.setdefault((r["model"], r["tool"]), []).append(r)
    rows = []
    for (model, tool), rs in groups.items():
        cells = []
        for _, get in figures:
            g = growth([(r["cols"], get(r)) for r in rs])
            cells.append(f"x{g:.2f}" if g is not None else "-")
        rows.append([model, tool, *cells])
    return _table(["model", "tool", *[name for name, _ in figures]], rows)


def stop_lines(results, stops):
    reached = {}
    for r in results:
        if "build_s" in r:
            key = (r["tool"], r["model"])
            reached[key] = max(reached.get(key, 0), r["cols"])
    lines = []
    for key in dict.fromkeys((r["tool"], r["model"]) for r in results):
        tool, model = key
        top = f"largest size built: {reached[key]} columns" if key in reached else "built nothing"
        if key in stops:
            lines.append(f"  {model:<10} {tool:<13} {top}; {stops[key]}")
        else:
            lines.append(f"  {model:<10} {tool:<13} {top}; ran every size asked for")
    return "\n".join(lines)


def print_all(results, stops, notes, mismatches):
    print(main_table(results))
    print()
    print(LEGEND)
    print()
    ratios = ratio_tables(results)
    print(ratios if ratios else "No ratios ostrel / peer: ostrel produced no figures in this run.")
    print()
    print(f"Growth per doubling of the columns (least squares over each tool's {GROWTH_POINTS} largest sizes;"
          " x2.00 is linear):")
    print(growth_table(results))
    print()
    print("Where each tool stopped:")
    print(stop_lines(results, stops))
    for note in dict.fromkeys(notes):
        print("NOTE: " + note)
    if mismatches:
        print()
        print("FAILED: the optima disagree:")
        for m in mismatches:
            print("  " + m)
