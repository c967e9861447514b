"""ostrel genai: model and method listing, generation, feedback and the insight run."""
import json
import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

import ostrel
import ostrel.ostrel_cli as cli_module
from ostrel.ostrel_cli import main

from cli_fakes import Outside
from llm_fake_server import Canned, FakeLLMServer

FEEDBACK_REQUEST = ("Translate the following optimization solution into clear, non-technical language targeting a "
                    "lay user. Include key findings and suggested next steps.\n\nSolution:\n")


@pytest.fixture
def outside(monkeypatch, tmp_path):
    monkeypatch.chdir(tmp_path)
    return Outside(monkeypatch)


def run(capsys, *argv):
    status = main(list(argv))
    out, err = capsys.readouterr()
    return status, out, err


# ---- list-models, list-methods

@pytest.mark.parametrize("argv,lister,kwargs", [
    ([], "list_openai_models", {}),
    (["google"], "list_gemini_models", {}),
    (["ollama", "--prefix", " Ge"], "list_ollama_models", {"prefix": " Ge"}),
    (["--prefix", ""], "list_openai_models", {}),
])
def test_list_models_calls_the_provider_lister(outside, capsys, argv, lister, kwargs):
    assert run(capsys, "genai", "list-models", *argv) == (0, "m-1\nm-2\n", "")
    assert outside.listers[lister].calls == [((), kwargs)]
    assert sum(len(r.calls) for r in outside.listers.values()) == 1


@pytest.mark.parametrize("result,status,out,err", [
    ([], 0, "\n", ""),
    (("b", "a", "b"), 0, "b\na\nb\n", ""),
    (RuntimeError("no key"), 3, "", "Error listing models for google: no key\n"),
    (["a", 2], 3, "", "Error listing models for google: sequence item 1: expected str instance, int found\n"),
    (ValueError(), 3, "", "Error listing models for google: ValueError\n"),  # never an empty text
])
def test_list_models_results_and_failures(outside, capsys, result, status, out, err):
    outside.listers["list_gemini_models"].result = result
    assert run(capsys, "genai", "list-models", "google") == (status, out, err)


def test_list_methods(capsys):
    assert run(capsys, "genai", "list-methods") == (0, (
        "Tessary: ostrel_generative\nStandard: ostrel_standard\nChain of Thought: ostrel_chain_of_thought\n"
        "Tree of Thoughts: ostrel_tree_of_thoughts\nKESTA: ostrel_kesta\nChain of Experts: ostrel_chain_of_experts\n"
        "Reflexion: ostrel_reflexion\n"), "")


# ---- generate, ask

GEN = ["genai", "generate", "a knapsack", "--model-file", "k.mod", "--data-file", "k.dat"]
ASK = ["genai", "ask", "is it right?", "--model-file", "k.mod", "--data-file", "k.dat"]


@pytest.mark.parametrize("extra,kwargs", [
    ([], {"iterations": 5, "return_statistics": True}),
    (["--llm-model", "", "--iterations", "0"], {"iterations": 0, "return_statistics": True}),
    (["--provider", "google", "--llm-model", "gpt-5", "--iterations", "-2"],
     {"iterations": -2, "return_statistics": True, "model_name": "gpt-5", "llm_provider": "google"}),
])
def test_generate_calls_the_back_end(outside, capsys, extra, kwargs):
    outside.generative_solve.result = {"z": [1.5, float("nan")], "a": Path("k.mod")}
    status, out, err = run(capsys, *GEN, *extra)
    assert (status, err) == (0, "")
    assert out == json.dumps(outside.generative_solve.result, indent=2, sort_keys=True, default=str) + "\n"
    assert outside.generative_solve.calls == [(("a knapsack", "k.mod", "k.dat"), kwargs)]


