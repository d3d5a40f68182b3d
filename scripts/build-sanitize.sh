#!/usr/bin/env bash
# The one sanitizer tree: Debian's clang with AddressSanitizer and UndefinedBehaviorSanitizer in
# every library, program and test, libFuzzer's coverage hooks in the libraries, and the fuzz
# targets (tests/fuzz) linked with libFuzzer. ctest runs the tests in it; scripts/fuzz.sh runs
# the fuzz targets from it. No window (Qt's libraries are not instrumented), no benchmarks.
# Warnings stay warnings here: gcc's build holds the line on those.
#
#   scripts/build-sanitize.sh [DIR] [CMAKE OPTIONS]     (default build-sanitize)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-sanitize}
shift || true
# -O1 with line tables only, as fuzzing infrastructures build: a sanitizer's report still names
# the file and line of every frame, for a fraction of full debug information's compile time.
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=None \
  "-DCMAKE_CXX_FLAGS=-O1 -gline-tables-only" -DFIELDPROBE_FUZZ=ON -DFIELDPROBE_WERROR=OFF \
  -DFIELDPROBE_BUILD_CONSOLE=OFF -DFIELDPROBE_BUILD_TESTS=ON -DFIELDPROBE_BUILD_BENCH=OFF "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"
