"""The hlqvr package's build backend (PEP 517): the sdist and the wheel, with
nothing but the standard library and a C and C++ compiler, so that an sdist
installs with no package index and no build packages.

The metadata is pyproject.toml's [project] table; the version is the
project's: in the checkout, cmake/project-version.cmake's (project() in
CMakeLists.txt), in an sdist its PKG-INFO's.

The wheel holds the extension, built on CPython's limited API of 3.10
(abi3), so one wheel serves every CPython from 3.10 on. The C core's sources
are compiled with the flags its build manifest (src/core_build.txt) gives
them, as the project's CMake build compiles them, into a static library,
which is linked into the extension with its symbols kept inside. They come
from the checkout this folder sits in (../..), or, in an sdist, from its own
copy (core/).

The compilers are $CC (default cc) and $CXX (default c++), the archiver $AR
(default ar); the extension is linked by $CC, so it needs no C++ runtime.
config_settings: "platform" names the wheel's platform tag (default: the
interpreter's, such as linux_x86_64). Time stamps in the sdist and the wheel
are SOURCE_DATE_EPOCH's where it is set, so two builds give the same bytes.

`python3 hlqvr_build.py --print-commands [--abi ABI]` builds nothing: it
prints the compile commands of the extension, as JSON (a list of {file,
arguments}: each source's path, and the compiler and its arguments), and the
link's; --abi names the ABI whose instruction-set flags the sources take
(cmake/abis.tsv's name; default this machine's).
"""

import base64
import concurrent.futures
import email.parser
import gzip
import hashlib
import io
import json
import os
import pathlib
import platform
import re
import shlex
import struct
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import time
import zipfile

HERE = pathlib.Path(__file__).resolve().parent.parent
# An sdist carries the core in core/; a checkout has it one level up.
CORE = HERE / "core" if (HERE / "core").is_dir() else HERE.parent
# The test fixtures the sdist's tests read: envelopes sealed by a JVM, a
# device and the tool, their texts, and damaged envelopes.
FIXTURES = ["texts.txt", "hotspot.txt", "device.txt", "tool.txt", "damaged.txt"]
# The limited API the extension is built on (_hlqvr.c defines it too).
ABI_TAG = "cp310-abi3"


# --- pyproject.toml --------------------------------------------------------

def read_toml(text):
    """The part of TOML that pyproject.toml uses: [table] headers, bare or
    quoted keys, basic strings, booleans, integers, arrays and inline tables
    of them, comments. Anything else raises ValueError."""
    pos = 0
    root = {}
    table = root

    def fail(what):
        line = text.count("\n", 0, pos) + 1
        raise ValueError(f"pyproject.toml:{line}: {what}")

    def skip(newlines=True):
        nonlocal pos
        while pos < len(text):
            if text[pos] in " \t" or (newlines and text[pos] in "\r\n"):
                pos += 1
            elif text[pos] == "#":
                while pos < len(text) and text[pos] != "\n":
                    pos += 1
            else:
                break

    def key():
        nonlocal pos
        if text.startswith('"', pos):
            return string()
        m = re.compile(r"[A-Za-z0-9_-]+").match(text, pos)
        if not m:
            fail("expected a key")
        pos = m.end()
        return m.group()

    def string():
        nonlocal pos
        m = re.compile(r'"(?:[^"\\\n]|\\.)*"').match(text, pos)
        if not m:
            fail("expected a string")
        pos = m.end()
        return json.loads(m.group())

    def value():
        nonlocal pos
        c = text[pos:pos + 1]
        if c == '"':
            if text.startswith('"""', pos):
                fail("multi-line strings are not read")
            return string()
        if c == "[":
            pos += 1
            items = []
            while True:
                skip()
                if text.startswith("]", pos):
                    pos += 1
                    return items
                items.append(value())
                skip()
                if text.startswith(",", pos):
                    pos += 1
                elif not text.startswith("]", pos):
                    fail("expected , or ]")
        if c == "{":
            pos += 1
            items = {}
            skip(False)
            while not text.startswith("}", pos):
                name = key()
                skip(False)
                if not text.startswith("=", pos):
                    fail("expected =")
                pos += 1
                skip(False)
                items[name] = value()
                skip(False)
                if text.startswith(",", pos):
                    pos += 1
                    skip(False)
                elif not text.startswith("}", pos):
                    fail("expected , or }")
            pos += 1
            return items
        m = re.compile(r"true|false|[+-]?[0-9]+").match(text, pos)
        if not m:
            fail("unsupported value")
        pos = m.end()
        return m.group() == "true" if m.group() in ("true", "false") else int(m.group())

    while True:
        skip()
        if pos >= len(text):
            return root
        if text.startswith("[", pos):
            end = text.find("]", pos)
            if end < 0 or text.startswith("[[", pos):
                fail("unsupported table header")
            table = root
            for part in text[pos + 1:end].split("."):
                table = table.setdefault(part.strip().strip('"'), {})
            pos = end + 1
        else:
            name = key()
            skip(False)
            if not text.startswith("=", pos):
                fail("expected =")
            pos += 1
            skip(False)
            if name in table:
                fail(f"{name} given twice")
            table[name] = value()
        skip(False)
        if pos < len(text) and text[pos] not in "\r\n":
            fail("expected the end of the line")


