#!/bin/sh
# Fuzzes the option scanner, the mount-table reader and the D-Bus reply
# reader: builds the fuzz targets (clang, libFuzzer, ASan, UBSan), writes
# the scanner's unit-test cases as seeds, and runs the first two for half
# the time each and the third for a tenth more.
#   tools/fuzz.sh [SECONDS [WORKERS]]     default: 60 seconds, one worker per core
# The corpora grow in build/fuzz/corpus-*; fuzz/regressions holds inputs
# that once found a fault in the scanner, fuzz/mount_table_seeds tables to
# start the reader from.  A finding is written to build/fuzz/findings/ and
# ends the run with a failure.
set -eu
cd "$(dirname "$0")/.."
. tools/deps.sh
ensure_package_words "$BUILD_PACKAGES $FUZZ_PACKAGES"

seconds=${1:-60}
workers=${2:-$(nproc)}
half=$(((seconds + 1) / 2))
cmake --workflow --preset fuzz >/dev/null
mkdir -p build/fuzz/seeds build/fuzz/corpus-options build/fuzz/corpus-mount-table build/fuzz/findings
build/fuzz/fuzz/make_seeds build/fuzz/seeds

# fuzz TARGET CORPUS INPUTS...: runs one target; the diagnostics would flood
# the log, so only libFuzzer's lines are kept.
fuzz() {
    target=$1
    shift
    status=0
    "build/fuzz/fuzz/$target" -fork="$workers" -max_total_time="$half" \
        -artifact_prefix=build/fuzz/findings/ "$@" >"build/fuzz/$target.log" 2>&1 || status=$?
    echo "$target:"
    grep -E '^(#|INFO: (exiting|fuzzed|seed corpus)|==|SUMMARY|invariant)' "build/fuzz/$target.log" | tail -n 6
    if [ "$status" -ne 0 ] || [ -n "$(ls build/fuzz/findings)" ]; then
        echo "The fuzzer found a fault in $target (status $status):"
        grep -E -A 30 '^(==[0-9]+==ERROR|invariant violated)' "build/fuzz/$target.log" | head -n 60
        ls -l build/fuzz/findings
        exit 1
    fi
}
fuzz next_option_fuzz -dict=fuzz/next_option.dict build/fuzz/corpus-options build/fuzz/seeds fuzz/regressions
fuzz mount_table_fuzz -dict=fuzz/mount_table.dict build/fuzz/corpus-mount-table fuzz/mount_table_seeds
half=$(((seconds + 9) / 10))
mkdir -p build/fuzz/corpus-bus-reply
fuzz bus_reply_fuzz -dict=fuzz/bus_reply.dict build/fuzz/corpus-bus-reply fuzz/bus_reply_seeds
