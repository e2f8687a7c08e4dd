#!/bin/sh
# Installs the Release build's library into a temporary prefix, checks that
# only the library (and the genet command) was installed, then configures,
# builds and runs every project in examples/ against it as an outside project
# would (find_package(genet) through CMAKE_PREFIX_PATH). Each example builds
# one program named after its directory. The example study of the genet
# command (examples/cli_study) runs with the installed command at -j 1 and
# -j 4, which must record the same evaluations.
set -eu
cd "$(dirname "$0")/.."
scripts/build.sh genet >/dev/null
cli=""
if grep -q '^GENET_CLI:BOOL=ON' build/release/CMakeCache.txt; then
  scripts/build.sh genet_cli >/dev/null
  cli="./bin/genet
"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install build/release --prefix "$prefix" >/dev/null

installed=$(cd "$prefix" && find . -type f | sort)
expected="$cli./include/genet/genet.hpp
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
  [ -f "$dir/CMakeLists.txt" ] || continue
  name=$(basename "$dir")
  echo "== examples/$name"
  cmake -S "$dir" -B "$work/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >/dev/null
  ninja -C "$work/$name" >/dev/null
  "$work/$name/$name"
done

if [ -n "$cli" ]; then
  echo "== examples/cli_study"
  for jobs in 1 4; do
    mkdir "$work/study$jobs"
    cp examples/cli_study/study.toml examples/cli_study/simulate.sh "$work/study$jobs/"
    SIM_SECONDS=0.01 "$prefix/bin/genet" run "$work/study$jobs/study.toml" -j $jobs > "$work/study$jobs/out"
    "$prefix/bin/genet" show --csv "$work/study$jobs/fin.db" | cut -d, -f1-9 > "$work/study$jobs/csv"
  done
  cat "$work/study1/out"
  cmp "$work/study1/csv" "$work/study4/csv"
  cmp "$work/study1/out" "$work/study4/out"
fi
