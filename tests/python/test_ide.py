"""ostrel_ide_bootstrap: the terminal workbench, driven through piped input."""
import io
import logging
import os
import subprocess
import sys

import pytest

import ostrel
from ostrel.ostrel_ide_bootstrap import OPLIDE

from cli_fakes import Outside

PKG_PARENT = os.path.dirname(os.path.dirname(os.path.abspath(ostrel.__file__)))


@pytest.fixture
def session(monkeypatch, tmp_path, capsys):
    """Runs the IDE on the given input lines; returns (stdout, stderr)."""
    monkeypatch.chdir(tmp_path)
    (tmp_path / "m.mod").write_text("dvar float+ x;\nminimize x;\n")
    (tmp_path / "d.dat").write_text("n = 3;\n")
    # the grammar file is looked up beside the package's __init__
    monkeypatch.setattr(ostrel, "__file__", str(tmp_path / "__init__.py"))

    def run(*lines, debug=False):
        monkeypatch.setattr(sys, "stdin", io.StringIO("".join(line + "\n" for line in lines)))
        assert OPLIDE(debug=debug).mainloop() is None
        return capsys.readouterr()

    return run


@pytest.fixture
def outside(monkeypatch):
    return Outside(monkeypatch)


def test_open_show_solve_export(outside, session, tmp_path):
    out, err = session("open m.mod d.dat", "show", "solve gurobi", "export 'my script.py'", "quit", "help")
    assert err == ""
    assert "Model: m.mod\nData:  d.dat\n" in out
    assert "--- model: m.mod (2 lines) ---\n1 | dvar float+ x;\n2 | minimize x;\n" in out
    assert "--- data: d.dat (1 line) ---\n1 | n = 3;\n" in out
    # the outcome comes last, below the results however long they are
    assert '{\n  "objective_value": 1.5,\n  "status": "OPTIMAL"\n}\nStatus: OPTIMAL   Objective value: 1.5\n' in out
    assert outside.solve.calls == [(("m.mod", "d.dat"), {"solver": "gurobi"})]
    assert outside.compile_calls == [(("dvar float+ x;\nminimize x;\n", "n = 3;\n"), {
        "solver": "scipy", "model_name": "m.mod", "data_name": "d.dat", "allow_include": True})]
    assert (tmp_path / "my script.py").read_text() == "print('script')\n"
    assert "Script written to my script.py\n" in out
    assert out.endswith("Bye.\n")  # nothing runs after quit
    assert "Commands:" not in out


def test_help_grammar_and_the_end_of_input(outside, session, tmp_path):
    out, _ = session("help", "grammar")
    assert "Commands:\n  open <model.mod> [data.dat]" in out
    assert f"The grammar file is not installed ({tmp_path}/grammars/Ostrel grammar.md)." in out
    (tmp_path / "grammars").mkdir()
    (tmp_path / "grammars" / "Ostrel grammar.md").write_text("# Grammar\nmodel ::= item*\n", encoding="utf-8")
    out, _ = session("grammar")  # the input ends without quit
    assert "# Grammar\nmodel ::= item*\n" in out
    assert "Bye." not in out


def test_mistakes_are_reported_and_the_session_goes_on(outside, session):
    outside.solve.result = RuntimeError("Semantic Error: x undeclared")
    outside.compile_result = (None, None, None)
    out, _ = session("solve", "show", "open nope.mod", "open m.mod nope.dat", "frobnicate", "open m.mod",
                     "solve cplex", "solve", "export s.py", "data -", "data d.dat", "show data", "quit")
    expected = [
        "No model is open. Use: open <model.mod> [data.dat]",
        "Error: model file not found: nope.mod",
        "Error: data file not found: nope.dat",
        "Unknown command: frobnicate (type 'help' for the commands)",
        "Unknown solver: cplex (choose highs or gurobi)",
        "Error: Semantic Error: x undeclared",
        "Error: the compiler returned no script",
        "Data:  (none)",
        "--- data: d.dat (1 line) ---",
        "Bye.",
    ]
    pos = 0
    for line in expected:
        pos = out.index(line + "\n", pos) + 1  # each in order
    assert outside.solve.calls == [(("m.mod", None), {"solver": "scipy"})]


