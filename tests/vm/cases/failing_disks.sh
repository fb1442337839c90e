#!/bin/bash
# In the VM: disks whose writes fail (dm-flakey's error_writes, a dm-error
# range), under ext4 (errors=remount-ro and errors=continue), xfs, vfat and
# exfat.  Every Tarnu run reports failure with the kernel's reason, never
# success (but for a later run on an ext4 that shows nothing yet, with
# nothing left to write: shows_nothing), and the all-volumes run still
# flushes and reports the others.
# Then a suspended device-mapper device under a filesystem with dirty data:
# the all-volumes run, its output a file, has written the banner and
# "Syncing all volumes..." while it waits, and finishes once the device is
# resumed.
#   failing_disks.sh BUILD_DIR
set -uo pipefail
build=$1
tarnu=$build/app/tarnu
letters=$build/app/tarnu-letters
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/../../messages.sh"
load_modules loop dm-mod dm-flakey ext4 xfs vfat nls_cp437 nls_iso8859-1 nls_ascii exfat

work=$(mktemp -d /tmp/failing-XXXXXX)
cd "$work" || exit 1

# run_tarnu ARGS...: OUT and STATUS of a run with a deadline.
run_tarnu() {
    OUT=$(timeout 60 "$tarnu" "$@" 2>&1)
    STATUS=$?
}

# shows_nothing NAME FS: whether the kernel shows nothing of the failure of
# ext4 on the device-mapper device NAME: no "ro" or "emergency_ro" in the
# table and no error recorded in sysfs.  A journal that the failed writes
# aborted is noticed, and the error recorded, only when a write next
# starts; until then a later flush, with nothing left to write (the first
# one reported the lost writes), may succeed.  Any other filesystem, or an
# ext4 that shows its error, must fail every flush.
shows_nothing() {
    local dm count
    [ "$2" = ext4 ] || return 1
    grep " $work/$1 " /proc/self/mountinfo | grep -Eq ' - ext4 [^ ]* (ro|.*emergency_ro)' && return 1
    dm=$(basename "$(realpath "/dev/mapper/$1")")
    count=$(cat "/sys/fs/ext4/$dm/errors_count" 2>/dev/null || echo 0)
    [ "$count" = 0 ]
}

# One filesystem on a device-mapper device over a loop device; once the
# files are dirty the table is swapped for one whose writes fail.
#   failing_case NAME FS MOUNT_OPTIONS TABLE_KIND
failing_case() {
    local name=$1 fs=$2 options=$3 kind=$4 size loop sectors letter
    dm_volume "$name" "$fs" "$options"
    loop=$LOOP
    sectors=$SECTORS
    for size in 1 2 3; do
        head -c "${size}M" /dev/urandom >"$name/file-$size"
    done
    dmsetup suspend --nolockfs --noflush "$name"
    case "$kind" in
    flakey) dmsetup load "$name" --table "0 $sectors flakey $loop 0 0 60 1 error_writes" ;;
    error) dmsetup load "$name" --table "0 $sectors error" ;;
    esac
    dmsetup resume "$name"
    letter=$("$letters" | awk -v m="$work/$name" '$2 == m { print $1 }')
    local first=yes
    for target in "$work/$name" "$work/$name/file-2" "/dev/mapper/$name" $letter; do
        run_tarnu "$target"
        echo "figure: $name ($fs${options:+ $options}, $kind): tarnu $target: status $STATUS, $(echo "$OUT" | sed -n 's/.*Error code //p')"
        case "$STATUS:$OUT" in
        252:*"$(sync_failed "$target" "")"*) ;;
        255:*"$(open_failed "$target" "")"*) ;;
        *)
            if [ "$first" = no ] && shows_nothing "$name" "$fs"; then
                echo "figure: $name: tarnu $target succeeded after the first flush had reported the failed writes; the kernel shows nothing, and nothing was left to write"
            else
                failed "$name: tarnu $target: status $STATUS: $OUT"
            fi
            ;;
        esac
        first=no
    done
    run_tarnu
    [ "$STATUS" = 0 ] || failed "$name: all volumes: status $STATUS"
    case "$OUT" in
    *"$(synced C:)"*) ;;
    *) failed "$name: all volumes did not report C: $OUT" ;;
    esac
    if [ -n "$letter" ] && ! shows_nothing "$name" "$fs"; then
        case "$OUT" in
        *"$(synced "$letter")"*) failed "$name: all volumes claimed $letter: $OUT" ;;
        esac
    fi
    set +e
    timeout 60 sync -f "$work/$name"
    echo "figure: $name: coreutils sync -f: status $?"
    umount -l "$name"
    dmsetup remove --force "$name" 2>/dev/null
    losetup -d "$loop"
    rm -f "$name.img"
}

failing_case ext4-ro ext4 errors=remount-ro flakey
failing_case ext4-continue ext4 errors=continue flakey
failing_case ext4-gone ext4 errors=remount-ro error
failing_case xfs xfs "" flakey
failing_case vfat vfat "" flakey
failing_case exfat exfat "" flakey

# A suspended device under dirty data: the all-volumes run waits, and its
# log shows how far it got.
truncate -s 320M held.img
loop=$(losetup -f --show held.img)
dmsetup create held --noudevsync --table "0 $(blockdev --getsz "$loop") linear $loop 0"
dmsetup mknodes held
make_filesystem ext4 /dev/mapper/held
mkdir held
mount_filesystem ext4 /dev/mapper/held held
head -c 16M /dev/urandom >held/dirty
dmsetup suspend --nolockfs --noflush held
"$tarnu" >log 2>&1 &
run=$!
sleep 4
expected="$BANNER$ALL_VOLUMES"
if [ "$(head -n 2 log)" = "${expected%$'\n'}" ]; then
    echo "figure: suspended device: after 4 s the log holds the banner and the all-volumes line"
else
    failed "suspended device: after 4 s the log holds '$(cat log)'"
fi
dmsetup resume held
if ! timeout 60 tail --pid="$run" -f /dev/null; then
    failed "suspended device: the run did not end once the device was resumed"
fi
wait "$run"
echo "figure: suspended device: resumed, the run ended with status $?"
umount held
dmsetup remove held
losetup -d "$loop"
finish
