"""Builds the compiled module vexlor._vexlor with the project's CMake build, for the
interpreter that runs this script, and puts it into the package."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(Vexlor VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        jobs = os.environ.get("VEXLOR_BUILD_JOBS", str(os.cpu_count() or 1))
        configure = ["cmake", "-S", str(ROOT), "-B", str(build),
                     "-DCMAKE_BUILD_TYPE=Release", "-DVEXLOR_TESTS=OFF",
                     "-DVEXLOR_EXAMPLES=OFF", "-DVEXLOR_BUILD_TOOLS=OFF",
                     "-DVEXLOR_INSTALL=OFF", "-DVEXLOR_PYTHON=ON",
                     f"-DPython_EXECUTABLE={sys.executable}"]
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "vexlor_python",
                        "-j", jobs], check=True)
        built = list((build / "python" / "vexlor").glob("_vexlor*.so"))
        if len(built) != 1:
            raise RuntimeError(f"the build made {len(built)} modules: {built}")
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(version=project_version(),
      ext_modules=[Extension("vexlor._vexlor", sources=[])],
      cmdclass={"build_ext": CMakeBuild})
