#!/usr/bin/env bash
# The Python package as its users get it. Builds the sdist and the wheel once
# (scripts/package/python_dist.sh), checks the wheel as an auditor would (its
# tag, the glibc and libraries its extension needs, what it carries, its RECORD
# and metadata), and installs the wheel into a fresh virtual environment of
# each CPython from 3.10 on that is on the machine (Debian's python3, and
# pyenv's 3.10 to 3.13 where they are). The sdist, whose build is the same
# commands whichever interpreter runs them, is installed once, into a fresh
# environment of the newest of those CPythons (no system packages seen) from
# a folder of its own, with no package index and pip's build isolation:
# nothing but what a venv has (pip; no setuptools from 3.12 on) and the
# compilers builds it. Then runs the package's own tests (the sdist's tests/)
# in each environment: with pytest, the Dask tests among them, where Debian's
# packages are seen, with unittest elsewhere. The environments run side by
# side. (That a second build gives the same bytes is check_release.sh's to
# see: the release is made twice.)
# Usage: run_python_tests.sh BUILD_DIR (the build's tool and shared C library
# serve the tests as second readers)
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$build/python-package
rm -rf "$work"
mkdir -p "$work"
# pyenv's interpreters, where pyenv is.
pyenv=${PYENV_ROOT:-${HOME:-/nonexistent}/.pyenv}/versions
# No cache: the sdist's environment builds it itself.
export HLQVR_TOOL=$build/tools/hlqvr HLQVR_C_LIBRARY=$build/libhlqvr_c.so PIP_NO_INDEX=1 \
  PIP_NO_CACHE_DIR=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PYTHONDONTWRITEBYTECODE=1

# Both builds take one time stamp, whatever is committed while they run.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && epoch=$(git -C "$root" log -1 --format=%ct 2>/dev/null); then
  export SOURCE_DATE_EPOCH=$epoch
fi
mapfile -t built < <(bash "$root/scripts/package/python_dist.sh" "$work/dist")
sdist=${built[0]}
wheel=${built[1]}
echo "built: $(basename "$sdist") $(basename "$wheel")"

# The wheel: its tag against what its extension needs, what it carries, its
# RECORD (PEP 376, PEP 427) and its metadata against pyproject.toml; the
# sdist's PKG-INFO is the same metadata.
/usr/bin/python3 - "$wheel" "$sdist" "$root" "$work/check" <<'EOF'
import base64
import email.parser
import hashlib
import pathlib
import re
import subprocess
import sys
import tarfile
import tomllib
import zipfile

wheel, sdist, root = pathlib.Path(sys.argv[1]), sys.argv[2], pathlib.Path(sys.argv[3])
folder = sys.argv[4]
tag = re.fullmatch(r"hlqvr-([0-9.]+)-(cp310-abi3-manylinux_2_(\d+)_x86_64)\.whl", wheel.name)
assert tag, f"not an abi3 manylinux wheel: {wheel.name}"
version = tag.group(1)
dist_info = f"hlqvr-{version}.dist-info"
with zipfile.ZipFile(wheel) as z:
    names = z.namelist()
    assert z.read(f"{dist_info}/WHEEL").decode().splitlines() == [
        "Wheel-Version: 1.0", "Generator: hlqvr_build", "Root-Is-Purelib: false",
        f"Tag: {tag.group(2)}"], "the WHEEL file differs"
    record = z.read(f"{dist_info}/RECORD").decode().splitlines()
    assert record[-1] == f"{dist_info}/RECORD,,", record[-1]
    rows = {}
    for row in record[:-1]:
        name, digest, size = row.split(",")
        data = z.read(name)
        want = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
        assert (digest, size) == (f"sha256={want}", str(len(data))), f"RECORD: {row}"
        rows[name] = row
    assert sorted([*rows, f"{dist_info}/RECORD"]) == sorted(names) and len(rows) == len(
        record) - 1, "RECORD does not list each file once"
    metadata = z.read(f"{dist_info}/METADATA")
with tarfile.open(sdist) as t:
    assert t.extractfile(f"hlqvr-{version}/PKG-INFO").read() == metadata, "PKG-INFO differs"
project = tomllib.loads((root / "python" / "pyproject.toml").read_text())["project"]
fields = email.parser.Parser().parsestr(metadata.decode())
assert fields.get_payload() == (root / "python" / "README.md").read_text(), "description"
assert [(k, v) for k, v in fields.items() if k != "Classifier"] == [
    ("Metadata-Version", "2.1"), ("Name", project["name"]), ("Version", version),
    ("Summary", project["description"]), ("License", project["license"]["text"]),
    ("Requires-Python", project["requires-python"]),
    ("Description-Content-Type", "text/markdown"), ("Provides-Extra", "dask"),
    ("Requires-Dist", "distributed ; extra == 'dask'")], f"METADATA: {fields.items()}"
