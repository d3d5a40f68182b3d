#!/usr/bin/env bash
# Builds fieldprobe.exe and tests it under wine: the unit tests that need no pseudo-terminal as
# Windows programs, then fieldprobe.exe against the Linux simulator: COM50 of a wine
# prefix of its own is mapped (HKLM\Software\Wine\Ports) to a link that each test points at its
# simulator's pseudo-terminal. The Linux build (build/, or $1) provides the simulator, the test
# program and the Linux fieldprobe the Windows one is compared with.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps-windows.sh
linux=${1:-build}
root=$PWD

# The Linux build scripts/test.sh has just built and tested is reused as it is.
if [ -f "$linux/build.ninja" ]; then
  cmake --build "$linux" -j"$(nproc)"
else
  scripts/build.sh "$linux"
fi
scripts/build-windows.sh build-windows

work=$(mktemp -d)
source scripts/wine-session.sh
start_wine_session "$work/links"
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT

# The unit tests that need no pseudo-terminal, as Windows programs.
for test in build-windows/tests/*.exe; do
  echo "test-windows: $(basename "$test")"
  wine "$test" --gtest_brief=1
done

# The test preloads the shim into the wine processes it starts, and only into them.
FIELDPROBE_WINE_EXE=$root/build-windows/bin/fieldprobe.exe FIELDPROBE_WINE_COM_LINKS=$work/links \
  FIELDPROBE_WINE_PRELOAD=$root/$linux/lib/libfieldprobe_tcsetattr_shim.so \
  "$root/$linux/bin/wine_cli_test" "${@:2}"

# The zip a Windows user gets: unpacked anywhere, the program runs from it and finds its
# resource file beside it (invoke loads the window's panels from it).
zip=$(scripts/package-windows.sh build-windows)
unzip -q "$zip" -d "$work/unpacked"
folder=$(basename "$zip" .zip)
for f in fieldprobe.exe Fieldprobe_Console.uir README.txt LICENSE.txt; do
  [ -f "$work/unpacked/$folder/$f" ] || { echo "test-windows: $f missing from $zip" >&2; exit 1; }
done
(cd "$work/unpacked/$folder" && wine fieldprobe.exe --version | grep -q '(Windows x86_64)' &&
  wine fieldprobe.exe invoke quit_program) ||
  { echo "test-windows: the program unpacked from $zip does not run" >&2; exit 1; }
echo "test-windows: $zip unpacks and runs"
