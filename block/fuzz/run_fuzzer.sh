#!/usr/bin/env bash
# Runs the block fuzzer for a bounded time and fails on any finding.
#   block/fuzz/run_fuzzer.sh FUZZER [SECONDS]     (default 60 s)
# New coverage goes to build/fuzz/corpus (kept between local runs); an input
# that fails a check is written to block/fuzz/regressions/, where the test
# suite replays it from then on: commit it together with the fix.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."

fuzzer=${1:?usage: block/fuzz/run_fuzzer.sh FUZZER [SECONDS]}
seconds=${2:-60}
work=build/fuzz/corpus
log=build/fuzz/fuzz.log
regressions=block/fuzz/regressions
mkdir -p "$work" "$regressions"

# Half the cores, at most 8, as parallel fuzzing processes.
cores=$(nproc 2>/dev/null || echo 2)
jobs=$(( cores / 2 ))
(( jobs < 1 )) && jobs=1
(( jobs > 8 )) && jobs=8

existing=$(mktemp)
trap 'rm -f "$existing"' EXIT
ls "$regressions" >"$existing"
echo "Fuzzing the block for ${seconds} s with ${jobs} processes (log: $log)"
status=0
"$fuzzer" -fork="$jobs" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$regressions/" "$work" block/fuzz/corpus "$regressions" >"$log" 2>&1 ||
  status=$?

# Executions so far, from the last progress line of the main process.
runs=$(grep -oE '^#[0-9]+: ' "$log" | tail -1 | tr -dc '0-9')
# Inputs that failed: the parallel processes often hit one fault many times,
# so only the smallest new input is kept as the regression case.
mapfile -t found < <(ls "$regressions" | grep -vxF -f "$existing" || true)
if (( status != 0 || ${#found[@]} > 0 )); then
  grep -E 'block check failed|runtime error|ERROR: ' "$log" | head -5 >&2 || true
  if (( ${#found[@]} > 0 )); then
    keep=$(cd "$regressions" && ls -S -r "${found[@]}" | head -1)
    for f in "${found[@]}"; do [ "$f" = "$keep" ] || rm -f "$regressions/$f"; done
    echo "FUZZER FINDING after ${runs:-?} executions (${#found[@]} failing inputs);" \
      "kept the smallest as $regressions/$keep" >&2
    echo "Replay it with: build/ci/block/fuzz/block_fuzz_replay $regressions/$keep" >&2
  else
    echo "FUZZER FAILED (exit $status) after ${runs:-?} executions; see $log" >&2
  fi
  exit 1
fi
echo "Fuzzer: ${runs:-?} executions in ${seconds} s, no finding"
