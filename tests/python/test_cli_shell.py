"""The command line as a shell runs it: output into a pipe whose reader has
gone, output files that are the shell's own (standard output, a FIFO),
closed standard streams, and an output file that cannot be written, refused
before the solve."""
import os
import random
import re
import shlex
import subprocess
import sys
from pathlib import Path

import pytest

import ostrel

ROOT = Path(__file__).resolve().parents[2]
ENV = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(os.path.abspath(ostrel.__file__))))
OSTREL = f"{shlex.quote(sys.executable)} -m ostrel"


def shell(script, cwd, timeout=120):
    return subprocess.run(["bash", "-c", "set -o pipefail; " + script], capture_output=True, text=True, cwd=cwd,
                          env=ENV, timeout=timeout)


@pytest.mark.parametrize("args", [
    f"solve {ROOT}/examples/transport.mod {ROOT}/examples/transport.dat",
    f"solve {ROOT}/examples/transport.mod {ROOT}/examples/transport.dat --out py",
    "genai list-methods",
])
def test_output_into_a_closed_pipe_ends_quietly(tmp_path, args):
    read_end, write_end = os.pipe()
    os.close(read_end)  # every write meets a pipe without a reader
    try:
        done = subprocess.run([sys.executable, "-m", "ostrel", *args.split()], stdout=write_end,
                              stderr=subprocess.PIPE, text=True, cwd=tmp_path, env=ENV, timeout=120)
    finally:
        os.close(write_end)
    assert (done.returncode, done.stderr) == (0, "")


def test_head_takes_its_line_and_the_command_ends_quietly(tmp_path):
    # the example, and results far larger than a pipe holds (the writer is still writing
    # when head has gone); pipefail: the status is ostrel's as well as head's
    n = 20000
    (tmp_path / "big.mod").write_text(f"dvar float+ x[1..{n}];\nminimize sum(i in 1..{n}) x[i];\n"
                                      f"subject to {{ forall(i in 1..{n}) x[i] >= i; }}\n")
    for args in (f"solve {ROOT}/examples/transport.mod {ROOT}/examples/transport.dat", "solve big.mod",
                 "solve big.mod --out py"):
        done = shell(f"{OSTREL} {args} | head -1", tmp_path)
        assert (done.returncode, done.stderr) == (0, ""), args
        assert done.stdout in ("{\n", "import numpy as np\n") or done.stdout.startswith("#"), done.stdout


