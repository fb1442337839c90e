#!/bin/bash
# The real Tarnu under valgrind's memcheck for the command lines users type:
# every drive letter in both cases, paths of every kind, a name too long,
# help and refused lines; and tarnu-letters beside it.  Any error valgrind
# sees fails the check (the flush's own status is not judged here).
#   memcheck.sh TARNU
set -euo pipefail
tarnu=$1
command -v valgrind >/dev/null || { echo "SKIPPED: needs valgrind"; exit 77; }
work=$(mktemp -d /tmp/tarnu-memcheck-XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
mkfifo "$work/fifo"
touch "$work/file"

cases=()
for letter in {A..Z}; do
    cases+=("$letter:" "${letter,,}:")
done
cases+=(/ "$work" "$work/file" "$work/fifo" /dev/null "$work/missing" "$(printf 'x%.0s' {1..505})"
    "" --help --he --? --h --verb -V --v -h --help=x --bogus "-- --help" "C: D:" "/ --verb")
[ -b /dev/loop0 ] && cases+=(/dev/loop0)

failures=0
# check PROGRAM ARGS...: PROGRAM under memcheck.
check() {
    local program=$1 status=0
    shift
    valgrind -q --error-exitcode=99 --leak-check=no --log-file="$work/valgrind.log" "$program" "$@" \
        >/dev/null 2>&1 || status=$?
    # valgrind's notes on calls it does not model (openat2 in 3.19, the
    # loop driver's status request) are about valgrind, not the program:
    # the program's own errors still end it with 99 and are printed.
    grep -v -e 'WARNING: unhandled .* syscall' -e 'You may be able to write your own handler' \
        -e 'README_MISSING_SYSCALL_OR_IOCTL' -e 'Nevertheless we consider this a bug' \
        -e 'valgrind.org/support/bug_reports' -e 'Warning: noted but unhandled ioctl' \
        -e 'This could cause spurious value errors' "$work/valgrind.log" >"$work/errors.log" || true
    if [ "$status" -eq 99 ] || [ -s "$work/errors.log" ]; then
        echo "FAILED: $(basename "$program") $*"
        cat "$work/errors.log"
        failures=$((failures + 1))
    fi
}
for args in "${cases[@]}" "<none>"; do
    if [ "$args" = "<none>" ]; then
        set --
    else
        # Words of a case with spaces are separate arguments, on purpose.
        read -r -a words <<<"$args"
        [ ${#words[@]} -eq 0 ] && words=("")
        set -- "${words[@]}"
    fi
    check "$tarnu" "$@"
done
letters=$(dirname "$tarnu")/tarnu-letters
check "$letters"
check "$letters" --help
check "$letters" --version
check "$letters" --bogus
check "$letters" extra
eject=$(dirname "$tarnu")/tarnu-eject
check "$eject" --help
check "$eject" --version
check "$eject" --bogus
check "$eject"
check "$eject" /nonexistent/tarnu-memcheck
[ "$failures" -eq 0 ] || exit 1
echo "memcheck: ${#cases[@]} command lines of Tarnu, 5 of tarnu-letters and 5 of tarnu-eject clean"
