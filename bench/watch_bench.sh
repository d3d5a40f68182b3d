#!/usr/bin/env bash
# `fieldprobe watch` against the simulator paced like a real 9600-baud line. Not part of ctest.
#
#   bench/watch_bench.sh [BUILD_DIR] [SECONDS]      (defaults: build, 20)
#
# 1. --interval 0 (back to back) for SECONDS: samples per second against the line's limit.
#    Every quantity costs one function-3 exchange: 8 request + 7 reply bytes of 11 bits (8E1)
#    at 9600 baud = 17.19 ms, plus the silent interval of 3.5 characters (4.01 ms) before the
#    reply and another after it, before the next request: 25.21 ms. A KV42 sample of its four
#    quantities cannot come faster than 100.8 ms. The rate is counted from the rows' own time
#    stamps, not taken from the tool's summary.
# 2. --interval 1 for SECONDS: the CPU time of the watch process (user + system, from
#    /usr/bin/time) as a share of its wall time.
# 3. --interval 0 for SECONDS with two sensors on the line (--sensor KV42@1 --sensor GX4@2,
#    eight quantities, one register each): one sample of both cannot come faster than
#    201.7 ms, and reading them in one watch should cost no more than the exchanges.
# Goals: at least 95% of the line's limit (in 1 and 3), and under 2% CPU at a 1 s interval.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
seconds=${2:-20}
bin=$dir/bin
for p in fieldprobe fieldprobe-sim; do
  [ -x "$bin/$p" ] || { echo "watch_bench: $bin/$p not built" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "watch_bench: /usr/bin/time not installed (Debian: time)" >&2; exit 1; }

work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/ports" "$work/config"
export FIELDPROBE_PORTS=$work/ports XDG_CONFIG_HOME=$work/config

"$bin/fieldprobe-sim" --com 1 --pace 9600 --quiet --sensor KV42@1 --sensor GX4@2 >"$work/sim.path" &
sim_pid=$!
for _ in $(seq 100); do [ -L "$work/ports/com1" ] && break; sleep 0.05; done
[ -L "$work/ports/com1" ] || { echo "watch_bench: the simulator did not come up" >&2; exit 1; }

quantities=4        # KV42: temperature, vwc, permittivity, counts
multi_quantities=8  # and GX4: temperature, ec, ec25, resistance
one=(KV42 all --address 1)
two=(--sensor KV42@1 --sensor GX4@2)

# Runs watch on COM1 for SECONDS under /usr/bin/time, with the sensor words and options given;
# "$work/$1.csv" gets the rows, "$work/$1.err" the summary and "$work/$1.time" elapsed, user
# and system seconds.
timed_watch() {
  local name=$1
  shift
  /usr/bin/time -f "%e %U %S" -o "$work/$name.time" "$bin/fieldprobe" watch "$@" \
    --port 1 --duration "$seconds" \
    >"$work/$name.csv" 2>"$work/$name.err" ||
    { echo "watch_bench: watch failed" >&2; cat "$work/$name.err" >&2; exit 1; }
}

# Seconds since midnight of an ISO 8601 time stamp (a run that crosses midnight is not timed
# right; run it again).
row_rate() {
  awk -F, 'NR > 1 && $1 != "" {
      split(substr($1, 12, 12), t, ":"); s = t[1] * 3600 + t[2] * 60 + t[3]
      if (n == 0) first = s; last = s; n++
      for (i = 2; i <= NF; i++) if ($i == "") failed++
    }
    END { if (n < 2 || last <= first) { print 0, n, failed + 0; exit }
          printf "%.3f %d %d\n", (n - 1) / (last - first), n, failed + 0 }' "$1"
}

# Samples per second at the line's limit for $1 quantities a sample.
line_limit() { awk -v q="$1" 'BEGIN { printf "%.3f", 1 / (q * (15 + 2 * 3.5) * 11 / 9600) }'; }
percent_of() { awk -v r="$1" -v l="$2" 'BEGIN { printf "%.1f", 100 * r / l }'; }

timed_watch fast "${one[@]}" --interval 0
read -r rate samples failed < <(row_rate "$work/fast.csv")
read -r fast_wall fast_user fast_sys <"$work/fast.time"
limit=$(line_limit "$quantities")
share=$(percent_of "$rate" "$limit")

timed_watch multi "${two[@]}" --interval 0
read -r multi_rate multi_samples multi_failed < <(row_rate "$work/multi.csv")
multi_limit=$(line_limit "$multi_quantities")
multi_share=$(percent_of "$multi_rate" "$multi_limit")

timed_watch slow "${one[@]}" --interval 1
read -r slow_wall slow_user slow_sys <"$work/slow.time"
# CPU time as a share of wall time, in percent.
cpu_share() { awk -v w="$1" -v u="$2" -v s="$3" 'BEGIN { printf "%.2f", (w > 0) ? 100 * (u + s) / w : 0 }'; }
cpu=$(cpu_share "$slow_wall" "$slow_user" "$slow_sys")
fast_cpu=$(cpu_share "$fast_wall" "$fast_user" "$fast_sys")

printf "line: 9600 baud 8E1, %d quantities a sample, 25.21 ms an exchange\n" "$quantities"
printf "interval 0, %s s: %d samples (%d failed reads), %s samples/s; line limit %s samples/s: %s%% (goal >= 95%%)\n" \
  "$seconds" "$samples" "$failed" "$rate" "$limit" "$share"
printf "  the tool's own summary: %s\n" "$(head -1 "$work/fast.err")"
printf "  CPU while sampling back to back: %s%% of %s s\n" "$fast_cpu" "$fast_wall"
printf "interval 1, %s s: CPU %s s user + %s s system over %s s wall: %s%% (goal < 2%%)\n" \
  "$seconds" "$slow_user" "$slow_sys" "$slow_wall" "$cpu"
printf "two sensors (%d quantities), interval 0, %s s: %d samples (%d failed reads), %s samples/s; line limit %s samples/s: %s%% (goal >= 95%%)\n" \
  "$multi_quantities" "$seconds" "$multi_samples" "$multi_failed" "$multi_rate" "$multi_limit" "$multi_share"
