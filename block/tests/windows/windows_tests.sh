#!/usr/bin/env bash
# Steps of the cross-build tests, run by CTest from the Linux build:
#   build           configure and build the windows-x64 preset inside this build tree
#   surface         the DLL's export and import tables, from objdump -p
#   prefix          create the Wine prefix of this build tree and start its server
#   stop            shut that Wine server down
#   equality        one long trace through the Linux library and through the DLL
#   reload | thread_attach | dllmain_reasons | second_thread
#                   the DLL's lifecycle under the Windows loader
#   designed        the DLL built with the design (-DVSI_BLOCK_GAINS) on the
#                   design's filter: the calls of the designed library's run
#                   through the designed DLL give the run's outputs bit for bit
# Exit code 77 means skipped: outside CI, a missing MinGW-w64 or Wine skips
# these tests with a message naming the packages; under CI it is a failure.
# The environment comes from block/tests/windows/CMakeLists.txt.
set -euo pipefail

step=${1:?usage: windows_tests.sh STEP}
: "${VSI_SOURCE_DIR:?}" "${VSI_WINDOWS_BUILD:?}" "${VSI_WINEPREFIX:?}" "${VSI_WORK_DIR:?}"

mingw=x86_64-w64-mingw32
dll=$VSI_WINDOWS_BUILD/block/vsi_servo.dll
win_host=$VSI_WINDOWS_BUILD/block/tests/windows/vsi_trace_host.exe
probe=$VSI_WINDOWS_BUILD/block/tests/windows/vsi_notify_probe.dll

in_ci() { [ -n "${CI:-}" ]; }

# unavailable WHAT PACKAGES: fail under CI, skip elsewhere.
unavailable() {
  if in_ci; then
    echo "FAILED: $1 is missing, and CI must run the Windows tests." \
      "scripts/deps.sh windows installs it (packages: $2)." >&2
    exit 1
  fi
  echo "SKIPPED: $1 is missing, so the Windows DLL is not tested." \
    "Install it with: sudo apt-get install $2 (./vsi test run as root installs it)."
  exit 77
}

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f s", b - a }'; }

