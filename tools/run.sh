#!/bin/sh
# Builds Tarnu and runs it once: the flush of every lettered volume.
set -eu
cd "$(dirname "$0")/.."
. tools/deps.sh
ensure_packages $BUILD_PACKAGES
cmake --preset native -DTARNU_BUILD_TESTS=OFF
cmake --build --preset native
exec build/native/app/Tarnu "$@"
