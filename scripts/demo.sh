#!/usr/bin/env bash
# Sets everything up, installs ostrel and runs it on a shipped example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
python3 -m pip install -q --disable-pip-version-check --no-build-isolation . -C build-dir=build/demo
cd examples
# The front end and the command line are not there yet: show the members of
# a tuple set as the generator will read them.
python3 -c '
from ostrel.tuple_bank import TupleBank
ast = {"declarations": [{"type": "set_of_tuples", "name": "Routes",
                         "value": [["Seattle", "New-York"], ["San-Diego", "Topeka"]]}]}
print(TupleBank.get_tuple_set("Routes", ast, {}))
'
