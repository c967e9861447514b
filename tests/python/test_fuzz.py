"""The fuzzing harness (fuzz/fuzz.py): a short fixed run and the kept cases."""
import os
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def run_fuzz(tmp_path, *args):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    # under the sanitizers (scripts/sanitize.sh) every input costs a few times more
    slow = 4 if env.get("OSTREL_FUZZ_SANITIZED") == "1" else 1
    return subprocess.run([sys.executable, str(ROOT / "fuzz" / "fuzz.py"), "--keep", str(tmp_path / "found"),
                           "--quiet", *args], capture_output=True, text=True, env=env, timeout=600 * slow)


def test_a_short_fuzzing_run_finds_no_crash_hang_or_undocumented_exception(tmp_path):
    child = run_fuzz(tmp_path, "--inputs", "1000", "--seed", "7", "--workers", "2", "--timeout", "60")
    found = sorted(p.name for p in (tmp_path / "found").iterdir()) if (tmp_path / "found").exists() else []
    assert child.returncode == 0, (child.stdout, found)
    assert '"inputs": 1000' in child.stdout and '"crash": 0' in child.stdout and '"hang": 0' in child.stdout


def test_the_kept_cases_pass_the_oracle(tmp_path):
    child = run_fuzz(tmp_path, "--replay", str(ROOT / "fuzz" / "cases"), "--workers", "1", "--timeout", "60")
    assert child.returncode == 0, child.stdout
