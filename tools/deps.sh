# shellcheck shell=sh
# Sourced by the other scripts: ensure_packages PACKAGE... installs the Debian
# packages that are missing when run as root, and names them otherwise.
# Before it changes the machine it shows apt's own account of the change
# (what it installs, what it upgrades) and, when standard input is a
# terminal and this is no CI run, asks.
# While another process holds the package manager's locks (on a fresh
# machine unattended-upgrades or cloud-init may, for minutes after boot) it
# waits, saying once for what, at most TARNU_APT_LOCK_WAIT seconds (600
# unless set), then stops with the lock and its holder named.

TARNU_APT_LOCK_WAIT=${TARNU_APT_LOCK_WAIT:-600}
# apt-get install's dpkg locks, which apt's own DPkg::Lock::Timeout waits
# for; apt-get update's lists lock and the downloads' archives lock, which
# it does not (apt 2.6 gives up on those at once).
DPKG_LOCKS="/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock"
LISTS_LOCK=/var/lib/apt/lists/lock
ARCHIVES_LOCK=/var/cache/apt/archives/lock

# lock_holder PATH: the process id of whoever holds a lock of fcntl's kind
# (apt's and dpkg's) on PATH, 0 for one outside this PID namespace, -1 for
# an open-file-description lock; nothing when none does.  The kernel's
# table names the file by device (major:minor in hex) and inode.
lock_holder() {
    [ -r /proc/locks ] || return 0
    lock_file=$(stat -L -c '%Hd %Ld %i' "$1" 2>/dev/null) || return 0
    # shellcheck disable=SC2086 # major, minor and inode
    lock_key=$(printf '%02x:%02x:%s' $lock_file)
    awk -v key="$lock_key" '($2 == "POSIX" || $2 == "OFD") && $6 == key { print $5; exit }' /proc/locks
}

# process_name PID: the holder as a person reading the log would look it up.
process_name() {
    if [ "$1" -gt 0 ] 2>/dev/null && [ -r "/proc/$1/comm" ]; then
        echo "process $1 ($(cat "/proc/$1/comm" 2>/dev/null))"
    else
        echo "a process it cannot name"
    fi
}

# wait_for_locks PATH...: returns once none of these locks is held, saying
# once what it waits for and, when it had to, after how long it went on;
# stops the script when one is still held after TARNU_APT_LOCK_WAIT seconds.
wait_for_locks() {
    case $TARNU_APT_LOCK_WAIT in
    "" | *[!0-9]*) echo "TARNU_APT_LOCK_WAIT=$TARNU_APT_LOCK_WAIT: give a number of seconds" >&2; exit 2 ;;
    esac
    wait_started=$(date +%s)
    told=""
    while :; do
        held=""
        for lock in "$@"; do
            holder=$(lock_holder "$lock")
            if [ -n "$holder" ]; then
                held=$lock
                break
            fi
        done
        waited=$(($(date +%s) - wait_started))
        if [ -z "$held" ]; then
            [ -n "$told" ] && echo "The package manager is free after $waited s; going on."
            return 0
        fi
        if [ "$waited" -ge "$TARNU_APT_LOCK_WAIT" ]; then
            echo "The package manager is still busy after $waited s: $held is held by $(process_name "$holder")." \
                "Try again once it is done, or wait longer with TARNU_APT_LOCK_WAIT=SECONDS." >&2
            exit 1
        fi
        if [ -z "$told" ]; then
            echo "Waiting for the package manager: $held is held by $(process_name "$holder")" \
                "(at most $TARNU_APT_LOCK_WAIT s, TARNU_APT_LOCK_WAIT)"
            told=yes
        fi
        sleep 1
    done
}

# missing_packages PACKAGE...: the ones not installed, each after a space.
missing_packages() {
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            printf ' %s' "$package"
        fi
    done
}

# confirm WHAT: goes on when nobody is there to ask (no terminal, or CI=true),
# or when the answer is yes; else stops the script.
confirm() {
    if [ -t 0 ] && [ "${CI:-}" != true ]; then
        printf '%s Go on? [y/N] ' "$1"
        read -r answer
        case "$answer" in
        y | Y | yes) ;;
        *) echo "Stopped; nothing was changed." >&2; exit 1 ;;
        esac
    fi
}

