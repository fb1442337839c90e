#!/bin/sh
# Static analysis: clang-tidy on the program's own code as it is compiled
# (checks in .clang-tidy; the analyze workflow), cppcheck, the formatting
# (clang-format, .clang-format) and every shell script (shellcheck,
# .shellcheckrc).  Any finding fails.
set -eu
cd "$(dirname "$0")/.."
. tools/deps.sh
ensure_package_words "$BUILD_PACKAGES $ANALYSIS_PACKAGES"

# A fresh build, so that every file is analysed.  Debug: the analysers read
# our code, not the C library's checked-call wrappers that _FORTIFY_SOURCE
# puts in its place.
rm -rf build/analyze
mkdir -p build
cmake --workflow --preset analyze >build/analyze.log 2>&1 || { cat build/analyze.log; echo "clang-tidy has findings" >&2; exit 1; }

# useStlAlgorithm is off: the code is plain procedural C++, and a loop over
# a fixed table says what it does without a lambda.
cppcheck --enable=warning,style,performance,portability --std=c++17 --language=c++ \
    --error-exitcode=1 --inline-suppr --suppress=missingIncludeSystem --suppress=useStlAlgorithm \
    -q -I . -I build/analyze/generated app options platform fuzz

# shellcheck disable=SC2046 # one word a file
clang-format --dry-run --Werror $(git ls-files '*.cpp' '*.h' | grep -v '^cmake/')
# shellcheck disable=SC2046
shellcheck $(git ls-files '*.sh') .ci/run docs/tarnu.bash-completion
echo "static analysis: no findings"
