#!/usr/bin/env bash
# The jar for server JVMs, made by scripts/package/package_jar.sh from the
# libraries the x86_64 and linux-arm64 presets installed into DIST/lib (it leaves
# DIST/hlqvr-<version>.jar, its -sources and -javadoc jars, DIST/maven and
# its zip): its entries, Java 8 classes, manifest, D against the app's D (one
# source; D loads through the jar's own Loader), the javadoc jar, the Maven
# repository's sums and POM, the zip against the repository, byte-for-byte
# reproducibility; then java/server/test's
# JarCheck with the jar and nothing else on the class path, under
# -Xcheck:jni, in the host's JDK 17 and in every JDK 24 or later under
# /usr/lib/jvm (native access granted, illegal native access denied; there
# also from the module path): many threads, the fixtures, _free against the
# tool item for item, the private copy and its removal, the
# hlqvr.library.path override, the files the loader refuses before loading
# (not ELF, cut short, of another class, machine or type, an empty or blank
# property), a noexec java.io.tmpdir (where mount is permitted), the directories of
# killed JVMs removed by a later load and everything else kept, an
# unsupported os.name or os.arch, two JVMs at once, and the arm64 library in
# an arm64 JVM under qemu-aarch64.
#
# Usage: test_jar.sh [--dist DIR] [--tool HLQVR]   (default dist, build/x86_64/tools/hlqvr)
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/jdk.sh

dist=dist
tool=build/x86_64/tools/hlqvr
while [ $# -gt 0 ]; do
  case "$1" in
    --dist) dist=$2; shift ;;
    --tool) tool=$2; shift ;;
    *) echo "usage: test_jar.sh [--dist DIR] [--tool HLQVR]" >&2; exit 2 ;;
  esac
  shift
