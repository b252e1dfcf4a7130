#!/usr/bin/env bash
# D._free on a server JVM (the host's JDK 17) with the library loaded from the
# jar, against the same call with the app's D and the library from
# java.library.path (DIST/lib/x86_64), and against opening in pure Java
# (java.util.Base64 + javax.crypto + new String): java/server/bench/JarBench,
# all three in one JVM in alternate rounds, 64 B and 1 KiB texts, in three
# JVMs one after another. A figure is the median of the three JVMs' medians;
# the jar must stay within 1.3x the java.library.path figure.
# Usage: bench_jar.sh [--dist DIR]   (default: build and install into dist/ first)
set -euo pipefail
cd "$(dirname "$0")/../../.."
source scripts/lib/common.sh

dist=
case "${1:-}" in
  --dist) dist=$2 ;;
  "") ;;
  *) echo "usage: bench_jar.sh [--dist DIR]" >&2; exit 2 ;;
esac
if [ -z "$dist" ]; then
  dist=dist
  prepare
  build_and_install_dist
  build_preset linux-arm64 hlqvr
  cmake --install build/linux-arm64 --prefix dist --strip --component jni >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jdk=$(jdk_home)/bin
bash scripts/package/package_jar.sh --lib-dir "$dist/lib" --out-dir "$work" >/dev/null
jar=$(ls "$work"/hlqvr-*[0-9].jar)
mkdir -p "$work/app" "$work/bench"
"$jdk/javac" --release 17 -d "$work/app" java/src/main/com/component/hlqvrutils/lib/D.java \
  java/src/main/com/component/hlqvrutils/lib/Loader.java
"$jdk/javac" --release 17 -Xlint:all -Werror -d "$work/bench" -cp "$jar" java/server/bench/*.java

echo "JVM: $("$jdk/java" -version 2>&1 | tail -1)"
for _ in 1 2 3; do
  "$jdk/java" -Djava.library.path="$dist/lib/x86_64" -cp "$work/bench" \
    JarBench "$jar" "$work/app" "$work/bench" >>"$work/results"
done

# median CASE SIZE: the median of the runs' figures for that case.
median() {
  awk -v c="$1" -v s="$2" '$1 == c && $2 == s { print $3 }' "$work/results" |
    sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
printf '%6s | %16s | %16s | %16s | %8s | %9s\n' text "jar _free" "library path" "pure Java" \
  "jar/path" "Java/jar"
fail=0
for size in 64 1024; do
  jar_ns=$(median jar "$size")
  path_ns=$(median path "$size")
  java_ns=$(median java "$size")
  ratio=$(median ratio "$size")
  awk -v s="$size" -v j="$jar_ns" -v a="$path_ns" -v p="$java_ns" -v r="$ratio" 'BEGIN {
    printf "%6d | %6.0f ns %6.2fM | %6.0f ns %6.2fM | %6.0f ns %6.2fM | %8.2f | %9.2f\n",
      s, j, 1e3 / j, a, 1e3 / a, p, 1e3 / p, r, p / j }'
  if awk -v r="$ratio" 'BEGIN { exit !(r > 1.3) }'; then
    echo "bench_jar.sh: at $size B the jar's _free is more than 1.3x the java.library.path one" >&2
    fail=1
  fi
done
echo "(ns per call and million calls per second; jar/path: median of the rounds' ratios)"
echo "jar/path of each JVM: $(awk '$1 == "ratio" { printf " %s B %s", $2, $3 }' "$work/results")"
exit "$fail"
