#!/usr/bin/env bash
# How long a commissioned sensor takes from being plugged in to its row in the report, against
# the simulator paced like a 9600 baud line. Each row's own time and the plug time are
# compared; the figure includes the wait for the next poll of the factory address (up to half
# a second), the free-address search, the programming, the checks and the reads.
#
#   bench/commission_bench.sh [BUILD_DIR] [SENSORS]
set -euo pipefail
build=${1:-build}
count=${2:-5}
bin=$build/bin
work=$(mktemp -d "${TMPDIR:-/tmp}/commission-bench.XXXXXX")
trap 'kill "${sim_pid:-}" 2>/dev/null || true; exec 3>&- || true; rm -rf "$work"' EXIT
mkdir "$work/ports"
mkfifo "$work/control"
export FIELDPROBE_PORTS=$work/ports

"$bin/fieldprobe-sim" --com 1 --control --pace 9600 -q <"$work/control" >/dev/null 2>&1 &
sim_pid=$!
exec 3>"$work/control"
for _ in $(seq 100); do [ -L "$work/ports/com1" ] && break; sleep 0.05; done

"$bin/fieldprobe" commission --port 1 --type KV42 --first 10 --count "$count" \
  --report "$work/report.csv" >"$work/out" 2>"$work/progress" &
tool_pid=$!

# The header comes with the first row; row i is line i + 1 of the file.
rows() { if [ -f "$work/report.csv" ]; then wc -l <"$work/report.csv"; else echo 0; fi; }
worst=0
total=0
for i in $(seq "$count"); do
  sleep 0.3
  plugged=$(date +%s.%N)
  echo "plug KV42@1" >&3
  until [ "$(rows)" -ge $((i + 1)) ]; do sleep 0.005; done
  arrived=$(date +%s.%N)
  took=$(awk -v a="$arrived" -v b="$plugged" 'BEGIN { print a - b }')
  printf 'sensor %d: %.3f s from plug to report row\n' "$i" "$took"
  total=$(awk -v a="$total" -v b="$took" 'BEGIN { print a + b }')
  worst=$(awk -v a="$took" -v b="$worst" 'BEGIN { print (a > b ? a : b) }')
done
wait "$tool_pid"
# One KV42 costs 1 + 1 + 1 + 1 presence or check reads, the write, and 4 reads: about ten
# exchanges of 8 + 7 bytes at 11 bits a byte, 9600 baud, plus the silent intervals.
printf 'mean %.3f s, worst %.3f s; goal: at most 1 s plus the line time of the exchanges\n' \
  "$(awk -v a="$total" -v n="$count" 'BEGIN { print a / n }')" "$worst"