assert fields.get_all("Classifier") == project["classifiers"], "classifiers"
with zipfile.ZipFile(wheel) as z:
    assert not [n for n in names if re.search(r"\.(c|cc|cpp|h|hpp)$", n)], "C sources inside"
    licence = next(n for n in names if n.endswith(".dist-info/LICENSE"))
    assert z.read(licence) == (root / "LICENSE").read_bytes(), "not the project's LICENSE"
    assert {"hlqvr/py.typed", "hlqvr/_hlqvr.pyi"} <= set(names), "no stubs"
    extensions = [n for n in names if n.endswith(".so")]
    assert extensions == ["hlqvr/_hlqvr.abi3.so"], extensions
    extension = pathlib.Path(z.extract(extensions[0], folder))

dynamic = subprocess.run(["readelf", "-dW", extension], check=True, capture_output=True,
                         text=True).stdout
needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", dynamic)
assert needed == ["libc.so.6"], f"needs {needed}"
symbols = subprocess.run(["objdump", "-T", extension], check=True, capture_output=True,
                         text=True).stdout
versions = {tuple(map(int, v.split("."))) for v in re.findall(r"\bGLIBC_([0-9.]+)\b", symbols)}
assert max(versions) == (2, int(tag.group(3))), f"needs glibc {max(versions)}"
dynsyms = subprocess.run(["readelf", "--dyn-syms", "-W", extension], check=True,
                         capture_output=True, text=True).stdout
defined = [f[7] for f in map(str.split, dynsyms.splitlines())
           if len(f) >= 8 and f[4] in ("GLOBAL", "WEAK") and f[6] != "UND"]
assert defined == ["PyInit__hlqvr"], f"exports {defined}"
print(f"wheel: {tag.group(2)}, RECORD of {len(rows)} files, NEEDED {needed}, newest GLIBC_{'.'.join(map(str, max(versions)))}")
EOF

# The extension is clean on the limited API of every interpreter's headers.
for include in /usr/include/python3.* "$pyenv"/3.1[0-9].*/include/python3.*; do
  [ -f "$include/Python.h" ] || continue
  gcc -std=c11 -Wall -Wextra -Wconversion -Werror -fsyntax-only -I"$include" \
    -I"$root/include" "$root/python/src/hlqvr/_hlqvr.c"
done

# The package's tests, as the sdist carries them.
mkdir "$work/sdist"
cp "$sdist" "$work/sdist/"
tar -xzf "$sdist" -C "$work"
tests=$(echo "$work"/hlqvr-*/tests)

# One environment: a fresh venv of the interpreter, the package installed
# into it (an sdist built in pip's isolated build environment, which holds
# nothing), its tests run. Its output goes to its log.
run_in() {
  local name=$1 python=$2 package=$3 venv=$work/venv-$1
  shift 3
  {
    "$python" -m venv "$@" "$venv" &&
      (cd "$work/sdist" && "$venv/bin/python" -m pip install --quiet "$package") &&
      if "$venv/bin/python" -c "import pytest" 2>/dev/null; then
        (cd "$tests/.." && "$venv/bin/python" -m pytest -q -p no:cacheprovider "$tests")
      else
        (cd "$tests" && "$venv/bin/python" -m unittest -q)
      fi
  } >"$work/$name.log" 2>&1
}

pids=()
names=()
# Debian's environment runs the Dask tests, the longest: the others yield
# the cores to them.
start() {
  (
    case $1 in debian-*) ;; *) renice -n 10 -p "$BASHPID" >/dev/null ;; esac
    run_in "$@"
  ) &
  pids+=($!)
  names+=("$1")
}
# The interpreters, as NAME=PYTHON: Debian's (its environments see Debian's
# pytest and distributed), and the newest of pyenv's 3.MINOR.x, where pyenv
# is.
interpreters=(debian=/usr/bin/python3)
for minor in 10 11 12 13; do
  python=$(printf '%s\n' "$pyenv"/3."$minor".*/bin/python3 | sort -V | tail -1)
  if [ -x "$python" ]; then
    interpreters+=("cpython-3.$minor=$python")
  else
    echo "no CPython 3.$minor (pyenv) on this machine"
  fi
done
for interpreter in "${interpreters[@]}"; do
  name=${interpreter%%=*}
  python=${interpreter#*=}
  options=()
  [ "$name" = debian ] && options=(--system-site-packages)
  start "$name-wheel" "$python" "$wheel" "${options[@]}"
done
# The newest interpreter (the last of them) takes the sdist.
sdist_env=${interpreters[-1]%%=*}-sdist
start "$sdist_env" "${interpreters[-1]#*=}" "$work/sdist/$(basename "$sdist")" "${options[@]}"
failed=0
# Every interpreter had the wheel, and the newest the sdist too.
for name in "${interpreters[@]/%=*/-wheel}" "$sdist_env"; do
  case " ${names[*]} " in
    *" $name "*) ;;
    *) echo "$name: NOT RUN"; failed=1 ;;
  esac
done
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    # The tests' summary (Dask may log after it).
    echo "${names[$i]}: $(grep -E '^(OK|Ran |[0-9]+ passed)' "$work/${names[$i]}.log" |
      tail -1)"
  else
    echo "${names[$i]}: FAILED"
    cat "$work/${names[$i]}.log"
    failed=1
  fi
done
exit "$failed"
