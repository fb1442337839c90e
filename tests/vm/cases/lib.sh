# shellcheck shell=bash
# Sourced by the scripts that run inside the VM (tests/vm/run.sh): failed
# checks, modules from the VM's own kernel, and each filesystem's tools.

# failed WHAT: one failed check, told; finish ends the case with status 1
# when there was any.
failures=0
failed() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}
finish() {
    exit $((failures != 0))
}

# load_modules NAME...: from the unpacked kernel, with what each needs.
load_modules() {
    local module
    for module in "$@"; do
        modprobe -d "$TARNU_VM_DIR/kernel" "$module"
    done
}

# make_filesystem FS IMAGE: an empty filesystem in IMAGE.
make_filesystem() {
    case "$1" in
    vfat) mkfs.vfat -F 32 "$2" >/dev/null ;;
    exfat) mkfs.exfat "$2" >/dev/null ;;
    ext4) mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$2" ;;
    xfs) mkfs.xfs -q -f "$2" ;;
    btrfs) mkfs.btrfs -q -f "$2" >/dev/null ;;
    f2fs) mkfs.f2fs -q -f "$2" >/dev/null ;;
    *) echo "no mkfs for $1" >&2; return 1 ;;
    esac
}

# mount_filesystem FS DEVICE DIR [OPTIONS]
mount_filesystem() {
    local options=${4:-}
    mount -t "$1" ${options:+-o "$options"} "$2" "$3"
}

# break_vfat: a vfat volume on $device whose first file's cluster chain is
# broken (mounted at ./volume to make it, then unmounted).
# One sector a cluster: the root directory is cluster 2, the first file's
# two clusters 3 and 4, and the FAT starts after 32 reserved sectors.
# shellcheck disable=SC2154 # $device is the caller's
break_vfat() {
    mkfs.vfat -F 32 -s 1 -R 32 "$device" >/dev/null
    mount -t vfat "$device" volume
    head -c 1024 /dev/urandom >volume/two-clusters
    umount volume
    # Cluster 3's entry, which should lead to cluster 4, marked free.
    printf '\0\0\0\0' | dd of="$device" bs=1 seek=$((32 * 512 + 3 * 4)) conv=notrunc 2>/dev/null
}

# dm_volume NAME FS [OPTIONS]: the filesystem FS on the device-mapper device
# NAME (linear, over a loop device of a new 320 MiB NAME.img), mounted at
# NAME with OPTIONS; LOOP and SECTORS are set to its loop device and size,
# for a table swapped in later.
dm_volume() {
    truncate -s 320M "$1.img"
    LOOP=$(losetup -f --show "$1.img")
    SECTORS=$(blockdev --getsz "$LOOP")
    dmsetup create "$1" --noudevsync --table "0 $SECTORS linear $LOOP 0"
    dmsetup mknodes "$1"
    make_filesystem "$2" "/dev/mapper/$1"
    mkdir -p "$1"
    mount_filesystem "$2" "/dev/mapper/$1" "$1" "${3:-}"
}

# check_filesystem FS DEVICE: prints "clean" or "found errors" from the
# filesystem's own checker, read-only.
check_filesystem() {
    local status=0
    case "$1" in
    vfat) fsck.vfat -n "$2" >/dev/null 2>&1 || status=$? ;;
    exfat) fsck.exfat -n "$2" >/dev/null 2>&1 || status=$? ;;
    ext4) e2fsck -fn "$2" >/dev/null 2>&1 || status=$? ;;
    xfs) xfs_repair -n "$2" >/dev/null 2>&1 || status=$? ;;
    btrfs) btrfs check --readonly "$2" >/dev/null 2>&1 || status=$? ;;
    f2fs) fsck.f2fs --dry-run "$2" >/dev/null 2>&1 || status=$? ;;
    esac
    [ "$status" = 0 ] && echo clean || echo "found errors"
}

# The USB sticks of run.sh (TARNU_VM_STICKS): wait_for_sticks N waits up to
# 10 s for N of them to appear; stick_device I prints the device of stick
# I, the one of 64+I MiB.
wait_for_sticks() {
    local present
    for _ in $(seq 100); do
        present=(/sys/block/sd*)
        [ "${#present[@]}" -ge "$1" ] && [ -e "${present[0]}" ] && return
        sleep 0.1
    done
}
stick_device() {
    local entry
    for entry in /sys/block/sd*; do
        [ -e "$entry/size" ] || continue
        if [ $(($(cat "$entry/size") / 2048)) = $((64 + $1)) ]; then
            echo "/dev/$(basename "$entry")"
            return
        fi
    done
}
