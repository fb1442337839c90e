#!/bin/sh
# Static analysis of the program's own code: clang-tidy (checks in
# .clang-tidy) and cppcheck.  Any finding fails.
set -eu
cd "$(dirname "$0")/.."
. tools/deps.sh
ensure_packages $BUILD_PACKAGES $ANALYSIS_PACKAGES

# clang-tidy reads the compile commands of a configured build of its own.
# A Debug configuration: the analysers read our code, not the C library's
# checked-call wrappers that _FORTIFY_SOURCE puts in its place.
cmake -S . -B build/analyze -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNU_BUILD_TESTS=OFF >/dev/null
sources="app/flush.cpp app/main.cpp options/options.cpp $(ls platform/posix/*.cpp | tr "\n" " ")"
status=0
# One file per run: clang-tidy 14 carries analyser state from one file into
# the next (a va_list that another file's analysis left "uninitialised").
: >build/analyze/clang-tidy.log
for source in $sources; do
    clang-tidy --quiet -p build/analyze "$source" >>build/analyze/clang-tidy.log 2>&1 || status=$?
done
grep -v "warnings generated" build/analyze/clang-tidy.log || true
[ "$status" -eq 0 ] || { echo "clang-tidy has findings" >&2; exit 1; }
cppcheck --enable=warning,style,performance,portability --std=c++17 --language=c++ \
    --error-exitcode=1 --inline-suppr --suppress=missingIncludeSystem -q -I . app options platform fuzz
echo "static analysis: no findings"
