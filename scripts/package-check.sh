#!/usr/bin/env bash
# The release build and the Debian package, checked as a distribution, a packager and a
# technician meet them:
#   - the Release build with Debian's flags that the tests ran on (scripts/build.sh) is packed
#     by cpack into fieldprobe_<version>_<arch>.deb (scripts/package.sh), without a second
#     compile;
#   - a plain configure with none of our options, as a distribution makes it, succeeds;
#   - installed under a temporary prefix other than the configured one, then moved, the
#     programs find their data and name the project's version;
#   - the package holds what it should, its Depends were computed, apt accepts it, and its
#     programs run from a temporary root: the simulator answers the command line;
#   - the bash completion completes from the unpacked program and resource file;
#   - lintian reports no error (its warnings are shown), the AppStream metadata is valid.
#
#   scripts/package-check.sh [DIR]   (default build, made by scripts/build.sh if it is not)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}

passed=0
failed=0
check() {
  local what=$1
  shift
  if "$@"; then
    echo "package-check: ok: $what"
    passed=$((passed + 1))
  else
    echo "package-check: FAILED: $what" >&2
    failed=$((failed + 1))
  fi
}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/fieldprobe-package-check.XXXXXX")
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# The programs run with a port folder and a home of their own: nothing of the machine's or
# the user's is read or written.
mkdir -p "$tmp/ports" "$tmp/home"
export FIELDPROBE_PORTS=$tmp/ports HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config

start=$(date +%s)
[ -f "$dir/CMakeCache.txt" ] || scripts/build.sh "$dir"
scripts/package.sh "$dir" 2>&1 | tee "$tmp/build.log"
echo "package-check: package took $(($(date +%s) - start)) s"

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$dir/CMakeCache.txt"; }
version=$(cache_value CMAKE_PROJECT_VERSION)
configured_prefix=$(cache_value CMAKE_INSTALL_PREFIX)
deb=$dir/fieldprobe_${version}_$(dpkg --print-architecture).deb

release_with_debian_flags() {
  local flags
  flags=$(cache_value CMAKE_CXX_FLAGS)
  [ "$(cache_value CMAKE_BUILD_TYPE)" = Release ] && [ "$(cache_value FIELDPROBE_BUILD_CONSOLE)" = ON ] &&
    [[ $flags == *-fstack-protector-strong* && $flags == *_FORTIFY_SOURCE* ]]
}
check "Release build with Debian's hardening flags, console included" release_with_debian_flags

# What a distribution does first: cmake with its own flags and none of our options. Only the
# configure runs (the build above compiled the same sources with warnings as errors).
plain_configure() {
  env -u CXXFLAGS -u LDFLAGS cmake -S . -B "$tmp/plain" -G Ninja >"$tmp/plain.log" 2>&1 ||
    { cat "$tmp/plain.log" >&2; return 1; }
  [ "$(sed -n 's/^FIELDPROBE_WERROR:[A-Z]*=//p' "$tmp/plain/CMakeCache.txt")" = OFF ]
}
check "plain configure without our options succeeds, warnings not errors" plain_configure

# The panels as JSON, from the programs in `bin`.
invoke_prints_json() {
  local bin=$1
  "$bin/fieldprobe" --json invoke show_parity_switch_in_titlebar >"$tmp/invoke.json" &&
    python3 -c '
import json, sys
doc = json.load(open(sys.argv[1]))
assert doc["callback"] == "show_parity_switch_in_titlebar", doc["callback"]
assert doc["panels"], "no panels"
' "$tmp/invoke.json"
}

# "NAME VERSION" on the first line of --version, without a display for the console.
versions_match() {
  local bin=$1 program
  for program in fieldprobe fieldprobe-sim fieldprobe-console; do
    [ "$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$bin/$program" --version | head -n1)" = \
      "$program $version" ] || return 1
  done
}

prefix=$tmp/prefix
check "temporary prefix differs from the configured one ($configured_prefix)" \
  test "$prefix" != "$configured_prefix"
cmake --install "$dir" --prefix "$prefix" >/dev/null
# Moved after the install, so nothing the install knew of the prefix can be what is found.
mv "$prefix" "$tmp/moved"
check "installed under another prefix, then moved: fieldprobe --json invoke prints the panels" \
  invoke_prints_json "$tmp/moved/bin"
check "--version of the three programs names $version" versions_match "$tmp/moved/bin"

expected_files=(
  usr/bin/fieldprobe usr/bin/fieldprobe-sim usr/bin/fieldprobe-console
  usr/share/fieldprobe/Fieldprobe_Console.uir
  usr/share/applications/fieldprobe.desktop
  usr/share/icons/hicolor/scalable/apps/fieldprobe.svg
  usr/share/metainfo/fieldprobe.metainfo.xml
  usr/share/man/man1/fieldprobe.1.gz usr/share/man/man1/fieldprobe-sim.1.gz
  usr/share/man/man1/fieldprobe-console.1.gz
  usr/share/bash-completion/completions/fieldprobe
  usr/share/doc/fieldprobe/copyright usr/share/doc/fieldprobe/changelog.gz
)
package_holds_everything() {
  local listing file missing=0
  listing=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
  for file in "${expected_files[@]}"; do
    if ! grep -qx "./$file" <<<"$listing"; then
      echo "  missing from the package: /$file" >&2
      missing=1
    fi
  done
  return "$missing"
}
depends_computed() {
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "  Depends: $depends"
  [[ $depends == *libqt6widgets6* && $depends == *libqt6charts6* && $depends == *libc6* && $depends == *libstdc++6* ]]
}
check "package $deb exists" test -f "$deb"
check "package holds the programs, data, man pages, completion, metainfo, copyright" \
  package_holds_everything
