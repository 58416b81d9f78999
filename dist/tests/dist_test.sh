#!/usr/bin/env bash
# Makes the release bundle of this build in a scratch folder and loads every
# binary in it from there: vsibench (its version, a run on the library
# beside it, a run of each FMU), the IEEE/CIGRE model through its host
# against the bundle's simuser library, and under Wine the two DLLs the same
# way and each FMU's Windows binary through the FMI test importer. Checks
# that every binary carries the build's version and that the archive holds
# the folder. Exit 77 (skipped) outside CI when MinGW-w64 or Wine is
# missing; under CI that is a failure. Environment: dist/tests/CMakeLists.txt.
set -euo pipefail
: "${VSI_CMAKE:?}" "${VSI_MANIFEST:?}" "${VSI_MAKE_BUNDLE:?}" "${VSI_VERSION:?}" "${VSI_CIGRE_HOST:?}"
: "${VSI_WINDOWS_BUILD:?}" "${VSI_WINEPREFIX:?}" "${VSI_WORK_DIR:?}" "${VSI_SOURCE_DIR:?}" "${VSI_BUILD_DIR:?}"

fail() {
  echo "FAILED: $*" >&2
  exit 1
}
skip() {
  [ -n "${CI:-}" ] && fail "$1, and CI must test the release bundle (scripts/deps.sh windows)"
  echo "SKIPPED: $1 (install it with: scripts/deps.sh windows)"
  exit 77
}

