#!/bin/bash
# Builds every release file into build/release: the Debian package and the
# archive linked to the system's C library, the static archive (musl), and
# for 64-bit and 32-bit Windows the zip and the installer; then SHA256SUMS.
# Every file is dated by the last commit (SOURCE_DATE_EPOCH), so that two
# runs on the same commit give the same .deb, .tar.gz, .exe and .zip.
# With TARNU_SIGN_CERT and TARNU_SIGN_KEY (PEM files of the release
# manager's own), Tarnu.exe is signed before it is packed, and so is the
# installer.
#   tools/release.sh
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
ensure_package_words "$BUILD_PACKAGES $STATIC_PACKAGES dpkg-dev file git"
ensure_foreign_architecture i386
ensure_package_words "$WINDOWS_PACKAGES"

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

for preset in program static; do
    cmake --workflow --preset "$preset" >/dev/null
    (cd "build/$preset" && cpack >/dev/null)
done
cp build/program/*.deb build/program/Tarnu-*-Linux-*.tar.gz build/static/Tarnu-*-static.tar.gz "$out/"

for preset in windows windows32; do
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
