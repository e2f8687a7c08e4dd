#!/bin/sh
# Kills `genet run` with SIGKILL at random moments, again and again, until
# the study ends; then checks that it ended with the uninterrupted run's
# result and that no evaluation recorded before a kill ran again. Long: not
# part of ctest.
#   tests/cli/kill_loop.sh path/to/genet [studies]
set -eu
genet=$1
rounds=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "kill_loop: $*" >&2; exit 1; }
study() {
  mkdir -p "$1"
  cat > "$1/p.toml" <<TOML
constraints = ["c"]
[[variables]]
name = "x"
lower = -3
upper = 3
[[variables]]
name = "y"
lower = -3
upper = 3
[[variables]]
name = "n"
lower = 0
upper = 6
integer = true
[evaluator]
command = ["$here/standin.sh"]
timeout = 2
kill_grace = 0.5
[search]
NPOP = 12
NPOP2 = 4
[run]
seed = $2
max_evaluations = 100
TOML
}
results() { "$genet" show --csv "$1" | cut -d, -f1-9; }

r=1
while [ $r -le "$rounds" ]; do
  study "$work/ref$r" $r
  STANDIN_SECONDS=0.05 "$genet" run "$work/ref$r/p.toml" -j 3 > "$work/ref$r/out" 2> /dev/null
  study "$work/k$r" $r
  log="$work/k$r/log"
  : > "$log"
  kills=0
  while :; do
    before=$(wc -l < "$log")
    STANDIN_SECONDS=0.05 STANDIN_LOG=$log "$genet" run "$work/k$r/p.toml" -j 3 > "$work/k$r/out" 2> /dev/null &
    pid=$!
    sleep "$(awk -v s="$(od -An -N2 -tu2 /dev/urandom)" 'BEGIN { printf "%.2f", (s % 300) / 100 }')"
    if kill -KILL $pid 2> /dev/null; then
      wait $pid || true
      kills=$((kills + 1))
      "$genet" show --csv "$work/k$r/p.db" 2> /dev/null | awk -F, 'NR > 1 { print $1 }' | sort -u > "$work/k$r/recorded.$kills" || :
      echo "$(wc -l < "$log")" > "$work/k$r/lines.$kills"
    else
      wait $pid || fail "study $r: the last run failed"
      break
    fi
  done
  i=1
  while [ $i -le $kills ]; do
    lines=$(cat "$work/k$r/lines.$i")
    again=$(tail -n +"$((lines + 1))" "$log" | sort -u | comm -12 "$work/k$r/recorded.$i" - | tr '\n' ' ')
    [ -z "$again" ] || fail "study $r: evaluations recorded before kill $i ran again: $again"
    i=$((i + 1))
  done
  results "$work/k$r/p.db" | cmp -s - "$(results "$work/ref$r/p.db" > "$work/ref$r/csv"; echo "$work/ref$r/csv")" ||
    fail "study $r: the killed study ($kills kills) differs from the uninterrupted one"
  cmp -s "$work/k$r/out" "$work/ref$r/out" || fail "study $r: the killed study ended differently"
  echo "kill_loop: study $r: $kills kills, the same result"
  r=$((r + 1))
done