@pytest.mark.parametrize("line,usage", [
    ("show model 14", "Usage: show [model|data]"),
    ("show 14", "Usage: show [model|data]"),
    ("grammar all", "Usage: grammar   ('all' is not a word it takes)"),
    ("files 2", "Usage: files   ('2' is not a word it takes)"),
    ("help solve", "Usage: help   ('solve' is not a word it takes)"),
    ("quit now", "Usage: quit   ('now' is not a word it takes)"),
])
def test_words_a_command_does_not_take_are_refused(outside, session, line, usage):
    out, _ = session("open m.mod", line, "files")
    assert out.split("Data:  (none)\n", 1)[1] == usage + "\nModel: m.mod\nData:  (none)\n"
    assert "---" not in out and "Bye." not in out  # nothing shown, the session went on


def test_debug_shows_the_front_end_log_while_the_ide_runs(outside, session):
    root = logging.getLogger("ostrel")
    level, handlers = root.level, list(root.handlers)
    outside.solve.result = lambda: logging.getLogger("ostrel.ostrel_core").debug("parsed 2 lines") or {}
    out, err = session("open m.mod", "solve", debug=True)
    assert "Debug log on" in out
    assert "[DEBUG] ostrel.ostrel_core: parsed 2 lines\n" in err
    assert (root.level, root.handlers) == (level, handlers)
    _, err = session("open m.mod", "solve")
    assert err == ""


def test_import_is_cheap_and_a_piped_session_ends_at_end_of_input(tmp_path):
    env = dict(os.environ, PYTHONPATH=PKG_PARENT)
    code = ("import sys; import ostrel.ostrel_ide_bootstrap as ide\n"
            "print(sorted(m for m in ('ostrel.ostrel_core', 'ostrel.genai', 'ostrel.ostrel_cli') if m in sys.modules))\n"
            "ide.OPLIDE().mainloop()")
    proc = subprocess.run([sys.executable, "-c", code], input="help\n", capture_output=True, text=True, cwd=tmp_path,
                          env=env, timeout=60)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.startswith("[]\nOstrel IDE.")
    assert "Commands:" in proc.stdout


def test_an_interrupt_stops_the_command_not_the_ide(outside, session):
    outside.solve.result = KeyboardInterrupt()
    out, _ = session("open m.mod", "solve", "files", "quit")
    assert "Interrupted.\nModel: m.mod\n" in out and out.endswith("Bye.\n")
    outside.solve.result = SystemExit(3)
    with pytest.raises(SystemExit):
        session("open m.mod", "solve", "quit")


def test_export_refuses_to_write_over_the_open_files(outside, session, tmp_path):
    os.symlink("d.dat", tmp_path / "alias.py")
    before = ((tmp_path / "m.mod").read_text(), (tmp_path / "d.dat").read_text())
    out, _ = session("open m.mod d.dat", "export m.mod", "export alias.py", "export ok.py")
    assert "Error: the output file 'm.mod' is the input file 'm.mod'; it is left untouched\n" in out
    assert "Error: the output file 'alias.py' is the input file 'd.dat'; it is left untouched\n" in out
    assert ((tmp_path / "m.mod").read_text(), (tmp_path / "d.dat").read_text()) == before
    assert outside.compile_calls == [(("dvar float+ x;\nminimize x;\n", "n = 3;\n"), {
        "solver": "scipy", "model_name": "m.mod", "data_name": "d.dat", "allow_include": True})]
    assert (tmp_path / "ok.py").read_text() == "print('script')\n"



@pytest.mark.parametrize("target,reason", [
    ("new/", "[Errno 21] the name ends in '/', so it names a folder, not a file: 'new/'"),
    ("d.dat/", "[Errno 21] the name ends in '/', so it names a folder, not a file: 'd.dat/'"),
    ("loop", "[Errno 40] Too many levels of symbolic links: 'loop'"),
    ("nodir/s.py", "[Errno 2] the folder 'nodir' does not exist: 'nodir/s.py'"),
])
def test_export_refuses_a_target_it_cannot_write_before_the_export(outside, session, tmp_path, target, reason):
    os.symlink("loop", tmp_path / "loop")
    out, _ = session("open m.mod d.dat", f"export {target}", "files")
    assert f"Error: {reason}\nModel: m.mod\n" in out
    assert outside.compile_calls == []
    assert sorted(p.name for p in tmp_path.iterdir()) == ["d.dat", "loop", "m.mod"]
    assert os.readlink(tmp_path / "loop") == "loop" and (tmp_path / "d.dat").read_text() == "n = 3;\n"


