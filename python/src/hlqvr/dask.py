"""Open every envelope in a set of text files, one per line, on a Dask cluster.

For each input file F, the texts go to OUT/F's name + ".txt" and the errors to
OUT/F's name + ".errors", both in input order, byte for byte what

    hlqvr open -f F > F.txt 2> F.errors

writes: a line per envelope (an empty one where it fails), and a message per
failure naming the file and the line.

Each file is cut into blocks of about block_bytes; the workers read their
blocks themselves and write each block's texts beside the output (the files
and the output folder must be where the workers can reach them under the same
names, as on one machine or a shared file system), opening them with the GIL
released; this process joins the blocks' texts in order and writes the
failures, numbered by file and line.

    python -m hlqvr.dask --out OUT [--scheduler ADDRESS | --workers N] FILE...
"""

import argparse
import os
import shutil
import sys
import tempfile

import hlqvr

BLOCK_BYTES = 8 << 20


def _plain_line(text):
    """The tool's plain-output rule: a text that would break its line fails."""
    if "\n" in text:
        return None, "the text holds a line feed, which a line cannot carry (--json escapes it)"
    if "\r" in text:
        return None, "the text holds a carriage return, which a line cannot carry (--json escapes it)"
    return text.encode("utf-8"), None


def _message(error):
    message = hlqvr.status_text(error.status)
    if isinstance(error, hlqvr.LoneSurrogateError):
        message += ", which UTF-8 cannot carry (--raw gives its bytes)"
    return message


def _lines_of_block(path, start, end):
    """The lines that begin in [start, end) of the file: "\\n" or "\\r\\n"
    ends a line, and a last line without an end counts too."""
    with open(path, "rb") as f:
        begin = start
        if start > 0:
            f.seek(start - 1)
            if f.read(1) != b"\n":
                f.readline()  # the line begun before the block is the last block's
            begin = f.tell()
        if begin >= end:
            return []
        f.seek(begin)
        data = f.read(end - begin)
        if not data.endswith(b"\n"):
            data += f.readline()  # the last line begun in the block, to its end
    lines = data.split(b"\n")
    if lines[-1] == b"":
        lines.pop()
    return [line[:-1] if line.endswith(b"\r") else line for line in lines]


def open_block(path, start, end, part):
    """Opens the lines that begin in [start, end) of the file at path and
    writes their output lines to the file part; answers how many lines there
    were, and (line within the block, message) for each that failed."""
    lines = _lines_of_block(path, start, end)
    texts = hlqvr.open_many(lines, return_exceptions=True)
    out = bytearray()
    failures = []
    for i, text in enumerate(texts):
        if isinstance(text, hlqvr.Error):
            failures.append((i, _message(text)))
        else:
            line, failure = _plain_line(text)
            if failure is None:
                out += line
            else:
                failures.append((i, failure))
        out += b"\n"
    with open(part, "wb") as f:
        f.write(out)
    return len(lines), failures


def blocks_of(path, block_bytes=BLOCK_BYTES):
    size = os.path.getsize(path)
    return [(start, min(size, start + block_bytes)) for start in range(0, size, block_bytes)]


def open_files(client, paths, out_dir, block_bytes=BLOCK_BYTES):
    """Opens the files on the client's cluster into out_dir; returns how many
    lines there were and how many failed.

    The workers write each block's texts to a part file in out_dir, so only
    the counts and the failures travel back; this process joins the parts in
    order, with the kernel doing the copying, and numbers the failures."""
    os.makedirs(out_dir, exist_ok=True)
    parts = tempfile.mkdtemp(prefix=".hlqvr-parts-", dir=out_dir)
    total = failed = 0
    try:
        for f, path in enumerate(paths):
            name = os.path.basename(path)
            blocks = blocks_of(path, block_bytes)
            part_names = [os.path.join(parts, f"{f}.{b}") for b in range(len(blocks))]
            futures = [client.submit(open_block, path, start, end, part, pure=False)
                       for (start, end), part in zip(blocks, part_names)]
            line = 1
            with open(os.path.join(out_dir, name + ".txt"), "wb") as texts, \
                    open(os.path.join(out_dir, name + ".errors"), "wb") as errors:
                for future, part in zip(futures, part_names):
                    count, failures = future.result()
                    future.release()
                    _append(texts, part)
                    for i, message in failures:
                        errors.write(f"hlqvr: {path}:{line + i}: {message}\n"
                                     .encode("utf-8", "surrogateescape"))
                    line += count
                    total += count
                    failed += len(failures)
    finally:
        shutil.rmtree(parts, ignore_errors=True)
    return total, failed


def _append(out, part):
    """Appends the file part to the open file out, and removes it."""
    out.flush()
    with open(part, "rb") as f:
        size = os.fstat(f.fileno()).st_size
        sent = 0
        while sent < size:
            sent += os.sendfile(out.fileno(), f.fileno(), sent, size - sent)
    out.seek(0, os.SEEK_END)
    os.remove(part)


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python -m hlqvr.dask",
        description="Open every envelope in text files, one per line, on a Dask cluster.")
    parser.add_argument("files", nargs="+", metavar="FILE")
    parser.add_argument("--out", required=True, help="folder for FILE.txt and FILE.errors")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", help="address of a running scheduler (dask scheduler)")
    where.add_argument("--workers", type=int, default=os.cpu_count(),
                       help="worker processes of a local cluster (default: the cores)")
    parser.add_argument("--block-bytes", type=int, default=BLOCK_BYTES,
                        help="bytes of a file per task (default: 8 MiB)")
    args = parser.parse_args(argv)

    from distributed import Client, LocalCluster

    if args.scheduler:
        client = Client(args.scheduler)
        cluster = None
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    try:
        total, failed = open_files(client, args.files, args.out, args.block_bytes)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    print(f"hlqvr.dask: {total} lines, {failed} failed", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
