"""Checks that the three builds of the C core compile each of its sources
with the same flags, and with those src/core_build.txt gives it: the CMake
build (its compile_commands.json), the Python package's backend and the
Node.js package's build.js (each asked with --print-commands, which builds
nothing).

What a command holds besides is left out of the comparison: the compiler,
-c, -o and the source, include folders, and what each build adds of its own
-- CMake its developers' warnings (-W...), the Python backend -g0 and
-ffile-prefix-map. The optimisation level is the last -O a command gives.

The instruction-set flags the manifest gives a source in an ABI's builds are
checked too, in the Python backend's commands for each such ABI and in
node/build.js's cross build's where it has one for the ABI (this build's
ABI has none of its own).

Usage: check_core_flags.py SOURCE_DIR BUILD_DIR NODE [CMAKE_CXX_FLAGS]
"""

import json
import pathlib
import shlex
import subprocess
import sys

# The flags whoever configured the CMake build gave it (CMAKE_CXX_FLAGS, such
# as the clang + libc++ preset's -stdlib=libc++): that build's own.
CONFIGURED = set(shlex.split(sys.argv[4])) if len(sys.argv) > 4 else set()
# What a build adds of its own, which the others need not have.
OWN = {
    "cmake": lambda word: word.startswith("-W") or word in CONFIGURED,
    "python": lambda word: word == "-g0" or word.startswith("-ffile-prefix-map="),
    "node": lambda word: False,
}
# The cross builds node/build.js --target makes, by ABI.
NODE_TARGETS = {"arm64-v8a": "linux-arm64", "x86_64": "linux-x64"}
# Options whose next word is their argument, left out with it.
WITH_ARGUMENT = {"-o", "-c", "-I", "-isystem", "-iquote", "-MF", "-MT", "-MQ"}


def significant(build, arguments):
    """The flags of one compile command that the builds must agree on."""
    flags, level = set(), "-O0"
    words = iter(arguments[1:])
    for word in words:
        if word in WITH_ARGUMENT:
            next(words, None)
        elif word.startswith(("-I", "-isystem")) or not word.startswith("-"):
            continue
        elif word.startswith("-O"):
            level = word
        elif not OWN[build](word):
            flags.add(word)
    return flags | {level}


def manifest(root):
    """The flags every source takes in a release build, each source's own
    with no placeholder in them (those vary with the build), and the
    instruction-set flags as {ABI: {source: flags}}."""
    common, own, isa = [], {}, {}
    for line in (root / "src" / "core_build.txt").read_text("utf-8").splitlines():
        words = line.split()
        if not words or words[0].startswith("#"):
            continue
        if words[0] == "flags" and words[1] != "link":
            common += words[2:]
        elif words[0] == "source":
            own[words[1]] = [w for w in words[2:] if "@" not in w]
        elif words[0] == "isa":
            isa.setdefault(words[1], {})[words[2]] = words[3:]
    return set(common), own, isa


def commands(root, build, node, options=()):
    """{source, relative to root: its flags} for the core's sources; options
    are the Python backend's or node/build.js's besides --print-commands."""
    if build == "cmake":
        entries = json.loads((pathlib.Path(sys.argv[2]) / "compile_commands.json").read_text())
        listed = [(e["file"], e.get("arguments") or shlex.split(e["command"]))
                  for e in entries if "/hlqvr_core.dir/" in (e.get("output") or e.get("command"))]
    else:
        program = ([sys.executable, str(root / "python" / "build_backend" / "hlqvr_build.py")]
                   if build == "python" else [node, str(root / "node" / "build.js")])
        out = subprocess.run([*program, "--print-commands", *options], check=True, capture_output=True,
                             text=True, cwd=root).stdout
        listed = [(root / e["file"], e["arguments"]) for e in json.loads(out)["compile"]]
    found = {}
    for file, arguments in listed:
        name = pathlib.Path(file).resolve().relative_to(root.resolve()).as_posix()
        if name.startswith("src/"):
            found[name] = significant(build, arguments)
    return found


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    common, own, isa = manifest(root)
    builds = {b: commands(root, b, sys.argv[3]) for b in ("cmake", "python", "node")}
    failures = []
    for build, found in builds.items():
        if sorted(found) != sorted(own):
            failures.append(f"{build} compiles {sorted(found)}, the manifest lists {sorted(own)}")
    for source in sorted(own):
        flags = {b: found.get(source, set()) for b, found in builds.items()}
        for build, have in flags.items():
            missing = (common | set(own[source])) - have
            if missing:
                failures.append(f"{source}: {build} lacks {sorted(missing)} of the manifest's")
            for other, theirs in flags.items():
                if theirs - have:
                    failures.append(f"{source}: {build} lacks {sorted(theirs - have)}, "
                                    f"which {other} uses")
    for abi, files in sorted(isa.items()):
        cross = {"python": commands(root, "python", None, ("--abi", abi))}
        if abi in NODE_TARGETS:
            cross["node"] = commands(root, "node", sys.argv[3], ("--target", NODE_TARGETS[abi]))
        for build, found in cross.items():
            for source, flags in files.items():
                if not set(flags) <= found.get(source, set()):
                    failures.append(f"{source}: {build}'s build for {abi} lacks "
                                    f"{sorted(set(flags) - found.get(source, set()))}")
    for failure in failures:
        print(failure)
    if failures:
        return 1
    print(f"check_core_flags: {len(own)} sources, the same flags in "
          f"{', '.join(builds)}: {' '.join(sorted(builds['cmake'][sorted(own)[0]]))}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
