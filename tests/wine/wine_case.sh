#!/bin/bash
# End-to-end cases of the real Tarnu.exe under Wine, in the prefix that
# prefix.sh made.  Under Wine a volume handle opens but its flush fails with
# error 1, while a file opened through the device namespace flushes.
#   wine_case.sh CASE WINE_LOADER PREFIX_DIR
set -u
case_name=$1
wine=$2
export WINEPREFIX=$3 WINEDEBUG=-all
unset POSIXLY_CORRECT

# shellcheck source=tests/messages.sh
. "$(dirname "$0")/../messages.sh"
ALL=$ALL_VOLUMES
PROGRAM='C:\Tarnu.exe'

failures=0
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT


# The all-volumes run: A: and B: exist but are never flushed; C:, E:, Z: are,
# in that order, and their volume handles fail to flush.
ALL_VOLUMES_OUT="$BANNER$ALL$(sync_failed C: 00000001)"$'\n'"$(sync_failed E: 00000001)"$'\n'
ALL_VOLUMES_OUT+="$(sync_failed Z: 00000001)"$'\n'

# expect STATUS OUT ERR ARGS...: runs Tarnu.exe and compares the exit status
# as a shell sees it and both streams exactly (the C runtime writes CRLF).
expect() {
    local status=$1 out=$2 err=$3
    shift 3
    "$wine" "$PROGRAM" "$@" >"$work/out" 2>"$work/err" </dev/null
    local got=$?
    # Tarnu writes its banner before anything else can happen, so a run with
    # nothing on standard output is a start that Wine refused.  Wine's own
    # start-up ends so, with status 1, when a step that needs its server
    # fails (opening and mapping the page the server shares with every
    # process, among others): it says why only on its err channel, which
    # WINEDEBUG=-all silences.  Start it once more with that channel on, to
    # show what Wine says, then once more for the verdict.
    if [ ! -s "$work/out" ] && [ "$got" != 0 ]; then
        echo "note: Wine did not start Tarnu.exe $* (status $got, standard error '$(cat "$work/err")');" \
            "Wine's err channel on a second start, then a third start for the verdict:"
        WINEDEBUG=err+all "$wine" "$PROGRAM" "$@" </dev/null 2>&1 >/dev/null | head -n 20 | sed 's/^/  wine: /'
        "$wine" "$PROGRAM" "$@" >"$work/out" 2>"$work/err" </dev/null
        got=$?
    fi
    local got_out got_err
    got_out=$(tr -d '\r' <"$work/out"; echo x)
    got_err=$(tr -d '\r' <"$work/err"; echo x)
    if [ "$got" != "$status" ] || [ "${got_out%x}" != "$out" ] || [ "${got_err%x}" != "$err" ]; then
        failures=$((failures + 1))
        echo "FAILED: Tarnu.exe $*"
        echo "  status $got, expected $status"
        diff <(printf '%s' "$out") <(printf '%s' "${got_out%x}") | sed 's/^/  stdout: /'
        diff <(printf '%s' "$err") <(printf '%s' "${got_err%x}") | sed 's/^/  stderr: /'
    fi
}

case "$case_name" in
all_volumes)
    expect 0 "$ALL_VOLUMES_OUT" ""
    expect 0 "$ALL_VOLUMES_OUT" "" C: E:
    expect 0 "$ALL_VOLUMES_OUT" "" --
    ;;
one_volume)
    expect 252 "$BANNER$(sync_failed C: 00000001)"$'\n' "" C:
    expect 252 "$BANNER$(sync_failed c: 00000001)"$'\n' "" --verb c:
    expect 255 "$BANNER$(open_failed Q: 00000002)"$'\n' "" Q:
    ;;
file_through_device_namespace)
    expect 0 "$BANNER$(synced 'C:\windows\win.ini')"$'\n' "" 'C:\windows\win.ini'
    expect 0 "$BANNER$(synced 'C:\windows\win.ini')"$'\n' "" 'C:\windows\win.ini' --ve
    ;;
names)
    long=$(printf 'x%.0s' $(seq 505))
    expect 254 "${BANNER}Too long volume name:"$'\n\t'"$long"$'\n' "" "$long"
    expect 255 "$BANNER$(open_failed '%s%n' 00000002)"$'\n' "" '%s%n'
    # The C runtime passes a wildcard through: no globbing into several names.
    expect 255 "$BANNER$(open_failed 'C:\windows\*.ini' 0000007b)"$'\n' "" 'C:\windows\*.ini'
    ;;
help)
    # One per result the program acts on; the abbreviations are the scanner's.
    for option in --help '--?'; do
        expect 0 "$BANNER" "$USAGE" "$option"
    done
    ;;
refused)
    expect 254 "$BANNER" "$HINT" --v
    expect 254 "$BANNER" "$HINT" -V
    expect 254 "$BANNER" "$PROGRAM: illegal option -- h"$'\n'"$HINT" -h
    expect 254 "$BANNER" "$PROGRAM: option \`--help' doesn't allow an argument"$'\n'"$HINT" --help=x
    ;;
posixly_correct)
    # Scanning stops at the first operand: C: --help is the all-volumes run.
    export POSIXLY_CORRECT=
    expect 0 "$ALL_VOLUMES_OUT" "" C: --help
    expect 0 "$BANNER" "$USAGE" --help C:
    unset POSIXLY_CORRECT
    expect 0 "$BANNER" "$USAGE" C: --help
    ;;
eject)
    # tarnu-eject.exe as far as Wine goes: a volume's flush fails there (as
    # Tarnu's does), and it stops at once with the flush's status, never
    # going on to lock, dismount or eject.
    PROGRAM='C:\tarnu-eject.exe'
    expect 3 "" "tarnu-eject: cannot flush E: (error code 00000001)"$'\n' E:
    expect 3 "" "tarnu-eject: cannot flush E: (error code 00000001)"$'\n' --force --no-power-off E:
    expect 2 "" "tarnu-eject: cannot open Q: (error code 00000002)"$'\n' Q:
    expect 2 "" "tarnu-eject: 'C:\windows' is not a drive letter such as E:"$'\n' 'C:\windows'
    expect 1 "" "tarnu-eject: missing operand"$'\n'"Try 'tarnu-eject --help' for more information."$'\n'
    "$wine" "$PROGRAM" --help </dev/null 2>&1 | tr -d '\r' | grep -q '^10  the drive could not be ejected$' ||
        { failures=$((failures + 1)); echo "FAILED: tarnu-eject.exe --help shows no statuses"; }
    ;;
*)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac

[ "$failures" -eq 0 ]
