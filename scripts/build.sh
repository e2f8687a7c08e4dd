#!/bin/sh
# Builds into build/release, installing the build's packages first when they
# are missing: everything (the seven programs, the tests, the benchmarks), or
# only the targets named.
#   scripts/build.sh [target...]
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DGENET_BENCH=ON >/dev/null
ninja -C build/release "$@"
