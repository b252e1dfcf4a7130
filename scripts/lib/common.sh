# Sourced by every driver (test, demo, bench*): installing what is missing,
# once however many drivers a run nests; one way to configure and build a
# preset; and the steps before running Java against the library. A program
# or JVM of an ABI is started with scripts/emulation/run_abi.sh or
# scripts/emulation/run_java.sh, natively or emulated; the JDK is the one
# scripts/lib/jdk.sh names.

source scripts/lib/abis.sh
source scripts/lib/jdk.sh

prepare() {
  if [ -z "${HLQVR_PREPARED:-}" ]; then
    bash scripts/setup.sh
    export HLQVR_PREPARED=1
  fi
}

# build_preset PRESET [TARGET...]: configures and builds the preset (the
# given targets, or all).
build_preset() {
  local preset=$1
  shift
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" ${1:+--target "$@"} >/dev/null
}

# Builds the Linux release preset of each ABI with a JVM (jdk_arch in
# cmake/abis.tsv; the given targets, or all), and installs libhlqvr.so into
# dist/lib/<abi>/; the host's build also installs the tool and the C library,
# so dist/bin and dist/lib stay runnable here.
build_and_install_dist() {
  local abi host
  host=$(abi_host)
  for abi in $(abis_with jdk_arch); do
    build_preset "$(abi_get "$abi" linux_preset)" "$@"
  done
  for abi in $(abis_with jdk_arch); do
    if [ "$abi" = "$host" ]; then
      cmake --install "build/$(abi_get "$abi" linux_preset)" --prefix dist --strip >/dev/null
    else
      cmake --install "build/$(abi_get "$abi" linux_preset)" --prefix dist --strip --component jni >/dev/null
    fi
  done
}

# Compiles class D with the app's Loader, and the given sources, into the given folder.
compile_java() {
  local classes=$1
  shift
  mkdir -p "$classes"
  "$(jdk_home)/bin/javac" --release 17 -d "$classes" \
    java/src/main/com/component/hlqvrutils/lib/D.java \
    java/src/main/com/component/hlqvrutils/lib/Loader.java "$@"
}
