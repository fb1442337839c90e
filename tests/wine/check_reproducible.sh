#!/bin/bash
# Two builds of Tarnu.exe and tarnu-eject.exe in two folders give the same
# .exe files and the same zip,
# byte for byte, when SOURCE_DATE_EPOCH is set, as the release path sets it.
#   check_reproducible.sh SOURCE_DIR TOOLCHAIN_FILE ARCHIVE_NAME
set -euo pipefail
source_dir=$1
toolchain=$2
archive=$3
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || echo 1766361600)
export SOURCE_DATE_EPOCH
for copy in one two; do
    cmake -S "$source_dir" -B "$work/$copy" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTARNU_BUILD_TESTS=OFF >/dev/null 2>&1
    cmake --build "$work/$copy" --target Tarnu tarnu-eject >/dev/null
    (cd "$work/$copy" && cpack >/dev/null)
done
for file in app/Tarnu.exe app/tarnu-eject.exe "$archive"; do
    cmp "$work/one/$file" "$work/two/$file" || { echo "FAILED: $file differs between two builds" >&2; exit 1; }
done
echo "identical in two folders: Tarnu.exe tarnu-eject.exe $archive"
