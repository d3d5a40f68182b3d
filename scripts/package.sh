#!/usr/bin/env bash
# Builds the Debian package fieldprobe_<version>_<arch>.deb as a distribution would: a Release
# build with the default options (warnings are not errors) and Debian's own compiler and linker
# flags, hardening included, into build-release/ (or the folder given as $1). Tests and
# benchmarks are left out; the console is in. Prints the package's path last.
#
#   scripts/package.sh [DIR] [CMAKE OPTIONS]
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

# The flags a Debian package build gets, less -g: the package is stripped, and debug
# information only slows the build down.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
export DEB_CXXFLAGS_MAINT_STRIP=-g
CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CXXFLAGS LDFLAGS

# Dates in the man pages and the changelog: the last commit's, so that the same tree gives the
# same pages and changelog.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git rev-parse --git-dir >/dev/null 2>&1; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
  export SOURCE_DATE_EPOCH
fi

# --fresh: the options and flags are this script's, not what an earlier configure left cached.
cmake --fresh -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DFIELDPROBE_BUILD_TESTS=OFF -DFIELDPROBE_BUILD_BENCH=OFF "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)"

rm -f "$dir"/fieldprobe_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$dir"/fieldprobe_*.deb
