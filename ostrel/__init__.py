"""ostrel: OPL models to stand-alone SciPy/HiGHS scripts.

The modules of this package are C++ extension modules; this file only
re-exports the package-level functions.
"""

__version__ = "0.1.0"
