#!/usr/bin/env bash
# Builds the modules in place (into ostrel/) with the C++ tests, for working
# from a checkout: afterwards `PYTHONPATH=. python3 -m pytest tests/python`.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/dev -G Ninja -DOSTREL_BUILD_TESTS=ON -DOSTREL_INPLACE=ON >/dev/null
cmake --build build/dev -j "$(nproc)"
