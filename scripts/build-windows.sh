#!/usr/bin/env bash
# Cross-builds the command line for 64-bit Windows into build-windows/ (or the folder given as
# $1): build-windows/bin/fieldprobe.exe, linked statically, beside its resource file. Further
# arguments are CMake options. JOBS sets the parallel jobs (default: every core).
#
#   scripts/deps-windows.sh        # once: MinGW-w64, wine
#   scripts/build-windows.sh
#   wine build-windows/bin/fieldprobe.exe --version
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-windows}
shift || true
launcher=()
# A second build of the same sources (CI after a session) compiles only what changed.
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# Release at -O2, the level of the Linux package: CMake's -O3 costs a fifth more compile time
# for nothing a serial tool can measure. Configured once: a later call (the zip's script after
# the tests') only builds, and Ninja reconfigures by itself when a CMakeLists.txt changed.
# Options given configure again.
if [ ! -f "$dir/build.ninja" ] || [ $# -gt 0 ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake "${launcher[@]}" \
    -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" -DFIELDPROBE_WERROR=ON \
    "$@" >/dev/null
fi
cmake --build "$dir" -j"${JOBS:-$(nproc)}"
