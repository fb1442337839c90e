#!/bin/bash
# Boots Debian's kernel (tests/vm/prepare.sh made it under VM_DIR) with the
# host's root shared read-only, runs SCRIPT ARGS... in it, and ends with
# that script's status; the guest's serial log is printed.  KVM where a
# guest really runs under it, TCG otherwise.
#   tests/vm/run.sh VM_DIR SCRIPT [ARG...]
# With TARNU_VM_STICKS=N and TARNU_VM_STICK_DIR=DIR the VM has N USB sticks
# (usb-storage on qemu-xhci, DIR/stickI.img, new and empty, 64+I MiB so
# that the guest can tell them apart), and a line "TARNU-VM-PULL I" on the
# guest's console pulls stick I at once (device_del through the monitor).
# TARNU_VM_THROTTLED=I makes stick I write 4 MiB/s.  TARNU_VM_DISK_MIB=N
# adds a virtio disk of N MiB (DIR/disk.img, new and empty) that writes
# TARNU_VM_DISK_BPS bytes a second (64 MiB/s unless given).
# TARNU_VM_READER=1 adds a card reader: one USB device (usb-bot) with two
# LUNs, DIR/reader0.img and DIR/reader1.img of 80 and 81 MiB.
# TARNU_VM_TRACE=FILE writes QEMU's trace of the SCSI commands that its
# disks parse (scsi_req_parsed) to FILE.
set -euo pipefail
vm_dir=$1
script=$(realpath "$2")
shift 2
args=$(IFS=,; echo "$*")
project=$(cd "$(dirname "$0")/../.." && pwd)
command -v qemu-system-x86_64 >/dev/null || { echo "SKIPPED: needs qemu-system-x86_64"; exit 77; }
[ -f "$vm_dir/ready" ] || { echo "SKIPPED: no VM files in $vm_dir (tests/vm/prepare.sh makes them)"; exit 77; }
log=$(mktemp /tmp/tarnu-vm-XXXXXX.log)

# /dev/kvm may open and still not run a guest (no vmx here): prepare.sh's
# first boot, bounded, tells, and keeps the answer beside the kernel.
accel=tcg,thread=multi
if [ -e "$vm_dir/accel" ]; then
    accel=$(cat "$vm_dir/accel")
fi

sticks=${TARNU_VM_STICKS:-0}
devices=(-monitor none)
monitor=""
if [ "$sticks" -gt 0 ]; then
    command -v socat >/dev/null || { echo "SKIPPED: needs socat"; exit 77; }
    monitor=$(mktemp -u /tmp/tarnu-vm-monitor-XXXXXX)
    devices=(-monitor "unix:$monitor,server,nowait" -device "qemu-xhci,id=xhci")
    mkdir -p "$TARNU_VM_STICK_DIR"
    for ((i = 0; i < sticks; i++)); do
        image=$TARNU_VM_STICK_DIR/stick$i.img
        rm -f "$image"
        truncate -s "$((64 + i))M" "$image"
        throttle=""
        [ "$i" = "${TARNU_VM_THROTTLED:-}" ] && throttle=,throttling.bps-write=4194304
        devices+=(-drive "if=none,id=stick$i,file=$image,format=raw,cache=none$throttle"
            -device "usb-storage,bus=xhci.0,drive=stick$i,id=stickdev$i")
    done
fi
if [ -n "${TARNU_VM_READER:-}" ]; then
    [ "$sticks" -gt 0 ] || { echo "TARNU_VM_READER needs TARNU_VM_STICKS"; exit 2; }
    devices+=(-device "usb-bot,bus=xhci.0,id=reader")
    for lun in 0 1; do
        image=$TARNU_VM_STICK_DIR/reader$lun.img
        rm -f "$image"
        truncate -s "$((80 + lun))M" "$image"
        devices+=(-drive "if=none,id=lun$lun,file=$image,format=raw,cache=none"
            -device "scsi-hd,bus=reader.0,scsi-id=0,lun=$lun,drive=lun$lun")
    done
fi
if [ -n "${TARNU_VM_TRACE:-}" ]; then
    rm -f "$TARNU_VM_TRACE"
    devices+=(-trace "scsi_req_parsed" -D "$TARNU_VM_TRACE")
fi
if [ -n "${TARNU_VM_DISK_MIB:-}" ]; then
    image=$TARNU_VM_STICK_DIR/disk.img
    mkdir -p "$TARNU_VM_STICK_DIR"
    rm -f "$image"
    truncate -s "${TARNU_VM_DISK_MIB}M" "$image"
    devices+=(-drive "if=virtio,file=$image,format=raw,cache=none,throttling.bps-write=${TARNU_VM_DISK_BPS:-67108864}")
fi

timeout_s=${TARNU_VM_TIMEOUT:-900}
timeout -k 5 "$timeout_s" qemu-system-x86_64 -accel "$accel" -cpu max -smp 2 -m 2048 \
    -kernel "$vm_dir/vmlinuz" -initrd "$vm_dir/initrd.img" \
    -append "console=ttyS0 quiet loglevel=3 panic=-1 TARNU_SCRIPT=$script TARNU_ARGS=$args TARNU_VM_DIR=$vm_dir TARNU_KEEP=$project TARNU_VERSION=${TARNU_VERSION:-} CI=${CI:-}" \
    -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
    -display none "${devices[@]}" -serial "file:$log" -no-reboot -nodefaults </dev/null &
vm=$!
if [ -n "$monitor" ]; then
    # Pulls each stick the guest asks for, as soon as it asks.
    (
        pulled=0
        while kill -0 "$vm" 2>/dev/null; do
            asked=$(tr -d '\r' <"$log" | sed -n 's/^TARNU-VM-PULL \([0-9]*\)$/\1/p')
            count=$(printf '%s' "$asked" | grep -c . || true)
            if [ "$count" -gt "$pulled" ]; then
                stick=$(printf '%s\n' "$asked" | sed -n "$((pulled + 1))p")
                echo "device_del stickdev$stick" | socat - "UNIX-CONNECT:$monitor" >/dev/null 2>&1
                pulled=$((pulled + 1))
            else
                sleep 0.02
            fi
        done
    ) &
fi
# A run that is stopped (CTest's timeout) stops its VM too.
trap 'kill "$vm" 2>/dev/null || true; rm -f "$log" "$monitor"' EXIT
trap 'exit 143' TERM INT
set +e
wait "$vm"
qemu_status=$?
set -e
tr -d '\r' <"$log" | grep -v '^TARNU-VM-STATUS \|^TARNU-VM-PULL ' || true
status=$(tr -d '\r' <"$log" | sed -n 's/^TARNU-VM-STATUS \([0-9]*\)$/\1/p' | tail -n 1)
if [ -z "$status" ]; then
    echo "The VM ended without the script's status (qemu: $qemu_status)"
    exit 1
fi
exit "$status"
