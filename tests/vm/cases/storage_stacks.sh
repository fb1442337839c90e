#!/bin/bash
# In the VM: the stacks that laptops and servers put under a filesystem,
# each on loop devices: LUKS2 on a partition, an LVM volume, md RAID1 of two
# disks, LUKS on LVM.  Three new files on the ext4 at the top, then Tarnu
# naming the disk at the bottom or the device at the top, here and with the
# filesystem mounted only in another namespace; the disk image is copied
# the moment Tarnu returns, and every layer of the copy is reopened (the
# volume found at its offset) to count the files.  The control, no flush,
# must lose them.
#   storage_stacks.sh BUILD_DIR
set -uo pipefail
build=$1
tarnu=$build/app/tarnu
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/../../messages.sh"
load_modules loop ext4 dm-mod dm-crypt raid1 xts
# No udev here: device-mapper's tools make their nodes themselves.
export DM_DISABLE_UDEV=1
LVM_CONFIG='activation { udev_sync = 0 udev_rules = 0 } backup { backup = 0 archive = 0 } devices { obtain_device_list_from_udev = 0 }'

work=$(mktemp -d /tmp/stacks-XXXXXX)
cd "$work" || exit 1
head -c 32 /dev/urandom >key

luks_format() {
    cryptsetup luksFormat -q --type luks2 --pbkdf pbkdf2 --pbkdf-force-iterations 1000 --key-file key "$1"
}

# build STACK: the stack on new loop devices; leaves BOTTOM (the disk
# named at the bottom), IMAGE (its file), TOP (the filesystem's device).
build() {
    truncate -s 160M disk.img
    BOTTOM=$(losetup -f --show -P disk.img)
    IMAGE=disk.img
    case "$1" in
    luks)
        printf 'label: gpt\n,100M\n' | sfdisk -q "$BOTTOM"
        luks_format "${BOTTOM}p1"
        cryptsetup open --key-file key "${BOTTOM}p1" top
        TOP=/dev/mapper/top
        ;;
    lvm | luks-on-lvm)
        lvm pvcreate -q --config "$LVM_CONFIG" "$BOTTOM" >/dev/null
        lvm vgcreate -q --config "$LVM_CONFIG" vg "$BOTTOM" >/dev/null
        lvm lvcreate -q --config "$LVM_CONFIG" -n lv -L 100M vg >/dev/null
        TOP=/dev/mapper/vg-lv
        if [ "$1" = luks-on-lvm ]; then
            luks_format "$TOP"
            cryptsetup open --key-file key "$TOP" top
            TOP=/dev/mapper/top
        fi
        ;;
    raid1)
        truncate -s 160M second.img
        SECOND=$(losetup -f --show second.img)
        mdadm --create -q /dev/md0 --run --level=1 --raid-devices=2 --metadata=1.2 "$BOTTOM" "$SECOND" 2>/dev/null
        TOP=/dev/md0
        ;;
    esac
    mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$TOP"
}

# teardown STACK
teardown() {
    umount -l volume 2>/dev/null
    case "$1" in
    luks) cryptsetup close top ;;
    lvm) lvm vgchange -q --config "$LVM_CONFIG" -an vg >/dev/null ;;
    luks-on-lvm)
        cryptsetup close top
        lvm vgchange -q --config "$LVM_CONFIG" -an vg >/dev/null
        ;;
    raid1)
        mdadm --stop -q /dev/md0
        losetup -d "$SECOND"
        rm -f second.img
        ;;
    esac
    losetup -d "$BOTTOM"
    rm -f disk.img
}

# The byte at which the filesystem (or, under LUKS on LVM, the LUKS
# volume) starts inside the bottom disk's image.
lower_offset() {
    case "$1" in
    lvm | luks-on-lvm) echo $(($(dmsetup table vg-lv | awk '{ print $5 }') * 512)) ;;
    raid1) echo $(($(mdadm --examine "$BOTTOM" | sed -n 's/ *Data Offset : \([0-9]*\) sectors.*/\1/p') * 512)) ;;
    luks) echo $(($(cat "/sys/class/block/$(basename "$BOTTOM")p1/start") * 512)) ;;
    esac
}

# intact_in_copy STACK OFFSET: every layer of cut.img reopened; prints how
# many of the files are intact.
intact_in_copy() {
    local stack=$1 offset=$2 device fs_device count=0
    device=$(losetup -f --show -o "$offset" cut.img)
    fs_device=$device
    case "$stack" in
    luks | luks-on-lvm)
        cryptsetup open --key-file key "$device" copy
        fs_device=/dev/mapper/copy
        ;;
    esac
    mkdir -p copied
    if mount "$fs_device" copied 2>/dev/null; then
        count=$( (cd copied && sha256sum -c ../expected 2>/dev/null) | grep -c ': OK$')
        umount copied
    fi
    case "$stack" in luks | luks-on-lvm) cryptsetup close copy ;; esac
    losetup -d "$device"
    echo "$count"
}

# cut_at_once STACK WAY: one run; leaves INTACT and STATUS.
cut_at_once() {
    local stack=$1 way=$2 offset holder=""
    build "$stack"
    offset=$(lower_offset "$stack")
    mkdir -p volume
    rm -f ready
    case "$way" in
    *elsewhere*)
        # shellcheck disable=SC2016 # the inner shell expands its own arguments
        unshare -m --propagation private sh -c 'mount "$1" "$2" && : >"$3" && exec sleep 300' sh \
            "$TOP" "$work/volume" "$work/ready" &
        holder=$!
        while [ ! -e ready ]; do sleep 0.1; done
        files=/proc/$holder/root$work/volume
        ;;
    *)
        mount "$TOP" volume
        files=volume
        ;;
    esac
    : >expected
    for size in 1 2 3; do
        head -c "${size}M" /dev/urandom >"$files/file-$size"
        (cd "$files" && sha256sum "file-$size") >>expected
    done
    STATUS=0
    case "$way" in
    control) ;;
    bottom* | *bottom) OUTPUT=$(timeout 60 "$tarnu" "$BOTTOM"); STATUS=$? ;;
    top*) OUTPUT=$(timeout 60 "$tarnu" "$TOP"); STATUS=$? ;;
    esac
    cp --sparse=always "$IMAGE" cut.img
    [ -n "$holder" ] && kill "$holder" && wait "$holder" 2>/dev/null
    teardown "$stack"
    INTACT=$(intact_in_copy "$stack" "$offset")
    rm -f cut.img
}

for stack in luks lvm raid1 luks-on-lvm; do
    for way in control bottom top bottom-elsewhere top-elsewhere; do
        for attempt in 1 2 3; do
            cut_at_once "$stack" "$way"
            [ "$way" = control ] && [ "$INTACT" = 3 ] && continue
            break
        done
        echo "figure: $stack, $way: $INTACT/3 files, status $STATUS (attempt $attempt)"
        if [ "$way" = control ]; then
            [ "$INTACT" = 3 ] && failed "$stack: the control kept every file: nothing is proven"
        elif [ "$INTACT" != 3 ] || [ "$STATUS" != 0 ]; then
            failed "$stack, $way: $INTACT/3 files, status $STATUS: $OUTPUT"
        fi
    done
done
finish