def project_table():
    return read_toml((HERE / "pyproject.toml").read_text("utf-8"))["project"]


def project_version():
    pkg_info = HERE / "PKG-INFO"
    if pkg_info.is_file():
        return email.parser.Parser().parsestr(pkg_info.read_text("utf-8"))["Version"]
    script = CORE / "cmake" / "project-version.cmake"
    out = subprocess.run(["cmake", "-P", str(script)], check=True, capture_output=True, text=True)
    return out.stdout.strip()


def metadata():
    """The core metadata (2.1) of the project: PKG-INFO and METADATA."""
    project = project_table()
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {project['name']}",
        f"Version: {project_version()}",
        f"Summary: {project['description']}",
        f"License: {project['license']['text']}",
    ]
    lines += [f"Classifier: {c}" for c in project.get("classifiers", [])]
    lines.append(f"Requires-Python: {project['requires-python']}")
    lines.append("Description-Content-Type: text/markdown")
    for extra, requirements in project.get("optional-dependencies", {}).items():
        lines.append(f"Provides-Extra: {extra}")
        lines += [f"Requires-Dist: {r} ; extra == '{extra}'" for r in requirements]
    readme = (HERE / project["readme"]).read_text("utf-8")
    return "\n".join(lines) + "\n\n" + readme


def _epoch():
    """The time stamp of what is built: SOURCE_DATE_EPOCH's, or now."""
    return int(os.environ.get("SOURCE_DATE_EPOCH", time.time()))


# --- sdist -------------------------------------------------------------------

def core_manifest():
    """src/core_build.txt, the core's build manifest (its entries are
    described there): {"flags": {group: [words]}, "sources": [(file,
    [words])], "isa": {abi: {file: [words]}}}."""
    manifest = {"flags": {}, "sources": [], "isa": {}}
    path = CORE / "src" / "core_build.txt"
    for line in path.read_text("utf-8").splitlines():
        words = line.split()
        if not words or words[0].startswith("#"):
            continue
        keyword, name, rest = words[0], words[1], words[2:]
        if keyword == "flags":
            manifest["flags"][name] = rest
        elif keyword == "source":
            manifest["sources"].append((name, rest))
        elif keyword == "isa":
            manifest["isa"].setdefault(name, {})[rest[0]] = rest[1:]
        else:
            raise ValueError(f"{path}: unknown entry {line!r}")
    return manifest


def core_sources():
    return [name for name, _ in core_manifest()["sources"]]


def abi():
    """The ABI of this machine, as cmake/abis.tsv names it: the first row
    whose processor_match takes the machine's name and whose bits are the
    interpreter's pointer's, as the CMake build picks one; None if none."""
    rows = [re.split(r"\t+", line) for line in
            (CORE / "cmake" / "abis.tsv").read_text("utf-8").splitlines()
            if line and not line.startswith("#")]
    header = rows.pop(0)
    bits = str(8 * struct.calcsize("P"))
    for row in rows:
        cells = dict(zip(header, row))
        if cells["bits"] == bits and re.search(cells["processor_match"], platform.machine()):
            return cells["abi"]
    return None


