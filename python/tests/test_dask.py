"""The Dask pipeline on a local cluster of worker processes: its output and
its errors are, byte for byte, what the hlqvr tool writes for the same files."""

import ctypes
import subprocess

import pytest

import hlqvr
import hlqvr.dask

distributed = pytest.importorskip("distributed")


def write_files(folder, tool, c_library):
    """Two files of 150,000 lines each: envelopes, with damaged ones, empty
    lines, CRLF ends, texts a line cannot carry, a lone surrogate, and a last
    line without its end."""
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
        texts.write_text("".join(f"file {f} line {i} \u00e9\U0001f600\n" for i in range(150_000)))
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
    """Every line begins in exactly one block, whatever the block size."""
    path = tmp_path / "lines"
    lines = [b"x" * (i % 7) for i in range(200)]
    path.write_bytes(b"\r\n".join(lines))
    for block_bytes in (1, 2, 3, 5, 8, 64, 10_000):
        got = []
        for start, end in hlqvr.dask.blocks_of(str(path), block_bytes):
            got += hlqvr.dask._lines_of_block(str(path), start, end)
        assert got == lines, block_bytes
