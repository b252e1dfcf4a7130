"""The READMEs' code blocks, as run_examples.sh runs them.

Every code block in a README carries a mark, an HTML comment on the line
before it (blank lines between are allowed):

    <!-- example: NAME -->      the block is the whole of the program NAME,
                                run by its extension (run_examples.sh)
    <!-- fragment of: NAME -->  its lines stand, together and in this order,
                                in the example NAME
    <!-- output of: NAME -->    what NAME prints
    <!-- not run: REASON -->    shown only, for the reason given

In an example, a comment on a line that prints (Python's `print(...)  # X`,
JavaScript's `console.log(...);  // X`) is a line it prints: those lines
must come out in that order, among others. A NAME.console example is a
shell session: each `$ ` line is a command, and the lines under it what it
prints. A NAME.java or CMakeLists.txt example is a file that a session after
it compiles or builds.

`VERSION` in a release's file name or Maven coordinates in a block
(`hlqvr-VERSION.jar`, `hlqvr_VERSION_amd64.deb`, `hlqvr:VERSION`) stands for
the release's version: with --version, the examples and their outputs are
written with it put in.

Where output is compared, `…` in the README stands for any text, and the
fields that are random in every run are compared by their form: an
envelope (`QVR$`, a filler count, `1` and the rest, whole or cut short with
`…`), a filler count (4 to 7), an IV text and a key text.

Usage: examples.py extract [--version V] OUT_DIR README...   writes each
           example to OUT_DIR/NAME, its output to NAME.expected, its
           commented lines to NAME.printed, and OUT_DIR/index (NAME and
           where it stands, in order), with V for VERSION; checks every
           mark
       examples.py compare EXPECTED ACTUAL [--some]   ACTUAL matches EXPECTED
           (with --some: EXPECTED's lines come out in order, among others)
       examples.py console FILE   runs the session in this folder
"""

import os
import re
import subprocess
import sys

MARK = re.compile(r"^<!-- (example|fragment of|output of|not run): (.+?) -->$")
RUNNERS = (".sh", ".console", ".py", ".c", ".js", ".mjs", ".ts")
# Examples that a session after them in their README uses (compiles,
# builds), not run by themselves.
FILES = (".java", "CMakeLists.txt")
LIST_ITEM = re.compile(r"^( {0,3})([-*+]|\d+[.)]) +")
FENCE = re.compile(r"^( {0,3})(`{3,}|~{3,})(.*)$")
# VERSION in a file name or coordinates: after a lower-case name and `-`,
# `_` or `:`, before `-`, `_`, `.` or the end of a word (not in
# HLQVR_VERSION_STRING, nor in CMake's `VERSION 3.22`).
VERSION = re.compile(r"(?<=[a-z0-9][-_:])VERSION(?![A-Za-z0-9])")


class Problem(Exception):
    pass


def code_blocks(path):
    """(line number, text) of each code block, and (line number, kind,
    argument) of each mark, in order; fenced and indented blocks alike."""
    lines = open(path, encoding="utf-8").read().split("\n")
    blocks, marks = [], []
    list_indent = None  # content indent of the list being read, if any
    i = 0
    while i < len(lines):
        line = lines[i]
        fence = FENCE.match(line)
        if fence:
            indent, ticks = len(fence.group(1)), fence.group(2)
            body, i = [], i + 1
            while i < len(lines) and not re.match(
                r"^ {0,3}" + re.escape(ticks[0]) + "{%d,}\\s*$" % len(ticks), lines[i]
            ):
                body.append(re.sub("^ {0,%d}" % indent, "", lines[i]))
                i += 1
            if i == len(lines):
                raise Problem(f"{path}:{len(lines)}: a code fence left open")
            blocks.append((i - len(body), "\n".join(body) + "\n"))
            i += 1
            continue
        mark = MARK.match(line)
        if mark:
            marks.append((i + 1, mark.group(1), mark.group(2)))
        elif line.startswith("<!--") and re.match(r"<!-- *(example|fragment|output|not run)", line):
            raise Problem(f"{path}:{i + 1}: a mark not written as the others: {line}")
        item = LIST_ITEM.match(line)
        if item:
            list_indent = len(item.group(0))
        elif line.strip() and list_indent is not None:
            if len(line) - len(line.lstrip(" ")) < min(list_indent, 2) or line.startswith("#"):
                list_indent = None
        code_indent = 4 + (list_indent or 0)
        previous_blank = i == 0 or not lines[i - 1].strip()
        if previous_blank and line.startswith(" " * code_indent) and line.strip():
            start, body = i, []
            while i < len(lines) and (lines[i].startswith(" " * code_indent) or not lines[i].strip()):
                body.append(lines[i][code_indent:])
                i += 1
            while body and not body[-1].strip():
                body.pop()
            blocks.append((start + 1, "\n".join(body) + "\n"))
            continue
        i += 1
    return blocks, marks