@pytest.mark.parametrize("extra,kwargs", [
    ([], {}),
    (["--provider", "ollama", "--llm-model", "llama3"], {"model_name": "llama3", "llm_provider": "ollama"}),
])
def test_ask_calls_the_back_end(outside, capsys, extra, kwargs):
    outside.generative_feedback.result = "Looks fine."
    assert run(capsys, *ASK, *extra) == (0, '"Looks fine."\n', "")
    assert outside.generative_feedback.calls == [(("is it right?", "k.mod", "k.dat"), kwargs)]


@pytest.mark.parametrize("argv,backend,prefix", [
    (GEN, "generative_solve", "Error during generative_solve: "),
    (ASK, "generative_feedback", "Error during generative_feedback: "),
])
def test_generate_and_ask_output_and_failures(outside, capsys, tmp_path, argv, backend, prefix):
    recorder = getattr(outside, backend)
    recorder.result = None
    assert run(capsys, *argv) == (0, "null\n", "")
    assert run(capsys, *argv, "--out-file", "") == (0, "null\n", "")
    recorder.result = {"b": 1, "a": [2]}
    assert run(capsys, *argv, "--out-file", "stats.json") == (0, "", "")
    assert (tmp_path / "stats.json").read_text() == '{\n  "a": [\n    2\n  ],\n  "b": 1\n}\n'
    recorder.result = {(1, 2): "tuple key"}
    status, out, err = run(capsys, *argv)
    assert (status, out) == (4, "") and err.startswith(prefix + "keys must be str")
    recorder.result = RuntimeError("quota")
    assert run(capsys, *argv) == (4, "", prefix + "quota\n")
    recorder.result = RuntimeError()
    assert run(capsys, *argv) == (4, "", prefix + "RuntimeError\n")


@pytest.mark.parametrize("argv,backend", [(GEN, "generative_solve"), (ASK, "generative_feedback")])
def test_the_output_file_is_never_the_model_or_data_file(outside, capsys, tmp_path, argv, backend):
    """Statistics or feedback never replace the model or data file named beside
    them: refused with status 2 before the back end runs, whether the files
    are there or generation is to make them."""
    os.symlink("k.dat", tmp_path / "alias.json")
    written = {"k.mod": "the model\n", "k.dat": "the data\n"}

    def make_files():
        for name, text in written.items():
            (tmp_path / name).write_text(text)
        return {"a": 1}

    recorder = getattr(outside, backend)
    recorder.result = make_files
    # feedback reads the files: they are there before it runs
    for existing in ((True, False) if backend == "generative_solve" else (True,)):
        for target, named in [("k.mod", "k.mod"), ("./k.dat", "k.dat"), ("alias.json", "k.dat")]:
            for name in written:
                (tmp_path / name).unlink(missing_ok=True)
            if existing:
                make_files()
            recorder.calls.clear()
            status, out, err = run(capsys, *argv, "--out-file", target)
            assert (status, out) == (2, "")
            assert err == f"Error: the output file '{Path(target)}' is the input file '{named}'; it is left untouched\n"
            assert recorder.calls == []
            assert {name: (tmp_path / name).read_text() for name in written if (tmp_path / name).exists()} == (
                written if existing else {})


# ---- insight

STAMPED = re.compile(r"gen_ostrel_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d(_\d+)?\.(mod|dat)$")


def report(prompt, summary):
    return f"# GenAI Insight\n\n## Problem Description\n\n{prompt}\n\n## Insight\n\n{summary}\n"


def test_insight_run(outside, capsys, tmp_path):
    outside.solve.result = {"status": "OPTIMAL", "objective_value": 12.0, "solution": {"x": 1.0}}
    status, out, err = run(capsys, "genai", "insight", "plan the week", "--solver", "gurobi", "--provider",
                           "google", "--iterations", "3")
    assert (status, err) == (0, "")
    assert out == report("plan the week", "All fine.") + "\n"

    (args, kwargs), = outside.generative_solve.calls
    prompt, model, data = args
    assert prompt == "plan the week"
    assert kwargs == {"iterations": 3, "return_statistics": True, "llm_provider": "google"}
    assert Path(model).parent == tmp_path / "tmp" and Path(model).is_absolute()
    assert STAMPED.search(model) and data == model[:-4] + ".dat"
    # an LLM wrote the model: it may not include files
    assert outside.solve.calls == [((model, data), {"solver": "gurobi", "allow_include": False})]
    request = FEEDBACK_REQUEST + json.dumps(outside.solve.result, indent=2, sort_keys=True, default=str)
    assert outside.generative_feedback.calls == [((request, model, data), {"llm_provider": "google"})]


