#!/usr/bin/env bash
# Configures and builds into build/ (or the folder given as $1) with the console window.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
# Our own builds treat warnings as errors; a plain configure (a distribution's) does not.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFIELDPROBE_WERROR=ON "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