done
fail() { echo "test_jar.sh: $*" >&2; exit 1; }
work=$(mktemp -d)
# On exit: the JVMs started in the background (their .pid files) killed, the
# noexec mount undone, the scratch folder removed.
cleanup() {
  local pid
  for pid in "$work"/*.pid; do
    [ ! -f "$pid" ] || kill -9 "$(cat "$pid")" 2>/dev/null || true
  done
  ! mountpoint -q "$work/noexec" || umount "$work/noexec"
  rm -rf "$work"
}
trap cleanup EXIT
jdk=$(jdk_home)
version=$(cmake -P cmake/project-version.cmake)
pkg=com/component/hlqvrutils/lib
fixtures=tests/fixtures

# Packing: twice, the second a second later, for the same bytes.
bash scripts/package/package_jar.sh --lib-dir "$dist/lib" --out-dir "$dist" >/dev/null
sleep 1
bash scripts/package/package_jar.sh --lib-dir "$dist/lib" --out-dir "$work/again" >/dev/null
jar=$dist/hlqvr-$version.jar
sources=$dist/hlqvr-$version-sources.jar
for f in "hlqvr-$version.jar" "hlqvr-$version-sources.jar" "hlqvr-$version-javadoc.jar" \
  "hlqvr-$version-maven.zip" "maven/com/component/hlqvrutils/hlqvr/$version/hlqvr-$version.pom" \
  maven/com/component/hlqvrutils/hlqvr/maven-metadata.xml; do
  cmp -s "$dist/$f" "$work/again/$f" || fail "two runs gave different $f"
done

# Entries, manifest, Java 8 classes, the libraries as installed.
want="META-INF/MANIFEST.MF
META-INF/LICENSE
$pkg/D.class
$pkg/Loader\$Copy.class
$pkg/Loader.class
$pkg/native/linux-aarch64/libhlqvr.so
$pkg/native/linux-x86_64/libhlqvr.so"
[ "$(unzip -Z1 "$jar")" = "$want" ] || fail "jar entries: $(unzip -Z1 "$jar" | xargs)"
[ "$(unzip -Z1 "$sources")" = "$(sed 's/\.class$/.java/' <<<"$want" | grep -v -e native/ -e '\$')" ] ||
  fail "sources jar entries: $(unzip -Z1 "$sources" | xargs)"
unzip -q "$jar" -d "$work/jar"
grep -qx 'Automatic-Module-Name: com.component.hlqvrutils.lib' "$work/jar/META-INF/MANIFEST.MF" ||
  fail "manifest: $(cat "$work/jar/META-INF/MANIFEST.MF")"
for class in D Loader "Loader\$Copy"; do
  # Bytes 6-7 of a class file: its major version, 52 for Java 8.
  major=$(od -An -tu1 -j6 -N2 "$work/jar/$pkg/$class.class" | awk '{print $1 * 256 + $2}')
  [ "$major" = 52 ] || fail "$class.class has major version $major, want 52 (Java 8)"
done
for pair in linux-x86_64:x86_64 linux-aarch64:arm64-v8a; do
  cmp -s "$work/jar/$pkg/native/${pair%:*}/libhlqvr.so" "$dist/lib/${pair#*:}/libhlqvr.so" ||
    fail "the jar's ${pair%:*} library is not $dist/lib/${pair#*:}/libhlqvr.so"
done

# D is the app's, member for member and instruction for instruction: its
# static initializer calls Loader.load(), and the jar's Loader is the
# server's, with no System.loadLibrary (where the library is mapped from,
# JarCheck checks below).
mkdir -p "$work/app"
"$jdk/bin/javac" --release 8 -Xlint:-options -d "$work/app" "java/src/main/$pkg/D.java" \
  "java/src/main/$pkg/Loader.java"
"$jdk/bin/javap" -c -p -s -cp "$work/app" com.component.hlqvrutils.lib.D >"$work/app.javap"
"$jdk/bin/javap" -c -p -s -cp "$jar" com.component.hlqvrutils.lib.D >"$work/jar.javap"
diff "$work/app.javap" "$work/jar.javap" || fail "the jar's D is not the app's"
grep -c 'public static native' "$work/jar.javap" | grep -qx 4 || fail "D has not four natives"
grep -q 'invokestatic .*// Method com/component/hlqvrutils/lib/Loader\.load:()V$' "$work/jar.javap" ||
  fail "D does not load through Loader.load()"
"$jdk/bin/javap" -c -p -cp "$jar" com.component.hlqvrutils.lib.Loader \
  "com.component.hlqvrutils.lib.Loader\$Copy" >"$work/loader.javap"
! grep -q 'System\.loadLibrary' "$work/loader.javap" || fail "the jar's Loader calls System.loadLibrary"
# The javadoc jar documents the public class D, and not the package's Loader.
javadoc=$dist/hlqvr-$version-javadoc.jar
# (grep reads a here-string: at its first match it stops reading, and a
# writer still writing to it through a pipe would fail the pipe.)
grep -qx "$pkg/D.html" <<<"$(unzip -Z1 "$javadoc")" || fail "the javadoc jar has no $pkg/D.html"
grep -q '_free' <<<"$(unzip -p "$javadoc" "$pkg/D.html")" || fail "the javadoc of D does not show _free"
! grep -q Loader <<<"$(unzip -Z1 "$javadoc")" || fail "the javadoc jar documents Loader"

# The Maven repository: every file's sums, the POM's coordinates and project
# fields; its zip holds the same files from the repository's root.
repo=$dist/maven/com/component/hlqvrutils/hlqvr
n=0
for f in "$repo/maven-metadata.xml" "$repo/$version"/*.jar "$repo/$version"/*.pom; do
  for sum in md5 sha1 sha256 sha512; do
    [ "$(cat "$f.$sum")" = "$("${sum}sum" "$f" | cut -d' ' -f1)" ] || fail "$f.$sum is wrong"
    n=$((n + 1))
  done
done
[ "$n" = 20 ] || fail "the repository has $n sums, want 20"
for f in "$jar" "$sources" "$javadoc"; do
  cmp -s "$repo/$version/$(basename "$f")" "$f" || fail "the repository's $(basename "$f") differs"
done
pom=$repo/$version/hlqvr-$version.pom
for line in "<groupId>com.component.hlqvrutils</groupId>" "<artifactId>hlqvr</artifactId>" \
  "<version>$version</version>" "<name>Apache-2.0</name>" \
  "<url>https://hlqvrutils.component.com/hlqvr</url>" "<developers>" "<scm>" \
  "<connection>scm:git:https://hlqvrutils.component.com/hlqvr.git</connection>"; do
  grep -qF "$line" "$pom" || fail "the POM has no $line"
done
unzip -q "$dist/hlqvr-$version-maven.zip" -d "$work/maven-zip"
diff -r "$dist/maven/com/component/hlqvrutils/hlqvr" "$work/maven-zip/com/component/hlqvrutils/hlqvr" ||
  fail "hlqvr-$version-maven.zip is not the repository's artifact folder"
[ "$(ls "$work/maven-zip")" = com ] || fail "hlqvr-$version-maven.zip is not rooted at com/"
/usr/bin/python3 -c 'import sys, xml.dom.minidom as m; [m.parse(f) for f in sys.argv[1:]]' \
  "$repo/maven-metadata.xml" "$repo/$version/hlqvr-$version.pom"

# JarCheck, on the jar alone.
mkdir -p "$work/classes"
"$jdk/bin/javac" --release 17 -Xlint:all -Werror -d "$work/classes" -cp "$jar" java/server/test/JarCheck.java
cp="$jar:$work/classes"
"$tool" open --json -f "$fixtures/tool.txt" -f "$fixtures/device.txt" -f "$fixtures/hotspot.txt" \
  -f "$fixtures/damaged.txt" >"$work/tool.jsonl" 2>/dev/null || true

# fresh_tmp NAME: a new empty java.io.tmpdir; empty_tmp NAME: it is empty again.
fresh_tmp() { mkdir -p "$work/tmp-$1" && echo "$work/tmp-$1"; }
empty_tmp() { [ -z "$(ls -A "$work/tmp-$1")" ] || fail "$1 left $(ls -A "$work/tmp-$1") in java.io.tmpdir"; }
# same_as_tool RESULTS: _free gave, line for line, the tool's text or null where it failed.
same_as_tool() {
  /usr/bin/python3 - "$work/tool.jsonl" "$1" <<'EOF'
import json, sys
tool = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8")]
java = [json.loads(l) for l in open(sys.argv[2], encoding="utf-8")]
want = [t["text"] if t["ok"] else None for t in tool]
bad = [i + 1 for i, (w, g) in enumerate(zip(want, java)) if w != g]
if len(want) != len(java) or bad or not want:
    sys.exit(f"_free and the tool differ: {len(want)} and {len(java)} items, items {bad} differ")
print(f"_free agrees with the tool on {len(want)} items ({want.count(None)} failures)")
EOF
}

# The host's JDK, and every x86_64 JDK 24 or later (as java/CMakeLists.txt finds them).
major_of() { sed -n 's/^JAVA_VERSION="\([0-9]*\).*/\1/p' "$1/release"; }
jdks=("$jdk")
for release in /usr/lib/jvm/*/release; do
  home=$(dirname "$release")
  major=$(major_of "$home")
  if [ -n "$major" ] && [ "$major" -ge 24 ] && [ -x "$home/bin/java" ] &&
    grep -qx 'OS_ARCH="x86_64"' "$release" && [ "$(realpath "$home")" != "$(realpath "$jdk")" ]; then
    jdks+=("$home")
  fi
done
for home in "${jdks[@]}"; do
  name=$(basename "$home")
  flags=()
  if [ "$(major_of "$home")" -ge 24 ]; then
    flags=(--enable-native-access=ALL-UNNAMED --illegal-native-access=deny)
  fi
  echo "test_jar.sh: $name ${flags[*]}"
  out=$("$home/bin/java" "${flags[@]}" -Xcheck:jni -Djava.io.tmpdir="$(fresh_tmp "$name")" \
    -cp "$cp" JarCheck check "$fixtures" "$work/$name.jsonl" 2>&1) || fail "JarCheck failed in $name: $out"
  printf '%s\n' "$out"
  ! grep -q -e "WARNING in native method" -e "FATAL ERROR in native method" <<<"$out" ||
    fail "the JVM reported a JNI misuse"
  empty_tmp "$name"
  same_as_tool "$work/$name.jsonl"
  if [ ${#flags[@]} -gt 0 ]; then
    # From the module path, native access granted to the jar's module by its name.
    mapped=$("$home/bin/java" --enable-native-access=com.component.hlqvrutils.lib \
      --illegal-native-access=deny -p "$jar" --add-modules com.component.hlqvrutils.lib \
      -Djava.io.tmpdir="$(fresh_tmp "$name-module")" -cp "$work/classes" JarCheck load) ||
      fail "the jar on the module path failed in $name"
    [[ "$mapped" == */hlqvr-*/libhlqvr.so" (deleted)" ]] || fail "module path: mapped from $mapped"
    empty_tmp "$name-module"
  fi
