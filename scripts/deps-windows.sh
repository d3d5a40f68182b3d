#!/usr/bin/env bash
# Installs what building fieldprobe.exe and testing it under wine needs, on top of what the Linux
# build needs (scripts/deps.sh, whose fieldprobe-sim the Windows tests talk to): Debian's
# MinGW-w64 compiler with the POSIX thread model (std::thread and std::mutex exist only there),
# wine to run the program, and zip for the package.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

packages=(g++-mingw-w64-x86-64-posix wine wine64 zip unzip)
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