def printed_lines(name, text):
    """The lines that the comments on an example's printing lines say it prints."""
    if name.endswith(".py"):
        pattern = re.compile(r"^\s*print\(.*\)\s+#\s?(.*)$")
    elif name.endswith((".js", ".mjs", ".ts")):
        pattern = re.compile(r"^\s*console\.log\(.*\);?\s+//\s?(.*)$")
    else:
        return []
    return [m.group(1).rstrip() for m in map(pattern.match, text.split("\n")) if m]


def extract(out_dir, readmes, version=None):
    examples, fragments, outputs, index = {}, [], {}, []
    for path in readmes:
        blocks, marks = code_blocks(path)
        by_line = dict((start, text) for start, text in blocks)
        starts = sorted(by_line)
        text_lines = open(path, encoding="utf-8").read().split("\n")
        marked = set()
        for line, kind, arg in marks:
            # The block the mark stands for: the next line that is not blank.
            n = line + 1
            while n <= len(text_lines) and not text_lines[n - 1].strip():
                n += 1
            block = n if n in by_line else None
            if block is None or block in marked:
                raise Problem(f"{path}:{line}: the mark is not followed by a code block")
            marked.add(block)
            where = f"{path}:{block}"
            text = by_line[block]
            if kind == "not run":
                continue
            if not re.fullmatch(r"[A-Za-z0-9_][A-Za-z0-9_.-]*", arg):
                raise Problem(f"{where}: '{arg}' is not a file name")
            if kind == "example":
                if arg in examples:
                    raise Problem(f"{where}: a second example named {arg}")
                if not arg.endswith(RUNNERS + FILES):
                    raise Problem(f"{where}: {arg}: no way to run it ({' '.join(RUNNERS)})")
                examples[arg] = text
                index.append((arg, where))
            elif kind == "fragment of":
                fragments.append((arg, where, text))
            else:
                if arg in outputs:
                    raise Problem(f"{where}: a second output of {arg}")
                outputs[arg] = (where, text)
        named = [m for m in marks if m[1] == "example"]
        for n, (line, _, name) in enumerate(named):
            if name.endswith(FILES) and not any(m[2].endswith(".console") for m in named[n:]):
                raise Problem(f"{path}:{line}: no session after {name} uses it")
        for start in starts:
            if start not in marked:
                raise Problem(
                    f"{path}:{start}: a code block with no mark before it "
                    "(example:, fragment of:, output of: or not run:)"
                )
    for name, where, text in fragments:
        if name not in examples:
            raise Problem(f"{where}: a fragment of {name}, which no README holds")
        whole = [l.rstrip() for l in examples[name].split("\n")]
        part = [l.rstrip() for l in text.rstrip("\n").split("\n")]
        if not any(whole[i : i + len(part)] == part for i in range(len(whole))):
            raise Problem(f"{where}: these lines are not in {name} as they stand")
    for name, (where, _) in outputs.items():
        if name not in examples:
            raise Problem(f"{where}: the output of {name}, which no README holds")
    os.makedirs(out_dir, exist_ok=True)

    def versioned(text):
        return text if version is None else VERSION.sub(version, text)

    for name, text in examples.items():
        text = versioned(text)
        with open(os.path.join(out_dir, name), "w", encoding="utf-8") as f:
            f.write(text)
        if name in outputs:
            with open(os.path.join(out_dir, name + ".expected"), "w", encoding="utf-8") as f:
                f.write(versioned(outputs[name][1]))
        printed = printed_lines(name, text)
        if printed:
            with open(os.path.join(out_dir, name + ".printed"), "w", encoding="utf-8") as f:
                f.write("\n".join(printed) + "\n")
    with open(os.path.join(out_dir, "index"), "w", encoding="utf-8") as f:
        f.writelines(f"{name}\t{where}\n" for name, where in index)


