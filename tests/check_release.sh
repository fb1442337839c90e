#!/bin/bash
# What tools/release.sh made: every file named in SHA256SUMS and matching it,
# and the static archive's Tarnu a static position-independent program that
# runs anywhere.
#   check_release.sh RELEASE_DIR VERSION
set -euo pipefail
release=$1
version=$2
TARNU_VERSION=$version
# shellcheck source=tests/messages.sh
. "$(dirname "$0")/messages.sh"
# shellcheck source=tests/check.sh
. "$(dirname "$0")/check.sh"
cd "$release"
sha256sum --quiet -c SHA256SUMS || fail "SHA256SUMS does not match"
for file in "tarnu_$version-1_amd64.deb" "Tarnu-$version-Linux-x86_64.tar.gz" "Tarnu-$version-Linux-x86_64-static.tar.gz" \
            "Tarnu-$version-win64.zip" "Tarnu-$version-win32.zip" "Tarnu-$version-win64.msi" "Tarnu-$version-win32.msi"; do
    grep -q "  $file\$" SHA256SUMS || fail "SHA256SUMS does not list $file"
done
tar xzf "Tarnu-$version-Linux-x86_64-static.tar.gz" -C "$work"
program=$work/Tarnu-$version-Linux-x86_64-static/bin/Tarnu
readelf -h "$program" | grep -q 'Type: *DYN' || fail "the static Tarnu is not position-independent"
! readelf -l "$program" | grep -q INTERP || fail "the static Tarnu asks for a dynamic loader"
! readelf -d "$program" | grep -q NEEDED || fail "the static Tarnu needs libraries"
output=$("$program" /) || fail "the static Tarnu / ended with status $?"
[ "$output" = "$BANNER$(synced /)" ] ||
    fail "the static Tarnu / printed: $output"
echo "release files checked: $(grep -c . SHA256SUMS) in SHA256SUMS; the static Tarnu runs"
