#!/bin/sh
# Builds Tarnu and its tests and runs every test: the native build (as root
# with loop-mounted volumes, the Debian source package and the RPM), the
# VM stage (Debian's kernel under QEMU), the same suite under ASan and UBSan, static analysis, a minute of fuzzing, the
# six foreign Linux architectures under qemu-user, Tarnu.exe for 64-bit and
# 32-bit Windows under Wine, and last the release files.
#   tools/test.sh              installs what is missing (asking first at a terminal)
#   tools/test.sh --present    installs nothing: runs only the stages whose
#                              packages are here, and names the others
set -eu
cd "$(dirname "$0")/.."
. tools/deps.sh

present_only=""
case "${1:-}" in
--present) present_only=yes ;;
"") ;;
*) echo "usage: tools/test.sh [--present]" >&2; exit 2 ;;
esac

# stage NAME PACKAGES: whether stage NAME runs; its packages are installed
# first, or with --present the stage is passed over when any is missing.
skipped=""
stage() {
    if [ -n "$present_only" ]; then
        # shellcheck disable=SC2086 # one word a package
        missing=$(missing_packages $2)
        if [ -n "$missing" ]; then
            echo "Stage $1 skipped: missing$missing"
            skipped="$skipped $1"
            return 1
        fi
        return 0
    fi
    ensure_package_words "$2"
}

# timed NAME: starts stage NAME's clock; its time is printed as the next
# one starts and in the closing summary, and a failure names the stage.
run_started=$(date +%s)
current=""
current_started=$run_started
times=""
timed() {
    finish_stage
    current=$1
    current_started=$(date +%s)
    echo "=== Stage $current"
}
finish_stage() {
    if [ -n "$current" ]; then
        times="$times$(printf '  %-14s %5s s' "$current" "$(($(date +%s) - current_started))")
"
        echo "=== Stage $current: $(($(date +%s) - current_started)) s"
    fi
    current=""
}
verdict() {
    status=$?
    if [ "$status" -ne 0 ] && [ -n "$current" ]; then
        echo "=== FAILED in stage $current (status $status), after $(($(date +%s) - run_started)) s" >&2
    fi
}
trap verdict EXIT

stage native "$BUILD_PACKAGES $TEST_PACKAGES" || {
    echo "The native build and its tests need the packages above; nothing else can run." >&2
    exit 1
}
timed native
rm -f build/native/volume-figures.txt
cmake --workflow --preset native
if [ -f build/native/volume-figures.txt ]; then
    echo "Measured on real volumes:"
    cat build/native/volume-figures.txt
fi

# Debian's own kernel under QEMU, one VM a test, several at once: the
# filesystems, device caches and device-mapper targets this machine's
# kernel may lack, on linux-image-amd64's kernel and on the newest of the
# release's kernels.  It uses the native build's programs.
if stage vm "$VM_PACKAGES"; then
    timed vm
    tests/vm/prepare.sh "$PWD/build/vm"
    TARNU_VM_KERNEL=newest tests/vm/prepare.sh "$PWD/build/vm-newest"
    ctest --preset vm
fi

# The same compiler's sanitizers: nothing more to install.
timed sanitize
cmake --workflow --preset sanitize

if stage analyze "$ANALYSIS_PACKAGES"; then
    timed analyze
    ./tools/analyze.sh
fi
if stage fuzz "$FUZZ_PACKAGES"; then
    timed fuzz
    ./tools/fuzz.sh 60
fi

# The benchmarks must keep building and running; their figures are for
# BENCHMARKS.md, not for a verdict.
if stage bench libbenchmark-dev; then
    timed bench
    cmake --workflow --preset bench
    build/bench/bench/options_bench --benchmark_filter='/10$' --benchmark_min_time=0.01
fi

# The foreign Linux architectures under qemu-user: arm64 (64-bit), armhf
# (32-bit) and s390x (big-endian) with every test, the volume and power-cut
# tests included; the others with the unit and program tests.
if stage cross "$CROSS_PACKAGES"; then
    for arch in $CROSS_ARCHITECTURES; do
        timed "cross-$arch"
        cmake --workflow --preset "cross-$arch"
    done
fi

windows=""
if [ -z "$present_only" ]; then
    ensure_foreign_architecture i386
fi
if stage windows "$WINDOWS_PACKAGES"; then
    windows=yes
    wine_loader=/usr/lib/wine/wine64
    [ -x "$wine_loader" ] && echo "Wine: $("$wine_loader" --version 2>/dev/null || echo unknown)"
    timed windows
    cmake --workflow --preset windows
    timed windows32
    cmake --workflow --preset windows32
fi

# Every release file, built as the release path builds it, and checked.
musl_packages=$(for arch in $MUSL_ARCHITECTURES; do printf ' musl-dev:%s' "$arch"; done)
if [ -n "$windows" ] && [ -z "$present_only" ]; then
    ensure_cross_libraries
fi
if [ -n "$windows" ] && stage release "$STATIC_PACKAGES $PACKAGING_PACKAGES $CROSS_PACKAGES$musl_packages file git"; then
    timed release
    ./tools/release.sh
    tests/check_release.sh build/release "$(project_version)"
elif [ -z "$windows" ]; then
    echo "Stage release skipped: it needs the Windows stage's packages"
    skipped="$skipped release"
fi

finish_stage
printf 'Stage times:\n%s' "$times"
if [ -n "$skipped" ]; then
    echo "Skipped for want of packages:$skipped"
fi
echo "=== All stages run passed, in $(($(date +%s) - run_started)) s"
