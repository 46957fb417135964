"""The build step behind pyproject.toml: setuptools builds the module gas_solver by running the
project's own CMake build, with the library linked into the module (GAS_PYTHON_STATIC), so that
the installed module needs none of the project's shared libraries.

CMake's folder is build-python/ (GAS_CMAKE_BUILD_DIR to choose another), kept between builds, so
that a second `pip install .` recompiles only what changed. CMAKE_BUILD_PARALLEL_LEVEL sets the
compile jobs, as for any CMake build."""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = Path(__file__).resolve().parent


def project_version():
    """The VERSION of project() in CMakeLists.txt, the one place the version is written."""
    text = (SOURCE / "CMakeLists.txt").read_text()
    found = re.search(r"^project\(\s*\w+\s+VERSION\s+([0-9][0-9.]*)", text, re.MULTILINE)
    if not found:
        sys.exit("CMakeLists.txt: no VERSION in its project() line")
    return found.group(1)


class CMakeBuild(build_ext):
    """Builds each extension's CMake target and puts the module where setuptools expects it."""

    def build_extension(self, ext):
        build = Path(os.environ.get("GAS_CMAKE_BUILD_DIR", SOURCE / "build-python")).resolve()
        configure = [
            "cmake", "-S", str(SOURCE), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
            "-DGAS_BUILD_TESTS=OFF", "-DGAS_BUILD_BENCH=OFF", "-DGAS_BUILD_PYTHON=ON",
            "-DGAS_PYTHON_STATIC=ON", f"-DPython3_EXECUTABLE={sys.executable}",
        ]
        if not (build / "CMakeCache.txt").exists() and shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", ext.target], check=True)
        built = build / "python" / self.get_ext_filename(ext.name)
        destination = Path(self.get_ext_fullpath(ext.name))
        destination.parent.mkdir(parents=True, exist_ok=True)
        self.copy_file(str(built), str(destination))


class CMakeExtension(Extension):
    """An extension module that the CMake target `target` builds."""

    def __init__(self, name, target):
        super().__init__(name, sources=[])
        self.target = target


setup(
    version=project_version(),
    ext_modules=[CMakeExtension("gas_solver", "gas_solver_module")],
    py_modules=[], packages=[],  # one extension module: nothing for setuptools to discover
    cmdclass={"build_ext": CMakeBuild},
    # attention: setuptools' own build folder is not the presets' build/, which CMake owns
    options={"build": {"build_base": "build-python/setuptools"}},
)
