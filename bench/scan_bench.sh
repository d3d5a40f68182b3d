#!/usr/bin/env bash
# The address scan against the simulator paced like a real 9600-baud line: what one empty
# address costs, how long the whole range 1..247 takes, and whether every sensor that answers
# within the window is found in every run. Not part of ctest.
#
#   bench/scan_bench.sh [BUILD_DIR] [RUNS]      (defaults: build, 5)
#
# Goals: at most 25 ms per empty address with --reply-window 15 and the whole range within
# 6.5 s; the whole range within 15 s at the default window (50 ms); no false negative.
#
# The cost of an empty address comes from two scans of a line where no one answers, 1..246
# and 1..46: their difference over the 200 addresses between them, so that start-up and the
# Ravo probe drop out. It is shown whole and over the request's own line time (8 bytes of 11
# bits at 9600 baud: 9.17 ms), which no scan can save.
#
# Sensors sit at scattered addresses, answering at once, and one at the edge of the window: a
# response delay (from the request's end to the reply's first bit) of the window minus 5 ms.
# The paced simulator always keeps the silent interval of 3.5 characters (4.01 ms) before a
# reply and adds --response-delay to it, so that sensor gets --response-delay WINDOW-10, the
# most whole milliseconds that keep 4.01 + delay within the window minus 5. One more sensor
# gets --response-delay WINDOW-5 (a response delay of the window minus 1 ms: its first byte is
# complete 0.2 ms after the window closed); it is shown, not required.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
runs=${2:-5}
bin=$dir/bin
for p in fieldprobe fieldprobe-sim; do
  [ -x "$bin/$p" ] || { echo "scan_bench: $bin/$p not built" >&2; exit 1; }
done

ports=$(mktemp -d)
config=$(mktemp -d)
sim_pids=()
cleanup() {
  for pid in "${sim_pids[@]}"; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$ports" "$config"
}
trap cleanup EXIT

# start_sim COM OPTIONS...: a paced simulator linked as COM in the port folder.
start_sim() {
  local com=$1
  shift
  FIELDPROBE_PORTS=$ports "$bin/fieldprobe-sim" --com "$com" --pace 9600 --quiet "$@" \
    >/dev/null &
  sim_pids+=($!)
  for _ in $(seq 100); do [ -L "$ports/com$com" ] && return; sleep 0.05; done
  echo "scan_bench: the simulator did not link COM$com" >&2
  exit 1
}

required=(1 38 121 163 200 247)
scattered=(--sensor KV42@1 --sensor QD8@38 --sensor GX4@121 --sensor LW3@163 --sensor RB9@200
           --sensor HN6@247 --sensor Bellwick@90)
# The window's sensors: LW3@163 at the edge, Bellwick@90 just beyond it.
start_sim 1 "${scattered[@]}" --response-delay 163:5 --response-delay 90:10     # window 15
start_sim 2 "${scattered[@]}" --response-delay 163:40 --response-delay 90:45    # window 50
start_sim 3 --sensor KV42@247                                                    # 1..246 empty

# scan COM ARGS...: one scan with --json; prints "WALL_SECONDS FOUND_ADDRESSES...".
scan() {
  local com=$1
  shift
  local t0=$EPOCHREALTIME
  local out
  out=$(env FIELDPROBE_PORTS="$ports" XDG_CONFIG_HOME="$config" \
        "$bin/fieldprobe" scan --port "$com" --json "$@") || true
  local t1=$EPOCHREALTIME
  local found
  found=$(grep -o '"address": [0-9]*' <<<"$out" | awk '{ printf " %s", $2 }')
  echo "$(echo "(${t1/./} - ${t0/./}) / 1000000" | bc -l)$found"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
range_of() { sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.2f - %.2f", lo, hi }'; }

declare -A times missing edge_seen
for w in 15 50; do
  times[$w]=""
  missing[$w]=0
  edge_seen[$w]=0
done
: >"$ports/empty"
for run in $(seq "$runs"); do
  for w in 15 50; do
    com=$([ "$w" = 15 ] && echo 1 || echo 2)
    window=()
    [ "$w" = 15 ] && window=(--reply-window 15)
    read -r seconds found <<<"$(scan "$com" "${window[@]}")"
    times[$w]+="$seconds"$'\n'
    for a in "${required[@]}"; do
      grep -qw "$a" <<<"$found" || { missing[$w]=$((missing[$w] + 1));
        echo "run $run, window $w: sensor $a missed (found:$found)" >&2; }
    done
    grep -qw 90 <<<"$found" && edge_seen[$w]=$((edge_seen[$w] + 1))
    for k in 246 46; do
      read -r s _ <<<"$(scan 3 --from 1 --to "$k" --reply-window "$w")"
      echo "$w $k $s" >>"$ports/empty"
    done
  done
  echo "run $run of $runs done" >&2
done

line_ms=$(echo "8 * 11 * 1000 / 9600" | bc -l)
printf "request line time (8 bytes 8E1 at 9600 baud): %.2f ms\n" "$line_ms"
for w in 15 50; do
  long=$(awk -v w="$w" '$1 == w && $2 == 246 { print $3 }' "$ports/empty" | median)
  short=$(awk -v w="$w" '$1 == w && $2 == 46 { print $3 }' "$ports/empty" | median)
  per=$(echo "($long - $short) * 1000 / 200" | bc -l)
  printf "empty address, window %2s ms: %6.2f ms each, %6.2f ms over the request's line time\n" \
    "$w" "$per" "$(echo "$per - $line_ms" | bc -l)"
done
for w in 15 50; do
  printf "whole range 1..247, window %2s ms: median %5.2f s (%s s) over %d runs\n" "$w" \
    "$(printf "%s" "${times[$w]}" | median)" "$(printf "%s" "${times[$w]}" | range_of)" "$runs"
done
for w in 15 50; do
  printf "window %2s ms: required sensors missed %d times in %d runs (edge sensor 163 included);" \
    "$w" "${missing[$w]}" "$runs"
  printf " sensor 90 beyond the edge found in %d of %d runs\n" "${edge_seen[$w]}" "$runs"
done
[ "${missing[15]}" -eq 0 ] && [ "${missing[50]}" -eq 0 ]
