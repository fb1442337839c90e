#!/bin/bash
# What tools/release.sh made: every file named in SHA256SUMS and matching it,
# and the static archive's Tarnu a static position-independent program that
# runs anywhere.
#   check_release.sh RELEASE_DIR VERSION [--linux]
set -euo pipefail
release=$1
version=$2
linux_only=${3:-}
TARNU_VERSION=$version
# shellcheck source=tests/messages.sh
. "$(dirname "$0")/messages.sh"
# shellcheck source=tests/check.sh
. "$(dirname "$0")/check.sh"
cd "$release"
sha256sum --quiet -c SHA256SUMS || fail "SHA256SUMS does not match"
files=("tarnu-$version.tar.gz" "tarnu_$version-1_amd64.deb" "Tarnu-$version-Linux-x86_64.tar.gz"
       "Tarnu-$version-Linux-x86_64-static.tar.gz")
if [ "$linux_only" != --linux ]; then
    files+=("Tarnu-$version-win64.zip" "Tarnu-$version-win32.zip" "Tarnu-$version-win64.msi" "Tarnu-$version-win32.msi")
fi
for file in "${files[@]}"; do
    grep -q "  $file\$" SHA256SUMS || fail "SHA256SUMS does not list $file"
done
[ "$(grep -c . SHA256SUMS)" = "${#files[@]}" ] || fail "SHA256SUMS lists other files: $(cat SHA256SUMS)"
for archive in ./*.tar.gz; do
    twice=$(tar tzf "$archive" | sort | uniq -d)
    [ -z "$twice" ] || fail "$archive lists entries twice: $twice"
done
# The source archive holds the tree in a folder named as the release.
tar xzf "tarnu-$version.tar.gz" -C "$work"
[ -f "$work/tarnu-$version/CMakeLists.txt" ] || fail "the source archive has no tarnu-$version/CMakeLists.txt"
[ ! -e "$work/tarnu-$version/build" ] || fail "the source archive holds a build folder"
tar xzf "Tarnu-$version-Linux-x86_64-static.tar.gz" -C "$work"
program=$work/Tarnu-$version-Linux-x86_64-static/bin/Tarnu
readelf -h "$program" | grep -q 'Type: *DYN' || fail "the static Tarnu is not position-independent"
! readelf -l "$program" | grep -q INTERP || fail "the static Tarnu asks for a dynamic loader"
! readelf -d "$program" | grep -q NEEDED || fail "the static Tarnu needs libraries"
output=$("$program" /) || fail "the static Tarnu / ended with status $?"
[ "$output" = "$BANNER$(synced /)" ] ||
    fail "the static Tarnu / printed: $output"
echo "release files checked: $(grep -c . SHA256SUMS) in SHA256SUMS; the static Tarnu runs"
