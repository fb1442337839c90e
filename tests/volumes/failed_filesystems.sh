#!/bin/bash
# Filesystems whose data a flush cannot reach the plain way, and mounts that
# lie about their device: never a success that did not happen, never a hang.
# - ext4 that an error turned read-only (its dirty data stays unwritten):
#   every form of the name fails with the kernel's reason.
# - btrfs on two devices: naming either member flushes the filesystem; when
#   it is mounted only in another namespace, naming a member fails.
# - a FUSE mount whose source names a device and whose daemon never answers:
#   neither root nor a disk-group user takes it for the device's mount.
. "$(dirname "$0")/lib.sh" "$@"

LETTERS_PROGRAM=$(dirname "$TARNU")/tarnu-letters

# syncfs_fails DIR: whether the kernel's syncfs of DIR's filesystem fails
# (coreutils' sync -f is one syncfs).
syncfs_fails() {
    ! sync -f "$1" 2>/dev/null
}

# letter_of MOUNT_POINT: the letter tarnu-letters gives it.
letter_of() {
    "$LETTERS_PROGRAM" | awk -v m="$1" '$2 == m { print $1 }'
}

# An ext4 filesystem turned read-only by an error while files were dirty.
make_volume "$WORK/broken.img" 64 "$WORK/broken"
broken_device=$VOLUME_DEVICE
mount -o remount,errors=remount-ro "$WORK/broken"
trigger=/sys/fs/ext4/$(basename "$broken_device")/trigger_fs_error
if [ -w "$trigger" ]; then
    broken_letter=$(letter_of "$WORK/broken")
    dirty "$WORK/broken/dirty" 8
    echo "tarnu test" >"$trigger"
    # The dirty file's own fsync fails on every kernel.  Whether the
    # filesystem as a whole shows that it failed depends on the kernel:
    # 7.x says "emergency_ro" and syncfs fails; 6.1 shows nothing in the
    # mount table or statfs, and its syncfs and a directory's fsync succeed.
    expect 252 "$(sync_failed "$WORK/broken/dirty" 0000001e)"$'\n' "$WORK/broken/dirty"
    options=$(awk -v m="$WORK/broken" '$5 == m { print $NF }' /proc/self/mountinfo)
    if syncfs_fails "$WORK/broken" || case ",$options," in *,ro,* | *,emergency_ro,*) true ;; *) false ;; esac; then
        for name in "$WORK/broken" "$broken_device"; do
            expect 252 "$(sync_failed "$name" 0000001e)"$'\n' "$name"
        done
        [ -n "$broken_letter" ] || fail "the broken volume had no letter"
        run_tarnu
        case "$RUN_OUT" in
        *"$(sync_failed "$broken_letter" 0000001e)"*) ;;
        *) fail "all volumes: no EROFS failure for $broken_letter: $RUN_OUT" ;;
        esac
        figure "ext4 turned read-only by an error: path, file, device and letter each fail with EROFS"
    else
        figure "ext4 turned read-only by an error: the file fails with EROFS; this kernel shows nothing else"
    fi
else
    echo "this kernel's ext4 cannot be made to fail on demand: that part is skipped"
fi
umount "$WORK/broken"

# btrfs with its data across two devices.
command -v mkfs.btrfs >/dev/null || skip "needs mkfs.btrfs"
grep -qw btrfs /proc/filesystems || modprobe btrfs 2>/dev/null || skip "the kernel has no btrfs"
truncate -s 300M "$WORK/first.img" "$WORK/second.img"
first=$(losetup -f --show "$WORK/first.img")
LOOP_DEVICES+=("$first")
second=$(losetup -f --show "$WORK/second.img")
LOOP_DEVICES+=("$second")
mkfs.btrfs -q -f -d raid0 -m raid1 "$first" "$second" >/dev/null
mkdir "$WORK/pair"
mount "$first" "$WORK/pair"
sync -f "$WORK/pair"

# written_to_pair: sectors written to both members.
written_to_pair() {
    echo $(($(sectors_written "$first") + $(sectors_written "$second")))
}

# Control: without a flush the data stays in memory.
before=$(written_to_pair)
dirty "$WORK/pair/control" 32
sleep 1
control=$((($(written_to_pair) - before) / MIB_SECTORS))
[ "$control" -lt 32 ] || fail "btrfs control: $control MiB written without a flush, nothing is proven"
for member in "$second" "$first"; do
    before=$(written_to_pair)
    dirty "$WORK/pair/by-$(basename "$member")" 32
    expect 0 "$(synced "$member")"$'\n' "$member"
    written=$((($(written_to_pair) - before) / MIB_SECTORS))
    [ "$written" -ge 32 ] || fail "btrfs by member $member: only $written MiB of 32 MiB written"
    figure "btrfs, member $member named: $written MiB written (control $control MiB)"
done

# The same filesystem mounted only in a namespace that Tarnu cannot see.
umount "$WORK/pair"
mount_elsewhere "$first" "$WORK/pair"
dirty "/proc/$HOLDER/root$WORK/pair/elsewhere" 8
for member in "$second" "$first"; do
    expect 252 "$(sync_failed "$member" 00000010)"$'\n' "$member"
done
end_elsewhere

# A decoy: a FUSE mount that names an ext4 device as its source, whose
# daemon never answers (any look at it would wait), while the device's real
# filesystem is mounted in another namespace.
make_volume "$WORK/real.img" 64 "$WORK/real"
real_device=$VOLUME_DEVICE
umount "$WORK/real"
mount_elsewhere "$real_device" "$WORK/real"
mkdir "$WORK/decoy"
exec 3<>/dev/fuse
mount -i -t fuse.decoy -o fd=3,rootmode=40000,user_id=0,group_id=0,allow_other "$real_device" "$WORK/decoy"
before=$(sectors_written "$real_device")
dirty "/proc/$HOLDER/root$WORK/real/dirty" 16
expect 0 "$(synced "$real_device")"$'\n' "$real_device"
written=$(mib_written_since "$real_device" "$before")
[ "$written" -ge 16 ] || fail "decoy, as root: only $written MiB of 16 MiB written"
if can_run_as_user; then
    copy_tarnu_for_users
    node=$(user_device_node "$real_device")
    root_tarnu=$TARNU
    TARNU=$USER_TARNU
    TARNU_RUNNER=("${AS_USER[@]}")
    expect 252 "$(sync_failed "$node" 0000000d)"$'\n' "$node"
    TARNU_RUNNER=()
    TARNU=$root_tarnu
    figure "decoy FUSE mount of the device: root flushed $written MiB, a disk-group user is refused"
fi
exec 3>&-
umount "$WORK/decoy"
end_elsewhere
finish
