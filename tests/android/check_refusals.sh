#!/usr/bin/env bash
# scripts/check/check_android_library.sh refuses what would not load, or not be
# accepted, on a device. A small library exporting JNI_OnLoad is linked as
# the Android build links libhlqvr.so, then again with one thing changed at
# a time; the check must pass the first and refuse each other one for its
# own reason:
#   glibc        linked against the host's C library for the ABI
#   api28        takes getrandom, which the C library offers from API 28 on
#   pages4k      LOAD segments aligned to 4 KB
#   lazy         without BIND_NOW
#   no_note      without the C library's start-up objects, so no API note
#   no_relro     without RELRO
#   ifunc        an IRELATIVE relocation (an indirect function)
#   tls          a TLS segment (a thread-local variable)
# and a library whose code needs one of the compiler's runtime helpers (a
# division twice the width of a register) must not link at all.
#   hard_float   (armeabi-v7a) marked for the hard-float calling convention
# Usage: check_refusals.sh LIBRARY ABI API STUBS WORK   (LIBRARY: the real
# one, which must pass too; STUBS: the build's stubs and start-up objects of
# the ABI at API, as android/make_stubs.py made them)
set -euo pipefail
lib=$1 abi=$2 api=$3 stubs=$4 work=$5
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/lib/abis.sh"
fail() { echo "check_refusals.sh: $*" >&2; exit 1; }
check() { bash "$root/scripts/check/check_android_library.sh" "$@"; }

check "$lib" "$abi" "$api"

rm -rf "$work"
mkdir -p "$work"
arch=$(abi_get "$abi" android_arch)
target=$(abi_get "$abi" android_target)
read -r -a flags <<<"$(abi_get "$abi" android_flags)"
ln -s "$(realpath "$stubs")" "$work/stubs$api"
python3 "$root/android/make_stubs.py" --sysroot "$root/android/sysroot" --arch "$arch" \
  --api 28 --target "${target}28" --cflags "${flags[*]}" --out "$work/stubs28"
cat >"$work/onload.c" <<'EOF'
#include <stddef.h>
#if TAKES_GETRANDOM
long getrandom(void*, size_t, unsigned);
#define FILL(p, n) (void)getrandom(p, n, 0)
#else
void arc4random_buf(void*, size_t);
#define FILL(p, n) arc4random_buf(p, n)
#endif
#if WITH_IFUNC
static int plain(void) { return 0; }
static void* pick(void) { return (void*)plain; }
int extra(void) __attribute__((ifunc("pick")));
#elif NEEDS_HELPER
#if __SIZEOF_POINTER__ == 8
typedef unsigned __int128 wide;
#else
typedef unsigned long long wide;
#endif
static volatile wide numerator = 1000, denominator = 7;
static int extra(void) { return (int)(numerator / denominator); }
#elif WITH_TLS
static __thread int per_thread;
static int extra(void) { return per_thread++; }
#else
static int extra(void) { return 0; }
#endif
__attribute__((visibility("default"))) int JNI_OnLoad(void* vm, void* reserved) {
  unsigned char bytes[16];
  FILL(bytes, sizeof bytes);
  return vm == reserved ? extra() : 0x00010006 + bytes[0] * 0 + extra();
}
EOF
printf '{ global: JNI_OnLoad; local: *; };\n' >"$work/onload.map"

# link NAME LEVEL [FLAG...]: the library as the Android build links it,
# against the stub libraries of LEVEL, with FLAG... added last.
link() {
  local name=$1 level=$2
  shift 2
  mkdir -p "$work/$name"
  clang --target="$target$api" ${flags[@]+"${flags[@]}"} --sysroot="$root/android/sysroot" \
    -fPIC -shared -fuse-ld=lld -rtlib=libgcc -B"$work/stubs$api" -L"$work/stubs$level" \
    -Wl,--version-script="$work/onload.map" -Wl,-soname,libhlqvr.so -Wl,-z,relro \
    -Wl,-z,now -Wl,-z,noexecstack -Wl,-z,max-page-size=16384 -Wl,--no-undefined \
    -o "$work/$name/libhlqvr.so" "$work/onload.c" "$@"
}
# refused NAME REASON: the check refuses the library NAME, saying REASON.
refused() {
  local out
  if out=$(check "$work/$1/libhlqvr.so" "$abi" "$api" 2>&1); then
    fail "$1: the check passed it: $out"
  fi
  grep -q -- "$2" <<<"$out" || fail "$1: refused for another reason than '$2': $out"
  echo "refused $1: ${out#*libhlqvr.so: }"
}

link good "$api"
check "$work/good/libhlqvr.so" "$abi" "$api" >/dev/null || fail "the unchanged small library was refused"

link api28 28 -DTAKES_GETRANDOM=1
refused api28 "getrandom@LIBC_P, which the C library of $arch does not offer at API $api"
link pages4k "$api" -Wl,-z,max-page-size=4096
refused pages4k "aligned to 4096 bytes"
link lazy "$api" -Wl,-z,lazy
refused lazy "not linked with -z now"
link no_note "$api" -nostartfiles
refused no_note "no .note.android.ident"
link no_relro "$api" -Wl,-z,norelro
refused no_relro "no GNU_RELRO segment"
link ifunc "$api" -DWITH_IFUNC=1
refused ifunc "has IRELATIVE relocations"
if link helper "$api" -DNEEDS_HELPER=1 2>"$work/helper.log"; then
  fail "a library needing a runtime helper linked: $(readelf --dyn-syms -W "$work/helper/libhlqvr.so" | grep UND)"
fi
grep -q "undefined symbol: __.*div" "$work/helper.log" || fail "helper: $(cat "$work/helper.log")"
echo "refused helper: $(grep -m1 'undefined symbol' "$work/helper.log")"
# (On ARMv7 the thread pointer is read from its register, not through the
# runtime's __aeabi_read_tp.)
link tls "$api" -DWITH_TLS=1 -fno-emulated-tls -ftls-model=initial-exec \
  $([ "$arch" = arm ] && echo -mtp=cp15)
refused tls "has a TLS segment"
if [ "$arch" = arm ]; then
  # clang makes no hard-float code for Android: the ELF header's flags of the
  # good library, set to the hard-float ABI's (EABI5, EF_ARM_ABI_FLOAT_HARD).
  mkdir -p "$work/hard_float"
  cp "$work/good/libhlqvr.so" "$work/hard_float/libhlqvr.so"
  printf '\x00\x04\x00\x05' | dd of="$work/hard_float/libhlqvr.so" bs=1 seek=36 conv=notrunc status=none
  refused hard_float "not soft-float"
fi

# glibc: the same source built with the ABI's glibc toolchain (the host's
# compiler, or clang for the ABI's Debian multiarch libraries).
cc=$(abi_get "$abi" cc)
gnu_target=$(abi_get "$abi" target)
linker=$(abi_get "$abi" linker)
read -r -a gnu_flags <<<"$(abi_get "$abi" flags)"
mkdir -p "$work/glibc"
${cc:-cc} ${gnu_target:+--target=$gnu_target} ${linker:+-fuse-ld=$linker} \
  ${gnu_flags[@]+"${gnu_flags[@]}"} -fPIC -shared -Wl,--version-script="$work/onload.map" \
  -Wl,-soname,libhlqvr.so -Wl,-z,relro -Wl,-z,now -Wl,-z,max-page-size=16384 \
  -o "$work/glibc/libhlqvr.so" "$work/onload.c"
refused glibc "needs libc.so.6"
echo "check_refusals.sh: $abi: the check passes the library and refuses each fault"
