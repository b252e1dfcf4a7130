#!/usr/bin/env bash
# Installs the Python package from the checkout into a fresh virtual
# environment of Debian's python3 (which sees Debian's setuptools, pytest and
# distributed), over this build's static C library, and runs its tests with
# the build's tool and shared C library.
# Usage: run_python_tests.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
venv=$build/python-venv
rm -rf "$venv"
/usr/bin/python3 -m venv --system-site-packages "$venv"
HLQVR_BUILD_DIR=$build "$venv/bin/python" -m pip install --quiet --no-build-isolation --no-index \
  "$root/python"
cd "$build"
HLQVR_TOOL=$build/tools/hlqvr HLQVR_C_LIBRARY=$build/libhlqvr_c.so \
  "$venv/bin/python" -m pytest -q -p no:cacheprovider "$root/python/tests"
