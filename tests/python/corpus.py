"""The shared corpus of public models, found beside the checkout as
../shared/corpus. On a developer's machine without it the tests that read it
are skipped; under CI (CI or OSTREL_CI set) they fail instead, so a corpus
that went missing cannot pass as green."""
import functools
import os
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
PLACE = ROOT.parent / "shared" / "corpus"
CORPUS = PLACE if PLACE.is_dir() else None
MISSING = f"the shared corpus is not beside the checkout ({PLACE})"


def required():
    """Whether a missing corpus is a failure (under CI) rather than a skip."""
    return any(os.environ.get(name, "").strip() not in ("", "0", "false") for name in ("CI", "OSTREL_CI"))


def needs_corpus(test):
    """Marks a test that reads the corpus: skipped without it, failed under CI."""
    if CORPUS is not None:
        return test
    if not required():
        return pytest.mark.skip(reason=MISSING)(test)

    @functools.wraps(test)
    def missing(*args, **kwargs):
        pytest.fail(MISSING)

    return missing
