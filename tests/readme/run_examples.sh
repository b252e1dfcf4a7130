#!/usr/bin/env bash
# Runs the READMEs' examples against a release's files, installed as a user
# installs them: the host's .debs unpacked into a scratch root (found through
# PKG_CONFIG_PATH, CMAKE_PREFIX_PATH and LD_LIBRARY_PATH, as if installed),
# the tool of the host's tarball first on PATH, and a scratch HOME in which
# the READMEs' own install commands make the Python environment and the npm
# project. tests/readme/examples.py says how the blocks are marked; every
# block is an example, part of one, its output, or shown only for a reason.
#
# The examples run in the READMEs' order, in one folder that holds the
# release's files and every example's file:
#   NAME.sh        bash -e NAME.sh
#   NAME.console   each `$ ` line in one bash, its output against the lines below it
#   NAME.py        ~/.venvs/hlqvr/bin/python NAME.py (the README's environment)
#   NAME.js, .mjs  node NAME.js, where the README installed the npm package
#   NAME.ts        type-checked by tsc (module nodenext, strict, with Node.js's
#                  types, as the checkout's node/node_modules has them), then run
#   NAME.c         cc -Wall -Wextra -Werror with pkg-config's flags, then run
#   NAME.java, CMakeLists.txt   files that a session after them uses
# Then it checks what the READMEs say of the release: the files they name,
# the shared C library's exports per version node, the npm package's
# prebuilt addons, the jar's libraries and D's natives, the Android
# archive's keep rule.
#
# Usage: run_examples.sh [RELEASE_DIR]   (default dist/release, as
# scripts/release.sh leaves it)
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
project=$PWD
release=$(realpath -- "${1:-dist/release}")
# shellcheck source=scripts/lib/abis.sh
source scripts/lib/abis.sh
version=$(cmake -P cmake/project-version.cmake)
readmes=(README.md python/README.md node/README.md android/README.md tools/README.md java/README.md)
examples=$project/tests/readme/examples.py
# The harness's own Python, found once (a version manager's shim costs a
# start-up on every call).
python=$(python3 -c 'import sys; print(sys.executable)')
fail() { echo "run_examples.sh: $*" >&2; exit 1; }
[ -f "$release/SHA256SUMS" ] || fail "no release in $release (bash scripts/release.sh)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
started=$(date +%s)

"$python" "$examples" extract --version "$version" "$work/examples" "${readmes[@]}" || exit 1
# TypeScript and Node.js's types, for the .ts examples (there already after
# a release: scripts/package/package_node.sh puts them there).
bash node/fetch_headers.sh || fail "node/fetch_headers.sh"

