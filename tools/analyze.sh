#!/bin/sh
# Static analysis of the program's own code: clang-tidy (checks in
# .clang-tidy) and cppcheck.  Any finding fails.
set -eu
cd "$(dirname "$0")/.."
. tools/deps.sh
ensure_packages $BUILD_PACKAGES $ANALYSIS_PACKAGES

# clang-tidy reads the compile commands of a configured build of its own.
cmake -S . -B build/analyze -G Ninja -DTARNU_BUILD_TESTS=OFF >/dev/null
sources="app/flush.cpp app/main.cpp options/options.cpp $(ls platform/posix/*.cpp | tr "\n" " ")"
status=0
clang-tidy --quiet -p build/analyze $sources >build/analyze/clang-tidy.log 2>&1 || status=$?
grep -v "warnings generated" build/analyze/clang-tidy.log || true
[ "$status" -eq 0 ] || { echo "clang-tidy has findings" >&2; exit 1; }
cppcheck --enable=warning,style,performance,portability --std=c++17 --language=c++ \
    --error-exitcode=1 --inline-suppr --suppress=missingIncludeSystem -q -I . app options platform fuzz
echo "static analysis: no findings"
