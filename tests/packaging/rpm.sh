#!/bin/bash
# The RPM as a Fedora or openSUSE packager builds it: rpmbuild from the
# release's source archive and the RPM build recipe (with the few Fedora
# macros that Debian's rpm lacks), rpmlint on the recipe, the source RPM and
# the binary RPM, the RPM's files, and an install into a scratch root where
# the program runs.
#   rpm.sh SOURCE_DIR VERSION
set -euo pipefail
source_dir=$1
version=$2
# shellcheck source=tests/check.sh
. "$(dirname "$0")/../check.sh"
# shellcheck source=tests/packaging/lib.sh
. "$(dirname "$0")/lib.sh"
for tool in rpmbuild rpmlint; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: needs $tool"; exit 77; }
done
# The recipe has the name that rpmbuild and rpmlint know it by.
recipe=$source_dir/tarnu.spec
[ "$(sed -n 's/^Version: *//p' "$recipe")" = "$version" ] || fail "the RPM recipe is not at version $version"

# One description: the RPM recipe's is debian/control's, word for word.
diff <(sed -n '/^%description/,/^%prep/p' "$recipe" | sed '1d;$d' | words) \
    <(sed -n '/^Description:/,$p' "$source_dir/debian/control" | sed '1d' | words) >/dev/null ||
    fail "the RPM recipe's %description differs from debian/control's"

top=$work/rpmbuild
mkdir -p "$top/SOURCES"
source_archive "$source_dir" "$work" "$version" "$top/SOURCES/tarnu-$version.tar.gz"
rpmbuild --define "_topdir $top" --load "$(dirname "$0")/rpm-macros" --nodeps -ba "$recipe" \
    >"$work/build.log" 2>&1 || fail "rpmbuild failed: $(tail -n 30 "$work/build.log")"
grep -q 'ctest --output-on-failure -L quick' "$work/build.log" || fail "the build ran no tests"
srpm=$(find "$top/SRPMS" -name "tarnu-$version-1*.src.rpm")
rpm=$(find "$top/RPMS" -name "tarnu-$version-1*.rpm")
{ [ -n "$srpm" ] && [ -n "$rpm" ]; } || fail "no RPMs: $(find "$top" -name '*.rpm')"

rpmlint -c "$(dirname "$0")/rpmlint.toml" "$recipe" "$srpm" "$rpm" >"$work/rpmlint.log" 2>&1 ||
    fail "rpmlint: $(cat "$work/rpmlint.log")"
grep -q ' 0 errors, 0 warnings' "$work/rpmlint.log" || fail "rpmlint: $(cat "$work/rpmlint.log")"
echo "rpmlint on the recipe, $(basename "$srpm") and $(basename "$rpm"):"
grep -v '^=\|^rpmlint:\|^configuration:\|^    /\|^checks:\|^$' "$work/rpmlint.log" | sed 's/^/  /'

listed=$(rpm -qlp "$rpm" 2>/dev/null)
for file in /usr/bin/tarnu /usr/bin/Tarnu /usr/bin/tarnu-letters /usr/share/man/man1/tarnu.1.gz \
            /usr/share/man/man1/Tarnu.1.gz /usr/share/man/man1/tarnu-letters.1.gz \
            /usr/share/licenses/tarnu/LICENSE /usr/share/doc/tarnu/README.md \
            /usr/share/bash-completion/completions/tarnu /usr/share/zsh/site-functions/_tarnu \
            /usr/share/fish/vendor_completions.d/tarnu.fish; do
    grep -qx "$file" <<<"$listed" || fail "the RPM has no $file: $listed"
done

# Installed into a scratch root: the files land, both spellings run.  The
# root holds no C library of its own, so the program runs with this
# machine's, and the RPM's dependencies are not asked for.
root=$work/root
rpm --root "$root" --initdb
rpm --root "$root" --nodeps -i "$rpm" 2>"$work/install.log" || fail "rpm -i: $(cat "$work/install.log")"
rpm --root "$root" -q tarnu >/dev/null || fail "the scratch root does not list tarnu as installed"
for command in tarnu Tarnu; do
    "$root/usr/bin/$command" / >/dev/null || fail "the installed $command / ended with status $?"
done
"$root/usr/bin/tarnu-letters" | grep -q '^C: / ' || fail "the installed tarnu-letters lists no C:"
echo "built, linted and installed into a scratch root: $(basename "$rpm")"