def market_split(rows=5, columns=40, seed=7):
    """A market-split model: HiGHS needs minutes for it."""
    rng = random.Random(seed)
    a = [[rng.randrange(100) for _ in range(columns)] for _ in range(rows)]
    d = [sum(r) // 2 for r in a]
    return (f"range R = 1..{rows}; range C = 1..{columns};\n"
            f"int a[R][C] = [{', '.join('[' + ', '.join(map(str, r)) + ']' for r in a)}];\n"
            f"int d[R] = [{', '.join(map(str, d))}];\n"
            "dvar boolean x[C]; dvar float+ up[R]; dvar float+ down[R];\n"
            "minimize sum(i in R) (up[i] + down[i]);\n"
            "subject to { forall(i in R) sum(j in C) a[i][j] * x[j] + up[i] - down[i] == d[i]; }\n")


def timeless(text):
    """The results with the solver's time, which differs from run to run, left out."""
    return re.sub(r'"time": [-+.0-9e]+', '"time": T', text)


@pytest.fixture(scope="module")
def printed(tmp_path_factory):
    """What `solve` prints, for the examples and a model whose results are
    far larger than a pipe holds: the text every output file must match."""
    where = tmp_path_factory.mktemp("printed")
    n = 20000
    (where / "big.mod").write_text(f"dvar float+ x[1..{n}];\nminimize sum(i in 1..{n}) x[i];\n"
                                   f"subject to {{ forall(i in 1..{n}) x[i] >= i; }}\n")
    texts = {}
    for key, args in (("json", EXAMPLE), ("py", EXAMPLE + " --out py"), ("big", f"{where}/big.mod")):
        done = shell(f"{OSTREL} solve {args}", where)
        assert (done.returncode, done.stderr) == (0, ""), key
        texts[key] = timeless(done.stdout)  # the file ends with the line break printing ends with
    texts["big.mod"] = f"{where}/big.mod"
    return texts


EXAMPLE = f"{ROOT}/examples/transport.mod {ROOT}/examples/transport.dat"

# (shell script, its status, standard output, standard error, files it leaves): the output file
# is the shell's own, written where it stands as printing writes; {json}, {py} and {big} are the
# printed texts, $big the large model.
SHELL_OUTPUTS = {
    "standard output on a file": (
        f"{{ echo header; {OSTREL} solve {EXAMPLE} --out-file /dev/stdout; echo footer; }} > r.txt",
        0, "", "", {"r.txt": "header\n{json}footer\n"}),
    "appended, by each name of descriptor 1": (
        f"echo log > log.txt; for f in /dev/fd/1 /proc/self/fd/1; do {OSTREL} solve {EXAMPLE} --out py "
        f"--out-file $f >> log.txt; done; {OSTREL} solve {EXAMPLE} --out-file /dev/stdout >> log.txt",
        0, "", "", {"log.txt": "log\n{py}{py}{json}"}),
    "the file standard output holds, named by path": (
        f"{{ echo header; {OSTREL} solve {EXAMPLE} --out-file r.txt; echo footer; }} > r.txt",
        0, "", "", {"r.txt": "header\n{json}footer\n"}),
    "a pipe whose reader goes": (
        f"{OSTREL} solve $big --out-file /dev/stdout | head -c 20", 0, "{big20}", "", {}),
    "a FIFO whose reader goes": (
        f"mkfifo f; head -c 20 f > got.txt & {OSTREL} solve $big --out-file f; s=$?; wait; rm f; exit $s",
        0, "", "", {"got.txt": "{big20}"}),
    "closed standard error: its lines go nowhere": (
        f"{OSTREL} solve missing.mod 2>&-; echo status $?; {OSTREL} solve {EXAMPLE} 2>&-",
        0, "status 2\n{json}", "", {}),
    "standard error or output open for reading only, as closed": (
        f"{OSTREL} solve missing.mod 2</dev/null; echo status $?; {OSTREL} solve {EXAMPLE} 2>&1 1</dev/null; "
        f"echo status $?", 0,
        "status 2\nError: standard output is closed, so nothing can be printed; --out-file writes the result to a "
        "file\nstatus 1\n", "", {}),
    "closed standard error and output, writing a file": (
        f"{OSTREL} solve {EXAMPLE} --out-file r.json 2>&- >&-", 0, "", "", {"r.json": "{json}"}),
}


@pytest.mark.parametrize("case", SHELL_OUTPUTS)
def test_output_files_that_belong_to_the_shell(tmp_path, printed, case):
    script, status, out, err, files = SHELL_OUTPUTS[case]
    fill = dict(printed, big20=printed["big"][:20])
    done = shell(f"big={printed['big.mod']}; " + script, tmp_path)
    assert (done.returncode, timeless(done.stdout), done.stderr) == (status, out.format(**fill), err)
    left = {p.name: timeless(p.read_text()) for p in tmp_path.iterdir()}
    assert left == {k: v.format(**fill) for k, v in files.items()}


@pytest.mark.parametrize("target,reason", [
    ("nodir/out.json", "[Errno 2] the folder 'nodir' does not exist: 'nodir/out.json'"),
    ("plain.txt/out.json", "[Errno 20] 'plain.txt' is not a folder: 'plain.txt/out.json'"),
    # the whole name is tried, not its first part
    ("n" * 256, "[Errno 36] the name is longer than the file system allows (255 bytes)"),
    ("nodir/" + "n" * 256, "[Errno 2] the folder 'nodir' does not exist"),
    ("/dev/stdin < plain.txt", "[Errno 9] descriptor 0 is open for reading only: '/dev/stdin'"),
    # root may write anywhere else: a folder of the kernel's takes no new file
    ("/proc/out.json", "no file can be made in the folder '/proc'"),
    # a name that ends in "/" or loops names no file to write
    ("new/", "[Errno 21] the name ends in '/', so it names a folder, not a file: 'new/'"),
    ("plain.txt/", "[Errno 21] the name ends in '/', so it names a folder, not a file: 'plain.txt/'"),
    ("new/ --out py", "[Errno 21] the name ends in '/', so it names a folder, not a file: 'new/'"),
    ("loop", "[Errno 40] Too many levels of symbolic links: 'loop'"),
    ("loop --out py", "[Errno 40] Too many levels of symbolic links: 'loop'"),
    # a standard stream named as the output while it is closed or open for reading only
    ("/dev/stdout >&-", "[Errno 9] descriptor 1 is closed: '/dev/stdout'"),
    ("/dev/fd/1 1< plain.txt", "[Errno 9] descriptor 1 is open for reading only: '/dev/fd/1'"),
    ("/dev/stderr 2>&-", None),  # nowhere to say why: the status alone
    ("/dev/stderr 2< plain.txt", None),
    # a device that fails every write
    ("/dev/full", "[Errno 28] No space left on device: '/dev/full'"),
])
def test_an_output_file_that_cannot_be_written_is_refused_before_the_solve(tmp_path, target, reason):
    # solving this model takes minutes: a refusal after the solve would meet the timeout
    (tmp_path / "split.mod").write_text(market_split())
    (tmp_path / "plain.txt").write_text("a file")
    os.symlink("loop", tmp_path / "loop")
    done = shell(f"{OSTREL} solve split.mod --out-file {target}", tmp_path, timeout=60)
    assert (done.returncode, done.stdout) == (2, "")
    if reason is None:
        assert done.stderr == ""
    else:
        assert done.stderr.startswith("Error: cannot write the output file: ") and reason in done.stderr
        assert done.stderr.count("\n") == 1
    assert sorted(p.name for p in tmp_path.iterdir()) == ["loop", "plain.txt", "split.mod"]
    assert (tmp_path / "plain.txt").read_text() == "a file" and os.readlink(tmp_path / "loop") == "loop"
