"""Model and data texts written to files and solved through `ostrel.solve`,
as a user's files are."""
import contextlib
import io
import logging
import os
import subprocess
import sys

import pytest

import ostrel
from ostrel import OPLCompiler
from ostrel.ostrel_core import OPLError


def write_model(tmp_path, model, data=None, name="m.mod"):
    """The model (and the data, when given) written under tmp_path: the paths
    to hand to `ostrel.solve`."""
    path = tmp_path / name
    path.write_text(model)
    dat = None
    if data is not None:
        dat = tmp_path / "m.dat"
        dat.write_text(data)
    return str(path), str(dat) if dat else None


def solve_optimal(tmp_path, model, data=None, name="m.mod"):
    """The optimum; the solve must end OPTIMAL."""
    result = ostrel.solve(*write_model(tmp_path, model, data, name))
    assert result["status"] == "OPTIMAL", result
    return result["objective_value"]


def script_result(model, data=None):
    """The results the exported script leaves when run as a user would."""
    _, script, _ = OPLCompiler().compile_model(model, data)
    scope = {"__name__": "__main__", "results_container": {}}
    with contextlib.redirect_stdout(io.StringIO()):
        exec(compile(script, "<script>", "exec"), scope)
    return scope["results_container"]["scipy_output"]


def script_optimal(model, data=None):
    """The optimum the exported script finds when run as a user would; it
    must end OPTIMAL."""
    result = script_result(model, data)
    assert result["status"] == "OPTIMAL", result
    return result["objective_value"]


def told_on_both_roads(tmp_path, model, data=None):
    """By road, the results and the first lines of the warnings of a solve:
    on the solve road those of the `ostrel` logger; on the export road those
    the script prints as it runs (the export's own are not among them). File
    names are relative to tmp_path, and the export road's "<model>" reads
    m.mod."""
    class Collect(logging.Handler):
        def __init__(self):
            super().__init__(logging.WARNING)
            self.lines = []

        def emit(self, record):
            self.lines.append(record.getMessage().splitlines()[0])

    def plain(line):
        return line.replace(f"{tmp_path}/", "").replace("<model>", "m.mod")

    out = {}
    for road in ("solve", "script"):
        handler, logger = Collect(), logging.getLogger("ostrel")
        logger.addHandler(handler)
        try:
            if road == "solve":
                result, printed = ostrel.solve(*write_model(tmp_path, model, data)), ""
            else:
                _, script, _ = OPLCompiler().compile_model(model, data)
                scope = {"__name__": "__main__", "results_container": {}}
                stream = io.StringIO()
                with contextlib.redirect_stdout(stream):
                    exec(compile(script, "<script>", "exec"), scope)
                result, printed = scope["results_container"]["scipy_output"], stream.getvalue()
        finally:
            logger.removeHandler(handler)
        lines = (handler.lines if road == "solve" else []) + [line for line in printed.splitlines()
                                                              if "warning: " in line]
        out[road] = (result, [plain(line) for line in lines])
    return out


def both_roads(tmp_path, model, data=None):
    """The results of `ostrel.solve` and of the exported script, by road."""
    return {"solve": ostrel.solve(*write_model(tmp_path, model, data)), "script": script_result(model, data)}


def assert_both_roads_answer(tmp_path, model, data, answer):
    """Both roads end with `answer`: "INFEASIBLE", or OPTIMAL at that objective."""
    for road, result in both_roads(tmp_path, model, data).items():
        if answer == "INFEASIBLE":
            assert result["status"] == "INFEASIBLE", (road, result)
        else:
            assert result["status"] == "OPTIMAL", (road, result)
            assert result["objective_value"] == pytest.approx(answer, abs=1e-9), road


def warnings_of_both_roads(tmp_path, caplog, model, *markers):
    """The first lines of the `ostrel` logger's warnings that hold one of
    the markers, over both roads (each must end OPTIMAL), file names relative
    to tmp_path and the export road's "<model>" read as m.mod."""
    with caplog.at_level(logging.WARNING, logger="ostrel"):
        results = both_roads(tmp_path, model)
    for road, result in results.items():
        assert result["status"] == "OPTIMAL", (road, result)
    return [r.getMessage().splitlines()[0].replace(f"{tmp_path}/", "").replace("<model>", "m.mod")
            for r in caplog.records if any(m in r.getMessage() for m in markers)]


def first_error_line(tmp_path, model, data=None, name="m.mod"):
    """The first line of the OPLError the solve raises, file names relative
    to tmp_path."""
    files = write_model(tmp_path, model, data, name)
    with pytest.raises(OPLError) as err:
        ostrel.solve(*files)
    return str(err.value).split("\n")[0].replace(str(tmp_path) + "/", "")


def first_error_line_of_both_roads(tmp_path, model, data=None):
    """The first line of the OPLError, the same on the solve road and the
    export road (whose files are named "<model>" and "<data>")."""
    line = first_error_line(tmp_path, model, data)
    with pytest.raises(OPLError) as err:
        OPLCompiler().compile_model(model, data)
    assert str(err.value).split("\n")[0].replace("<model>", "m.mod").replace("<data>", "m.dat") == line
    return line


def run_cli_solve(tmp_path, *args):
    """`python -m ostrel solve ARGS` in a child process with tmp_path as its
    working folder and this package on its path: the finished process, its
    output captured as text."""
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(ostrel.__file__))))
    return subprocess.run([sys.executable, "-m", "ostrel", "solve", *args], capture_output=True, text=True,
                          cwd=tmp_path, env=env, timeout=120)
