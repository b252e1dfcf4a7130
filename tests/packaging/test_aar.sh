#!/usr/bin/env bash
# The Android archive and its Maven repository, made by
# scripts/package/package_aar.sh from the Android builds the android-<abi> presets installed in LIB_DIR
# (default dist/android/lib): the archive's entries, each with the one
# timestamp and mode; class D and its Loader as Java 8 bytecode, D loading the
# library through Loader's System.loadLibrary("hlqvr"); the manifest's package
# and minSdkVersion; a consumer rule that keeps the class JNI_OnLoad looks up
# and every native it registers, as each library names them; LICENSE and the
# third-party notices; the libraries byte for byte; the repository's files,
# their sums, the POM's coordinates and packaging, and the zip of it; the same
# bytes from a second run on a later clock; and that a glibc build is refused.
# Usage: test_aar.sh [--lib-dir DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/jdk.sh

lib_dir=dist/android/lib
while [ $# -gt 0 ]; do
  case "$1" in
    --lib-dir) lib_dir=$2; shift ;;
    *) echo "usage: test_aar.sh [--lib-dir DIR]" >&2; exit 2 ;;
  esac
  shift
done
fail() { echo "test_aar.sh: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
version=$(cmake -P cmake/project-version.cmake)
jdk=$(jdk_home)/bin
pkg=com/component/hlqvrutils/lib
artifact=hlqvr-android
aar=$work/a/$artifact-$version.aar
repo=$work/a/maven/com/component/hlqvrutils/$artifact
# An even second: zip keeps times to two seconds.
export SOURCE_DATE_EPOCH=1678838400

# Two runs, the second on a later clock: the same files, the same bytes.
bash scripts/package/package_aar.sh --lib-dir "$lib_dir" --out-dir "$work/a" >/dev/null
sleep 2
bash scripts/package/package_aar.sh --lib-dir "$lib_dir" --out-dir "$work/b" >/dev/null
diff -r "$work/a" "$work/b" >/dev/null || fail "two runs differ: $(diff -r "$work/a" "$work/b" | head -3)"

# same_stamps ZIP: every entry a plain file, rw-r--r--, at SOURCE_DATE_EPOCH.
stamp=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y%m%d.%H%M%S)
same_stamps() {
  local odd
  odd=$(TZ=UTC zipinfo -T "$1" |
    awk -v s="$stamp" '$2 ~ /^[0-9]+\.[0-9]+$/ && ($1 != "-rw-r--r--" || $7 != s)')
  [ -z "$odd" ] || fail "$(basename "$1"): entries not rw-r--r-- at $stamp: $odd"
}

# The archive: entries, manifest, class D, LICENSE and notices, libraries.
want=$({
  printf '%s\n' AndroidManifest.xml LICENSE R.txt THIRD-PARTY-NOTICES.txt classes.jar proguard.txt
  abi_names | sed 's|.*|jni/&/libhlqvr.so|'
} | LC_ALL=C sort)
[ "$(unzip -Z1 "$aar")" = "$want" ] || fail "entries are: $(unzip -Z1 "$aar" | xargs)"
same_stamps "$aar"
unzip -q "$aar" -d "$work/x"
manifest=$work/x/AndroidManifest.xml
/usr/bin/python3 - "$manifest" <<'EOF' || fail "manifest: $(cat "$manifest")"
import sys, xml.dom.minidom as m
root = m.parse(sys.argv[1]).documentElement
ns = "http://schemas.android.com/apk/res/android"
sdk = root.getElementsByTagName("uses-sdk")
assert root.tagName == "manifest" and root.getAttribute("package") == "com.component.hlqvrutils.lib"
assert len(sdk) == 1 and sdk[0].getAttributeNS(ns, "minSdkVersion") == "21"
EOF
[ ! -s "$work/x/R.txt" ] || fail "R.txt is not empty"
cmp -s "$work/x/LICENSE" LICENSE || fail "LICENSE differs from the project's"
cmp -s "$work/x/THIRD-PARTY-NOTICES.txt" android/THIRD-PARTY-NOTICES.txt ||
  fail "THIRD-PARTY-NOTICES.txt differs from android/THIRD-PARTY-NOTICES.txt"
for abi in $(abi_names); do
  cmp -s "$work/x/jni/$abi/libhlqvr.so" "$lib_dir/$abi/libhlqvr.so" ||
    fail "jni/$abi/libhlqvr.so is not $lib_dir/$abi/libhlqvr.so"