win_cigre_host=$VSI_WINDOWS_BUILD/ieee_cigre/tests/vsi_cigre_host.exe
win_importer=$VSI_WINDOWS_BUILD/fmu/tests/windows/vsi_fmu_importer.exe
command -v x86_64-w64-mingw32-g++ >/dev/null || skip "MinGW-w64 is missing"
[ -f "$win_cigre_host" ] && [ -f "$win_importer" ] || skip "the Windows build (windows_build) has no hosts"
wine=$(command -v wine || command -v wine64 || true)
[ -z "$wine" ] && [ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64
[ -n "$wine" ] || skip "Wine is missing"
[ -f "$VSI_WINEPREFIX/vsi-prefix-ready" ] || fail "no Wine prefix in $VSI_WINEPREFIX; see the wine_prefix test"
export WINEPREFIX=$VSI_WINEPREFIX WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
winpath() {
  local p
  p=$(realpath -m "$1")
  echo "Z:${p//\//\\}"
}

out=$VSI_WORK_DIR/dist_test
rm -rf "$out"
mkdir -p "$out"
"$VSI_CMAKE" -DMANIFEST="$VSI_MANIFEST" -DOUT="$out" -P "$VSI_MAKE_BUNDLE" >"$out/make.log" 2>&1 ||
  fail "making the bundle: $(cat "$out/make.log")"
name=vsi-servo-$VSI_VERSION
b=$out/$name
[ -d "$b" ] && [ -f "$out/$name.tar.gz" ] || fail "no $b or $name.tar.gz"
ls "$out" | grep -q partial && fail "a partial file was left: $(ls -a "$out")"

# The folder holds exactly the deliverables, the README and the licences.
expected="README.txt docs examples firmware libvsi_servo.so libvsi_servo_ieee_cigre.so licenses netlists vsi-studio.html vsi_servo-fmi2.fmu vsi_servo.dll vsi_servo.fmu vsi_servo_ieee_cigre.dll vsibench"
actual=$(cd "$b" && ls | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')
[ "$actual" = "$(echo "$expected" | tr ' ' '\n' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')" ] ||
  fail "the bundle holds: $actual"
[ -x "$b/vsibench" ] || fail "vsibench in the bundle is not executable"
grep -q "id=\"worker-source\"" "$b/vsi-studio.html" || fail "vsi-studio.html in the bundle is not the studio page"
[ -f "$b/docs/block.md" ] && [ -f "$b/docs/fmu.md" ] && [ ! -e "$b/docs/architecture.md" ] ||
  fail "the bundle's docs/ holds: $(ls "$b/docs")"

# The archive is the folder, byte for byte.
mkdir "$out/unpacked"
(cd "$out/unpacked" && "$VSI_CMAKE" -E tar xzf "../$name.tar.gz")
diff -r "$b" "$out/unpacked/$name" >/dev/null || fail "$name.tar.gz differs from the folder"

# One version everywhere.
for f in libvsi_servo.so vsi_servo.dll libvsi_servo_ieee_cigre.so vsi_servo_ieee_cigre.dll vsibench; do
  grep -aq "vsi-servo $VSI_VERSION" "$b/$f" || fail "$f does not carry vsi-servo $VSI_VERSION"
done
[ "$("$b/vsibench" --version)" = "vsibench $VSI_VERSION" ] || fail "vsibench --version: $("$b/vsibench" --version)"
for fmu in vsi_servo vsi_servo-fmi2; do
  mkdir -p "$out/$fmu"
  (cd "$out/$fmu" && "$VSI_CMAKE" -E tar xf "$b/$fmu.fmu")
  grep -q " version=\"$VSI_VERSION\"" "$out/$fmu/modelDescription.xml" ||
    fail "$fmu.fmu's modelDescription.xml does not declare version $VSI_VERSION"
  for bin in "$out/$fmu"/binaries/*/vsi_servo.*; do
    grep -aq "vsi-servo $VSI_VERSION" "$bin" || fail "$fmu.fmu's $bin does not carry vsi-servo $VSI_VERSION"
  done
done

# vsibench from the bundle, on the library beside it and on each FMU.
cd "$out"
printf 'events = []\n[run]\nduration = 0.002\n' >short.toml
"$b/vsibench" --scenario short.toml --json lib.json --no-report >/dev/null 2>run.err ||
  fail "vsibench from the bundle: $(cat run.err)"
grep -q "\"library\": \"$b/libvsi_servo.so\"" lib.json || fail "vsibench did not take the library beside it: $(grep library lib.json)"
for fmu in vsi_servo vsi_servo-fmi2; do
  "$b/vsibench" --fmu "$b/$fmu.fmu" --scenario short.toml --json "$fmu.json" --no-report >/dev/null 2>run.err ||
    fail "vsibench --fmu $fmu.fmu: $(cat run.err)"
done

# The IEEE/CIGRE model against the bundle's simuser library, on Linux and
# under Wine.

"$VSI_CIGRE_HOST" --check closed-loop "$b/libvsi_servo_ieee_cigre.so" "$b/libvsi_servo.so" \
  >linux_cigre.log 2>&1 || fail "libvsi_servo_ieee_cigre.so: $(cat linux_cigre.log)"
"$wine" "$win_cigre_host" --check closed-loop "$(winpath "$b/vsi_servo_ieee_cigre.dll")" \
  "$(winpath "$b/vsi_servo.dll")" </dev/null >wine_cigre.log 2>&1 ||
  fail "vsi_servo_ieee_cigre.dll and vsi_servo.dll under Wine: $(tr -d '\r' <wine_cigre.log)"

# Each FMU's Windows binary under Wine.
"$wine" "$win_importer" 3 "$(winpath "$out/vsi_servo/binaries/x86_64-windows/vsi_servo.dll")" </dev/null \
  >wine_fmi3.log 2>&1 || fail "vsi_servo.fmu's DLL under Wine: $(tr -d '\r' <wine_fmi3.log)"
"$wine" "$win_importer" 2 "$(winpath "$out/vsi_servo-fmi2/binaries/win64/vsi_servo.dll")" </dev/null \
  >wine_fmi2.log 2>&1 || fail "vsi_servo-fmi2.fmu's DLL under Wine: $(tr -d '\r' <wine_fmi2.log)"

# The firmware and the counting plugin travel with the bundle: from a copy in
# another folder, vsibench finds them beside itself and runs both targets
# and their profile.
[ -f "$b/firmware/pil_m7.elf" ] && [ -f "$b/firmware/pil_m4.elf" ] &&
  [ -f "$b/firmware/profile/libvsi_count_calls.so" ] || fail "the bundle's firmware/ holds: $(ls -R "$b/firmware")"
grep -aq "vsi-servo $VSI_VERSION" "$b/firmware/pil_m7.elf" || fail "pil_m7.elf does not carry vsi-servo $VSI_VERSION"
for f in netlists/default.cir netlists/rectifier.cir examples/rectifier.toml examples/lc_grid.toml examples/my.toml; do
  [ -f "$b/$f" ] || fail "the bundle has no $f"
done
! grep -aq "$VSI_SOURCE_DIR" "$b/vsibench" || fail "vsibench holds a path of the source or build tree: $(strings "$b/vsibench" | grep -F "$VSI_SOURCE_DIR" | head -3)"

# The bundle on its own: a copy in another folder, with the source and build
# trees out of reach (a private mount namespace lays an empty folder over
# them), runs every command of its README.txt from its own folder.
elsewhere=$(mktemp -d "${TMPDIR:-/tmp}/vsi-bundle.XXXXXX")
trap 'rm -rf "$elsewhere"' EXIT
c=$elsewhere/$name
cp -r "$b" "$c"
grep '^  \./vsibench ' "$c/README.txt" | sed 's/^  //' >"$elsewhere/commands.txt"
[ "$(wc -l <"$elsewhere/commands.txt")" -ge 5 ] || fail "README.txt lists $(wc -l <"$elsewhere/commands.txt") commands"
grep -q -- '--pil m7' "$elsewhere/commands.txt" && grep -q -- '--pil m4' "$elsewhere/commands.txt" &&
  grep -q 'pil-profile' "$elsewhere/commands.txt" && grep -q -- '--engine ngspice' "$elsewhere/commands.txt" ||
  fail "README.txt's commands lack --pil m7, --pil m4, pil-profile or an ngspice run: $(cat "$elsewhere/commands.txt")"
command -v qemu-system-arm >/dev/null || skip "QEMU is missing (scripts/deps.sh pil)"
command -v unshare >/dev/null || skip "unshare (util-linux) is missing"
cat >"$elsewhere/run_all.sh" <<'SCRIPT'
set -u
for tree in "$@"; do
  [ -d "$tree" ] || continue  # inside a tree hidden before it
  mount -t tmpfs none "$tree" || { echo "cannot hide $tree"; exit 1; }
done
cd "$BUNDLE" || exit 1
while IFS= read -r line; do
  echo "+ $line"
  bash -c "$line" >>"$LOGS/commands.out" 2>"$LOGS/command.err" || {
    echo "FAILED ($?): $line"
    cat "$LOGS/command.err"
    exit 1
  }
  grep -F "$HIDDEN" "$LOGS/command.err" "$LOGS/commands.out" && { echo "a hidden tree's path printed by: $line"; exit 1; }
done <"$LOGS/commands.txt"
exit 0
SCRIPT
BUNDLE=$c LOGS=$elsewhere HIDDEN=$VSI_SOURCE_DIR unshare -rm bash "$elsewhere/run_all.sh" "$VSI_BUILD_DIR" "$VSI_SOURCE_DIR" \
  >"$out/bundle_commands.log" 2>&1 || fail "a README.txt command from a copy of the bundle: $(cat "$out/bundle_commands.log")"

echo "PASS: $name: $(cd "$b" && ls | tr '\n' ' ')loaded from $b"
