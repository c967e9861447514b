"""pytest plugin of tools/compare_generated.py: records a digest of every
script a test generates through generate_code(), keyed by test and order,
into the JSON file named by COMPARE_GENERATED_OUT."""
import hashlib
import json
import os

import pytest

_scripts = {}
_current = {"test": "<collection>", "count": 0}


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


def pytest_configure(config):
    _install()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_protocol(item, nextitem):
    _current["test"] = item.nodeid
    _current["count"] = 0
    yield


def pytest_unconfigure(config):
    out = os.environ.get("COMPARE_GENERATED_OUT")
    if out:
        with open(out, "w", encoding="utf-8") as f:
            json.dump(_scripts, f, indent=0, sort_keys=True)
