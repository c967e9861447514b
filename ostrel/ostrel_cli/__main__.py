"""Runs the command line: ``python -m ostrel.ostrel_cli [arguments]`` (the
module ostrel.ostrel_cli itself is an extension module, which the runtime
cannot run with -m)."""
import sys

from ostrel.ostrel_cli import main

if __name__ == "__main__":
    sys.exit(main())
