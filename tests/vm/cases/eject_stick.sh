#!/bin/bash
# In the VM: USB sticks (usb-storage) with a vfat and an ext4 partition,
# files on both, made safe to remove by tarnu-eject by letter, by path and
# by a /dev/disk/by-id link.  Then no mount of the stick is left, the disk
# is gone from the guest's sysfs, and the stick's image, read from the
# host, has every file and both filesystems clean (no dirty bit, no
# journal to replay).  The controls, pulled after tarnu alone and after
# nothing, must show the dirty bits and lose the files.  Then what stops
# it: a busy filesystem, an open encrypted volume, a swap area, a fixed
# disk; and a throttled stick, its progress shown on a terminal only, and
# pulled during the flush.
#   eject_stick.sh BUILD_DIR STICK_DIR
#   (run.sh with TARNU_VM_STICKS=9 TARNU_VM_THROTTLED=8)
set -uo pipefail
build=$1
sticks=$2
tarnu=$build/app/tarnu
eject=$build/app/tarnu-eject
letters=$build/app/tarnu-letters
. "$(dirname "$0")/lib.sh"
load_modules loop xhci_pci usb_storage sd_mod vfat nls_cp437 nls_iso8859-1 nls_ascii ext4 dm-mod dm-crypt xts
export DM_DISABLE_UDEV=1

wait_for_sticks 9
work=$(mktemp -d /tmp/eject-XXXXXX)
mkdir -p /dev/disk/by-id

# prepare I: stick I with a vfat partition and an ext4 one, mounted at
# $work/vfatI and $work/ext4I, three files on each; sets DEVICE.
prepare() {
    DEVICE=$(stick_device "$1")
    [ -n "$DEVICE" ] || { failed "no stick $1"; return 1; }
    printf 'label: dos\n,24M,c\n,,83\n' | sfdisk -q "$DEVICE" || return 1
    for _ in $(seq 50); do
        [ -b "${DEVICE}2" ] && break
        sleep 0.1
    done
    make_filesystem vfat "${DEVICE}1" && make_filesystem ext4 "${DEVICE}2" || return 1
    : >"$work/expected$1"
    for fs in vfat ext4; do
        mkdir -p "$work/$fs$1"
        mount_filesystem "$fs" "${DEVICE}$([ "$fs" = vfat ] && echo 1 || echo 2)" "$work/$fs$1" || return 1
        for size in 1 2 3; do
            head -c "${size}M" /dev/urandom >"$work/$fs$1/file-$size"
            (cd "$work" && sha256sum "$fs$1/file-$size") >>"$work/expected$1"
        done
    done
    ln -sf "../../$(basename "$DEVICE")" "/dev/disk/by-id/usb-QEMU_stick$1"
}

# check_image I: the state of stick I's image on the host: "FILES dirty
# DIRTY" with FILES the files intact of 6 and DIRTY the filesystems that
# were not cleanly unmounted (vfat's dirty bit, ext4's journal to replay),
# and whether both checkers find them clean.
check_image() {
    cp "$sticks/stick$1.img" "$work/copy.img"
    local copy
    copy=$(losetup -f --show -P "$work/copy.img")
    for _ in $(seq 50); do
        [ -b "${copy}p2" ] && break
        sleep 0.1
    done
    local dirty="" checked=clean intact=0
    # FAT32's state byte in the boot sector: Linux sets bit 0 while mounted.
    [ $(($(od -An -tu1 -j65 -N1 "${copy}p1") & 1)) = 1 ] && dirty="$dirty vfat"
    dumpe2fs -h "${copy}p2" 2>/dev/null | grep -q '^Filesystem features:.*needs_recovery' && dirty="$dirty ext4"
    [ "$(check_filesystem vfat "${copy}p1")" = clean ] || checked="vfat has errors"
    [ "$(check_filesystem ext4 "${copy}p2")" = clean ] || checked="ext4 has errors"
    mkdir -p "$work/copied/vfat$1" "$work/copied/ext4$1"
    if mount -o ro -t vfat "${copy}p1" "$work/copied/vfat$1" 2>/dev/null; then
        if mount -o ro,noload -t ext4 "${copy}p2" "$work/copied/ext4$1" 2>/dev/null; then
            intact=$( (cd "$work/copied" && sha256sum -c "$work/expected$1" 2>/dev/null) | grep -c ': OK$')
            umount "$work/copied/ext4$1"
        fi
        umount "$work/copied/vfat$1"
    fi
    losetup -d "$copy"
    rm -f "$work/copy.img"
    echo "$intact dirty[${dirty# }] $checked"
}

stick_mounts() {
    grep -c " $work/[a-z0-9]*$1 " /proc/self/mountinfo
}

