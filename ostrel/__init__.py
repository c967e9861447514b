"""ostrel: OPL models to stand-alone SciPy/HiGHS scripts.

The modules of this package are C++ extension modules; this file only
re-exports the package-level functions.
"""

__version__ = "0.1.0"

# Loaded on first use, so importing the package stays cheap.
_LAZY = {
    "solve": "ostrel.ostrel_core",
    "OPLCompiler": "ostrel.ostrel_core",
    "OPLError": "ostrel.ostrel_core",
    "generative_solve": "ostrel._genai",
    "generative_feedback": "ostrel._genai",
}


def __getattr__(name):
    module = _LAZY.get(name)
    if module is None:
        raise AttributeError(f"module 'ostrel' has no attribute {name!r}")
    import importlib

    value = getattr(importlib.import_module(module), name)
    globals()[name] = value
    return value
