#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds, and runs every test:
#   - the Release build with Debian's flags and the Qt console (scripts/build.sh), its tests;
#   - the sanitizer tree (scripts/build-sanitize.sh: clang, AddressSanitizer and
#     UndefinedBehaviorSanitizer, headless parts only), its tests, then every fuzz target from
#     it for a bounded time (about a minute in all);
#   - the Debian package packed from the tested build, installed elsewhere and run
#     (scripts/package-check.sh);
#   - last fieldprobe.exe, cross-built for Windows and run under wine against the simulator
#     (scripts/test-windows.sh).
# Ends with the seconds each step took, also when a step fails.
set -euo pipefail
cd "$(dirname "$0")/.."

export QT_QPA_PLATFORM=offscreen
# Most tests wait on a serial time-out or a child process rather than compute, so ctest runs
# more of them than there are cores; the few that time the line's real pace run alone
# (RUN_SERIAL), and none asserts a wall-clock bound.
test_jobs=$(($(nproc) * 3))

step_names=()
step_seconds=()
windows_build_pid=
report() {
  local status=$? i total=0
  [ -z "$windows_build_pid" ] || kill -- "-$windows_build_pid" 2>/dev/null || true
  printf '\n%-22s %8s\n' step seconds
  for i in "${!step_names[@]}"; do
    printf '%-22s %8s\n' "${step_names[$i]}" "${step_seconds[$i]}"
    total=$((total + step_seconds[i]))
  done
  printf '%-22s %8s\n' total "$total"
  if [ -f build-windows/cross-build.seconds ]; then
    printf '%-22s %8s   (beside the steps from tests to package)\n' "windows build" \
      "$(cat build-windows/cross-build.seconds)"
  fi
  [ "$status" -eq 0 ] || echo "test: failed in step: ${step_names[-1]}" >&2
}
trap report EXIT
# step NAME COMMAND...: runs the command and writes down its seconds, also when it fails.
step() {
  local name=$1 start=$SECONDS status=0
  shift
  step_names+=("$name")
  step_seconds+=(0)
  "$@" || status=$?
  step_seconds[-1]=$((SECONDS - start))
  return "$status"
}

# One install for every leg, the Windows one included.
step install scripts/deps-windows.sh
step format scripts/check-format.sh

step build scripts/build.sh build

# The Windows cross build needs nothing of what follows; it runs beside the Linux steps, whose
# tests mostly wait and leave a core idle, at a lower priority so that it takes the idle time
# rather than the tests'. Its output goes to build-windows/cross-build.log.
mkdir -p build-windows
rm -f build-windows/cross-build.seconds
set -m
(
  start=$SECONDS
  nice -n 10 scripts/build-windows.sh build-windows >build-windows/cross-build.log 2>&1
  echo $((SECONDS - start)) >build-windows/cross-build.seconds
) &
windows_build_pid=$!
set +m
wait_for_windows_build() {
  local status=0
  wait "$windows_build_pid" || status=$?
  windows_build_pid=
  [ "$status" -eq 0 ] || { tail -n 60 build-windows/cross-build.log >&2; return "$status"; }
}

step tests ctest --test-dir build --output-on-failure -j"$test_jobs"

step "sanitizer build" scripts/build-sanitize.sh build-sanitize
step "sanitizer tests" env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j"$test_jobs"
step fuzz env FIELDPROBE_SANITIZE_DIR=build-sanitize scripts/fuzz.sh

step package scripts/package-check.sh build
step "windows build (rest)" wait_for_windows_build
step windows scripts/test-windows.sh build
