#!/bin/sh
# Builds Tarnu and its tests and runs every test.
set -eu
cd "$(dirname "$0")/.."
. tools/deps.sh
ensure_packages $BUILD_PACKAGES libgtest-dev strace
cmake --preset native -DTARNU_BUILD_TESTS=ON
cmake --build --preset native
ctest --preset native
