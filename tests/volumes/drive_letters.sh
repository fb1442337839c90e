#!/bin/bash
# Drive letters follow the mounts: an extra ext4 volume gets the next letter,
# while a bind mount of it and a tmpfs get none; the letter, in either case,
# flushes that volume and is printed as typed.  tarnu-letters, beside Tarnu,
# lists the same letters and names the mount of each.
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
[ "$count" -lt 23 ] || skip "every letter up to Y: is taken already"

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

# tarnu-letters: one line per letter of the all-volumes run, in its order;
# the new volume's names the mount, and a space in a name is escaped.
letters=$(dirname "$TARNU")/tarnu-letters
make_volume "$WORK/other.img" 256 "$WORK/other volume"
other_device=$VOLUME_DEVICE
listed=$("$letters") || fail "tarnu-letters ended with status $?"
# The letters that the run's success messages name, the message's own text
# around the name as messages.sh has it.
template=$(synced @)
prefix=${template%@*}
suffix=${template#*@}
flushed=$(volume_messages | while IFS= read -r message; do
    name=${message#"$prefix"}
    name=${name%"$suffix"}
    if [ "$prefix$name$suffix" = "$message" ] && [ ${#name} = 2 ]; then
        echo "$name"
    fi
done)
[ "$(cut -d ' ' -f 1 <<<"$listed")" = "$flushed" ] ||
    fail "tarnu-letters lists '$(cut -d ' ' -f 1 <<<"$listed" | tr '\n' ' ')', the all-volumes run flushes '$(tr '\n' ' ' <<<"$flushed")'"
grep -qxF "$letter: $WORK/data ext4 $device" <<<"$listed" || fail "tarnu-letters: no '$letter: $WORK/data ext4 $device' in $listed"
other=$(letter_after $((count + 1)))
grep -qxF "$other: $WORK/other\040volume ext4 $other_device" <<<"$listed" ||
    fail "tarnu-letters: no '$other: $WORK/other\040volume ext4 $other_device' in $listed"
figure "tarnu-letters: $(grep -c . <<<"$listed") letters, the new volumes $letter: and $other:"

# --json: the same letters, each name as it is.  A mount point with a quote,
# a backslash, a newline and a byte that is no UTF-8 (which a JSON string
# holds as U+FFFD) reads back with jq alone.
odd="$WORK/odd \"q\" \\ "$'\n'$'\xff'
mkdir "$odd"
mount --bind "$WORK/other volume" "$odd"
umount "$WORK/other volume"
json=$("$letters" --json) || fail "tarnu-letters --json ended with status $?"
if ! jq -e . >/dev/null <<<"$json"; then
    fail "tarnu-letters --json is no JSON: $json"
elif [ "$(jq -r '.letters[].letter' <<<"$json")" != "$(cut -d ' ' -f 1 <<<"$listed")" ]; then
    fail "tarnu-letters --json lists other letters: $json"
else
    shown=$(jq -r --arg l "$other:" '.letters[] | select(.letter == $l) | .mountpoint' <<<"$json")
    expected="$WORK/odd \"q\" \\ "$'\n'$'\xef\xbf\xbd'
    [ "$shown" = "$expected" ] || fail "tarnu-letters --json: $other: is '$shown', not '$expected'"
    jq -e --arg l "$letter:" --arg d "$device" \
        '.letters[] | select(.letter == $l) | .fstype == "ext4" and .source == $d' >/dev/null <<<"$json" ||
        fail "tarnu-letters --json: no $letter: of ext4 $device in $json"
fi
umount "$odd"

flushes_device "$device" 32 "$WORK/data/upper" "$letter:"
lower=${letter,,}
flushes_device "$device" 32 "$WORK/data/lower" "$lower:"

# A letter past the lettered ones names nothing.
if [ "$count" -lt 23 ]; then
    unused=$(letter_after $((count + 1)))
    expect 255 "$(open_failed "$unused:" 00000002)"$'\n' "$unused:"
fi
finish
