#!/usr/bin/env bash
# Runs each fuzz target of the sanitizer tree (scripts/build-sanitize.sh: clang, libFuzzer,
# ASan, UBSan; built first if it is not) over its seed corpus and then for a bounded time; any
# crash, leak or undefined behaviour fails the run, and the input that caused it is kept in the
# build folder.
#
#   scripts/fuzz.sh [SECONDS-PER-TARGET]     (default 8: half a minute for all seven on two cores)
#
# FIELDPROBE_SANITIZE_DIR names the sanitizer tree (default build-sanitize).
#
# New inputs found go to a scratch corpus in the build folder, never into the tree; copy one
# into tests/fuzz/corpus/TARGET/ by hand when it is worth keeping as a seed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-8}
dir=${FIELDPROBE_SANITIZE_DIR:-build-sanitize}

scripts/build-sanitize.sh "$dir"

source scripts/fuzz-limits.sh
mkdir -p "$dir/artifacts"
# As in fuzz-long.sh: a smaller ASan quarantine and no fill of new blocks, twice the inputs.
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=16:max_malloc_fill_size=0}
# One target a core at a time: each is a single process on one core, and each still gets its
# full time.
fuzz_one() {
  local target=$1 seeds=tests/fuzz/corpus/$1 flags scratch=$dir/corpus/$1
  flags=$(max_len "$target")
  mkdir -p "$scratch"
  # shellcheck disable=SC2086  # no flag, or one
  "$dir/bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 $flags \
    -artifact_prefix="$dir/artifacts/$target-" -print_final_stats=1 \
    "$scratch" "$seeds" 2>"$dir/$target.log"
}
mapfile -t targets < <(grep -v '^$' "$dir/fuzzers.txt")
for target in "${targets[@]}"; do
  if [ ! -d "tests/fuzz/corpus/$target" ]; then
    echo "fuzz: $target has no seed corpus in tests/fuzz/corpus/$target" >&2
    exit 1
  fi
done
jobs=$(nproc)
failed=()
for ((first = 0; first < ${#targets[@]}; first += jobs)); do
  pids=()
  batch=("${targets[@]:first:jobs}")
  for target in "${batch[@]}"; do
    echo "fuzz: $target for ${seconds} s"
    fuzz_one "$target" &
    pids+=($!)
  done
  for i in "${!batch[@]}"; do
    target=${batch[$i]}
    if wait "${pids[$i]}"; then
      grep -E '^stat::number_of_executed_units' "$dir/$target.log" | sed "s/^/$target: /" || true
    else
      tail -n 40 "$dir/$target.log" >&2
      echo "fuzz: $target failed; the input is in $dir/artifacts/" >&2
      failed+=("$target")
    fi
  done
done
[ ${#failed[@]} -eq 0 ] || exit 1
echo "fuzz: every target ran clean"
