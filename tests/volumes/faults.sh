#!/bin/bash
# Every call that a flush depends on, made to fail the way the kernel fails
# it (strace's syscall tampering): the flush calls (syncfs, fsync, the block
# layer's flush ioctl), the open of the mount point and the mount table's
# open and reads.  Tarnu must report each failure with the kernel's reason
# and the status of its step, and succeed only where the call's failure
# means nothing to flush (fsync of a kind of file that has none) or where a
# fallback does the same work (no right for the ioctl, the mount visible).
. "$(dirname "$0")/lib.sh" "$@"
command -v strace >/dev/null || skip "needs strace"

# Our volume's letter comes after those taken before it is mounted.
count_lettered
[ "$LETTERED" -lt 24 ] || skip "every drive letter is taken"
letter=$(letter_after "$LETTERED"):

make_volume "$WORK/volume.img" 64 "$WORK/volume"
VOL=$WORK/volume
DEV=$VOLUME_DEVICE
truncate -s 16M "$WORK/bare.img"
BARE=$(losetup -f --show "$WORK/bare.img")
LOOP_DEVICES+=("$BARE")

# traced PATH INJECTION ARGS...: runs Tarnu ARGS with INJECTION (strace's
# -e inject=) applied only to the calls on PATH, or to all of them for "".
# A path under /proc/self is resolved by strace in its own process, so Tarnu
# is started stopped, and strace attaches to it knowing its number: @PID@ in
# PATH stands for it.
traced() {
    local path=$1 injection=$2
    shift 2
    # A sanitized build's leak check cannot run under a tracer.
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
        bash -c 'kill -STOP $$; exec "$@"' bash "$TARNU" "$@" >"$WORK/out" 2>"$WORK/err" &
    local pid=$!
    until grep -q '^State:.*stopped' "/proc/$pid/status" 2>/dev/null; do sleep 0.01; done
    local filter=()
    [ -n "$path" ] && filter=(-P "${path//@PID@/$pid}")
    strace -qq -o /dev/null -p "$pid" "${filter[@]}" -e trace="${injection%%:*}" \
        -e inject="$injection" 2>/dev/null &
    local tracer=$!
    until grep -q "^TracerPid:[[:space:]]*$tracer\$" "/proc/$pid/status"; do sleep 0.01; done
    kill -CONT "$pid"
    RUN_STATUS=0
    wait "$pid" || RUN_STATUS=$?
    wait "$tracer" || true
    RUN_OUT=$(cat "$WORK/out"; echo x)
    RUN_OUT=${RUN_OUT%x}
}


TABLE=/proc/self/mountinfo
DEV_ENTRY=/sys/dev/block/$(stat -c '%Hr:%Lr' "$DEV")
TABLE_FD=/proc/@PID@/mountinfo  # the table as its descriptor names it

cases=(
    # name | target | path | injection | status | outcome: synced, sync CODE or open CODE
    "syncfs fails|$VOL|$VOL|syncfs:error=EIO|252|sync 00000005"
    "syncfs out of space|$VOL|$VOL|syncfs:error=ENOSPC|252|sync 0000001c"
    "fsync fails|$VOL|$VOL|fsync:error=EIO|252|sync 00000005"
    "fsync unsupported on a writable filesystem|$VOL|$VOL|fsync:error=EINVAL|252|sync 00000016"
    "fsync read-only (an error turned it so)|$VOL|$VOL|fsync:error=EROFS|252|sync 0000001e"
    "fstat fails|$VOL|$VOL|%%stat:error=EIO|252|sync 00000005"
    "letter: syncfs fails|$letter|$VOL|syncfs:error=EIO|252|sync 00000005"
    "letter: table not opened|$letter|$TABLE|openat:error=EACCES|255|open 0000000d"
    "letter: table read fails|$letter|$TABLE_FD|read:error=EIO|255|open 00000005"
    "letter: table reads empty|$letter|$TABLE_FD|read:retval=0|255|open 00000005"
    "letter: table read interrupted|$letter|$TABLE_FD|read:error=EINTR:when=1|0|synced"
    "device: ioctl fails|$DEV|$DEV|ioctl:error=EIO|252|sync 00000005"
    "device: no right for the ioctl|$DEV|$DEV|ioctl:error=EACCES|0|synced"
    "device: mount's syncfs fails|$DEV|$VOL|syncfs:error=EIO|252|sync 00000005"
    "device: mount's fsync fails|$DEV|$VOL|fsync:error=EIO|252|sync 00000005"
    "device: mount not opened|$DEV|$VOL|openat:error=EACCES|252|sync 0000000d"
    "device: its fsync fails|$DEV|$DEV|fsync:error=EIO|252|sync 00000005"
    "device: table not opened|$DEV|$TABLE|openat:error=EMFILE|252|sync 00000018"
    "device: table read fails|$DEV|$TABLE_FD|read:error=EIO|252|sync 00000005"
    "device: table reads empty|$DEV|$TABLE_FD|read:retval=0|252|sync 00000005"
    "device: table read refused|$DEV|$TABLE_FD|read:error=EPERM|252|sync 00000001"
    "letter: table read refused|$letter|$TABLE_FD|read:error=EPERM|255|open 00000001"
    "unmounted device: no right for the ioctl|$BARE|$BARE|ioctl:error=EPERM|0|synced"
    "unmounted device: fsync fails|$BARE|$BARE|fsync:error=EIO|252|sync 00000005"
    "letter: mount id not read|$letter|$VOL|statx:error=EIO|255|open 00000005"
    "device: mount id not read|$DEV|$VOL|statx:error=EIO|252|sync 00000005"
    "device: devices not listed|$DEV|/sys/block|openat:error=EACCES|252|sync 0000000d"
    "device: its name not read|$DEV|$DEV_ENTRY/uevent|openat:error=EIO|252|sync 00000005"
    "device: its partitions not listed|$DEV|$DEV_ENTRY|openat:error=ENOMEM|252|sync 0000000c"
)