def sdist_files():
    """What the sdist carries, as {name in the sdist: file}: the package, its
    tests and this backend; the core's sources and headers and the C API's
    header in core/; the project's LICENSE; the test fixtures in
    tests/fixtures/."""
    files = {}
    for pattern in ("README.md", "pyproject.toml", "build_backend/*.py", "src/hlqvr/*.py",
                    "src/hlqvr/*.pyi", "src/hlqvr/*.c", "src/hlqvr/py.typed", "tests/*.py"):
        files.update((p.relative_to(HERE).as_posix(), p) for p in HERE.glob(pattern))
    headers = [p.relative_to(CORE).as_posix() for p in (CORE / "src").rglob("*.h")
               if p.parent.name != "jni"]
    for name in set(core_sources() + headers) | {
            "src/core_build.txt", "cmake/abis.tsv", "include/hlqvr/hlqvr.h"}:
        files[f"core/{name}"] = CORE / name
    files["LICENSE"] = HERE / "LICENSE" if (HERE / "LICENSE").is_file() else CORE / "LICENSE"
    fixtures = HERE / "tests" / "fixtures"
    if not fixtures.is_dir():
        fixtures = CORE / "tests" / "fixtures"
    for name in FIXTURES:
        files[f"tests/fixtures/{name}"] = fixtures / name
    return files


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_sdist(sdist_directory, config_settings=None):
    """NAME-VERSION.tar.gz: its members in order, each with the same time,
    no owner, mode 644; no time or name in the gzip header."""
    pkg_info = metadata().encode("utf-8")
    version = project_version()
    top = f"hlqvr-{version}"
    members = {name: path.read_bytes() for name, path in sdist_files().items()}
    members["PKG-INFO"] = pkg_info
    mtime = _epoch()
    tar = io.BytesIO()
    with tarfile.open(fileobj=tar, mode="w", format=tarfile.PAX_FORMAT) as t:
        for name in sorted(members):
            info = tarfile.TarInfo(f"{top}/{name}")
            info.size, info.mtime, info.mode = len(members[name]), mtime, 0o644
            t.addfile(info, io.BytesIO(members[name]))
    target = pathlib.Path(sdist_directory, f"{top}.tar.gz")
    with open(target, "wb") as f, gzip.GzipFile("", "wb", 9, f, mtime=0) as z:
        z.write(tar.getvalue())
    return target.name


# --- wheel -------------------------------------------------------------------

def _command(variable, default):
    return shlex.split(os.environ.get(variable, default))


def _run(args):
    run = subprocess.run(args, capture_output=True, text=True, check=False)
    sys.stderr.write(run.stdout + run.stderr)
    if run.returncode != 0:
        raise RuntimeError(f"failed ({run.returncode}): {shlex.join(map(str, args))}")


def extension_commands(folder, abi_name=None):
    """The compiles of the core's objects and the extension's in folder, and
    the link of the extension: ([(source's path, command)], link command).
    abi_name: the ABI whose instruction-set flags the sources take (default
    this machine's)."""
    version = project_version()
    folder = pathlib.Path(folder)
    manifest = core_manifest()
    flags = manifest["flags"]
    # The manifest's flags for every compile in a release build, and this
    # build's own: without -g, and with the source folder's name mapped away,
    # two builds give the same bytes.
    common = [*flags["all"], *flags["optimise"], *flags["release"], "-g0"]
    core_flags = [*flags["c++"], *common, f"-ffile-prefix-map={CORE}=.", f"-I{CORE / 'src'}",
                  f"-I{CORE / 'include'}"]
    # The placeholders of each source's own flags: the version, and
    # getrandom (glibc 2.25 and later have it; the C library here is glibc).
    fill = {"@VERSION@": version, "@GETRANDOM@": "1"}
    isa = manifest["isa"].get(abi_name or abi(), {})
    cxx = _command("CXX", "c++")
    compiles = []
    for source, own in manifest["sources"]:
        for placeholder, value in fill.items():
            own = [word.replace(placeholder, value) for word in own]
        obj = folder / (source.replace("/", "_") + ".o")
        compiles.append((str(CORE / source), [*cxx, *core_flags, *own, *isa.get(source, []), "-c",
                                  str(CORE / source), "-o", str(obj)]))
    python_include = sysconfig.get_path("include")
    cc = _command("CC", "cc")
    extension_object = folder / "_hlqvr.o"
    extension_c = HERE / "src" / "hlqvr" / "_hlqvr.c"
    compiles.append((str(extension_c),
                     [*cc, "-std=c11", *common, "-Wall", "-Wextra", f"-ffile-prefix-map={HERE}=.",
                      f"-I{CORE / 'include'}", f"-I{python_include}", "-c", str(extension_c),
                      "-o", str(extension_object)]))
    extension = folder / "_hlqvr.abi3.so"
    # The core's symbols stay inside the extension; nothing but libc is
    # needed (the core needs no C++ runtime, and the C driver links none).
    link = [*cc, "-shared", "-o", str(extension), str(extension_object),
            str(folder / "libhlqvr_core.a"), "-Wl,--exclude-libs,ALL", *flags["link"], "-s"]
    return compiles, link