# Made safe to remove, named three ways.
index=0
for way in letter path by-id; do
    prepare "$index" || { failed "stick $index could not be prepared"; index=$((index + 1)); continue; }
    case "$way" in
    letter)
        name=$("$letters" | awk -v m="$work/vfat$index" '$2 == m { print $1 }')
        # The stick's two letters, each with the drive; nothing else here
        # is on a removable drive (the root is 9p, the rest memory).
        removable=$("$letters" --removable)
        expected="$("$letters" | awk -v s="$work/" -v d="$DEVICE" 'index($2, s) == 1 {
            print $0 " " d " QEMU\\040QEMU\\040HARDDISK,\\040" }')"
        # shellcheck disable=SC2001 # the size cut from the end of each line
        [ "$(sed 's/\\040[0-9.]*\\040MB$/\\040/' <<<"$removable")" = "$expected" ] ||
            failed "tarnu-letters --removable printed: $removable (expected $expected... MB)"
        ;;
    path) name=$work/ext4$index/file-2 ;;
    by-id) name=/dev/disk/by-id/usb-QEMU_stick$index ;;
    esac
    started=$(date +%s%N)
    out=$(timeout 60 "$eject" "$name" 2>&1)
    status=$?
    elapsed=$((($(date +%s%N) - started) / 1000000))
    printf '  %s\n' "${out//$'\n'/$'\n'  }"
    disk=$(basename "$DEVICE")
    [ "$status" = 0 ] || failed "tarnu-eject by $way ended with status $status"
    last=$(echo "$out" | tail -n 1)
    [[ $last == "It is safe to remove /dev/$disk (QEMU QEMU HARDDISK, "*" MB)." ]] ||
        failed "tarnu-eject by $way ended with: $last"
    [ "$(stick_mounts "$index")" = 0 ] || failed "by $way: a mount of the stick is left"
    [ -e "/sys/block/$disk" ] && failed "by $way: /dev/$disk is still in sysfs"
    state=$(check_image "$index")
    echo "figure: stick ejected by $way: $state, status $status, $elapsed ms"
    [ "$state" = "6 dirty[] clean" ] || failed "by $way the image is: $state"
    index=$((index + 1))
done

# The controls: pulled after tarnu alone (the files are there, the
# filesystems still marked in use), and after nothing (files lost).
for control in tarnu nothing; do
    prepare "$index" || { failed "stick $index could not be prepared"; index=$((index + 1)); continue; }
    if [ "$control" = tarnu ] && ! timeout 60 "$tarnu" "$DEVICE" >/dev/null; then
        failed "tarnu $DEVICE failed"
    fi
    echo "TARNU-VM-PULL $index"
    for _ in $(seq 200); do
        [ -e "/sys/block/$(basename "$DEVICE")" ] || break
        sleep 0.05
    done
    umount -l "$work/vfat$index" "$work/ext4$index"
    state=$(check_image "$index")
    echo "figure: stick pulled after $control: $state"
    case "$control:$state" in
    "tarnu:6 dirty[vfat ext4] "*) ;;
    tarnu:*) failed "the control pulled after tarnu shows no dirty bits: $state" ;;
    "nothing:6 "*) failed "the control pulled after nothing kept every file: nothing is proven" ;;
    esac
    index=$((index + 1))
done

# What stops it: each after the flush, with nothing unmounted.
# expect_stop STATUS WHAT NAME [OPTION]: tarnu-eject of NAME stops with
# STATUS, its message containing WHAT, the stick still mounted and in sysfs.
expect_stop() {
    local out status
    out=$(timeout 60 "$eject" ${4:+"$4"} "$3" 2>&1)
    status=$?
    printf '  %s\n' "${out//$'\n'/$'\n'  }"
    [ "$status" = "$1" ] || failed "expected status $1 for $2, got $status"
    grep -qF -- "$2" <<<"$out" || failed "no '$2' in: $out"
    grep -q "safe to remove" <<<"$out" && failed "'safe to remove' said for $2"
    grep -q "^Flushed /dev/" <<<"$out" || failed "no flush before the stop for $2"
    [ "$(stick_mounts "$index")" = 2 ] || failed "a mount is gone after the stop for $2"
    [ -e "/sys/block/$(basename "$DEVICE")" ] || failed "the disk is gone after the stop for $2"
}
if prepare "$index"; then
    (cd "$work/ext4$index" && exec sleep 60) &
    holder=$!
    sleep 0.3
    expect_stop 4 "$holder sleep (working directory)" "$work/vfat$index"
    state=$(check_image "$index")
    echo "figure: busy stick, flushed and left mounted: $state"
    [[ $state == "6 "* ]] || failed "the busy stick's data was not flushed: $state"
    kill "$holder"
    wait "$holder" 2>/dev/null
    umount "$work/vfat$index"
    swapoff_at=${DEVICE}1
    mkswap -q "$swapoff_at" >/dev/null && swapon "$swapoff_at" && {
        mount_filesystem vfat "${DEVICE}2" "$work/vfat$index" 2>/dev/null || mount --bind "$work/ext4$index" "$work/vfat$index"
        expect_stop 7 "'swapoff $swapoff_at'" "$DEVICE"
        swapoff "$swapoff_at"
        umount "$work/vfat$index"
    }
    head -c 32 /dev/urandom >"$work/key"
    cryptsetup luksFormat -q --type luks2 --pbkdf pbkdf2 --pbkdf-force-iterations 1000 --key-file "$work/key" "${DEVICE}1" &&
        cryptsetup open --key-file "$work/key" "${DEVICE}1" stickcrypt && {
        mount --bind "$work/ext4$index" "$work/vfat$index"
        expect_stop 5 "'cryptsetup close stickcrypt'" "$DEVICE"
        cryptsetup close stickcrypt
        umount "$work/vfat$index"
    }