ensure_packages() {
    missing=$(missing_packages "$@")
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Missing:$missing"
        wait_for_locks "$LISTS_LOCK"
        apt-get update
        # shellcheck disable=SC2086 # one word a package
        plan=$(apt-get install -s -y --no-install-recommends $missing)
        new=$(printf '%s\n' "$plan" | grep -c '^Inst [^ ]* (' || true)
        upgraded=$(printf '%s\n' "$plan" | sed -n 's/^Inst \([^ ]*\) \[.*/\1/p' | tr '\n' ' ')
        echo "apt will install $new new package(s) and upgrade $(printf '%s' "$upgraded" | wc -w):" \
            "${upgraded:-none}"
        confirm "That changes this machine."
        # The wait says once what it waits for, where apt's says it every
        # second; apt's covers a process that takes the lock after it.
        # shellcheck disable=SC2086
        wait_for_locks $DPKG_LOCKS "$ARCHIVES_LOCK"
        # shellcheck disable=SC2086
        DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$TARNU_APT_LOCK_WAIT" \
            install -y --no-install-recommends $missing
    else
        echo "These packages are missing:$missing" >&2
        echo "Install them with: sudo apt-get install$missing" >&2
        exit 1
    fi
}

# ensure_package_words "LISTS": ensure_packages with the words of package
# lists such as "$BUILD_PACKAGES $TEST_PACKAGES", split here on purpose.
ensure_package_words() {
    # shellcheck disable=SC2086
    ensure_packages $1
}

# The lists, for the scripts that source this file.
# shellcheck disable=SC2034
BUILD_PACKAGES="cmake ninja-build g++ gcc libc6-dev binutils"
# Loop-mounted volumes need e2fsprogs and util-linux, the power-cut tests the
# tools of every filesystem they cut; valgrind checks the program's memory
# use; strace shows what the program opens and makes its calls fail; the
# packages need dpkg-dev, file and lintian, the man page groff and mandoc;
# squashfs, bindfs and sfdisk make the mounts that must not hide a volume,
# and pgrep (procps) finds the bindfs daemon to stop; debhelper and
# autopkgtest build and test the Debian source package, rpm and rpmlint the
# RPM.
# shellcheck disable=SC2034
TEST_PACKAGES="libgtest-dev valgrind strace e2fsprogs util-linux mount coreutils dpkg-dev file groff-base \
bsdextrautils jq zsh fish xfsprogs btrfs-progs ntfs-3g exfat-fuse exfatprogs perl lintian mandoc git \
squashfs-tools bindfs fdisk procps debhelper autopkgtest rpm rpmlint"
# shellcheck disable=SC2034
FUZZ_PACKAGES="clang libclang-rt-14-dev"
# The static release build links musl.
# shellcheck disable=SC2034
STATIC_PACKAGES="musl-dev musl-tools"
# shellcheck disable=SC2034
ANALYSIS_PACKAGES="clang-tidy cppcheck clang-format shellcheck git"
# Tarnu.exe, its installer (wixl), its signature (osslsigncode, openssl for
# the test's throwaway certificate) and Wine to run them.
# shellcheck disable=SC2034
WINDOWS_PACKAGES="g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine64 \
g++-mingw-w64-i686-posix mingw-w64-i686-dev wine32:i386 icoutils xxd wixl osslsigncode openssl"

# The VM stage: QEMU boots Debian's own kernel (fetched as a file with
# apt-get download, never installed) with a busybox initramfs (cpio, and
# kmod's depmod for its module index); the tools of the filesystems and the
# device-mapper targets and storage stacks that its cases make; socat
# talks to QEMU's monitor to pull a USB stick; tarnu-eject as a user goes
# through udisks2, with dbus, polkitd and udev started in the VM.
# shellcheck disable=SC2034
VM_PACKAGES="qemu-system-x86 busybox-static kmod cpio dmsetup cryptsetup-bin lvm2 mdadm fdisk dosfstools exfatprogs f2fs-tools xfsprogs \
btrfs-progs e2fsprogs strace socat nfs-kernel-server iproute2 udisks2 polkitd dbus udev xz-utils zstd"

# The foreign Linux architectures, each cross-built with Debian's compiler
# and tested under qemu-user.
# shellcheck disable=SC2034
CROSS_ARCHITECTURES="arm64 armhf s390x i386 riscv64 ppc64el"
# shellcheck disable=SC2034
CROSS_PACKAGES="qemu-user g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-s390x-linux-gnu g++-i686-linux-gnu \
g++-riscv64-linux-gnu g++-powerpc64le-linux-gnu"
# Debian 12 ships musl (musl-dev:ARCH) for these; riscv64 is no architecture
# of that release.
MUSL_ARCHITECTURES="arm64 armhf s390x i386 ppc64el"
# The source package's debhelper and the RPM's rpmbuild.
# shellcheck disable=SC2034
PACKAGING_PACKAGES="dpkg-dev debhelper rpm rpmlint"