def build_extension(folder):
    """Compiles the core and the extension in folder; the extension's path."""
    folder = pathlib.Path(folder)
    python_include = sysconfig.get_path("include")
    if not pathlib.Path(python_include, "Python.h").is_file():
        raise RuntimeError(f"no Python.h in {python_include}: install Python's headers "
                           "(python3-dev on Debian)")
    compiles, link = extension_commands(folder)
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 1) as pool:
        for done in [pool.submit(_run, command) for _, command in compiles]:
            done.result()
    # D: no time stamps, owners or modes in the archive.
    _run([*_command("AR", "ar"), "rcsD", str(folder / "libhlqvr_core.a"),
          *(str(folder / (s.replace("/", "_") + ".o")) for s in core_sources())])
    _run(link)
    return folder / "_hlqvr.abi3.so"


def _platform_tag(config_settings):
    given = (config_settings or {}).get("platform")
    return given or re.sub(r"[-.]", "_", sysconfig.get_platform())


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}\n"


def get_requires_for_build_wheel(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    """NAME-VERSION-cp310-abi3-PLATFORM.whl: the package (its stubs, not its
    C source), the extension, and the dist-info folder with METADATA, WHEEL,
    LICENSE and RECORD (each file's sha256 and size) last."""
    version = project_version()
    tag = f"{ABI_TAG}-{_platform_tag(config_settings)}"
    dist_info = f"hlqvr-{version}.dist-info"
    package = HERE / "src" / "hlqvr"
    files = {f"hlqvr/{p.name}": p.read_bytes() for p in sorted(package.iterdir())
             if p.suffix in (".py", ".pyi") or p.name == "py.typed"}
    with tempfile.TemporaryDirectory() as folder:
        files["hlqvr/_hlqvr.abi3.so"] = build_extension(folder).read_bytes()
    files[f"{dist_info}/METADATA"] = metadata().encode("utf-8")
    files[f"{dist_info}/WHEEL"] = (f"Wheel-Version: 1.0\nGenerator: hlqvr_build\n"
                                   f"Root-Is-Purelib: false\nTag: {tag}\n").encode()
    files[f"{dist_info}/LICENSE"] = sdist_files()["LICENSE"].read_bytes()
    record = f"{dist_info}/RECORD"
    files[record] = ("".join(_record_line(n, d) for n, d in sorted(files.items()))
                     + f"{record},,\n").encode()
    # A zip's times start in 1980.
    when = time.gmtime(max(_epoch(), 315532800))[:6]
    name = f"hlqvr-{version}-{tag}.whl"
    with zipfile.ZipFile(pathlib.Path(wheel_directory, name), "w") as z:
        for member in sorted(files, key=lambda n: (n.startswith(dist_info), n == record, n)):
            info = zipfile.ZipInfo(member, when)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = (0o755 if member.endswith(".so") else 0o644) << 16
            z.writestr(info, files[member])
    return name


if __name__ == "__main__":
    if sys.argv[1:2] != ["--print-commands"] or sys.argv[2:] and (
            len(sys.argv) != 4 or sys.argv[2] != "--abi"):
        sys.exit("usage: hlqvr_build.py --print-commands [--abi ABI]")
    compiles, link = extension_commands("build", sys.argv[3] if sys.argv[2:] else None)
    json.dump({"compile": [{"file": f, "arguments": c} for f, c in compiles], "link": link},
              sys.stdout, indent=1)
    print()
