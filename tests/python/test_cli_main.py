"""ostrel_cli: dispatch, the command tree as the user meets it, exit statuses, launchers."""
import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

import ostrel
from ostrel.ostrel_cli import main

from cli_fakes import Outside, Recorder

ROOT = Path(__file__).resolve().parents[2]
PKG_PARENT = os.path.dirname(os.path.dirname(os.path.abspath(ostrel.__file__)))


@pytest.fixture
def outside(monkeypatch):
    fakes = Outside(monkeypatch)
    fakes.fake_ide()
    return fakes


def test_module_documentation():
    import ostrel.ostrel_cli as cli
    lines = cli.__doc__.split("\n")
    assert lines[0] == "Command-line interface for Ostrel."
    assert lines[7] == "  Use `--out py` to export the compiled model code as a Python module."
    assert cli.__doc__.endswith("uses `argparse`.\n")


@pytest.mark.parametrize("argv,debug", [([], False), (["ide"], False), (["ide", "--debug"], True)])
def test_ide_launch(outside, capsys, argv, debug):
    assert main(argv) == 0
    assert outside.ide_calls == [((), {"debug": debug})]
    assert capsys.readouterr() == ("", "")


def test_argv_none_reads_the_process_words_and_empty_list_does_not(outside, monkeypatch, capsys):
    monkeypatch.setattr(sys, "argv", ["ostrel", "genai", "list-methods"])
    assert main() == 0
    assert capsys.readouterr().out.startswith("Tessary: ostrel_generative\n")
    assert main([]) == 0
    assert len(outside.ide_calls) == 1
    assert main(argv=["genai", "list-methods"]) == 0


def test_argv_must_be_a_list(outside, capsys):
    with pytest.raises(TypeError, match="argv"):
        main(("solve", "m.mod"))
    assert outside.ide_calls == [] and capsys.readouterr() == ("", "")


def test_genai_alone_is_an_unknown_command(outside, capsys):
    assert main(["genai"]) == 2
    assert capsys.readouterr() == ("", "Unknown command\n")
    assert outside.ide_calls == []


REFUSED = [
    (["Solve"], "argument command: invalid choice: 'Solve'"),
    (["--debug", "ide"], "unrecognized arguments: --debug"),
    (["solve"], "the following arguments are required: model"),
    (["solve", "m", "--solver", "HIGHS"], "argument --solver: invalid choice: 'HIGHS'"),
    (["genai", "insight", "p", "--solver", "scipy"], "argument --solver: invalid choice: 'scipy'"),
    (["genai", "list-models", "gemini"], "argument provider: invalid choice: 'gemini'"),
    (["genai", "list-methods", "extra"], "unrecognized arguments: extra"),
    (["genai", "generate", "p", "--data-file", "d"], "required: --model-file"),
    (["genai", "ask", "p", "--model-file", "m"], "required: --data-file"),
    (["genai", "generate", "p", "--model-file", "m", "--data-file", "d", "--iterations", "1.5"],
     "argument --iterations: invalid int value: '1.5'"),
    (["solve", "m", "--out"], "argument --out: expected one argument"),
]
HELP = [
    (["-h"], "usage: ostrel [-h] {ide,solve,genai} ..."),
    (["solve", "--help"], "usage: ostrel solve [-h]"),
    (["genai", "insight", "-h"], "usage: ostrel genai insight [-h]"),
]


@pytest.mark.parametrize("argv,status,text", [(a, 2, t) for a, t in REFUSED] + [(a, 0, t) for a, t in HELP])
def test_the_parser_ends_refused_lines_with_2_and_help_with_0(outside, capsys, argv, status, text):
    with pytest.raises(SystemExit) as exc:
        main(argv)
    assert exc.value.code == status
    out, err = capsys.readouterr()
    if status == 2:
        assert out == "" and err.startswith("usage: ostrel")
        assert text in err.splitlines()[-1]
        assert "Unknown command" not in err
    else:
        assert out.startswith(text) and err == ""
    assert outside.ide_calls == [] and outside.solve.calls == []


