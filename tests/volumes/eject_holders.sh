#!/bin/bash
# tarnu-eject and what holds a drive without claiming it, on a loop device
# standing for the drive (--force --no-power-off, as eject.sh): a loop
# device over the drive's own node, its filesystem mounted, and one over an
# image on the drive's filesystem stop it with status 5, naming the loop
# device and what takes it down; a program with the drive's node open
# (exec 3</dev/loopN, as dd if= holds it) stops it with status 4, named.
# Nothing is unmounted for either.  tarnu-eject's own descriptor of the
# node, which it inherited, stops nothing.
# With TARNU_CONTROL_EJECT naming an earlier build, each case is run with
# it first: a build without these checks says "safe to remove" with status
# 0 over the loop device and the program, and cannot name what keeps the
# image's filesystem busy.
#   eject_holders.sh TARNU_EJECT
. "$(dirname "$0")/lib.sh" "$@"
EJECT=$TARNU
CONTROL=${TARNU_CONTROL_EJECT:-}

truncate -s 64M "$WORK/drive.img"
drive=$(losetup -f --show "$WORK/drive.img")
LOOP_DEVICES+=("$drive")

# run BINARY ARGS...: its status in GOT, its lines in OUT, bounded.
run() {
    local binary=$1
    shift
    GOT=0
    OUT=$(timeout -k 5 60 "$binary" --force --no-power-off "$@" 2>&1) || GOT=$?
}
# expect STATUS TEXT ARGS...: the build under test ends with STATUS, its
# lines hold TEXT, and "safe to remove" only with status 0.
expect() {
    local status=$1 text=$2
    shift 2
    run "$EJECT" "$@"
    if [ "$GOT" != "$status" ] || ! grep -qF -- "$text" <<<"$OUT"; then
        fail "tarnu-eject $*: status $GOT (expected $status), output: $OUT"
    fi
    if [ "$status" != 0 ] && grep -q "safe to remove" <<<"$OUT"; then
        fail "tarnu-eject $* said 'safe to remove' with status $GOT"
    fi
    echo "tarnu-eject $*: status $GOT: $(grep -m 1 '^tarnu-eject:' <<<"$OUT" || head -n 1 <<<"$OUT")"
}
# control WHAT ARGS...: the earlier build's answer, which must not be the
# fixed one's (status 4 or 5 with the holder named).
control() {
    local what=$1
    shift
    [ -n "$CONTROL" ] || return 0
    run "$CONTROL" "$@"
    echo "control, $what: status $GOT: $(tr '\n' ' ' <<<"$OUT")"
    if [ "$GOT" = 5 ] || grep -q "sleep (open device)" <<<"$OUT"; then
        fail "the control build already stops for $what: $OUT"
    fi
}
# mounted MOUNT_POINT: whether it is still mounted here, and writable.
mounted() {
    grep -q " $1 " /proc/self/mountinfo && touch "$1/still-writable"
}

# A loop device over the drive's node, its filesystem mounted (losetup -o
# to mount a partition of a card's image goes the same way).
inner=$(losetup -f --show "$drive")
LOOP_DEVICES+=("$inner")
mkfs.ext4 -q -F "$inner"
mkdir -p "$WORK/inner"
mount "$inner" "$WORK/inner"
echo data >"$WORK/inner/file"
control "a loop device over the drive" "$drive"
if [ -n "$CONTROL" ] && [ "$GOT" = 0 ] && mounted "$WORK/inner"; then
    echo "control: said safe with $inner still mounted on $WORK/inner and writable"
fi
mounted "$WORK/inner" || mount "$inner" "$WORK/inner"
expect 5 "$drive holds the loop device $inner, mounted on $WORK/inner; 'umount $inner' and 'losetup -d $inner' take it down" "$drive"
mounted "$WORK/inner" || fail "the loop device's filesystem was unmounted"
umount "$WORK/inner"
expect 5 "$drive holds the loop device $inner; 'losetup -d $inner' detaches it" "$drive"
detach "$inner"

# A loop device over an image on the drive's filesystem, mounted.
mkfs.ext4 -q -F "$drive"
mkdir -p "$WORK/drive" "$WORK/card"
mount "$drive" "$WORK/drive"
new_ext4 "$WORK/drive/card.img" 16
card=$(losetup -f --show "$WORK/drive/card.img")
LOOP_DEVICES+=("$card")
mount "$card" "$WORK/card"
control "a loop device over an image on it" "$WORK/drive"
mounted "$WORK/drive" || mount "$drive" "$WORK/drive"
expect 5 "$drive holds the loop device $card, mounted on $WORK/card" "$WORK/drive"
mounted "$WORK/drive" || fail "the drive's filesystem was unmounted"
mounted "$WORK/card" || fail "the image's filesystem was unmounted"
umount "$WORK/card"
detach "$card"
umount "$WORK/drive"

# A program with the drive's node open, as dd if= holds it.
(exec 3<"$drive" && exec sleep 30) &
reader=$!
sleep 0.3
control "a program with the node open" "$drive"
expect 4 "$reader sleep (open device)" "$drive"
kill "$reader"
wait "$reader" 2>/dev/null || true

# tarnu-eject's own descriptor of the node, opened just before its exec:
# nobody else's, and closed as it ends.  A parent that keeps the same
# descriptor (timeout here) is a program with the node open like any.
GOT=0
# shellcheck disable=SC2016 # expanded by the inner shell
OUT=$(timeout -k 5 60 bash -c 'exec "$0" --force --no-power-off "$1" 3<"$1"' "$EJECT" "$drive" 2>&1) || GOT=$?
if [ "$GOT" != 0 ] || ! grep -qF "It is safe to remove $drive" <<<"$OUT"; then
    fail "with its own descriptor of $drive: status $GOT: $OUT"
fi
echo "its own descriptor of $drive: status $GOT"
node=$drive
expect 4 "timeout (open device)" "$drive" 3<"$node"
finish
