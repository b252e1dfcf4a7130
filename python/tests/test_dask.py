"""The Dask pipeline on a local cluster of worker processes, and the command
against a scheduler and workers started as processes of their own: its output
and its errors are, byte for byte, what the hlqvr tool writes for the same
files."""

import contextlib
import ctypes
import json
import os
import pty
import signal
import subprocess
import sys
import time
import unittest

try:
    import pytest
except ImportError:  # python -m unittest, where pytest (and Dask) may be missing
    raise unittest.SkipTest("the Dask tests run under pytest") from None

import hlqvr
import hlqvr.dask

distributed = pytest.importorskip("distributed")


def write_files(folder, tool, c_library, lines=150_000):
    """Two files of 150,000 lines each (or as many as asked): envelopes, with
    damaged ones, empty lines, CRLF ends, texts a line cannot carry, a lone
    surrogate, and a last line without its end (or with a lone CR)."""
    lib = ctypes.CDLL(str(c_library))
    out = ctypes.c_void_p()
    length = ctypes.c_size_t()

    def raw(data):
        assert lib.hlqvr_seal(data, len(data), 1, ctypes.byref(out), ctypes.byref(length)) == 0
        envelope = ctypes.string_at(out, length.value)
        lib.hlqvr_free(out)
        return envelope

    paths = []
    for f in range(2):
        texts = folder / f"texts{f}"
        texts.write_text("".join(f"file {f} line {i} \u00e9\U0001f600\n" for i in range(lines)))
        sealed = subprocess.run([str(tool), "seal", "-j", "4", "-f", str(texts)], check=True,
                                capture_output=True).stdout.split(b"\n")[:-1]
        for i in range(0, len(sealed), 9973):
            sealed[i] = b"QVR$41" + sealed[i][6:40]  # damaged
        for i in range(17, len(sealed), 12011):
            sealed[i] = b""
        for i in range(33, len(sealed), 5003):
            sealed[i] += b"\r"
        sealed[100] = raw(b"a\nb")
        sealed[101] = raw(b"c\rd")
        sealed[102] = raw(b"lone \xed\xa0\x80")
        if f == 1:
            sealed[-1] += b"\r"  # the file's last line: a lone CR, no LF
        path = folder / f"envelopes{f}.txt"
        path.write_bytes(b"\n".join(sealed) + (b"\n" if f == 0 else b""))
        paths.append(path)
    return paths


def test_dask_output_is_the_tools(tmp_path, tool, c_library):
    paths = write_files(tmp_path, tool, c_library)
    out = tmp_path / "out"
    with distributed.LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        total, failed = hlqvr.dask.open_files(client, [str(p) for p in paths], str(out),
                                              block_bytes=1 << 20)
    assert total == 300_000
    assert failed > 60
    for path in paths:
        want = subprocess.run([str(tool), "open", "-j", "1", "-f", str(path)],
                              capture_output=True)
        assert want.returncode == 1
        got_texts = (out / (path.name + ".txt")).read_bytes()
        got_errors = (out / (path.name + ".errors")).read_bytes()
        assert got_texts == want.stdout, path.name
        assert got_errors == want.stderr, path.name


def test_blocks_take_each_line_once(tmp_path):
    """Every line lies whole in exactly one block, whatever the block size:
    the blocks are the file, cut after line feeds alone."""
    path = tmp_path / "lines"
    data = b"\r\n".join(b"x" * (i % 7) for i in range(200))
    path.write_bytes(data)
    for block_bytes in (1, 2, 3, 5, 8, 64, 10_000):
        blocks = [hlqvr.dask._block(str(path), start, end)
                  for start, end in hlqvr.dask.blocks_of(str(path), block_bytes)]
        assert b"".join(blocks) == data, block_bytes
        filled = [block for block in blocks if block]
        assert all(block.endswith(b"\n") for block in filled[:-1]), block_bytes


@contextlib.contextmanager
def processes():
    """Processes started in sessions of their own: each is killed with all
    it started (a worker's nanny starts the workers) when the block ends."""
    started = []

    def start(args, **kwargs):
        started.append(subprocess.Popen(args, start_new_session=True, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        **kwargs))

    try:
        yield start
    finally:
        for p in started:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(p.pid, signal.SIGKILL)
            p.wait()


