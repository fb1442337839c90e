#!/bin/bash
# In the VM, for bench/vm_stick.sh: a 4 MiB/s USB stick with 32 MiB dirty
# beside a system disk (ext4 on a virtio disk that writes 64 MiB/s) with
# 512 MiB dirty.  The
# stick's own write time (32 MiB written straight to it), Tarnu naming the
# stick, and coreutils' sync, which writes both, in milliseconds.
#   bench_stick.sh BUILD_DIR   (run.sh with TARNU_VM_STICKS=1 TARNU_VM_THROTTLED=0
#                               TARNU_VM_DISK_MIB=1024)
set -euo pipefail
build=$1
tarnu=$build/app/tarnu
. "$(dirname "$0")/lib.sh"
load_modules loop ext4 virtio_blk xhci_pci usb_storage sd_mod vfat nls_cp437 nls_iso8859-1 nls_ascii
for _ in $(seq 100); do
    [ -e /sys/block/sda ] && [ -e /sys/block/vda ] && break
    sleep 0.1
done
ms() {
    local start
    start=$(date +%s%N)
    "$@" >/dev/null
    echo $((($(date +%s%N) - start) / 1000000))
}
# Room for 512 MiB dirty in the 2 GiB VM without the writer being made
# to wait (the default limit is a fifth of memory), and no writeback
# before the flush: what is dirty stays so until someone flushes it.
sysctl -q vm.dirty_bytes=1400000000 vm.dirty_background_bytes=1300000000 vm.dirty_expire_centisecs=360000 vm.dirty_writeback_centisecs=0
work=$(mktemp -d /tmp/bench-XXXXXX)
head -c 32M /dev/urandom >"$work/data"
raw=$(ms dd if="$work/data" of=/dev/sda bs=1M oflag=direct status=none)
make_filesystem vfat /dev/sda
mkdir "$work/stick" "$work/system"
mount -t vfat /dev/sda "$work/stick"
system=/dev/vda
make_filesystem ext4 "$system"
mount "$system" "$work/system"

# dirty ROUND: 32 MiB on the stick, 512 MiB on the system disk.
dirty() {
    rm -f "$work/stick"/data-* "$work/system"/data-*
    cp "$work/data" "$work/stick/data-$1"
    head -c 512M /dev/zero >"$work/system/data-$1"
}
dirty_mib() {
    awk '/^(Dirty|Writeback):/ { kib += $2 } END { print int(kib / 1024) }' /proc/meminfo
}
dirty 1
before_tarnu=$(dirty_mib)
with_tarnu=$(ms "$tarnu" "$work/stick")
sync
dirty 2
before_sync=$(dirty_mib)
with_sync=$(ms sync)
echo "figure: stick's own write of 32 MiB: $raw ms; tarnu STICK: $with_tarnu ms ($before_tarnu MiB dirty);" \
    "coreutils sync: $with_sync ms ($before_sync MiB dirty)"
umount "$work/stick" "$work/system"
