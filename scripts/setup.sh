#!/usr/bin/env bash
# Installs what building and testing ostrel needs. Idempotent; quick when
# everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

apt_packages=(g++ nlohmann-json3-dev libcurl4-openssl-dev libgtest-dev libgmp-dev)
missing=()
for p in "${apt_packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

python3 -m pip install -q --disable-pip-version-check -r requirements-dev.txt
# requirements-dev.txt pins the MCP SDK to its 1.x line (pip replaces a 2.x);
# the servers need its FastMCP.
python3 -c "from mcp.server.fastmcp import FastMCP" \
  || { echo "setup: the MCP SDK 1.x (mcp>=1.30,<2) did not install" >&2; exit 1; }
