#!/bin/bash
# Makes the release archive and checks what it holds: Tarnu.exe and
# tarnu-eject.exe, a README for
# Windows users and the licence, both with Windows line ends.
#   check_package.sh BUILD_DIR ARCHIVE_NAME
set -euo pipefail
build=$1
archive=$2
# shellcheck source=tests/check.sh
. "$(dirname "$0")/../check.sh"
(cd "$work" && cpack --config "$build/CPackConfig.cmake" >/dev/null)
[ -f "$build/$archive" ] || fail "cpack made no $archive in the build tree"
mkdir "$work/unpacked"
cd "$work/unpacked"
cmake -E tar xf "$build/$archive"
[ "$(find . -type f | sort | tr '\n' ' ')" = "./LICENSE.txt ./README.txt ./Tarnu.exe ./tarnu-eject.exe " ] ||
    fail "$archive holds: $(find . -type f | sort | tr '\n' ' ')"
for file in README.txt LICENSE.txt; do
    [ "$(grep -c $'\r$' "$file")" = "$(wc -l <"$file")" ] || fail "$file has lines without CRLF"
done
grep -q 'Run as administrator' README.txt || fail "README.txt says nothing of the elevated prompt"
grep -qw 'mount\|Linux\|syncfs' README.txt && fail "README.txt speaks of Linux"
grep -q '^MIT License' LICENSE.txt || fail "LICENSE.txt is not the MIT licence"
echo "$archive: $(find . -type f | sort | tr '\n' ' ')"
