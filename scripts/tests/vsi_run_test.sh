#!/usr/bin/env bash
# ./vsi run from a folder outside the repository: a scenario given by a
# relative path is read from the caller's folder, and the outputs, named or
# the default run's out/vsibench.*, land there (in a folder whose name has a
# space). The script's build of the preset has nothing to do here.
#   vsi_run_test.sh REPO PRESET
set -euo pipefail
repo=$1
preset=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
caller="$work/a caller"
mkdir -p "$caller/sub"
cd "$caller"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

printf 'events = []\n[run]\nduration = 0.005\n' >rel.toml
VSI_PRESET=$preset "$repo/vsi" run --scenario rel.toml --json f.json --csv w.csv --no-report >stdout.txt 2>stderr.txt ||
  fail "./vsi run --scenario rel.toml exited with $?: $(cat stderr.txt)"
[ -s f.json ] && [ -s w.csv ] || fail "the outputs are not in the caller's folder: $(ls)"
[ ! -e "$repo/f.json" ] && [ ! -e "$repo/w.csv" ] || fail "outputs were written into the repository"
grep -q "\"duration\": 0.005," f.json || fail "the run did not take rel.toml's duration: $(cat f.json)"
grep -q '^scenario: rel.toml$' stdout.txt || fail "the summary does not name rel.toml: $(cat stdout.txt)"

cd sub
VSI_PRESET=$preset "$repo/vsi" run >/dev/null 2>stderr.txt || fail "./vsi run exited with $?: $(cat stderr.txt)"
for f in out/vsibench.csv out/vsibench.json out/vsibench.html; do
  [ -s "$f" ] || fail "the default run did not write $f in the caller's folder: $(ls -R)"
done
echo "PASS: ./vsi run reads and writes relative to the caller's folder"
