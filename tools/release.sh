#!/bin/bash
# Builds every release file into build/release: the source archive (git
# archive of the commit), the Debian source package made from it with
# debian/, and for each Linux architecture (amd64 and the foreign ones of
# tools/deps.sh) the Debian package built from that source package where
# Debian's packages for the architecture allow, the archive linked to the
# system's C library, and the static archive (musl) where Debian ships musl
# for it; for 64-bit and 32-bit Windows the zip and the installer; then
# SHA256SUMS.  Every file is dated by the last commit (SOURCE_DATE_EPOCH),
# so that two runs on the same commit give the same files.  With
# TARNU_SIGN_CERT and TARNU_SIGN_KEY (PEM files of the release manager's
# own), Tarnu.exe and tarnu-eject.exe are signed before they are packed,
# and so is the installer; without them the script says that the Windows
# files go out unsigned.
#   tools/release.sh            every file
#   tools/release.sh --linux    the source and the Linux files alone (no Wine or MinGW)
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
windows=yes
case "${1:-}" in
--linux) windows="" ;;
"") ;;
*) echo "usage: tools/release.sh [--linux]" >&2; exit 2 ;;
esac
ensure_package_words "$BUILD_PACKAGES $STATIC_PACKAGES $PACKAGING_PACKAGES $CROSS_PACKAGES file git"
ensure_cross_libraries
if [ -n "$windows" ]; then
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

# The Debian source package: the source archive as the orig tarball, and
# debian/ beside it.  dpkg-source takes the changelog's date as the
# package's own SOURCE_DATE_EPOCH.
debian_version=$(dpkg-parsechangelog -S Version)
work=build/release-debian
rm -rf "$work"
mkdir -p "$work"
cp "$out/tarnu-$version.tar.gz" "$work/tarnu_$version.orig.tar.gz"
tar xzf "$work/tarnu_$version.orig.tar.gz" -C "$work"
cp -r debian "$work/tarnu-$version/"
(cd "$work" && dpkg-source -b "tarnu-$version" >/dev/null)
cp "$work/tarnu_$version.orig.tar.gz" "$work/tarnu_$debian_version.dsc" "$work/tarnu_$debian_version.debian.tar.xz" "$out/"

# The Debian packages, from that source: this machine's architecture with
# the package's tests, the foreign ones cross-built (their tests ran under
# emulation in tools/test.sh).  No -dbgsym packages go out.
for arch in $(dpkg --print-architecture) $(deb_architectures); do
    options=(-b -us -uc)
    [ "$arch" = "$(dpkg --print-architecture)" ] || options+=("-a$arch" -Pnocheck)
    (cd "$work/tarnu-$version" && DEB_BUILD_OPTIONS="noddebs${options[3]:+ nocheck}" \
        TARNU_HOST_LIBC=$(foreign_libc "$arch") dpkg-buildpackage "${options[@]}" >"../build-$arch.log" 2>&1) ||
        { tail -n 30 "$work/build-$arch.log"; echo "dpkg-buildpackage -a$arch failed" >&2; exit 1; }
    cp "$work/tarnu_${debian_version}_$arch.deb" "$out/"
done

# The archives: linked to the system's C library, and static against musl.
for preset in program static; do
    cmake --workflow --preset "$preset" >/dev/null
    (cd "build/$preset" && cpack >/dev/null)
done
cp build/program/Tarnu-*-Linux-*.tar.gz build/static/Tarnu-*-static.tar.gz "$out/"
for arch in $CROSS_ARCHITECTURES; do
    toolchains=("cmake/cross/$arch.cmake")
    [[ " $MUSL_ARCHITECTURES " = *" $arch "* ]] && toolchains+=("cmake/cross/musl-$arch.cmake")
    for toolchain in "${toolchains[@]}"; do
        folder=build/release-$(basename "$toolchain" .cmake)
        static=OFF
        [[ $toolchain = */musl-* ]] && static=ON
        rm -rf "$folder"
        cmake -S . -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
            -DTARNU_BUILD_TESTS=OFF -DTARNU_STATIC=$static -DTARNU_WERROR=ON >/dev/null
        cmake --build "$folder" >/dev/null
        (cd "$folder" && cpack >/dev/null)
        cp "$folder"/Tarnu-*-Linux-*.tar.gz "$out/"
    done
done

if [ -n "$windows" ] && { [ -z "${TARNU_SIGN_CERT:-}" ] || [ -z "${TARNU_SIGN_KEY:-}" ]; }; then
    echo "Note: TARNU_SIGN_CERT and TARNU_SIGN_KEY are not both set: Tarnu.exe, tarnu-eject.exe and the installers are UNSIGNED."
fi
for preset in ${windows:+windows windows32}; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --target Tarnu tarnu-eject >/dev/null
    sign "build/$preset/app/Tarnu.exe" "build/$preset/app/tarnu-eject.exe"
    # The installer and the zip are made from the (signed) program.
    cmake --build --preset "$preset" >/dev/null
    (cd "build/$preset" && cpack >/dev/null)
    sign build/"$preset"/Tarnu-*.msi
    cp build/"$preset"/Tarnu-*.zip build/"$preset"/Tarnu-*.msi "$out/"
done

for arch in $CROSS_ARCHITECTURES; do
    case " $MUSL_ARCHITECTURES " in
    *" $arch "*) ;;
    *) echo "Note: no Debian package and no static archive for $arch: Debian 12 has no such architecture" \
        "(no libc6:$arch, no musl-dev:$arch); its archive goes out." ;;
    esac
    case " $MUSL_ARCHITECTURES |$(deb_architectures) " in
    *" $arch "*"|"*" $arch "*) ;;
    *" $arch "*"|"*) echo "Note: no Debian package for $arch: libc6:$arch can be neither installed nor unpacked here." ;;
    esac
done
(cd "$out" && sha256sum -- * >SHA256SUMS)
echo "Release files in $out:"
ls -l "$out"
