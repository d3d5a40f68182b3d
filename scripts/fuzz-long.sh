#!/usr/bin/env bash
# The long fuzz run (not part of CI): every target for a fixed number of inputs, one after
# the other on one core, from its seed corpus. Prints per target the inputs run, the time
# and the outcome (clean, CRASH, or interrupted when stopped by a signal), and fails at the
# first crash (the input is kept in the build folder's artifacts/).
#
#   scripts/fuzz-long.sh [RUNS [TARGET...]]   (default 10,000,000 inputs, every target)
#
# FIELDPROBE_FUZZ_DIR names the build folder (default build-fuzz-long, fuzz targets without the
# tests, apart from the sanitizer tree scripts/fuzz.sh uses, so that both can run at once).
#
# The state target writes and syncs a file per input, so it gets a tenth of the runs.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10000000}
shift || true
only=" $* "
dir=${FIELDPROBE_FUZZ_DIR:-build-fuzz-long}
case $dir in /*) ;; *) dir=$PWD/$dir ;; esac
seeds=$PWD/tests/fuzz/corpus
scripts/build-sanitize.sh "$dir" -DFIELDPROBE_BUILD_TESTS=OFF >/dev/null

source scripts/fuzz-limits.sh
mkdir -p "$dir/artifacts" "$dir/long"
# On this kind of machine most of a target's time went to ASan's allocator: filling each new
# block and page faults on the ever fresh memory of its 256 MB quarantine. A 16 MB quarantine
# still catches a use after free within an input and the next few, and the fill only makes
# uninitialised reads (which ASan does not report) easier to see; without both the targets
# run about twice as fast.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=16:max_malloc_fill_size=0}
printf '%-20s %12s %10s  %s\n' target inputs seconds outcome
while read -r target; do
  [ -n "$target" ] || continue
  [ "$only" = "  " ] || [[ $only == *" $target "* ]] || continue
  n=$runs
  [ "$target" = state_fuzzer ] && n=$((runs / 10))
  flags=$(max_len "$target")
  work=$dir/long/$target
  rm -f "$work"/fuzz-*.log
  mkdir -p "$work/corpus"
  log=$work/fuzz.log
  start=$(date +%s)
  outcome=clean
  # -jobs=1: one worker process, so the run takes one core whatever else the machine does.
  # shellcheck disable=SC2086  # no flag, or one
  (cd "$work" && "$dir/bin/$target" -runs="$n" -jobs=1 -timeout=10 -rss_limit_mb=2048 $flags \
    -artifact_prefix="$dir/artifacts/$target-" -print_final_stats=1 \
    corpus "$seeds/$target" >"$log" 2>&1) || outcome=CRASH
  seconds=$(($(date +%s) - start))
  # Ctrl-C or a kill ends the worker with libFuzzer's own message and status: that is a run
  # cut short, not a finding, and no artifact was written for it.
  if [ "$outcome" = CRASH ] && grep -qs 'libFuzzer: run interrupted' "$log" "$work"/fuzz-*.log; then
    outcome=interrupted
  fi
  # The worker's log (fuzz-0.log, beside the corpus) has the figures; the runner repeats it.
  done_runs=$(grep -h '^stat::number_of_executed_units' "$work"/fuzz-*.log 2>/dev/null |
    awk '{ n += $2 } END { print n + 0 }')
  printf '%-20s %12s %10s  %s\n' "$target" "$done_runs" "$seconds" "$outcome"
  [ "$outcome" != interrupted ] || exit 130
  [ "$outcome" = clean ] || { tail -n 30 "$work"/fuzz-*.log >&2 || true; exit 1; }
done <"$dir/fuzzers.txt"
