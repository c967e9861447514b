#!/usr/bin/env bash
# Builds the package and the C++ tests in build/dev, for working from a
# checkout. Afterwards:
#   build/dev/ostrel_cpp_tests
#   cd tests/python && PYTHONPATH=../../build/dev/pkg python3 -m pytest -q
# (not from the top folder: there the checkout's ostrel/ comes first on the path)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/dev -G Ninja -DOSTREL_BUILD_TESTS=ON >/dev/null
cmake --build build/dev -j "$(nproc)"
