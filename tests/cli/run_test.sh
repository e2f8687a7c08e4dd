#!/bin/sh
# The genet command end to end on a small study whose program is
# standin.sh: the same results with -j 1 and -j 4; a run killed (SIGKILL) at
# fixed moments and run again ends with the uninterrupted result, and no
# evaluation recorded before a kill runs again; SIGTERM (as Ctrl-C) stops it
# whole; a second run on a study that a run holds is refused; show and
# check.
#   run_test.sh path/to/genet
set -eu
genet=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "cli run_test: $*" >&2; exit 1; }

# A study in directory $1 with problem file $1/p.toml.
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
strategy = "single_run"
[run]
seed = 3
max_evaluations = ${2:-60}
TOML
}
# The recorded evaluations without their timings: id, batch, status,
# failure, objective, x, y, n, c.
results() { "$genet" show --csv "$1" | cut -d, -f1-9; }

# -j 1 and -j 4: the same evaluations, the same summary.
study "$work/j1"
study "$work/j4"
"$genet" run "$work/j1/p.toml" -j 1 > "$work/j1/out" 2> "$work/j1/err" || fail "-j 1 run failed: $(cat "$work/j1/err")"
"$genet" run "$work/j4/p.toml" -j 4 > "$work/j4/out" 2> "$work/j4/err" || fail "-j 4 run failed: $(cat "$work/j4/err")"
results "$work/j1/p.db" > "$work/j1/csv"
results "$work/j4/p.db" > "$work/j4/csv"
cmp -s "$work/j1/csv" "$work/j4/csv" || fail "-j 1 and -j 4 recorded different evaluations"
cmp -s "$work/j1/out" "$work/j4/out" || fail "-j 1 and -j 4 ended differently"
rows=$(($(wc -l < "$work/j1/csv") - 1))
[ "$rows" -ge 60 ] || fail "only $rows evaluations recorded"
for kind in crash exit timeout; do
  grep -q ",failed,$kind," "$work/j1/csv" || fail "no $kind among the evaluations (the test does not see that failure)"
done
grep -q '^best: ' "$work/j1/out" || fail "no best point in the summary"
# Running a finished study again changes nothing.
"$genet" run "$work/j1/p.toml" > "$work/j1/out2" 2>/dev/null || fail "a finished study does not run again cleanly"
cmp -s "$work/j1/out" "$work/j1/out2" || fail "a finished study ended differently when run again"
results "$work/j1/p.db" | cmp -s - "$work/j1/csv" || fail "a finished study changed when run again"

# Killed at fixed moments: in the initial population (with evaluations in
# flight), at the first evaluation of a batch, mid-iteration.
study "$work/k"
log="$work/k/log"
: > "$log"
sessions=0
while :; do
  before=$(wc -l < "$log")
  status=0
  STANDIN_LOG=$log STANDIN_KILL_AT="5 13 30 31 47" "$genet" run "$work/k/p.toml" -j 3 > "$work/k/out" 2>> "$work/k/err" || status=$?
  sessions=$((sessions + 1))
  [ $sessions -le 10 ] || fail "the killed study does not end"
  # Every evaluation recorded so far must not start again later.
  "$genet" show --csv "$work/k/p.db" | awk -F, 'NR > 1 { print $1 }' > "$work/k/recorded.$sessions"
  echo "$before" > "$work/k/lines.$sessions"
  [ $status -eq 137 ] || break
done
[ $status -eq 0 ] || fail "the last run ended with status $status: $(tail -3 "$work/k/err")"
[ $sessions -ge 4 ] || fail "only $sessions runs: the kills did not happen"
i=1
while [ $i -lt $sessions ]; do
  lines=$(cat "$work/k/lines.$((i + 1))")
  tail -n +"$((lines + 1))" "$log" | sort -u > "$work/k/started"
  again=$(sort -u "$work/k/recorded.$i" | comm -12 - "$work/k/started" | tr '\n' ' ')
  [ -z "$again" ] || fail "evaluations recorded before kill $i ran again: $again"
  i=$((i + 1))
done
results "$work/k/p.db" | cmp -s - "$work/j1/csv" || fail "the killed and resumed study differs from the uninterrupted one"
cmp -s "$work/k/out" "$work/j1/out" || fail "the killed and resumed study ended differently"

# SIGTERM (as Ctrl-C): the running evaluations finish, the study is whole,
# and a second run meanwhile is refused.
study "$work/t" 80
STANDIN_SECONDS=0.2 "$genet" run "$work/t/p.toml" -j 2 > /dev/null 2> "$work/t/err" &
pid=$!
n=0
until [ -s "$work/t/p.db" ] && [ "$("$genet" show --csv "$work/t/p.db" 2>/dev/null | wc -l)" -ge 4 ]; do
  n=$((n + 1))
  [ $n -le 600 ] || fail "the study to interrupt never got going"
  sleep 0.05
done
status=0
"$genet" run "$work/t/p.toml" > /dev/null 2> "$work/t/second" || status=$?
[ $status -eq 1 ] || fail "a second run on a busy study ended with status $status"
grep -q "another \`genet run\` (process $pid) is working on this study" "$work/t/second" ||
  fail "the second run's message: $(cat "$work/t/second")"