def test_insight_runs_never_share_files(outside, capsys, tmp_path):
    for _ in range(3):
        assert run(capsys, "genai", "insight", "p")[0] == 0
    models = [call[0][1] for call in outside.generative_solve.calls]
    assert len(set(models)) == 3
    names = sorted(p.name for p in (tmp_path / "tmp").iterdir())
    assert len(names) == 6 and all(STAMPED.search(n) for n in names)


@pytest.mark.parametrize("feedback,summary", [
    ("plain text", "plain text"),
    ({"feedback": "F", "summary": "S"}, "F"),
    ({"feedback": "", "summary": "S"}, "S"),
    ({"summary": "", "b": 1, "a": 2}, '{\n  "summary": "",\n  "b": 1,\n  "a": 2\n}'),
    ({}, "{}"),
    ({"feedback": 42}, "42"),
    ({"summary": ["a", "b"]}, "['a', 'b']"),
    ({"other": {1}}, '{\n  "other": "{1}"\n}'),
    (None, "None"),
])
def test_insight_summary(outside, capsys, feedback, summary):
    outside.generative_feedback.result = feedback
    assert run(capsys, "genai", "insight", "p") == (0, report("p", summary) + "\n", "")


def test_insight_report_file(outside, capsys, tmp_path):
    assert run(capsys, "genai", "insight", "p", "--out-file", "r.md") == (0, "", "")
    assert (tmp_path / "r.md").read_text() == report("p", "All fine.")
    assert run(capsys, "genai", "insight", "p", "--out-file", "") == (0, report("p", "All fine.") + "\n", "")


@pytest.mark.parametrize("failing,status,line,later", [
    ("generative_solve", 4, "Error during generation: ", ["solve", "generative_feedback"]),
    ("solve", 1, "Error solving generated model: ", ["generative_feedback"]),
    ("generative_feedback", 4, "Error during feedback/translation: ", []),
])
def test_insight_failures(outside, capsys, tmp_path, failing, status, line, later):
    getattr(outside, failing).result = RuntimeError("down")
    assert run(capsys, "genai", "insight", "p", "--out-file", "r.md") == (status, "", line + "down\n")
    for name in later:
        assert getattr(outside, name).calls == []
    assert not (tmp_path / "r.md").exists()
    # the generated pair stays; a failed generation gives back the names it reserved
    assert len(list((tmp_path / "tmp").iterdir())) == (0 if failing == "generative_solve" else 2)


@pytest.mark.parametrize("end", [RuntimeError("down"), KeyboardInterrupt()])
def test_a_generation_that_fails_or_is_interrupted_leaves_only_what_it_wrote(outside, monkeypatch, tmp_path, end):
    def generate(prompt, model_file, data_file, **kwargs):
        Path(model_file).write_text(MODEL)  # the model written, then the end
        raise end

    monkeypatch.setattr(cli_module, "generative_solve", generate)
    if isinstance(end, KeyboardInterrupt):
        with pytest.raises(KeyboardInterrupt):
            main(["genai", "insight", "p"])
    else:
        assert main(["genai", "insight", "p"]) == 4
    left = list((tmp_path / "tmp").iterdir())
    assert [(p.suffix, p.read_text()) for p in left] == [(".mod", MODEL)]
    assert outside.solve.calls == []


# ---- against the scripted LLM server on 127.0.0.1, with the real back ends

MODEL = "int n = ...;\ndvar float+ x;\nminimize x;\nsubject to { x >= n; }\n"
BROKEN = "int n = ...;\ndvar float+ x\nminimize x;\nsubject to { x >= n; }\n"
DATA = "n = 7;\n"


