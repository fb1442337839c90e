#!/bin/bash
# In the VM: USB sticks (usb-storage, cache=none on the host) pulled the
# moment Tarnu returns.  For vfat and exfat: no flush (the control, which
# must lose the files), Tarnu by letter, by a /dev/disk/by-id link and by
# device; then the stick's image, read back from the host, is checked and
# its files counted.  Last a stick that writes 4 MiB/s, pulled while Tarnu
# waits for 32 MiB to reach it: a failure within seconds, never success.
#   pulled_stick.sh BUILD_DIR STICK_DIR
#   (run.sh with TARNU_VM_STICKS=9 TARNU_VM_THROTTLED=8)
set -uo pipefail
build=$1
sticks=$2
tarnu=$build/app/tarnu
letters=$build/app/tarnu-letters
. "$(dirname "$0")/lib.sh"
load_modules loop xhci_pci usb_storage sd_mod vfat nls_cp437 nls_iso8859-1 nls_ascii exfat

wait_for_sticks 9

work=$(mktemp -d /tmp/sticks-XXXXXX)
mkdir -p /dev/disk/by-id
index=0
for fs in vfat exfat; do
    for way in control letter by-id device; do
        device=$(stick_device "$index")
        [ -n "$device" ] || { failed "no stick $index"; index=$((index + 1)); continue; }
        make_filesystem "$fs" "$device"
        mount_filesystem "$fs" "$device" "$work/stick$index" 2>/dev/null ||
            { mkdir -p "$work/stick$index" && mount_filesystem "$fs" "$device" "$work/stick$index"; }
        : >"$work/expected$index"
        for size in 1 2 3; do
            head -c "${size}M" /dev/urandom >"$work/stick$index/file-$size"
            (cd "$work/stick$index" && sha256sum "file-$size") >>"$work/expected$index"
        done
        link=/dev/disk/by-id/usb-QEMU_stick$index
        ln -sf "../../$(basename "$device")" "$link"
        status=0
        case "$way" in
        letter) name=$("$letters" | awk -v m="$work/stick$index" '$2 == m { print $1 }') ;;
        by-id) name=$link ;;
        device) name=$device ;;
        esac
        if [ "$way" != control ]; then
            timeout 60 "$tarnu" "$name" >/dev/null
            status=$?
        fi
        echo "TARNU-VM-PULL $index"
        for _ in $(seq 200); do
            [ -e "/sys/block/$(basename "$device")" ] || break
            sleep 0.05
        done
        [ -e "/sys/block/$(basename "$device")" ] && failed "stick $index was not pulled"
        umount -l "$work/stick$index"
        # The image as the pull left it, read from the host's disk.
        cp "$sticks/stick$index.img" "$work/copy.img"
        copy=$(losetup -f --show "$work/copy.img")
        checker=$(check_filesystem "$fs" "$copy")
        mkdir -p "$work/copied"
        intact=0
        if mount_filesystem "$fs" "$copy" "$work/copied" 2>/dev/null; then
            intact=$( (cd "$work/copied" && sha256sum -c "$work/expected$index" 2>/dev/null) | grep -c ': OK$')
            umount "$work/copied"
        fi
        losetup -d "$copy"
        rm -f "$work/copy.img"
        echo "figure: $fs stick pulled after ${way/control/no flush}: $intact/3 files, status $status, checker $checker"
        if [ "$way" = control ]; then
            [ "$intact" = 3 ] && failed "$fs: the control kept every file: nothing is proven"
        elif [ "$intact" != 3 ] || [ "$status" != 0 ]; then
            failed "$fs, tarnu by $way: $intact/3 files, status $status"
        fi
        index=$((index + 1))
    done
done
# Pulled during the flush.
device=$(stick_device 8)
if [ -n "$device" ]; then
    make_filesystem vfat "$device"
    mkdir -p "$work/slow"
    mount_filesystem vfat "$device" "$work/slow"
    head -c 32M /dev/urandom >"$work/slow/big"
    started=$(date +%s%N)
    timeout 60 "$tarnu" "$work/slow" >"$work/slow.out" &
    run=$!
    sleep 1.5
    echo "TARNU-VM-PULL 8"
    wait "$run"
    status=$?
    elapsed=$((($(date +%s%N) - started) / 1000000))
    echo "figure: throttled vfat stick pulled 1.5 s into the flush: status $status after $elapsed ms: $(tr '\n\t' '  ' <"$work/slow.out")"
    case "$status" in
    252) ;;
    124) failed "the flush of a pulled stick did not return" ;;
    *) failed "the flush of a pulled stick ended with status $status: $(cat "$work/slow.out")" ;;
    esac
    umount -l "$work/slow"
else
    failed "no throttled stick"
fi
finish
