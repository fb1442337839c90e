#!/bin/bash
# In the VM: filesystems that an error stopped while three new files were
# dirty, in the shapes real machines make around them: the clock stepped
# after the error (chrony's makestep at boot), with and without a journal;
# an overlay whose upper layer is the stopped ext4; a vfat beside a
# read-only bind of it; a device whose stopped vfat is mounted only in
# another mount namespace, or covered here.  Tarnu by path, device and
# letter reports the failure, never success.  The control for each: the
# power-cut image (the backing file copied the moment coreutils' sync -f
# returns) lacks the files, so a success would be false.
#   stopped_shapes.sh BUILD_DIR
set -uo pipefail
build=$1
tarnu=$build/app/tarnu
letters=$build/app/tarnu-letters
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/../../messages.sh"
load_modules loop ext4 vfat overlay nls_cp437 nls_iso8859-1 nls_ascii

work=$(mktemp -d /tmp/shapes-XXXXXX)
cd "$work" || exit 1

# dirty DIR: three new files, not yet written out; their sums in $sums.
dirty() {
    local i
    for i in 1 2 3; do
        head -c 512K /dev/urandom >"$1/dirty$i"
    done
    sums=$(cd "$1" && sha256sum dirty1 dirty2 dirty3)
}

# kept IMAGE FS [DIR]: how many of the three files a copy of IMAGE, taken
# now, holds (in DIR of the filesystem, its root by default).
kept() {
    local snapshot lost
    cp --sparse=always "$1" cut.img
    snapshot=$(losetup -r -f --show cut.img)
    mkdir -p cut
    case $2 in
    ext4) mount -t ext4 -o ro,noload "$snapshot" cut ;;
    *) mount -t "$2" -o ro "$snapshot" cut ;;
    esac
    lost=$(echo "$sums" | (cd "cut/${3:-}" 2>/dev/null && sha256sum --check --quiet 2>/dev/null) | grep -c FAILED)
    [ -d "cut/${3:-}" ] || lost=3
    umount cut
    losetup -d "$snapshot"
    rm cut.img
    echo $((3 - lost))
}

# control IMAGE FS DIR [SUBDIR]: sync -f of DIR, then the power-cut image,
# which must lack files for the case to prove anything.
control() {
    local status files
    sync -f "$3"
    status=$?
    files=$(kept "$1" "$2" "${4:-}")
    echo "figure: $case: coreutils sync -f (control): status $status, $files of 3 files on the device"
    [ "$files" -lt 3 ] || failed "$case: every file reached the device: the control is not lossy, nothing is proven"
}

# expect_failure NAME...: Tarnu fails each NAME with EROFS, or with the EIO
# of a filesystem that refuses writes with it (ext4 from 6.6 on, where a
# file of it no longer even opens), never success.
expect_failure() {
    local name output status
    for name in "$@"; do
        output=$("$tarnu" "$name")
        status=$?
        echo "figure: $case: tarnu $name: status $status, ${output##*Error code }"
        case "$status:$output" in
        "252:$BANNER$(sync_failed "$name" 0000001e)" | "252:$BANNER$(sync_failed "$name" 00000005)") ;;
        "255:$BANNER$(open_failed "$name" 00000005)") ;;
        *) failed "$case: tarnu $name: status $status: $output" ;;
        esac
    done
}

# expect_eject_failure: tarnu-eject of $device (as root; a loop device is
# no removable drive) stops at its first flush, status 3, never "safe".
expect_eject_failure() {
    local output status
    output=$("$build/app/tarnu-eject" --force --no-power-off "$device" 2>&1)
    status=$?
    echo "figure: $case: tarnu-eject $device: status $status"
    case "$status:$output" in
    *"safe to remove"*) failed "$case: tarnu-eject says safe: $output" ;;
    3:*) ;;
    *) failed "$case: tarnu-eject: status $status: $output" ;;
    esac
}

letter_of() {
    "$letters" | awk -v m="$1" '$2 == m { print $1 }'
}

# An ext4 on a new loop device, mounted at $1 with errors=remount-ro, its
# journal as asked ($2: "journal" or "no-journal").
ext4_volume() {
    truncate -s 64M ext4.img
    device=$(losetup -f --show ext4.img)
    local features=()
    [ "$2" = no-journal ] && features=(-O ^has_journal)
    mkfs.ext4 -q -F "${features[@]}" -E lazy_itable_init=0,lazy_journal_init=0 "$device"
    mkdir -p "$1"
    mount -t ext4 -o errors=remount-ro "$device" "$1"
}