def generated(model, data=DATA):
    return f"Plan.\n\n```opl model.mod\n{model}```\n\n```opl data.dat\n{data}```\n"


@pytest.fixture
def llm(monkeypatch, tmp_path):
    monkeypatch.chdir(tmp_path)
    s = FakeLLMServer().start()
    monkeypatch.setenv("OPENAI_API_KEY", "sk-test-cli-0123456789")
    monkeypatch.setenv("OPENAI_BASE_URL", f"http://127.0.0.1:{s.port}/v1")
    monkeypatch.setenv("OSTREL_LLM_TIMEOUT", "10")
    s.default_chat = generated(MODEL)
    yield s
    s.stop()


def pair_files(tmp_path):
    (tmp_path / "m.mod").write_text(MODEL)
    (tmp_path / "m.dat").write_text(DATA)
    (tmp_path / "sub").mkdir()
    (tmp_path / "plain").write_text("a file\n")
    os.mkfifo(tmp_path / "pipe.dat")
    os.symlink("m.mod", tmp_path / "link.mod")
    os.link(tmp_path / "m.mod", tmp_path / "hard.mod")


def gen(model="new.mod", data="new.dat", *extra):
    return ["genai", "generate", "p", "--model-file", model, "--data-file", data, *extra]


@pytest.mark.parametrize("argv,err", [
    (gen("new.mod", "new.dat", "--out-file", "nodir/stats.json"),
     "cannot write the output file: [Errno 2] the folder 'nodir' does not exist: 'nodir/stats.json'"),
    (gen("nodir/a.mod"), "cannot write the model file: [Errno 2] the folder 'nodir' does not exist: 'nodir/a.mod'"),
    (gen("new.mod", "plain/a.dat"),
     "cannot write the data file: [Errno 20] 'plain' is not a folder: 'plain/a.dat'"),
    (gen("sub"), "cannot write the model file: [Errno 21] Is a directory: 'sub'"),
    # a name that ends in "/" is a folder's, whether it is there or not
    (gen("tsm/"), "cannot write the model file: [Errno 21] the name ends in '/', so it names a folder, not a file: "
                  "'tsm/'"),
    (gen("new.mod", "plain/"), "cannot write the data file: [Errno 21] the name ends in '/', so it names a folder, "
                               "not a file: 'plain/'"),
    (gen("new.mod", "new.dat", "--out-file", "stats.json/"),
     "cannot write the output file: [Errno 21] the name ends in '/', so it names a folder, not a file: "
     "'stats.json/'"),
    (gen("new.mod", "pipe.dat"), "cannot write 'pipe.dat': not a regular file"),
    # one file named as model and data, however it is spelled
    (gen("m.mod", "m.mod"),
     "the model file 'm.mod' and the data file 'm.mod' are one file; the data would replace the model"),
    (gen("new.mod", "./new.mod"),
     "the model file 'new.mod' and the data file 'new.mod' are one file; the data would replace the model"),
    (gen("new.mod", "sub/../new.mod"),
     "the model file 'new.mod' and the data file 'sub/../new.mod' are one file; the data would replace the model"),
    (gen("link.mod", "m.mod"),
     "the model file 'link.mod' and the data file 'm.mod' are one file; the data would replace the model"),
    (gen("m.mod", "hard.mod"),
     "the model file 'm.mod' and the data file 'hard.mod' are one file; the data would replace the model"),
    # the statistics never replace the files the generation writes, even new ones
    (gen("new.mod", "new.dat", "--out-file", "sub/../new.dat"),
     "the output file 'sub/../new.dat' is the input file 'new.dat'; it is left untouched"),
    (["genai", "ask", "q", "--model-file", "m.mod", "--data-file", "m.dat", "--out-file", "nodir/answer.json"],
     "cannot write the output file: [Errno 2] the folder 'nodir' does not exist: 'nodir/answer.json'"),
    (["genai", "insight", "p", "--out-file", "nodir/report.md"],
     "cannot write the output file: [Errno 2] the folder 'nodir' does not exist: 'nodir/report.md'"),
])
def test_every_output_is_checked_before_the_provider_is_called(llm, capsys, tmp_path, argv, err):
    pair_files(tmp_path)
    before = sorted(p.name for p in tmp_path.iterdir())
    assert run(capsys, *argv) == (2, "", f"Error: {err}\n")
    assert llm.requests == []
    assert sorted(p.name for p in tmp_path.iterdir()) == before
    assert (tmp_path / "m.mod").read_text() == MODEL and (tmp_path / "m.dat").read_text() == DATA


