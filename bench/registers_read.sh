#!/usr/bin/env bash
# `fieldprobe registers read --count 100` against the simulator paced like a real 9600-baud
# line, timed side by side with mbpoll reading the same 100 holding registers (alternating, so
# both see the same machine load). Not part of ctest.
#
#   bench/registers_read.sh [BUILD_DIR] [ROUNDS]      (defaults: build, 20)
#
# The simulator answers only the registers a sensor holds; every one of the 100 is pinned with
# --set, so that one function-3 request gets them all. The line's minimum for that exchange:
# 8 request + 205 reply bytes of 11 bits (8E1) at 9600 baud = 244.06 ms, plus the silent
# interval of 3.5 characters (4.01 ms) before the reply.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
rounds=${2:-20}
bin=$dir/bin
for p in fieldprobe fieldprobe-sim; do
  [ -x "$bin/$p" ] || { echo "registers_read: $bin/$p not built" >&2; exit 1; }
done
command -v mbpoll >/dev/null || { echo "registers_read: mbpoll not installed" >&2; exit 1; }

ports=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$ports"
}
trap cleanup EXIT

pins=()
for r in $(seq 0 99); do pins+=(--set "1:$r=$((1000 + r))"); done
FIELDPROBE_PORTS=$ports "$bin/fieldprobe-sim" --com 1 --pace 9600 --quiet "${pins[@]}" \
  >"$ports/.path" &
sim_pid=$!
for _ in $(seq 100); do [ -L "$ports/com1" ] && break; sleep 0.05; done
device=$(readlink "$ports/com1")

ours=(env FIELDPROBE_PORTS="$ports" "$bin/fieldprobe" registers read --port 1 --address 1
      --register 0 --count 100)
start_only=(env FIELDPROBE_PORTS="$ports" "$bin/fieldprobe" --version)
theirs=(mbpoll -m rtu -b 9600 -P even -a 1 -t 4 -r 1 -c 100 -1 "$device")

# One exchange for the block: one request for 100 registers, one reply of 205 bytes.
json=$("${ours[@]}" --json) || { echo "registers_read: our read failed" >&2; exit 1; }
grep -q '"request": "01 03 00 00 00 64 ' <<<"$json" ||
  { echo "registers_read: not one request for the block" >&2; exit 1; }
reply_bytes=$(sed -n 's/.*"reply": "\(.*\)".*/\1/p' <<<"$json" | wc -w)
[ "$reply_bytes" -eq 205 ] || { echo "registers_read: reply of $reply_bytes bytes" >&2; exit 1; }
"${theirs[@]}" | grep -q '^\[100\]:' || { echo "registers_read: mbpoll read failed" >&2; exit 1; }

# Milliseconds one run of a command takes, wall clock; the command must succeed.
time_ms() {
  local t0=$EPOCHREALTIME
  "$@" >"$ports/.out" 2>&1 || { echo "registers_read: failed: $*" >&2; cat "$ports/.out" >&2; exit 1; }
  local t1=$EPOCHREALTIME
  echo "(${t1/./} - ${t0/./}) / 1000" | bc -l
}

: >"$ports/ours" ; : >"$ports/theirs" ; : >"$ports/start"
for _ in $(seq "$rounds"); do
  time_ms "${ours[@]}" >>"$ports/ours"
  time_ms "${theirs[@]}" >>"$ports/theirs"
  time_ms "${start_only[@]}" >>"$ports/start"
done

summary() {
  sort -n "$1" | awk '{ v[NR] = $1; s += $1 }
    END { printf "median %7.2f ms  mean %7.2f ms  min %7.2f ms  max %7.2f ms", v[int((NR + 1) / 2)], s / NR, v[1], v[NR] }'
}
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

line_min=$(echo "213 * 11 * 1000 / 9600 + 3.5 * 11 * 1000 / 9600" | bc -l)
printf "line minimum (213 bytes 8E1 + silent interval): %.2f ms\n" "$line_min"
printf "fieldprobe registers read --count 100: %s\n" "$(summary "$ports/ours")"
printf "mbpoll -c 100:                         %s\n" "$(summary "$ports/theirs")"
printf "fieldprobe start-up:                   %s  (no exchange)\n" "$(summary "$ports/start")"
printf "fieldprobe over the line minimum (median): %.2f ms\n" \
  "$(echo "$(median "$ports/ours") - $line_min" | bc -l)"
printf "fieldprobe exchange alone over the line minimum (median read - median start-up): %.2f ms\n" \
  "$(echo "$(median "$ports/ours") - $(median "$ports/start") - $line_min" | bc -l)"
