"""The errors that may leave ostrel.solve and OPLCompiler.compile_model, for any input.

One rule, for the tests and for the fuzzing harness:

- OPLError (a ValueError): every error of the model or the data, the script
  generator's refusals among them, located: "name:line:col: error: message",
  then the source line and a caret under the column.
- OSError (FileNotFoundError, IsADirectoryError, PermissionError, ...): a file
  that solve cannot read.
- MemoryError: memory ran out; its text says what was being built.

Anything else that leaves them (KeyError, TypeError, OverflowError,
IndexError, ModelError, a plain Exception...) is a fault. Wrong arguments
(a solver name that does not exist, a path that is not a path) are not
inputs and stay ValueError and TypeError.
"""
import re

from ostrel.ostrel_core import OPLError

DOCUMENTED = (OPLError, OSError, MemoryError)

# "name:line:col: error: message"
LOCATED = re.compile(r"^(?P<name>[^\n]+?):(?P<line>[1-9]\d*):(?P<col>[1-9]\d*): error: (?P<message>[^\n]+)")


def fault_of(error):
    """Why `error`, raised by solve or compile_model, breaks the rule; None when it keeps it."""
    if isinstance(error, OPLError):
        if not LOCATED.match(str(error)):
            return f"OPLError without a location: {str(error)!r}"
        if "{'type'" in str(error):
            return f"OPLError that shows the internal tree: {str(error)!r}"
        return None
    if isinstance(error, MemoryError):
        return None if str(error) and str(error) != "std::bad_alloc" else "MemoryError that does not say where"
    if isinstance(error, OSError):
        return None
    return f"undocumented {type(error).__module__}.{type(error).__qualname__}: {error}"


def raised(call, *args, **kwargs):
    """Runs call(*args, **kwargs) and returns what it raised (None if nothing), asserting that it keeps the rule."""
    try:
        call(*args, **kwargs)
    except Exception as error:  # noqa: BLE001 - the point is to catch anything
        fault = fault_of(error)
        assert fault is None, fault
        return error
    return None
