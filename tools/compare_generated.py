"""Compares what two builds of the package generate: the scripts byte for
byte, the solve road's arrays piece by piece, and the warnings.

    python3 tools/compare_generated.py --base OLD_PKG_DIR --new build/dev/pkg [--no-tests]

Each build (a folder holding the `ostrel` package) generates, in its own
process:
  - every model of the shared corpus, of examples/, of the test suite's user
    models and of the cost benchmark's own models through the front end: the
    script (or the error text of a refused model), what the solve road hands
    to HiGHS (costs, offset, bounds, integrality, the rows in compressed-row
    form with their sides, the default-M marks, the statements' runs and
    sites, the columns' names; or the verdict of a model without columns),
    and the warnings logged on the way;
  - the benchmark's transportation model at a few sizes, as tree and data
    (the script), the benchmark's three models with their seeded data at
    a few sizes, the cost benchmark's own and the linear-forms benchmark's
    (script, arrays and warnings);
  - with the test suite (unless --no-tests): every script that a Python test
    generates through generate_code(), the arrays of every solve a test
    makes (also in the processes it starts: command line, servers), and the
    warnings logged in the test's own process, recorded by a small pytest
    plugin and keyed by test (scripts also by order of generation; a test's
    solves and warnings as a sorted list, as threads may interleave them).
The tool prints each difference (for arrays, the pieces that differ) and
exits 1 when there is one. Use it after any change that must not change
what the package writes or solves.
"""
import argparse
import hashlib
import json
import logging
import os
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
CORPUS = ROOT.parent / "shared" / "corpus"  # the shared corpus beside the checkout
CORPUS = CORPUS if CORPUS.is_dir() else None
USER_MODELS = ROOT / "tests" / "python" / "user_models"
PLUGIN = "compare_generated_plugin"


def digest(data):
    if isinstance(data, str):
        data = data.encode("utf-8", "surrogatepass")
    return hashlib.sha256(data).hexdigest()[:24] + f" {len(data)}"


class WarningLog:
    """The warnings (and worse) logged under `ostrel` while it is open, read
    at Logger.handle: no handler is added, so what the loggers do with
    their records stays as it is."""

    def __init__(self):
        self.records = []
        self._original = None

    def __enter__(self):
        self._original = original = logging.Logger.handle
        records = self.records

        def handle(logger, record):
            if record.levelno >= logging.WARNING and (record.name == "ostrel" or record.name.startswith("ostrel.")):
                records.append(f"{record.levelname} {record.name}: {record.getMessage()}")
            return original(logger, record)

        logging.Logger.handle = handle
        return self

    def __exit__(self, *exc):
        logging.Logger.handle = self._original

    def take(self):
        out, self.records[:] = list(self.records), []
        return out


def model_cases():
    """(label, model path, data path or None) of every corpus, example and
    user model."""
    if CORPUS is None and any(os.environ.get(v, "").strip() not in ("", "0", "false") for v in ("CI", "OSTREL_CI")):
        sys.exit(f"the shared corpus is not beside the checkout ({ROOT.parent / 'shared' / 'corpus'}); under CI it is required")
    folders = [ROOT / "examples", USER_MODELS] + ([CORPUS] if CORPUS else [])
    for folder in folders:
        for mod in sorted(folder.rglob("*.mod")):
            dats = sorted(mod.parent.glob(mod.stem + "*.dat")) or [None]
            for dat in dats:
                yield f"{mod.relative_to(folder.parent)}+{dat.name if dat else '-'}", mod, dat


def generated(model, data, names):
    """{script, arrays, warnings} of one model through the front end, each a
    digest or the error text of a refusal."""
    from ostrel.ostrel_core import OPLCompiler, _solve_arrays

    out = {}
    with WarningLog() as log:
        try:
            out["script"] = digest(OPLCompiler().compile_model(model, data, solver="scipy", **names)[1])
        except Exception as e:  # the refusal text must not change either
            out["script"] = f"{type(e).__name__}: {e}"
        out["script warnings"] = log.take()
        try:
            out["arrays"] = {k: digest(v) for k, v in _solve_arrays(model, data, **names).items()}
        except Exception as e:
            out["arrays"] = f"{type(e).__name__}: {e}"
        out["arrays warnings"] = log.take()
    return out


