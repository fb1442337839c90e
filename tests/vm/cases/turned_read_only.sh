#!/bin/bash
# In the VM: vfat, exFAT and ext4 filesystems that an error turned read-only
# while three new files were dirty, mounted with errors=remount-ro: a broken
# cluster chain read on vfat and exFAT (the superblock then says "ro", the
# mount still "rw"), an inode whose checksum no longer matches read on ext4
# (its journal aborts; superblock and mount both still say "rw").  The data
# can no longer be written: Tarnu by path, file, device and letter reports
# EROFS, never success; coreutils' sync -f, the control, reports success,
# and the files are not on the device.
#   turned_read_only.sh BUILD_DIR
set -euo pipefail
build=$1
tarnu=$build/app/tarnu
letters=$build/app/tarnu-letters
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/../../messages.sh"
load_modules loop vfat exfat ext4 nls_cp437 nls_iso8859-1 nls_ascii nls_utf8

work=$(mktemp -d /tmp/turned-XXXXXX)
cd "$work"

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

# break_ext4: an ext4 volume (metadata checksums on) whose file victim's
# inode has one byte changed behind its checksum: reading it is an error.
break_ext4() {
    mkfs.ext4 -q -F -O metadata_csum -E lazy_itable_init=0,lazy_journal_init=0 "$device"
    mount -t ext4 "$device" volume
    echo victim >volume/victim
    umount volume
    local where block offset block_size at byte
    where=$(debugfs -R "imap /victim" "$device" 2>/dev/null |
        sed -n 's/.*located at block \([0-9]*\), offset \(0x[0-9a-f]*\).*/\1 \2/p')
    read -r block offset <<<"$where"
    block_size=$(dumpe2fs -h "$device" 2>/dev/null | awk -F: '/^Block size/ { print $2 + 0 }')
    if [ -z "$block" ] || [ -z "$block_size" ]; then
        failed "ext4: the victim's inode was not found"
        return 1
    fi
    # i_generation, 0x64 into the inode: the checksum covers it.
    at=$((block * block_size + offset + 0x64))
    byte=$(od -An -tu1 -j"$at" -N1 "$device" | tr -d ' ')
    printf '%b' "\\0$(printf %03o $((255 - byte)))" | dd of="$device" bs=1 seek="$at" conv=notrunc 2>/dev/null
}

# turned_read_only FSTYPE: whether the error left the filesystem refusing
# writes, and how the table shows it.
turned_read_only() {
    local line
    line=$(grep " $work/volume " /proc/self/mountinfo)
    echo "figure: $1 after the error, mountinfo: ${line#* - }"
    if : 2>/dev/null >volume/probe; then
        echo "FAILED: the error did not stop $1 taking writes"
        exit 1
    fi
    case "$1:$line" in
    ext4:*) ;;
    *:*" rw,"*" - $1 "*" ro,"*) ;;
    *) echo "FAILED: the error did not turn $1 read-only: $line"; exit 1 ;;
    esac
}

for fstype in vfat exfat ext4; do
truncate -s 64M fat.img
device=$(losetup -f --show fat.img)
mkdir -p volume
"break_$fstype"
mount -t "$fstype" -o errors=remount-ro "$device" volume
for i in 1 2 3; do
    head -c 512K /dev/urandom >"volume/dirty$i"
done
sums=$(cd volume && sha256sum dirty1 dirty2 dirty3)
case $fstype in
ext4) cat volume/victim >/dev/null 2>&1 || true ;;
*) cat volume/two-clusters >/dev/null 2>&1 || true ;;
esac
turned_read_only "$fstype"

