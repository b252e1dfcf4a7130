#!/usr/bin/env bash
# Installs the build into a scratch prefix, then builds and runs the consumer
# against it twice: as a CMake project (find_package(hlqvr CONFIG)) and with
# plain cc and pkg-config, against the static library and the shared one.
# Usage: run_consumer.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$here" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/build" >/dev/null
"$work/build/consumer"

libdir=$(dirname "$(find "$work/prefix" -name hlqvr.pc)")
cc -std=c11 -Wall -Wextra -Werror -o "$work/consumer-pc" "$here/main.c" \
  $(PKG_CONFIG_PATH="$libdir" pkg-config --cflags --libs hlqvr)
"$work/consumer-pc"

# The shared C library, through its own pkg-config file, found at run time.
cc -std=c11 -Wall -Wextra -Werror -o "$work/consumer-shared" "$here/main.c" \
  $(PKG_CONFIG_PATH="$libdir" pkg-config --cflags --libs hlqvr-shared)
grep -q 'NEEDED.*libhlqvr_c\.so\.1' <<<"$(readelf -d "$work/consumer-shared")"
LD_LIBRARY_PATH="$libdir/.." "$work/consumer-shared"
