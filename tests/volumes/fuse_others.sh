#!/bin/bash
# Another user's FUSE mount (allow_other, user_id nobody's) whose daemon
# answers its user and never root: root's all-volumes run leaves its letter
# out with the kernel's answer to root without allow_other, EACCES, flushes
# the letter after it and ends with status 0 within seconds; sync(2), which
# the run begins with, does not wait on the daemon either.  The control is
# the same daemon as root's own mount: the run then waits on it, until the
# watchdog ends the daemon, which is the only end of a request it has read.
. "$(dirname "$0")/lib.sh" "$@"
[ -c /dev/fuse ] || skip "needs /dev/fuse"
# CTest names the decoy; the VM's run finds it in the build beside Tarnu.
TARNU_FUSE_DECOY=${TARNU_FUSE_DECOY:-$(dirname "$TARNU")/../tests/fuse_decoy}
[ -x "$TARNU_FUSE_DECOY" ] || skip "needs fuse_decoy (TARNU_FUSE_DECOY)"
can_run_as_user || skip "needs setpriv and the user nobody"

DECOY=
# stop_decoy: ends the daemon, then takes its dead mount away.
stop_decoy() {
    if [ -n "$DECOY" ]; then
        kill "$DECOY" 2>/dev/null || true
        wait "$DECOY" 2>/dev/null || true
        DECOY=
        umount -l "$WORK/fuse" 2>/dev/null || true
    fi
}
trap 'stop_decoy; cleanup' EXIT

# start_decoy OPTION...: fuse_decoy on $WORK/fuse, mounted once it says so.
start_decoy() {
    mkdir -p "$WORK/fuse"
    rm -f "$WORK/decoy.out"
    "$TARNU_FUSE_DECOY" decoy "$WORK/fuse" "$@" >"$WORK/decoy.out" &
    DECOY=$!
    for _ in $(seq 100); do
        grep -q mounted "$WORK/decoy.out" && return 0
        sleep 0.05
    done
    fail "fuse_decoy $* did not mount"
    exit 1
}

# run_bounded SECONDS: the all-volumes run (TARNU_RUNNER's), its output in RUN_OUT and its
# status in RUN_STATUS, or WAITED=yes when it is still running after
# SECONDS, with what the kernel has it wait in (its wait channel) in
# WAIT_CHANNEL; then the daemon is ended, which ends the run.
run_bounded() {
    local seconds=$1 start run tarnu
    rm -f "$WORK/status"
    start=$(date +%s%N)
    # shellcheck disable=SC2016 # the inner shell expands its own arguments
    sh -c 'out=$1 status=$2; shift 2; "$@" >"$out" 2>&1; echo $? >"$status"' sh "$WORK/out" "$WORK/status" \
        "${TARNU_RUNNER[@]}" "$TARNU" &
    run=$!
    WAITED=no
    WAIT_CHANNEL=
    for _ in $(seq $((seconds * 10))); do
        [ -s "$WORK/status" ] && break
        sleep 0.1
    done
    if [ ! -s "$WORK/status" ]; then
        WAITED=yes
        tarnu=$(pgrep -P "$run" || true)
        WAIT_CHANNEL=$(cat "/proc/$tarnu/wchan" 2>/dev/null || true)
        stop_decoy
        for _ in $(seq 100); do
            [ -s "$WORK/status" ] && break
            sleep 0.1
        done
    fi
    wait "$run" 2>/dev/null || true
    ELAPSED_MS=$((($(date +%s%N) - start) / 1000000))
    RUN_OUT=$(cat "$WORK/out")$'\n'
    RUN_STATUS=$(cat "$WORK/status" 2>/dev/null || echo none)
}

run_tarnu
[ "$RUN_STATUS" = 0 ] || fail "the all-volumes run before the mounts ended with $RUN_STATUS"
before=$RUN_OUT
count=$(printf '%s' "$before" | grep -cE "^(Volume|Can't (open|sync) volume) [C-Z]:" || true)
[ "$count" -lt 22 ] || skip "too few free drive letters"
fuse_letter=$(letter_after "$count"):
next_letter=$(letter_after $((count + 1))):

# nobody's mount, then a volume whose letter follows it.
nobody=$(id -u nobody)
start_decoy --owner="$nobody" --ignore-root
make_volume "$WORK/after.img" 64 "$WORK/after"
grep -q " $WORK/fuse .*,user_id=$nobody,.*,allow_other" /proc/self/mountinfo ||
    fail "the mount table shows no allow_other mount of nobody's: $(grep " $WORK/fuse " /proc/self/mountinfo)"
timeout 10 "${AS_USER[@]}" ls -a "$WORK/fuse" >/dev/null ||
    fail "the daemon does not answer its own user"

start=$(date +%s%N)
timeout 10 sync || fail "sync(2) did not return within 10 s while the daemon ignores root"
figure "sync(2) with nobody's daemon ignoring root: $((($(date +%s%N) - start) / 1000000)) ms"

run_bounded 10
figure "all volumes, nobody's FUSE as $fuse_letter: status $RUN_STATUS in $ELAPSED_MS ms, waited: $WAITED"
if [ "$WAITED" = yes ]; then
    fail "the all-volumes run waited on nobody's daemon ($WAIT_CHANNEL)"
else
    [ "$RUN_STATUS" = 0 ] || fail "the all-volumes run ended with $RUN_STATUS"
    expected="$before$(open_failed "$fuse_letter" 0000000d)"$'\n'"$(synced "$next_letter")"$'\n'
    [ "$RUN_OUT" = "$expected" ] || fail "the all-volumes run printed '$RUN_OUT', expected '$expected'"
fi

# nobody's own run flushes nobody's mount, which answers it.
copy_tarnu_for_users
TARNU_RUNNER=("${AS_USER[@]}")
root_tarnu=$TARNU
TARNU=$USER_TARNU
run_bounded 10
figure "all volumes as nobody: status $RUN_STATUS in $ELAPSED_MS ms, waited: $WAITED"
[ "$RUN_STATUS" = 0 ] || fail "nobody's all-volumes run ended with $RUN_STATUS: $RUN_OUT"
grep -qxF "$(synced "$fuse_letter")" <<<"$RUN_OUT" || fail "nobody's run did not flush its own $fuse_letter: $RUN_OUT"
TARNU_RUNNER=()
TARNU=$root_tarnu
stop_decoy

# The control: the same daemon, the mount root's own, is flushed and so
# waited on.
start_decoy --owner=0 --ignore-root
run_bounded 3
figure "control, root's own FUSE: waited: $WAITED, in: ${WAIT_CHANNEL:-?}; ended after $ELAPSED_MS ms," \
    "status $RUN_STATUS once the daemon was ended"
[ "$WAITED" = yes ] || fail "the control did not wait on root's own FUSE mount, so nothing is proven"
finish
