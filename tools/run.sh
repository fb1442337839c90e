#!/bin/sh
# Builds Tarnu and runs it once: the flush of every lettered volume.
set -eu
cd "$(dirname "$0")/.."
. tools/deps.sh
ensure_package_words "$BUILD_PACKAGES"
cmake --workflow --preset program
exec build/program/app/tarnu "$@"
