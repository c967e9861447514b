"""ostrel: OPL models to stand-alone SciPy/HiGHS scripts.

The modules of this package are C++ extension modules; this file only
re-exports the package-level functions, loaded on first use so that
importing the package stays cheap.
"""

__version__ = "0.1.0"

_FRONT_END = ("solve", "OPLCompiler", "OPLError")


def __getattr__(name):
    if name in _FRONT_END:
        from . import ostrel_core

        return getattr(ostrel_core, name)
    raise AttributeError(f"module 'ostrel' has no attribute {name!r}")


def __dir__():
    return sorted(list(globals()) + list(_FRONT_END))
