#!/usr/bin/env bash
# Configures and builds the fuzz targets (tests/fuzz) into the folder given as $1 with
# Debian's clang: libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer, no window, no
# tests. Warnings stay warnings here: gcc's builds hold the line on those.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFIELDPROBE_FUZZ=ON -DFIELDPROBE_WERROR=OFF -DFIELDPROBE_BUILD_CONSOLE=OFF \
  -DFIELDPROBE_BUILD_TESTS=OFF -DFIELDPROBE_BUILD_BENCH=OFF >/dev/null
targets=$(tr '\n' ' ' <"$dir/fuzzers.txt")
# shellcheck disable=SC2086  # one word per target
cmake --build "$dir" -j"$(nproc)" --target $targets
