"""Every entry point reads a user's files through one reader and reports
through one error path: the command line's solve and export, and the model
server's solve and export tools give the same report for the same files,
naming them as the user gave them."""
import json
import os
import subprocess
import sys

import pytest

from mcp_clients import run, session

ROADS = ["solve", "export", "mcp solve", "mcp export"]

# fault: (files written, model and data paths as given, the report's first lines)
FAULTS = {
    "syntax error": ({"m.mod": b"dvar float+ x;\nminimize x +;\n"}, ("m.mod", None),
                     "m.mod:2:13: error: expected an expression but got ';'\nminimize x +;\n            ^"),
    "data error": ({"m.mod": b"int n = ...;\ndvar float+ x;\nminimize x;\nsubject to { x >= n; }\n",
                    "m.dat": b'n = "seven";\n'}, ("m.mod", "m.dat"),
                   "m.dat:1:5: error: 'n' must be an integer, not \"seven\"\nn = \"seven\";\n    ^"),
    # read as Windows-1252 on every road: the line keeps its letters, the column counts characters
    "non-UTF-8 byte": ({"m.mod": b'dvar float+ x;\r\nstring s = "\xe9t\xe9" +;\r\nminimize x;\r\n'}, ("m.mod", None),
                       "m.mod:2:19: error: expected an expression but got ';'\n"
                       "string s = \"\u00e9t\u00e9\" +;\n                  ^"),
    "missing file": ({"m.mod": b"dvar float+ x;\nminimize x;\n"}, ("m.mod", "none.dat"), None),
}


def command_line(tmp_path, road, model, data):
    argv = [sys.executable, "-m", "ostrel", "solve", model, *([data] if data else [])]
    if road == "export":
        argv += ["--out", "py"]
    done = subprocess.run(argv, cwd=tmp_path, capture_output=True, text=True, timeout=120)
    assert done.returncode != 0 and done.stdout == ""
    return done.stderr


def over_the_server(tmp_path, model, data):
    args = {"model_path": model, **({"data_path": data} if data else {})}

    async def go():
        async with session(["-m", "ostrel.ostrel_mcp"], cwd=tmp_path) as s:
            return [await s.call_tool(tool, args) for tool in ("solve_files_tool", "export_py_files_tool")]

    results = run(go())
    assert all(r.isError for r in results)
    return [r.content[0].text for r in results]


@pytest.mark.parametrize("fault", FAULTS)
def test_every_road_gives_the_same_report(tmp_path, fault):
    files, (model, data), report = FAULTS[fault]
    for name, content in files.items():
        (tmp_path / name).write_bytes(content)
    texts = dict(zip(ROADS, [command_line(tmp_path, road, model, data) for road in ROADS[:2]]
                     + over_the_server(tmp_path, model, data)))
    if report is None:
        # the command line looks first (its own line); the servers have the reader's error
        for road in ROADS[:2]:
            assert texts[road] == "Error: data file not found: none.dat\n"
        for road in ROADS[2:]:
            assert "[Errno 2] No such file or directory: 'none.dat'" in texts[road]
        return
    for road, text in texts.items():
        start = text.find(report.split(":")[0] + ":")
        assert start >= 0, (road, text)
        assert text[start:].rstrip("\n") == report, road


@pytest.mark.parametrize("out", [[], ["--out", "py"]])
def test_the_command_line_refuses_devices_and_fifos_at_once(tmp_path, out):
    os.mkfifo(tmp_path / "pipe.mod")
    (tmp_path / "m.mod").write_text("dvar float+ x;\nminimize x;\n")
    for args, kind in [(["/dev/zero"], "a character device): '/dev/zero'"),
                       (["pipe.mod"], "a FIFO): 'pipe.mod'"),
                       (["m.mod", "pipe.mod"], "a FIFO): 'pipe.mod'")]:
        done = subprocess.run([sys.executable, "-m", "ostrel", "solve", *args, *out], cwd=tmp_path,
                              capture_output=True, text=True, timeout=60)
        assert (done.returncode, done.stdout) == (1, "")
        assert done.stderr == f"Error during solve/export: [Errno 22] not a regular file ({kind}\n"


