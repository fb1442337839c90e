#!/bin/bash
# A block device flushes the filesystem mounted from it, so that the files'
# data reaches the device, and then its own buffers; an unmounted loop device
# flushes too.
. "$(dirname "$0")/lib.sh" "$@"

make_volume "$WORK/mounted.img" 512 "$WORK/mounted"
mounted=$VOLUME_DEVICE
sync -f "$WORK/mounted"
flushes_device "$mounted" 64 "$WORK/mounted/dirty" "$mounted"
figure "Tarnu $mounted (mounted): $written MiB of 64 MiB dirty file data written"

# The device's own buffers: data written to the device node itself.  The
# kernel writes them out when the last opener closes the device, so this
# shell keeps it open until the flush has been measured.
truncate -s 64M "$WORK/bare.img"
bare=$(losetup -f --show "$WORK/bare.img")
LOOP_DEVICES+=("$bare")
exec 3<"$bare"
dd if=/dev/zero of="$bare" bs=1M count=16 status=none
before=$(sectors_written "$bare")
expect 0 "$(synced "$bare")"$'\n' "$bare"
written=$(mib_written_since "$bare" "$before")
exec 3<&-
figure "Tarnu $bare (not mounted): $written MiB of 16 MiB written"
[ "$written" -ge 16 ] || fail "Tarnu $bare: only $written MiB of 16 MiB reached the device"
finish