# stop_ext4 DIR: an error on the ext4 of $device, as any metadata error
# is.  Its journal, where it has one, then refuses every write; without
# one, 6.1 still takes new files and only the writeback refuses.
stop_ext4() {
    echo "shapes" >"/sys/fs/ext4/${device#/dev/}/trigger_fs_error"
    if : 2>/dev/null >"$1/probe"; then
        echo "figure: $case: a new file still taken after the error"
    else
        echo "figure: $case: writes refused after the error"
    fi
    # What the kernel shows of it: a write that changes nothing, the
    # options, the mount.
    local answer
    answer=$(python3 -c 'import os, sys
try:
    os.setxattr(sys.argv[1], "trusted.tarnu", b"", os.XATTR_CREATE | os.XATTR_REPLACE)
    print("taken")
except OSError as e:
    print(os.strerror(e.errno))' "$1")
    echo "figure: $case: a write that changes nothing: $answer;" \
        "emergency_ro: $(grep -c '^emergency_ro$' "/proc/fs/ext4/${device#/dev/}/options");" \
        "mountinfo: $(grep " $(realpath "$1") " /proc/self/mountinfo | sed 's/^[^ ]* [^ ]* [^ ]* [^ ]* [^ ]* \([^ ]*\).* - [^ ]* [^ ]* \([^ ,]*\).*/mount \1, superblock \2/')"
}

# 1. The clock stepped forward after the error: with a journal 5 s (the
# journal thread's start, by today's clock, then lies after the error),
# without one an hour (the machine's start does).
for journal in journal no-journal; do
    case="ext4 ($journal), the clock stepped"
    ext4_volume volume "$journal"
    dirty volume
    sleep 1
    stop_ext4 volume
    step=5
    [ "$journal" = no-journal ] && step=3600
    date -s "@$(($(date +%s) + step))" >/dev/null
    echo "figure: $case by $step s: errors_count $(cat "/sys/fs/ext4/${device#/dev/}/errors_count")," \
        "last_error_time $(cat "/sys/fs/ext4/${device#/dev/}/last_error_time"), now $(date +%s)"
    control ext4.img ext4 "$work/volume"
    expect_failure "$work/volume" "$work/volume/dirty1" "$device" "$(letter_of "$work/volume")"
    expect_eject_failure
    output=$("$tarnu")
    case "$output" in
    *"$(sync_failed "$(letter_of "$work/volume")" 0000001e)"* | *"$(sync_failed "$(letter_of "$work/volume")" 00000005)"*) ;;
    *) failed "$case: all volumes: $output" ;;
    esac
    umount volume
    losetup -d "$device"
    rm ext4.img
done

# 2. An overlay whose upper layer is on the stopped ext4.
case="overlay on a stopped ext4"
ext4_volume upper-fs journal
mkdir -p upper-fs/upper upper-fs/work lower overlay
mount -t overlay overlay -o "lowerdir=$work/lower,upperdir=$work/upper-fs/upper,workdir=$work/upper-fs/work" overlay
dirty overlay
stop_ext4 upper-fs
control ext4.img ext4 "$work/overlay" upper
expect_failure "$work/overlay" "$(letter_of "$work/overlay")"
umount overlay
umount upper-fs
losetup -d "$device"
rm ext4.img

# 3. A vfat stopped by an error while a read-only bind of it exists, as a
# container's is.
case="vfat beside a read-only bind"
truncate -s 64M fat.img
device=$(losetup -f --show fat.img)
mkdir -p volume bind
break_vfat
mount -t vfat -o errors=remount-ro "$device" volume
mount --bind -o ro volume bind
dirty volume
cat volume/two-clusters >/dev/null 2>&1 || true
echo "figure: $case: $(grep " $work/bind " /proc/self/mountinfo | sed 's/.* - //')"
control fat.img vfat "$work/volume"
expect_failure "$work/volume" "$work/volume/dirty1" "$device" "$(letter_of "$work/volume")"
expect_eject_failure
umount bind
umount volume

# 4. The same stopped vfat mounted only in another mount namespace, and
# then covered here.
case="vfat mounted only in another namespace"
break_vfat
mkdir -p elsewhere
started=$work/elsewhere.ready
rm -f "$started"
unshare -m --propagation private bash -c "
    mount -t vfat -o errors=remount-ro $device $work/elsewhere || exit 1
    $(declare -f dirty)
    dirty $work/elsewhere
    echo \"\$sums\" >$work/elsewhere.sums
    cat $work/elsewhere/two-clusters >/dev/null 2>&1
    touch $started
    exec sleep 600" &
holder=$!
for _ in $(seq 100); do [ -e "$started" ] && break; sleep 0.1; done
sums=$(cat elsewhere.sums)
control fat.img vfat /tmp
expect_failure "$device"
kill "$holder"
wait "$holder" 2>/dev/null

case="vfat covered by another mount"
break_vfat
mount -t vfat -o errors=remount-ro "$device" volume
dirty volume
cat volume/two-clusters >/dev/null 2>&1 || true
letter=$(letter_of "$work/volume")
mount -t tmpfs cover volume
control fat.img vfat /tmp
expect_failure "$device" "$letter"
umount volume
umount volume
losetup -d "$device"
rm fat.img
finish
