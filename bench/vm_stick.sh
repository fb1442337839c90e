#!/bin/bash
# A throttled 4 MiB/s USB stick with 32 MiB dirty beside a system disk (a
# virtio disk writing 64 MiB/s) with 512 MiB dirty, in the VM of tests/vm: Tarnu naming the stick against the
# stick's own write time and against coreutils' sync, which pays for both.
#   bench/vm_stick.sh [BUILD_DIR]   (default build/native; as root)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/native}")
tests/vm/prepare.sh "$PWD/build/vm"
TARNU_VM_STICKS=1 TARNU_VM_THROTTLED=0 TARNU_VM_DISK_MIB=1024 TARNU_VM_STICK_DIR=$build/vm-bench-stick \
    tests/vm/run.sh "$PWD/build/vm" tests/vm/cases/bench_stick.sh "$build" | grep '^figure:'
