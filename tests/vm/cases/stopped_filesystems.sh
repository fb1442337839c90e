#!/bin/bash
# In the VM: xfs, f2fs and btrfs stopped while three new files were dirty,
# on a device that works again by the time Tarnu runs: xfs and f2fs shut
# down (the state a metadata write error leaves them in, asked for with
# their own shutdown ioctl, the log not written), btrfs read-only after a
# transaction abort (its commit met failing writes: dm-flakey's
# error_writes, then the device healthy again).  Each shows it differently
# (what mountinfo says is a figure); Tarnu by path, file, device and letter
# reports failure, never success.  The control: coreutils' sync -f, and a
# power-cut image taken the moment it returns, which lacks the files.
#   stopped_filesystems.sh BUILD_DIR
set -uo pipefail
build=$1
tarnu=$build/app/tarnu
letters=$build/app/tarnu-letters
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/../../messages.sh"
load_modules loop dm-mod dm-flakey xfs btrfs f2fs

work=$(mktemp -d /tmp/stopped-XXXXXX)
cd "$work" || exit 1

# stop FS SECTORS LOOP: the filesystem FS, mounted at FS from the
# device-mapper device FS over LOOP, taken out of use.
stop() {
    case "$1" in
    xfs) xfs_io -x -c "shutdown" "$1" ;;
    f2fs) f2fs_io shutdown 2 "$1" >/dev/null ;;
    btrfs)
        dmsetup suspend --nolockfs --noflush "$1"
        dmsetup load "$1" --table "0 $2 flakey $3 0 0 60 1 error_writes"
        dmsetup resume "$1"
        btrfs filesystem sync "$1" 2>/dev/null
        dmsetup suspend --nolockfs --noflush "$1"
        dmsetup load "$1" --table "0 $2 linear $3 0"
        dmsetup resume "$1"
        ;;
    esac
}

# kept FS COPY SUMS: how many of the files are on COPY, a copy of the
# image (read once the filesystem itself is unmounted: btrfs mounts no
# second filesystem with the same id).
kept() {
    local copy lost
    copy=$(losetup -r -f --show "$2")
    mkdir -p cut
    case "$1" in
    xfs) mount -t xfs -o ro,norecovery "$copy" cut ;;
    btrfs) mount -t btrfs -o ro,rescue=nologreplay "$copy" cut ;;
    *) mount -t "$1" -o ro,norecovery "$copy" cut 2>/dev/null || mount -t "$1" -o ro "$copy" cut ;;
    esac || { losetup -d "$copy"; echo 0; return; }
    lost=$(echo "$3" | (cd cut && sha256sum --check --quiet 2>/dev/null) | grep -c FAILED) || true
    umount cut
    losetup -d "$copy"
    echo $((3 - lost))
}

for fs in xfs f2fs btrfs; do
    dm_volume "$fs" "$fs"
    loop=$LOOP
    sectors=$SECTORS
    sync -f "$fs"
    for i in 1 2 3; do
        head -c 512K /dev/urandom >"$fs/dirty$i"
    done
    sums=$(cd "$fs" && sha256sum dirty1 dirty2 dirty3)
    stop "$fs" "$sectors" "$loop"
    line=$(grep " $work/$fs " /proc/self/mountinfo)
    echo "figure: $fs stopped, mountinfo: ${line#* - }"
    if : 2>/dev/null >"$fs/probe"; then
        failed "$fs: the filesystem still takes writes: nothing is proven"
    fi
    timeout 60 sync -f "$fs"
    echo "figure: $fs stopped, coreutils sync -f (control): status $?"
    cp --sparse=always "$fs.img" "$fs-cut.img"

    letter=$("$letters" | awk -v m="$work/$fs" '$2 == m { print $1 }')
    [ -n "$letter" ] || failed "$fs: no letter"
    for target in "$work/$fs" "$work/$fs/dirty1" "/dev/mapper/$fs" $letter; do
        out=$(timeout 60 "$tarnu" "$target" 2>&1)
        status=$?
        echo "figure: $fs stopped, tarnu $target: status $status, $(echo "$out" | sed -n 's/.*Error code //p')"
        case "$status:$out" in
        252:*"$(sync_failed "$target" "")"*) ;;
        255:*"$(open_failed "$target" "")"*) ;;
        *) failed "$fs: tarnu $target: status $status: $out" ;;
        esac
    done
    umount "$fs" || umount -l "$fs"
    dmsetup remove --force "$fs" 2>/dev/null
    losetup -d "$loop"
    rm -f "$fs.img"
    count=$(kept "$fs" "$fs-cut.img" "$sums")
    rm -f "$fs-cut.img"
    echo "figure: $fs stopped, after sync -f: $count of 3 files on the device"
    [ "$count" -lt 3 ] || failed "$fs: every file reached the device: the control is not lossy, nothing is proven"
done
finish
