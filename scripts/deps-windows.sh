#!/usr/bin/env bash
# Installs what building fieldprobe.exe and testing it under wine needs, with what the Linux
# build needs (its fieldprobe-sim is what the Windows tests talk to): Debian's MinGW-w64
# compiler with the POSIX thread model (std::thread and std::mutex exist only there), wine to
# run the program, and zip for the package.
set -euo pipefail
cd "$(dirname "$0")/.."
exec scripts/deps.sh g++-mingw-w64-x86-64-posix wine wine64 zip unzip