@contextlib.contextmanager
def scheduler_and_workers(folder, env=None):
    """A scheduler and a worker process with two workers, on 127.0.0.1 only,
    started in folder; gives the scheduler's address once both workers are in."""
    folder.mkdir()
    address_file = folder / "scheduler.json"
    with processes() as start:
        start([sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
               "--port", "0", "--no-dashboard", "--scheduler-file", str(address_file)],
              cwd=folder, env=env)
        deadline = time.monotonic() + 60
        while not address_file.exists() or not address_file.stat().st_size:
            assert time.monotonic() < deadline, "the scheduler did not start"
            time.sleep(0.1)
        address = json.loads(address_file.read_text())["address"]
        start([sys.executable, "-m", "distributed.cli.dask_worker", address, "--host",
               "127.0.0.1", "--nworkers", "2", "--nthreads", "1", "--no-dashboard"],
              cwd=folder, env=env)
        with distributed.Client(address, timeout=60) as client:
            client.wait_for_workers(2, timeout=60)
        yield address


@pytest.fixture(scope="module")
def scheduler(tmp_path_factory):
    with scheduler_and_workers(tmp_path_factory.mktemp("cluster") / "elsewhere") as address:
        yield address


def run_dask(cwd, *args, **kwargs):
    """python -m hlqvr.dask ARGS in cwd, bounded in time."""
    return subprocess.run([sys.executable, "-m", "hlqvr.dask", *args], cwd=cwd, timeout=120,
                          **kwargs)


def test_command_against_a_scheduler_is_the_tool(tmp_path, scheduler, tool, c_library):
    """Relative names, from a folder that is not the workers'."""
    (tmp_path / "in").mkdir()
    paths = write_files(tmp_path / "in", tool, c_library, lines=20_000)
    names = [str(p.relative_to(tmp_path)) for p in paths]
    run = run_dask(tmp_path, "--scheduler", scheduler, "--out", "out", "--block-bytes", "100000",
                   *names, capture_output=True)
    assert run.returncode == 1, run.stderr
    failed = 0
    for name in names:
        want = subprocess.run([str(tool), "open", "-j", "1", "-f", name], cwd=tmp_path,
                              capture_output=True)
        assert (tmp_path / "out" / (os.path.basename(name) + ".txt")).read_bytes() == want.stdout
        assert (tmp_path / "out" / (os.path.basename(name) + ".errors")).read_bytes() == want.stderr
        failed += want.stderr.count(b"\n")
    assert run.stderr == f"hlqvr.dask: 40000 lines, {failed} failed\n".encode()
    assert sorted(os.listdir(tmp_path / "out")) == sorted(
        os.path.basename(n) + e for n in names for e in (".txt", ".errors"))


@pytest.mark.parametrize("args, message", [
    (["in/x.txt", "other/x.txt"],
     "in/x.txt and other/x.txt would both write out/x.txt.txt: give the inputs distinct names"),
    (["in/x.txt", "in/x.txt"],
     "in/x.txt and in/x.txt would both write out/x.txt.txt: give the inputs distinct names"),
    (["in/x.txt", "in/missing.txt"], "cannot read in/missing.txt: No such file or directory"),
    (["in"], "cannot read in: Is a directory"),
    (["--out", "in/x.txt/out", "in/x.txt"], "in/x.txt/out: Not a directory"),
    (["--scheduler", "tcp://127.0.0.1:1", "in/x.txt"],
     "Timed out trying to connect to tcp://127.0.0.1:1 after 1 s"),
])
def test_command_refuses_before_any_work(tmp_path, args, message):
    for folder in ("in", "other"):
        (tmp_path / folder).mkdir()
        (tmp_path / folder / "x.txt").write_text(hlqvr.seal("x") + "\n")
    if "--scheduler" not in args:
        args = ["--workers", "1", *args]
    if "--out" not in args:
        args = ["--out", "out", *args]
    env = dict(os.environ, DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT="1s")
    run = run_dask(tmp_path, *args, capture_output=True, text=True, env=env)
    assert (run.returncode, run.stderr) == (2, f"hlqvr.dask: {message}\n")
    assert list((tmp_path / "out").glob("*")) == []  # nothing written


