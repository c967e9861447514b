"""ostrel genai: model and method listing, generation, feedback and the insight run."""
import json
import os
import re
import sys
from pathlib import Path

import pytest

from ostrel.ostrel_cli import main

from cli_fakes import Outside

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
    assert (tmp_path / "stats.json").read_text() == '{\n  "a": [\n    2\n  ],\n  "b": 1\n}'
    # the back end succeeded, the write did not
    assert run(capsys, *argv, "--out-file", "nodir/s.json") == (
        4, "", prefix + "[Errno 2] No such file or directory: 'nodir/s.json'\n")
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
    them: refused with status 2 before the back end runs when the files are
    there, and before the write when generation made them."""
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
            assert len(recorder.calls) == (0 if existing else 1)
            assert {name: (tmp_path / name).read_text() for name in written} == written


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
    assert len(list((tmp_path / "tmp").iterdir())) == 2  # the generated pair stays


# ---- reports into a descriptor

@pytest.mark.parametrize("argv,written", [
    (GEN, '{\n  "iterations": 1\n}'),
    (ASK, '{\n  "feedback": "All fine."\n}'),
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