def test_one_new_file_reached_through_a_bind_mount_is_refused_as_model_and_data(tmp_path):
    """The model and data files name one new file through two folders that
    are one (a bind mount, in a mount namespace of the command's own)."""
    (tmp_path / "a").mkdir()
    (tmp_path / "b").mkdir()
    if subprocess.run(["unshare", "-m", "mount", "--bind", "a", "b"], cwd=tmp_path, capture_output=True).returncode:
        pytest.skip("no bind mount here (unshare -m needs root)")
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(ostrel.__file__))))
    done = subprocess.run(["unshare", "-m", "sh", "-c", 'mount --bind a b && exec "$0" -m ostrel genai generate p '
                           '--model-file a/x.mod --data-file b/x.mod', sys.executable],
                          cwd=tmp_path, capture_output=True, text=True, env=env, timeout=60)
    assert (done.returncode, done.stdout) == (2, "")
    assert done.stderr == ("Error: the model file 'a/x.mod' and the data file 'b/x.mod' are one file; the data "
                           "would replace the model\n")
    assert list((tmp_path / "a").iterdir()) == []


def test_insight_refuses_a_tmp_that_is_not_a_folder_before_the_provider_is_called(llm, capsys, tmp_path):
    (tmp_path / "tmp").write_text("not a folder\n")
    assert run(capsys, "genai", "insight", "p") == (
        2, "", f"Error: cannot make the files for the generated model: [Errno 17] not a folder: "
               f"'{tmp_path / 'tmp'}'\n")
    assert llm.requests == [] and (tmp_path / "tmp").read_text() == "not a folder\n"


def test_generate_ask_and_insight_write_their_outputs(llm, capsys, tmp_path):
    llm.queue += [generated(MODEL), "## Feedback\nBuy seven.\n\n## Summary\nSeven.\n"]
    assert run(capsys, *gen("m.mod", "m.dat", "--out-file", "stats.json")) == (0, "", "")
    assert (tmp_path / "m.mod").read_text() == MODEL and (tmp_path / "m.dat").read_text() == DATA
    assert json.loads((tmp_path / "stats.json").read_text())["solves"] is True
    assert run(capsys, "genai", "ask", "q", "--model-file", "m.mod", "--data-file", "m.dat", "--out-file",
               "answer.json") == (0, "", "")
    assert json.loads((tmp_path / "answer.json").read_text())["feedback"] == "Buy seven."
    llm.queue.append(generated(MODEL))
    llm.default_chat = "## Feedback\nAll fine.\n"  # the insight's feedback, after its generation
    assert run(capsys, "genai", "insight", "p", "--out-file", "report.md") == (0, "", "")
    assert (tmp_path / "report.md").read_text() == report("p", "All fine.")
    # the generated pair stays in tmp/ under names stamped with the time
    kept = sorted((tmp_path / "tmp").iterdir())
    assert [STAMPED.search(p.name) is not None for p in kept] == [True, True]
    assert [p.read_text() for p in kept] == [DATA, MODEL]


# a big-M with no bound to take it from: one warning at the implication
UNBOUNDED = ("dvar float x;\ndvar float y;\ndvar boolean b;\nmaximize y - 2*b;\nsubject to {\n"
             "  (b == 0) => (x <= 3);\n  y <= x;\n  y <= 10;\n}\n")
UNBOUNDED_WARNING = ":6:3: warning: no bound on the form 'x' follows from the declarations or the model's linear rows"


