"""Builds the qffaxu package's compiled part with the project's CMake build.

setuptools copies the package's Python files (python/qffaxu); the extension
command configures CMake in its own temporary folder for the interpreter that
runs it (only the libraries and the module: no tests, benchmarks or converter
program), builds the module and installs the CMake "python" component into the
package: the module and, beside it, the libraries it loads (found through the
module's run path $ORIGIN), so the installed package needs nothing else of this
project."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(Qffaxu VERSION ([0-9.]+)", text).group(1)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = Path(self.build_temp).resolve() / "cmake"
        package_dir = Path(self.get_ext_fullpath(ext.name)).resolve().parent
        args = [
            "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
            "-DQFX_BUILD_TESTS=OFF",
            "-DQFX_BUILD_BENCH=OFF",
            "-DQFX_BUILD_PYTHON=ON",
            "-DQFX_PYTHON_BUNDLE=ON",
            "-DQFX_PYTHON_INSTALL_DIR=.",
            f"-DPython3_EXECUTABLE={sys.executable}",
        ]
        try:  # pybind11 from the build environment, when it is there as a Python package
            import pybind11
            args.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        except ImportError:
            pass
        if shutil.which("ninja"):
            args += ["-G", "Ninja"]
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build_dir), *args], check=True)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "_qffaxu", "-j", jobs],
                       check=True)
        # The package's folder is PREFIX/qffaxu: the prefix is the folder above it.
        subprocess.run(["cmake", "--install", str(build_dir), "--component", "python", "--strip",
                        "--prefix", str(package_dir.parent)], check=True)


setup(
    version=project_version(),
    ext_modules=[CMakeExtension("qffaxu._qffaxu")],
    cmdclass={"build_ext": CMakeBuild},
    # setuptools' own build folder, away from the CMake build trees in build*/
    options={"build": {"build_base": "build-python"}},
)
