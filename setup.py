"""The compiled module genet._genet: the library's sources (library/, core/)
and the binding, built as CMake builds them (C++20, no contraction of
floating-point operations), so that a run gives the same result as the C++
library's. `pip install --no-build-isolation .` from the repository."""

import os
import platform
import re
from glob import glob
from pathlib import Path

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

ROOT = Path(__file__).resolve().parent
VERSION = re.search(r"project\(genet VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text()).group(1)

# The block kernel of UNIRAND has an AVX2 build on x86-64, called only on
# processors that have AVX2; it gives the same numbers as the baseline build.
# setuptools compiles every source with the same flags, so this one file gets
# -mavx2 through the compiler hook below, as CMake gives it.
AVX2_SOURCE = "core/rng_lanes_avx2.cpp"
X86_64 = platform.machine().lower() in ("x86_64", "amd64")

os.chdir(ROOT)  # setuptools wants source paths relative to setup.py
sources = ["python/src/_genet.cpp"]
sources += sorted(glob("library/*.cpp"))
sources += sorted(s for s in glob("core/*.cpp") if s != AVX2_SOURCE)
if X86_64:
    sources.append(AVX2_SOURCE)
# A change in any of these rebuilds the module.
depends = sorted(glob("include/genet/*.hpp") + glob("core/*.hpp") + glob("core/*.inl") + glob("library/*.hpp")
                 + glob("python/src/*.hpp") + ["CMakeLists.txt"])


class BuildExt(build_ext):
    def build_extension(self, ext):
        compile_one = self.compiler._compile

        def compile_with_avx2(obj, src, ext_, cc_args, extra_postargs, pp_opts):
            if Path(src).as_posix().endswith(AVX2_SOURCE):
                extra_postargs = [*extra_postargs, "-mavx2"]
            compile_one(obj, src, ext_, cc_args, extra_postargs, pp_opts)

        self.compiler._compile = compile_with_avx2
        try:
            super().build_extension(ext)
        finally:
            del self.compiler._compile


ParallelCompile("GENET_BUILD_JOBS").install()

setup(
    version=VERSION,
    ext_modules=[
        Pybind11Extension(
            "genet._genet",
            sources,
            depends=depends,
            include_dirs=["include", "."],
            define_macros=[("GENET_VERSION", f'"{VERSION}"')],
            cxx_std=20,
            extra_compile_args=["-O3", "-ffp-contract=off", "-fno-fast-math"],
        )
    ],
    cmdclass={"build_ext": BuildExt},
)
