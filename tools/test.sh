#!/bin/sh
# Builds Tarnu and its tests and runs every test: the native build (as root
# with loop-mounted volumes), the same suite under ASan and UBSan, static
# analysis, a minute of fuzzing, Tarnu.exe for 64-bit and 32-bit Windows under
# Wine, and last the release files.
set -eu
cd "$(dirname "$0")/.."
. tools/deps.sh

ensure_package_words "$BUILD_PACKAGES $TEST_PACKAGES"
rm -f build/native/volume-figures.txt
cmake --workflow --preset native
if [ -f build/native/volume-figures.txt ]; then
    echo "Measured on real volumes:"
    cat build/native/volume-figures.txt
fi

cmake --workflow --preset sanitize

./tools/analyze.sh
./tools/fuzz.sh 60

# The benchmarks must keep building and running; their figures are for
# BENCHMARKS.md, not for a verdict.
ensure_packages libbenchmark-dev
cmake --workflow --preset bench
build/bench/bench/options_bench --benchmark_filter='/10$' --benchmark_min_time=0.01

ensure_foreign_architecture i386
ensure_package_words "$WINDOWS_PACKAGES"
wine_loader=/usr/lib/wine/wine64
[ -x "$wine_loader" ] && echo "Wine: $("$wine_loader" --version 2>/dev/null || echo unknown)"
cmake --workflow --preset windows
cmake --workflow --preset windows32

# Every release file, built as the release path builds it, and checked.
./tools/release.sh
tests/check_release.sh build/release "$(sed -n 's/^project(Tarnu VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
