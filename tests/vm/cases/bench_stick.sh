#!/bin/bash
# In the VM, for bench/vm_stick.sh: a 4 MiB/s USB stick with 32 MiB dirty
# beside a "system disk" (ext4 on a loop device) with 300 MiB dirty.  The
# stick's own write time (32 MiB written straight to it), Tarnu naming the
# stick, and coreutils' sync, which writes both, in milliseconds.
#   bench_stick.sh BUILD_DIR   (run.sh with TARNU_VM_STICKS=1 TARNU_VM_THROTTLED=0)
set -euo pipefail
build=$1
tarnu=$build/app/tarnu
. "$(dirname "$0")/lib.sh"
load_modules loop ext4 xhci_pci usb_storage sd_mod vfat nls_cp437 nls_iso8859-1 nls_ascii
for _ in $(seq 100); do
    [ -e /sys/block/sda ] && break
    sleep 0.1
done
ms() {
    local start
    start=$(date +%s%N)
    "$@" >/dev/null
    echo $((($(date +%s%N) - start) / 1000000))
}
work=$(mktemp -d /tmp/bench-XXXXXX)
head -c 32M /dev/urandom >"$work/data"
raw=$(ms dd if="$work/data" of=/dev/sda bs=1M oflag=direct status=none)
make_filesystem vfat /dev/sda
mkdir "$work/stick" "$work/system"
mount -t vfat /dev/sda "$work/stick"
truncate -s 1G "$work/system.img"
make_filesystem ext4 "$work/system.img"
system=$(losetup -f --show "$work/system.img")
mount "$system" "$work/system"

# dirty ROUND: 32 MiB on the stick, 300 MiB on the system disk.
dirty() {
    rm -f "$work/stick"/data-* "$work/system"/data-*
    cp "$work/data" "$work/stick/data-$1"
    head -c 300M /dev/zero >"$work/system/data-$1"
}
dirty 1
with_tarnu=$(ms "$tarnu" "$work/stick")
sync
dirty 2
with_sync=$(ms sync)
echo "figure: stick's own write of 32 MiB: $raw ms; tarnu STICK: $with_tarnu ms; coreutils sync: $with_sync ms"
umount "$work/stick" "$work/system"
losetup -d "$system"
