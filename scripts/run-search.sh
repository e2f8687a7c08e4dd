#!/bin/sh
# Builds the programs and runs one search (contopt_griewank unless another
# program is named) in the directory run/, where its report files appear.
set -eu
cd "$(dirname "$0")/.."
program=${1:-contopt_griewank}
scripts/build.sh
mkdir -p run
cd run
exec ../build/release/"$program"
