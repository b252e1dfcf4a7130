#!/usr/bin/env bash
# Starts the JVM of an ABI (the JDK 17 of its jdk_arch in Debian's archive) with
# the given arguments, through run_abi.sh: natively where the host can, and
# otherwise under qemu-user, where three more things are needed:
#  - the interpreter only (-Xint): HotSpot's JIT compilers crash under qemu;
#  - the JDK on a tmpfs: the 32-bit JDK lists directories with the non-LFS
#    readdir, which qemu fails with EOVERFLOW on ext4's 64-bit directory
#    offsets (javax.crypto reads its policy folder that way at start-up). The
#    JDK is mirrored as real folders holding symbolic links to its files; the
#    launcher and libjvm.so are copied, since java.home is found from their
#    real paths;
#  - processes started by plain fork and exec: the default spawn goes through
#    the JDK's own helper program, which the host kernel would be asked to run.
# Usage: run_java.sh ABI [JVM-ARG...]
# Environment: HLQVR_JAVA_HOME (another JDK for the ABI; with it, any ABI of
# cmake/abis.tsv, a jdk_arch or not), HLQVR_JVM_ARGS.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

source "$here/../lib/jdk.sh"
if [ $# -eq 0 ] || { ! home=$(jdk_home "$1" 2>/dev/null) &&
  ! { [ -n "${HLQVR_JAVA_HOME:-}" ] && grep -qx -- "$1" <<<"$(abi_names)"; }; }; then
  echo "usage: run_java.sh ABI [JVM-ARG...]   (ABI: $(abis_with jdk_arch | xargs | sed 's/ /, /g'))" >&2
  exit 2
fi
abi=$1
shift
# Another JDK of the ABI (HLQVR_JAVA_HOME), and JVM flags for every JVM this
# starts, child JVMs included (HLQVR_JVM_ARGS, split on spaces).
home=${HLQVR_JAVA_HOME:-$home}
read -r -a extra <<<"${HLQVR_JVM_ARGS:-}"
set -- ${extra[@]+"${extra[@]}"} "$@"
[ -x "$home/bin/java" ] || {
  echo "run_java.sh: $home/bin/java is missing: run scripts/setup.sh" >&2
  exit 1
}

if [ "$("$here/run_abi.sh" --mode "$abi")" = native ]; then
  exec "$home/bin/java" "$@"
fi

shm=/dev/shm
if [ "$(stat -f -c %T "$shm" 2>/dev/null)" != tmpfs ]; then
  echo "run_java.sh: the emulated $abi JVM needs a tmpfs at $shm" >&2
  exit 1
fi
mirror=$(mktemp -d "$shm/hlqvr-jdk.XXXXXX")
trap 'rm -rf "$mirror"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
cp -rs "$home/." "$mirror/"
for f in "$mirror"/bin/java "$mirror"/lib/*/libjvm.so; do
  rm "$f"
  cp "$home/${f#"$mirror/"}" "$f"
done
"$here/run_abi.sh" "$abi" "$mirror/bin/java" -Xint -Djdk.lang.Process.launchMechanism=FORK "$@"
