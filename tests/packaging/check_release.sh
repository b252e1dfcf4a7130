#!/usr/bin/env bash
# The release (scripts/release.sh), made twice side by side, the second
# started a few seconds after the first: the same bytes both times,
# every file in SHA256SUMS; lintian --pedantic reports no tag of any kind on
# the Debian packages that they do not override (its whole report is shown);
# the libraries and pkg-config files are in the multiarch folder; the C
# library's package has a symbols file with every symbol it exports and
# nothing else, and dpkg's ldconfig trigger, no maintainer script; each
# architecture's packages unpacked into one scratch root give a tool that runs
# (natively or under qemu-user), a man page that man renders, and a C program
# built with the -dev package's CMake and pkg-config files that runs against
# its shared library; the control fields hold the dependencies the binaries
# have; the tarballs hold the packages' files and LICENSE; the Android
# archive, its POM and its Maven
# repository are what scripts/package/package_aar.sh makes, under
# test_aar.sh's checks, of the android-<abi> trees' libraries; the server jar's Maven
# repository zip holds the jar (the release's), its sources and javadoc jars
# and POM, each with its four sums, and the metadata with its sums.
# Usage: check_release.sh [--build-root DIR] (passed to release.sh)
set -euo pipefail
build_root=build
[ "${1:-}" != --build-root ] || build_root=$(realpath -m -- "$2")
cd "$(dirname "$0")/../.."
source scripts/lib/abis.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check_release.sh: $*" >&2; exit 1; }
out=dist/release
version=$(cmake -P cmake/project-version.cmake)
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}

# Two runs, side by side and three seconds apart (a zip's times are to two
# seconds): the same files, the same bytes. The second compiles afresh, with
# no compiler cache the test command may have set up.
bash scripts/release.sh --out "$out" "$@" &
first=$!
sleep 3
CCACHE_DISABLE=1 bash scripts/release.sh --out "$work/second" "$@" >/dev/null || second=$?
wait "$first" || fail "the first run failed ($?)"
[ "${second:-0}" -eq 0 ] || fail "the second run failed ($second)"
diff -r "$out" "$work/second" >/dev/null ||
  fail "a second run gave other files: $(diff -r "$out" "$work/second" | head -5)"
(cd "$out" && sha256sum --quiet --strict -c SHA256SUMS) || fail "sha256sum -c SHA256SUMS"
[ "$(find "$out" -type f ! -name SHA256SUMS -printf '%f\n' | LC_ALL=C sort)" = \
  "$(awk '{ print $2 }' "$out/SHA256SUMS")" ] ||
  fail "SHA256SUMS does not list every file"
grep -q "^## \[$version\] - " "$out/RELEASE-NOTES.md" || fail "RELEASE-NOTES.md is not $version's"
ls "$out/hlqvr-$version.tar.gz" "$out/hlqvr-$version"-cp310-abi3-manylinux_*_x86_64.whl \
  >/dev/null || fail "no Python sdist or wheel"
ls "$out/hlqvr-$version.jar" "$out/hlqvr-$version-sources.jar" "$out/hlqvr-$version.pom" \
  "$out/hlqvr-$version.tgz" >/dev/null || fail "no server jar, its sources and POM, or Node.js package"

# The Android archive. The libraries, installed from the android-<abi> trees
# as release.sh installs them, are in the release's archive byte for byte;
# what package_aar.sh makes of them passes test_aar.sh and is, at the
# release's time stamp, the release's archive, POM and repository, whose sums
# hold.
echo "== Android archive"
aar=hlqvr-android-$version
for abi in $(abi_names); do
  cmake --install "$build_root/android-$abi" --prefix "$work/android" --strip --component jni \
    >/dev/null
  unzip -p "$out/$aar.aar" "jni/$abi/libhlqvr.so" | cmp -s - "$work/android/lib/$abi/libhlqvr.so" ||
    fail "$aar.aar: jni/$abi/libhlqvr.so is not the android-$abi tree's library"
done
bash tests/packaging/test_aar.sh --lib-dir "$work/android/lib"
SOURCE_DATE_EPOCH=$epoch bash scripts/package/package_aar.sh --lib-dir "$work/android/lib" \
  --out-dir "$work/aar" >/dev/null
for f in "$aar.aar" "$aar-maven.zip" \
  "maven/com/component/hlqvrutils/hlqvr-android/$version/$aar.pom:$aar.pom"; do
  cmp -s "$work/aar/${f%:*}" "$out/${f#*:}" || fail "${f#*:} is not what package_aar.sh makes"
