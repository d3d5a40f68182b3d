#!/usr/bin/env bash
# Builds the Debian package fieldprobe_<version>_<arch>.deb as a distribution would: a Release
# build with Debian's own compiler and linker flags, hardening included (scripts/release-flags.sh),
# console in, then `cpack -G DEB`. Prints the package's path last.
#
#   scripts/package.sh [DIR] [CMAKE OPTIONS]
#
# A DIR that already holds a Release build (scripts/build.sh makes build/ with these flags, and
# the tests have just run on it) is packed as it is, without a second compile. Otherwise DIR
# (default build-release) is configured afresh with the default options, tests and benchmarks
# left out.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-release}
shift || true

for tool in help2man dpkg-buildflags dpkg-shlibdeps file; do
  if ! command -v "$tool" >/dev/null; then
    echo "package: $tool is missing; scripts/deps.sh installs what packaging needs" >&2
    exit 1
  fi
done
source scripts/release-flags.sh

cached_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$dir/CMakeCache.txt" 2>/dev/null || true)
if [ "$cached_type" != Release ] || [ $# -gt 0 ]; then
  # --fresh: the options and flags are this script's, not what an earlier configure left cached.
  cmake --fresh -S . -B "$dir" -G Ninja "${release_options[@]}" \
    -DFIELDPROBE_BUILD_TESTS=OFF -DFIELDPROBE_BUILD_BENCH=OFF "$@" >/dev/null
fi
cmake --build "$dir" -j"$(nproc)"

rm -f "$dir"/fieldprobe_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$dir"/fieldprobe_*.deb
