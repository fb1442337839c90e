#!/bin/bash
# A mount point that another mount covers is never taken for the filesystem
# underneath: covered by a second volume on the same path, by one on its
# parent (which holds a directory of that name), by a tmpfs, and hidden by a
# tmpfs on its parent (in which its path does not exist).  By letter,
# by the all-volumes run and by block device as root, the covered volume is
# flushed through its device; by block device as a disk-group user, without
# the right to do that, the flush fails with EACCES and claims nothing.
. "$(dirname "$0")/lib.sh" "$@"
can_run_as_user || skip "needs setpriv and the user nobody"

count_lettered
[ "$LETTERED" -lt 22 ] || skip "too few free drive letters"
letter=$(letter_after "$LETTERED"):
copy_tarnu_for_users

new_ext4 "$WORK/volume.img" 768
device=$(losetup -f --show "$WORK/volume.img")
LOOP_DEVICES+=("$device")
new_ext4 "$WORK/cover.img" 64
cover_device=$(losetup -f --show "$WORK/cover.img")
LOOP_DEVICES+=("$cover_device")
node=$(user_device_node "$device")

# The volume at $WORK/m/a, where the files are written; then the cover.
mkdir -p "$WORK/m/a"
mount "$device" "$WORK/m/a"
sync -f "$WORK/m/a"
kind=""
cover() {
    case "$kind" in
    same-path) mount "$cover_device" "$WORK/m/a" ;;
    parent)
        mount "$cover_device" "$WORK/m"
        mkdir -p "$WORK/m/a"
        ;;
    tmpfs) mount -t tmpfs tmpfs "$WORK/m/a" ;;
    parent-hidden) mount -t tmpfs tmpfs "$WORK/m" ;;
    esac
}
uncover() {
    case "$kind" in
    parent | parent-hidden) umount "$WORK/m" ;;
    *) umount "$WORK/m/a" ;;
    esac
}
CUT_AFTER_WRITE=cover
CUT_AFTER_COPY=uncover

for kind in same-path parent tmpfs parent-hidden; do
    for method in control letter all-volumes device device-as-user; do
        TARNU_RUNNER=()
        mode=intact
        args=()
        case "$method" in
        control) mode=control ;;
        letter) args=("$letter") ;;
        device) args=("$device") ;;
        device-as-user)
            mode=refused
            args=("$node")
            TARNU_RUNNER=("${AS_USER[@]}")
            ;;
        esac
        TARNU=$USER_TARNU cut_test "$mode" "covered ($kind), $method" "$device" "$WORK/volume.img" \
            "$WORK/m/a" . 0 "${args[@]}"
        case "$method" in
        letter | device)
            [ "$RUN_OUT" = "$BANNER$(synced "${args[0]}")"$'\n' ] || fail "Tarnu ${args[0]} printed '$RUN_OUT'"
            ;;
        device-as-user)
            [ "$RUN_OUT" = "$BANNER$(sync_failed "${args[0]}" 0000000d)"$'\n' ] ||
                fail "Tarnu ${args[0]} as a user printed '$RUN_OUT'"
            ;;
        esac
    done
done
finish
