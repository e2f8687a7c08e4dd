#!/bin/sh
# Installs the Release build's library into a temporary prefix, checks that
# only the library was installed, then configures, builds and runs every
# project in examples/ against it as an outside project would
# (find_package(genet) through CMAKE_PREFIX_PATH). Each example builds one
# program named after its directory.
set -eu
cd "$(dirname "$0")/.."
scripts/build.sh genet >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install build/release --prefix "$prefix" >/dev/null

installed=$(cd "$prefix" && find . -type f | sort)
expected="./include/genet/genet.hpp
./include/genet/version.hpp
./lib/cmake/genet/genetConfig.cmake
./lib/cmake/genet/genetConfigVersion.cmake
./lib/cmake/genet/genetTargets-release.cmake
./lib/cmake/genet/genetTargets.cmake
./lib/libgenet.a"
if [ "$installed" != "$expected" ]; then
  echo "test-examples: the install holds other files than the library's:" >&2
  echo "$installed" >&2
  exit 1
fi

for dir in examples/*/; do
  name=$(basename "$dir")
  echo "== examples/$name"
  cmake -S "$dir" -B "$work/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >/dev/null
  ninja -C "$work/$name" >/dev/null
  "$work/$name/$name"
done