# Where a foreign architecture's C library package is unpacked when it
# cannot be installed: under the project's build folder, the scripts that
# source this file running from the project's root.
TARNU_FOREIGN_LIBC=${TARNU_FOREIGN_LIBC:-$PWD/build/foreign-libc}

# ensure_cross_libraries: the foreign architectures' musl, and their C
# library, which dpkg-shlibdeps needs to build a Debian package for the
# architecture (deb_architectures).  Installed where it can be; where the
# archive has it only at another version than this machine's libc6 (so
# that it cannot be installed beside it), the archive's package is
# unpacked under TARNU_FOREIGN_LIBC/ARCH instead, its shlibs and symbols
# files in DEBIAN/, which dpkg-shlibdeps reads there (debian/rules).
ensure_cross_libraries() {
    cross_packages=""
    for cross_arch in $MUSL_ARCHITECTURES; do
        ensure_foreign_architecture "$cross_arch"
        cross_packages="$cross_packages musl-dev:$cross_arch"
    done
    # shellcheck disable=SC2086 # one word a package
    ensure_packages $cross_packages
    for cross_arch in $MUSL_ARCHITECTURES; do
        if [ -z "$(missing_packages "libc6:$cross_arch")" ] ||
            apt-get install -s -y --no-install-recommends "libc6:$cross_arch" >/dev/null 2>&1; then
            ensure_packages "libc6:$cross_arch"
        elif unpack_foreign_libc "$cross_arch"; then
            echo "libc6:$cross_arch cannot be installed beside this machine's libc6" \
                "$(dpkg-query -W -f='${Version}' "libc6:$(dpkg --print-architecture)"); the archive's" \
                "$(dpkg-deb -f "$TARNU_FOREIGN_LIBC/$cross_arch.deb" Version) is unpacked in $TARNU_FOREIGN_LIBC/$cross_arch."
        else
            echo "No Debian package for $cross_arch: the archive has no libc6:$cross_arch to unpack."
        fi
    done
}

# unpack_foreign_libc ARCH: the archive's libc6:ARCH, files and control
# files, under TARNU_FOREIGN_LIBC/ARCH; kept while it is the archive's.
unpack_foreign_libc() {
    mkdir -p "$TARNU_FOREIGN_LIBC"
    rm -f "$TARNU_FOREIGN_LIBC"/libc6_*_"$1".deb
    (cd "$TARNU_FOREIGN_LIBC" && apt-get download "libc6:$1" >/dev/null 2>&1) || return 1
    rm -rf "${TARNU_FOREIGN_LIBC:?}/$1"
    mv "$TARNU_FOREIGN_LIBC"/libc6_*_"$1".deb "$TARNU_FOREIGN_LIBC/$1.deb"
    dpkg-deb -x "$TARNU_FOREIGN_LIBC/$1.deb" "$TARNU_FOREIGN_LIBC/$1" &&
        dpkg-deb -e "$TARNU_FOREIGN_LIBC/$1.deb" "$TARNU_FOREIGN_LIBC/$1/DEBIAN"
}

# foreign_libc ARCH: the unpacked C library of ARCH, or nothing where it is
# installed (or not there at all).
foreign_libc() {
    if [ -n "$(missing_packages "libc6:$1")" ] && [ -f "$TARNU_FOREIGN_LIBC/$1/DEBIAN/symbols" ]; then
        echo "$TARNU_FOREIGN_LIBC/$1"
    fi
}

# deb_architectures: the foreign architectures whose Debian package can be
# built here (their C library installed or unpacked), each after a space.
deb_architectures() {
    for cross_arch in $MUSL_ARCHITECTURES; do
        if [ -z "$(missing_packages "libc6:$cross_arch")" ] || [ -n "$(foreign_libc "$cross_arch")" ]; then
            printf ' %s' "$cross_arch"
        fi
    done
}

# project_version: the version in CMakeLists.txt's project(), major.minor.build.
project_version() {
    sed -n 's/^project(Tarnu VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt
}

# 32-bit Wine comes from Debian's i386 architecture, the foreign
# architectures' libraries from theirs.
ensure_foreign_architecture() {
    dpkg --print-foreign-architectures | grep -qx "$1" && return 0
    if [ "$(id -u)" -eq 0 ]; then
        confirm "Debian's $1 architecture will be added (dpkg --add-architecture $1)."
        # dpkg takes no lock for this; a running apt or dpkg would see the
        # list of architectures change under it.
        # shellcheck disable=SC2086
        wait_for_locks $DPKG_LOCKS
        dpkg --add-architecture "$1"
    else
        echo "Enable Debian's $1 architecture: sudo dpkg --add-architecture $1" >&2
        exit 1
    fi
}
