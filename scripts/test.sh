#!/usr/bin/env bash
# Sets everything up, builds the package and runs every test: the C++ unit
# tests (ctest) and the Python tests (pytest) against the installed package.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
python3 -m pip install -q --disable-pip-version-check --no-build-isolation . \
  -C build-dir=build/test -C cmake.define.OSTREL_BUILD_TESTS=ON
ctest --test-dir build/test --output-on-failure
# Run from the tests folder so the checkout's ostrel/ does not shadow the
# installed package.
cd tests/python
python3 -m pytest -q -p no:cacheprovider "$@"
