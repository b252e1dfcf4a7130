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

    python -m hlqvr.dask --out OUT [--scheduler ADDRESS | --workers N] [-q] FILE...

File names are resolved before they are sent, so workers started in another
folder read and write the same files. Two inputs with the same base name would
write the same output, and are refused before any work. The exit status is
the tool's: 0 if every line opened, 1 if some failed, 2 for trouble (one line
on standard error). On a terminal, a progress line shows the blocks done.
"""

import argparse
import contextlib
import logging
import os
import shutil
import sys
import tempfile

import hlqvr
# The tool's input and output rules, from the C API it follows too: what it
# reads as a line, this reads, and what it writes, this writes.
from hlqvr._hlqvr import open_line_block, tool_error_line, tool_open_message, tool_plain_line

BLOCK_BYTES = 8 << 20


def _block(path, start, end):
    """The bytes of the lines that begin in [start, end) of the file, a line
    being what the tool reads as one: up to and with its "\\n", or the rest
    of the file after the last one."""
    with open(path, "rb") as f:
        begin = start
        if start > 0:
            f.seek(start - 1)
            if f.read(1) != b"\n":
                f.readline()  # the line begun before the block is the last block's
            begin = f.tell()
        if begin >= end:
            return b""
        f.seek(begin)
        data = f.read(end - begin)
        if not data.endswith(b"\n"):
            data += f.readline()  # the last line begun in the block, to its end
    return data


def open_block(path, start, end, part):
    """Opens the lines that begin in [start, end) of the file at path and
    writes their output lines to the file part; answers how many lines there
    were, and (line within the block, message) for each that failed."""
    texts = open_line_block(_block(path, start, end), return_exceptions=True)
    out = bytearray()
    failures = []
    for i, text in enumerate(texts):
        if isinstance(text, hlqvr.Error):
            failures.append((i, tool_open_message(text.status)))
        else:
            line, failure = tool_plain_line(text)
            if failure is None:
                out += line
            else:
                failures.append((i, failure))
        out += b"\n"
    with open(part, "wb") as f:
        f.write(out)
    return len(texts), failures


def blocks_of(path, block_bytes=BLOCK_BYTES):
    size = os.path.getsize(path)
    return [(start, min(size, start + block_bytes)) for start in range(0, size, block_bytes)]


class Trouble(Exception):
    """What stops a run before its end, in one line: exit status 2."""


def _check_inputs(paths, out_dir):
    """Refuses, before any work, an input that cannot be read and two inputs
    that would write the same output (the same base name)."""
    first_of = {}
    for path in paths:
        try:
            with open(path, "rb"):
                pass
        except OSError as e:
            raise Trouble(f"cannot read {path}: {e.strerror}") from None
        name = os.path.basename(path)
        if name in first_of:
            raise Trouble(f"{first_of[name]} and {path} would both write "
                          f"{os.path.join(out_dir, name)}.txt: give the inputs distinct names")
        first_of[name] = path


def _result(future):
    """The future's result; what went wrong on a worker as Trouble."""
    try:
        return future.result()
    except ImportError as e:
        raise Trouble(f"a worker cannot import hlqvr ({e}): start the workers with a Python "
                      "that has hlqvr installed") from None
    except OSError as e:
        where = f"{e.filename}: " if e.filename else ""
        raise Trouble(f"a worker: {where}{e.strerror or e}") from None


