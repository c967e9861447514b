"""Fakes of the outside components that the command line and the IDE call.

They stand in for the package-level solve and generative back ends, the
OPLCompiler of ostrel.ostrel_core, the model listers of
ostrel.genai._strategy_base and the IDE, and record how they were called.
Each is put where its caller looks it up: the IDE in the package and its
modules, the command line among the names its module binds.
"""
import sys
import types

import ostrel
import ostrel.ostrel_cli as cli


class Recorder:
    """A callable that records its calls and answers with `result` (or raises it)."""

    def __init__(self, result=None):
        self.result = result
        self.calls = []

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        if isinstance(self.result, BaseException):
            raise self.result
        return self.result() if callable(self.result) else self.result


class Outside:
    """Installs recorders for every outside name (undone by monkeypatch)."""

    def __init__(self, monkeypatch):
        self.solve = Recorder({"status": "OPTIMAL", "objective_value": 1.5})
        self.generative_solve = Recorder({"iterations": 1})
        self.generative_feedback = Recorder({"feedback": "All fine."})
        self.compile_result = ({"tree": 1}, "print('script')\n", {"data": 1})
        self.compile_calls = []
        self.listers = {name: Recorder(["m-1", "m-2"])
                        for name in ("list_openai_models", "list_gemini_models", "list_ollama_models")}
        self.ide_calls = []
        self.mainloop_error = None

        for name in ("solve", "generative_solve", "generative_feedback"):
            monkeypatch.setattr(ostrel, name, getattr(self, name), raising=False)
            monkeypatch.setattr(cli, name, getattr(self, name))

        outside = self

        class OPLCompiler:
            def __init__(self, *args, **kwargs):
                assert not args and not kwargs

            def compile_model(self, *args, **kwargs):
                outside.compile_calls.append((args, kwargs))
                if isinstance(outside.compile_result, BaseException):
                    raise outside.compile_result
                return outside.compile_result

        core = types.ModuleType("ostrel.ostrel_core")
        core.OPLCompiler = OPLCompiler
        monkeypatch.setitem(sys.modules, "ostrel.ostrel_core", core)
        monkeypatch.setattr(cli, "OPLCompiler", OPLCompiler)

        genai = types.ModuleType("ostrel.genai")
        genai.__path__ = []
        base = types.ModuleType("ostrel.genai._strategy_base")
        for name, lister in self.listers.items():
            setattr(base, name, lister)
            monkeypatch.setattr(cli, name, lister)
        monkeypatch.setitem(sys.modules, "ostrel.genai", genai)
        monkeypatch.setitem(sys.modules, "ostrel.genai._strategy_base", base)

        class OPLIDE:
            def __init__(self, *args, **kwargs):
                outside.ide_calls.append((args, kwargs))

            def mainloop(self, *args):
                assert not args
                if outside.mainloop_error:
                    raise outside.mainloop_error
                return "ignored"

        ide = types.ModuleType("ostrel.ostrel_ide_bootstrap")
        ide.OPLIDE = OPLIDE
        self._ide_module = ide
        self._monkeypatch = monkeypatch

    def fake_ide(self):
        """Replaces the IDE with a recorder (the real one otherwise runs)."""
        self._monkeypatch.setitem(sys.modules, "ostrel.ostrel_ide_bootstrap", self._ide_module)
        self._monkeypatch.setattr(cli, "OPLIDE", self._ide_module.OPLIDE)
