#!/bin/bash
# In the VM: what reaches the device's durable storage, not only the block
# device.  The filesystem FS sits on a dm-log-writes device, which logs a
# write only once a cache flush or a FUA write made it durable.  Three new
# files, then one way of flushing, then a mark; the log replayed up to the
# mark onto a copy of the empty filesystem is what a power cut leaves.
#   device_cache.sh FS BUILD_DIR
# Prints one "figure:" line per way; fails when a control keeps the files
# (nothing would be proven), or a Tarnu way loses any.
set -euo pipefail
fs=$1
build=$2
tarnu=$build/app/tarnu
letters=$build/app/tarnu-letters
replay=$build/tests/replay_log
. "$(dirname "$0")/lib.sh"

load_modules loop dm-mod dm-log-writes
case "$fs" in
vfat) load_modules vfat nls_cp437 nls_iso8859-1 nls_ascii ;;
*) load_modules "$fs" ;;
esac

work=$(mktemp -d /tmp/cache-XXXXXX)
cd "$work"
truncate -s 320M base.img
make_filesystem "$fs" base.img
mkdir volume copy

# replayed_intact METHOD: one run of METHOD; leaves INTACT and STATUS.
replayed_intact() {
    local method=$1 data log size
    cp --sparse=always base.img data.img
    truncate -s 512M log.img
    data=$(losetup -f --show data.img)
    log=$(losetup -f --show log.img)
    dmsetup create cached --noudevsync --table "0 $(blockdev --getsz "$data") log-writes $data $log"
    dmsetup mknodes cached
    mount_filesystem "$fs" /dev/mapper/cached volume
    : >expected
    for size in 1 2 3; do
        head -c "${size}M" /dev/urandom >"volume/file-$size"
        (cd volume && sha256sum "file-$size") >>expected
    done
    STATUS=0
    case "$method" in
    control) ;;
    path) run "$tarnu" "$work/volume" ;;
    file) run "$tarnu" "$work/volume/file-2" ;;
    device) run "$tarnu" /dev/mapper/cached ;;
    letter) run "$tarnu" "$("$letters" | awk -v m="$work/volume" '$2 == m { print $1 }')" ;;
    all) run "$tarnu" ;;
    without-fsync) run strace -f -qq -o /dev/null -e trace=fsync -e inject=fsync:retval=0 "$tarnu" "$work/volume" ;;
    sync-f) run sync -f "$work/volume" ;;
    sync) run sync ;;
    esac
    dmsetup message cached 0 mark after
    umount volume
    dmsetup remove cached
    cp --sparse=always base.img replay.img
    "$replay" "$log" replay.img after >/dev/null
    losetup -d "$data" "$log"
    rm -f data.img log.img
    INTACT=0
    local copy_device
    copy_device=$(losetup -f --show replay.img)
    if mount_filesystem "$fs" "$copy_device" copy 2>/dev/null; then
        INTACT=$( (cd copy && sha256sum -c "$work/expected" 2>/dev/null) | grep -c ': OK$' || true)
        umount copy
    fi
    CHECKER=$(check_filesystem "$fs" "$copy_device")
    losetup -d "$copy_device"
    rm -f replay.img
}

# run COMMAND...: STATUS is its status; what it printed is kept in OUTPUT.
run() {
    set +e
    OUTPUT=$(timeout 120 "$@" 2>&1)
    STATUS=$?
    set -e
}

methods=(control path file device letter all sync-f sync)
[ "$fs" = vfat ] && methods+=(without-fsync)
for method in "${methods[@]}"; do
    for attempt in 1 2 3; do
        replayed_intact "$method"
        # A control that kept everything was flushed by something else (a
        # journal's timed commit): run it again.
        [ "$method" = control ] && [ "$INTACT" = 3 ] && continue
        break
    done
    echo "figure: $fs, $method: $INTACT/3 files, status $STATUS, checker $CHECKER (attempt $attempt)"
    case "$method" in
    control | without-fsync)
        if [ "$INTACT" = 3 ]; then
            failed "$fs $method kept every file: nothing is proven"
        fi
        ;;
    path | file | device | letter | all)
        if [ "$INTACT" != 3 ] || [ "$STATUS" != 0 ]; then
            failed "$fs, tarnu by $method: $INTACT/3 files, status $STATUS: $OUTPUT"
        fi
        ;;
    esac
done
finish