done
java=$jdk/bin/java

# hlqvr.library.path: that file, no copy; a missing one, an UnsatisfiedLinkError.
lib=$(realpath "$dist/lib/x86_64/libhlqvr.so")
mapped=$("$java" -Dhlqvr.library.path="$dist/lib/x86_64/libhlqvr.so" -Djava.io.tmpdir="$(fresh_tmp own)" \
  -cp "$cp" JarCheck load)
[ "$mapped" = "$lib" ] || fail "with hlqvr.library.path=$lib the library is mapped from $mapped"
empty_tmp own
if out=$("$java" -Dhlqvr.library.path="$work/none.so" -cp "$cp" JarCheck load 2>&1) ||
  ! grep -q "UnsatisfiedLinkError.*none\.so" <<<"$out"; then
  fail "a missing hlqvr.library.path gave: $out"
fi

# Files the loader refuses before System.load, each with its reason (a cut-off
# library would otherwise be mapped, and the JVM die of SIGBUS). Each case:
# NAME OS_ARCH MESSAGE, the file $work/bad/NAME named by hlqvr.library.path,
# with -Dos.arch=OS_ARCH where not "-", refused with a message holding MESSAGE.
bad=$work/bad
mkdir -p "$bad"
x86_64_lib=$dist/lib/x86_64/libhlqvr.so
size=$(stat -c %s "$x86_64_lib")
printf 'not a library\n' >"$bad/text.so"
cp "$dist/lib/arm64-v8a/libhlqvr.so" "$bad/arm64.so"
cp "$x86_64_lib" "$bad/x86_64.so"
head -c 40 "$x86_64_lib" >"$bad/header.so"
head -c $((size / 2)) "$x86_64_lib" >"$bad/half.so"
head -c $((size - 1)) "$x86_64_lib" >"$bad/shdr.so"
# patch NAME OFFSET BYTE: the x86_64 library with the byte at OFFSET (hex BYTE).
patch() { cp "$x86_64_lib" "$bad/$1" && printf "%b" "\\x$3" | dd of="$bad/$1" bs=1 seek="$2" conv=notrunc status=none; }
patch elf32.so 4 01 # EI_CLASS: ELFCLASS32
patch exec.so 16 02 # e_type: ET_EXEC
while read -r name arch want; do
  flags=(-Dhlqvr.library.path="$bad/$name")
  [ "$arch" = - ] || flags+=(-Dos.arch="$arch")
  message=$("$java" "${flags[@]}" -Djava.io.tmpdir="$(fresh_tmp refused)" -cp "$cp" JarCheck refused 2>&1) ||
    fail "$name: the JVM did not refuse it: $message"
  [[ "$message" == *"$bad/$name $want"* ]] || fail "$name (os.arch $arch): '$message', want '$want'"
  empty_tmp refused
