#!/usr/bin/env bash
# A sharded sweep run for real as a Slurm job array on a private single-node
# cluster, merged, and compared byte for byte with the same sweep run here.
#
#   slurm_test.sh VSIBENCH SWEEP_SBATCH SWEEP_FILE WORK_DIR DEPS_SH
#
# The cluster lives in WORK_DIR (configuration, state, sockets, logs): munged
# on a private socket, slurmctld and slurmd as root on loopback ports. The
# daemons are stopped by their PIDs whatever happens. Exit codes: 0 passed,
# 1 failed, 77 Slurm is not installed and cannot be (a failure under CI=1).
set -uo pipefail
vsibench=$1 sbatch_script=$2 sweep_file=$3 work=$4 deps=$5
shards=4

skip() {
  if [ -n "${CI:-}" ]; then
    echo "slurm_test: $1" >&2
    exit 1
  fi
  echo "slurm_test: $1; skipped"
  exit 77
}
fail() {
  echo "slurm_test: FAIL: $1" >&2
  for log in "$work"/log/*.log; do
    [ -f "$log" ] && { echo "---- $log (last lines)" >&2; tail -n 15 "$log" >&2; }
  done
  exit 1
}

have_slurm() { command -v slurmctld && command -v slurmd && command -v sbatch && command -v munged; } >/dev/null 2>&1
if ! have_slurm; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "slurm_test: installing slurm-wlm and munge (scripts/deps.sh slurm)"
    "$deps" slurm >/dev/null 2>&1 || true
  fi
  have_slurm || skip "Slurm (slurm-wlm, munge) is not installed and cannot be installed here"
fi
[ "$(id -u)" -eq 0 ] || skip "slurmd has to run as root to start jobs"

pids=()
names=()
stop_daemons() {
  [ ${#pids[@]} -gt 0 ] || return 0
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
  local stopped=""
  for i in "${!pids[@]}"; do
    p=${pids[$i]}
    for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$p" 2>/dev/null; then
      kill -KILL "$p" 2>/dev/null
      stopped+=" ${names[$i]} $p (SIGKILL)"
    else
      stopped+=" ${names[$i]} $p"
    fi
    wait "$p" 2>/dev/null
  done
  echo "slurm_test: daemons stopped:$stopped"
}
trap stop_daemons EXIT
trap 'exit 1' INT TERM

rm -rf "$work"
mkdir -p "$work"/{etc,run,state,spool,log,out} || fail "cannot make $work"
chmod 0755 "$work/run"
host=$(hostname -s)

# A loopback port nothing listens on, for each daemon.
free_port() {
  local port
  for _ in $(seq 100); do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  return 1
}
ctld_port=$(free_port) || fail "no free port"
slurmd_port=$ctld_port
while [ "$slurmd_port" = "$ctld_port" ]; do slurmd_port=$(free_port) || fail "no free port"; done

# munge: a 1024-bit key readable only by its owner, a private socket.
head -c 128 /dev/urandom >"$work/etc/munge.key" && chmod 0600 "$work/etc/munge.key"
munge_socket="$work/run/munge.sock"
munged --foreground --force --key-file="$work/etc/munge.key" --socket="$munge_socket" \
  --pid-file="$work/run/munged.pid" --log-file="$work/log/munged.log" \
  --seed-file="$work/state/munged.seed" >/dev/null 2>&1 &
pids+=($!) names+=(munged)
for _ in $(seq 300); do [ -S "$munge_socket" ] && break; sleep 0.1; done
[ -S "$munge_socket" ] || fail "munged did not open its socket"

export SLURM_CONF="$work/etc/slurm.conf"
cat >"$SLURM_CONF" <<CONF
ClusterName=vsisweep
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$munge_socket
CommunicationParameters=NoCtldInAddrAny,NoInAddrAny
SlurmdParameters=config_overrides
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/run/slurmctld.pid
SlurmdPidFile=$work/run/slurmd.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info
NodeName=$host NodeAddr=127.0.0.1 CPUs=8 State=UNKNOWN
PartitionName=sweep Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF

slurmctld -D -c -f "$SLURM_CONF" >/dev/null 2>&1 &
pids+=($!) names+=(slurmctld)
slurmd -D -f "$SLURM_CONF" >/dev/null 2>&1 &
pids+=($!) names+=(slurmd)
echo "slurm_test: daemons started in $work: munged ${pids[0]}, slurmctld ${pids[1]}, slurmd ${pids[2]}"

# Runs the command every 0.2 s until it succeeds, for LIMIT seconds of wall time at most,
# however long each try takes; fails at once, with the daemons' logs, when a daemon has ended.
poll() {
  local limit=$1
  shift
  local deadline=$((SECONDS + limit))
  while [ "$SECONDS" -lt "$deadline" ]; do
    for i in "${!pids[@]}"; do
      kill -0 "${pids[$i]}" 2>/dev/null || fail "${names[$i]} ${pids[$i]} has ended"
    done
    "$@" && return 0
    sleep 0.2
  done
  return 1
}
# A client asks the controller with a limit of its own: one that does not answer is waited
# for again by poll, not for ever.
ask() { timeout 20 "$@" 2>/dev/null; }

# The node comes up once slurmd has registered with slurmctld (waited for 120 s).
state=""
node_up() {
  state=$(ask sinfo -h -n "$host" -o %t)
  case "$state" in idle*|mix*|alloc*) return 0 ;; esac
  return 1
}
poll 120 node_up || fail "the node did not come up in 120 s (sinfo: ${state:-no answer})"
echo "slurm_test: cluster up: node $host, slurmctld on 127.0.0.1:$ctld_port, slurmd on 127.0.0.1:$slurmd_port"

export VSIBENCH="$vsibench"
# Whether every task of $job has ended, with the states seen in $states.
array_done() {
  local pending
  states=$(ask scontrol -o show job "$job" | grep -o 'JobState=[A-Z_]*' | sort | uniq -c | tr -s ' ')
  pending=$(ask scontrol -o show job "$job" | grep -c -E 'JobState=(PENDING|CONFIGURING|RUNNING|COMPLETING)')
  [ -n "$states" ] && [ "$pending" -eq 0 ]
}
# Submits the job array (sbatch's array option and the script's arguments) and waits until
# every task has ended, all of them completed.
submit() {
  local array=$1
  shift
  local started
  started=$(date +%s%N)
  job=$(cd "$work/out" && sbatch --parsable --array="$array" --cpus-per-task=2 \
    --output="$work/log/task-%a.log" "$sbatch_script" "$sweep_file" "$work/parts" "$@") ||
    fail "sbatch refused the job array"
  echo "slurm_test: submitted job array $job: sbatch --array=$array --cpus-per-task=2 $(basename "$sbatch_script") $(basename "$sweep_file") parts $*"
  # Every task done: polled every 0.2 s (sbatch --wait polls far more slowly), for 120 s.
  local tasks done_tasks
  states=""
  poll 120 array_done || fail "job array $job did not finish in 120 s (states:${states:- no answer})"
  tasks=$(ask scontrol -o show job "$job" | grep -c 'JobState=')
  done_tasks=$(ask scontrol -o show job "$job" | grep -c 'JobState=COMPLETED ')
  [ "$done_tasks" -eq "$tasks" ] || fail "job array $job: $done_tasks of $tasks tasks completed (states:$states)"
  echo "slurm_test: job array $job of $tasks tasks finished in $((($(date +%s%N) - started) / 1000000)) ms"
}
merge_and_compare() {
  rm -rf "$work/merged"
  "$vsibench" sweep-merge "$work/parts" --out "$work/merged" | sed 's/^/  merge: /'
  [ "${PIPESTATUS[0]}" -eq 0 ] || fail "sweep-merge failed"
  for f in results.csv results.json sweep.html results.mat; do
    cmp "$work/merged/$f" "$work/local/$f" || fail "$f of the merged job array differs from the local sweep ($1)"
  done
}

"$vsibench" sweep "$sweep_file" --out "$work/local" >/dev/null || fail "the local sweep failed"
submit "0-$((shards - 1))"
for k in $(seq 0 $((shards - 1))); do
  [ -f "$work/parts/part-$k-of-$shards.json" ] || fail "task $k wrote no part"
  sed 's/^/  task: /' "$work/log/task-$k.log"
done
merge_and_compare "the first submission"
echo "slurm_test: merged results of $shards Slurm tasks are byte for byte the local sweep's"

# A lost part and a stopped one (its finished runs kept in its rows file) and the whole array
# submitted again, two tasks at a time: the tasks whose part exists end at once, the stopped
# one continues, the lost one runs again.
lost=part-1-of-$shards.json stopped=part-2-of-$shards.json
rm "$work/parts/$lost"
head -n 2 "$work/parts/$stopped" >"$work/parts/$stopped.partial"
rm "$work/parts/$stopped"
submit "0-$((shards - 1))%2"
for k in 0 3; do
  grep -q "is done already" "$work/log/task-$k.log" || fail "task $k ran again: $(cat "$work/log/task-$k.log")"
done
grep -q "continuing from" "$work/log/task-2.log" || fail "task 2 did not continue: $(cat "$work/log/task-2.log")"
merge_and_compare "the throttled resubmission"
# Just one shard, by its index, of an array that is not the whole.
rm "$work/parts/$lost"
submit "1" "$shards"
merge_and_compare "a resubmission of shard 1 alone"
echo "slurm_test: resubmitted arrays finish only what is missing, byte for byte the local sweep's"
