#!/usr/bin/env bash
# The console against a simulated sensor, on any machine: a KV42 at address 1 answers on COM1,
# so pressing a read button shows a value at once. Closing the console stops the simulator.
#
#   scripts/run-console.sh [console options...]
#
# FIELDPROBE_BIN          folder of the programs (default: build/bin of this tree when built,
#                         else the installed programs on PATH)
# FIELDPROBE_CONSOLE      the console program (default: fieldprobe-console from there)
# FIELDPROBE_SIM_OPTIONS  more options for fieldprobe-sim, e.g. "--pace 9600 --fault bad-crc:0.2"
# FIELDPROBE_SIM_LOG      where the simulator logs each request and reply (default: nowhere)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
bin=${FIELDPROBE_BIN:-}
if [ -z "$bin" ] && [ -x "$here/build/bin/fieldprobe-sim" ]; then
  bin=$here/build/bin
fi

program() {
  if [ -n "$bin" ]; then
    [ -x "$bin/$1" ] && echo "$bin/$1"
  else
    command -v "$1"
  fi
}

sim=$(program fieldprobe-sim) || {
  echo "run-console: fieldprobe-sim not found; build first (scripts/build.sh) or set FIELDPROBE_BIN" >&2
  exit 1
}
console=${FIELDPROBE_CONSOLE:-$(program fieldprobe-console)} || {
  echo "run-console: fieldprobe-console not found; build first (scripts/build.sh) or set FIELDPROBE_BIN" >&2
  exit 1
}

# A port folder of our own: only COM1 exists in it, and nothing of the user's is touched.
ports=$(mktemp -d "${TMPDIR:-/tmp}/fieldprobe-ports.XXXXXX")
sim_pid=
stop_simulator() {
  if [ -n "$sim_pid" ]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$ports"
}
trap stop_simulator EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# shellcheck disable=SC2086  # the options are words on purpose
FIELDPROBE_PORTS=$ports "$sim" --com 1 ${FIELDPROBE_SIM_OPTIONS:-} \
  >/dev/null 2>"${FIELDPROBE_SIM_LOG:-/dev/null}" &
sim_pid=$!

# The simulator links COM1 before it prints its path; waiting for the link is enough.
for _ in $(seq 200); do
  [ -L "$ports/com1" ] && break
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    sim_pid=
    echo "run-console: fieldprobe-sim did not start" >&2
    exit 1
  fi
  sleep 0.05
done
if [ ! -L "$ports/com1" ]; then
  echo "run-console: fieldprobe-sim did not link COM1 within 10 s" >&2
  exit 1
fi

status=0
FIELDPROBE_PORTS=$ports "$console" "$@" || status=$?
exit "$status"
