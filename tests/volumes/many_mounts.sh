#!/bin/bash
# No data filesystem is left out however many mounts come before it: 23
# overlays listed before an ext4 volume take D: to Z:, and Z: stands for the
# volume too; 23 read-only squashfs mounts take no letter at all.  Proven
# with power cuts: the all-volumes run, two names (which is the all-volumes
# run too), Z: alone, and the volume's own letter after the squashfs mounts.
. "$(dirname "$0")/lib.sh" "$@"
command -v mksquashfs >/dev/null || skip "needs mksquashfs"
grep -qw overlay /proc/filesystems || modprobe overlay 2>/dev/null || skip "the kernel has no overlayfs"

count_lettered
before=$LETTERED

# 23 overlays, each with its layers on a tmpfs of its own (no letter).
mkdir "$WORK/layers"
mount -t tmpfs tmpfs "$WORK/layers"
for i in $(seq 23); do
    mkdir -p "$WORK/layers/$i/lower" "$WORK/layers/$i/upper" "$WORK/layers/$i/work" "$WORK/overlay-$i"
    mount -t overlay overlay \
        -o "lowerdir=$WORK/layers/$i/lower,upperdir=$WORK/layers/$i/upper,workdir=$WORK/layers/$i/work" \
        "$WORK/overlay-$i"
done
make_volume "$WORK/volume.img" 256 "$WORK/volume"
device=$VOLUME_DEVICE
sync -f "$WORK/volume"

count_lettered
[ "$LETTERED" = 24 ] || fail "after 23 overlays: $LETTERED letters, expected C: to Z: (24)"
cut_test control "past Z:, no flush" "$device" "$WORK/volume.img" "$WORK/volume" . 0
cut_test intact "past Z:, all volumes" "$device" "$WORK/volume.img" "$WORK/volume" . 0
cut_test intact "past Z:, two names" "$device" "$WORK/volume.img" "$WORK/volume" . 0 X: Y:
cut_test intact "past Z:, Z: alone" "$device" "$WORK/volume.img" "$WORK/volume" . 0 Z:
[ "$RUN_OUT" = "$BANNER$(synced Z:)"$'\n' ] || fail "Tarnu Z: printed '$RUN_OUT'"

# Now the overlays go, and 23 read-only squashfs filesystems (each on a
# loop device of its own, as snap packages are) come before a second volume.
for i in $(seq 23); do umount "$WORK/overlay-$i"; done
umount "$WORK/volume"
mkdir -p "$WORK/squash-source"
echo "read-only" >"$WORK/squash-source/file"
mksquashfs "$WORK/squash-source" "$WORK/squash.img" -quiet -noappend >/dev/null
for i in $(seq 23); do
    squash=$(losetup -r -f --show "$WORK/squash.img")
    LOOP_DEVICES+=("$squash")
    mkdir -p "$WORK/squash-$i"
    mount -t squashfs -o ro "$squash" "$WORK/squash-$i"
done
mount "$device" "$WORK/volume"
count_lettered
[ "$LETTERED" = $((before + 1)) ] || fail "after 23 squashfs mounts: $LETTERED letters, expected $((before + 1))"
letter=$(letter_after "$before"):
cut_test control "after squashfs, no flush" "$device" "$WORK/volume.img" "$WORK/volume" . 0
cut_test intact "after squashfs, all volumes" "$device" "$WORK/volume.img" "$WORK/volume" . 0
cut_test intact "after squashfs, its letter $letter" "$device" "$WORK/volume.img" "$WORK/volume" . 0 "$letter"
[ "$RUN_OUT" = "$BANNER$(synced "$letter")"$'\n' ] || fail "Tarnu $letter printed '$RUN_OUT'"
finish
