"""ostrel solve: files, solver keys, JSON and script output, failure lines."""
import datetime
import json
import os
import signal
import subprocess
import sys
from pathlib import Path

import pytest

import ostrel
from ostrel.ostrel_cli import _export_py, _read_text, _run_solve, _write_text, main

from cli_fakes import Outside, Recorder

ROOT = Path(__file__).resolve().parents[2]


@pytest.fixture
def outside(monkeypatch):
    return Outside(monkeypatch)


@pytest.fixture
def files(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "m.mod").write_text("dvar float x;\r\nminimize x;\r\n", encoding="utf-8")
    (tmp_path / "d.dat").write_text("", encoding="utf-8")
    return tmp_path


def run(capsys, *argv):
    status = main(list(argv))
    out, err = capsys.readouterr()
    return status, out, err


def as_json(value):
    return json.dumps(value, indent=2, sort_keys=True, default=str)


RESULTS = {
    "status": "OPTIMAL",
    "objective_value": 0.1 + 0.2,
    "solution": {"x[1]": 1e16, "y": -0.0, "z": 1e-07, "ü": float("inf")},
    "stats": {"nan": float("nan"), "nested": [1, (2, 3), {"b": None, "a": True}]},
    "when": datetime.date(2026, 1, 2),
    "members": {3},
}


def test_results_are_printed_as_the_runtime_renders_json(outside, files, capsys):
    outside.solve.result = RESULTS
    status, out, err = run(capsys, "solve", "m.mod")
    assert (status, err) == (0, "")
    assert out == as_json(RESULTS) + "\n"
    assert outside.solve.calls == [(("m.mod", None), {"solver": "scipy"})]


@pytest.mark.parametrize("extra,key", [([], "scipy"), (["--solver", "highs"], "scipy"),
                                       (["--solver", "gurobi"], "gurobi")])
@pytest.mark.parametrize("data,data_arg", [([], None), ([""], None), (["./d.dat"], "d.dat")])
def test_solve_arguments(outside, files, capsys, extra, key, data, data_arg):
    assert run(capsys, "solve", ".//m.mod", *data, *extra)[0] == 0
    assert outside.solve.calls == [(("m.mod", data_arg), {"solver": key})]


@pytest.mark.parametrize("argv,line", [
    (["nope.mod", "none.dat"], "Error: model file not found: nope.mod"),
    (["./a//nope.mod/"], "Error: model file not found: a/nope.mod"),
    (["m.mod", "none.dat"], "Error: data file not found: none.dat"),
    ([""], "Error: model file not found: ''"),  # no file, not the working folder "."
    # a lone surrogate (only a list handed to main holds one) names no file the system could take
    (["\ud800.mod"], "Error: the argument '\\ud800.mod' is not valid text (it holds a lone surrogate)"),
])
def test_missing_files(outside, files, capsys, argv, line):
    assert run(capsys, "solve", *argv) == (2, "", line + "\n")
    assert outside.solve.calls == []


def test_a_failing_existence_test_is_a_failure_line(outside, files, capsys):
    long_name = "n" * 300 + ".mod"
    with pytest.raises(OSError) as exc:
        Path(long_name).exists()
    assert run(capsys, "solve", long_name) == (1, "", f"Error during solve/export: {exc.value}\n")


@pytest.mark.parametrize("error,line", [
    (RuntimeError("bad model"), "Error during solve/export: bad model\n"),
    (ValueError(), "Error during solve/export: ValueError\n"),
])
def test_solve_failure(outside, files, capsys, error, line):
    outside.solve.result = error
    (files / "out.json").write_text("old")
    assert run(capsys, "solve", "m.mod", "--out-file", "out.json") == (1, "", line)
    assert (files / "out.json").read_text() == "old"


def test_a_folder_passes_the_existence_test(outside, files, capsys):
    (files / "folder").mkdir()
    outside.solve.result = IsADirectoryError("is a folder")
    assert run(capsys, "solve", "folder") == (1, "", "Error during solve/export: is a folder\n")
    assert outside.solve.calls[0][0][0] == "folder"


def test_results_that_json_cannot_sort(outside, files, capsys):
    outside.solve.result = {"a": 1, 2: "b"}
    status, out, err = run(capsys, "solve", "m.mod")
    assert (status, out) == (1, "")
    assert err.startswith("Error during solve/export: '<' not supported")