count=0
for entry in "${cases[@]}"; do
    IFS='|' read -r name target path injection status outcome <<<"$entry"
    traced "$path" "$injection" "$target"
    case "$outcome" in
    synced) expected=$(synced "$target") ;;
    sync*) expected=$(sync_failed "$target" "${outcome#* }") ;;
    open*) expected=$(open_failed "$target" "${outcome#* }") ;;
    esac
    expected=$BANNER$expected$'\n'
    [ "$RUN_STATUS" = "$status" ] || fail "$name: status $RUN_STATUS, expected $status"
    [ "$RUN_OUT" = "$expected" ] || fail "$name: printed '$RUN_OUT', expected '$expected'"
    [ -s "$WORK/err" ] && fail "$name: wrote to standard error: $(cat "$WORK/err")"
    count=$((count + 1))
done

# The all-volumes run with an unreadable table: every letter known before
# the failure is flushed, and the next one says why the rest are missing.
# A read-only root (the VM's) needs the table to tell that it is read-only
# on purpose: without it, C:'s flush fails with the table's reason too.
root_flushed() {
    if awk '$5 == "/" { print $6 }' /proc/self/mountinfo | grep -q '^ro\(,\|$\)'; then
        sync_failed C: "$1"
    else
        synced C:
    fi
}
traced "$TABLE" openat:error=EACCES
expected="${BANNER}Syncing all volumes..."$'\n'"$(root_flushed 0000000d)"$'\n'"$(open_failed D: 0000000d)"$'\n'
{ [ "$RUN_STATUS" = 0 ] && [ "$RUN_OUT" = "$expected" ]; } ||
    fail "all volumes, table not opened: status $RUN_STATUS, printed '$RUN_OUT', expected '$expected'"
traced "$TABLE_FD" read:error=EIO
expected="${BANNER}Syncing all volumes..."$'\n'"$(root_flushed 00000005)"$'\n'"$(open_failed D: 00000005)"$'\n'
{ [ "$RUN_STATUS" = 0 ] && [ "$RUN_OUT" = "$expected" ]; } ||
    fail "all volumes, table read fails: status $RUN_STATUS, printed '$RUN_OUT', expected '$expected'"
count=$((count + 2))

# tarnu-letters, beside Tarnu, with the same table: what it knew (C:, whose
# type and source the table would have given), then the kernel's reason and
# status 1.
tarnu=$TARNU
TARNU=$(dirname "$tarnu")/tarnu-letters
for injection in "$TABLE|openat:error=EACCES|Permission denied" "$TABLE_FD|read:error=EIO|Input/output error"; do
    IFS='|' read -r path call reason <<<"$injection"
    traced "$path" "$call"
    expected_err="tarnu-letters: cannot read the mount table /proc/self/mountinfo: $reason"
    { [ "$RUN_STATUS" = 1 ] && [ "$RUN_OUT" = "C: / - -"$'\n' ] && [ "$(cat "$WORK/err")" = "$expected_err" ]; } ||
        fail "tarnu-letters, $call: status $RUN_STATUS, printed '$RUN_OUT' and '$(cat "$WORK/err")'"
    count=$((count + 1))
done
TARNU=$tarnu

# The all-volumes run's first sync(2) reports nothing: when it fails, every
# volume is still flushed and reported on its own.
run_tarnu
untraced=$RUN_OUT
traced "" sync:error=EIO
[ "$RUN_OUT" = "$untraced" ] || fail "all volumes, sync fails: printed '$RUN_OUT', expected '$untraced'"
count=$((count + 1))
figure "$count injected failures, each reported with the kernel's reason"
finish
