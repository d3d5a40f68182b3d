#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds, and runs every test: once in a
# normal build with the Qt console, once with AddressSanitizer and UndefinedBehaviorSanitizer
# (headless parts only), then every fuzz target for a bounded time (about a minute in all);
# then the Release build with the default options, the Debian package and its programs
# installed elsewhere (scripts/package-check.sh); last fieldprobe.exe, cross-built for Windows and
# run under wine against the simulator (scripts/test-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/check-format.sh

export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

scripts/build.sh build
ctest --test-dir build --output-on-failure -j"$jobs"

scripts/build.sh build-asan -DFIELDPROBE_SANITIZE=ON -DFIELDPROBE_BUILD_CONSOLE=OFF -DFIELDPROBE_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

scripts/fuzz.sh
scripts/package-check.sh
scripts/test-windows.sh build
