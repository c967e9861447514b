#!/usr/bin/env bash
# Builds the package and the C++ tests in build/dev, for working from a
# checkout. Afterwards:
#   build/dev/ostrel_cpp_tests
#   PYTHONPATH=build/dev/pkg pytest tests/python   (not "python3 -m pytest" from the
#   top folder: that puts the source ostrel/ first on the path)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/dev -G Ninja -DOSTREL_BUILD_TESTS=ON >/dev/null
cmake --build build/dev -j "$(nproc)"
