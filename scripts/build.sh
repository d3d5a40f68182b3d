#!/usr/bin/env bash
# Configures and builds into build/ (or the folder given as $1) with the console window, the
# tests and the benchmarks: a Release build with Debian's flags (scripts/release-flags.sh), the
# build the Debian package is made from, and warnings as errors. A plain `cmake` configure, as a
# distribution makes it, only warns. Further arguments are CMake options.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
if ! command -v dpkg-buildflags >/dev/null; then
  echo "build: dpkg-buildflags is missing; scripts/deps.sh installs what building needs" >&2
  exit 1
fi
source scripts/release-flags.sh
cmake -S . -B "$dir" -G Ninja "${release_options[@]}" -DFIELDPROBE_WERROR=ON "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
