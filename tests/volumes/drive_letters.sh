#!/bin/bash
# Drive letters follow the mounts: an extra ext4 volume gets the next letter,
# while a bind mount of it and a tmpfs get none; the letter, in either case,
# flushes that volume and is printed as typed.
. "$(dirname "$0")/lib.sh" "$@"

# The messages of an all-volumes run, one per lettered volume.
volume_messages() {
    run_tarnu
    [ "$RUN_STATUS" = 0 ] || fail "the all-volumes run ended with $RUN_STATUS"
    printf '%s' "$RUN_OUT" | grep -E "^(Volume|Can't)"
}

before=$(volume_messages)
count=$(printf '%s\n' "$before" | wc -l)
printf '%s\n' "$before" | head -n 1 | grep -qxF "$(synced C:)" ||
    fail "the first volume flushed is not C:: $before"
[ "$count" -lt 24 ] || skip "every letter up to Z: is taken already"

make_volume "$WORK/data.img" 512 "$WORK/data"
device=$VOLUME_DEVICE
mkdir "$WORK/bind" "$WORK/memory"
mount --bind "$WORK/data" "$WORK/bind"
mount -t tmpfs tmpfs "$WORK/memory"
sync -f "$WORK/data"

# C: plus count - 1 letters were taken: the new volume follows them.
letter=$(letter_after "$count")
after=$(volume_messages)
expected=$(printf '%s\n' "$before"; synced "$letter:")
[ "$after" = "$expected" ] || fail "all volumes after mounting: '$after', expected '$expected'"
figure "lettered before: $count; the new ext4 volume is $letter:"

flushes_device "$device" 32 "$WORK/data/upper" "$letter:"
lower=${letter,,}
flushes_device "$device" 32 "$WORK/data/lower" "$lower:"

# A letter past the lettered ones names nothing.
if [ "$count" -lt 23 ]; then
    unused=$(letter_after $((count + 1)))
    expect 255 "$(open_failed "$unused:" 00000002)"$'\n' "$unused:"
fi
finish
