#!/bin/bash
# Mount points of any length: one of 4 KiB, deeper than a path the kernel
# takes in one call, is flushed by its device (as root and as a disk-group
# user, who needs the mount point); one of 70 KiB, longer than the mount
# table line Tarnu keeps, takes its letter and shifts no other, and its
# letter is flushed through its device.
. "$(dirname "$0")/lib.sh" "$@"
can_run_as_user || skip "needs setpriv and the user nobody"

# deepen DIR COUNT / shallow DIR COUNT: puts COUNT directories of 250
# characters between DIR and what it holds, or takes them away again, with
# short paths only: a mounted directory cannot be moved, but its parents
# can.
LEVEL=$(printf 'l%.0s' $(seq 250))
deepen() {
    perl -e 'my ($dir, $count, $level) = @ARGV;
             for (1 .. $count) {
                 rename($dir, "$dir.side") or die "$!";
                 mkdir($dir) or die "$!";
                 rename("$dir.side", "$dir/$level") or die "$!";
             }' "$1" "$2" "$LEVEL"
}
shallow() {
    perl -e 'my ($dir, $count, $level) = @ARGV;
             for (1 .. $count) {
                 rename("$dir/$level", "$dir.side") or die "$!";
                 rmdir($dir) or die "$!";
                 rename("$dir.side", $dir) or die "$!";
             }' "$1" "$2" "$LEVEL"
}

count_lettered
[ "$LETTERED" -lt 21 ] || skip "too few free drive letters"
copy_tarnu_for_users

mkdir "$WORK/deep"
make_volume "$WORK/deep.img" 512 "$WORK/deep/m"
device=$VOLUME_DEVICE
sync -f "$WORK/deep/m"
node=$(user_device_node "$device")
# The files are written through a descriptor held from before the move.
exec 4<"$WORK/deep/m"
files=/proc/$$/fd/4

deepen "$WORK/deep" 17
length=$(awk -v dev="$(stat -c '%Hr:%Lr' "$device")" '$3 == dev { print length($5) }' /proc/self/mountinfo |
    head -n 1)
figure "mount point of $length bytes"
[ "$length" -gt 4096 ] || fail "the mount point is only $length bytes"
cut_test control "4 KiB mount point, no flush" "$device" "$WORK/deep.img" "$files" . 0
TARNU=$USER_TARNU cut_test intact "4 KiB mount point, Tarnu $device" "$device" "$WORK/deep.img" "$files" . 0 \
    "$device"
[ "$RUN_OUT" = "$BANNER$(synced "$device")"$'\n' ] || fail "Tarnu $device printed '$RUN_OUT'"
TARNU_RUNNER=("${AS_USER[@]}")
TARNU=$USER_TARNU cut_test intact "4 KiB mount point, as a user" "$device" "$WORK/deep.img" "$files" . 0 "$node"
TARNU_RUNNER=()

# 70 KiB, and a volume mounted after it: that one's letter stays its own.
deepen "$WORK/deep" 263
make_volume "$WORK/after.img" 512 "$WORK/after"
after=$VOLUME_DEVICE
sync -f "$WORK/after"
deep_letter=$(letter_after "$LETTERED"):
after_letter=$(letter_after $((LETTERED + 1))):
cut_test control "70 KiB mount point, no flush" "$device" "$WORK/deep.img" "$files" . 0
cut_test intact "70 KiB mount point, its letter $deep_letter" "$device" "$WORK/deep.img" "$files" . 0 \
    "$deep_letter"
[ "$RUN_OUT" = "$BANNER$(synced "$deep_letter")"$'\n' ] || fail "Tarnu $deep_letter printed '$RUN_OUT'"
cut_test control "the volume after it, no flush" "$after" "$WORK/after.img" "$WORK/after" . 0
cut_test intact "the volume after it, its letter $after_letter" "$after" "$WORK/after.img" "$WORK/after" . 0 \
    "$after_letter"
cut_test intact "70 KiB mount point, all volumes" "$device" "$WORK/deep.img" "$files" . 0

exec 4<&-
shallow "$WORK/deep" 280
finish