done
[ "$(unzip -Z1 "$work/x/classes.jar")" = "com/
com/component/
com/component/hlqvrutils/
$pkg/
$pkg/D.class
$pkg/Loader.class" ] || fail "classes.jar entries: $(unzip -Z1 "$work/x/classes.jar" | xargs)"
unzip -q "$work/x/classes.jar" -d "$work/classes"
for class in D Loader; do
  # Bytes 6-7 of a class file: its major version, 52 for Java 8.
  major=$(od -An -tu1 -j6 -N2 "$work/classes/$pkg/$class.class" | awk '{print $1 * 256 + $2}')
  [ "$major" = 52 ] || fail "$class.class has major version $major, want 52 (Java 8)"
done

# D's static initializer loads the library through the app's Loader, whose
# load() is System.loadLibrary("hlqvr"): the name of libhlqvr.so, which the
# app's build puts among its native libraries.
# code CLASS METHOD: that method's instructions as javap -c shows them, one a
# line, without offsets and constant pool indexes.
code() {
  "$jdk/javap" -c -p -cp "$work/x/classes.jar" "com.component.hlqvrutils.lib.$1" |
    awk -v m="  $2" '$0 == m { on = 1; next }
      on && (/^$/ || /^  [^ ]/ || /^}/) { on = 0 }
      on && /^ +[0-9]+: / { sub(/^ +[0-9]+: +/, ""); sub(/#[0-9]+ +/, ""); gsub(/ +/, " "); print }'
}
[ "$(code D 'static {};')" = "invokestatic // Method com/component/hlqvrutils/lib/Loader.load:()V
return" ] || fail "D's static initializer is not Loader.load(): $(code D 'static {};')"
[ "$(code Loader 'static void load();')" = "ldc // String hlqvr
invokestatic // Method java/lang/System.loadLibrary:(Ljava/lang/String;)V
return" ] || fail "Loader.load() is not System.loadLibrary(\"hlqvr\"): $(code Loader 'static void load();')"

# The consumer rule keeps, under their names, the class each library's
# JNI_OnLoad finds and the natives it registers there: D's natives, as
# classes.jar declares them and as the libraries name them (name and
# descriptor).
rule=$(sed 's/#.*//' "$work/x/proguard.txt" | tr -s ' \n' ' ')
kept=$(sed -n 's/.*-keep class \([A-Za-z0-9_.$]*\) { native <methods>; }.*/\1/p' <<<"$rule")
[ "$kept" = com.component.hlqvrutils.lib.D ] ||
  fail "proguard.txt does not keep D's natives: $(cat "$work/x/proguard.txt")"
"$jdk/javap" -p -s -cp "$work/x/classes.jar" "$kept" >"$work/D.javap"
mapfile -t natives < <(awk '/ native / { sub(/\(.*/, ""); name = $NF; getline;
  print name " " $2 }' "$work/D.javap")
[ "${#natives[@]}" = 4 ] || fail "D declares ${#natives[@]} natives, want 4: ${natives[*]}"
for abi in $(abi_names); do
  # A string the linker merged into a longer one is that one's tail.
  strings -a -n 3 "$lib_dir/$abi/libhlqvr.so" >"$work/strings"
  for name in "${kept//.//}" "${natives[@]%% *}" "${natives[@]#* }"; do
    awk -v n="$name" 'substr($0, length($0) - length(n) + 1) == n { found = 1 } END { exit !found }' \
      "$work/strings" || fail "the $abi library does not name $name"
  done
done

# The repository: its files, their sums, the POM, the metadata, the zip.
got=$(cd "$repo" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
want=$(for f in maven-metadata.xml "$version/$artifact-$version".{aar,pom}; do
  printf '%s\n' "$f" "$f".{md5,sha1,sha256,sha512}
done | LC_ALL=C sort)
[ "$got" = "$want" ] || fail "the repository holds: $(tr '\n' ' ' <<<"$got")"
for f in "$repo/maven-metadata.xml" "$repo/$version/$artifact-$version".{aar,pom}; do
  for sum in md5 sha1 sha256 sha512; do
    echo "$(cat "$f.$sum")  $f" | "${sum}sum" --quiet --strict -c - || fail "$f.$sum is wrong"
  done
done
cmp -s "$repo/$version/$artifact-$version.aar" "$aar" || fail "the repository's archive differs"
pom=$repo/$version/$artifact-$version.pom
/usr/bin/python3 - "$pom" "$repo/maven-metadata.xml" "$version" <<'EOF' || fail "POM or metadata wrong"
import sys, xml.dom.minidom as m
def fields(path, names):
    root = m.parse(path).documentElement
    return [[n.firstChild.data for n in root.childNodes if n.nodeName == name] for name in names]
want = [["com.component.hlqvrutils"], ["hlqvr-android"], [sys.argv[3]]]
assert fields(sys.argv[1], ["groupId", "artifactId", "version", "packaging"]) == want + [["aar"]]
assert fields(sys.argv[2], ["groupId", "artifactId"]) == want[:2]
assert sys.argv[3] in [v.firstChild.data for v in m.parse(sys.argv[2]).getElementsByTagName("release")]
EOF
zip=$work/a/$artifact-$version-maven.zip
same_stamps "$zip"
unzip -q "$zip" -d "$work/bundle"
diff -r "$work/bundle" "$work/a/maven" >/dev/null || fail "$(basename "$zip") is not the repository"

# A glibc build is refused.
mkdir -p "$work/glibc"
cp -R "$lib_dir/." "$work/glibc/"
printf 'int puts(const char*); int f(void) { return puts(""); }\n' >"$work/glibc.c"
cc -shared -fPIC -o "$work/glibc/$(abi_host)/libhlqvr.so" "$work/glibc.c"
if bash scripts/package/package_aar.sh --lib-dir "$work/glibc" --out-dir "$work/c" 2>"$work/refused"; then
  fail "a glibc build was packed"
fi
grep -q 'is a glibc build' "$work/refused" || fail "refused for another reason: $(cat "$work/refused")"
echo "test_aar.sh: entries, stamps, Java 8 classes, D loading \"hlqvr\" through Loader, manifest," \
  "consumer rule against JNI_OnLoad's names, LICENSE and notices, libraries, Maven repository and" \
  "sums, reproducible, glibc refused: ok"