def open_files(client, paths, out_dir, block_bytes=BLOCK_BYTES, progress=None):
    """Opens the files on the client's cluster into out_dir; returns how many
    lines there were and how many failed.

    Paths are resolved here, so workers started in another folder find the
    same files; messages name the files as given. Inputs that cannot be read,
    and two inputs with the same base name, raise Trouble before any work; so
    does a worker that cannot import hlqvr or read or write a file, and then
    the outputs of the file in progress are removed.

    The workers write each block's texts to a part file in out_dir, so only
    the counts and the failures travel back; this process joins the parts in
    order, with the kernel doing the copying, and numbers the failures.
    progress, if given, is called after each block with the blocks done, the
    blocks in all, and the lines so far."""
    _check_inputs(paths, out_dir)
    out_dir = os.path.abspath(out_dir)
    os.makedirs(out_dir, exist_ok=True)
    parts = tempfile.mkdtemp(prefix=".hlqvr-parts-", dir=out_dir)
    total = failed = done = 0
    work = []
    try:
        for f, path in enumerate(paths):
            source = os.path.abspath(path)
            blocks = blocks_of(source, block_bytes)
            part_names = [os.path.join(parts, f"{f}.{b}") for b in range(len(blocks))]
            futures = [client.submit(open_block, source, start, end, part, pure=False)
                       for (start, end), part in zip(blocks, part_names)]
            work.append((path, futures, part_names))
        blocks = sum(len(futures) for _, futures, _ in work)
        for path, futures, part_names in work:
            base = os.path.join(out_dir, os.path.basename(path))
            line = 1
            try:
                with open(base + ".txt", "wb") as texts, open(base + ".errors", "wb") as errors:
                    for future, part in zip(futures, part_names):
                        count, failures = _result(future)
                        future.release()
                        _append(texts, part)
                        for i, message in failures:
                            errors.write(tool_error_line(str(path), line + i, message))
                        line += count
                        total += count
                        failed += len(failures)
                        done += 1
                        if progress is not None:
                            progress(done, blocks, total)
            except BaseException:
                for suffix in (".txt", ".errors"):
                    with contextlib.suppress(OSError):
                        os.remove(base + suffix)
                raise
    except BaseException:
        client.cancel([future for _, futures, _ in work for future in futures])
        raise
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


class _Progress:
    """The progress line on a terminal: redrawn in place, cleared at the end."""

    def __init__(self, stream):
        self.stream = stream
        self.shown = False

    def __call__(self, done, blocks, lines):
        self.stream.write(f"\rhlqvr.dask: {done} of {blocks} blocks, {lines} lines")
        self.stream.flush()
        self.shown = True

    def clear(self):
        if self.shown:
            self.stream.write("\r\033[K")
            self.shown = False


def main(argv=None):
    """The command: exit status 0 if every line opened, 1 if some failed, 2
    for trouble (a usage error, an input that cannot be read, inputs with the
    same base name, a cluster or worker that cannot do the work)."""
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
    parser.add_argument("-q", "--quiet", action="store_true",
                        help="no progress line on a terminal")
    args = parser.parse_args(argv)

    progress = _Progress(sys.stderr) if not args.quiet and sys.stderr.isatty() else None
    try:
        _check_inputs(args.files, args.out)
        os.makedirs(args.out, exist_ok=True)
        # Dask's own log (a local worker purging a stale folder, a heartbeat
        # that came before a worker's registration on a loaded machine) would
        # break into the command's output, where what goes wrong with the work
        # is the command's own line. Set before distributed is imported, here
        # and in the local cluster's worker processes, unless the user set it.
        os.environ.setdefault("DASK_LOGGING__DISTRIBUTED", "critical")
        from distributed import Client, LocalCluster

        if args.scheduler:
            client = Client(args.scheduler)
            cluster = None
        else:
            cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                                   dashboard_address=None)
            client = Client(cluster)
        try:
            total, failed = open_files(client, args.files, args.out, args.block_bytes, progress)
        finally:
            # The outcome is known by now. What the client's shutdown may leave
            # on a loaded machine (an internal future that timed out, logged by
            # asyncio when it is collected, after this line) is no news to the
            # user, and would follow the one line of the summary.
            logging.getLogger("asyncio").setLevel(logging.CRITICAL)
            client.close()
            if cluster is not None:
                cluster.close()
    except (Trouble, OSError, ImportError) as e:
        if progress is not None:
            progress.clear()
        print(f"hlqvr.dask: {_trouble(e)}", file=sys.stderr)
        return 2
    if progress is not None:
        progress.clear()
    print(f"hlqvr.dask: {total} lines, {failed} failed", file=sys.stderr)
    return 1 if failed else 0


def _trouble(e):
    """The one line that tells what stopped the run."""
    if isinstance(e, Trouble):
        return str(e)
    if isinstance(e, ImportError):
        return f"cannot import distributed ({e}): install it to run on a Dask cluster"
    if e.filename is not None:
        return f"{e.filename}: {e.strerror}"
    return str(e)


if __name__ == "__main__":
    sys.exit(main())