def stream(fd, path=None, flags=0):
    """For a child about to start: closes its descriptor `fd` (as `<&-` in a
    shell does), or opens `path` there with `flags`."""
    def setup():
        if path is None:
            os.close(fd)
        else:
            os.dup2(os.open(path, flags), fd)
    return setup


EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")
SESSION = f"open {EXAMPLES}/knapsack.mod {EXAMPLES}/knapsack.dat\nsolve\nexport s.py\nquit\n"
NO_INPUT = "Error: standard input is closed, so there are no commands to read\n"

# (the child's standard stream as the test leaves it, status, what standard error says)
IDE_STREAMS = {
    # no standard error: the IDE works, dropping what it would say there
    "closed standard error": (stream(2), 0, None),
    "standard error open for reading only": (stream(2, os.devnull, os.O_RDONLY), 0, None),
    "closed standard input": (stream(0), 1, NO_INPUT),
    "standard input open for writing only": (stream(0, os.devnull, os.O_WRONLY), 1, NO_INPUT),
    "standard output on a full device": (stream(1, "/dev/full", os.O_WRONLY), 1,
                                         "Error: cannot write to standard output: [Errno 28] No space left on device\n"),
    # a reader that has gone: the IDE ends quietly, as the command line does
    "standard output into a pipe without a reader": ("closed pipe", 0, ""),
}


@pytest.mark.parametrize("case", IDE_STREAMS)
def test_the_ide_with_odd_standard_streams(tmp_path, case):
    setup, status, err = IDE_STREAMS[case]
    read_end, write_end = os.pipe()
    os.close(read_end)
    streams = (dict(stdout=write_end, stderr=subprocess.PIPE) if setup == "closed pipe" else
               dict(capture_output=True, preexec_fn=setup))
    try:
        done = subprocess.run([sys.executable, "-m", "ostrel", "ide"], input=SESSION, text=True, cwd=tmp_path,
                              env=dict(os.environ, PYTHONPATH=PKG_PARENT), timeout=120, **streams)
    finally:
        os.close(write_end)
    assert done.returncode == status, done.stderr
    if err is not None:
        assert done.stderr == err
    if status == 0 and setup != "closed pipe":
        assert "Status: OPTIMAL   Objective value: 510.0\n" in done.stdout and done.stdout.endswith("Bye.\n")
        assert (tmp_path / "s.py").exists()


def test_export_refuses_to_write_over_a_file_the_model_includes(session, tmp_path):
    (tmp_path / "top.mod").write_text('include "m.mod";\nsubject to { x >= 2; }\n')
    os.symlink("m.mod", tmp_path / "alias.py")
    out, _ = session("open top.mod", "export m.mod", "export alias.py", "export ok.py")
    assert "Error: the output file 'm.mod' is the input file 'm.mod'; it is left untouched\n" in out
    assert "Error: the output file 'alias.py' is the input file 'm.mod'; it is left untouched\n" in out
    assert (tmp_path / "m.mod").read_text() == "dvar float+ x;\nminimize x;\n"
    scope = {"__name__": "__main__", "results_container": {}}
    exec(compile((tmp_path / "ok.py").read_text(), "ok.py", "exec"), scope)
    assert scope["results_container"]["scipy_output"]["objective_value"] == pytest.approx(2)


def test_export_writes_the_script_as_the_command_line_does(session, tmp_path):
    """The script's file ends with a line break, the same bytes as `ostrel solve --out py --out-file`."""
    from ostrel.ostrel_cli import main
    session("open m.mod", "export ide.py")
    assert main(["solve", "m.mod", "--out", "py", "--out-file", "cli.py"]) == 0
    _, script, _ = ostrel.OPLCompiler().compile_model("dvar float+ x;\nminimize x;\n", model_name="m.mod")
    assert not script.endswith("\n")
    assert (tmp_path / "ide.py").read_text() == (tmp_path / "cli.py").read_text() == script + "\n"
