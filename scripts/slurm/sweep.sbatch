#!/usr/bin/env bash
# One shard of a vsibench sweep per task of a Slurm job array:
#
#   sbatch --array=0-(N-1) scripts/slurm/sweep.sbatch FILE DIR
#   vsibench sweep-merge DIR --out RESULTS      # once every task has finished
#
# Task K of the N tasks runs `vsibench sweep FILE --shard K/N --out DIR` and
# writes DIR/part-K-of-N.json; DIR must be on a file system every node sees.
# The array must be contiguous (no step, no % limit is fine): N is the task
# count and K counts from the lowest task id. vsibench is taken from
# $VSIBENCH, else from PATH; each task uses the CPUs Slurm gave it
# (--cpus-per-task), one worker per CPU.
#SBATCH --job-name=vsi-sweep
#SBATCH --output=vsi-sweep-%A_%a.out
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: sbatch --array=0-(N-1) $0 SWEEP_FILE OUT_DIR" >&2
  exit 2
fi
file=$1
dir=$2
: "${SLURM_ARRAY_TASK_ID:?submit this script as a job array: sbatch --array=0-(N-1) ...}"
n=${SLURM_ARRAY_TASK_COUNT:?}
k=$((SLURM_ARRAY_TASK_ID - ${SLURM_ARRAY_TASK_MIN:-0}))
if [ "$((SLURM_ARRAY_TASK_MAX - SLURM_ARRAY_TASK_MIN + 1))" -ne "$n" ]; then
  echo "sweep.sbatch: the array ${SLURM_ARRAY_TASK_MIN}-${SLURM_ARRAY_TASK_MAX} has gaps; use --array=0-$((n - 1))" >&2
  exit 2
fi
jobs=${SLURM_CPUS_PER_TASK:-${SLURM_CPUS_ON_NODE:-1}}
mkdir -p "$dir"
echo "sweep.sbatch: shard $k/$n of $file on $(hostname -s), $jobs workers"
exec "${VSIBENCH:-vsibench}" sweep "$file" --shard "$k/$n" --jobs "$jobs" --out "$dir"
