#!/usr/bin/env bash
# Runs the Windows test importer under Wine on one FMU's DLL:
#   wine_importer.sh VERSION DLL
# Environment (from fmu/tests/windows/CMakeLists.txt): VSI_WINEPREFIX, the
# prefix the Windows tests share, and VSI_IMPORTER, the importer program of
# the cross build. Exit 77 (skipped) outside CI when Wine is missing.
set -euo pipefail
version=${1:?usage: wine_importer.sh VERSION DLL}
dll=${2:?usage: wine_importer.sh VERSION DLL}
: "${VSI_WINEPREFIX:?}" "${VSI_IMPORTER:?}"

wine=$(command -v wine || command -v wine64 || true)
[ -z "$wine" ] && [ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64
if [ -z "$wine" ]; then
  if [ -n "${CI:-}" ]; then
    echo "FAILED: Wine is missing, and CI must run the Windows tests (scripts/deps.sh windows)" >&2
    exit 1
  fi
  echo "SKIPPED: Wine is missing; install it with: sudo apt-get install wine wine64"
  exit 77
fi
[ -f "$VSI_IMPORTER" ] || { echo "FAILED: no $VSI_IMPORTER; see the windows_build test" >&2; exit 1; }
[ -f "$dll" ] || { echo "FAILED: no $dll in the unpacked FMU" >&2; exit 1; }
[ -f "$VSI_WINEPREFIX/vsi-prefix-ready" ] ||
  { echo "FAILED: no Wine prefix in $VSI_WINEPREFIX; see the wine_prefix test" >&2; exit 1; }

export WINEPREFIX=$VSI_WINEPREFIX WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
winpath() {
  local p
  p=$(realpath -m "$1")
  echo "Z:${p//\//\\}"
}
status=0
"$wine" "$VSI_IMPORTER" "$version" "$(winpath "$dll")" </dev/null || status=$?
[ "$status" -eq 0 ] || { echo "FAILED: the importer under Wine exited with status $status" >&2; exit 1; }
