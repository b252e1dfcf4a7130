#!/usr/bin/env python3
"""Makes what an Android link needs besides the headers, for one ABI and API
level, from the vendored sysroot (android/sysroot):

  libc.so, libdl.so, libm.so   stub libraries: every symbol the library's
                               symbol map (maps/*.map.txt) gives the
                               architecture at the API level, empty functions
                               and variables under the map's version nodes
  crtbegin_so.o, crtend_so.o   the start and end objects of a shared library,
                               built from the C library's own sources (crt/)
  libgcc.a                     empty: the compiler's runtime helpers are not
                               to be linked, so that one the code comes to
                               need is a link error, not a silent addition

The stubs only satisfy the linker: a library linked against them records
NEEDED libc.so and the version nodes of the symbols it takes, and the
device's C library answers at run time.

The map format: a version node per block (`LIBC_N { # tags`), a symbol per
line (`name; # tags`). Tags: architecture names (the entry exists only on
those), introduced=N or introduced-<arch>=N (the first API level with it),
var (a variable), versioned=N (unversioned below API N), and tags of entries
that apps never see (apex, llndk, platform-only, systemapi), as well as whole
nodes named *_PRIVATE or *_PLATFORM.

With --list it makes nothing and prints what the maps offer instead, one
symbol a line as a library that takes it records it: name@VERSION, or the
bare name for a symbol unversioned at the API level.

Usage: make_stubs.py --sysroot DIR --arch ARCH --api N --target TRIPLE
                     --out DIR [--cc CLANG] [--cflags FLAGS]
       make_stubs.py --list --sysroot DIR --arch ARCH --api N
"""

import argparse
import pathlib
import re
import subprocess
import sys
import tempfile

ARCHES = ("arm", "arm64", "riscv64", "x86", "x86_64")
HIDDEN_TAGS = {"apex", "llndk", "platform-only", "systemapi", "future"}
LIBRARIES = ("libc", "libdl", "libm")


def parse_tags(comment):
    """The tags of a map line's comment, as a dict (a bare tag maps to True)."""
    tags = {}
    for word in comment.split():
        key, sep, value = word.partition("=")
        tags[key] = value if sep else True
    return tags


def present(tags, arch, api):
    """Whether an entry with these tags exists for the architecture at the
    API level."""
    if HIDDEN_TAGS & tags.keys():
        return False
    listed = [a for a in ARCHES if a in tags]
    if listed and arch not in listed:
        return False
    introduced = tags.get(f"introduced-{arch}", tags.get("introduced"))
    return not (isinstance(introduced, str) and int(introduced) > api)


def read_map(path, arch, api):
    """The version nodes of a map present for arch at api, in order, as
    (name, parent, [(symbol, is_var, versioned)])."""
    nodes = []
    node = None
    for number, raw in enumerate(path.read_text().splitlines(), 1):
        text, _, comment = raw.partition("#")
        text = text.strip()
        if not text:
            continue
        opened = re.fullmatch(r"(\w+)\s*\{", text)
        closed = re.fullmatch(r"\}\s*(\w*)\s*;", text)
        if opened:
            name = opened.group(1)
            keep = (not name.endswith(("_PRIVATE", "_PLATFORM"))
                    and present(parse_tags(comment), arch, api))
            node = (name, [], keep)
        elif closed:
            if node is None:
                sys.exit(f"{path}:{number}: '}}' outside a version node")
            name, symbols, keep = node
            if keep:
                nodes.append((name, closed.group(1) or None, symbols))
            node = None
        elif text in ("global:", "local:", "*;"):
            continue
        elif node is not None and re.fullmatch(r"[\w$.]+;", text):
            tags = parse_tags(comment)
            if node[2] and present(tags, arch, api):
                versioned = tags.get("versioned")
                node[1].append((text[:-1], "var" in tags,
                                not (isinstance(versioned, str) and api < int(versioned))))
        else:
            sys.exit(f"{path}:{number}: cannot read '{raw}'")
    kept = {name for name, _, _ in nodes}
    return [(name, parent if parent in kept else None, symbols) for name, parent, symbols in nodes]