find_wine() {
  wine=$(command -v wine || command -v wine64 || true)
  [ -z "$wine" ] && [ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64
  wineserver=$(command -v wineserver || true)
  [ -z "$wineserver" ] && [ -x /usr/lib/wine/wineserver ] && wineserver=/usr/lib/wine/wineserver
  if [ -z "$wine" ] || [ -z "$wineserver" ]; then
    unavailable "Wine (wine64)" "wine wine64"
  fi
  # A prefix of our own, no debug output, no windows, and no offer to
  # install Mono or Gecko, which a console program never needs.
  export WINEPREFIX=$VSI_WINEPREFIX WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
}

need_windows_build() {
  if [ ! -f "$dll" ] || [ ! -f "$win_host" ] || [ ! -f "$probe" ]; then
    command -v "$mingw-g++" >/dev/null || unavailable "MinGW-w64 ($mingw-g++)" "g++-mingw-w64-x86-64"
    fail "the Windows build has no $dll; see the windows_build test"
  fi
}

# Written once the prefix has run a program; the registry files themselves
# appear only when the server saves them.
ready_mark() { echo "$WINEPREFIX/vsi-prefix-ready"; }

need_prefix() {
  [ -f "$(ready_mark)" ] || fail "no Wine prefix in $WINEPREFIX; see the wine_prefix test"
}

# Windows path of a file on the Linux side (drive Z: is the root directory).
winpath() {
  local p
  p=$(realpath -m "$1")
  echo "Z:${p//\//\\}"
}

# run_wine_host OUT TRACE [OPTIONS...]: the Windows host under Wine.
run_wine_host() {
  local out=$1 trace=$2
  shift 2
  "$wine" "$win_host" "$@" "$(winpath "$dll")" "$(winpath "$trace")" "$(winpath "$out")" \
    </dev/null || fail "the Windows host failed under Wine (exit $?)"
}

# run_linux_host OUT TRACE [OPTIONS...]: the same host on the Linux library.
run_linux_host() {
  local out=$1 trace=$2
  shift 2
  "$VSI_LINUX_HOST" "$@" "$VSI_LINUX_LIBRARY" "$trace" "$out"
}

same_bits() {  # same_bits EXPECTED ACTUAL WHAT
  "$VSI_LINUX_HOST" --compare "$1" "$2" || fail "$3"
}

fresh_work_dir() {
  work=$VSI_WORK_DIR/$step
  rm -rf "$work"
  mkdir -p "$work"
}

# A short closed-loop trace for the lifecycle tests (many carrier periods,
# the soft start still running).
short_trace() {
  "$VSI_MAKE_TRACE" --calls 30000 "$VSI_LINUX_LIBRARY" "$work/trace.txt" >/dev/null
  run_linux_host "$work/expected.out" "$work/trace.txt"
}

# Checks the probe's count line: at least $2 thread attaches and detaches.
check_probe() {
  local line attach detach
  line=$(grep '^thread notifications seen by the probe:' "$1") ||
    fail "the host printed no probe counts"
  attach=$(sed -E 's/.*attach ([0-9]+).*/\1/' <<<"$line")
  detach=$(sed -E 's/.*detach ([0-9]+).*/\1/' <<<"$line")
  [ "$attach" -ge "$2" ] && [ "$detach" -ge "$2" ] ||
    fail "expected at least $2 thread attach and detach notifications"
}

case "$step" in
  build)
    command -v "$mingw-g++" >/dev/null || unavailable "MinGW-w64 ($mingw-g++)" "g++-mingw-w64-x86-64"
    start=$(now)
    cd "$VSI_SOURCE_DIR"
    # With the Linux build's design, if any, so the designed faces have their DLLs.
    cmake --preset windows-x64 -B "$VSI_WINDOWS_BUILD" -DVSI_WERROR="${VSI_WERROR:-OFF}" \
      -DVSI_BLOCK_GAINS="${VSI_BLOCK_GAINS_FILE:-}" >/dev/null
    cmake --build "$VSI_WINDOWS_BUILD" -j "$(nproc 2>/dev/null || echo 2)"
    echo "Windows build in $VSI_WINDOWS_BUILD: $(since "$start")"
    ;;

  surface)
    need_windows_build
    objdump=$mingw-objdump
    command -v "$objdump" >/dev/null || unavailable "$objdump" "binutils-mingw-w64-x86-64"
    table=$("$objdump" -p "$dll") || fail "$objdump cannot read $dll"
    # Export names: the lines after "[Ordinal/Name Pointer] Table".
    exports=$(awk '/^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
                   on && /^\t\[ *[0-9]+\]/ { print $NF; next }
                   on { on = 0 }' <<<"$table")
    imports=$(sed -n 's/^\tDLL Name: //p' <<<"$table")
    echo "exports of $dll:"
    awk '/^\[Ordinal\/Name Pointer\] Table/ { on = 1; next } on && /^\t\[/ { print; next } on { on = 0 }' \
      <<<"$table"
    echo "imports:"
    grep -P '^\tDLL Name: ' <<<"$table" || true
    [ "$(sort <<<"$exports" | tr '\n' ' ')" = "simuser vsi_servo_parameters " ] ||
      fail "the DLL must export exactly simuser and vsi_servo_parameters, undecorated; it" \
        "exports: $(echo $exports)"
    [ -n "$imports" ] || fail "found no import table in $dll"
    while read -r name; do
      case "${name,,}" in
        kernel32.dll | msvcrt.dll) ;;
        *) fail "the DLL imports $name; it may import only KERNEL32.dll and msvcrt.dll" \
             "(the C and C++ runtimes must be linked in statically)" ;;
      esac
    done <<<"$imports"
    ;;

  prefix)
    find_wine
    start=$(now)
    mkdir -p "$WINEPREFIX"
    # The server of this prefix stays until the stop step ends it, so the
    # tests share one server however far apart they run. (A server that left
    # after 30 s idle had to be started again by whichever tests came next,
    # and two Wine programs starting it at once could fail at once.)
    "$wineserver" -p </dev/null >/dev/null 2>&1 || true
    if [ ! -f "$(ready_mark)" ]; then
      "$wine" wineboot --init </dev/null >"$VSI_WORK_DIR/wineboot.log" 2>&1 ||
        fail "Wine cannot create a prefix in $WINEPREFIX (log: $VSI_WORK_DIR/wineboot.log)"
    fi
    "$wine" cmd /c exit 0 </dev/null >/dev/null 2>&1 ||
      fail "Wine cannot run a program in $WINEPREFIX"
    touch "$(ready_mark)"
    echo "Wine prefix $WINEPREFIX ready: $(since "$start") ($("$wine" --version 2>/dev/null || true))"
    ;;

  stop)
    find_wine
    "$wineserver" -k 2>/dev/null || true
    "$wineserver" -w 2>/dev/null || true
    echo "Wine server of $WINEPREFIX stopped"
    ;;

  equality)
    need_windows_build
    find_wine
    need_prefix
    fresh_work_dir
    start=$(now)
    "$VSI_MAKE_TRACE" "$VSI_LINUX_LIBRARY" "$work/trace.txt"
    echo "trace: $(since "$start"), $(du -h "$work/trace.txt" | cut -f1)"
    start=$(now)
    run_linux_host "$work/linux.out" "$work/trace.txt"
    echo "Linux library: $(since "$start")"
    start=$(now)
    run_wine_host "$work/wine.out" "$work/trace.txt"
    echo "DLL under Wine: $(since "$start")"
    same_bits "$work/linux.out" "$work/wine.out" \
      "the DLL under Wine and the Linux library computed different outputs (files kept in $work)"
    rm -rf "$work"  # some hundred MB; kept above when the outputs differ
    ;;

  reload)
    need_windows_build
    find_wine
    need_prefix
    fresh_work_dir
    short_trace
    cat "$work/expected.out" "$work/expected.out" >"$work/expected_twice.out"
    # FreeLibrary and LoadLibrary between two runs: the second starts afresh.
    run_wine_host "$work/reload.out" "$work/trace.txt" --runs 2 --reload
    same_bits "$work/expected_twice.out" "$work/reload.out" \
      "after FreeLibrary and LoadLibrary the DLL did not start from its initial state"
    # Kept loaded, the second run continues the first one's state instead,
    # on both builds alike.
    run_wine_host "$work/kept.out" "$work/trace.txt" --runs 2
    if "$VSI_LINUX_HOST" --compare "$work/expected_twice.out" "$work/kept.out" >/dev/null; then
      fail "a second run in the loaded DLL repeated the first; it must continue its state"
    fi
    run_linux_host "$work/kept_linux.out" "$work/trace.txt" --runs 2
    same_bits "$work/kept_linux.out" "$work/kept.out" \
      "the second run in the loaded DLL differs from the Linux library's"
    ;;

  thread_attach)
    need_windows_build
    find_wine
    need_prefix
    fresh_work_dir
    short_trace
    # A thread started and joined after every 1000 calls: 29 attach and
    # detach notifications between calls, which must change nothing.
    run_wine_host "$work/idle.out" "$work/trace.txt" --idle-thread-every 1000 \
      --probe "$(winpath "$probe")" | tee "$work/host.log"
    check_probe "$work/host.log" 29
    same_bits "$work/expected.out" "$work/idle.out" \
      "thread attach and detach notifications changed the DLL's outputs"
    ;;

  dllmain_reasons)
    need_windows_build
    find_wine
    need_prefix
    fresh_work_dir
    short_trace
    # After every 1000 calls the DLL's entry point is called directly with
    # reasons 2, 3, 4, 99 and 0xffffffff: each returns TRUE (the host checks)
    # and the outputs stay those of a run without them.
    run_wine_host "$work/notified.out" "$work/trace.txt" --notify-every 1000
    same_bits "$work/expected.out" "$work/notified.out" \
      "notifications sent to the DLL's entry point changed its outputs"
    ;;

  second_thread)
    need_windows_build
    find_wine
    need_prefix
    fresh_work_dir
    short_trace
    # Chunks of 1000 calls alternate between the main thread and a new
    # thread each; the calls must continue one state.
    run_wine_host "$work/threads.out" "$work/trace.txt" --thread-chunk 1000 \
      --probe "$(winpath "$probe")" | tee "$work/host.log"
    check_probe "$work/host.log" 15
    same_bits "$work/expected.out" "$work/threads.out" \
      "calls from a second thread did not continue the DLL's state"
    ;;

  designed)
    : "${VSIBENCH:?}" "${VSI_DESIGN_LIBRARY:?}" "${VSI_DESIGN_DLL:?}" "${VSI_SPLIT_TRACE:?}"
    need_windows_build
    [ -f "$VSI_DESIGN_DLL" ] || fail "the Windows build has no $VSI_DESIGN_DLL; see the windows_build test"
    find_wine
    need_prefix
    fresh_work_dir
    # The design's filter (400 uH), a short run with a load step, no [block]
    # section: the designed library's parameters are the run's.
    printf '[run]\nduration = 0.04\n[filter]\nL = 400e-6\n[[events]]\ntime = 0.03\nload_R = 10\n' \
      >"$work/l400.toml"
    "$VSIBENCH" --scenario "$work/l400.toml" --library "$VSI_DESIGN_LIBRARY" --no-report \
      --csv "$work/lib.csv" --trace "$work/run.trace" >"$work/run.log" 2>&1 ||
      fail "the designed library's run failed (log: $work/run.log)"
    "$VSI_SPLIT_TRACE" "$work/run.trace" "$work/trace.txt" "$work/expected.out" >/dev/null
    start=$(now)
    "$wine" "$win_host" "$(winpath "$VSI_DESIGN_DLL")" "$(winpath "$work/trace.txt")" \
      "$(winpath "$work/wine.out")" </dev/null || fail "the Windows host failed under Wine (exit $?)"
    echo "designed DLL under Wine: $(since "$start")"
    same_bits "$work/expected.out" "$work/wine.out" \
      "the designed DLL under Wine and the designed library's run gave different outputs" \
      "(files kept in $work)"
    rm -rf "$work"
    ;;

  *)
    echo "windows_tests.sh: unknown step '$step'" >&2
    exit 2
    ;;
esac
