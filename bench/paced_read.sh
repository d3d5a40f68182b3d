#!/usr/bin/env bash
# One function-3 read against the simulator paced like a real 9600-baud line, timed for our
# command line and for mbpoll side by side in one run (alternating, so both see the same
# machine load). Not part of ctest.
#
#   bench/paced_read.sh [BUILD_DIR] [ROUNDS]      (defaults: build, 30)
#
# The line's minimum for the exchange: 8 request + 7 reply bytes of 11 bits (8E1) at 9600
# baud = 17.19 ms, plus the silent interval of 3.5 characters (4.01 ms) before the reply.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
rounds=${2:-30}
bin=$dir/bin
for p in fieldprobe fieldprobe-sim; do
  [ -x "$bin/$p" ] || { echo "paced_read: $bin/$p not built" >&2; exit 1; }
done
command -v mbpoll >/dev/null || { echo "paced_read: mbpoll not installed" >&2; exit 1; }

ports=$(mktemp -d)
config=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$ports" "$config"
}
trap cleanup EXIT

FIELDPROBE_PORTS=$ports "$bin/fieldprobe-sim" --com 1 --pace 9600 --quiet --set 1:0=12100 \
  >"$ports/.path" &
sim_pid=$!
for _ in $(seq 100); do [ -L "$ports/com1" ] && break; sleep 0.05; done
device=$(readlink "$ports/com1")

ours=(env FIELDPROBE_PORTS="$ports" XDG_CONFIG_HOME="$config"
      "$bin/fieldprobe" --port 1 --address 1 invoke read_temperature_from_KV42)
start_only=(env FIELDPROBE_PORTS="$ports" XDG_CONFIG_HOME="$config"
            "$bin/fieldprobe" --port 1 invoke quit_program)
theirs=(mbpoll -m rtu -b 9600 -P even -a 1 -t 4 -0 -r 0 -c 1 -1 -o 1 "$device")

# Milliseconds one run of a command takes, wall clock; the command must succeed.
time_ms() {
  local t0=$EPOCHREALTIME
  "$@" >"$ports/.out" 2>&1 || { echo "paced_read: failed: $*" >&2; cat "$ports/.out" >&2; exit 1; }
  local t1=$EPOCHREALTIME
  echo "(${t1/./} - ${t0/./}) / 1000" | bc -l
}

grep -q "Successfully read temperature" <("${ours[@]}") || { echo "paced_read: our read failed" >&2; exit 1; }

: >"$ports/ours" ; : >"$ports/theirs" ; : >"$ports/start"
for _ in $(seq "$rounds"); do
  time_ms "${ours[@]}" >>"$ports/ours"
  time_ms "${theirs[@]}" >>"$ports/theirs"
  time_ms "${start_only[@]}" >>"$ports/start"
done

summary() {
  sort -n "$1" | awk '{ v[NR] = $1; s += $1 }
    END { printf "median %6.2f ms  mean %6.2f ms  min %6.2f ms  max %6.2f ms", v[int((NR + 1) / 2)], s / NR, v[1], v[NR] }'
}
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

line_min=$(echo "15 * 11 * 1000 / 9600 + 3.5 * 11 * 1000 / 9600" | bc -l)
printf "line minimum (15 bytes 8E1 + silent interval): %.2f ms\n" "$line_min"
printf "fieldprobe read:      %s\n" "$(summary "$ports/ours")"
printf "mbpoll read:          %s\n" "$(summary "$ports/theirs")"
printf "fieldprobe start-up:  %s  (no exchange)\n" "$(summary "$ports/start")"
printf "fieldprobe over the line minimum (median): %.2f ms\n" \
  "$(echo "$(median "$ports/ours") - $line_min" | bc -l)"
printf "fieldprobe exchange alone over the line minimum (median read - median start-up): %.2f ms\n" \
  "$(echo "$(median "$ports/ours") - $(median "$ports/start") - $line_min" | bc -l)"
