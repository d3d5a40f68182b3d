#!/usr/bin/env bash
# One `fieldprobe read` over loopback TCP to fieldprobe-sim --tcp against the same read over a
# pseudo-terminal to fieldprobe-sim --com, alternating, so both see the same machine load.
# The goal: the TCP path adds at most 1 ms. Not part of ctest.
#
#   bench/tcp_read.sh [BUILD_DIR] [ROUNDS]      (defaults: build, 100)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
rounds=${2:-100}
bin=$dir/bin
for p in fieldprobe fieldprobe-sim; do
  [ -x "$bin/$p" ] || { echo "tcp_read: $bin/$p not built" >&2; exit 1; }
done

ports=$(mktemp -d)
config=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$ports" "$config"
}
trap cleanup EXIT

FIELDPROBE_PORTS=$ports "$bin/fieldprobe-sim" --com 1 --quiet --set 1:0=12100 >"$ports/.pty" &
pids+=($!)
"$bin/fieldprobe-sim" --tcp 127.0.0.1:0 --quiet --set 1:0=12100 >"$ports/.tcp" &
pids+=($!)
for _ in $(seq 100); do [ -L "$ports/com1" ] && [ -s "$ports/.tcp" ] && break; sleep 0.05; done
head -n 1 "$ports/.tcp" >"$ports/com2"

read_on() {
  env FIELDPROBE_PORTS="$ports" XDG_CONFIG_HOME="$config" \
    "$bin/fieldprobe" read KV42 temperature --port "$1" --address 1
}

# Milliseconds one run takes, wall clock; the read must succeed.
time_ms() {
  local t0=$EPOCHREALTIME
  read_on "$1" >"$ports/.out" 2>&1 || { echo "tcp_read: failed on COM$1" >&2; cat "$ports/.out" >&2; exit 1; }
  local t1=$EPOCHREALTIME
  echo "(${t1/./} - ${t0/./}) / 1000" | bc -l
}

time_ms 1 >/dev/null
time_ms 2 >/dev/null
: >"$ports/pty" ; : >"$ports/tcp"
for _ in $(seq "$rounds"); do
  time_ms 1 >>"$ports/pty"
  time_ms 2 >>"$ports/tcp"
done

summary() {
  sort -n "$1" | awk '{ v[NR] = $1; s += $1 }
    END { printf "median %6.2f ms  mean %6.2f ms  min %6.2f ms  max %6.2f ms", v[int((NR + 1) / 2)], s / NR, v[1], v[NR] }'
}
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
mean() { awk '{ s += $1 } END { print s / NR }' "$1"; }

printf "fieldprobe read over a pty:          %s\n" "$(summary "$ports/pty")"
printf "fieldprobe read over loopback TCP:   %s\n" "$(summary "$ports/tcp")"
printf "TCP minus pty: median %.2f ms, mean %.2f ms (goal: at most 1 ms)\n" \
  "$(echo "$(median "$ports/tcp") - $(median "$ports/pty")" | bc -l)" \
  "$(echo "$(mean "$ports/tcp") - $(mean "$ports/pty")" | bc -l)"