def test_command_without_distributed(tmp_path):
    """One line and exit status 2, not a traceback, where distributed cannot
    be imported (None in sys.modules stops its import)."""
    (tmp_path / "x.txt").write_text(hlqvr.seal("x") + "\n")
    run = subprocess.run(
        [sys.executable, "-c", "import runpy, sys; sys.modules['distributed'] = None; "
         "runpy.run_module('hlqvr.dask', run_name='__main__', alter_sys=True)",
         "--out", "out", "x.txt"], cwd=tmp_path, timeout=120, capture_output=True, text=True)
    assert run.returncode == 2, run.stderr
    assert run.stderr.startswith("hlqvr.dask: cannot import distributed (")
    assert run.stderr.endswith("): install it to run on a Dask cluster\n")
    assert run.stderr.count("\n") == 1, run.stderr


def test_workers_that_cannot_import_hlqvr(tmp_path):
    stub = tmp_path / "stub" / "hlqvr"
    stub.mkdir(parents=True)
    (stub / "__init__.py").write_text("raise ImportError('no hlqvr here')\n")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(
        filter(None, [str(stub.parent), os.environ.get("PYTHONPATH")])))
    (tmp_path / "x.txt").write_text(hlqvr.seal("x") + "\n")
    with scheduler_and_workers(tmp_path / "elsewhere", env) as address:
        run = run_dask(tmp_path, "--scheduler", address, "--out", "out", "x.txt",
                       capture_output=True, text=True)
    assert run.returncode == 2
    assert run.stderr == ("hlqvr.dask: a worker cannot import hlqvr (no hlqvr here): start the "
                          "workers with a Python that has hlqvr installed\n")
    assert os.listdir(tmp_path / "out") == []


@pytest.mark.parametrize("quiet", [False, True])
def test_progress_only_on_a_terminal(tmp_path, scheduler, quiet):
    (tmp_path / "x.txt").write_text((hlqvr.seal("x") + "\n") * 3000)
    leader, follower = pty.openpty()
    try:
        run = run_dask(tmp_path, "--scheduler", scheduler, "--out", "out", "--block-bytes",
                       "20000", *(["--quiet"] if quiet else []), "x.txt", stderr=follower)
        os.close(follower)
        follower = None
        shown = b""
        with contextlib.suppress(OSError):  # EIO once the terminal has no writer
            while chunk := os.read(leader, 4096):
                shown += chunk
    finally:
        os.close(leader)
        if follower is not None:
            os.close(follower)
    assert run.returncode == 0
    summary = b"hlqvr.dask: 3000 lines, 0 failed\r\n"
    if quiet:
        assert shown == summary
    else:
        blocks = -(-os.path.getsize(tmp_path / "x.txt") // 20000)
        assert shown.startswith(b"\rhlqvr.dask: ")
        assert shown.endswith(f"\rhlqvr.dask: {blocks} of {blocks} blocks, 3000 lines\r\x1b[K"
                              .encode() + summary)


class FailingClient:
    """A cluster whose workers cannot read the files they are given."""

    class Future:
        def result(self):
            raise FileNotFoundError(2, "No such file or directory", "/elsewhere/x.txt")

    def __init__(self):
        self.submitted = []
        self.cancelled = []

    def submit(self, *args, **kwargs):
        self.submitted.append(self.Future())
        return self.submitted[-1]

    def cancel(self, futures):
        self.cancelled += futures


def test_a_workers_failure_stops_the_run(tmp_path):
    """One line of trouble, no outputs left, and the work given is withdrawn."""
    (tmp_path / "x.txt").write_text((hlqvr.seal("x") + "\n") * 100)
    client = FailingClient()
    with pytest.raises(hlqvr.dask.Trouble) as caught:
        hlqvr.dask.open_files(client, [str(tmp_path / "x.txt")], str(tmp_path / "out"),
                              block_bytes=1000)
    assert str(caught.value) == "a worker: /elsewhere/x.txt: No such file or directory"
    assert os.listdir(tmp_path / "out") == []
    assert len(client.submitted) > 1 and client.cancelled == client.submitted