def test_an_error_of_the_ide_leaves_main(outside, capsys):
    outside.mainloop_error = RuntimeError("ide broke")
    with pytest.raises(RuntimeError, match="ide broke"):
        main(["ide"])
    assert capsys.readouterr() == ("", "")


def test_the_real_ide_runs_in_the_process(monkeypatch, capsys):
    import io
    monkeypatch.setattr(sys, "stdin", io.StringIO("help\n"))
    assert main([]) == 0
    assert "Commands:" in capsys.readouterr().out


def _run(args, *, stdin="", cwd):
    env = dict(os.environ, PYTHONPATH=PKG_PARENT)
    return subprocess.run([sys.executable, *args], input=stdin, capture_output=True, text=True, cwd=cwd, env=env,
                          timeout=60)


@pytest.mark.parametrize("launcher", [
    ["-m", "ostrel"],
    ["-m", "ostrel.ostrel_cli"],
    # what the console script `ostrel` runs
    ["-c", "import sys; from ostrel.ostrel_cli import main; sys.exit(main())"],
])
@pytest.mark.parametrize("argv,status,stream,text", [
    (["genai"], 2, "stderr", "Unknown command\n"),
    (["solve", "missing.mod"], 2, "stderr", "Error: model file not found: missing.mod\n"),
    (["genai", "list-methods"], 0, "stdout", "Reflexion: ostrel_reflexion\n"),
    (["--help"], 0, "stdout", "Ostrel command-line interface"),
    (["solve"], 2, "stderr", "required: model"),
    (["ide"], 0, "stdout", "Bye."),
])
def test_launchers_exit_with_the_status_of_main(tmp_path, launcher, argv, status, stream, text):
    proc = _run([*launcher, *argv], stdin="quit\n", cwd=tmp_path)
    assert proc.returncode == status, proc.stderr
    assert text in getattr(proc, stream)


def test_the_module_run_with_dash_m_solves(tmp_path):
    (tmp_path / "m.mod").write_text("dvar float+ x;\ndvar float+ y;\nmaximize 3*x + 2*y;\n"
                                    "subject to {\n  x + y <= 4;\n  x + 3*y <= 6;\n  x <= 3;\n}\n")
    proc = _run(["-m", "ostrel.ostrel_cli", "solve", "m.mod"], cwd=tmp_path)
    assert (proc.returncode, proc.stderr) == (0, "")
    result = json.loads(proc.stdout)
    # x = 3, y = 1 (the vertex where x <= 3 meets x + y <= 4)
    assert result["status"] == "OPTIMAL" and result["objective_value"] == pytest.approx(11.0)


@pytest.mark.parametrize("name,argv,status,err", [
    ("solve", ["solve", "m.mod"], 1, "Error during solve/export: ostrel.ostrel_cli.solve is not available: "),
    ("list_ollama_models", ["genai", "list-models", "ollama"], 3,
     "Error listing models for ollama: ostrel.ostrel_cli.list_ollama_models is not available: "),
])
def test_a_name_taken_from_the_module_gives_a_clear_line(tmp_path, name, argv, status, err):
    """The handlers call the names the module binds; one that a caller has
    deleted there fails its command with a line, not a traceback. (In a
    child process: the module's own names keep their order here.)"""
    (tmp_path / "m.mod").write_text("dvar float+ x;\nminimize x;\n")
    code = f"import sys, ostrel.ostrel_cli as cli\ndel cli.{name}\nsys.exit(cli.main({argv!r}))"
    proc = _run(["-c", code], cwd=tmp_path)
    assert (proc.returncode, proc.stdout) == (status, "")
    assert proc.stderr.startswith(err), proc.stderr


