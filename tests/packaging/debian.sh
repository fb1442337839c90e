#!/bin/bash
# The Debian source package as a distribution builds it: dpkg-buildpackage
# from the release's source archive (the orig tarball), lintian on the
# .changes (source and binary), the package's contents, a second build in
# another folder that gives the same .deb, and, as root, autopkgtest on this
# machine (the null runner), which installs the package and removes it after.
#   debian.sh SOURCE_DIR VERSION
set -euo pipefail
source_dir=$1
version=$2
# shellcheck source=tests/check.sh
. "$(dirname "$0")/../check.sh"
# shellcheck source=tests/packaging/lib.sh
. "$(dirname "$0")/lib.sh"
for tool in dpkg-buildpackage dh lintian; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: needs $tool"; exit 77; }
done
arch=$(dpkg --print-architecture)
changelog_version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
[ "${changelog_version%-*}" = "$version" ] ||
    fail "debian/changelog is at $changelog_version, the project at $version"
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Timestamp)
export SOURCE_DATE_EPOCH

# build FOLDER OPTIONS...: the package built in FOLDER/tarnu-VERSION.
build() {
    local folder=$work/$1
    shift
    # The orig tarball is what git archive makes: no debian/ in it.
    source_archive "$source_dir" "$folder" "$version" "$folder/tarnu_$version.orig.tar.gz"
    (cd "$folder/tarnu-$version" && dpkg-buildpackage -us -uc "$@") >"$folder/build.log" 2>&1 ||
        fail "dpkg-buildpackage $* failed: $(tail -n 30 "$folder/build.log")"
}
build one
deb=$work/one/tarnu_${changelog_version}_$arch.deb
[ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$work/one")"
grep -q 'ctest -L quick' "$work/one/build.log" || fail "the build ran no tests"

# lintian as Debian runs it, with the pedantic tags: no error, no warning.
lintian --pedantic -I --fail-on error,warning "$work/one/tarnu_${changelog_version}_$arch.changes" \
    >"$work/lintian.log" 2>"$work/lintian.err" || fail "lintian: $(cat "$work/lintian.log" "$work/lintian.err")"
echo "lintian --pedantic -I on the .changes (source and binary):"
sed 's/^/  /' "$work/lintian.log"

info=$(dpkg-deb -I "$deb")
grep -q '^ Package: tarnu$' <<<"$info" || fail "the package is not named tarnu"
grep -q '^ Depends: libc6 (>= ' <<<"$info" || fail "no computed dependency on libc6: $info"
dpkg -x "$deb" "$work/root"
for file in usr/bin/tarnu usr/bin/tarnu-letters usr/share/man/man1/tarnu.1.gz usr/share/man/man1/tarnu-letters.1.gz \
            usr/share/doc/tarnu/copyright usr/share/doc/tarnu/changelog.Debian.gz \
            usr/share/bash-completion/completions/tarnu usr/share/zsh/vendor-completions/_tarnu \
            usr/share/fish/vendor_completions.d/tarnu.fish; do
    [ -f "$work/root/$file" ] || fail "the .deb has no $file"
done
[ "$(readlink "$work/root/usr/bin/Tarnu")" = tarnu ] || fail "the .deb's Tarnu is no link to tarnu"
[ ! -e "$work/root/usr/share/doc/tarnu/LICENSE" ] || fail "the .deb holds the licence twice"
# The copyright file carries the licence's own words.
diff <(sed -n '/^Permission/,$p' "$source_dir/LICENSE" | words) \
    <(sed -n '/^ Permission/,$p' "$work/root/usr/share/doc/tarnu/copyright" | words) >/dev/null ||
    fail "debian/copyright's licence differs from LICENSE"
grep -qF "Copyright: $(sed -n 's/^Copyright (c) \([0-9]*\) .*/\1/p' "$source_dir/LICENSE") Halvex" \
    "$work/root/usr/share/doc/tarnu/copyright" || fail "debian/copyright's year is not the licence's"
"$work/root/usr/bin/tarnu" / >/dev/null || fail "the packaged tarnu / ended with status $?"

# The same .deb from another folder.
build two -b -Pnocheck
cmp "$deb" "$work/two/$(basename "$deb")" || fail "$(basename "$deb") differs between two builds"
echo "identical in two folders: $(basename "$deb")"

if [ "$(id -u)" -eq 0 ] && command -v autopkgtest >/dev/null; then
    if dpkg-query -W -f='${Status}' tarnu 2>/dev/null | grep -q "install ok installed"; then
        echo "autopkgtest left out: a tarnu package is installed on this machine already"
    else
        status=0
        autopkgtest "$deb" "$work/one/tarnu-$version" -- null >"$work/autopkgtest.log" 2>&1 || status=$?
        dpkg --purge tarnu >/dev/null 2>&1 || true
        # 2: a test was skipped (the volume tests without loop devices).
        [ "$status" = 0 ] || [ "$status" = 2 ] || fail "autopkgtest ended with $status: $(tail -n 40 "$work/autopkgtest.log")"
        echo "autopkgtest (null runner):"
        sed -n '/@@@@ summary/,$p' "$work/autopkgtest.log" | grep -E '^(command-line|volumes) ' | sed 's/^/  /'
    fi
fi
echo "the source package builds, is lintian-clean and reproducible: $(basename "$deb")"
