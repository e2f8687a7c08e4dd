#!/bin/sh
# Cross-builds the programs and the tests for 64-bit Arm (build/aarch64) and
# runs them under qemu-aarch64: the tests, and the short programs whose every
# file must keep the bytes recorded on x86-64. The four long programs (label
# "long") would add some seventeen minutes under the emulator and repeat at
# length code that the tests and the short runs check there already;
# `ctest -L long` in build/aarch64 runs them by hand.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/aarch64 -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake >/dev/null
ninja -C build/aarch64
(cd build/aarch64 && ctest --output-on-failure -j2 -LE long)