done <<'EOF'
text.so - is not an ELF file
header.so - is cut short: its ELF header ends at byte 64
half.so - is cut short: program header
shdr.so - is cut short: its section header table
arm64.so - is a library for aarch64 (64-bit), but this JVM is x86_64 (64-bit) (os.arch=amd64)
arm64.so x86_64 is a library for aarch64 (64-bit), but this JVM is x86_64 (64-bit) (os.arch=x86_64)
x86_64.so arm64 is a library for x86_64 (64-bit), but this JVM is aarch64 (64-bit) (os.arch=arm64)
x86_64.so aarch64 is a library for x86_64 (64-bit), but this JVM is aarch64 (64-bit) (os.arch=aarch64)
elf32.so - is a library for x86_64 (32-bit), but this JVM is x86_64 (64-bit)
exec.so - is not a shared object (ELF type 2)
EOF
for own in "" " "; do
  message=$("$java" -Dhlqvr.library.path="$own" -cp "$cp" JarCheck refused) ||
    fail "hlqvr.library.path='$own': the JVM did not refuse it: $message"
  [[ "$message" == *"-Dhlqvr.library.path is empty"* ]] || fail "hlqvr.library.path='$own' gave: $message"
done
echo "test_jar.sh: refused before loading: not ELF, cut short (3), another machine (4), 32-bit," \
  "ET_EXEC, an empty or blank hlqvr.library.path: ok"

