#!/usr/bin/env bash
# One `fieldprobe read` through a Modbus TCP gateway (fieldprobe-sim --modbus-tcp on loopback)
# against the same read through a raw-TCP device server (fieldprobe-sim --tcp), alternating, so
# both see the same machine load. The goal: the Modbus TCP path costs no more than the raw one.
# Not part of ctest.
#
#   bench/modbus_tcp_read.sh [BUILD_DIR] [ROUNDS]      (defaults: build, 100)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
rounds=${2:-100}
bin=$dir/bin
for p in fieldprobe fieldprobe-sim; do
  [ -x "$bin/$p" ] || { echo "modbus_tcp_read: $bin/$p not built" >&2; exit 1; }
done

ports=$(mktemp -d)
config=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$ports" "$config"
}
trap cleanup EXIT

"$bin/fieldprobe-sim" --tcp 127.0.0.1:0 --quiet --set 1:0=12100 >"$ports/.raw" &
pids+=($!)
"$bin/fieldprobe-sim" --modbus-tcp 127.0.0.1:0 --quiet --set 1:0=12100 >"$ports/.mbtcp" &
pids+=($!)
for _ in $(seq 100); do [ -s "$ports/.raw" ] && [ -s "$ports/.mbtcp" ] && break; sleep 0.05; done
head -n 1 "$ports/.raw" >"$ports/com1"
head -n 1 "$ports/.mbtcp" >"$ports/com2"

read_on() {
  env FIELDPROBE_PORTS="$ports" XDG_CONFIG_HOME="$config" \
    "$bin/fieldprobe" read KV42 temperature --port "$1" --address 1
}

# Milliseconds one run takes, wall clock; the read must succeed.
time_ms() {
  local t0=$EPOCHREALTIME
  read_on "$1" >"$ports/.out" 2>&1 || { echo "modbus_tcp_read: failed on COM$1" >&2; cat "$ports/.out" >&2; exit 1; }
  local t1=$EPOCHREALTIME
  echo "(${t1/./} - ${t0/./}) / 1000" | bc -l
}

time_ms 1 >/dev/null
time_ms 2 >/dev/null
: >"$ports/raw" ; : >"$ports/mbtcp"
for _ in $(seq "$rounds"); do
  time_ms 1 >>"$ports/raw"
  time_ms 2 >>"$ports/mbtcp"
done

summary() {
  sort -n "$1" | awk '{ v[NR] = $1; s += $1 }
    END { printf "median %6.2f ms  mean %6.2f ms  min %6.2f ms  max %6.2f ms", v[int((NR + 1) / 2)], s / NR, v[1], v[NR] }'
}
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
mean() { awk '{ s += $1 } END { print s / NR }' "$1"; }

printf "fieldprobe read over raw TCP:        %s\n" "$(summary "$ports/raw")"
printf "fieldprobe read over Modbus TCP:     %s\n" "$(summary "$ports/mbtcp")"
printf "Modbus TCP minus raw TCP: median %.2f ms, mean %.2f ms (goal: at most 0)\n" \
  "$(echo "$(median "$ports/mbtcp") - $(median "$ports/raw")" | bc -l)" \
  "$(echo "$(mean "$ports/mbtcp") - $(mean "$ports/raw")" | bc -l)"