check "package's Depends computed by dpkg-shlibdeps (Qt 6, C, C++)" depends_computed
check "apt accepts the package for installing (simulated)" \
  apt-get install --simulate -qq "./$deb"

root=$tmp/root
dpkg-deb -x "$deb" "$root"
man_pages_from_programs() {
  local program
  for program in fieldprobe fieldprobe-sim fieldprobe-console; do
    # help2man puts "NAME VERSION" from --version into the page's title line, and the
    # options of --help into the page.
    zcat "$root/usr/share/man/man1/$program.1.gz" >"$tmp/page"
    grep -q "^\.TH .*\"$program $version\"" "$tmp/page" && grep -qF -- '\-\-version' "$tmp/page" ||
      return 1
  done
}
copyright_names_licence() {
  grep -qx 'License: MIT' "$root/usr/share/doc/fieldprobe/copyright" &&
    grep -q 'Permission is hereby granted' "$root/usr/share/doc/fieldprobe/copyright"
}
check "man pages made from the programs of this version" man_pages_from_programs
check "copyright file names the MIT licence and carries its text" copyright_names_licence
check "unpacked package: fieldprobe --json invoke prints the panels" \
  invoke_prints_json "$root/usr/bin"
check "unpacked package: --version of the three programs" versions_match "$root/usr/bin"
sim_help() { [[ $("$root/usr/bin/fieldprobe-sim" --help) == *"--sensor TYPE@ADDRESS"* ]]; }
check "unpacked package: fieldprobe-sim --help" sim_help

# The packaged simulator serves a KV42 on COM1 and the packaged command line reads it.
sim_answers_cli() {
  "$root/usr/bin/fieldprobe-sim" --com 1 --quiet >/dev/null &
  sim_pid=$!
  local i
  for i in $(seq 100); do
    [ -L "$tmp/ports/com1" ] && break
    sleep 0.05
  done
  local value status=0
  value=$("$root/usr/bin/fieldprobe" read KV42 temperature --port 1 --address 1 --timeout 1 |
    tail -n1) || status=1
  kill -TERM "$sim_pid" && wait "$sim_pid" || status=1
  sim_pid=
  echo "  KV42 temperature from the simulator: $value"
  [ "$status" -eq 0 ] && [[ $value =~ ^-?[0-9]+\.[0-9]+$ ]]
}
check "unpacked package: fieldprobe reads a temperature from fieldprobe-sim" sim_answers_cli

# Completion as bash runs it for a line typed so far; prints the candidates.
complete_line() {
  PATH=$root/usr/bin:$PATH bash --norc -c '
source "$1"
COMP_LINE=$2
COMP_POINT=${#COMP_LINE}
_fieldprobe
printf "%s\n" "${COMPREPLY[@]}"' _ "$root/usr/share/bash-completion/completions/fieldprobe" "$1"
}
# grep without -q reads to the end, so the writer never meets a closed pipe (pipefail).
completion_works() {
  complete_line "fieldprobe se" | grep -x set-address >/dev/null &&
    complete_line "fieldprobe --port 1 read " | grep -x KV42 >/dev/null &&
    complete_line "fieldprobe read kv42 " | grep -x permittivity >/dev/null &&
    complete_line "fieldprobe read QD8 " | grep -x all >/dev/null &&
    complete_line "fieldprobe --set 7.4=3 invoke show_par" |
      grep -x show_parity_switch_in_titlebar >/dev/null &&
    complete_line "fieldprobe --parity " | grep -x none >/dev/null &&
    complete_line "fieldprobe wa" | grep -x watch >/dev/null &&
    complete_line "fieldprobe watch --port 3 hn6 " | grep -x level >/dev/null &&
    complete_line "fieldprobe scan --r" | grep -x -- --reply-window >/dev/null &&
    complete_line "fieldprobe commission --type " | grep -x QD8 >/dev/null &&
    complete_line "fieldprobe --type " | grep -x 7 >/dev/null
}
check "bash completion: commands, sensors, quantities, callbacks, option values" completion_works

lintian_no_errors() {
  local status=0
  lintian --fail-on error "$deb" >"$tmp/lintian.txt" 2>&1 || status=$?
  sed 's/^/  lintian: /' "$tmp/lintian.txt"
  return "$status"
}
check "lintian: no errors" lintian_no_errors

metainfo_valid() {
  local out
  out=$(appstreamcli validate --no-net "$root/usr/share/metainfo/fieldprobe.metainfo.xml" 2>&1) ||
    true
  sed 's/^/  appstream: /' <<<"$out"
  ! grep -q '^E:' <<<"$out"
}
check "AppStream metadata: no errors" metainfo_valid

echo "package-check: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