def test_a_failing_listing_ends_the_process_with_status_3(tmp_path):
    code = ("import sys, types; import ostrel\n"
            "m = types.ModuleType('ostrel.genai._strategy_base')\n"
            "def list_openai_models(): raise RuntimeError('offline')\n"
            "m.list_openai_models = list_openai_models\n"
            "m.list_gemini_models = m.list_ollama_models = list_openai_models\n"
            "sys.modules['ostrel.genai'] = types.ModuleType('ostrel.genai')\n"
            "sys.modules['ostrel.genai._strategy_base'] = m\n"
            "from ostrel.ostrel_cli import main; sys.exit(main(['genai', 'list-models']))")
    proc = _run(["-c", code], cwd=tmp_path)
    assert proc.returncode == 3
    assert proc.stderr == "Error listing models for openai: offline\n"


NO_STDOUT = "Error: standard output is closed, so nothing can be printed"
SOLVE_NO_STDOUT = NO_STDOUT + "; --out-file writes the result to a file\n"


@pytest.mark.parametrize("argv,status,err,written", [
    (["solve", "m.mod", "--out-file", "r.json"], 0, "", "r.json"),
    (["solve", "m.mod", "--out", "py", "--out-file", "r.py"], 0, "", "r.py"),
    (["solve", "m.mod"], 1, SOLVE_NO_STDOUT, None),
    (["solve", "m.mod", "--out", "py"], 1, SOLVE_NO_STDOUT, None),
    # refused before the model is read: its fault is not what the user has to mend first
    (["solve", "broken.mod"], 1, SOLVE_NO_STDOUT, None),
    (["genai", "list-methods"], 1, NO_STDOUT + "\n", None),
    (["ide"], 1, NO_STDOUT + "\n", None),
    ([], 1, NO_STDOUT + "\n", None),
    (["--help"], 0, "", None),
])
def test_a_closed_standard_output(tmp_path, argv, status, err, written):
    """Started with standard output closed (`>&-`), a command that writes a
    file does its work; one that has to print ends with one line, no traceback."""
    (tmp_path / "m.mod").write_text("dvar float+ x;\nmaximize x;\nsubject to { x <= 3; }\n")
    (tmp_path / "broken.mod").write_text("dvar float+ x\n")
    env = dict(os.environ, PYTHONPATH=PKG_PARENT)
    proc = subprocess.run(["sh", "-c", 'exec "$0" "$@" >&-', sys.executable, "-m", "ostrel", *argv],
                          input="quit\n", stderr=subprocess.PIPE, text=True, cwd=tmp_path, env=env, timeout=120)
    assert (proc.returncode, proc.stderr) == (status, err)
    made = sorted(p.name for p in tmp_path.iterdir() if p.name not in ("m.mod", "broken.mod"))
    assert made == ([written] if written else [])
    if written == "r.json":
        assert json.loads((tmp_path / written).read_text())["objective_value"] == 3
    elif written:
        scope = {"__name__": "__main__", "results_container": {}}
        exec(compile((tmp_path / written).read_text(), written, "exec"), scope)
        assert scope["results_container"]["scipy_output"]["objective_value"] == pytest.approx(3)


BINDINGS = ["argparse", "json", "sys", "Path", "Optional", "generative_feedback", "generative_solve", "solve",
            "list_gemini_models", "list_ollama_models", "list_openai_models", "OPLCompiler", "OPLIDE"]


def test_the_module_binds_its_thirteen_names_in_order():
    import argparse
    import json
    import pathlib
    import typing

    import ostrel.ostrel_cli as cli
    from ostrel.genai import _strategy_base
    from ostrel.ostrel_core import OPLCompiler
    from ostrel.ostrel_ide_bootstrap import OPLIDE
    expected = [argparse, json, sys, pathlib.Path, typing.Optional, ostrel.generative_feedback,
                ostrel.generative_solve, ostrel.solve, _strategy_base.list_gemini_models,
                _strategy_base.list_ollama_models, _strategy_base.list_openai_models, OPLCompiler, OPLIDE]
    assert [getattr(cli, name) for name in BINDINGS] == expected
    assert all(getattr(cli, name) is value for name, value in zip(BINDINGS, expected))
    assert [name for name in vars(cli) if name in BINDINGS] == BINDINGS
    # importable by name, as from a module written in Python
    namespace = {}
    exec(f"from ostrel.ostrel_cli import {', '.join(BINDINGS)}", namespace)
    assert [namespace[name] for name in BINDINGS] == expected


