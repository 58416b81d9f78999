#!/usr/bin/env bash
# Checks that every tracked C, C++ and header file is laid out as
# .clang-format says, with Debian 12's clang-format 14. Names each file
# that differs and exits 1; `scripts/check_format.sh --fix` rewrites them.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
formatter=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$formatter" ]; then
  echo "check_format: clang-format 14 is not installed (scripts/deps.sh format)" >&2
  exit 2
fi
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
if [ "${1:-}" = --fix ]; then
  "$formatter" -i "${files[@]}"
  exit 0
fi
# One run over all files; each place that differs is reported as
# "FILE:LINE:COL: error: code should be clang-formatted".
mapfile -t differs < <("$formatter" --dry-run -Werror "${files[@]}" 2>&1 |
  sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)
if [ ${#differs[@]} -gt 0 ]; then
  echo "check_format: ${#differs[@]} file(s) differ from .clang-format (scripts/check_format.sh --fix rewrites them):" >&2
  printf '  %s\n' "${differs[@]}" >&2
  exit 1
fi
