#!/usr/bin/env bash
# Installs the tools the benchmark compares ostrel against. Kept apart from the
# project's own set-up: none of these is a dependency of ostrel.
set -euo pipefail

if ! command -v glpsol >/dev/null 2>&1 || [ ! -x /usr/bin/time ]; then
  SUDO=""
  if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq glpk-utils time
fi

python3 -m pip install --quiet pulp pyomo linopy highspy