# A java.io.tmpdir mounted noexec: the message names the directory, the mount
# and the two ways round it, and the copy is removed.
mkdir -p "$work/noexec"
if mount -t tmpfs -o noexec,mode=1777 tmpfs "$work/noexec" 2>"$work/mount.err"; then
  message=$("$java" -Djava.io.tmpdir="$work/noexec" -cp "$cp" JarCheck refused)
  want="java.io.tmpdir $work/noexec is on a file system mounted noexec (at $work/noexec)"
  [[ "$message" == *"$want"*-Djava.io.tmpdir*-Dhlqvr.library.path=FILE* ]] ||
    fail "a noexec java.io.tmpdir gave: $message"
  [ -z "$(ls -A "$work/noexec")" ] || fail "the noexec tmpdir kept $(ls -A "$work/noexec")"
  umount "$work/noexec"
  echo "test_jar.sh: noexec java.io.tmpdir: ok"
else
  echo "test_jar.sh: noexec java.io.tmpdir: skipped, mounting a tmpfs is not permitted here" \
    "($(head -n 1 "$work/mount.err"))"
fi

# The copies of killed JVMs: a later load removes this user's whose lock no
# process holds (the library and the lock, the lock alone, nothing), and leaves
# a live JVM's, a link to one, one with another file, another name, another
# user's.
tmp=$(fresh_tmp stale)
hold() {
  "$java" -Djava.io.tmpdir="$tmp" -cp "$cp" JarCheck hold >"$work/$1.dir" &
  echo $! >"$work/$1.pid"
}
hold dead
hold live
for name in dead live; do
  for _ in $(seq 100); do [ -s "$work/$name.dir" ] && break; sleep 0.1; done
  [ -s "$work/$name.dir" ] || fail "JarCheck hold made no copy"
