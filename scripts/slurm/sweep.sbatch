#!/usr/bin/env bash
# One shard of a vsibench sweep per task of a Slurm job array:
#
#   sbatch --array=0-499%50 scripts/slurm/sweep.sbatch FILE DIR     # 500 shards, 50 at a time
#   vsibench sweep-merge DIR --out RESULTS                           # once every task has ended
#
# Task K runs `vsibench sweep FILE --shard K/N --out DIR` and writes DIR/part-K-of-N.json; DIR
# must be on a file system every node sees. N is the array's task count, or the third argument
# when the array is not the whole run of shards (a resubmission of some of them):
#
#   sbatch --array=0-499%50 sweep.sbatch FILE DIR        # again: only what is missing runs
#   sbatch --array=17,230 sweep.sbatch FILE DIR 500      # just shards 17 and 230 of 500
#
# A task whose part exists has nothing to do and ends at once; one that was stopped (scancel,
# a time limit, a preemption: Slurm sends SIGTERM first) left its finished runs in
# DIR/part-K-of-N.json.partial and continues from them. With --requeue (below), a preempted
# task is requeued by Slurm and continues so by itself. The `%50` throttle keeps at most 50
# tasks running at once. vsibench is taken from $VSIBENCH, else from PATH; each task uses the
# CPUs Slurm gave it (--cpus-per-task), one worker per CPU.
#SBATCH --job-name=vsi-sweep
#SBATCH --output=vsi-sweep-%A_%a.out
#SBATCH --requeue
set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: sbatch --array=0-(N-1)[%M] $0 SWEEP_FILE OUT_DIR [N]" >&2
  exit 2
fi
file=$1
dir=$2
: "${SLURM_ARRAY_TASK_ID:?submit this script as a job array: sbatch --array=0-(N-1) ...}"
if [ $# -eq 3 ]; then
  n=$3
  k=$SLURM_ARRAY_TASK_ID
else
  n=${SLURM_ARRAY_TASK_COUNT:?}
  k=$((SLURM_ARRAY_TASK_ID - ${SLURM_ARRAY_TASK_MIN:-0}))
  if [ "$((SLURM_ARRAY_TASK_MAX - SLURM_ARRAY_TASK_MIN + 1))" -ne "$n" ]; then
    echo "sweep.sbatch: the array ${SLURM_ARRAY_TASK_MIN}-${SLURM_ARRAY_TASK_MAX} has gaps; give the number of shards as the third argument" >&2
    exit 2
  fi
fi
if [ "$k" -lt 0 ] || [ "$k" -ge "$n" ]; then
  echo "sweep.sbatch: task $SLURM_ARRAY_TASK_ID is no shard of $n (0 to $((n - 1)))" >&2
  exit 2
fi
jobs=${SLURM_CPUS_PER_TASK:-${SLURM_CPUS_ON_NODE:-1}}
mkdir -p "$dir"
if [ -f "$dir/part-$k-of-$n.json" ]; then
  echo "sweep.sbatch: shard $k/$n of $file is done already ($dir/part-$k-of-$n.json)"
  exit 0
fi
echo "sweep.sbatch: shard $k/$n of $file on $(hostname -s), $jobs workers"
exec "${VSIBENCH:-vsibench}" sweep "$file" --shard "$k/$n" --jobs "$jobs" --out "$dir"