done
unzip -q "$out/$aar-maven.zip" -d "$work/maven"
find "$work/maven" -type f ! -name '*.md5' ! -name '*.sha*' >"$work/maven-files"
[ "$(wc -l <"$work/maven-files")" = 3 ] || fail "$aar-maven.zip: $(xargs <"$work/maven-files")"
while read -r f; do
  for sum in md5 sha1 sha256 sha512; do
    echo "$(cat "$f.$sum")  $f" | "${sum}sum" --quiet --strict -c - ||
      fail "$aar-maven.zip: ${f#"$work/maven/"}.$sum is wrong"
  done
done <"$work/maven-files"

# The server jar's Maven repository: the files, their sums, the POM's
# project fields, the release's jar, a javadoc jar that documents D.
echo "== server jar's Maven repository"
jar_repo=$work/jar-maven/com/component/hlqvrutils/hlqvr
unzip -q "$out/hlqvr-$version-maven.zip" -d "$work/jar-maven"
want=$(for f in "$version/hlqvr-$version-javadoc.jar" "$version/hlqvr-$version-sources.jar" \
  "$version/hlqvr-$version.jar" "$version/hlqvr-$version.pom" maven-metadata.xml; do
  echo "$f" && printf "$f.%s\n" md5 sha1 sha256 sha512
done)
[ "$(cd "$work/jar-maven" && find . -type f | sed 's|^\./com/component/hlqvrutils/hlqvr/||' |
  LC_ALL=C sort)" = "$(LC_ALL=C sort <<<"$want")" ] ||
  fail "hlqvr-$version-maven.zip: $(cd "$work/jar-maven" && find . -type f | xargs)"
for f in $(grep -v '\.\(md5\|sha[0-9]*\)$' <<<"$want"); do
  for sum in md5 sha1 sha256 sha512; do
    echo "$(cat "$jar_repo/$f.$sum")  $jar_repo/$f" | "${sum}sum" --quiet --strict -c - ||
      fail "hlqvr-$version-maven.zip: $f.$sum is wrong"
  done
done
for f in "hlqvr-$version.jar" "hlqvr-$version.pom"; do
  cmp -s "$jar_repo/$version/$f" "$out/$f" || fail "hlqvr-$version-maven.zip: $f is not the release's"
done
pom=$jar_repo/$version/hlqvr-$version.pom
for field in url scm/connection scm/url developers/developer/name licenses/license/name; do
  /usr/bin/python3 - "$pom" "$field" <<'EOF' || fail "hlqvr-$version.pom: no $field"
import sys, xml.etree.ElementTree as t
ns = {"m": "http://maven.apache.org/POM/4.0.0"}
path = "/".join("m:" + p for p in sys.argv[2].split("/"))
sys.exit(0 if (t.parse(sys.argv[1]).getroot().findtext(path, namespaces=ns) or "").strip() else 1)
EOF
done
grep -qF '<name>Apache-2.0</name>' "$pom" || fail "hlqvr-$version.pom: not Apache-2.0"
javadoc=$jar_repo/$version/hlqvr-$version-javadoc.jar
[ -s "$javadoc" ] && grep -qx com/component/hlqvrutils/lib/D.html <<<"$(unzip -Z1 "$javadoc")" ||
  fail "hlqvr-$version-javadoc.jar does not document D"
# The jar's libraries are stripped: no symbol table, no debugging sections.
# (Both runs above pack the same build, so only this shows an unstripped one.)
unzip -q "$out/hlqvr-$version.jar" 'com/component/hlqvrutils/lib/native/*' -d "$work/jar"
n=0
for lib in "$work"/jar/com/component/hlqvrutils/lib/native/*/libhlqvr.so; do
  sections=$(readelf -S -W "$lib" | sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\).*/\1/p')
  ! grep -e '^\.symtab$' -e '^\.debug' <<<"$sections" ||
    fail "hlqvr-$version.jar: ${lib#"$work/jar/"} is not stripped (sections above)"
  n=$((n + 1))
done
[ "$n" = 2 ] || fail "hlqvr-$version.jar holds $n libraries, want 2"

# glibc_floor FILE: the newest GLIBC_ version the binary asks for.
glibc_floor() {
  readelf --dyn-syms -W "$1" | grep -o '@GLIBC_[0-9.]*' | sed 's/@GLIBC_//' | sort -V | tail -n 1
}