def test_output_file(outside, files, capsys):
    (files / "out.json").write_text("old and longer content")
    assert run(capsys, "solve", "m.mod", "--out-file", "out.json") == (0, "", "")
    # the file ends with a line break, as the printed text does
    assert (files / "out.json").read_text() == as_json(outside.solve.result) + "\n"
    assert run(capsys, "solve", "m.mod", "--out-file", "") == (0, as_json(outside.solve.result) + "\n", "")
    assert len(outside.solve.calls) == 2


@pytest.mark.parametrize("out", ["json", "py"])
def test_an_output_file_that_cannot_be_written_is_refused_before_the_solve(outside, files, capsys, out):
    (files / "plain.txt").write_text("a file")
    (files / "folder.json").mkdir()
    for target, reason in [
        ("nodir/out.json", "[Errno 2] the folder 'nodir' does not exist: 'nodir/out.json'"),
        ("plain.txt/out.json", "[Errno 20] 'plain.txt' is not a folder: 'plain.txt/out.json'"),
        ("plain.txt/sub/out.json",
         "[Errno 20] the folder 'plain.txt/sub' does not exist (a part of its path is a file): "
         "'plain.txt/sub/out.json'"),
        ("folder.json", "[Errno 21] Is a directory: 'folder.json'"),
        # a folder of the kernel's that takes no file, also for root
        ("/proc/out.json", "no file can be made in the folder '/proc'"),
        # a device that fails every write: known before the work, not after it
        ("/dev/full", "[Errno 28] No space left on device: '/dev/full'"),
    ]:
        status, stdout, err = run(capsys, "solve", "m.mod", "--out", out, "--out-file", target)
        assert (status, stdout) == (2, ""), target
        assert err.startswith("Error: cannot write the output file: ") and reason in err and err.count("\n") == 1
    assert outside.solve.calls == [] and outside.compile_calls == []
    assert sorted(p.name for p in files.iterdir()) == ["d.dat", "folder.json", "m.mod", "plain.txt"]


def test_a_closed_standard_output_ends_the_command_quietly(outside, files, capsys, monkeypatch):
    class Closed:
        def write(self, text):
            raise BrokenPipeError(32, "Broken pipe")

        def flush(self):
            pass

    monkeypatch.setattr(sys, "stdout", Closed())
    assert main(["solve", "m.mod"]) == 0
    assert main(["genai", "list-methods"]) == 0
    assert capsys.readouterr().err == ""


def test_export_script(outside, files, capsys):
    status, out, err = run(capsys, "solve", "m.mod", "d.dat", "--out", "py", "--solver", "gurobi")
    assert (status, out, err) == (0, "print('script')\n\n", "")
    # line ends read as line feeds; an empty data file is passed as empty text
    # the user's files: named by their paths, their includes allowed
    assert outside.compile_calls == [(("dvar float x;\nminimize x;\n", ""), {
        "solver": "gurobi", "model_name": "m.mod", "data_name": "d.dat", "allow_include": True})]
    assert run(capsys, "solve", "m.mod", "--out", "py", "--out-file", "s.py") == (0, "", "")
    assert (files / "s.py").read_text() == "print('script')\n"
    assert outside.compile_calls[-1] == (("dvar float x;\nminimize x;\n", None), {
        "solver": "scipy", "model_name": "m.mod", "allow_include": True})


@pytest.mark.parametrize("out_file", [[], ["s.py"]])
def test_export_without_a_script_is_a_failure(outside, files, capsys, out_file):
    outside.compile_result = (None, None, None)
    extra = ["--out-file", *out_file] if out_file else []
    assert run(capsys, "solve", "m.mod", "--out", "py", *extra) == (
        1, "", "Error during solve/export: the compiler returned no script\n")
    assert not (files / "s.py").exists()


@pytest.mark.parametrize("result,line", [
    ([1, "code", 3], None),
    ((1, "code"), "need more than 2 values to unpack"),
    ((1,), "need more than 1 value to unpack"),
    ((1, "code", 3, 4), "too many values to unpack (expected 3)"),
    (iter([1, "code", 3]), None),
    ((1, 42, 3), "Expected str, got int"),
    (RuntimeError("parse error at line 3"), "parse error at line 3"),
])
def test_export_results_of_the_compiler(outside, files, capsys, result, line):
    outside.compile_result = result
    status, out, err = run(capsys, "solve", "m.mod", "--out", "py")
    if line is None:
        assert (status, out, err) == (0, "code\n", "")
    else:
        assert (status, out, err) == (1, "", f"Error during solve/export: {line}\n")


