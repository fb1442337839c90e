#!/bin/bash
# A named block device means what is stored on it as loop-device images too:
# an ext4 image file on the device's ext4, attached to a loop device of its
# own and mounted.  Its files reach the named device only when the inner
# filesystem is flushed first, then its loop device, then the outer
# filesystem.  Proven with power cuts of the outer device's backing file:
# the copy's outer filesystem is checked, the inner image taken out of it
# and checked, and its files compared; the same without a flush must lose
# them.  Once with the outer ext4 on the whole loop device, once on a
# partition of it, named by the whole disk.
. "$(dirname "$0")/lib.sh" "$@"
for tool in sfdisk partx e2fsck; do
    command -v "$tool" >/dev/null || skip "needs $tool"
done

# recover_nested COPY OFFSET: mounts the copy's outer ext4, OFFSET bytes
# into COPY (its journal replayed, as after a power cut), takes inner.img
# out of it, checks both filesystems read-only and counts the files of
# $WORK/expected intact in the inner one; leaves INTACT, OUTER_CHECKER and
# INNER_CHECKER.
recover_nested() {
    local copy=$1 offset=$2 device
    INTACT=0
    OUTER_CHECKER="found errors"
    INNER_CHECKER="not run: no inner image"
    device=$(losetup -f --show -o "$offset" "$copy")
    LOOP_DEVICES+=("$device")
    mkdir -p "$WORK/copy"
    rm -f "$WORK/inner-copy.img"
    if mount "$device" "$WORK/copy"; then
        cp --sparse=always "$WORK/copy/inner.img" "$WORK/inner-copy.img" || true
        umount "$WORK/copy"
    fi
    if e2fsck -fn "$device" >"$WORK/checker.log" 2>&1; then
        OUTER_CHECKER=clean
    fi
    detach "$device"
    if [ -e "$WORK/inner-copy.img" ]; then
        device=$(losetup -f --show "$WORK/inner-copy.img")
        LOOP_DEVICES+=("$device")
        if mount "$device" "$WORK/copy"; then
            INTACT=$( (cd "$WORK/copy" && sha256sum -c "$WORK/expected" 2>/dev/null) | grep -c ': OK$' || true)
            umount "$WORK/copy"
        fi
        INNER_CHECKER="found errors"
        if e2fsck -fn "$device" >"$WORK/checker.log" 2>&1; then
            INNER_CHECKER=clean
        fi
        detach "$device"
        rm -f "$WORK/inner-copy.img"
    fi
    rm -f "$copy"
}

# nested_cut MODE NAME WATCHED IMAGE OFFSET [ARGS...]: three new files in
# $WORK/inner, then Tarnu ARGS (MODE intact) or nothing (MODE control), and
# IMAGE copied the moment it returns.  WATCHED is the outer device: writes
# to it before Tarnu starts show another process flushing, and the attempt
# is made again with new files.
nested_cut() {
    local mode=$1 name=$2 watched=$3 image=$4 offset=$5
    shift 5
    local attempt size before start end written line
    for attempt in 1 2 3 4; do
        CUT_ATTEMPT=$((CUT_ATTEMPT + 1))
        before=$(sectors_written "$watched")
        : >"$WORK/expected"
        for size in 1 4 16; do
            head -c "${size}M" /dev/urandom >"$WORK/inner/cut-$CUT_ATTEMPT-$size"
            (cd "$WORK/inner" && sha256sum "cut-$CUT_ATTEMPT-$size") >>"$WORK/expected"
        done
        start=$(sectors_written "$watched")
        if [ "$mode" != control ]; then
            run_tarnu "$@"
        fi
        cp --sparse=always "$image" "$WORK/cut.img"
        end=$(sectors_written "$watched")
        written=$(((end - start) / MIB_SECTORS))
        recover_nested "$WORK/cut.img" "$offset"
        if [ $(((start - before) / MIB_SECTORS)) -lt 16 ] && { [ "$mode" != control ] || [ "$INTACT" != 3 ]; }; then
            break
        fi
        echo "$name, attempt $attempt: written by another process; again"
    done
    line="$name: $INTACT of 3 inner files intact, outer checker $OUTER_CHECKER, inner checker $INNER_CHECKER"
    [ "$mode" = control ] || line="$line, $written MiB written, status $RUN_STATUS"
    [ "$attempt" -gt 1 ] && line="$line (attempt $attempt)"
    figure "$line"
    [ "$OUTER_CHECKER" = clean ] || fail "$name: the outer checker $OUTER_CHECKER"
    if [ "$mode" = control ]; then
        [ "$INTACT" != 3 ] || fail "$name: the control lost nothing, so nothing is proven"
        return
    fi
    [ "$INTACT" = 3 ] || fail "$name: $((3 - INTACT)) of 3 inner files lost"
    [ "$INNER_CHECKER" = clean ] || fail "$name: the inner checker $INNER_CHECKER"
    [ "$RUN_STATUS" = 0 ] || fail "$name: status $RUN_STATUS: $RUN_OUT"
    [ "$RUN_OUT" = "$BANNER$(synced "$1")"$'\n' ] || fail "$name: printed '$RUN_OUT'"
}

# nest OUTER_DEVICE: an ext4 on OUTER_DEVICE mounted at $WORK/outer, an
# ext4 image inner.img on it attached to INNER_DEVICE and mounted at
# $WORK/inner, both written out before the cuts begin.  The image has room
# for the files of the control and of every attempt (21 MiB each).
nest() {
    mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$1"
    mkdir -p "$WORK/outer" "$WORK/inner"
    mount "$1" "$WORK/outer"
    new_ext4 "$WORK/outer/inner.img" 160
    INNER_DEVICE=$(losetup -f --show "$WORK/outer/inner.img")
    LOOP_DEVICES+=("$INNER_DEVICE")
    mount "$INNER_DEVICE" "$WORK/inner"
    sync -f "$WORK/inner"
    sync -f "$WORK/outer"
}

# unnest: takes down what nest made, the inner filesystem first.
unnest() {
    umount "$WORK/inner"
    detach "$INNER_DEVICE"
    umount "$WORK/outer"
}

truncate -s 256M "$WORK/outer.img"
outer=$(losetup -f --show "$WORK/outer.img")
LOOP_DEVICES+=("$outer")
nest "$outer"
nested_cut control "image on $outer, no flush" "$outer" "$WORK/outer.img" 0
nested_cut intact "image on $outer, Tarnu $outer" "$outer" "$WORK/outer.img" 0 "$outer"
unnest
detach "$outer"

# The outer ext4 on a partition; this kernel does not scan a loop device's
# partitions itself, partx adds them.
truncate -s 256M "$WORK/disk.img"
printf 'label: dos\nstart=2048, type=83\n' | sfdisk -q "$WORK/disk.img"
disk=$(losetup -f --show "$WORK/disk.img")
LOOP_DEVICES+=("$disk")
partx -a "$disk"
for _ in $(seq 100); do [ -b "${disk}p1" ] && break; sleep 0.05; done
[ -b "${disk}p1" ] || skip "no partition device ${disk}p1"
nest "${disk}p1"
offset=$(($(cat "/sys/block/$(basename "$disk")/$(basename "$disk")p1/start") * 512))
nested_cut control "image on ${disk}p1, no flush" "$disk" "$WORK/disk.img" "$offset"
nested_cut intact "image on ${disk}p1, Tarnu $disk" "$disk" "$WORK/disk.img" "$offset" "$disk"
unnest
partx -d "$disk"
finish
