"""Builds the hlqvr extension over libhlqvr's C API.

The C library is linked in statically, so the extension needs nothing at run
time beyond Python. It comes from the build tree named by HLQVR_BUILD_DIR
(one holding libhlqvr_core.a), or else is built here with CMake from the
checkout this file sits in. The package's version is the project's, as
CMakeLists.txt's project() gives it.
"""

import os
import pathlib
import subprocess

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent


def project_version():
    script = ROOT / "cmake" / "project-version.cmake"
    out = subprocess.run(["cmake", "-P", str(script)], check=True, capture_output=True, text=True)
    return out.stdout.strip()


class build_with_core(build_ext):
    def core_library(self):
        given = os.environ.get("HLQVR_BUILD_DIR")
        if given:
            lib = pathlib.Path(given) / "libhlqvr_core.a"
            if not lib.is_file():
                raise RuntimeError(f"HLQVR_BUILD_DIR has no libhlqvr_core.a: {given}")
            return lib
        build = pathlib.Path(self.build_temp).resolve() / "hlqvr-core"
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release"],
                       check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "hlqvr_core"], check=True)
        return build / "libhlqvr_core.a"

    def build_extensions(self):
        lib = self.core_library()
        for ext in self.extensions:
            ext.extra_objects.append(str(lib))
            ext.depends.append(str(lib))
        super().build_extensions()


setup(
    version=project_version(),
    ext_modules=[
        Extension(
            "hlqvr._hlqvr",
            sources=["src/hlqvr/_hlqvr.c"],
            # tools/: the hlqvr tool's output rules (cli_output.h), which
            # hlqvr.dask follows.
            include_dirs=[str(ROOT / "include"), str(ROOT / "tools")],
            depends=[str(ROOT / "tools" / "cli_output.h")],
            extra_compile_args=["-std=c11", "-O2", "-Wall", "-Wextra"],
            # The library's own symbols stay inside the extension.
            extra_link_args=["-Wl,--exclude-libs,ALL"],
        )
    ],
    cmdclass={"build_ext": build_with_core},
)