def test_module_functions(outside, files):
    assert _read_text(Path("m.mod")) == "dvar float x;\nminimize x;\n"
    _write_text(Path("w.txt"), "")
    assert (files / "w.txt").read_bytes() == b""
    with pytest.raises(TypeError, match=r"^Argument 'text' has incorrect type \(expected str, got NoneType\)$"):
        _write_text(Path("w.txt"), None)
    with pytest.raises(FileNotFoundError):
        _write_text(Path("nodir/w.txt"), "x")
    with pytest.raises(TypeError, match="solver_key"):
        _run_solve(Path("m.mod"), None, None)
    assert _run_solve(Path("m.mod"), "", "scipy") is outside.solve.result
    assert outside.solve.calls[-1] == (("m.mod", None), {"solver": "scipy"})
    assert _run_solve(Path("m.mod"), Path("d.dat"), "scipy") is outside.solve.result
    assert outside.solve.calls[-1] == (("m.mod", "d.dat"), {"solver": "scipy"})
    outside.compile_result = (1, None, 3)
    assert _export_py(Path("m.mod"), None, "scipy") is None
    outside.solve.result = KeyError("k")
    with pytest.raises(KeyError):
        _run_solve(Path("m.mod"), None, "scipy")


@pytest.mark.parametrize("data", [b"x = \xff;", b"ok\xe2\x82", b"\xed\xa0\x80", b"ab\xc3(", b"caf\xe9\r\n\x93q\x94"])
def test_files_that_are_not_utf8_read_as_the_runtime_reads_windows_1252(files, data):
    (files / "bad.mod").write_bytes(data)
    assert _read_text(Path("bad.mod")) == data.decode("cp1252").replace("\r\n", "\n")


@pytest.mark.parametrize("setting,read", [
    ("", True), ("1000", True), ("10", "[Errno 27] file larger than the limit of 10 bytes"),
    # past 2**64-1 still a whole number: no practical limit
    ("18446744073709551616", True), ("99999999999999999999", True),
    *[(bad, f"[Errno 22] the setting OSTREL_MAX_FILE_SIZE={bad!r} is not a whole number of bytes above 0")
      for bad in (" -5", "-5", "0", "12k", "5 ", "+5", "1e9", "99999999999999999999 ")],
])
def test_the_file_size_setting_is_read_strictly(files, monkeypatch, setting, read):
    monkeypatch.setenv("OSTREL_MAX_FILE_SIZE", setting)
    if read is True:
        assert _read_text(Path("m.mod")) == "dvar float x;\nminimize x;\n"
        return
    with pytest.raises(OSError) as err:
        _read_text(Path("m.mod"))
    assert str(err.value).startswith(read) and str(err.value).endswith(": 'm.mod'")


def _front_end_missing():
    try:
        import ostrel.ostrel_core  # noqa: F401
    except ImportError:
        return True
    return not hasattr(ostrel, "solve")


@pytest.mark.skipif(_front_end_missing(), reason="the OPL front end (ostrel.ostrel_core, ostrel.solve) is not built")
def test_end_to_end_solve_of_the_transport_example(tmp_path):
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(ostrel.__file__))))
    proc = subprocess.run([sys.executable, "-m", "ostrel", "solve", str(ROOT / "examples/transport.mod"),
                           str(ROOT / "examples/transport.dat")], capture_output=True, text=True, cwd=tmp_path,
                          env=env, timeout=120)
    assert proc.returncode == 0, proc.stderr
    results = json.loads(proc.stdout)
    assert results["status"] == "OPTIMAL"
    assert results["objective_value"] == pytest.approx(1707.5)


@pytest.mark.parametrize("argv,backend", [
    (["solve", "m.mod"], "solve"),
    (["genai", "insight", "p"], "generative_feedback"),
    (["genai", "generate", "p", "--model-file", "a", "--data-file", "b"], "generative_solve"),
])
@pytest.mark.parametrize("error", [KeyboardInterrupt(), SystemExit(7)])
def test_interrupts_and_exit_requests_pass_through(outside, files, capsys, argv, backend, error):
    getattr(outside, backend).result = error
    with pytest.raises(type(error)) as exc:
        main(argv)
    assert exc.value is error
    assert capsys.readouterr() == ("", "")


