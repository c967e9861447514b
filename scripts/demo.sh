#!/usr/bin/env bash
# Sets everything up, installs ostrel and solves a shipped example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
python3 -m pip install -q --disable-pip-version-check --no-build-isolation . -C build-dir=build/demo
cd examples
ostrel solve transport.mod transport.dat
