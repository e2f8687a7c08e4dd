#!/bin/sh
# Stands in for a simulation run by `genet run study.toml` (docs/cli.md).
#
# Takes its point from the environment (GENET_VAR_x, GENET_VAR_y,
# GENET_VAR_n; the same values are in params.json in the working
# directory), "computes" for a while and prints its results as JSON on
# standard output. Like a real solver it sometimes fails: for a few points it
# crashes, exits with an error or hangs. Which points fail depends only on
# the point, so a study repeats exactly.
#
#   SIM_SECONDS   time one evaluation takes (default 0.05)
set -eu

echo "solver: case x=$GENET_VAR_x y=$GENET_VAR_y n=$GENET_VAR_n" >&2
sleep "${SIM_SECONDS:-0.05}"

# A mesh that does not converge, a licence that drops out...: decided by the
# point alone.
fate=$(( $(cksum < params.json | cut -d' ' -f1) % 40 ))
case $fate in
  0 | 1) echo "solver: segmentation fault in the mesher" >&2; kill -SEGV $$ ;;
  2) echo "solver: no convergence after 500 steps" >&2; exit 3 ;;
  3) sleep 3600 ;;  # hangs: the timeout ends it
esac

# A smooth valley with a ripple, one whole-number setting, and a budget that
# must stay >= 0.
awk -v x="$GENET_VAR_x" -v y="$GENET_VAR_y" -v n="$GENET_VAR_n" 'BEGIN {
  objective = (x - 1.5) ^ 2 + (y + 0.5) ^ 2 + 0.3 * (n - 4) ^ 2 + 0.2 * (1 - cos(3 * x))
  budget = 12 - x * x - y * y - 0.5 * n
  printf "{\"objective\": %.17g, \"constraints\": {\"budget\": %.17g}}\n", objective, budget
}'
echo "solver: done" >&2