# The control first, so that nothing of Tarnu's own flush is in its
# figure: coreutils' sync -f, and the device as a power cut would leave it
# the moment it returned (the backing file copied).
set +e
sync -f "$work/volume"
echo "figure: $fstype turned read-only, coreutils sync -f (control): status $?"
set -e
cp --sparse=always fat.img cut.img
snapshot=$(losetup -r -f --show cut.img)
mkdir -p cut
case $fstype in
ext4) mount -t ext4 -o ro,noload "$snapshot" cut ;;
*) mount -t "$fstype" -o ro "$snapshot" cut ;;
esac
lost=$(echo "$sums" | (cd cut && sha256sum --check --quiet 2>/dev/null) | grep -c FAILED) || true
kept=$((3 - lost))
umount cut
losetup -d "$snapshot"
rm cut.img
echo "figure: $fstype turned read-only, after sync -f: $kept of 3 files on the device"
[ "$kept" -lt 3 ] || failed "$fstype: every file reached the device: the control is not lossy, nothing is proven"

letter=$("$letters" | awk -v m="$work/volume" '$2 == m { print $1 }')
[ -n "$letter" ] || failed "$fstype: the filesystem has no letter"
for name in "$work/volume" "$work/volume/dirty1" "$device" "$letter"; do
    set +e
    output=$("$tarnu" "$name")
    status=$?
    set -e
    echo "figure: $fstype turned read-only, tarnu $name: status $status, ${output##*Error code }"
    # ext4 from 6.6 on refuses every write with EIO once stopped, and a
    # file of it no longer opens.
    case "$fstype:$status:$output" in
    *":252:$BANNER$(sync_failed "$name" 0000001e)") ;;
    "ext4:252:$BANNER$(sync_failed "$name" 00000005)" | "ext4:255:$BANNER$(open_failed "$name" 00000005)") ;;
    *) failed "tarnu $name: status $status: $output" ;;
    esac
done
set +e
output=$("$tarnu")
set -e
case "$fstype:$output" in
*":"*"$(sync_failed "$letter" 0000001e)"* | "ext4:"*"$(sync_failed "$letter" 00000005)"*)
    echo "figure: $fstype turned read-only, all volumes: $letter fails" ;;
*) failed "all volumes: $output" ;;
esac
umount volume
losetup -d "$device"
rm fat.img
done

# An ext4 whose error belongs to an earlier mount, mounted again without a
# check: it takes writes, and its flush is a flush.  The control: the new
# file is not on the device before Tarnu.
truncate -s 64M fat.img
device=$(losetup -f --show fat.img)
break_ext4
mount -t ext4 -o errors=remount-ro "$device" volume
cat volume/victim >/dev/null 2>&1 || true
umount volume
sleep 1  # a second apart: error times are whole seconds
mount -t ext4 -o errors=remount-ro "$device" volume
name=${device#/dev/}
echo "figure: ext4 mounted again after an error: errors_count $(cat "/sys/fs/ext4/$name/errors_count")," \
    "last_error_time $(cat "/sys/fs/ext4/$name/last_error_time"), now $(date +%s)"
head -c 512K /dev/urandom >volume/later
sum=$(cd volume && sha256sum later)
on_device() {
    cp --sparse=always fat.img cut.img
    snapshot=$(losetup -r -f --show cut.img)
    mount -t ext4 -o ro,noload "$snapshot" cut
    if (cd cut && echo "$sum" | sha256sum --check --quiet >/dev/null 2>&1); then echo yes; else echo no; fi
    umount cut
    losetup -d "$snapshot"
    rm cut.img
}
before=$(on_device)
set +e
output=$("$tarnu" "$work/volume")
status=$?
set -e
after=$(on_device)
echo "figure: ext4 with an earlier mount's error, tarnu PATH: status $status, the file on the device before: $before, after: $after"
if [ "$status" != 0 ] || [ "$output" != "$BANNER$(synced "$work/volume")" ]; then
    failed "an earlier mount's error: status $status: $output"
fi
[ "$after" = yes ] || failed "an earlier mount's error: the file is not on the device after Tarnu"
[ "$before" = no ] || failed "an earlier mount's error: the file was on the device before Tarnu: nothing is proven (run it again)"
umount volume
losetup -d "$device"
rm fat.img
finish
