#!/bin/bash
# Makes the release archive and checks what it holds: Tarnu.exe (stripped),
# the README and the licence.
#   check_package.sh BUILD_DIR ARCHIVE_NAME
set -euo pipefail
build=$1
archive=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -B "$work" >/dev/null
cd "$work"
[ -f "$archive" ] || { echo "cpack made no $archive" >&2; ls >&2; exit 1; }
cmake -E tar xf "$archive"
for file in Tarnu.exe README.md LICENSE; do
    [ -f "$file" ] || { echo "$archive lacks $file" >&2; exit 1; }
done
size=$(stat -c %s Tarnu.exe)
echo "Tarnu.exe in $archive: $size bytes"
[ "$size" -lt 65536 ]
cp "$archive" "$build/"