done
kill -9 "$(cat "$work/dead.pid")"
wait "$(cat "$work/dead.pid")" 2>/dev/null || true
dead=$(cat "$work/dead.dir")
live=$(cat "$work/live.dir")
[ "$(ls "$dead")" = "$(printf 'hlqvr.lock\nlibhlqvr.so')" ] || fail "the killed JVM left $(ls "$dead")"
mkdir -p "$work/elsewhere"
cp -a "$dead" "$work/elsewhere/hlqvr-1"
ln -s "$work/elsewhere/hlqvr-1" "$tmp/hlqvr-2"
cp -a "$dead" "$tmp/hlqvr-3" && touch "$tmp/hlqvr-3/other"
cp -a "$dead" "$tmp/hlqvr-x4"
mkdir -m 700 "$tmp/hlqvr-6" "$tmp/hlqvr-7" && touch "$tmp/hlqvr-7/hlqvr.lock"
kept=("$live" "$tmp/hlqvr-2" "$work/elsewhere/hlqvr-1/libhlqvr.so" "$tmp/hlqvr-3/libhlqvr.so"
  "$tmp/hlqvr-x4/libhlqvr.so")
if [ "$(id -u)" = 0 ]; then
  cp -a "$dead" "$tmp/hlqvr-5" && chown -R nobody "$tmp/hlqvr-5"
  kept+=("$tmp/hlqvr-5/libhlqvr.so")
fi
"$java" -Djava.io.tmpdir="$tmp" -cp "$cp" JarCheck load >/dev/null || fail "a load beside stale copies failed"
for f in "$dead" "$tmp/hlqvr-6" "$tmp/hlqvr-7"; do
  [ ! -e "$f" ] || fail "a load left the stale $f"
done
for f in "${kept[@]}"; do
  [ -e "$f" ] || fail "a load removed $f"
done
kill -9 "$(cat "$work/live.pid")"
wait "$(cat "$work/live.pid")" 2>/dev/null || true
"$java" -Djava.io.tmpdir="$tmp" -cp "$cp" JarCheck load >/dev/null || fail "the second load failed"
[ ! -e "$live" ] || fail "once its JVM was killed, a load left $live"
echo "test_jar.sh: stale copies removed (3); a live one, a link, other contents, name and owner kept: ok"

# A platform the jar has no library for: the one message naming it.
for platform in "Linux sparc" "FreeBSD amd64"; do
  read -r os arch <<<"$platform"
  message=$("$java" -Dos.name="$os" -Dos.arch="$arch" -cp "$cp" JarCheck refused)
  [[ "$message" == *"os.name=$os, os.arch=$arch"*"linux-x86_64, linux-aarch64"* ]] ||
    fail "os.name=$os os.arch=$arch gave: $message"
done

# Two JVMs at once, on one java.io.tmpdir: each its own copy.
tmp=$(fresh_tmp two)
"$java" -Djava.io.tmpdir="$tmp" -cp "$cp" JarCheck load >"$work/one.out" &
first=$!
"$java" -Djava.io.tmpdir="$tmp" -cp "$cp" JarCheck load >"$work/two.out" || fail "the second JVM failed"
wait "$first" || fail "the first JVM failed"
[ "$(cat "$work/one.out")" != "$(cat "$work/two.out")" ] || fail "both JVMs mapped $(cat "$work/one.out")"
empty_tmp two

# The arm64 library from the jar, in Debian's arm64 JVM (under qemu-aarch64 on this host).
arm_home=/usr/lib/jvm/java-17-openjdk-arm64
[ -x "$arm_home/bin/java" ] || fail "$arm_home is missing: run scripts/setup.sh"
mapped=$(HLQVR_JAVA_HOME=$arm_home scripts/emulation/run_java.sh arm64-v8a -Djava.io.tmpdir="$(fresh_tmp arm64)" \
  -cp "$cp" JarCheck load) || fail "the arm64 JVM failed"
[[ "$mapped" == */hlqvr-*/libhlqvr.so" (deleted)" ]] || fail "arm64: mapped from $mapped"
empty_tmp arm64
echo "test_jar.sh: jar, sources, javadoc, Maven repository and zip, ${#jdks[@]} JDKs, override," \
  "two JVMs, arm64 JVM ($(scripts/emulation/run_abi.sh --mode arm64-v8a)): ok"
