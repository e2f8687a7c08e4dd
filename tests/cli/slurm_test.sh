#!/bin/sh
# The Slurm launcher of the genet command on a real one-node cluster started
# here: munged, slurmctld and slurmd from Debian's packages (slurm-wlm,
# munge) on this machine, with a configuration of their own in a temporary
# directory, stopped at the end. The example study (examples/cli_study) runs
# with --launcher slurm, each evaluation a job of its own (srun outside an
# allocation) and as steps of one allocation (srun inside salloc); both must
# record the same evaluations as a local run.
#
# Exits 77 (skipped, with the reason) only when the cluster cannot start:
# not root, the programs missing, or the daemons not coming up.
#   slurm_test.sh path/to/genet path/to/examples/cli_study
set -u
genet=$1
example=$2
skip() { echo "cli slurm_test: skipped: $*"; exit 77; }
fail() { echo "cli slurm_test: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "the daemons run as root here (id -u is $(id -u))"
for p in munged mungekey slurmctld slurmd srun salloc sinfo; do
  command -v "$p" > /dev/null 2>&1 || [ -x "/usr/sbin/$p" ] || skip "$p is not installed (Debian: slurm-wlm munge)"
done
PATH=$PATH:/usr/sbin

work=$(mktemp -d)
stop() {
  pids=""
  for f in "$work/slurmd.pid" "$work/slurmctld.pid" "$work/munge/pid"; do
    [ -s "$f" ] && pids="$pids $(cat "$f")"
  done
  for p in $pids; do kill "$p" 2> /dev/null; done
  # SIGKILL what has not ended after 5 s.
  n=0
  while [ $n -lt 50 ]; do
    alive=""
    for p in $pids; do kill -0 "$p" 2> /dev/null && alive="$alive $p"; done
    [ -n "$alive" ] || break
    sleep 0.1
    n=$((n + 1))
  done
  for p in $alive; do kill -KILL "$p" 2> /dev/null; done
  rm -rf "$work"
}
trap stop EXIT

# Ports of its own: a cluster already on this machine is left alone.
port=$((20000 + $$ % 20000))
host=$(hostname -s)
# More CPUs than the machine has (config_overrides): a step that ends late
# after a timeout never makes the next one wait for a free CPU.
cpus=8
mkdir -p "$work/munge" "$work/state" "$work/spool"
mungekey --create --keyfile="$work/munge/key" --force > /dev/null 2>&1 || skip "mungekey --create failed"
chmod 600 "$work/munge/key"
munged --key-file="$work/munge/key" --socket="$work/munge/sock" --pid-file="$work/munge/pid" \
  --log-file="$work/munge/log" --seed-file="$work/munge/seed" --force 2> "$work/munged.err" ||
  skip "munged does not start: $(cat "$work/munged.err")"
cat > "$work/slurm.conf" <<CONF
ClusterName=genettest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge/sock
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/pgid
TaskPlugin=task/none
SwitchType=switch/none
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
JobCompType=jobcomp/none
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
SlurmdParameters=config_overrides
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=500 State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF="$work/slurm.conf"
slurmctld -f "$SLURM_CONF" 2> "$work/ctld.err" || skip "slurmctld does not start: $(cat "$work/ctld.err")"
slurmd -f "$SLURM_CONF" 2> "$work/d.err" || skip "slurmd does not start: $(cat "$work/d.err")"
n=0
until sinfo -h -o %T 2> /dev/null | grep -q '^idle'; do
  n=$((n + 1))
  [ $n -le 60 ] || skip "the node does not become idle: $(sinfo 2>&1 | tail -2); $(tail -3 "$work/slurmctld.log" 2>&1)"
  sleep 0.5
done
echo "cli slurm_test: a one-node cluster is up ($host, $cpus CPUs)"

# The example study, shortened, three times.
for run in local job steps; do
  mkdir "$work/$run"
  cp "$example/study.toml" "$example/simulate.sh" "$work/$run/"
  # Under Slurm a timeout also counts the time a job waits to start.
  sed -i 's/^max_evaluations = .*/max_evaluations = 40/; s/^timeout = .*/timeout = 5.0/' "$work/$run/study.toml"
done
export SIM_SECONDS=0.01
"$genet" run "$work/local/study.toml" -j 2 > "$work/local/out" 2> "$work/local/err" || fail "local run: $(cat "$work/local/err")"
"$genet" run "$work/job/study.toml" -j 2 --launcher slurm > "$work/job/out" 2> "$work/job/err" ||
  fail "srun outside an allocation: $(cat "$work/job/err")"
salloc --quiet -n 4 "$genet" run "$work/steps/study.toml" -j 2 --launcher slurm > "$work/steps/out" 2> "$work/steps/err" ||
  fail "srun inside an allocation: $(cat "$work/steps/err")"
"$genet" show --csv "$work/local/fin.db" | cut -d, -f1-3,5-9 > "$work/local/csv"
for run in job steps; do
  "$genet" show --csv "$work/$run/fin.db" | cut -d, -f1-3,5-9 | cmp -s - "$work/local/csv" ||
    fail "--launcher slurm ($run) recorded other evaluations than the local run: $("$genet" show --csv "$work/$run/fin.db" | cut -d, -f1-3,5-9 | diff - "$work/local/csv" | head -5)"
  cmp -s "$work/$run/out" "$work/local/out" || fail "--launcher slurm ($run) ended differently"
done
# (The failure's kind is left out: srun reports a program's crash as its own
# exit status.)
# The evaluations did run under Slurm: each saw a job id.
grep -q . "$work/job/fin.runs/1/stdout.txt" || fail "no output from a Slurm job"
echo "cli slurm_test: ok"
