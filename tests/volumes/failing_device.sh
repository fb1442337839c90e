#!/bin/bash
# A device whose writes fail: a loop device whose image lies on a tmpfs too
# small for it.  Writing more than the tmpfs holds and flushing must end in
# the sync failure with the kernel's reason, never in the success message;
# through the mount point, through the block device, and by letter in the
# all-volumes run, whose first sync meets the failure before the volume's
# own flush does.
. "$(dirname "$0")/lib.sh" "$@"

# failing_volume NAME: a volume whose writes will fail, with 64 MiB dirty.
failing_volume() {
    mkdir "$WORK/$1.tmpfs"
    mount -t tmpfs -o size=40m tmpfs "$WORK/$1.tmpfs"
    make_volume "$WORK/$1.tmpfs/volume.img" 128 "$WORK/$1"
    sync -f "$WORK/$1"
    dirty "$WORK/$1/dirty" 64
}

expect_sync_failure() {
    run_tarnu "$1"
    [ "$RUN_STATUS" = 252 ] || fail "Tarnu $1: status $RUN_STATUS, expected 252"
    # The loop driver passes on either the backing file's ENOSPC or, once
    # ext4 has given up on its journal, EIO.
    local reason
    reason=$(printf '%s' "$RUN_OUT" | sed -n 's/^\tError code //p')
    case "$reason" in
        00000005 | 0000001c) ;;
        *) fail "Tarnu $1: reason '$reason' is neither EIO nor ENOSPC" ;;
    esac
    local expected="${BANNER}Can't sync volume $1."$'\n\tError code '"$reason"$'\n'
    [ "$RUN_OUT" = "$expected" ] || fail "Tarnu $1: printed '$RUN_OUT', expected '$expected'"
    figure "Tarnu $1 on a device that fails its writes: $(printf '%s' "${RUN_OUT#"$BANNER"}" | tr '\n\t' '  ')(status $RUN_STATUS)"
}

failing_volume by_mount_point
expect_sync_failure "$WORK/by_mount_point"

failing_volume by_device
expect_sync_failure "$VOLUME_DEVICE"

# The all-volumes run: its first sync(2) meets the failure and reports
# nothing, and the volume's own flush after it must still report it.
count_lettered
if [ "$LETTERED" -lt 23 ]; then
    letter=$(letter_after "$LETTERED"):
    failing_volume all_volumes
    run_tarnu
    [ "$RUN_STATUS" = 0 ] || fail "the all-volumes run ended with $RUN_STATUS"
    failure=$(printf '%s\n' "$RUN_OUT" | grep -A1 "^Can't sync volume $letter\.$" | tr '\n\t' '  ' || true)
    case "$failure" in
    *"Error code 00000005"* | *"Error code 0000001c"*) ;;
    *) fail "all volumes: $letter on a failing device was not reported as failed: '$RUN_OUT'" ;;
    esac
    figure "all volumes, $letter on a device that fails its writes: $failure"
else
    # Its letter would be Z:, which stands for more than this volume.
    echo "all volumes: not tried, too few free drive letters"
fi
finish
