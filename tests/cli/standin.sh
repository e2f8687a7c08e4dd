#!/bin/sh
# A stand-in for a simulation in the tests of the genet command: a short
# sleep, a smooth objective with one constraint, and for a few points (fixed
# by the point) a crash, an exit status 3 or a hang.
#   STANDIN_SECONDS  the sleep (default 0.01)
#   STANDIN_LOG      a file that gets the evaluation's id at each start
#   STANDIN_KILL_AT  ids at which the program kills genet (SIGKILL), once
#                    each (a marker file beside the log remembers it)
set -eu
[ -n "${STANDIN_LOG:-}" ] && echo "$GENET_ID" >> "$STANDIN_LOG"
sleep "${STANDIN_SECONDS:-0.01}"
for k in ${STANDIN_KILL_AT:-}; do
  if [ "$k" = "$GENET_ID" ] && [ ! -e "$STANDIN_LOG.killed-$k" ]; then
    : > "$STANDIN_LOG.killed-$k"
    kill -KILL "$PPID"
    sleep 5
  fi
done
fate=$(( $(cksum < params.json | cut -d' ' -f1) % 25 ))
case $fate in
  0) kill -SEGV $$ ;;
  1) exit 3 ;;
  2) sleep 60 ;;
esac
awk -v x="$GENET_VAR_x" -v y="$GENET_VAR_y" -v n="$GENET_VAR_n" 'BEGIN {
  printf "{\"objective\": %.17g, \"constraints\": {\"c\": %.17g}}\n", (x - 1) ^ 2 + (y + 2) ^ 2 + (n - 3) ^ 2 + sin(5 * x), 9 - x * x - y * y
}'
