"""The suite runs against a built package (build/dev/pkg, or an installed
one), never against the checkout's ostrel/ folder, which holds the Python glue
without the extension modules. Run it from this folder (see the README):
a child process that a test starts in the checkout's top folder would import
that folder first."""
import os
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]

# PYTHONPATH=../../build/dev/pkg holds in this folder only: the child
# processes some tests start run elsewhere (a temporary folder)
if os.environ.get("PYTHONPATH"):
    os.environ["PYTHONPATH"] = os.pathsep.join(
        str(Path(entry).resolve()) if entry else entry for entry in os.environ["PYTHONPATH"].split(os.pathsep))


def pytest_configure(config):
    import ostrel

    source = ROOT / "ostrel"
    # (not resolved: a development build links the glue files of the checkout)
    if Path(os.path.abspath(ostrel.__file__)).parent == source or Path.cwd().resolve() == ROOT:
        pytest.exit(f"the checkout's {source}/ shadows the built package here: run the tests from tests/python, "
                    "e.g. cd tests/python && PYTHONPATH=../../build/dev/pkg python3 -m pytest -q", returncode=4)
