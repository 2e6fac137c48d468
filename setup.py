"""The build of the Python package: the extension planefx._planefx and the
type stubs come from the project's CMake build (its target planefx_python),
the package's Python files from python/planefx. The CMake build goes into
setuptools' temporary folder, configured with only what the package needs,
or, with PLANEFX_BUILD_DIR set, is that build folder of the project's, reused
as it stands (the tests install the package from their own build so)."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
# The version is the CMake project's.
VERSION = re.search(r"project\(planefx VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text()).group(1)
# setuptools' own folders, inside the project's ignored build folder rather
# than beside the sources.
WORK = ROOT / "build" / "python-package"


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(os.environ.get("PLANEFX_BUILD_DIR") or Path(self.build_temp).resolve() / "cmake")
        if not (build / "CMakeCache.txt").exists():
            generator = ["-G", "Ninja"] if shutil.which("ninja") else []
            subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), *generator, "-DCMAKE_BUILD_TYPE=Release",
                            "-DPLANEFX_BUILD_TESTS=OFF", "-DPLANEFX_BUILD_BENCH=OFF", "-DPLANEFX_BUILD_HOST=OFF",
                            "-DPLANEFX_BUILD_FREI0R=OFF", "-DPLANEFX_BUILD_PYTHON=ON",
                            f"-DPLANEFX_PYTHON={sys.executable}"], check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", str(build), "--target", "planefx_python", "-j", jobs], check=True)
        built = build / "python" / "planefx"
        extension = next(built.glob("_planefx*.so"))
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(extension, target)
        shutil.copyfile(built / "__init__.pyi", target.parent / "__init__.pyi")


WORK.mkdir(parents=True, exist_ok=True)
setup(
    version=VERSION,
    ext_modules=[Extension("planefx._planefx", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": str(WORK / "build")}, "egg_info": {"egg_base": str(WORK)}},
)
