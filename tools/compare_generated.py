"""Compares the scripts two builds of the package generate, byte for byte.

    python3 tools/compare_generated.py --base OLD_PKG_DIR --new build/dev/pkg [--no-tests]

Each build (a folder holding the `ostrel` package) generates, in its own
process:
  - every model of the shared corpus and of examples/ through the front end
    (scripts, or the error text of a refused model);
  - the benchmark's transportation model at a few sizes, as tree and data,
    and the benchmark's three models with their seeded data at a few sizes;
  - with the test suite (unless --no-tests): every script that a Python test
    generates through generate_code(), recorded by a small pytest plugin and
    keyed by test and order of generation.
The tool prints each difference and exits 1 when there is one. Use it after
any change to the generator that must not change what it writes.
"""
import argparse
import hashlib
import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
CORPUS = ROOT.parent / "shared" / "corpus"  # the shared corpus beside the checkout
CORPUS = CORPUS if CORPUS.is_dir() else None
PLUGIN = "compare_generated_plugin"


def digest(text):
    return hashlib.sha256(text.encode("utf-8", "surrogatepass")).hexdigest() + f" {len(text)}"


def model_cases():
    """(name, model text, data text or None) of every corpus and example model."""
    if CORPUS is None and any(os.environ.get(v, "").strip() not in ("", "0", "false") for v in ("CI", "OSTREL_CI")):
        sys.exit(f"the shared corpus is not beside the checkout ({ROOT.parent / 'shared' / 'corpus'}); under CI it is required")
    folders = [ROOT / "examples"] + ([CORPUS] if CORPUS else [])
    for folder in folders:
        for mod in sorted(folder.rglob("*.mod")):
            dats = sorted(mod.parent.glob(mod.stem + "*.dat")) or [None]
            for dat in dats:
                label = f"{mod.relative_to(folder.parent)}+{dat.name if dat else '-'}"
                yield label, mod.read_text(encoding="utf-8", errors="replace"), (
                    dat.read_text(encoding="utf-8", errors="replace") if dat else None)


def dump(out_path):
    """Runs in the build's own process: writes {case: digest or error} as JSON."""
    sys.path.insert(0, str(ROOT / "bench"))
    from gen_transport import transport_model  # noqa: E402
    from ostrel.lp_codegen import LpCodeGenerator  # noqa: E402
    from ostrel.ostrel_core import OPLCompiler  # noqa: E402

    result = {}
    for label, model, data in model_cases():
        try:
            result["model " + label] = digest(OPLCompiler().compile_model(model, data, solver="scipy")[1])
        except Exception as e:  # the refusal text must not change either
            result["model " + label] = f"{type(e).__name__}: {e}"
    for n in (1, 2, 7, 30, 60):
        ast, data = transport_model(n)
        result[f"transport n={n}"] = digest(LpCodeGenerator(ast, data).generate_code())
    # the benchmark's three models with their seeded data, at a few sizes
    from data import generate, write_opl_dat  # noqa: E402
    with tempfile.TemporaryDirectory() as tmp:
        for mod in sorted((ROOT / "bench" / "models").glob("*.mod")):
            for cols in (4, 60, 1000, 20000):
                dat = Path(tmp) / f"{mod.stem}_{cols}.dat"
                write_opl_dat(generate(mod.stem, cols, 20260101), dat)
                try:
                    result[f"bench {mod.stem} cols={cols}"] = digest(
                        OPLCompiler().compile_model(mod.read_text(), dat.read_text(), solver="scipy")[1])
                except Exception as e:
                    result[f"bench {mod.stem} cols={cols}"] = f"{type(e).__name__}: {e}"
    Path(out_path).write_text(json.dumps(result, indent=0, sort_keys=True))


def run_build(pkg, workdir, with_tests):
    env = dict(os.environ, PYTHONPATH=str(Path(pkg).resolve()))
    models = Path(workdir) / "models.json"
    subprocess.run([sys.executable, __file__, "--dump", str(models)], env=env, check=True, cwd=ROOT)
    result = json.loads(models.read_text())
    if with_tests:
        scripts = Path(workdir) / "tests.json"
        env["PYTHONPATH"] += os.pathsep + str(ROOT / "tools")
        env["COMPARE_GENERATED_OUT"] = str(scripts)
        # from the tests' folder, where the checkout's ostrel/ does not shadow the build
        subprocess.run(["pytest", "-q", "-p", PLUGIN, "-p", "no:cacheprovider", "."], env=env,
                       cwd=ROOT / "tests" / "python", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        result.update({"test " + k: v for k, v in json.loads(scripts.read_text()).items()})
    return result


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--base", help="folder holding the reference build's ostrel package")
    ap.add_argument("--new", help="folder holding the changed build's ostrel package")
    ap.add_argument("--no-tests", action="store_true", help="skip the scripts of the test suite")
    ap.add_argument("--dump", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.dump:
        dump(args.dump)
        return 0
    if not (args.base and args.new):
        ap.error("--base and --new are required")
    with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:
        old = run_build(args.base, a, not args.no_tests)
        new = run_build(args.new, b, not args.no_tests)
    differ = sorted(k for k in old.keys() & new.keys() if old[k] != new[k])
    for k in differ:
        print(f"DIFFERS {k}\n  base: {old[k]}\n  new:  {new[k]}")
    only = sorted(old.keys() ^ new.keys())
    for k in only:
        print(f"only in {'base' if k in old else 'new'}: {k}")
    print(f"{len(old.keys() & new.keys())} scripts compared, {len(differ)} differ, {len(only)} in one build only")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
