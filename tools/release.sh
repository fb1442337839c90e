#!/bin/bash
# Builds every release file into build/release: the source archive (git
# archive of the commit), the Debian package and the archive linked to the
# system's C library, the static archive (musl), and for 64-bit and 32-bit
# Windows the zip and the installer; then SHA256SUMS.  Every file is dated
# by the last commit (SOURCE_DATE_EPOCH), so that two runs on the same commit
# give the same source archive, .deb, .tar.gz, .exe and .zip.  With
# TARNU_SIGN_CERT and TARNU_SIGN_KEY (PEM files of the release manager's
# own), Tarnu.exe is signed before it is packed, and so is the installer;
# without them the script says that the Windows files go out unsigned.
#   tools/release.sh            every file
#   tools/release.sh --linux    the source and the Linux files alone (no i386, Wine or MinGW)
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
windows=yes
case "${1:-}" in
--linux) windows="" ;;
"") ;;
*) echo "usage: tools/release.sh [--linux]" >&2; exit 2 ;;
esac
ensure_package_words "$BUILD_PACKAGES $STATIC_PACKAGES dpkg-dev file git"
if [ -n "$windows" ]; then
    ensure_foreign_architecture i386
    ensure_package_words "$WINDOWS_PACKAGES"
fi

SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH
out=build/release
rm -rf "$out"
mkdir -p "$out"

sign() {
    if [ -n "${TARNU_SIGN_CERT:-}" ] && [ -n "${TARNU_SIGN_KEY:-}" ]; then
        tools/sign.sh "$TARNU_SIGN_CERT" "$TARNU_SIGN_KEY" "$@"
    fi
}

# The source, as the commit holds it, in a folder named as the release.
version=$(project_version)
git archive --format=tar --prefix="tarnu-$version/" HEAD | gzip -n -9 >"$out/tarnu-$version.tar.gz"
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    echo "Note: the work tree has uncommitted changes; the source archive holds the commit (HEAD) only."
fi

for preset in program static; do
    cmake --workflow --preset "$preset" >/dev/null
    (cd "build/$preset" && cpack >/dev/null)
done
cp build/program/*.deb build/program/Tarnu-*-Linux-*.tar.gz build/static/Tarnu-*-static.tar.gz "$out/"

if [ -n "$windows" ] && { [ -z "${TARNU_SIGN_CERT:-}" ] || [ -z "${TARNU_SIGN_KEY:-}" ]; }; then
    echo "Note: TARNU_SIGN_CERT and TARNU_SIGN_KEY are not both set: Tarnu.exe and the installers are UNSIGNED."
fi
for preset in ${windows:+windows windows32}; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --target Tarnu >/dev/null
    sign "build/$preset/app/Tarnu.exe"
    # The installer and the zip are made from the (signed) program.
    cmake --build --preset "$preset" >/dev/null
    (cd "build/$preset" && cpack >/dev/null)
    sign build/"$preset"/Tarnu-*.msi
    cp build/"$preset"/Tarnu-*.zip build/"$preset"/Tarnu-*.msi "$out/"
done

(cd "$out" && sha256sum -- * >SHA256SUMS)
echo "Release files in $out:"
ls -l "$out"
