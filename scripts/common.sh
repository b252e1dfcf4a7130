# Sourced by demo.sh and bench.sh: the JDK, and the steps both take before
# running Java against the library. A program or JVM of an ABI is started
# with scripts/run_abi.sh or scripts/run_java.sh, natively or emulated.

javac_17=/usr/lib/jvm/java-17-openjdk-amd64/bin/javac

# Configures and builds both ABIs (the given targets, or all), and installs
# libhlqvr.so into dist/lib/<abi>/; the host's build (x86_64) also installs
# the tool and the C library, so dist/bin and dist/lib stay runnable here.
build_and_install_dist() {
  local preset
  for preset in x86_64 x86; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" ${1:+--target "$@"} >/dev/null
  done
  cmake --install build/x86_64 --prefix dist --strip >/dev/null
  cmake --install build/x86 --prefix dist --strip --component jni >/dev/null
}

# Compiles class D and the given sources into the given folder.
compile_java() {
  local classes=$1
  shift
  mkdir -p "$classes"
  "$javac_17" --release 17 -d "$classes" java/src/main/com/component/hlqvrutils/lib/D.java "$@"
}
