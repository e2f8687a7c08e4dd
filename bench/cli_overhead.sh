#!/bin/sh
# The genet command's own cost per evaluation (start the program, wait for
# it, read its results, record them, bookkeeping) with a program that does
# nothing: /bin/echo printing a fixed result. Runs 1000 evaluations at
# -j 1, 2 and 8 and prints the wall time per evaluation, and for comparison
# the time per start of the same program from a shell loop.
#   bench/cli_overhead.sh [path/to/genet] [evaluations]
set -eu
genet=${1:-build/release/cli/genet}
count=${2:-1000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for jobs in 1 2 8; do
  cat > "$work/p$jobs.toml" <<TOML
[[variables]]
name = "x"
lower = 0
upper = 1
[[variables]]
name = "y"
lower = 0
upper = 1
[evaluator]
command = ["/bin/echo", "{\"objective\": 1.5}"]
[search]
NPOP = 20
NPOP2 = 20
[run]
max_evaluations = $count
TOML
  start=$(date +%s.%N)
  "$genet" run "$work/p$jobs.toml" -j $jobs > /dev/null 2>&1
  end=$(date +%s.%N)
  n=$("$genet" show --csv "$work/p$jobs.db" | tail -n +2 | wc -l)
  echo "$jobs $n $start $end" | awk '{ printf "-j %d: %d evaluations in %.2f s, %.2f ms per evaluation\n", $1, $2, $4 - $3, ($4 - $3) * 1000 / $2 }'
done
start=$(date +%s.%N)
i=0
while [ $i -lt "$count" ]; do /bin/echo '{"objective": 1.5}' > /dev/null; i=$((i + 1)); done
end=$(date +%s.%N)
echo "$count $start $end" | awk '{ printf "a shell loop starting /bin/echo: %.2f ms per start\n", ($3 - $2) * 1000 / $1 }'
