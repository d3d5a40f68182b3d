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
export WINEPREFIX=$root/build-windows/wineprefix
export WINEDEBUG=-all
# No browser or .NET runtime for a console program: without these wine asks to install them.
export WINEDLLOVERRIDES="mscoree,mshtml="
stop_wine() {
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap stop_wine EXIT

links=$work/links
mkdir -p "$links"
wineserver -k 2>/dev/null || true
wine wineboot --init >/dev/null 2>&1
# The mapping is read when the wine session starts, so it is written first and the session
# started anew; a dosdevices link instead would be rewritten by wine from the registry.
wine reg add 'HKLM\Software\Wine\Ports' /v COM50 /t REG_SZ /d "$links/com50" /f >/dev/null
wineserver -w

# One wine session for every test: starting one costs about a second.
wineserver -p
wine cmd /c exit >/dev/null 2>&1 || true

# The test preloads the shim into the wine processes it starts, and only into them.
FIELDPROBE_WINE_EXE=$root/build-windows/bin/fieldprobe.exe FIELDPROBE_WINE_COM_LINKS=$links \
  FIELDPROBE_WINE_PRELOAD=$root/$linux/lib/libfieldprobe_tcsetattr_shim.so \
  "$root/$linux/bin/wine_cli_test" "${@:2}"
