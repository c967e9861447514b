"""Runs the command line: ``python -m ostrel [arguments]``."""
import sys

from ostrel.ostrel_cli import main

if __name__ == "__main__":
    sys.exit(main())
