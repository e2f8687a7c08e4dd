#!/bin/sh
# Wall time and CPU time (user + system) of whole runs: each program (all
# seven unless some are named) runs once in a fresh directory with nothing on
# the keyboard. The CPU time needs /usr/bin/time (Debian's package time);
# without it only the wall time is given.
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
  if [ -x /usr/bin/time ]; then
    (cd "$top/$p" && /usr/bin/time -f '%U %S' -o "$top/$p.cpu" "$build/$p" </dev/null >/dev/null)
    cpu=$(awk '{ printf "%8.2f s CPU", $1 + $2 }' "$top/$p.cpu")
  else
    (cd "$top/$p" && "$build/$p" </dev/null >/dev/null)
    cpu=""
  fi
  end=$(date +%s.%N)
  awk -v p="$p" -v a="$start" -v b="$end" -v c="$cpu" 'BEGIN { printf "%-20s %8.2f s %s\n", p, b - a, c }'
done
