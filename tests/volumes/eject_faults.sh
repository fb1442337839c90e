#!/bin/bash
# tarnu-eject with each of its calls after start-up made to fail once, the
# way the kernel fails it (strace's syscall tampering), on a whole disk and
# on a partitioned one with a bind mount: it must never say "safe" (nor
# end with status 0) when a step did not happen, never crash or hang, give
# only the statuses its help lists, and name the failed call's reason.  It
# runs in a PID namespace of its own, so that the /proc scan makes the same
# calls each time.
#   eject_faults.sh TARNU_EJECT
if [ -z "${TARNU_IN_PID_NAMESPACE:-}" ] && [ "$(id -u)" -eq 0 ] &&
    unshare --pid --fork --mount-proc true 2>/dev/null; then
    export TARNU_IN_PID_NAMESPACE=1
    exec unshare --pid --fork --mount-proc bash "$0" "$@"
fi
. "$(dirname "$0")/lib.sh" "$@"
EJECT=$TARNU
[ -n "${TARNU_IN_PID_NAMESPACE:-}" ] || skip "cannot make a PID namespace"
command -v strace >/dev/null || skip "needs strace"
command -v sfdisk >/dev/null || skip "needs sfdisk"
# strace sees the calls of the program itself, not those of an emulator.
head -c 4 "$EJECT" | grep -q $'^\x7fELF' || skip "not a native program"

truncate -s 64M "$WORK/parts.img"
PARTS=$(losetup -f --show -P "$WORK/parts.img")
LOOP_DEVICES+=("$PARTS")
printf 'label: dos\n,24M,83\n,,83\n' | sfdisk -q "$PARTS"
partx -u "$PARTS" 2>/dev/null || partx -a "$PARTS" 2>/dev/null || true
for _ in $(seq 50); do
    [ -b "${PARTS}p2" ] && break
    sleep 0.1
done
[ -b "${PARTS}p2" ] || skip "the loop device's partitions have no nodes"
mkfs.ext4 -q -F "${PARTS}p1"
mkfs.ext4 -q -F "${PARTS}p2"
new_ext4 "$WORK/whole.img" 32
WHOLE=$(losetup -f --show "$WORK/whole.img")
LOOP_DEVICES+=("$WHOLE")
mkdir -p "$WORK/a" "$WORK/b" "$WORK/c" "$WORK/w"

# mount_disk DISK: its filesystems mounted afresh, with data not yet written.
mount_disk() {
    findmnt -rn -o TARGET | { grep -F "$WORK/" || true; } | sort -r | while read -r target; do
        umount "$(printf '%b' "$target")"
    done
    if [ "$1" = "$WHOLE" ]; then
        mount "$WHOLE" "$WORK/w"
        echo data >"$WORK/w/file"
    else
        mount "${PARTS}p1" "$WORK/a"
        mount --bind "$WORK/a" "$WORK/b"
        mount "${PARTS}p2" "$WORK/c"
        echo data >"$WORK/a/file"
        echo data >"$WORK/c/file"
    fi
}

# The errno value that matters for a call, and the C library's text of it.
errno_of() {
    case "$1" in
    openat | open) echo EACCES ;;
    mmap) echo ENOMEM ;;
    umount2) echo EBUSY ;;
    write) echo ENOSPC ;;
    *) echo EIO ;;
    esac
}
text_of() {
    case "$1" in
    EACCES) echo "Permission denied" ;;
    EBUSY) echo "Device or resource busy" ;;
    ENOSPC) echo "No space left on device" ;;
    EIO) echo "Input/output error" ;;
    esac
}

