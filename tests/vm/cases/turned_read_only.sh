#!/bin/bash
# In the VM: a vfat filesystem that an error turned read-only while new
# files were dirty (a broken cluster chain read with errors=remount-ro; the
# superblock says "ro", the mount still "rw").  Its data can no longer be
# written: Tarnu by path, file, device and letter reports EROFS, never
# success; coreutils' sync -f, the control, reports success.
#   turned_read_only.sh BUILD_DIR
set -euo pipefail
build=$1
tarnu=$build/app/tarnu
letters=$build/app/tarnu-letters
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/../../messages.sh"
load_modules loop vfat nls_cp437 nls_iso8859-1 nls_ascii

work=$(mktemp -d /tmp/turned-XXXXXX)
cd "$work"
truncate -s 64M fat.img
# One sector a cluster: the root directory is cluster 2, the first file's
# two clusters 3 and 4, and the FAT starts after 32 reserved sectors.
mkfs.vfat -F 32 -s 1 -R 32 fat.img >/dev/null
device=$(losetup -f --show fat.img)
mkdir volume
mount -t vfat "$device" volume
head -c 1024 /dev/urandom >volume/two-clusters
umount volume
# Cluster 3's entry, which should lead to cluster 4, marked free.
printf '\0\0\0\0' | dd of="$device" bs=1 seek=$((32 * 512 + 3 * 4)) conv=notrunc 2>/dev/null
mount -t vfat -o errors=remount-ro "$device" volume
head -c 2M /dev/urandom >volume/dirty
cat volume/two-clusters >/dev/null 2>&1 || true
line=$(grep " $work/volume " /proc/self/mountinfo)
case "$line" in
*" rw,"*" - vfat "*" ro,"*) ;;
*) echo "FAILED: the error did not turn the filesystem read-only: $line"; exit 1 ;;
esac

letter=$("$letters" | awk -v m="$work/volume" '$2 == m { print $1 }')
[ -n "$letter" ] || failed "the filesystem has no letter"
for name in "$work/volume" "$work/volume/dirty" "$device" "$letter"; do
    set +e
    output=$("$tarnu" "$name")
    status=$?
    set -e
    echo "figure: vfat turned read-only, tarnu $name: status $status"
    if [ "$status" != 252 ] || [ "$output" != "$BANNER$(sync_failed "$name" 0000001e)" ]; then
        failed "tarnu $name: status $status: $output"
    fi
done
set +e
output=$("$tarnu")
set -e
case "$output" in
*"$(sync_failed "$letter" 0000001e)"*) echo "figure: vfat turned read-only, all volumes: $letter fails with EROFS" ;;
*) failed "all volumes: $output" ;;
esac
set +e
sync -f "$work/volume"
echo "figure: vfat turned read-only, coreutils sync -f (control): status $?"
set -e
umount volume
losetup -d "$device"
finish