abi=$(abi_host)
multiarch=$(abi_get "$abi" multiarch)
for deb in "$release"/*_"$version"_"$(abi_get "$abi" deb_arch)".deb; do
  dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb -x $deb"
done
libdir=$work/root/usr/lib/$multiarch
tarball=hlqvr-$version-linux-$(case "$abi" in arm64-v8a) echo arm64 ;; *) echo "$abi" ;; esac)
tar -C "$work" -xzf "$release/$tarball.tar.gz" || fail "tar -xzf $tarball.tar.gz"
mkdir -p "$work/run" "$work/home"
ln -s "$release"/* "$work/run/"
cp "$work/examples"/* "$work/run/"
rm "$work/run/index"

# The user's machine, as far as the examples see it. pyenv's shims find
# their Python through PYENV_ROOT, which would otherwise follow HOME.
if command -v pyenv >/dev/null; then
  export PYENV_ROOT=${PYENV_ROOT:-$(pyenv root)}
fi
export HOME=$work/home PATH=$work/$tarball/bin:$PATH LD_LIBRARY_PATH=$libdir \
  PKG_CONFIG_PATH=$libdir/pkgconfig CMAKE_PREFIX_PATH=$work/root/usr
# A temporary folder of its own, where Dask's workers find no stale folders
# of other runs to report; and no warning for a Dask scheduler's HTTP port
# (8787) that another cluster on the machine holds.
mkdir "$work/tmp"
export TMPDIR=$work/tmp PYTHONWARNINGS="ignore:Port 8787 is already in use:UserWarning"
# No package index and no registry: everything comes from the release.
export PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 npm_config_offline=true \
  npm_config_audit=false npm_config_fund=false npm_config_update_notifier=false

# run NAME: runs the example in the run folder, its standard output to
# $work/out/NAME.
run() {
  local name=$1 base=${1%.*}
  case "$name" in
    *.console) "$python" "$examples" console "$name" ;;
    *.sh) bash -e "$name" ;;
    *.py)
      [ -x "$HOME/.venvs/hlqvr/bin/python" ] ||
        { echo "no example before it made ~/.venvs/hlqvr" >&2 && return 1; }
      "$HOME/.venvs/hlqvr/bin/python" "$name"
      ;;
    *.js | *.mjs) node "$name" ;;
    *.ts)
      # As a .mts file, so that it is an ES module whatever package.json says.
      cp "$name" "$base.mts" &&
        printf '{"compilerOptions": {"module": "nodenext", "target": "es2022", "lib": ["es2022"],
          "types": ["node"], "typeRoots": ["%s"], "strict": true}, "files": ["%s.mts"]}\n' \
          "$project/node/node_modules/@types" "$base" >"$base.tsconfig.json" &&
        node "$project/node/node_modules/typescript/bin/tsc" -p "$base.tsconfig.json" >&2 &&
        node "$base.mjs"
      ;;
    *.c)
      # shellcheck disable=SC2046
      cc -std=c11 -Wall -Wextra -Werror -o "$base" "$name" $(pkg-config --cflags --libs hlqvr) >&2 &&
        "./$base"
      ;;
    *.java | CMakeLists.txt) ;; # a later session compiles or builds it
    *) echo "no way to run $name" >&2 && return 1 ;;
  esac
}

failures=0
mkdir "$work/out"
while IFS=$'\t' read -r name where; do
  begin=$(date +%s%N)
  if (cd "$work/run" && run "$name") >"$work/out/$name" 2>"$work/out/$name.stderr"; then
    result=ok
    # The whole output as shown; the lines that the comments say, among others.
    for kind in expected printed; do
      [ -f "$work/examples/$name.$kind" ] || continue
      some=()
      [ "$kind" = expected ] || some=(--some)
      "$python" "$examples" compare "$work/examples/$name.$kind" "$work/out/$name" \
        "${some[@]}" 2>>"$work/out/$name.stderr" ||
        result="FAILED: not the output the README shows"
    done
  else
    result="FAILED: exit status $?"
  fi
  printf '%-32s %-6s %5.1fs  %s\n' "$name" "${result%%:*}" \
    "$(($(date +%s%N) - begin))e-9" "$where"
  if [ "$result" != ok ]; then
    failures=$((failures + 1))
    echo "  $where: $name ${result#FAILED: }; it printed:" >&2
    sed 's/^/  | /' "$work/out/$name" "$work/out/$name.stderr" | tail -n 30 >&2
  fi
done <"$work/examples/index"

# claim MESSAGE: a statement of the READMEs that the release does not bear out.
claim() {
  echo "run_examples.sh: a README says what is not so: $*" >&2
  failures=$((failures + 1))
}

# The release's files that the READMEs name, by version or by VERSION and
# ARCH, are in the release.
named=$(grep -ohE '(lib)?hlqvr[-_][A-Za-z0-9_.+-]*\.(deb|tar\.gz|whl|jar|pom|zip|tgz|aar)' \
  "${readmes[@]}" | sed "s/VERSION/$version/")
while read -r file; do
  [ -e "$release/$file" ] || claim "no file $file in the release"
done < <(for arch in x86_64 arm64; do echo "${named//ARCH/$arch}"; done | sort -u)

# "its seven functions exported as `HLQVR_1.0`, and `hlqvr_status_name` as
# `HLQVR_1.1`, ..., and seven more as `HLQVR_1.2`" (tools/README.md): the
# shared C library's symbols at each version node (the nodes' own
# definitions, which GNU ld exports, aside).
# shellcheck disable=SC2016 # the backquotes are the README's
sentence=$(tr '\n' ' ' <tools/README.md | grep -oE 'its [a-z]+ +functions exported as `HLQVR_1\.0`, and `[a-z_]+` as `HLQVR_1\.1`')
numbers=(zero one two three four five six seven eight nine ten eleven twelve)
exports=$(readelf --dyn-syms -W "$libdir/libhlqvr_c.so.1" |
  awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $5 != "LOCAL" && !($7 == "ABS" && $8 !~ /@/) { print $8 }')
said_count=$(awk '{ print $2 }' <<<"$sentence")
# shellcheck disable=SC2016
said_name=$(sed -E 's/.*and `([a-z_]+)`.*/\1/' <<<"$sentence")
# shellcheck disable=SC2016
said_more=$(tr '\n' ' ' <tools/README.md | grep -oE 'and [a-z]+ +more as `HLQVR_1\.2`' | awk '{ print $2 }')
[ -n "$sentence" ] || claim "tools/README.md no longer says how many functions libhlqvr_c.so.1 exports"
[ "${numbers[$(grep -c '@@\?HLQVR_1\.0$' <<<"$exports")]}" = "$said_count" ] ||
  claim "libhlqvr_c.so.1 exports $(grep -c '@@\?HLQVR_1\.0$' <<<"$exports") functions at HLQVR_1.0, not $said_count"