# An ioctl's request as strace writes it: "ioctl(3, BLKFLSBUF".
request() { sed -n 's/^[0-9 ]*\(ioctl([0-9]*, [A-Z0-9_]*\).*/\1/p' | head -n 1; }
runs=0
false_safe=0
unjudged=0
declare -A statuses
for disk in "$WHOLE" "$PARTS"; do
    # The calls of a run that works, in order; those after main's first
    # act (SIGPIPE ignored) are each made to fail once in turn.  The same
    # processes stand around it as around each faulty run (the /proc scan
    # makes calls for each).
    mount_disk "$disk"
    timeout 60 strace -f -qq -o "$WORK/trace" -- "$EJECT" --force --no-power-off "$disk" >"$WORK/out" 2>&1 ||
        fail "without a fault: $(cat "$WORK/out")"
    grep -q "^It is safe to remove $disk " "$WORK/out" || fail "without a fault: $(cat "$WORK/out")"
    sed -e 's/^[0-9]* *//' -e '/^+++\|^---\|resumed>/d' "$WORK/trace" >"$WORK/calls"
    start=$(grep -n '^rt_sigaction(SIGPIPE' "$WORK/calls" | head -n 1 | cut -d: -f1)
    [ -n "$start" ] || fail "no start of main in the trace"
    declare -A seen=()
    index=0
    while IFS= read -r call; do
        index=$((index + 1))
        name=${call%%(*}
        seen[$name]=$((${seen[$name]:-0} + 1))
        [ "$index" -gt "$start" ] || continue
        # Calls that cannot fail, and brk, whose failure the kernel
        # reports as the old break, never as an error number.
        case "$name" in
        exit_group | rt_sigaction | nanosleep | clock_nanosleep | geteuid | getuid | getpid | gettid | brk) continue ;;
        esac
        errno=$(errno_of "$name")
        # The loop devices of the machine are read on each run (what is
        # built on the disk), one ioctl each: one attached or detached by
        # something else meanwhile moves the count, and the failure lands
        # on another ioctl.  Such a run is made again, and not judged if it
        # keeps moving.
        moved=true
        for _ in 1 2 3 4 5; do
            mount_disk "$disk"
            got=0
            timeout 60 strace -f -qq -o "$WORK/injected" -e trace="$name" \
                -e inject="$name:error=$errno:when=${seen[$name]}" -- \
                "$EJECT" --force --no-power-off "$disk" >"$WORK/out" 2>"$WORK/err" || got=$?
            if [ "$name" != ioctl ] ||
                [ "$(grep INJECTED "$WORK/injected" | request)" = "$(request <<<"$call")" ]; then
                moved=false
                break
            fi
        done
        if $moved; then
            unjudged=$((unjudged + 1))
            continue
        fi
        runs=$((runs + 1))
        [ "$got" = 0 ] && echo "${call:0:100}" >>"$WORK/harmless"
        statuses[$got]=$((${statuses[$got]:-0} + 1))
        what="$disk, ${call:0:90} failed with $errno"
        if [ "$got" -gt 12 ]; then
            fail "$what: status $got (a crash, a hang or no status of its help): $(cat "$WORK/err")"
        fi
        # A line lost on standard output loses no step: the status says so.
        if [ "$got" != 0 ] && grep -q "safe to remove" "$WORK/out" &&
            ! { [ "$got" = 1 ] && [ "${call:0:8}" = "write(1," ]; }; then
            false_safe=$((false_safe + 1))
            fail "$what: status $got, yet '$(grep "safe to remove" "$WORK/out")'"
        fi
        # A flush or an unmount that failed is never taken as done.
        case "$call" in
        syncfs* | fsync* | *BLKFLSBUF* | umount2*)
            if [ "$got" = 0 ]; then
                false_safe=$((false_safe + 1))
                fail "$what: status 0: $(cat "$WORK/out")"
            fi
            ;;
        esac
        # A failure of a step of its own is told with the call's reason;
        # 4 to 8 are the stops for what is in the way, with lines of their own.
        case "$got" in
        0 | 4 | 5 | 6 | 7 | 8) ;;
        1) grep -q "write error: $(text_of "$errno")" "$WORK/err" || fail "$what: status 1: $(cat "$WORK/err")" ;;
        *) grep -qF "$(text_of "$errno")" "$WORK/err" || fail "$what: status $got: $(cat "$WORK/err")" ;;
        esac
    done <"$WORK/calls"
done
summary=""
for status in $(printf '%s\n' "${!statuses[@]}" | sort -n); do
    summary="$summary status $status: ${statuses[$status]};"
done
echo "$runs runs, each with one call failed;$summary false 'safe': $false_safe; not judged (the machine's loop devices changed): $unjudged"
echo "calls whose failure still ended with status 0:"
sed "s|$WORK|WORK|g" "$WORK/harmless"
figure "eject fault run: $runs runs,$summary false safe $false_safe"
finish