def stub_sources(nodes):
    """The C source and the version script of a stub library."""
    source = ["/* Generated stubs: only their names and versions matter. */"]
    script = []
    seen = set()
    for name, parent, symbols in nodes:
        versioned = []
        for symbol, is_var, in_version in symbols:
            if symbol not in seen:
                seen.add(symbol)
                source.append(f"int {symbol} = 0;" if is_var else f"void {symbol}(void) {{}}")
            if in_version:
                versioned.append(symbol)
        body = "".join(f"    {s};\n" for s in versioned)
        script.append(f"{name} {{\n  global:\n{body}}}{' ' + parent if parent else ''};\n")
    return "\n".join(source) + "\n", "".join(script)


def run(command):
    result = subprocess.run(command, capture_output=True, text=True, check=False)
    if result.returncode != 0:
        sys.exit(f"make_stubs.py: {' '.join(command)} failed:\n{result.stdout}{result.stderr}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", maxsplit=1)[0])
    parser.add_argument("--sysroot", type=pathlib.Path, required=True)
    parser.add_argument("--arch", choices=ARCHES, required=True)
    parser.add_argument("--api", type=int, required=True)
    parser.add_argument("--list", action="store_true", help="print the symbols offered")
    parser.add_argument("--target", help="clang's target, with the API level")
    parser.add_argument("--out", type=pathlib.Path)
    parser.add_argument("--cc", default="clang")
    parser.add_argument("--cflags", default="", help="the ABI's code generation flags")
    args = parser.parse_args()

    if args.list:
        for library in LIBRARIES:
            for name, _, symbols in read_map(args.sysroot / "maps" / f"{library}.map.txt",
                                             args.arch, args.api):
                for symbol, _, in_version in symbols:
                    print(f"{symbol}@{name}" if in_version else symbol)
        return
    if not args.target or not args.out:
        parser.error("--target and --out are needed unless --list")
    args.out.mkdir(parents=True, exist_ok=True)
    cc = [args.cc, f"--target={args.target}", *args.cflags.split(), "-fPIC"]
    with tempfile.TemporaryDirectory() as scratch:
        work = pathlib.Path(scratch)
        for library in LIBRARIES:
            nodes = read_map(args.sysroot / "maps" / f"{library}.map.txt", args.arch, args.api)
            source, script = stub_sources(nodes)
            (work / f"{library}.c").write_text(source)
            (work / f"{library}.map").write_text(script)
            run([*cc, "-ffreestanding", "-fno-builtin", "-w", "-nostdlib", "-shared",
                 "-fuse-ld=lld", f"-Wl,--version-script={work / f'{library}.map'}",
                 f"-Wl,-soname,{library}.so", "-o", str(args.out / f"{library}.so"),
                 str(work / f"{library}.c")])

        crt = args.sysroot / "crt"
        flags = [*cc, "-O2", f"--sysroot={args.sysroot}", "-I", str(crt), "-I", str(crt / "bionic"),
                 f"-DPLATFORM_SDK_VERSION={args.api}", "-c"]
        run([*flags, "-o", str(work / "crtbegin_so_c.o"), str(crt / "bionic" / "crtbegin_so.c")])
        run([*flags, "-D__ASSEMBLY__", "-o", str(work / "crtbrand.o"), str(crt / "bionic" / "crtbrand.S")])
        run([*flags, "-D__ASSEMBLY__", "-o", str(args.out / "crtend_so.o"), str(crt / "bionic" / "crtend_so.S")])
        run(["ld.lld", "-r", "-o", str(args.out / "crtbegin_so.o"),
             str(work / "crtbegin_so_c.o"), str(work / "crtbrand.o")])
    (args.out / "libgcc.a").write_bytes(b"!<arch>\n")


if __name__ == "__main__":
    main()