# The random fields, in the README's sample and in the output alike.
RANDOM = [
    (re.compile(r"QVR\$[4-7]1[A-Za-z0-9_-]*…?"), "QVR$<envelope>"),
    (re.compile(r"""(filler=|["']filler_count["']: ?)[4-7]\b"""), r"\1<4-7>"),
    (re.compile(r"""\b(iv=|key=|["'](?:iv|key)_text["']: ?["'])[^\s"']+"""), r"\1<text>"),
]


def normal(line):
    for pattern, replacement in RANDOM:
        line = pattern.sub(replacement, line)
    return line


def matches(expected, actual):
    parts = [re.escape(p) for p in normal(expected.rstrip()).split("…")]
    return re.fullmatch(".*".join(parts), normal(actual.rstrip())) is not None


def compare(expected, actual, some=False):
    """A message for each way ACTUAL's lines differ from EXPECTED's."""
    want = expected.rstrip("\n").split("\n") if expected.strip() else []
    got = actual.rstrip("\n").split("\n") if actual.strip() else []
    if some:
        at = 0
        for line in want:
            while at < len(got) and not matches(line, got[at]):
                at += 1
            if at == len(got):
                return [f"no line '{line}' where the README says (in order)"]
            at += 1
        return []
    problems = [
        f"line {n + 1}: the README has '{w}', the program '{g}'"
        for n, (w, g) in enumerate(zip(want, got))
        if not matches(w, g)
    ]
    if len(want) != len(got):
        more = "".join(f"\n  {line}" for line in (got[len(want) :] or want[len(got) :])[:5])
        problems.append(f"the README shows {len(want)} lines, the program printed {len(got)}:{more}")
    return problems


def console(path):
    """Runs a session's commands in one shell, each one's output compared
    with the lines under it."""
    commands, outputs = [], []
    for line in open(path, encoding="utf-8").read().rstrip("\n").split("\n"):
        if line.startswith("$ "):
            commands.append(line[2:])
            outputs.append([])
        elif not commands:
            raise Problem(f"{path}: output before any command")
        else:
            outputs[-1].append(line)
    script = "".join(f"printf '\\036\\n'\n{c}\n" for c in commands)
    run = subprocess.run(
        ["bash", "-c", script], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True
    )
    pieces = run.stdout.split("\x1e\n")[1:]
    problems = []
    for command, want, got in zip(commands, outputs, pieces + [""] * len(commands)):
        for p in compare("\n".join(want), got):
            problems.append(f"$ {command}: {p}")
    return problems


def main(argv):
    try:
        version = None
        if argv[:1] == ["extract"] and argv[1:2] == ["--version"] and len(argv) > 2:
            version, argv = argv[2], argv[:1] + argv[3:]
        if argv[:1] == ["extract"] and len(argv) > 2:
            extract(argv[1], argv[2:], version)
            return 0
        if argv[:1] == ["compare"] and len(argv) in (3, 4):
            problems = compare(
                open(argv[1], encoding="utf-8").read(),
                open(argv[2], encoding="utf-8", errors="replace").read(),
                some=argv[3:] == ["--some"],
            )
        elif argv[:1] == ["console"] and len(argv) == 2:
            problems = console(argv[1])
        else:
            print(__doc__.split("Usage: ")[1], file=sys.stderr)
            return 2
    except Problem as e:
        print(f"examples.py: {e}", file=sys.stderr)
        return 1
    for p in problems:
        print(f"examples.py: {p}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
