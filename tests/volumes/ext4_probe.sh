#!/bin/bash
# The write that changes nothing, asked of an ext4 that once recorded an
# error, on this machine's kernel: mounted again after the error, it takes
# writes, so its flush is a flush, and the probe leaves no attribute behind
# and its inode unchanged; frozen, the probe cannot be answered, and the
# flush still ends within its bound (the superblock's time of this mount
# decides), with nothing of it left holding Tarnu's output, while the probe
# waits for the thaw.
. "$(dirname "$0")/lib.sh" "$@"
command -v fsfreeze >/dev/null || skip "needs fsfreeze"

make_volume "$WORK/probed.img" 64 "$WORK/probed"
device=$VOLUME_DEVICE
name=$(basename "$device")
trigger=/sys/fs/ext4/$name/trigger_fs_error
[ -w "$trigger" ] || skip "no $trigger"
mount -o remount,errors=remount-ro "$WORK/probed"
echo "tarnu test" >"$trigger"
umount "$WORK/probed"
sleep 1  # error times are whole seconds
mount -o errors=remount-ro "$device" "$WORK/probed"
count=$(cat "/sys/fs/ext4/$name/errors_count")
[ "$count" -gt 0 ] || skip "the error was not recorded"
echo "figure: ext4_probe: errors_count $count after a mount again"

# Taken: the flush is a flush; nothing of the inode changed.
before=$(stat -c '%Z %z' "$WORK/probed")
expect 0 "$(synced "$WORK/probed")"$'\n' "$WORK/probed"
[ "$(stat -c '%Z %z' "$WORK/probed")" = "$before" ] || fail "the probe changed the mount point's inode"
if python3 -c 'import os, sys; os.getxattr(sys.argv[1], "trusted.tarnu")' "$WORK/probed" 2>/dev/null; then
    fail "the probe left an attribute behind"
fi

# Frozen: a bounded wait, the output's reader not held, the flush true.
# A filesystem left frozen would block every writer and sync(2) of the
# machine: thawed on every way out.
thawed=yes
thaw() {
    [ -n "$thawed" ] || fsfreeze -u "$WORK/probed" 2>/dev/null || true
    thawed=yes
}
trap 'thaw; cleanup' EXIT
thawed=""
fsfreeze -f "$WORK/probed"
# The watchdog: a probe child that held the output would keep the reader
# waiting for the thaw.
(sleep 20 && fsfreeze -u "$WORK/probed") >/dev/null 2>&1 &
watchdog=$!
started=$(date +%s%N)
set +e
output=$(timeout 30 "$TARNU" "$WORK/probed" | cat; exit "${PIPESTATUS[0]}")
status=$?
set -e
elapsed=$((($(date +%s%N) - started) / 1000000))
pkill -P "$watchdog" sleep 2>/dev/null || true
wait "$watchdog" 2>/dev/null || true
thaw
echo "figure: ext4_probe: frozen, with an old error: status $status in $elapsed ms"
if [ "$status" != 0 ] || [ "$output" != "$BANNER$(synced "$WORK/probed")" ]; then
    fail "frozen: status $status, printed '$output'"
fi
[ "$elapsed" -lt 15000 ] || fail "frozen: the flush or its output waited $elapsed ms"
finish
