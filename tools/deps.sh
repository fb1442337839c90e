# Sourced by the other scripts: ensure_packages PACKAGE... installs the Debian
# packages that are missing when run as root, and names them otherwise.
ensure_packages() {
    missing=""
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            missing="$missing $package"
        fi
    done
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing:$missing"
        apt-get update
        DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
    else
        echo "These packages are missing:$missing" >&2
        echo "Install them with: sudo apt-get install$missing" >&2
        exit 1
    fi
}

BUILD_PACKAGES="cmake ninja-build g++ gcc libc6-dev binutils"
# Loop-mounted volumes need e2fsprogs and util-linux, the power-cut tests the
# tools of every filesystem they cut; valgrind checks the program's memory
# use; strace shows what the program opens and makes its calls fail; the
# packages need dpkg-dev, file and lintian, the man page groff and mandoc.
TEST_PACKAGES="libgtest-dev valgrind strace e2fsprogs util-linux mount coreutils dpkg-dev file groff-base \
bsdextrautils xfsprogs btrfs-progs ntfs-3g exfat-fuse exfatprogs perl lintian mandoc git"
FUZZ_PACKAGES="clang libclang-rt-14-dev"
# The static release build links musl.
STATIC_PACKAGES="musl-dev musl-tools"
ANALYSIS_PACKAGES="clang-tidy cppcheck"
# Tarnu.exe, its installer (wixl), its signature (osslsigncode, openssl for
# the test's throwaway certificate) and Wine to run them.
WINDOWS_PACKAGES="g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine64 \
g++-mingw-w64-i686-posix mingw-w64-i686-dev wine32:i386 icoutils xxd wixl osslsigncode openssl"

# 32-bit Wine comes from Debian's i386 architecture.
ensure_foreign_architecture() {
    dpkg --print-foreign-architectures | grep -qx "$1" && return 0
    if [ "$(id -u)" -eq 0 ]; then
        dpkg --add-architecture "$1"
    else
        echo "Enable Debian's $1 architecture: sudo dpkg --add-architecture $1" >&2
        exit 1
    fi
}
