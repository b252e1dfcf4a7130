"""The hlqvr tool's progress line on a terminal: standard error on a
pseudo-terminal (raw, so that the bytes arrive as written), standard input a
pipe fed a line at a time. The line must not appear before the tool has run
for a second, must be cleared before an error line, and must end its line
when the run ends. Prints "ok", or what went wrong.

Usage: progress_on_terminal.py [RUNNER...] TOOL
"""

import os
import pty
import re
import select
import subprocess
import sys
import time
import tty

DELAY = 1.0  # the tool shows nothing before it has run for this long
PATIENCE = 30.0  # seconds for any step, emulated and under load included


def main():
    primary, secondary = pty.openpty()
    tty.setraw(secondary)
    started = time.monotonic()
    tool = subprocess.Popen(
        sys.argv[1:] + ["seal", "-j", "1"],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        stderr=secondary,
    )
    os.close(secondary)
    shown = bytearray()
    first_shown = None

    def collect(seconds):
        """What reaches the terminal within the time; False at its end."""
        nonlocal first_shown
        until = time.monotonic() + seconds
        while (left := until - time.monotonic()) > 0:
            if not select.select([primary], [], [], left)[0]:
                break
            try:
                got = os.read(primary, 4096)
            except OSError:  # EIO: the tool has closed the terminal
                return False
            if not got:
                return False
            if first_shown is None:
                first_shown = time.monotonic()
            shown.extend(got)
        return True

    def answer(line):
        """Sends a line and waits for its output line."""
        tool.stdin.write(line + b"\n")
        tool.stdin.flush()
        return tool.stdout.readline()

    try:
        # Good lines, one at a time, each answered, until the progress line
        # shows; then one that fails, and the end of the input.
        items = 0
        while not shown and time.monotonic() - started < PATIENCE:
            answer(b"item %d" % items)
            items += 1
            collect(0.1)
        answer(b"\xff")  # not UTF-8
        items += 1
        tool.stdin.close()
        collect(PATIENCE)  # until the tool closes the terminal
        status = tool.wait(PATIENCE)
    finally:
        tool.kill()
        os.close(primary)

    if first_shown is None:
        return "no progress line"
    if first_shown - started < DELAY:
        return "progress after %.2f s, before the delay" % (first_shown - started)
    want = re.compile(
        rb"(\rhlqvr: \d+ items)+\r\033\[Khlqvr: <stdin>:%d: text not well-formed UTF-8\n"
        rb"(\rhlqvr: \d+ items)*\rhlqvr: %d items\n" % (items, items)
    )
    if not want.fullmatch(shown):
        return "the terminal got %r" % bytes(shown)
    if status != 1:
        return "exit %d" % status
    return "ok"


print(main())