class StandInCompiler:
    def compile_model(self, *args, **kwargs):
        return None, "print('stand-in script')\n", None


class StandInIde:
    made = []

    def __init__(self, **kwargs):
        self.made.append(kwargs)

    def mainloop(self):
        pass


GEN = ["genai", "generate", "a knapsack", "--model-file", "k.mod", "--data-file", "k.dat"]


# (what the module's names are rebound to, what runs, what it prints)
@pytest.mark.parametrize("stand_ins,run,out", [
    ({"solve": Recorder({"objective_value": 42})}, ["solve", "m.mod"], '"objective_value": 42'),
    ({"solve": Recorder({"objective_value": 42})},
     lambda cli: print(cli._run_solve("m.mod", None, "scipy")), "{'objective_value': 42}"),
    ({"OPLCompiler": StandInCompiler}, ["solve", "m.mod", "--out", "py"], "print('stand-in script')"),
    ({"OPLCompiler": StandInCompiler},
     lambda cli: print(cli._export_py("m.mod", None, "scipy")), "print('stand-in script')"),
    ({"generative_solve": Recorder({"stand_in_stats": 1})}, GEN, '"stand_in_stats": 1'),
    ({"generative_feedback": Recorder({"stand_in_answer": 1})},
     ["genai", "ask", "ok?", "--model-file", "m.mod", "--data-file", "m.mod"], '"stand_in_answer": 1'),
    ({"list_openai_models": Recorder(["stand-in-model"])}, ["genai", "list-models"], "stand-in-model"),
    ({"list_gemini_models": Recorder(["stand-in-gemini"])}, ["genai", "list-models", "google"], "stand-in-gemini"),
    ({"generative_solve": Recorder({}), "solve": Recorder({"objective_value": 7}),
      "generative_feedback": Recorder({"feedback": "stand-in insight"})},
     ["genai", "insight", "a knapsack"], "stand-in insight"),
])
def test_the_handlers_call_the_names_the_module_binds(tmp_path, monkeypatch, capsys, stand_ins, run, out):
    """A caller that rebinds a name of ostrel_cli (as a test does with
    monkeypatch) changes what the command line calls; the package-level
    components stay real and are not called."""
    import ostrel.ostrel_cli as cli
    (tmp_path / "m.mod").write_text("dvar float+ x;\nminimize x;\n")
    monkeypatch.chdir(tmp_path)
    for name, stand_in in stand_ins.items():
        monkeypatch.setattr(cli, name, stand_in)
    if callable(run):
        run(cli)
    else:
        assert main(run) == 0
    assert out in capsys.readouterr().out
    for stand_in in stand_ins.values():
        assert not isinstance(stand_in, Recorder) or len(stand_in.calls) == 1


def test_the_ide_launch_calls_the_name_the_module_binds(monkeypatch, capsys):
    import ostrel.ostrel_cli as cli
    monkeypatch.setattr(cli, "OPLIDE", StandInIde)
    StandInIde.made.clear()
    assert main(["ide", "--debug"]) == 0
    assert StandInIde.made == [{"debug": True}]


@pytest.mark.parametrize("missing", ["ostrel.ostrel_ide_bootstrap", "ostrel.genai._strategy_base"])
def test_without_a_component_the_module_does_not_load(tmp_path, missing):
    code = (f"import sys; sys.modules[{missing!r}] = None\n"
            "try:\n    import ostrel.ostrel_cli\nexcept ImportError as e:\n    print('ImportError', e)\n")
    proc = _run(["-c", code], cwd=tmp_path)
    assert proc.returncode == 0 and proc.stdout.startswith("ImportError"), (proc.stdout, proc.stderr)
