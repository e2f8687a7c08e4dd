#!/bin/sh
# Wall time of whole runs: each program (all seven unless some are named)
# runs once in a fresh directory with nothing on the keyboard.
#   bench/whole_runs.sh [build-dir] [program...]
set -eu
build=$(cd "${1:-build/release}" && pwd)
[ $# -gt 0 ] && shift
programs=${*:-"contopt_griewank contopt_kh100 contopt_razriv mixopt_penalized mixopt_rastrigin mixopt_rastrigin500 mixopt_ackley"}
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
for p in $programs; do
  mkdir "$top/$p"
  start=$(date +%s.%N)
  (cd "$top/$p" && "$build/$p" </dev/null >/dev/null)
  end=$(date +%s.%N)
  awk -v p="$p" -v a="$start" -v b="$end" 'BEGIN { printf "%-20s %8.2f s\n", p, b - a }'
done