else
    failed "stick $index could not be prepared"
fi
index=$((index + 1))

# A disk that is not removable: a loop device, refused without --force.
truncate -s 16M "$work/fixed.img"
fixed=$(losetup -f --show "$work/fixed.img")
make_filesystem ext4 "$fixed"
mkdir -p "$work/fixed"
mount -t ext4 "$fixed" "$work/fixed"
"$letters" --removable | grep -qF " $work/fixed " && failed "tarnu-letters --removable lists a loop device"
out=$(timeout 60 "$eject" "$work/fixed" 2>&1)
status=$?
if ! { [ "$status" = 8 ] && grep -qF -- "--force" <<<"$out"; }; then
    failed "a fixed disk: status $status: $out"
fi
out=$(timeout 60 "$eject" --force "$work/fixed" 2>&1)
status=$?
if ! { [ "$status" = 0 ] && grep -q "^Unmounted $work/fixed\.$" <<<"$out" && grep -q "has no power-off" <<<"$out"; }; then
    failed "a fixed disk with --force: status $status: $out"
fi
losetup -d "$fixed"

# Nothing dirty: the time to "safe to remove" of a stick already written
# out, and what the usual chain takes on the same stick.
if prepare 7; then
    sync
    started=$(date +%s%N)
    "$eject" "$DEVICE" >/dev/null 2>&1
    status=$?
    echo "figure: a stick with nothing dirty: safe to remove after $((($(date +%s%N) - started) / 1000000)) ms, status $status"
    [ "$status" = 0 ] || failed "a stick with nothing dirty: status $status"
else
    failed "stick 7 could not be prepared"
fi

# The throttled stick (4 MiB/s): progress on a terminal, none otherwise,
# then pulled while tarnu-eject waits for 32 MiB to reach it.
DEVICE=$(stick_device 8)
if [ -n "$DEVICE" ]; then
    make_filesystem vfat "$DEVICE"
    mkdir -p "$work/slow"
    for where in terminal file; do
        mount_filesystem vfat "$DEVICE" "$work/slow"
        rm -f "$work/slow"/big-*
        sync
        head -c 32M /dev/urandom >"$work/slow/big-$where"
        started=$(date +%s%N)
        if [ "$where" = terminal ]; then
            script -qfec "$eject --no-power-off $DEVICE" "$work/typescript" >/dev/null
            status=$?
            updates=$(tr '\r' '\n' <"$work/typescript" | grep -c "^/dev/$(basename "$DEVICE"): .* written, .*/s; .* not yet written")
        else
            "$eject" --no-power-off "$DEVICE" >"$work/out" 2>"$work/err"
            status=$?
            updates=$(grep -c "written" "$work/err")
        fi
        elapsed=$((($(date +%s%N) - started) / 1000000))
        echo "figure: 32 MiB on a 4 MiB/s stick, standard error a $where: $updates progress lines, status $status, $elapsed ms"
        [ "$status" = 0 ] || failed "the throttled stick ($where): status $status"
        if [ "$where" = terminal ]; then
            [ "$updates" -ge 3 ] || failed "only $updates progress lines on a terminal: $(tr '\r' '\n' <"$work/typescript")"
        else
            [ "$updates" = 0 ] || failed "progress written to a file: $(cat "$work/err")"
        fi
    done
    # The usual chain on the same stick and data, for comparison.
    mount_filesystem vfat "$DEVICE" "$work/slow"
    rm -f "$work/slow"/big-*
    sync
    head -c 32M /dev/urandom >"$work/slow/big-chain"
    started=$(date +%s%N)
    sync && umount "$work/slow"
    echo "figure: 32 MiB on a 4 MiB/s stick, sync; umount: $((($(date +%s%N) - started) / 1000000)) ms"
    mount_filesystem vfat "$DEVICE" "$work/slow"
    rm -f "$work/slow/big-chain"
    sync
    head -c 32M /dev/urandom >"$work/slow/big"
    started=$(date +%s%N)
    timeout 60 "$eject" "$DEVICE" >"$work/slow.out" 2>&1 &
    run=$!
    sleep 1.5
    echo "TARNU-VM-PULL 8"
    wait "$run"
    status=$?
    elapsed=$((($(date +%s%N) - started) / 1000000))
    echo "figure: throttled stick pulled 1.5 s into tarnu-eject: status $status after $elapsed ms: $(tr '\n' ' ' <"$work/slow.out")"
    [ "$status" = 3 ] || failed "a stick pulled during the flush: status $status"
    grep -q "safe to remove" "$work/slow.out" && failed "'safe to remove' said for a pulled stick"
    umount -l "$work/slow"
else
    failed "no throttled stick"
fi
finish