@pytest.mark.parametrize("out", ["json", "py"])
def test_the_output_file_is_never_an_input_file(outside, files, capsys, out):
    """The model or data file, reached by its name, another spelling, a symbolic
    link or a hard link, is refused as output before anything runs."""
    (files / "sub").mkdir()
    os.symlink("../m.mod", files / "sub" / "link.mod")
    os.link(files / "d.dat", files / "hard.dat")
    before = {p: (files / p).read_bytes() for p in ("m.mod", "d.dat")}
    for target, named in [("m.mod", "m.mod"), ("./sub/../m.mod", "m.mod"), ("sub/link.mod", "m.mod"),
                          ("hard.dat", "d.dat"), (str(files / "d.dat"), "d.dat")]:
        status, stdout, err = run(capsys, "solve", "m.mod", "d.dat", "--out", out, "--out-file", target)
        assert (status, stdout) == (2, "")
        assert err == f"Error: the output file '{Path(target)}' is the input file '{named}'; it is left untouched\n"
    assert {p: (files / p).read_bytes() for p in before} == before
    assert outside.solve.calls == [] and outside.compile_calls == []


@pytest.mark.parametrize("out", ["json", "py"])
def test_the_output_file_is_never_a_file_the_model_includes(tmp_path, monkeypatch, capsys, out):
    """An included file, at any depth and by any name, is refused as output
    (status 2) and keeps its text; another output name gets the result."""
    monkeypatch.chdir(tmp_path)
    (tmp_path / "inc").mkdir()
    (tmp_path / "main.mod").write_text('include "inc/part.mod";\ndvar float+ x;\nmaximize x;\n'
                                       'subject to { x <= p + q; }\n')
    (tmp_path / "inc" / "part.mod").write_text('int p = 4;\ninclude "leaf.mod";\n')
    (tmp_path / "inc" / "leaf.mod").write_text("int q = 2;\n")
    os.symlink("inc/leaf.mod", tmp_path / "link.mod")
    os.link(tmp_path / "inc" / "part.mod", tmp_path / "hard.mod")
    before = {p: p.read_bytes() for p in tmp_path.rglob("*") if p.is_file()}
    for target, named in [("inc/part.mod", "inc/part.mod"), ("./inc/leaf.mod", "inc/leaf.mod"),
                          ("link.mod", "inc/leaf.mod"), ("hard.mod", "inc/part.mod")]:
        status, stdout, err = run(capsys, "solve", "main.mod", "--out", out, "--out-file", target)
        assert (status, stdout) == (2, "")
        assert err == f"Error: the output file '{Path(target)}' is the input file '{named}'; it is left untouched\n"
    assert {p: p.read_bytes() for p in tmp_path.rglob("*") if p.is_file()} == before
    assert run(capsys, "solve", "main.mod", "--out", out, "--out-file", "result")[0] == 0
    text = (tmp_path / "result").read_text()
    if out == "py":
        scope = {"__name__": "__main__", "results_container": {}}
        exec(compile(text, "<script>", "exec"), scope)
        results = scope["results_container"]["scipy_output"]
    else:
        results = json.loads(text)
    assert results["objective_value"] == pytest.approx(6)


def test_a_fifo_output_is_written_in_place(files):
    """A named pipe given as output gets the text through the pipe; it is not
    replaced by a regular file."""
    fifo = files / "pipe"
    os.mkfifo(fifo)
    reader = subprocess.Popen([sys.executable, "-c", f"import sys; sys.stdout.write(open({str(fifo)!r}).read())"],
                              stdout=subprocess.PIPE, text=True)
    _write_text(str(fifo), "through the pipe")
    assert reader.communicate(timeout=30)[0] == "through the pipe"
    assert fifo.is_fifo()


# The command line in a child whose files may grow to `limit` bytes (the
# results are longer), with SIGXFSZ, which the kernel sends to a write past
# the limit, as the runtime leaves it (ignored: the write fails with EFBIG)
# or at its default (it ends the program during the write). A stand-in
# solve gives the results at once.
WRITE_PAST_THE_LIMIT = """if True:
    import resource, signal, sys
    import ostrel.ostrel_cli as cli
    cli.solve = lambda *args, **kwargs: {"status": "OPTIMAL", "objective_value": 1.5, "x": "x" * 5000}
    if sys.argv[1] == "default":
        signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
    resource.setrlimit(resource.RLIMIT_FSIZE, (1000, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
    sys.exit(cli.main(["solve", "m.mod", "--out-file", "out.json"]))
"""


