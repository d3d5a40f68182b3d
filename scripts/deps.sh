#!/usr/bin/env bash
# Installs the Debian packages that building, running, testing and packaging need, if any is
# missing. Packaging: help2man makes the man pages, dpkg-dev and file give the package its
# Depends (dpkg-shlibdeps) and Debian's build flags, lintian and appstream check the package,
# python3 reads the JSON the check gets back. Qt 6 Charts draws the monitor's chart; its CMake
# package asks for Qt 6 OpenGL's, which Debian's qt6-charts-dev does not pull in. CLI11 parses
# the programs' command lines, {fmt} formats text; both are used header-only. mold links the
# test programs in a fraction of GNU ld's time. Packages named
# as arguments are installed with them (scripts/deps-windows.sh adds the Windows build's).
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config mold
  qt6-base-dev qt6-charts-dev libqt6opengl6-dev libgl-dev fonts-dejavu-core
  poppler-utils
  nlohmann-json3-dev libcli11-dev libfmt-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libmodbus-dev mbpoll time
  clang libclang-rt-14-dev clang-format
  xvfb xauth
  help2man dpkg-dev file lintian appstream python3
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
