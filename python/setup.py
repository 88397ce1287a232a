"""Builds rankpair._core with the repository's own CMake.

The extension is the CMake target rankpair_python of the repository one
folder up (or of RANKPAIR_SOURCE_DIR), configured for the interpreter that
runs this; RANKPAIR_BUILD_JOBS sets the parallel build jobs (default 6).
"""

import os
import pathlib
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = pathlib.Path(os.environ.get("RANKPAIR_SOURCE_DIR", HERE.parent)).resolve()


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        if not (SOURCE / "include" / "rankpair" / "rankpair.h").is_file():
            raise RuntimeError(
                f"{SOURCE} is not the rankpair repository: build from python/ inside it,"
                " or set RANKPAIR_SOURCE_DIR"
            )
        target = pathlib.Path(self.get_ext_fullpath(ext.name)).resolve()
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        jobs = os.environ.get("RANKPAIR_BUILD_JOBS", "6")
        subprocess.run(
            ["cmake", "-S", str(SOURCE), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
             "-DRANKPAIR_PYTHON=ON", "-DRANKPAIR_TESTS=OFF", "-DRANKPAIR_BENCH=OFF",
             f"-DPython_EXECUTABLE={sys.executable}",
             f"-DRANKPAIR_PYTHON_OUTPUT_DIR={target.parent}"],
            check=True,
        )
        subprocess.run(["cmake", "--build", str(build), "--target", "rankpair_python", "-j", jobs], check=True)


setup(ext_modules=[CMakeExtension("rankpair._core")], cmdclass={"build_ext": CMakeBuild})
