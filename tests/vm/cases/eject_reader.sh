#!/bin/bash
# In the VM: a card reader, one USB device with two LUNs (two disks), a
# filesystem with files on each.  tarnu-eject of one disk while the other
# is mounted stops (status 4) before the USB device is powered off, which
# would take the other away with its data.  With the other unmounted, it
# is claimed, flushed and powered off too, and both images, read from the
# host, have every file with their filesystems clean.  The SCSI stop that
# precedes each delete is in QEMU's trace (checked by eject_reader_host.sh).
#   eject_reader.sh BUILD_DIR STICK_DIR
#   (run.sh with TARNU_VM_STICKS=1 TARNU_VM_READER=1 TARNU_VM_TRACE=FILE)
set -uo pipefail
build=$1
sticks=$2
eject=$build/app/tarnu-eject
. "$(dirname "$0")/lib.sh"
load_modules xhci_pci usb_storage sd_mod vfat nls_cp437 nls_iso8859-1 nls_ascii ext4 loop

wait_for_sticks 3
work=$(mktemp -d /tmp/reader-XXXXXX)
lun0=$(stick_device 16)  # 80 MiB
lun1=$(stick_device 17)  # 81 MiB
if [ -z "$lun0" ] || [ -z "$lun1" ]; then
    failed "no reader LUNs: $(ls /sys/block)"
    finish
fi
echo "the reader's disks: $lun0 $lun1"
mkdir -p "$work/vfat" "$work/ext4"
if ! make_filesystem vfat "$lun0" || ! make_filesystem ext4 "$lun1" ||
    ! mount_filesystem vfat "$lun0" "$work/vfat" || ! mount_filesystem ext4 "$lun1" "$work/ext4"; then
    failed "no filesystems to eject"
    finish
fi
: >"$work/expected"
for fs in vfat ext4; do
    for size in 1 2; do
        head -c "${size}M" /dev/urandom >"$work/$fs/file-$size"
        (cd "$work" && sha256sum "$fs/file-$size") >>"$work/expected"
    done
done

# The other LUN mounted: stopped, nothing powered off, that LUN untouched.
out=$(timeout 60 "$eject" "$lun0" 2>&1)
status=$?
printf '  %s\n' "${out//$'\n'/$'\n'  }"
[ "$status" = 4 ] || failed "with the other LUN mounted: status $status"
grep -qF "$lun1, on the same USB device as $lun0, is in use; eject it first" <<<"$out" ||
    failed "with the other LUN mounted: $out"
grep -q "safe to remove" <<<"$out" && failed "with the other LUN mounted it said safe"
[ -e "/sys/block/$(basename "$lun0")" ] || failed "the reader was powered off with a LUN mounted"
grep -q " $work/ext4 " /proc/self/mountinfo || failed "the other LUN was unmounted"
echo "figure: reader with the other LUN mounted: status $status, both disks still there"

# The other LUN unmounted (its data written by the unmount): both claimed,
# flushed, stopped and deleted, then the USB device removed.
umount "$work/ext4"
grep -q " $work/vfat " /proc/self/mountinfo || mount_filesystem vfat "$lun0" "$work/vfat"
out=$(timeout 60 "$eject" "$lun0" 2>&1)
status=$?
printf '  %s\n' "${out//$'\n'/$'\n'  }"
[ "$status" = 0 ] || failed "with the other LUN unmounted: status $status"
grep -qx "Flushed $lun1, on the same USB device." <<<"$out" || failed "the other LUN was not flushed: $out"
for disk in "$lun0" "$lun1"; do
    [ -e "/sys/block/$(basename "$disk")" ] && failed "$disk is still in sysfs"
done
intact=0
dirty=""
for lun in 0 1; do
    cp "$sticks/reader$lun.img" "$work/copy$lun.img"
done
[ $(($(od -An -tu1 -j65 -N1 "$work/copy0.img") & 1)) = 1 ] && dirty="$dirty vfat"
dumpe2fs -h "$work/copy1.img" 2>/dev/null | grep -q '^Filesystem features:.*needs_recovery' && dirty="$dirty ext4"
[ "$(check_filesystem vfat "$work/copy0.img")" = clean ] || failed "the vfat LUN has errors"
[ "$(check_filesystem ext4 "$work/copy1.img")" = clean ] || failed "the ext4 LUN has errors"
mkdir -p "$work/copied/vfat" "$work/copied/ext4"
if mount -o ro,loop -t vfat "$work/copy0.img" "$work/copied/vfat" &&
    mount -o ro,loop,noload -t ext4 "$work/copy1.img" "$work/copied/ext4"; then
    intact=$( (cd "$work/copied" && sha256sum -c "$work/expected" 2>/dev/null) | grep -c ': OK$')
fi
echo "figure: reader ejected: $intact of 4 files, dirty[${dirty# }]"
if [ "$intact" != 4 ] || [ -n "$dirty" ]; then
    failed "the reader's images: $intact of 4 files, dirty[${dirty# }]"
fi
finish