[ "$(grep '@@\?HLQVR_1\.1$' <<<"$exports")" = "$said_name@@HLQVR_1.1" ] ||
  claim "libhlqvr_c.so.1 exports at HLQVR_1.1: $(grep 'HLQVR_1\.1$' <<<"$exports" | xargs)"
[ "${numbers[$(grep -c '@@\?HLQVR_1\.2$' <<<"$exports")]}" = "${said_more:-unsaid}" ] ||
  claim "libhlqvr_c.so.1 exports $(grep -c '@@\?HLQVR_1\.2$' <<<"$exports") functions at HLQVR_1.2, not ${said_more:-as tools/README.md says}"
! grep -qv '@@\?HLQVR_1\.[012]$' <<<"$exports" ||
  claim "libhlqvr_c.so.1 exports more: $(grep -v 'HLQVR_1\.[012]$' <<<"$exports" | xargs)"

# The npm package's prebuilt addons, as the READMEs name them.
tar -tzf "$release/hlqvr-$version.tgz" >"$work/npm-files"
while read -r path; do
  grep -qx "package/$path" "$work/npm-files" || claim "hlqvr-$version.tgz holds no $path"
done < <(grep -ohE 'prebuilds/[a-z0-9-]+/[a-z]+\.node' "${readmes[@]}" | sort -u)

# The server jar's libraries, as java/README.md names them.
unzip -Z1 "$release/hlqvr-$version.jar" >"$work/jar-files"
jar_libraries=$(grep -oE 'com/component/hlqvrutils/lib/native/[a-z0-9_-]+/libhlqvr\.so' java/README.md | sort -u)
[ -n "$jar_libraries" ] || claim "java/README.md no longer names a library in the jar"
while read -r path; do
  grep -qx "$path" "$work/jar-files" || claim "hlqvr-$version.jar holds no $path"
done <<<"$jar_libraries"

# "binds four native methods of `com.component.hlqvrutils.lib.D`": the
# jar's D declares as many.
said_count=$(tr '\n' ' ' <README.md | grep -oE 'binds [a-z]+ native methods' | awk '{ print $2 }')
natives=$(javap -cp "$release/hlqvr-$version.jar" com.component.hlqvrutils.lib.D | grep -c ' native ')
[ "${numbers[$natives]}" = "$said_count" ] ||
  claim "README.md says D has ${said_count:-no count of} native methods; the jar's D has $natives"

# The Android archive's consumer rule, as android/README.md shows it (its
# words, whatever the spacing, comments aside).
words() { tr -s '[:space:]' ' ' | sed 's/^ //; s/ $//'; }
rule=$(grep -E '^ {4}-keep class ' android/README.md | words)
[ "$(unzip -p "$release/hlqvr-android-$version.aar" proguard.txt | grep -v '^#' | words)" = \
  "$rule" ] || claim "hlqvr-android-$version.aar's proguard.txt is not '$rule'"

echo "README examples: $(wc -l <"$work/examples/index") run, $failures failed ($(($(date +%s) - started)) s)"
[ "$failures" -eq 0 ]
