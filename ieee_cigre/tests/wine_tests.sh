#!/usr/bin/env bash
# Wine steps of the IEEE/CIGRE model's tests, run by CTest from the Linux
# build on the fixtures of block/tests/windows (its windows_build and wine
# tests build the windows-x64 preset in this build tree and start the Wine
# prefix):
#   surface   the DLL's export and import tables, from objdump -p
#   host      the interface host under Wine on the DLL and vsi_servo.dll, and
#             its closed-loop digest against the Linux host's on the .so
# Exit code 77 means skipped: outside CI, a missing MinGW-w64 or Wine skips
# these tests; under CI it is a failure.
set -euo pipefail

step=${1:?usage: wine_tests.sh surface|host}
: "${VSI_WINDOWS_BUILD:?}" "${VSI_WINEPREFIX:?}" "${VSI_WORK_DIR:?}"

mingw=x86_64-w64-mingw32
dll=$VSI_WINDOWS_BUILD/ieee_cigre/vsi_servo_ieee_cigre.dll
block_dll=$VSI_WINDOWS_BUILD/block/vsi_servo.dll
win_host=$VSI_WINDOWS_BUILD/ieee_cigre/tests/vsi_cigre_host.exe

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

unavailable() {
  if [ -n "${CI:-}" ]; then
    fail "$1 is missing, and CI must run the Windows tests (scripts/deps.sh windows: $2)"
  fi
  echo "SKIPPED: $1 is missing, so the IEEE/CIGRE DLL is not tested." \
    "Install it with: sudo apt-get install $2"
  exit 77
}

need_windows_build() {
  if [ ! -f "$dll" ] || [ ! -f "$block_dll" ] || [ ! -f "$win_host" ]; then
    command -v "$mingw-g++" >/dev/null || unavailable "MinGW-w64 ($mingw-g++)" "g++-mingw-w64-x86-64"
    fail "the Windows build has no $dll or $win_host; see the windows_build test"
  fi
}

find_wine() {
  wine=$(command -v wine || command -v wine64 || true)
  [ -z "$wine" ] && [ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64
  [ -n "$wine" ] || unavailable "Wine (wine64)" "wine wine64"
  export WINEPREFIX=$VSI_WINEPREFIX WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  [ -f "$WINEPREFIX/vsi-prefix-ready" ] || fail "no Wine prefix in $WINEPREFIX; see the wine_prefix test"
}

winpath() {
  local p
  p=$(realpath -m "$1")
  echo "Z:${p//\//\\}"
}

case "$step" in
  surface)
    need_windows_build
    objdump=$mingw-objdump
    command -v "$objdump" >/dev/null || unavailable "$objdump" "binutils-mingw-w64-x86-64"
    table=$("$objdump" -p "$dll") || fail "$objdump cannot read $dll"
    exports=$(awk '/^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
                   on && /^\t\[ *[0-9]+\]/ { print $NF; next }
                   on { on = 0 }' <<<"$table" | sort | tr '\n' ' ')
    imports=$(sed -n 's/^\tDLL Name: //p' <<<"$table")
    echo "exports of $dll: $exports"
    echo "imports: $(echo $imports)"
    expected="Model_CheckParameters Model_FirstCall Model_GetInfo Model_Initialize Model_Outputs Model_PrintInfo Model_Terminate "
    [ "$exports" = "$expected" ] ||
      fail "the DLL must export exactly: $expected(undecorated); it exports: $exports"
    [ -n "$imports" ] || fail "found no import table in $dll"
    while read -r name; do
      case "${name,,}" in
        kernel32.dll | msvcrt.dll) ;;
        *) fail "the DLL imports $name; it may import only KERNEL32.dll and msvcrt.dll" ;;
      esac
    done <<<"$imports"
    ;;

  host)
    need_windows_build
    find_wine
    work=$VSI_WORK_DIR/wine_host
    rm -rf "$work"
    mkdir -p "$work"
    "$VSI_LINUX_HOST" --check closed-loop "$VSI_LINUX_MODEL" "$VSI_LINUX_BLOCK" >"$work/linux.log" ||
      { cat "$work/linux.log"; fail "the Linux host failed on $VSI_LINUX_MODEL"; }
    "$wine" "$win_host" "$(winpath "$dll")" "$(winpath "$block_dll")" </dev/null |
      tr -d '\r' | tee "$work/wine.log"
    [ "${PIPESTATUS[0]}" -eq 0 ] || fail "the host under Wine failed on $dll (log in $work)"
    linux_digest=$(sed -n 's/^ *outputs digest: //p' "$work/linux.log")
    wine_digest=$(sed -n 's/^ *outputs digest: //p' "$work/wine.log")
    [ -n "$linux_digest" ] && [ "$linux_digest" = "$wine_digest" ] ||
      fail "closed-loop outputs differ between the DLL under Wine ($wine_digest) and the Linux" \
        "library ($linux_digest)"
    echo "closed-loop outputs of the DLL under Wine and of the Linux library: digest $wine_digest on both"
    rm -rf "$work"
    ;;

  *)
    echo "wine_tests.sh: unknown step '$step'" >&2
    exit 2
    ;;
esac
