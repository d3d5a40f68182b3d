#!/usr/bin/env bash
# Builds fieldprobe.exe (scripts/build-windows.sh) and packs it for Windows users: a zip with
# the program, its resource file, the README and the licence, in one folder named after the
# version. Prints the zip's path: build-windows/fieldprobe-<version>-windows-x86_64.zip.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-windows}
scripts/build-windows.sh "$dir" >&2
version=$(sed -n 's/^project(fieldprobe VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=fieldprobe-$version-windows-x86_64
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$name"
cp "$dir/bin/fieldprobe.exe" "$dir/bin/Fieldprobe_Console.uir" "$stage/$name/"
# Windows editors show a text file with CR LF line ends as lines.
sed 's/$/\r/' README.md >"$stage/$name/README.txt"
sed 's/$/\r/' LICENSE >"$stage/$name/LICENSE.txt"
zip_path=$PWD/$dir/$name.zip
rm -f "$zip_path"
(cd "$stage" && zip -q -r -X "$zip_path" "$name")
echo "$zip_path"
