#!/usr/bin/env bash
# The Python package as its users get it. Builds the sdist and the wheel once
# (scripts/python_dist.sh), checks the wheel as an auditor would (its tag,
# the glibc and libraries its extension needs, what it carries), installs the
# wheel into a fresh virtual environment of each CPython from 3.10 on that is
# on the machine (Debian's python3, and pyenv's 3.10 to 3.13 where they are)
# and the sdist, from a folder of its own, into one of Debian's, with no
# package index, and runs the package's own tests (the sdist's tests/) in
# each: with pytest, the Dask tests among them, where Debian's packages are
# seen, with unittest elsewhere. The environments run side by side, and
# beside them a second build, which must give the same bytes.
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
export HLQVR_TOOL=$build/tools/hlqvr HLQVR_C_LIBRARY=$build/libhlqvr_c.so PIP_NO_INDEX=1 \
  PIP_DISABLE_PIP_VERSION_CHECK=1 PYTHONDONTWRITEBYTECODE=1

mapfile -t built < <(bash "$root/scripts/python_dist.sh" "$work/dist")
sdist=${built[0]}
wheel=${built[1]}
echo "built: $(basename "$sdist") $(basename "$wheel")"

# The wheel: its tag against what its extension needs, and what it carries.
/usr/bin/python3 - "$wheel" "$root/LICENSE" "$work/check" <<'EOF'
import pathlib
import re
import subprocess
import sys
import zipfile

wheel, license_file, folder = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), sys.argv[3]
tag = re.fullmatch(r"hlqvr-[0-9.]+-(cp310-abi3-manylinux_2_(\d+)_x86_64)\.whl", wheel.name)
assert tag, f"not an abi3 manylinux wheel: {wheel.name}"
with zipfile.ZipFile(wheel) as z:
    names = z.namelist()
    info = next(n for n in names if n.endswith(".dist-info/WHEEL"))
    assert f"Tag: {tag.group(1)}\n" in z.read(info).decode(), "the WHEEL file's tag differs"
    assert not [n for n in names if re.search(r"\.(c|cc|cpp|h|hpp)$", n)], "C sources inside"
    licence = next(n for n in names if n.endswith(".dist-info/LICENSE"))
    assert z.read(licence) == license_file.read_bytes(), "not the project's LICENSE"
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
assert max(versions) == (2, int(tag.group(2))), f"needs glibc {max(versions)}"
dynsyms = subprocess.run(["readelf", "--dyn-syms", "-W", extension], check=True,
                         capture_output=True, text=True).stdout
defined = [f[7] for f in map(str.split, dynsyms.splitlines())
           if len(f) >= 8 and f[4] in ("GLOBAL", "WEAK") and f[6] != "UND"]
assert defined == ["PyInit__hlqvr"], f"exports {defined}"
print(f"wheel: {tag.group(1)}, NEEDED {needed}, newest GLIBC_{'.'.join(map(str, max(versions)))}")
EOF

# The extension is clean on the limited API of every interpreter's headers.
for include in /usr/include/python3.* "$pyenv"/3.1[0-9].*/include/python3.*; do
  [ -f "$include/Python.h" ] || continue
  gcc -std=c11 -Wall -Wextra -Wconversion -Werror -fsyntax-only -I"$include" \
    -I"$root/include" -I"$root/tools" "$root/python/src/hlqvr/_hlqvr.c"
done

# The package's tests, as the sdist carries them.
mkdir "$work/sdist"
cp "$sdist" "$work/sdist/"
tar -xzf "$sdist" -C "$work"
tests=$(echo "$work"/hlqvr-*/tests)

# One environment: a fresh venv of the interpreter, the package installed
# into it, its tests run. Its output goes to its log.
run_in() {
  local name=$1 python=$2 package=$3 venv=$work/venv-$1
  shift 3
  {
    "$python" -m venv "$@" "$venv" &&
      (cd "$work/sdist" && "$venv/bin/python" -m pip install --quiet --no-build-isolation \
        "$package") &&
      if "$venv/bin/python" -c "import pytest" 2>/dev/null; then
        (cd "$tests/.." && "$venv/bin/python" -m pytest -q -p no:cacheprovider "$tests")
      else
        (cd "$tests" && "$venv/bin/python" -m unittest -q)
      fi
  } >"$work/$name.log" 2>&1
}

# A second build from the same sources gives the same files.
again() {
  bash "$root/scripts/python_dist.sh" "$work/again" >/dev/null &&
    cmp "$sdist" "$work/again/$(basename "$sdist")" &&
    cmp "$wheel" "$work/again/$(basename "$wheel")" &&
    echo "the same bytes twice"
} >"$work/reproducible.log" 2>&1

pids=()
names=()
start() {
  run_in "$@" &
  pids+=($!)
  names+=("$1")
}
again &
pids+=($!)
names+=(reproducible)
start debian-wheel /usr/bin/python3 "$wheel" --system-site-packages
start debian-sdist /usr/bin/python3 "$work/sdist/$(basename "$sdist")" --system-site-packages
for minor in 10 11 12 13; do
  # The newest of pyenv's 3.MINOR.x, where pyenv is.
  python=$(printf '%s\n' "$pyenv"/3."$minor".*/bin/python3 | sort -V | tail -1)
  if [ -x "$python" ]; then
    start "cpython-3.$minor-wheel" "$python" "$wheel"
  else
    echo "no CPython 3.$minor (pyenv) on this machine"
  fi
done
failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "${names[$i]}: $(tail -1 "$work/${names[$i]}.log" 2>/dev/null || true)"
  else
    echo "${names[$i]}: FAILED"
    cat "$work/${names[$i]}.log"
    failed=1
  fi
done
exit "$failed"