"$genet" show "$work/t/p.db" | grep -q '^status: running$' || fail "show does not see the run"
kill -TERM $pid
status=0
wait $pid || status=$?
[ $status -eq 130 ] || fail "an interrupted run ended with status $status"
grep -q "stopped: everything finished is in" "$work/t/err" || fail "no word of the interruption: $(cat "$work/t/err")"
"$genet" show "$work/t/p.db" | grep -q '^status: interrupted$' || fail "show does not say interrupted"
"$genet" run "$work/t/p.toml" > "$work/t/out" 2>/dev/null || fail "the interrupted study does not go on"
study "$work/u" 80
"$genet" run "$work/u/p.toml" -j 2 > "$work/u/out" 2>/dev/null || fail "the uninterrupted long study failed"
results "$work/t/p.db" | cmp -s - "$(results "$work/u/p.db" > "$work/u/csv"; echo "$work/u/csv")" ||
  fail "the interrupted and resumed study differs from the uninterrupted one"
cmp -s "$work/t/out" "$work/u/out" || fail "the interrupted and resumed study ended differently"

# A second SIGTERM (as a second Ctrl-C) ends the running evaluations: they
# are not recorded, and run when the study goes on, which then ends as the
# uninterrupted study did.
study "$work/v"
: > "$work/v/log"
STANDIN_SECONDS=60 STANDIN_LOG="$work/v/log" "$genet" run "$work/v/p.toml" -j 2 > /dev/null 2> "$work/v/err" &
pid=$!
n=0
until [ "$(wc -l < "$work/v/log")" -ge 2 ]; do
  n=$((n + 1))
  [ $n -le 600 ] || fail "the study to end twice never got going"
  sleep 0.05
done
kill -TERM $pid
sleep 0.2
kill -TERM $pid
status=0
wait $pid || status=$?
[ $status -eq 130 ] || fail "a run ended by a second SIGTERM: status $status"
grep -q "ending the running evaluations" "$work/v/err" || fail "no word of ending them: $(cat "$work/v/err")"
[ "$("$genet" show --csv "$work/v/p.db" | wc -l)" -eq 1 ] || fail "evaluations ended by the user were recorded"
"$genet" run "$work/v/p.toml" -j 3 > "$work/v/out" 2> /dev/null || fail "the study ended twice does not go on"
results "$work/v/p.db" | cmp -s - "$work/j1/csv" || fail "the study ended twice differs from the uninterrupted one"

# on_failure = "stop": the first failure ends the run (status 1), recorded;
# the failure is tried again when the study goes on (and fails again here).
study "$work/s"
sed -i 's/^kill_grace = 0.5$/kill_grace = 0.5\non_failure = "stop"/' "$work/s/p.toml"
for attempt in 1 2; do
  status=0
  "$genet" run "$work/s/p.toml" -j 2 > /dev/null 2> "$work/s/err" || status=$?
  [ $status -eq 1 ] || fail "on_failure = stop: status $status"
  grep -q 'the study stops on a failed evaluation (evaluator.on_failure = "stop")' "$work/s/err" ||
    fail "on_failure = stop: $(cat "$work/s/err")"
  "$genet" show "$work/s/p.db" | grep -q '^status: stopped$' || fail "show does not say stopped"
  "$genet" show --csv "$work/s/p.db" | grep -q ',failed,' || fail "the failure that stopped the study is not recorded"
done

# show --json, check, and the exit statuses of mistakes.
"$genet" show --json "$work/j1/p.db" | python3 -c '
import json, sys
s = json.load(sys.stdin)
assert s["status"].startswith("finished"), s["status"]
assert s["evaluations"] >= 60 and set(s["best"]["x"]) == {"x", "y", "n"}, s
assert s["failed"].get("timeout", 0) > 0, s
' || fail "show --json"
"$genet" check "$work/j1/p.toml" > "$work/check" || fail "check failed: $(cat "$work/check")"
grep -q '^GENET_VAR_n=3$' "$work/check" || grep -q '^  GENET_VAR_n=3$' "$work/check" || fail "check does not show the environment"
grep -q '^result: objective = ' "$work/check" || fail "check does not show the result"
status=0; "$genet" run "$work/nothing.toml" 2> "$work/e" || status=$?
[ $status -eq 2 ] || fail "a missing problem file: status $status"
status=0; "$genet" run --jobs 0 "$work/j1/p.toml" 2> "$work/e" || status=$?
[ $status -eq 2 ] || fail "-j 0: status $status"
status=0; "$genet" show "$work/j1/p.toml" 2> "$work/e" || status=$?
[ $status -eq 2 ] || fail "show of a problem file: status $status"
grep -q "not a study" "$work/e" || fail "show of a problem file: $(cat "$work/e")"
# A study refuses another problem.
sed -i 's/seed = 3/seed = 4/' "$work/j1/p.toml"
status=0; "$genet" run "$work/j1/p.toml" 2> "$work/e" || status=$?
[ $status -eq 2 ] || fail "another problem on a study: status $status"
grep -q "made from a different problem (its seed differ" "$work/e" || fail "another problem: $(cat "$work/e")"
echo "cli run_test: ok ($sessions runs of the killed study)"
