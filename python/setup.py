"""Builds the hlqvr extension and, inside it, libhlqvr's C core.

Only a C and C++ compiler and setuptools are needed: the core's sources are
compiled here, as the project's CMake build compiles them, into a static
library that is linked into the extension with its symbols kept inside. They
come from the project's checkout this file sits in (../), or, in an sdist,
from its own copy (core/). The version is the project's: in the checkout,
cmake/project-version.cmake's (project() in CMakeLists.txt), in an sdist
its PKG-INFO's.

The extension is built on CPython's limited API of 3.10 (abi3), so one wheel
serves every CPython from 3.10 on.
"""

import email.parser
import pathlib
import platform
import shutil
import subprocess

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.sdist import sdist

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # no wheel package: sdist and build_ext still work
    bdist_wheel = None

HERE = pathlib.Path(__file__).resolve().parent
# An sdist carries the core in core/; a checkout has it one level up.
CORE = HERE / "core" if (HERE / "core").is_dir() else HERE.parent


def project_version():
    pkg_info = HERE / "PKG-INFO"
    if pkg_info.is_file():
        return email.parser.Parser().parsestr(pkg_info.read_text("utf-8"))["Version"]
    script = CORE / "cmake" / "project-version.cmake"
    out = subprocess.run(["cmake", "-P", str(script)], check=True, capture_output=True, text=True)
    return out.stdout.strip()


def core_sources():
    """src/core_sources.txt: the core's sources, one a line, # for comments."""
    lines = (CORE / "src" / "core_sources.txt").read_text("utf-8").splitlines()
    return [line for line in lines if line and not line.startswith("#")]


VERSION = project_version()

# The core's compile rules (cmake/rules.cmake): C++20, no exceptions, hidden
# symbols, each function in its own section. Without -g, and with the build
# folder's name mapped away, two builds give the same bytes.
CORE_FLAGS = ["-std=c++20", "-O3", "-fno-exceptions", "-fno-rtti", "-fvisibility=hidden",
              "-fvisibility-inlines-hidden", "-ffunction-sections", "-fdata-sections",
              "-fstack-protector-strong", "-D_FORTIFY_SOURCE=2", "-g0",
              f"-ffile-prefix-map={CORE}=."]
# What some sources need besides (cmake/probes.cmake, cmake/abis.tsv).
SOURCE_MACROS = {
    "src/api/hlqvr_api.cpp": [("HLQVR_PROJECT_VERSION", f'"{VERSION}"')],
    # glibc 2.25 and later have getrandom; the C library here is glibc.
    "src/envelope/random_source.cpp": [("HLQVR_RANDOM_GETRANDOM", "1")],
}
SOURCE_FLAGS = {}
if platform.machine() in ("aarch64", "arm64"):
    SOURCE_FLAGS["src/crypto/aes128_armv8_kernels.cpp"] = ["-march=armv8-a+crypto"]


class build_with_core(build_ext):
    """Compiles the core into a static library first, and links it in."""

    def build_extensions(self):
        objects = []
        for source in core_sources():
            objects += self.compiler.compile(
                [str(CORE / source)], output_dir=self.build_temp,
                macros=SOURCE_MACROS.get(source, []),
                include_dirs=[str(CORE / "src"), str(CORE / "include")],
                extra_postargs=CORE_FLAGS + SOURCE_FLAGS.get(source, []),
                depends=[str(p) for p in (CORE / "src").rglob("*.h")])
        self.compiler.create_static_lib(objects, "hlqvr_core", output_dir=self.build_temp)
        lib = self.compiler.library_filename("hlqvr_core", output_dir=self.build_temp)
        for ext in self.extensions:
            ext.extra_objects.append(lib)
            ext.depends.append(lib)
        super().build_extensions()


def core_files():
    """What an sdist carries of the project beside the package, as paths
    relative to the project's root: the core's sources and headers, the C
    API's header, the tool's output rules, and the list of sources."""
    headers = [p.relative_to(CORE).as_posix() for p in (CORE / "src").rglob("*.h")
               if p.parent.name != "jni"]
    return sorted(set(core_sources() + headers) | {
        "src/core_sources.txt", "include/hlqvr/hlqvr.h", "tools/cli_output.h"})


# Files of the project that an sdist's tests read: the envelopes sealed by a
# JVM, a device and the tool, their texts, and damaged envelopes.
FIXTURES = ["texts.txt", "hotspot.txt", "device.txt", "tool.txt", "damaged.txt"]


class sdist_with_core(sdist):
    """An sdist that builds with no checkout: the core's files in core/, the
    project's LICENSE, and the test fixtures in tests/fixtures/."""

    def make_release_tree(self, base_dir, files):
        super().make_release_tree(base_dir, files)
        if CORE == HERE / "core":
            return  # an sdist's own tree already holds them
        copies = [(CORE / name, pathlib.Path(base_dir, "core", name)) for name in core_files()]
        copies.append((CORE / "LICENSE", pathlib.Path(base_dir, "LICENSE")))
        copies += [(CORE / "tests" / "fixtures" / name,
                    pathlib.Path(base_dir, "tests", "fixtures", name)) for name in FIXTURES]
        for source, target in copies:
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(source, target)


commands = {"build_ext": build_with_core, "sdist": sdist_with_core}
if bdist_wheel is not None:
    class bdist_abi3_wheel(bdist_wheel):
        """Tags the wheel abi3 for CPython 3.10 and later."""

        def finalize_options(self):
            self.py_limited_api = "cp310"
            super().finalize_options()

    commands["bdist_wheel"] = bdist_abi3_wheel

setup(
    version=VERSION,
    ext_modules=[
        Extension(
            "hlqvr._hlqvr",
            sources=["src/hlqvr/_hlqvr.c"],
            # tools/: the hlqvr tool's output rules (cli_output.h), which
            # hlqvr.dask and inspect follow.
            include_dirs=[str(CORE / "include"), str(CORE / "tools")],
            depends=[str(CORE / "tools" / "cli_output.h"),
                     str(CORE / "include" / "hlqvr" / "hlqvr.h")],
            # _hlqvr.c defines Py_LIMITED_API (3.10) itself.
            py_limited_api=True,
            extra_compile_args=["-std=c11", "-O2", "-Wall", "-Wextra", "-g0",
                                f"-ffile-prefix-map={HERE}=."],
            # The core's symbols stay inside the extension; nothing but libc
            # is needed (the core needs no C++ runtime, and gcc links none).
            extra_link_args=["-Wl,--exclude-libs,ALL", "-Wl,--as-needed", "-Wl,--gc-sections",
                             "-Wl,-z,relro", "-Wl,-z,now", "-Wl,-z,noexecstack", "-s"],
        )
    ],
    cmdclass=commands,
)