# The files of a folder, as paths below it.
files_of() {
  (cd "$1" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
}

for abi in x86_64 arm64-v8a; do
  arch=$(abi_get "$abi" deb_arch)
  mode=$(scripts/emulation/run_abi.sh --mode "$abi")
  root=$work/root-$arch
  lib_package=libhlqvr-c${version%%.*}
  multiarch=$(abi_get "$abi" multiarch)
  libdir=$root/usr/lib/$multiarch
  echo "== lintian ($arch)"
  # Any tag not overridden in the packages (usr/share/lintian/overrides, each
  # with its reason) fails, whatever its severity. (With --show-overrides,
  # lintian would fail on the overridden ones too.)
  status=0
  lintian --pedantic --display-info --tag-display-limit 0 \
    --fail-on error,warning,info,pedantic "$out"/*_"$version"_"$arch".deb >"$work/lintian" 2>&1 ||
    status=$?
  grep -v '^running with root privileges' "$work/lintian" || true
  [ "$status" -eq 0 ] || fail "lintian reports tags not overridden or failed ($arch, $status)"
  for package in hlqvr "$lib_package" libhlqvr-dev; do
    deb=$out/${package}_${version}_${arch}.deb
    [ -f "$deb" ] || fail "no $deb"
    [ "$(dpkg-deb -f "$deb" Package Architecture Version | tr '\n' ' ')" = \
      "Package: $package Architecture: $arch Version: $version " ] || fail "$deb: control fields"
    dpkg-deb -x "$deb" "$root"
    grep -q '^License: Apache-2.0$' "$root/usr/share/doc/$package/copyright" ||
      fail "$deb: no Apache-2.0 copyright file"
    # No maintainer script: dpkg's trigger runs ldconfig.
    dpkg-deb -e "$deb" "$work/control-$package-$arch"
    for script in preinst postinst prerm postrm; do
      [ ! -e "$work/control-$package-$arch/$script" ] || fail "$deb has a $script script"
    done
  done
  # Each gzip file in the packages (changelogs, the man page) was made with
  # gzip -n: no file name (flag FNAME, 8, in byte 3) and no time (bytes 4 to
  # 7) in its header. Made once when a tree is configured or built, such a
  # file is the same in both runs above, whatever its header holds.
  while IFS= read -r -d '' gz; do
    read -r flags t0 t1 t2 t3 < <(od -An -tu1 -j3 -N5 "$gz")
    [ $((flags & 8)) = 0 ] && [ $((t0 | t1 | t2 | t3)) = 0 ] ||
      fail "the $arch packages' ${gz#"$root/"} has a name or time in its gzip header"
  done < <(find "$root" -type f -name '*.gz' -print0)
  # Nothing of the packages in usr/lib itself: all in the multiarch folder.
  misplaced=$(cd "$root/usr/lib" && find . ! -type d ! -path "./$multiarch/*" -printf '%P ')
  [ -z "$misplaced" ] || fail "the $arch packages hold in usr/lib: $misplaced"
  control=$work/control-$lib_package-$arch
  [ "$(cat "$control/triggers")" = "activate-noawait ldconfig" ] ||
    fail "$lib_package ($arch) triggers: $(cat "$control/triggers")"
  # The symbols file: the functions the library exports, each at its version
  # node (the nodes' own definitions, which GNU ld exports and lld does not,
  # are no symbols a program binds to), each with the release it came in.
  soname=libhlqvr_c.so.${version%%.*}
  [ "$(head -n 1 "$control/symbols")" = "$soname $lib_package #MINVER#" ] ||
    fail "$lib_package ($arch) symbols: the first line is '$(head -n 1 "$control/symbols")'"
  ! tail -n +2 "$control/symbols" | grep -v -e '^\* Build-Depends-Package: libhlqvr-dev$' \
    -e '^ [A-Za-z_0-9]*@HLQVR_[0-9.]* [0-9][0-9.]*$' ||
    fail "$lib_package ($arch) symbols: the lines above"
  diff <(awk 'NR > 1 && /^ / { print $1 }' "$control/symbols" | LC_ALL=C sort) \
    <(readelf --dyn-syms -W "$libdir/$soname" |
      awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $5 != "LOCAL" && !($7 == "ABS" && $8 !~ /@/) {
        sub(/@@?/, "@", $8); print $8 }' |
      LC_ALL=C sort) ||
    fail "$lib_package ($arch) symbols: not what $soname exports (< file, > library)"

  # Depends: none for the static tool, libc6 from the C library's newest
  # GLIBC_ version, the shared library of this version for -dev.
  [ -z "$(dpkg-deb -f "$out/hlqvr_${version}_$arch.deb" Depends)" ] || fail "hlqvr ($arch) has Depends"
  want="libc6 (>= $(glibc_floor "$libdir/$soname"))"
  got=$(dpkg-deb -f "$out/${lib_package}_${version}_$arch.deb" Depends)
  [ "$got" = "$want" ] || fail "$lib_package ($arch) Depends: '$got', want '$want'"
  got=$(dpkg-deb -f "$out/libhlqvr-dev_${version}_$arch.deb" Depends)
  [ "$got" = "$lib_package (= $version)" ] || fail "libhlqvr-dev ($arch) Depends: '$got'"
  # The shared library's package holds the library under its SONAME and
  # nothing a build needs (the link name is -dev's).
  unexpected=$(dpkg-deb -c "$out/${lib_package}_${version}_$arch.deb" | awk '{ print $6 }' |
    grep -v -e '/$' -e "^\./usr/lib/$multiarch/libhlqvr_c\.so\.1" \
      -e "^\./usr/share/doc/$lib_package/") || true
  [ -z "$unexpected" ] || fail "$lib_package ($arch) holds $unexpected"
  # Each package's description opens with a summary of its own.
  [ "$(for deb in "$out"/*_"$version"_"$arch".deb; do dpkg-deb -f "$deb" Description | head -n 1
  done | sort -u | wc -l)" = 3 ] || fail "the $arch packages' descriptions share a summary"

  tool=("scripts/emulation/run_abi.sh" "$abi" "$root/usr/bin/hlqvr")
  text="release $arch ✓"
  [ "$("${tool[@]}" open "$("${tool[@]}" seal "$text")")" = "$text" ] ||
    fail "the $arch tool does not open what it seals"
  # The page is read whole before grep looks at it: grep -q stops at its
  # first match, and under pipefail a writer still writing would then fail.
  page=$(LC_ALL=C MANWIDTH=80 man -l "$root/usr/share/man/man1/hlqvr.1.gz" 2>/dev/null | col -b) ||
    fail "man cannot render the $arch man page"
  grep -qx "EXIT STATUS" <<<"$page" || fail "man does not render the $arch man page"

  # A C program on the -dev package, with the static library and run against
  # the package's shared library. pkg-config searches the scratch root's
  # multiarch folder and nothing else.
  export PKG_CONFIG_LIBDIR=$libdir/pkgconfig
  if [ "$abi" = "$(abi_host)" ]; then
    cc=(cc)
    cmake -S tests/consumer -B "$work/consumer-$arch" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" \
      >/dev/null
    cmake --build "$work/consumer-$arch" >/dev/null
    "$work/consumer-$arch/consumer" >/dev/null || fail "the CMake consumer ($arch) fails"
  else
    cc=(clang "--target=$(abi_get "$abi" target)" "-fuse-ld=$(abi_get "$abi" linker)")
  fi
  for pc in hlqvr hlqvr-shared; do
    flags=$(pkg-config --cflags --libs "$pc") || fail "pkg-config finds no $pc ($arch)"
    # shellcheck disable=SC2086
    "${cc[@]}" -std=c11 -Wall -Wextra -Werror -o "$work/consumer-$pc-$arch" \
      tests/consumer/main.c $flags
    LD_LIBRARY_PATH=$libdir scripts/emulation/run_abi.sh "$abi" "$work/consumer-$pc-$arch" >/dev/null ||
      fail "the pkg-config consumer ($arch, $pc) fails"
  done
  unset PKG_CONFIG_LIBDIR

  # The tarball: the packages' files under one folder, with LICENSE in place
  # of the packages' copyright and changelog files and lintian overrides, and
  # lib/ in place of the multiarch folder.
  name=hlqvr-$version-linux-$(case "$abi" in arm64-v8a) echo arm64 ;; *) echo "$abi" ;; esac)
  tar -C "$work" -xzf "$out/$name.tar.gz"
  ! tar -tvzf "$out/$name.tar.gz" |
    awk '$2 != "0/0" || ($1 !~ /^l/ && $1 ~ /^(.....|........)w/)' | grep . ||
    fail "$name.tar.gz: members above not owned by 0/0, or writable by others"
  tar -tzf "$out/$name.tar.gz" >"$work/members"
  LC_ALL=C sort -c -t/ -k1,1 -k2,2 -k3,3 -k4,4 -k5,5 -k6,6 "$work/members" ||
    fail "$name.tar.gz: members not in name order"
  cmp -s "$work/$name/share/doc/hlqvr/LICENSE" LICENSE || fail "$name.tar.gz: LICENSE"
  diff <(files_of "$root/usr" | grep -v -e '^share/doc/' -e '^share/lintian/' |
    sed "s|^lib/$multiarch/|lib/|" | LC_ALL=C sort) \
    <(files_of "$work/$name" | grep -vx 'share/doc/hlqvr/LICENSE') >/dev/null ||
    fail "$name.tar.gz and the $arch packages hold different files"
  echo "$arch packages ($abi code runs $mode): tool, man page, C consumer, Depends, tarball: ok"
done
echo "release: the same bytes twice, SHA256SUMS, lintian clean, packages installed: ok"
