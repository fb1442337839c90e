#!/bin/bash
# A named block device means everything stored on it: a whole disk's
# partitions, each holding a filesystem (as root and as a disk-group user),
# and a loop device stacked on it (as LUKS, LVM and md stack).  Proven with
# power cuts of the disk's image.
. "$(dirname "$0")/lib.sh" "$@"
for tool in sfdisk partx; do
    command -v "$tool" >/dev/null || skip "needs $tool"
done

# A disk with two partitions; this kernel does not scan a loop device's
# partitions itself, partx adds them.
truncate -s 256M "$WORK/disk.img"
printf 'label: dos\nstart=2048, size=200000, type=83\nstart=204800, type=83\n' | sfdisk -q "$WORK/disk.img"
disk=$(losetup -f --show "$WORK/disk.img")
LOOP_DEVICES+=("$disk")
partx -a "$disk"
for part in 1 2; do
    for _ in $(seq 100); do [ -b "${disk}p$part" ] && break; sleep 0.05; done
    [ -b "${disk}p$part" ] || skip "no partition device ${disk}p$part"
    mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "${disk}p$part"
    mkdir "$WORK/part$part"
    mount "${disk}p$part" "$WORK/part$part"
done
sync -f "$WORK/part1"
sync -f "$WORK/part2"
name=$(basename "$disk")
for part in 1 2; do
    offset=$(($(cat "/sys/block/$name/${name}p$part/start") * 512))
    cut_test control "disk, partition $part, no flush" "$disk" "$WORK/disk.img" "$WORK/part$part" . "$offset"
    cut_test intact "disk, partition $part, Tarnu $disk" "$disk" "$WORK/disk.img" "$WORK/part$part" . "$offset" \
        "$disk"
    [ "$RUN_OUT" = "$BANNER$(synced "$disk")"$'\n' ] || fail "Tarnu $disk printed '$RUN_OUT'"
done
# A user of the disk group: each partition is flushed through its mount, and
# the disk, which its partitions hold, through its own fsync.  Our device's
# nodes are opened to the group for this run alone (without udev they are
# root's), and given back as they were.
if can_run_as_user && getent group disk >/dev/null; then
    copy_tarnu_for_users
    nodes=("$disk" "${disk}p1" "${disk}p2")
    modes=()
    for node in "${nodes[@]}"; do modes+=("$(stat -c '%a %g' "$node")"); done
    chgrp disk "${nodes[@]}"
    chmod 660 "${nodes[@]}"
    TARNU_RUNNER=(setpriv --reuid=nobody --regid=nogroup --groups="$(getent group disk | cut -d: -f3)")
    offset=$(($(cat "/sys/block/$name/${name}p2/start") * 512))
    TARNU=$USER_TARNU cut_test intact "disk, partition 2, Tarnu $disk as a disk-group user" "$disk" \
        "$WORK/disk.img" "$WORK/part2" . "$offset" "$disk"
    TARNU_RUNNER=()
    for i in "${!nodes[@]}"; do
        read -r mode group <<<"${modes[$i]}"
        chgrp "$group" "${nodes[$i]}"
        chmod "$mode" "${nodes[$i]}"
    done
fi
umount "$WORK/part1" "$WORK/part2"
partx -d "$disk"

# A loop device on a loop device: the filesystem is on the upper one.
new_ext4 "$WORK/lower.img" 256
lower=$(losetup -f --show "$WORK/lower.img")
LOOP_DEVICES+=("$lower")
upper=$(losetup -f --show "$lower")
LOOP_DEVICES+=("$upper")
mkdir "$WORK/stacked"
mount "$upper" "$WORK/stacked"
sync -f "$WORK/stacked"
cut_test control "stacked, no flush" "$lower" "$WORK/lower.img" "$WORK/stacked" . 0
cut_test intact "stacked, Tarnu $lower (the lower device)" "$lower" "$WORK/lower.img" "$WORK/stacked" . 0 "$lower"
[ "$RUN_OUT" = "$BANNER$(synced "$lower")"$'\n' ] || fail "Tarnu $lower printed '$RUN_OUT'"
finish