def test_a_users_model_keeps_its_include_on_both_roads(tmp_path):
    # run from another folder: the included file is found beside the model
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "rows.mod").write_text("subject to { forall(i in 1..3) x[i] >= i; }\n")
    (tmp_path / "sub" / "m.mod").write_text('dvar float+ x[1..3];\nminimize sum(i in 1..3) x[i];\ninclude "rows.mod";\n')
    outputs = {}
    for out in ("json", "py"):
        done = subprocess.run([sys.executable, "-m", "ostrel", "solve", "sub/m.mod", "--out", out], cwd=tmp_path,
                              capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, done.stderr
        outputs[out] = done.stdout
    scope = {"__name__": "__main__", "results_container": {}}
    exec(compile(outputs["py"], "<script>", "exec"), scope)
    exported = scope["results_container"]["scipy_output"]
    assert json.loads(outputs["json"])["objective_value"] == pytest.approx(6) == exported["objective_value"]


SECRET = "sk-ostrel-never-shown-0123456789"
MODEL = "dvar float+ x;\nminimize x;\nsubject to { x >= 1; }\n"
PROC = "not a regular file (a view of the kernel's 'proc' file system)"
# files that are never models: (files written, model path, what every road says)
NEVER_MODELS = {
    "the process's environment": ({}, "/proc/self/environ", f"[Errno 22] {PROC}: '/proc/self/environ'"),
    "a link to it": ({"env.mod": "/proc/self/environ"}, "env.mod", f"[Errno 22] {PROC}: 'env.mod'"),
    "an include of it": ({"m.mod": b'include "/proc/self/environ";\n' + MODEL.encode()}, "m.mod",
                         f"m.mod:1:9: error: cannot read the included file '/proc/self/environ': {PROC}\n"
                         'include "/proc/self/environ";\n        ^'),
    "UTF-16": ({"m.mod": MODEL.encode("utf-16")}, "m.mod",
               "[Errno 84] UTF-16 (little-endian) text, which is not read (save the file as UTF-8): 'm.mod'"),
    "UTF-16 big-endian": ({"m.mod": "\ufeff".encode("utf-16-be") + MODEL.encode("utf-16-be")}, "m.mod",
                          "[Errno 84] UTF-16 (big-endian) text, which is not read (save the file as UTF-8): 'm.mod'"),
    "UTF-32": ({"m.mod": MODEL.encode("utf-32")}, "m.mod",
               "[Errno 84] UTF-32 (little-endian) text, which is not read (save the file as UTF-8): 'm.mod'"),
    "UTF-16 without its mark": ({"m.mod": MODEL.encode("utf-16-le")}, "m.mod",
                                "[Errno 84] UTF-16 or UTF-32 text, which is not read (save the file as UTF-8): "
                                "'m.mod'"),
}


@pytest.mark.parametrize("case", NEVER_MODELS)
def test_files_that_are_never_models_are_refused_on_every_road_showing_nothing_of_them(tmp_path, case, monkeypatch):
    files, model, report = NEVER_MODELS[case]
    for name, content in files.items():
        if isinstance(content, str):
            os.symlink(content, tmp_path / name)
        else:
            (tmp_path / name).write_bytes(content)
    monkeypatch.setenv("OSTREL_PROBE_KEY", SECRET)
    texts = [command_line(tmp_path, road, model, None) for road in ROADS[:2]] + over_the_server(tmp_path, model, None)
    for road, text in zip(ROADS, texts):
        assert report in text, (road, text)
        assert not [k for k, v in os.environ.items() if f"{k}={v}" in text], road


# A path with a NUL byte names, cut at the NUL, an existing file (the decoy):
# every road refuses it as Python's open() does, and reads or writes nothing.
NUL = "\0"
CHILD_MAIN = "import json, sys; from ostrel.ostrel_cli import main; sys.exit(main(json.loads(sys.argv[1])))"
NUL_COMMAND_LINES = {
    "model": (["solve", f"m.mod{NUL}.txt"], "m.mod\\x00.txt"),
    "data": (["solve", "m.mod", f"d.dat{NUL}.txt"], "d.dat\\x00.txt"),
    "out-file": (["solve", "m.mod", "--out-file", f"o.json{NUL}.txt"], "o.json\\x00.txt"),
    "out-file of a script": (["solve", "m.mod", "--out", "py", "--out-file", f"o.json{NUL}"], "o.json\\x00"),
    "genai model file": (["genai", "ask", "q", "--model-file", f"m.mod{NUL}", "--data-file", "d.dat"],
                         "m.mod\\x00"),
    "genai out-file": (["genai", "insight", "q", "--out-file", f"o.json{NUL}"], "o.json\\x00"),
}


@pytest.fixture
def decoys(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "m.mod").write_text(MODEL)
    (tmp_path / "d.dat").write_text("")
    (tmp_path / "o.json").write_text("kept")
    before = {p.name: p.read_bytes() for p in tmp_path.iterdir()}
    yield tmp_path
    assert {p.name: p.read_bytes() for p in tmp_path.iterdir()} == before


@pytest.mark.parametrize("case", NUL_COMMAND_LINES)
def test_the_command_line_refuses_a_path_with_a_nul_byte(decoys, case):
    argv, shown = NUL_COMMAND_LINES[case]
    done = subprocess.run([sys.executable, "-c", CHILD_MAIN, json.dumps(argv)], cwd=decoys, capture_output=True,
                          text=True, timeout=60)
    assert (done.returncode, done.stdout) == (2, "")
    assert done.stderr == f"Error: embedded null byte in the path '{shown}'\n"


def in_process_nul_calls():
    import ostrel
    from ostrel import _mirelo_mcp, _ostrel_mcp
    compile_model = ostrel.OPLCompiler().compile_model
    return {
        "solve model": lambda: ostrel.solve(f"m.mod{NUL}.txt"),
        "solve data": lambda: ostrel.solve("m.mod", f"d.dat{NUL}.txt"),
        "solve model_name": lambda: ostrel.solve("m.mod", model_name=f"m{NUL}"),
        "compile_model model_name": lambda: compile_model(MODEL, model_name=f"m.mod{NUL}.txt"),
        "compile_model data_name": lambda: compile_model(MODEL, "", data_name=f"d.dat{NUL}"),
        "compile_model with includes": lambda: compile_model('include "d.dat";\n' + MODEL,
                                                             model_name=f"m.mod{NUL}", allow_include=True),
        "solve_files_tool": lambda: _ostrel_mcp.solve_files_tool(f"m.mod{NUL}.txt"),
        "export_py_files_tool": lambda: _ostrel_mcp.export_py_files_tool("m.mod", f"d.dat{NUL}.txt"),
        "generate_tool": lambda: _mirelo_mcp.generate_tool("p", f"o.json{NUL}.mod", "new.dat"),
        "ask_tool": lambda: _mirelo_mcp.ask_tool("p", "m.mod", f"d.dat{NUL}"),
    }


@pytest.mark.parametrize("case", list(in_process_nul_calls()))
def test_the_package_and_the_servers_refuse_a_path_with_a_nul_byte(decoys, case):
    with pytest.raises(ValueError, match=r"^embedded null byte in the path '.*\\x00.*'$"):
        in_process_nul_calls()[case]()


def test_the_server_answers_a_path_with_a_nul_byte_with_a_tool_error(decoys):
    calls = [("solve_files_tool", {"model_path": f"m.mod{NUL}.txt"}),
             ("solve_files_tool", {"model_path": "m.mod", "data_path": f"/etc/passwd{NUL}.dat"}),
             ("export_py_files_tool", {"model_path": f"m.mod{NUL}.txt"})]

    async def go():
        async with session(["-m", "ostrel.ostrel_mcp"], cwd=decoys) as s:
            answers = [await s.call_tool(name, args) for name, args in calls]
            return answers, await s.call_tool("solve_files_tool", {"model_path": "m.mod"})

    answers, good = run(go())
    for (name, _), answer in zip(calls, answers):
        assert answer.isError and "embedded null byte in the path '" in answer.content[0].text, name
    assert "/etc/passwd" in answers[1].content[0].text
    assert not good.isError and good.structuredContent["objective_value"] == pytest.approx(1)


def test_the_ide_refuses_a_path_with_a_nul_byte(decoys):
    lines = [f"open m.mod{NUL}.txt", "open m.mod", f"data d.dat{NUL}", f"export o.json{NUL}.py", "files", "quit"]
    done = subprocess.run([sys.executable, "-m", "ostrel", "ide"], input="\n".join(lines) + "\n", cwd=decoys,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    for shown in ("m.mod\\x00.txt", "d.dat\\x00", "o.json\\x00.py"):
        assert f"Error: embedded null byte in the path '{shown}'\n" in done.stdout
    assert done.stdout.endswith("Model: m.mod\nData:  (none)\nBye.\n")
