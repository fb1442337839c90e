#!/bin/bash
# Flushing a named volume writes that volume's dirty data, and only its: two
# volumes with 16 MiB dirty each (well below any dirty-data threshold that
# would start writeback on its own), and Tarnu given the first one's mount point,
# a file on it or a directory on it.
. "$(dirname "$0")/lib.sh" "$@"

make_volume "$WORK/a.img" 512 "$WORK/a"
device_a=$VOLUME_DEVICE
make_volume "$WORK/b.img" 512 "$WORK/b"
device_b=$VOLUME_DEVICE
mkdir "$WORK/a/directory"
echo data >"$WORK/a/directory/file"
sync -f "$WORK/a" "$WORK/b"

# Each round writes new files: rewriting a truncated file makes ext4 start its
# writeback at once, which would hide what the flush did.
round=0
for target in "$WORK/a" "$WORK/a/directory/file" "$WORK/a/directory"; do
    round=$((round + 1))
    dirty "$WORK/b/dirty.$round" 16
    before_b=$(sectors_written "$device_b")
    flushes_device "$device_a" 16 "$WORK/a/dirty.$round" "$target"
    written_b=$(mib_written_since "$device_b" "$before_b")
    figure "Tarnu $target: $written MiB written to A, $written_b MiB to B"
    [ "$written_b" -lt 4 ] || fail "Tarnu $target: $written_b MiB written to the other volume"
    sync -f "$WORK/b"
done
finish
