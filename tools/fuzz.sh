#!/bin/sh
# Fuzzes the option scanner: builds the fuzz target (clang, libFuzzer, ASan,
# UBSan), writes the unit tests' cases as seeds, and runs it.
#   tools/fuzz.sh [SECONDS [WORKERS]]     default: 60 seconds, one worker per core
# The corpus grows in build/fuzz/corpus; fuzz/regressions holds inputs that
# once found a fault, run again each time.  A finding is written to
# build/fuzz/findings/ and ends the run with a failure.
set -eu
cd "$(dirname "$0")/.."
. tools/deps.sh
ensure_package_words "$BUILD_PACKAGES $FUZZ_PACKAGES"

seconds=${1:-60}
workers=${2:-$(nproc)}
cmake --workflow --preset fuzz >/dev/null
mkdir -p build/fuzz/seeds build/fuzz/corpus build/fuzz/findings
build/fuzz/fuzz/make_seeds build/fuzz/seeds

# The scanner's diagnostics would flood the log: keep only libFuzzer's lines.
status=0
build/fuzz/fuzz/next_option_fuzz -fork="$workers" -max_total_time="$seconds" \
    -dict=fuzz/next_option.dict -artifact_prefix=build/fuzz/findings/ \
    build/fuzz/corpus build/fuzz/seeds fuzz/regressions >build/fuzz/fuzz.log 2>&1 || status=$?
grep -E '^(#|INFO: (exiting|fuzzed|seed corpus)|==|SUMMARY|invariant)' build/fuzz/fuzz.log | tail -n 6
if [ "$status" -ne 0 ] || [ -n "$(ls build/fuzz/findings)" ]; then
    echo "The fuzzer found a fault (status $status):"
    grep -E -A 30 '^(==[0-9]+==ERROR|invariant violated)' build/fuzz/fuzz.log | head -n 60
    ls -l build/fuzz/findings
    exit 1
fi
