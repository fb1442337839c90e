#!/bin/bash
# Odd targets never hang or lie: a FIFO with no writer, /dev/null, a
# directory, a symlink to a mount point and a mount point whose path has
# spaces each return promptly with the right message and status.
. "$(dirname "$0")/lib.sh" "$@"

spaced="$WORK/mount point with spaces"
make_volume "$WORK/volume.img" 256 "$spaced"
device=$VOLUME_DEVICE
mkfifo "$spaced/fifo"
mkdir "$spaced/directory"
ln -s "$spaced" "$WORK/link to volume"
sync -f "$spaced"

# The FIFO has no writer: a blocking open would never return.
expect 0 "$(synced "$spaced/fifo")"$'\n' "$spaced/fifo"
expect 0 "$(synced /dev/null)"$'\n' /dev/null
flushes_device "$device" 32 "$spaced/for mount point" "$spaced"
flushes_device "$device" 32 "$spaced/for directory" "$spaced/directory"
flushes_device "$device" 32 "$spaced/for link" "$WORK/link to volume"
flushes_device "$device" 32 "$spaced/for fifo" "$spaced/fifo"
expect 255 "$(open_failed "$spaced/missing" 00000002)"$'\n' "$spaced/missing"

# Its drive letter, the last one given: the mount table writes the spaces
# escaped, and the letter must still open the mount point.
run_tarnu
pattern=$(synced '\([D-Z]:\)')
letter=$(printf '%s' "$RUN_OUT" | sed -n "s/^$pattern\$/\1/p" | tail -n 1)
if [ -n "$letter" ]; then
    flushes_device "$device" 32 "$spaced/for letter" "$letter"
else
    fail "the volume got no drive letter: $RUN_OUT"
fi
finish