def dump(out_path):
    """Runs in the build's own process: writes {case: what it generated} as JSON."""
    sys.path.insert(0, str(ROOT / "bench"))
    from gen_transport import transport_model  # noqa: E402
    from ostrel.lp_codegen import LpCodeGenerator  # noqa: E402

    logging.getLogger("ostrel").addHandler(logging.NullHandler())  # recorded, not printed
    result = {}
    for label, mod, dat in model_cases():
        names = {"model_name": str(mod), "allow_include": True}
        if dat:
            names["data_name"] = str(dat)
        text = mod.read_text(encoding="utf-8", errors="replace")
        data = dat.read_text(encoding="utf-8", errors="replace") if dat else None
        result["model " + label] = generated(text, data, names)
    for n in (1, 2, 7, 30, 60):
        ast, data = transport_model(n)
        with WarningLog() as log:
            result[f"transport n={n}"] = {"script": digest(LpCodeGenerator(ast, data).generate_code()),
                                          "script warnings": log.take()}
    # the benchmarks' models: the three with their seeded data at a few
    # sizes, and the cost benchmark's own
    import milp_cost  # noqa: E402
    from data import generate, write_opl_dat  # noqa: E402
    with tempfile.TemporaryDirectory() as tmp:
        for mod in sorted((ROOT / "bench" / "models").glob("*.mod")):
            for cols in (4, 60, 1000, 20000):
                dat = Path(tmp) / f"{mod.stem}_{cols}.dat"
                write_opl_dat(generate(mod.stem, cols, 20260101), dat)
                result[f"bench {mod.stem} cols={cols}"] = generated(mod.read_text(), dat.read_text(), {})
        for name, model, data in milp_cost.OWN:
            if name == "own/facility_millions":
                data = milp_cost.facility_data()
            result[f"bench {name}"] = generated(model, data, {})
        # the linear-forms benchmark's models, at its full size too
        import linear_forms_cost  # noqa: E402
        for scale in (0.01, 0.2, 1.0):
            for name, model, data in linear_forms_cost.models_at(scale, 20260101)[0]:
                result[f"bench forms {name}"] = generated(model, data, {})
    Path(out_path).write_text(json.dumps(result, indent=0, sort_keys=True))


def run_build(pkg, workdir, with_tests, basetemp):
    env = dict(os.environ, PYTHONPATH=str(Path(pkg).resolve()))
    for var in ("OSTREL_TEST_RECORD_REQUESTS", "OSTREL_TEST_RECORD_KEY", "OSTREL_TEST_SOLVER_FAULT"):
        env.pop(var, None)
    models = Path(workdir) / "models.json"
    subprocess.run([sys.executable, __file__, "--dump", str(models)], env=env, check=True, cwd=ROOT)
    result = json.loads(models.read_text())
    if with_tests:
        scripts = Path(workdir) / "tests.json"
        env["PYTHONPATH"] += os.pathsep + str(ROOT / "tools")
        env["COMPARE_GENERATED_OUT"] = str(scripts)
        # from the tests' folder, where the checkout's ostrel/ does not shadow the build
        # one folder for the tests' temporary files in both runs, as their
        # paths reach messages and the statements' sites
        subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", PLUGIN, "-p", "no:cacheprovider",
                        f"--basetemp={basetemp}", "."], env=env,
                       cwd=ROOT / "tests" / "python", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        result.update({"test " + k: v for k, v in json.loads(scripts.read_text()).items()})
    return result


def differences(old, new):
    """The lines that tell how one case's records differ."""
    if isinstance(old, list) and isinstance(new, list):
        return differences({"": old}, {"": new})
    if not (isinstance(old, dict) and isinstance(new, dict)):
        return [f"  base: {old}", f"  new:  {new}"]
    lines = []
    for part in sorted(old.keys() | new.keys()):
        a, b = old.get(part), new.get(part)
        if a == b:
            continue
        if isinstance(a, dict) and isinstance(b, dict):
            pieces = sorted(k for k in a.keys() | b.keys() if a.get(k) != b.get(k))
            lines.append(f"  {part}: pieces differ: {', '.join(pieces)}")
        elif isinstance(a, list) and isinstance(b, list):
            lines.append(f"  {part}:")
            lines += [f"    base only: {x}" for x in a if x not in b]
            lines += [f"    new only:  {x}" for x in b if x not in a]
            if all(x in b for x in a) and all(x in a for x in b):
                lines.append("    (the same entries, another number of each)")
        else:
            lines += [f"  {part} base: {a}", f"  {part} new:  {b}"]
    return lines


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--base", help="folder holding the reference build's ostrel package")
    ap.add_argument("--new", help="folder holding the changed build's ostrel package")
    ap.add_argument("--no-tests", action="store_true", help="skip what the test suite generates")
    ap.add_argument("--keep", help="a folder to keep both builds' records in (base.json, new.json)")
    ap.add_argument("--dump", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.dump:
        dump(args.dump)
        return 0
    if not (args.base and args.new):
        ap.error("--base and --new are required")
    with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b, \
            tempfile.TemporaryDirectory() as tmp:
        basetemp = Path(tmp) / "pytest"
        old = run_build(args.base, a, not args.no_tests, basetemp)
        new = run_build(args.new, b, not args.no_tests, basetemp)
    if args.keep:
        Path(args.keep).mkdir(parents=True, exist_ok=True)
        for name, record in (("base", old), ("new", new)):
            (Path(args.keep) / f"{name}.json").write_text(json.dumps(record, indent=0, sort_keys=True))
    differ = sorted(k for k in old.keys() & new.keys() if old[k] != new[k])
    for k in differ:
        print(f"DIFFERS {k}")
        print("\n".join(differences(old[k], new[k])))
    only = sorted(old.keys() ^ new.keys())
    for k in only:
        print(f"only in {'base' if k in old else 'new'}: {k}")
    print(f"{len(old.keys() & new.keys())} cases compared, {len(differ)} differ, {len(only)} in one build only")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
