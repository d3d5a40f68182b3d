#!/usr/bin/env bash
# Builds fieldprobe.exe and tests it under wine against the Linux simulator: COM50 of a wine
# prefix of its own is mapped (HKLM\Software\Wine\Ports) to a link that each test points at its
# simulator's pseudo-terminal. The Linux build (build/, or $1) provides the simulator, the test
# program and the Linux fieldprobe the Windows one is compared with.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps-windows.sh
linux=${1:-build}
root=$PWD

scripts/build.sh "$linux"  # nothing to do when scripts/test.sh has just built it
scripts/build-windows.sh build-windows

work=$(mktemp -d)
source scripts/wine-session.sh
start_wine_session "$work/links"
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT

# The test preloads the shim into the wine processes it starts, and only into them.
FIELDPROBE_WINE_EXE=$root/build-windows/bin/fieldprobe.exe FIELDPROBE_WINE_COM_LINKS=$work/links \
  FIELDPROBE_WINE_PRELOAD=$root/$linux/lib/libfieldprobe_tcsetattr_shim.so \
  "$root/$linux/bin/wine_cli_test" "${@:2}"
