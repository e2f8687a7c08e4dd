#!/bin/sh
# Builds one program (contopt_griewank unless another is named) and runs it
# in the directory run/<program>/, where its report files appear.
#   scripts/run-search.sh [program]
set -eu
cd "$(dirname "$0")/.."
program=${1-contopt_griewank}
# The programs are the ones CMakeLists.txt declares with genet_program().
programs=$(sed -n 's/^genet_program( *\([A-Za-z0-9_]*\)[ )].*/\1/p' CMakeLists.txt)
if [ $# -gt 1 ] || ! printf '%s\n' $programs | grep -qxF -- "$program"; then
  echo "usage: scripts/run-search.sh [program]; the programs are:" >&2
  printf '  %s\n' $programs >&2
  exit 2
fi
scripts/build.sh "$program"
mkdir -p "run/$program"
cd "run/$program"
exec ../../build/release/"$program"