@pytest.mark.parametrize("sigxfsz", ["ignored", "default"])
def test_a_write_that_fails_after_the_work_says_so_and_leaves_no_new_file(files, sigxfsz):
    """The write of the results fails after the solve: the failure line says
    that it is the output file that could not be written; and a signal that
    ends the program during the write removes the new file beside the target
    first, which keeps its old content either way."""
    (files / "out.json").write_text("old")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), PYTHONDONTWRITEBYTECODE="1")
    child = subprocess.run([sys.executable, "-c", WRITE_PAST_THE_LIMIT, sigxfsz], capture_output=True, text=True,
                           env=env, timeout=300, cwd=files)
    if sigxfsz == "ignored":
        assert (child.returncode, child.stdout) == (1, "")
        assert child.stderr == "Error: cannot write the output file: [Errno 27] File too large: 'out.json'\n"
    else:
        assert child.returncode == -signal.SIGXFSZ, child.stderr
    assert sorted(p.name for p in files.iterdir()) == ["d.dat", "m.mod", "out.json"]
    assert (files / "out.json").read_text() == "old"


def test_sigterm_while_the_results_are_written_leaves_no_new_file(files):
    """SIGTERM lands while the results (a few hundred MB) go into the new file
    beside the target: the command dies of it, and the new file goes first."""
    code = ("import sys\nimport ostrel.ostrel_cli as cli\n"
            "cli.solve = lambda *args, **kwargs: {'x': 'x' * 300_000_000}\n"
            "sys.exit(cli.main(['solve', 'm.mod', '--out-file', 'out.json']))\n")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    def writing():  # the new file, once text is in it (the check before the solve makes an empty one)
        for p in files.glob(".out.json.*.tmp"):
            try:
                if p.stat().st_size > 0:
                    return True
            except OSError:
                pass
        return False

    landed = 0
    for _ in range(5):
        child = subprocess.Popen([sys.executable, "-c", code], cwd=files, env=env, stderr=subprocess.PIPE)
        try:
            while child.poll() is None and not writing():
                pass
            child.send_signal(signal.SIGTERM)
            child.wait(timeout=300)
        finally:
            child.kill()
        assert not list(files.glob(".*.tmp"))
        if child.returncode == -signal.SIGTERM and not (files / "out.json").exists():
            landed += 1
            break
        (files / "out.json").unlink(missing_ok=True)
    assert landed, "the signal never landed during the write"


def test_dev_stdout_and_dev_null_are_written_in_place(files):
    """/dev/stdout of a child whose output is a pipe, and /dev/null: neither is
    replaced (a rename would need to write in /dev, or would swap the pipe)."""
    code = "from ostrel.ostrel_cli import main; import sys; sys.exit(main(sys.argv[1:]))"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    child = subprocess.run([sys.executable, "-c", code, "solve", str(ROOT / "examples" / "knapsack.mod"),
                            str(ROOT / "examples" / "knapsack.dat"), "--out-file", "/dev/stdout"],
                           capture_output=True, text=True, env=env, timeout=120)
    assert (child.returncode, child.stderr) == (0, "")
    assert json.loads(child.stdout)["status"] == "OPTIMAL"
    _write_text("/dev/null", "gone")
    assert os.path.exists("/dev/null") and not os.path.isfile("/dev/null")


@pytest.mark.parametrize("argv,hint", [
    (["t.dat", "t.mod"], True),
    (["t.dat", "t.mod", "--out", "py"], True),
    (["T.DAT", "T.MOD"], True),
    # only a model named like data with data named like a model
    (["t.dat"], False),
    (["t.dat", "t.dat"], False),
])
def test_swapped_model_and_data_files_get_a_hint(tmp_path, monkeypatch, capsys, argv, hint):
    monkeypatch.chdir(tmp_path)
    for mod, dat in (("t.mod", "t.dat"), ("T.MOD", "T.DAT")):
        (tmp_path / mod).write_text("int n = ...;\ndvar float x; minimize x; subject to { x >= n; }\n")
        (tmp_path / dat).write_text("n = 3;\n")
    status, out, err = run(capsys, "solve", *argv)
    assert status == 1 and out == ""
    lines = err.splitlines()
    assert lines[0].endswith(":1:1: error: expected a declaration, an objective or a constraint block but got 'n'")
    assert lines[1:3] == ["n = 3;", "^"]
    assert lines[3:] == (["hint: are the model and data files swapped?"] if hint else [])


def test_the_gurobi_refusal_names_the_solver_as_the_command_line_takes_it(files, capsys):
    status, out, err = run(capsys, "solve", "m.mod", "--solver", "gurobi")
    assert (status, out) == (1, "")
    assert err == ("Error during solve/export: The 'gurobi' back end is not available in this build of ostrel; "
                   "use the solver 'highs' (HiGHS, the default).\n")
    # the name it gives is one the command line takes
    assert run(capsys, "solve", "m.mod", "--solver", "highs")[0] == 0
