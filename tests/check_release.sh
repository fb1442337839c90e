#!/bin/bash
# What tools/release.sh made: every file named in SHA256SUMS and matching it,
# the Debian source package whole, each Debian package for its architecture,
# and each static archive's tarnu a static position-independent program that
# runs anywhere (a foreign one under qemu-user).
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
# shellcheck source=tools/deps.sh
. "$(dirname "$0")/../tools/deps.sh"
project=$(cd "$(dirname "$0")/.." && pwd)
TARNU_FOREIGN_LIBC=$project/build/foreign-libc
cd "$release"
sha256sum --quiet -c SHA256SUMS || fail "SHA256SUMS does not match"

# Debian's architecture, uname's processor, the qemu-user that runs it.
declare -A processor=([amd64]=x86_64 [arm64]=aarch64 [armhf]=armv7l [s390x]=s390x [i386]=i686
                      [riscv64]=riscv64 [ppc64el]=ppc64le)
declare -A emulator=([amd64]="" [arm64]=qemu-aarch64 [armhf]=qemu-arm [s390x]=qemu-s390x [i386]=qemu-i386
                     [riscv64]=qemu-riscv64 [ppc64el]=qemu-ppc64le)
native=$(dpkg --print-architecture)
deb_foreign=$(deb_architectures)
debian_version=$version-1
files=("tarnu-$version.tar.gz" "tarnu_$version.orig.tar.gz" "tarnu_$debian_version.dsc"
       "tarnu_$debian_version.debian.tar.xz")
for arch in "$native" $deb_foreign; do
    files+=("tarnu_${debian_version}_$arch.deb")
done
for arch in "$native" $CROSS_ARCHITECTURES; do
    files+=("Tarnu-$version-Linux-${processor[$arch]}.tar.gz")
done
for arch in "$native" $MUSL_ARCHITECTURES; do
    files+=("Tarnu-$version-Linux-${processor[$arch]}-static.tar.gz")
done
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

# The source archive holds the tree in a folder named as the release, and
# the orig tarball is that archive; the source package unpacks whole.
tar xzf "tarnu-$version.tar.gz" -C "$work"
[ -f "$work/tarnu-$version/CMakeLists.txt" ] || fail "the source archive has no tarnu-$version/CMakeLists.txt"
[ ! -e "$work/tarnu-$version/build" ] || fail "the source archive holds a build folder"
[ ! -e "$work/tarnu-$version/debian" ] || fail "the source archive holds debian/, which the source package brings"
cmp -s "tarnu-$version.tar.gz" "tarnu_$version.orig.tar.gz" || fail "the orig tarball is not the source archive"
dpkg-source -x "tarnu_$debian_version.dsc" "$work/unpacked" >/dev/null 2>&1 || fail "the source package does not unpack"
[ -f "$work/unpacked/debian/rules" ] || fail "the unpacked source package has no debian/rules"

for arch in "$native" $deb_foreign; do
    info=$(dpkg-deb -I "tarnu_${debian_version}_$arch.deb")
    grep -q "^ Architecture: $arch\$" <<<"$info" || fail "tarnu_${debian_version}_$arch.deb is not for $arch"
    grep -q '^ Depends: libc6 (>= ' <<<"$info" || fail "tarnu_${debian_version}_$arch.deb: no dependency on libc6"
done

# A package built against an unpacked C library (tools/deps.sh) asks for a
# libc6 that the archive has, and runs installed in a root of that
# library under qemu-user.
for arch in $deb_foreign; do
    libc=$(foreign_libc "$arch")
    [ -n "$libc" ] || continue
    package=tarnu_${debian_version}_$arch.deb
    needed=$(dpkg-deb -f "$package" Depends | sed -n 's/.*libc6 (>= \([^)]*\)).*/\1/p')
    have=$(dpkg-deb -f "$TARNU_FOREIGN_LIBC/$arch.deb" Version)
    dpkg --compare-versions "$have" ge "$needed" || fail "$package needs libc6 $needed; the archive has $have"
    root=$work/root-$arch
    cp -a "$libc" "$root"
    rm -rf "$root/DEBIAN"
    dpkg-deb -x "$package" "$root"
    for command in "tarnu --help" "tarnu-letters --version" "tarnu-eject --version"; do
        # shellcheck disable=SC2086 # the command and its option
        set -- $command
        "${emulator[$arch]}" -L "$root" "$root/usr/bin/$1" "$2" >/dev/null 2>&1 ||
            fail "$1 $2 from $package does not run in a root of libc6 $have under ${emulator[$arch]}"
    done
    echo "$package: needs libc6 (>= $needed), runs in a root of the archive's libc6 $have"
done

# What the letters stand for, as tarnu-letters lists them and as tarnu C:
# and tarnu Z: flush them, printed by the programs in folder $2 (run by
# the emulator $1, or env): as root in a mount namespace of its own with 25
# overlays, so that Z: stands for more than itself, else as things are.
letters_report() {
    local run=$1 bin=$2
    # shellcheck disable=SC2016 # expanded by the inner shell
    local report='"$0" "$1/tarnu-letters"; echo "status $?"; "$0" "$1/tarnu" C:; echo "status $?"
        "$0" "$1/tarnu" Z:; echo "status $?"'
    if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null; then
        # shellcheck disable=SC2016 # expanded by the inner shell
        unshare -m --propagation private sh -c '
            mount -t tmpfs letters /mnt || exit 1
            for i in $(seq 1 25); do
                mkdir /mnt/lower$i /mnt/upper$i /mnt/work$i /mnt/overlay$i
                mount -t overlay overlay -o lowerdir=/mnt/lower$i,upperdir=/mnt/upper$i,workdir=/mnt/work$i \
                    /mnt/overlay$i || exit 1
            done
            '"$report" "${run:-env}" "$bin"
    else
        sh -c "$report" "${run:-env}" "$bin"
    fi
}
reference=$(letters_report "" "$project/build/program/app") ||
    fail "the letters of the dynamically linked build could not be listed"

for arch in "$native" $MUSL_ARCHITECTURES; do
    name=Tarnu-$version-Linux-${processor[$arch]}-static
    tar xzf "$name.tar.gz" -C "$work"
    program=$work/$name/bin/tarnu
    readelf -h "$program" | grep -q 'Type: *DYN' || fail "the static tarnu for $arch is not position-independent"
    ! readelf -l "$program" | grep -q INTERP || fail "the static tarnu for $arch asks for a dynamic loader"
    ! readelf -d "$program" | grep -q NEEDED || fail "the static tarnu for $arch needs libraries"
    # shellcheck disable=SC2086 # no emulator for this machine's own
    output=$(${emulator[$arch]} "$program" /) || fail "the static tarnu / for $arch ended with status $?"
    [ "$output" = "$BANNER$(synced /)" ] || fail "the static tarnu / for $arch printed: $output"
    # The drive letters from musl's statx and mount table reading, as the
    # C library build gives them.
    letters=$(letters_report "${emulator[$arch]}" "$work/$name/bin")
    [ "$letters" = "$reference" ] || fail "the static build's letters for $arch differ:
$(diff <(echo "$reference") <(echo "$letters"))"
done
echo "release files checked: $(grep -c . SHA256SUMS) in SHA256SUMS; the static tarnu runs on" \
    "$native $MUSL_ARCHITECTURES; Debian packages for $native $deb_foreign"
