#!/usr/bin/env bash
# One function-3 read through fieldprobe.exe under wine (one wine session kept running, as a
# technician's Windows keeps its services), against the simulator paced like a real 9600-baud
# line, next to the same read by the Linux program. Not part of ctest; the goal is the line's
# time plus at most 60 ms for the Windows program.
#
#   bench/wine_read.sh [LINUX_BUILD_DIR] [ROUNDS]      (defaults: build, 20)
#
# The line's minimum for the exchange: 8 request + 7 reply bytes of 11 bits (8E1) at 9600
# baud = 17.19 ms, plus the silent interval of 3.5 characters (4.01 ms) before the reply.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
rounds=${2:-20}
exe=build-windows/bin/fieldprobe.exe
for p in "$dir/bin/fieldprobe" "$dir/bin/fieldprobe-sim" "$exe" \
         "$dir/lib/libfieldprobe_tcsetattr_shim.so"; do
  [ -e "$p" ] || { echo "wine_read: $p not built (scripts/test-windows.sh builds it)" >&2; exit 1; }
done

work=$(mktemp -d)
source scripts/wine-session.sh
start_wine_session "$work/links"
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir "$work/ports"
FIELDPROBE_PORTS=$work/ports "$dir/bin/fieldprobe-sim" --com 50 --pace 9600 --quiet \
  --set 1:0=12100 &
sim_pid=$!
for _ in $(seq 100); do [ -L "$work/ports/com50" ] && break; sleep 0.05; done
ln -sfn "$(readlink "$work/ports/com50")" "$work/links/com50"

windows=(env FIELDPROBE_PORTS= LD_PRELOAD="$PWD/$dir/lib/libfieldprobe_tcsetattr_shim.so"
         wine "$exe" read KV42 temperature --port 50 --address 1)
linux=(env FIELDPROBE_PORTS="$work/ports" "$dir/bin/fieldprobe" read KV42 temperature --port 50
       --address 1)
# What starting costs: our program doing nothing but print its version, and wine's floor, an
# empty program built with the same compiler.
start_only=(env LD_PRELOAD="$PWD/$dir/lib/libfieldprobe_tcsetattr_shim.so" wine "$exe" --version)
echo 'int main(void) { return 0; }' >"$work/empty.c"
x86_64-w64-mingw32-gcc-posix -O2 -static -o "$work/empty.exe" "$work/empty.c"
empty=(env LD_PRELOAD="$PWD/$dir/lib/libfieldprobe_tcsetattr_shim.so" wine "$work/empty.exe")

time_ms() {
  local t0=$EPOCHREALTIME
  "$@" >"$work/out" 2>&1 || { echo "wine_read: failed: $*" >&2; cat "$work/out" >&2; exit 1; }
  local t1=$EPOCHREALTIME
  echo "(${t1/./} - ${t0/./}) / 1000" | bc -l
}

"${windows[@]}" | grep -q "21.00" || { echo "wine_read: the Windows read failed" >&2; exit 1; }
: >"$work/windows"; : >"$work/linux"; : >"$work/start"; : >"$work/empty"
for _ in $(seq "$rounds"); do
  time_ms "${windows[@]}" >>"$work/windows"
  time_ms "${linux[@]}" >>"$work/linux"
  time_ms "${start_only[@]}" >>"$work/start"
  time_ms "${empty[@]}" >>"$work/empty"
done

summary() {
  sort -n "$1" | awk '{ v[NR] = $1; s += $1 }
    END { printf "median %7.2f ms  mean %7.2f ms  min %7.2f ms  max %7.2f ms", v[int((NR + 1) / 2)], s / NR, v[1], v[NR] }'
}
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
line=21.20
echo "rounds: $rounds; the line's time for the exchange: $line ms"
echo "fieldprobe.exe read (wine):  $(summary "$work/windows")"
echo "fieldprobe read (Linux):     $(summary "$work/linux")"
echo "fieldprobe.exe --version:    $(summary "$work/start")"
echo "an empty program (wine):     $(summary "$work/empty")"
echo "Windows read beyond the line: $(echo "$(median "$work/windows") - $line" | bc -l | xargs printf '%.2f') ms (goal: at most 60)"
echo "of which beyond wine's start of an empty program: $(echo "$(median "$work/windows") - $(median "$work/empty") - $line" | bc -l | xargs printf '%.2f') ms"
