#!/bin/sh
# Fuzzes the checkpoint loader for SECONDS (default 600) under the address
# and undefined-behaviour sanitizers:
#
#   fuzz/run.sh [SECONDS]
#
# Builds build/fuzz with clang++ and libFuzzer (scripts/install-deps.sh
# --fuzz installs them), rebuilds the seed corpus in build/fuzz/seeds
# (checkpoints at many moments of several searches, and the tests' crafted
# files: counts edited under a matching checksum), and runs the fuzzer with
# build/fuzz/corpus as its growing corpus. A finding is written to
# build/fuzz/findings/ and ends the run with a nonzero status; replay it with
# build/fuzz/fuzz/checkpoint_fuzz FILE.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-600}
scripts/install-deps.sh --fuzz
cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DGENET_FUZZ=ON -DGENET_TESTS=OFF >/dev/null
ninja -C build/fuzz checkpoint_fuzz checkpoint_corpus
rm -rf build/fuzz/seeds
mkdir -p build/fuzz/seeds build/fuzz/corpus build/fuzz/findings
build/fuzz/fuzz/checkpoint_corpus build/fuzz/seeds
# A crash or a leak is a finding; so is one allocation of more than 1 GB or
# an input that takes more than 10 s.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  build/fuzz/fuzz/checkpoint_fuzz -max_total_time="$seconds" -malloc_limit_mb=1024 -rss_limit_mb=2048 -timeout=10 \
  -print_final_stats=1 -artifact_prefix=build/fuzz/findings/ build/fuzz/corpus build/fuzz/seeds
