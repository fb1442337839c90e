#!/bin/bash
# vm.eject_reader: the case in the VM, then QEMU's trace of the commands
# its SCSI disks parsed: START STOP UNIT (27) reached both LUNs.
#   eject_reader_host.sh VM_DIR BUILD_DIR STICK_DIR
set -uo pipefail
here=$(dirname "$0")
trace=$3/scsi-trace.log
mkdir -p "$3"
TARNU_VM_STICKS=1 TARNU_VM_READER=1 TARNU_VM_TRACE=$trace \
    "$here/run.sh" "$1" "$here/cases/eject_reader.sh" "$2" "$3"
status=$?
[ "$status" = 0 ] || exit "$status"
for lun in 0 1; do
    count=$(grep -c "scsi_req_parsed target 0 lun $lun tag [0-9]* command 27 " "$trace")
    echo "figure: START STOP UNIT sent to LUN $lun: $count"
    [ "$count" -ge 1 ] || { echo "FAILED: no START STOP UNIT reached LUN $lun"; exit 1; }
done
