"""pytest plugin of tools/compare_generated.py: records, into the JSON file
named by COMPARE_GENERATED_OUT,
  - a digest of every script a test generates through generate_code(),
    keyed by test and order;
  - the digests of what each solve of a test hands to HiGHS, by the solve
    road's own test record (OSTREL_TEST_RECORD_REQUESTS, which the
    processes a test starts inherit), as a sorted list keyed by test;
  - the warnings logged under `ostrel` in the test process, as a sorted
    list keyed by test."""
import hashlib
import json
import os
import re
import shutil
import sys
import tempfile
from collections import defaultdict
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
from compare_generated import WarningLog  # noqa: E402

_scripts = {}
_warnings = defaultdict(list)
_current = {"test": "<collection>", "count": 0}
_log = WarningLog()
_requests = Path(tempfile.mkdtemp(prefix="compare_generated_")) / "requests.txt"


def _install():
    from ostrel.lp_codegen_sparse import SciPyCSCCodeGenerator

    original = SciPyCSCCodeGenerator.generate_code

    def generate_code(self):
        text = original(self)
        _current["count"] += 1
        key = f"{_current['test']}#{_current['count']}"
        _scripts[key] = hashlib.sha256(text.encode("utf-8", "surrogatepass")).hexdigest() + f" {len(text)}"
        return text

    SciPyCSCCodeGenerator.generate_code = generate_code


def _without_folders(text):
    """A warning with the folders of its file names taken off (a model in a
    temporary folder warns the same in every run)."""
    return _FOLDERS.sub("", text)


_FOLDERS = re.compile(r"(?:/[^/\s:]+)+/(?=[^/\s:]+:\d+:\d+)")


def _set_test(name):
    _warnings[_current["test"]] += [_without_folders(w) for w in _log.take()]
    _current["test"] = name
    _current["count"] = 0
    os.environ["OSTREL_TEST_RECORD_KEY"] = name


def pytest_configure(config):
    os.environ["OSTREL_TEST_RECORD_REQUESTS"] = str(_requests)
    os.environ["OSTREL_TEST_RECORD_KEY"] = _current["test"]
    _log.__enter__()
    _install()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_protocol(item, nextitem):
    _set_test(item.nodeid)
    yield


def pytest_unconfigure(config):
    _set_test("<end>")
    _log.__exit__()
    try:
        _write(os.environ.get("COMPARE_GENERATED_OUT"))
    finally:
        shutil.rmtree(_requests.parent, ignore_errors=True)


def _write(out):
    if not out:
        return
    record = dict(_scripts)
    for test, lines in _warnings.items():
        if lines:
            record[f"{test} warnings"] = sorted(lines)
    solves = defaultdict(list)
    if _requests.exists():
        for line in _requests.read_text(encoding="utf-8", errors="replace").splitlines():
            test, _, pieces = line.partition("\t")
            if pieces.startswith("head=") or pieces.startswith("no_columns="):
                solves[test].append(pieces)
    for test, lines in solves.items():
        record[f"{test} solves"] = sorted(lines)
    with open(out, "w", encoding="utf-8") as f:
        json.dump(record, f, indent=0, sort_keys=True)
