#!/usr/bin/env bash
# Installs what is missing, builds, and starts the console window with a simulated sensor
# on COM1, so that it works on any machine without hardware.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh build
exec scripts/run-console.sh "$@"