def cli(tmp_path, *argv):
    """`python -m ostrel ARGV` in a child process, as a user runs it (its
    warnings on standard error): status, output and error output."""
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(ostrel.__file__))))
    done = subprocess.run([sys.executable, "-m", "ostrel", *argv], capture_output=True, text=True, cwd=tmp_path,
                          env=env, timeout=120)
    return done.returncode, done.stdout, done.stderr


def test_a_generated_models_warning_is_told_once_under_the_file_the_user_opens(llm, tmp_path):
    # a first draft that does not compile, then the one written: the drafts'
    # checks say nothing, the written model's warning is told once
    llm.queue += [generated(BROKEN), generated(UNBOUNDED, "")]
    status, out, err = cli(tmp_path, *gen("gm3.mod", "gm3.dat", "--out-file", "stats.json"))
    assert (status, out) == (0, "")
    assert err.count("warning:") == 1 and err.startswith("gm3.mod" + UNBOUNDED_WARNING), err
    assert (tmp_path / "gm3.mod").read_text() == UNBOUNDED
    llm.queue.append(generated(UNBOUNDED, ""))
    llm.default_chat = "## Feedback\nGrow y.\n"
    status, out, err = cli(tmp_path, "genai", "insight", "p", "--out-file", "report.md")
    [model] = [p for p in (tmp_path / "tmp").iterdir() if p.suffix == ".mod"]
    assert (status, out) == (0, "")
    assert err.count("warning:") == 1 and err.startswith(str(model) + UNBOUNDED_WARNING), err


@pytest.mark.parametrize("argv,replies,status,check", [
    # no attempt solves: the command's work is done, the statistics tell
    (gen("m.mod", "m.dat", "--iterations", "2"), [generated(BROKEN)] * 2, 0,
     lambda out, err, tmp: json.loads(out)["solves"] is False and (tmp / "m.mod").read_text() == BROKEN),
    # any failure of the call itself is status 4, a missing input file included
    (["genai", "ask", "q", "--model-file", "none.mod", "--data-file", "m.dat"], [], 4,
     lambda out, err, tmp: err.startswith("Error during generative_feedback: ") and "none.mod" in err),
    (gen("m.mod", "m.dat"), [Canned({"error": {"message": "down"}}, status=500)], 4,
     lambda out, err, tmp: err.startswith("Error during generative_solve: ") and not (tmp / "m.mod").exists()),
])
def test_generate_and_ask_statuses(llm, capsys, tmp_path, argv, replies, status, check):
    if "none.mod" in argv:
        (tmp_path / "m.dat").write_text(DATA)
    llm.queue += replies
    code, out, err = run(capsys, *argv)
    assert code == status and check(out, err, tmp_path), (out, err)
    assert err.count("\n") == (0 if status == 0 else 1)


# ---- reports into a descriptor

@pytest.mark.parametrize("argv,written", [
    (GEN, '{\n  "iterations": 1\n}\n'),
    (ASK, '{\n  "feedback": "All fine."\n}\n'),
    (["genai", "insight", "p"], report("p", "All fine.")),
])
def test_a_report_into_an_open_descriptor_goes_where_it_stands(outside, capsys, tmp_path, argv, written):
    """An --out-file that names an open descriptor (/dev/fd/N, as /dev/stdout
    does) is written at its position, after what is there, as printing
    writes; one whose reader has gone ends the command quietly."""
    log = tmp_path / "log.txt"
    log.write_text("kept\n")
    fd = os.open(log, os.O_WRONLY | os.O_APPEND)
    try:
        assert run(capsys, *argv, "--out-file", f"/dev/fd/{fd}") == (0, "", "")
    finally:
        os.close(fd)
    assert log.read_text() == "kept\n" + written
    read_end, write_end = os.pipe()
    os.close(read_end)
    try:
        assert run(capsys, *argv, "--out-file", f"/dev/fd/{write_end}") == (0, "", "")
    finally:
        os.close(write_end)
