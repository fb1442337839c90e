#!/bin/bash
# In the VM: a vfat and an exFAT filesystem that an error turned read-only
# while new files were dirty (a broken cluster chain read with
# errors=remount-ro; the superblock says "ro", the mount still "rw").  Its
# data can no longer be written: Tarnu by path, file, device and letter
# reports EROFS, never success; coreutils' sync -f, the control, reports
# success.
#   turned_read_only.sh BUILD_DIR
set -euo pipefail
build=$1
tarnu=$build/app/tarnu
letters=$build/app/tarnu-letters
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/../../messages.sh"
load_modules loop vfat exfat nls_cp437 nls_iso8859-1 nls_ascii nls_utf8

work=$(mktemp -d /tmp/turned-XXXXXX)
cd "$work"

# break_vfat: a vfat volume whose first file's cluster chain is broken.
# One sector a cluster: the root directory is cluster 2, the first file's
# two clusters 3 and 4, and the FAT starts after 32 reserved sectors.
break_vfat() {
    mkfs.vfat -F 32 -s 1 -R 32 "$device" >/dev/null
    mount -t vfat "$device" volume
    head -c 1024 /dev/urandom >volume/two-clusters
    umount volume
    # Cluster 3's entry, which should lead to cluster 4, marked free.
    printf '\0\0\0\0' | dd of="$device" bs=1 seek=$((32 * 512 + 3 * 4)) conv=notrunc 2>/dev/null
}

# break_exfat: an exFAT volume whose file two-clusters is a FAT chain (its
# second part written after another file took the clusters behind it), its
# first cluster's FAT entry marked free.
break_exfat() {
    mkfs.exfat -c 4K "$device" >/dev/null
    mount -t exfat "$device" volume
    { echo "first cluster of two-clusters"; head -c 4096 /dev/zero; } | head -c 4096 >volume/two-clusters
    head -c 4096 /dev/urandom >volume/between
    head -c 4096 /dev/urandom >>volume/two-clusters
    umount volume
    # The boot sector's FAT and cluster heap offsets (sectors), and its
    # sector and cluster shifts.
    local fat heap shifts sector cluster_size at cluster entry
    fat=$(od -An -tu4 -j80 -N4 "$device" | tr -d ' ')
    heap=$(od -An -tu4 -j88 -N4 "$device" | tr -d ' ')
    read -r -a shifts <<<"$(od -An -tu1 -j108 -N2 "$device")"
    sector=$((1 << shifts[0]))
    cluster_size=$((sector << shifts[1]))
    at=$(grep -obUaF "first cluster of two-clusters" "$device" | head -n 1 | cut -d : -f 1)
    if [ -z "$at" ] || [ $(((at - heap * sector) % cluster_size)) != 0 ]; then
        failed "exfat: no first cluster found"
        return 1
    fi
    cluster=$(((at - heap * sector) / cluster_size + 2))
    entry=$((fat * sector + cluster * 4))
    case "$(od -An -tu4 -j"$entry" -N4 "$device" | tr -d ' ')" in
    0 | 4294967295)
        failed "exfat: cluster $cluster leads nowhere: the file is no FAT chain"
        return 1
        ;;
    esac
    printf '\0\0\0\0' | dd of="$device" bs=1 seek="$entry" conv=notrunc 2>/dev/null
}

for fstype in vfat exfat; do
truncate -s 64M fat.img
device=$(losetup -f --show fat.img)
mkdir -p volume
"break_$fstype"
mount -t "$fstype" -o errors=remount-ro "$device" volume
head -c 2M /dev/urandom >volume/dirty
cat volume/two-clusters >/dev/null 2>&1 || true
line=$(grep " $work/volume " /proc/self/mountinfo)
case "$line" in
*" rw,"*" - $fstype "*" ro,"*) ;;
*) echo "FAILED: the error did not turn $fstype read-only: $line"; exit 1 ;;
esac

letter=$("$letters" | awk -v m="$work/volume" '$2 == m { print $1 }')
[ -n "$letter" ] || failed "$fstype: the filesystem has no letter"
for name in "$work/volume" "$work/volume/dirty" "$device" "$letter"; do
    set +e
    output=$("$tarnu" "$name")
    status=$?
    set -e
    echo "figure: $fstype turned read-only, tarnu $name: status $status"
    if [ "$status" != 252 ] || [ "$output" != "$BANNER$(sync_failed "$name" 0000001e)" ]; then
        failed "tarnu $name: status $status: $output"
    fi
done
set +e
output=$("$tarnu")
set -e
case "$output" in
*"$(sync_failed "$letter" 0000001e)"*) echo "figure: $fstype turned read-only, all volumes: $letter fails with EROFS" ;;
*) failed "all volumes: $output" ;;
esac
set +e
sync -f "$work/volume"
echo "figure: $fstype turned read-only, coreutils sync -f (control): status $?"
set -e
umount volume
losetup -d "$device"
rm fat.img
done
finish
