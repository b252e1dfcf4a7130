#!/usr/bin/env bash
# The Android archive's structure, from the libraries the test builds
# installed in dist/lib (glibc builds, so a structure-only archive): the
# entries, class D as Java 8 bytecode, the manifest's minSdkVersion, the
# consumer rule, the license, byte-for-byte reproducibility, and that the
# script refuses glibc libraries for a real archive.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/abis.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "test_aar.sh: $*" >&2; exit 1; }

bash scripts/package_aar.sh --structure-only --out "$work/a.aar" >/dev/null
sleep 1  # a later clock must not change the bytes
bash scripts/package_aar.sh --structure-only --out "$work/b.aar" >/dev/null
cmp -s "$work/a.aar" "$work/b.aar" || fail "two runs gave different bytes"

want=$({
  printf '%s\n' AndroidManifest.xml LICENSE R.txt classes.jar proguard.txt
  abi_names | sed 's|.*|jni/&/libhlqvr.so|'
} | LC_ALL=C sort)
got=$(unzip -Z1 "$work/a.aar")
[ "$got" = "$want" ] || fail "entries are: $(echo $got)"

unzip -q "$work/a.aar" -d "$work/x"
grep -q 'package="com.component.hlqvrutils.lib"' "$work/x/AndroidManifest.xml" || fail "manifest package"
grep -q 'android:minSdkVersion="21"' "$work/x/AndroidManifest.xml" || fail "manifest minSdkVersion"
grep -q -- '-keep class com.component.hlqvrutils.lib.D' "$work/x/proguard.txt" || fail "consumer rule"
cmp -s "$work/x/LICENSE" LICENSE || fail "LICENSE differs from the project's"
[ "$(unzip -Z1 "$work/x/classes.jar")" = "com/
com/component/
com/component/hlqvrutils/
com/component/hlqvrutils/lib/
com/component/hlqvrutils/lib/D.class" ] || fail "classes.jar entries: $(unzip -Z1 "$work/x/classes.jar" | tr '\n' ' ')"
unzip -q "$work/x/classes.jar" -d "$work/classes"
# Bytes 6-7 of a class file: its major version, 52 for Java 8.
major=$(od -An -tu1 -j6 -N2 "$work/classes/com/component/hlqvrutils/lib/D.class" | awk '{print $1 * 256 + $2}')
[ "$major" = 52 ] || fail "D.class has major version $major, want 52 (Java 8)"
for abi in $(abi_names); do
  cmp -s "$work/x/jni/$abi/libhlqvr.so" "dist/lib/$abi/libhlqvr.so" || fail "jni/$abi differs"
done

if bash scripts/package_aar.sh --out "$work/c.aar" >/dev/null 2>&1; then
  fail "a glibc build was packed into a real archive"
fi
echo "test_aar.sh: archive structure, Java 8 class, manifest, consumer rule, license, reproducible: ok"
