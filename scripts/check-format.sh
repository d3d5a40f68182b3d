#!/usr/bin/env bash
# Fails when a C++ file of the tree is not formatted as .clang-format says (Debian's
# clang-format). `scripts/check-format.sh --fix` formats them instead.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
if ! clang-format --dry-run --Werror "${files[@]}" 2>/tmp/fieldprobe-format.$$; then
  grep -E '^[^ ].*: (error|warning):' /tmp/fieldprobe-format.$$ | cut -d: -f1 | sort -u |
    sed 's/^/not formatted: /' >&2
  rm -f /tmp/fieldprobe-format.$$
  echo "check-format: run scripts/check-format.sh --fix" >&2
  exit 1
fi
rm -f /tmp/fieldprobe-format.$$
