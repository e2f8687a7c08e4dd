#!/bin/sh
# Installs the Debian packages the build needs, when they are missing: the
# native build, and the cross build for 64-bit Arm with its emulator; with
# --fuzz, also what the fuzzer (fuzz/run.sh) needs.
set -eu

packages="g++ cmake ninja-build libgtest-dev libbenchmark-dev g++-aarch64-linux-gnu qemu-user"
# The Python module (Debian's python3) and its tests: pybind11, numpy, pytest,
# pip for `pip install --no-build-isolation .`, matplotlib for the plots,
# Dask's distributed for the cluster tests.
packages="$packages pybind11-dev python3-pybind11 python3-dev python3-numpy python3-pytest python3-setuptools"
packages="$packages python3-pip python3-matplotlib python3-distributed"
# The genet command (cli/): CLI11, toml++, JSON for Modern C++, SQLite; Slurm
# and munge for the test of its Slurm launcher on a one-node cluster.
packages="$packages libcli11-dev libtomlplusplus-dev nlohmann-json3-dev libsqlite3-dev slurm-wlm munge"
# Optional, with --fuzz only: clang and its libFuzzer for fuzz/run.sh.
if [ "${1:-}" = "--fuzz" ]; then
  packages="$packages clang libclang-rt-dev"
fi
# The quality benchmark's peers (bench/quality.py), on request only:
# GENET_BENCH_PEERS=1 scripts/install-deps.sh. Never needed by the library.
if [ "${GENET_BENCH_PEERS:-0}" = 1 ]; then
  packages="$packages libpagmo-dev python3-optuna python3-scipy"
fi
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

echo "installing:$missing"
if [ "$(id -u)" -eq 0 ]; then
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing
else
  sudo apt-get update -q
  sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing
fi
