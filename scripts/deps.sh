#!/usr/bin/env bash
# Makes sure the Debian packages for the given feature groups are installed.
# As root, installs what is missing; otherwise prints the apt-get line to run.
# Usage: scripts/deps.sh GROUP...   (groups: core bench fmu ngspice pil fuzz node scipy browser windows slurm format studio)
set -euo pipefail

packages_of() {
  case "$1" in
    core) echo "cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev binutils" ;;
    # libmatio writes the waveforms as MAT files (--mat)
    bench) echo "libtomlplusplus-dev libcli11-dev nlohmann-json3-dev libfmt-dev libeigen3-dev nettle-dev pkg-config libmatio-dev" ;;
    # The FMUs: pugixml for the model-description tests and the bench's FMU
    # host, libzip for unpacking an FMU in the bench, MinGW-w64 for the
    # Windows DLL inside each FMU.
    fmu) echo "libpugixml-dev libzip-dev pkg-config g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64" ;;
    # ngspice's shared library, for vsibench --engine ngspice
    ngspice) echo "libngspice0-dev" ;;
    # Processor-in-the-loop: the Arm bare-metal toolchain that builds the
    # block's Cortex-M firmware (with newlib's C++ headers), and QEMU, which
    # runs it in closed loop with the bench.
    pil) echo "gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib qemu-system-arm" ;;
    fuzz) echo "clang-14 libclang-rt-14-dev" ;;
    # clang-format 14, Debian 12's, which keeps the C++ sources in the
    # layout of .clang-format (scripts/check_format.sh)
    format) echo "clang-format-14" ;;
    # node and npm install the pages' uPlot; a Node.js that bundles
    # npm (as NodeSource's does) needs no separate npm package.
    node) echo "nodejs"; command -v npm >/dev/null 2>&1 || echo "npm" ;;
    # SciPy, for the test that reads a --mat file as a Python user does (scipy.io.loadmat)
    scipy) echo "python3-scipy" ;;
    # headless chromium for the report page's browser test
    browser) echo "chromium" ;;
    # The Windows DLL: MinGW-w64 cross compiler, and Wine to run its tests.
    windows) echo "g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine64" ;;
    # Slurm (controller, node daemon, clients) with munge, for the test that
    # runs a sharded sweep as a job array on a private single-node cluster.
    slurm) echo "slurm-wlm munge" ;;
    # The studio: emscripten compiles the bench's units to WebAssembly; its JavaScript
    # optimiser needs acorn, which Debian packages apart.
    studio) echo "emscripten node-acorn" ;;
    *) echo "scripts/deps.sh: unknown package group '$1'" >&2; exit 2 ;;
  esac
}

missing=()
for group in "$@"; do
  for pkg in $(packages_of "$group"); do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing missing Debian packages: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >&2 || true
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
else
  echo "Missing Debian packages. Install them with:" >&2
  echo "  sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
