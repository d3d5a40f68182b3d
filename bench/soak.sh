#!/usr/bin/env bash
# Soak (not part of the tests): one fieldprobe process runs 10,000 mixed operations against
# the simulator with faults on, and its descriptors and resident memory are shown near its
# start and at its end. A leak of either shows as a difference between the two.
#
#   bench/soak.sh [OPERATIONS]          (default 10000)
#
# FIELDPROBE_BIN  folder of the programs (default build/bin of this tree)
#
# The operations cycle through every read of the seven sensor types (each at its own address
# on one line), the address programming there and back, the port search, the sensor type
# ring, the parity switch and, every 500 operations, a switch to Ravo and back. The
# simulator spoils about a third of the replies (silent, bad CRC, cut short, garbage ahead,
# exception, wrong address); --timeout 0.05 keeps a silent reply cheap.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
operations=${1:-10000}
bin=${FIELDPROBE_BIN:-$here/build/bin}
for p in fieldprobe fieldprobe-sim; do
  [ -x "$bin/$p" ] || { echo "soak: $bin/$p not found; build first (scripts/build.sh)" >&2; exit 1; }
done

ports=$(mktemp -d "${TMPDIR:-/tmp}/fieldprobe-soak.XXXXXX")
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill -TERM "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$ports"
}
trap cleanup EXIT
export FIELDPROBE_PORTS=$ports

"$bin/fieldprobe-sim" --com 1 --quiet --seed 1 \
  --sensor KV42@1 --sensor LW3@2 --sensor Bellwick@3 --sensor RB9@4 --sensor GX4@5 \
  --sensor HN6@6 --sensor QD8@7 \
  --fault silent:0.06 --fault bad-crc:0.06 --fault short:0.06 --fault garbage-prefix:0.06 \
  --fault exception:0.06 --fault wrong-address:0.06 >/dev/null &
sim_pid=$!
for _ in $(seq 200); do
  [ -L "$ports/com1" ] && break
  sleep 0.05
done
[ -L "$ports/com1" ] || { echo "soak: the simulator did not link COM1" >&2; exit 1; }

# The cycle of steps: each is one operation (an invoke) with the options it needs.
cycle=()
add() { cycle+=("$*"); }
for q in temperature vwc permittivity counts; do add "--address 1 invoke read_${q}_from_KV42"; done
add "--address 2 invoke read_temperature_from_LW3"
for q in temperature vwc counts; do add "--address 3 invoke read_${q}_from_Bellwick"; done
for q in temperature humidity; do add "--address 4 invoke read_${q}_from_RB9"; done
for q in temperature EC_value EC25 resistance; do add "--address 5 invoke read_${q}_from_GX4"; done
add "--address 6 invoke read_level_from_HN6"
add "--address 7 invoke read_temperature_from_QD8"
for f in 1 2 3 4 5; do
  add "--address 7 invoke read_vwc_field${f}_from_QD8"
  add "--address 7 invoke read_time_field${f}_from_QD8"
done
add "--address 2 --new-address 9 invoke program_new_modbus_address"
add "--address 9 --new-address 2 invoke program_new_modbus_address"
add "invoke search_comports"
add "--type 7 invoke select_sensor_type"
add "--type 1 invoke select_sensor_type"
add "--parity none --address 1 invoke read_temperature_from_KV42"
add "--parity even --address 1 invoke read_temperature_from_KV42"

steps=(--port 1 --timeout 0.05)
for ((i = 0; i < operations; ++i)); do
  if ((i % 500 == 250)); then
    # shellcheck disable=SC2206  # words on purpose
    steps+=(--address 6 invoke switch_to_ravo_mode)
  elif ((i % 500 == 251)); then
    steps+=(--address 6 invoke switch_to_modbus_mode)
  else
    # shellcheck disable=SC2206
    steps+=(${cycle[i % ${#cycle[@]}]})
  fi
done

sample() {  # PID LABEL
  local fds rss
  fds=$(ls /proc/"$1"/fd 2>/dev/null | wc -l) || return 1
  rss=$(awk '/^VmRSS/ { print $2 }' /proc/"$1"/status 2>/dev/null) || return 1
  [ -n "$rss" ] || return 1
  echo "$2: $fds descriptors, resident $rss kB"
  ls -l /proc/"$1"/fd 2>/dev/null | awk 'NR > 1 { print "    " $9 " -> " $11 }'
}

echo "soak: $operations operations in one fieldprobe process, faults on, --timeout 0.05"
start=$(date +%s.%N)
"$bin/fieldprobe" "${steps[@]}" >"$ports/out" 2>"$ports/err" &
pid=$!
# Near the start: once start-up is over and the operations have begun (the first second).
sleep 1
first=$(sample "$pid" "start") || first="start: the process had already ended"
last=
while kill -0 "$pid" 2>/dev/null; do
  s=$(sample "$pid" "end") && last=$s
  sleep 0.5
done
status=0
wait "$pid" || status=$?
seconds=$(echo "$(date +%s.%N) - $start" | bc)
echo "$first"
echo "${last:-end: no sample}"
printf 'soak: exit status %d after %.1f s (%.1f ms an operation)\n' "$status" "$seconds" \
  "$(echo "$seconds * 1000 / $operations" | bc -l)"
echo "soak: last transcript:"
sed 's/^/    /' "$ports/out"
[ -s "$ports/err" ] && { echo "soak: stderr:"; sed 's/^/    /' "$ports/err" | tail -n 5; }
exit "$status"
