#!/bin/sh
# Builds and runs the tests twice: an optimised build, and a build under the
# address and undefined-behaviour sanitizers. Then the same tests and the short
# programs, built for 64-bit Arm, under an emulator (scripts/test-aarch64.sh).
set -eu
cd "$(dirname "$0")/.."
scripts/build.sh
(cd build/release && ctest --output-on-failure -j2)
# The genet command's Slurm launcher on a one-node cluster started for the
# test (status 77: skipped, the cluster cannot start here; it says why).
status=0
sh tests/cli/slurm_test.sh build/release/cli/genet examples/cli_study || status=$?
[ $status -eq 0 ] || [ $status -eq 77 ] || exit $status
scripts/test-examples.sh  # the installed package, used by the projects in examples/

# The Python module, built by CMake and by pip, and its tests.
scripts/test-python.sh
scripts/test-docs.sh  # the examples of README.md and docs/*.md print what the docs show

cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGENET_SANITIZE=ON >/dev/null
ninja -C build/sanitize
(cd build/sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure -j2)

scripts/test-aarch64.sh
