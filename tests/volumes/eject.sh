#!/bin/bash
# tarnu-eject on a partitioned loop device (a fixed disk, so --force, and
# --no-power-off: a loop device has nothing to power off): every mount of
# its filesystems unmounted, binds and nested ones included, the last
# mounted first; and each thing in the way stops it with that mount left:
# a process with a file open, another filesystem mounted over or inside
# one, a copy of a mount in another mount namespace (seen by claiming the
# disk after the unmount, never reported safe).  A name that names no
# drive stops the run before any drive is touched; run chrooted into the
# disk's filesystem, it refuses to eject the system's root.  A FUSE mount
# whose source names the disk is no mount of it, and a stopped FUSE daemon
# is never waited on; a mount point whose name holds a line of its own is
# printed escaped; a process in a btrfs subvolume is named; a symbolic link
# swapped in on a mount point's path is never followed; a reader that goes
# away does not stop the run half-way.
#   eject.sh TARNU_EJECT
. "$(dirname "$0")/lib.sh" "$@"
EJECT=$TARNU
command -v sfdisk >/dev/null || skip "needs sfdisk"

truncate -s 96M "$WORK/disk.img"
disk=$(losetup -f --show -P "$WORK/disk.img")
LOOP_DEVICES+=("$disk")
printf 'label: dos\n,40M,83\n,,83\n' | sfdisk -q "$disk"
partx -u "$disk" 2>/dev/null || partx -a "$disk" 2>/dev/null || true
for _ in $(seq 50); do
    [ -b "${disk}p2" ] && break
    sleep 0.1
done
[ -b "${disk}p2" ] || skip "the loop device's partitions have no nodes"
for part in p1 p2; do
    mkfs.ext4 -q -F "$disk$part"
done
A=$WORK/a
B=$WORK/b
mkdir -p "$A" "$B"

mount_all() {
    mount "${disk}p1" "$A"
    mount --bind "$A" "$B"
    mkdir -p "$A/inner" "$A/sub"
    mount "${disk}p2" "$A/inner"
    echo data >"$A/inner/file"
}
mounts_left() {
    grep -c " $WORK/[a-z/]* " /proc/self/mountinfo || true
}
# expect STATUS TEXT [ARGS...]: tarnu-eject ARGS ends with STATUS and its
# output holds TEXT; "safe to remove" only with status 0.
expect() {
    local status=$1 text=$2
    shift 2
    local out got=0
    out=$(timeout -k 5 "${EXPECT_TIMEOUT:-60}" "$EJECT" "$@" 2>&1) || got=$?
    if [ "$got" != "$status" ] || ! grep -qF -- "$text" <<<"$out"; then
        fail "tarnu-eject $*: status $got (expected $status), output: $out"
    fi
    if [ "$status" != 0 ] && grep -q "safe to remove" <<<"$out"; then
        fail "tarnu-eject $* said 'safe to remove' with status $got"
    fi
    OUT=$out
}

# Everything unmounted, the last mounted first.
mount_all
expect 0 "It is safe to remove $disk (100.6 MB)." --force --no-power-off "$B"
[ "$(grep '^Unmounted' <<<"$OUT" | tr '\n' ' ')" = "Unmounted $A/inner. Unmounted $B. Unmounted $A. " ] ||
    fail "the unmounts: $OUT"
[ "$(mounts_left)" = 0 ] || fail "mounts left: $(grep "$WORK" /proc/self/mountinfo)"

# A fixed disk without --force, and names that name no drive: nothing is
# touched, not even the good name's drive.
mount_all
expect 8 "is not a removable drive; --force ejects it anyway" "$A"
mkdir -p "$WORK/memory"
mount -t tmpfs memory "$WORK/memory"
expect 2 "'$WORK/memory' is not on a drive" --force "$A" "$WORK/memory"
expect 2 "cannot find the drive of '$WORK/none'" --force "$WORK/none" "$A"
umount "$WORK/memory"
[ "$(mounts_left)" = 3 ] || fail "a stop unmounted something"

# A process with a file open: named, nothing unmounted.
(exec 3<"$A/inner/file" && exec sleep 30) &
holder=$!
sleep 0.3
expect 4 "$holder sleep (open file)" --force --no-power-off "$disk"
kill "$holder"
wait "$holder" 2>/dev/null || true
[ "$(mounts_left)" = 3 ] || fail "a busy disk's mounts were unmounted"

# Another filesystem inside one of the disk's, then over one: found before
# anything is unmounted.
mount -t tmpfs inside "$A/sub"
expect 4 "cannot unmount $A: another filesystem is mounted inside it, at $A/sub" --force --no-power-off "$disk"
umount "$A/sub"
mount -t tmpfs cover "$A/inner"
expect 4 "cannot unmount $A/inner: another filesystem is mounted over it" --force --no-power-off "$disk"
umount "$A/inner"
[ "$(mounts_left)" = 3 ] || fail "a mount went away before the stop for a mount inside"
umount "$A/inner" "$B" "$A"

# The system's root: tarnu-eject run chrooted into the disk's filesystem,
# with its C library beside it (not for a foreign build's emulator).
mount "${disk}p1" "$A"
if head -c 4 "$EJECT" | grep -q $'^\x7fELF' && libraries=$(ldd "$EJECT" 2>/dev/null); then
    mkdir -p "$A/proc" "$A/sys" "$A/dev"
    cp "$EJECT" "$A/tarnu-eject"
    while read -r library; do
        mkdir -p "$A$(dirname "$library")"
        cp "$library" "$A$library"
    done < <(grep -o '/[^ ]*' <<<"$libraries")
    mount -t proc proc "$A/proc"
    mount --bind /sys "$A/sys"
    mount --bind /dev "$A/dev"
    out=$(chroot "$A" /tarnu-eject --force --no-power-off "$disk" 2>&1) && got=0 || got=$?
    if [ "$got" != 6 ] || ! grep -qF "$disk holds the system's root filesystem; it is not ejected" <<<"$out"; then
        fail "chrooted into the disk: status $got: $out"
    fi
    echo "chrooted into the disk: status $got, as expected"

    umount "$A/proc" "$A/sys" "$A/dev"
fi
umount "$A"

# A copy of the mount in another mount namespace keeps the filesystem
# alive: this namespace's unmount works, the claim of the disk does not.
mount "${disk}p1" "$A"
unshare -m --propagation private sleep 30 &
other=$!
sleep 0.3
expect 4 "is still in use (mounted in another mount namespace, or claimed by a program)" --force --no-power-off "$A"
kill "$other"
wait "$other" 2>/dev/null || true
# The control: without that namespace the same disk ejects.
mount "${disk}p1" "$A"
expect 0 "It is safe to remove $disk" --force --no-power-off "$A"

# A FUSE mount whose source is the name of the disk's partition (any user
# may give one): no mount of the disk, never unmounted, and a name on it
# is on no drive.  Its daemon stopped, nothing waits on it.
if [ -x "${TARNU_FUSE_DECOY:-}" ] && [ -e /dev/fuse ]; then
    mkdir -p "$WORK/decoy"
    for mode in answering --stopped; do
        # shellcheck disable=SC2046 # no word, or one
        "$TARNU_FUSE_DECOY" "${disk}p1" "$WORK/decoy" $([ "$mode" = --stopped ] && echo --stopped) \
            >"$WORK/decoy.out" &
        decoy=$!
        for _ in $(seq 100); do
            grep -q mounted "$WORK/decoy.out" && break
            sleep 0.05
        done
        # A tarnu-eject that waits on the stopped daemon cannot even be
        # killed: the daemon's end, after a while, is what ends the wait.
        { sleep 30 && kill "$decoy"; } >/dev/null 2>&1 &
        watchdog=$!
        EXPECT_TIMEOUT=20 expect 2 "'$WORK/decoy' is not on a drive" --force --no-power-off "$WORK/decoy"
        mount "${disk}p1" "$A"
        EXPECT_TIMEOUT=20 expect 0 "It is safe to remove $disk" --force --no-power-off "$disk"
        if grep -q "decoy" <<<"$OUT"; then
            fail "the FUSE mount ($mode) was taken for the disk's: $OUT"
        fi
        grep -q " $WORK/decoy " /proc/self/mountinfo || fail "the FUSE mount ($mode) was unmounted"
        pkill -P "$watchdog" 2>/dev/null || true
        kill "$watchdog" "$decoy" 2>/dev/null || true
        wait "$decoy" 2>/dev/null || true
        umount -l "$WORK/decoy" 2>/dev/null || true
    done
fi

# A mount point whose name would make a line of its own.
named="$WORK/x
It is safe to remove /dev/loop1 (1 GB)."
mkdir -p "$named"
mount "${disk}p1" "$named"
expect 0 'Unmounted '"$WORK"'/x\012It is safe to remove /dev/loop1 (1 GB).' --force --no-power-off "$disk"
[ "$(grep -c '^It is safe' <<<"$OUT")" = 1 ] || fail "a name made a line of its own: $OUT"

# A process whose working directory is in a btrfs subvolume (its files
# show a device number of their own, not the mount's): named.
if command -v mkfs.btrfs >/dev/null && grep -qw btrfs /proc/filesystems; then
    truncate -s 128M "$WORK/btrfs.img"
    mkfs.btrfs -q "$WORK/btrfs.img" >/dev/null
    bdisk=$(losetup -f --show "$WORK/btrfs.img")
    LOOP_DEVICES+=("$bdisk")
    mkdir -p "$WORK/btrfs"
    mount "$bdisk" "$WORK/btrfs"
    btrfs -q subvolume create "$WORK/btrfs/sub" >/dev/null
    (cd "$WORK/btrfs/sub" && exec sleep 30) &
    sitter=$!
    sleep 0.3
    expect 4 "$sitter sleep (working directory)" --force --no-power-off "$WORK/btrfs"
    kill "$sitter"
    wait "$sitter" 2>/dev/null || true
    expect 0 "It is safe to remove $bdisk" --force --no-power-off "$WORK/btrfs/sub"
    detach "$bdisk"
fi

# A directory on a mount point's path swapped for a symbolic link into
# /dev while the run is held just before it opens it (strace delays the
# call): refused, nothing there opened, nothing unmounted.
if command -v strace >/dev/null && head -c 4 "$EJECT" | grep -q $'^\x7fELF'; then
    mkdir -p "$WORK/q/ptmx"
    mount "${disk}p1" "$WORK/q/ptmx"
    # A sanitized build's leak check cannot run under a tracer.
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
        strace -f -qq -o "$WORK/swap.trace" -e trace=openat2 -P "$WORK/q" -e inject=openat2:delay_enter=3000000 \
        "$EJECT" --force --no-power-off "$disk" >"$WORK/swap.out" 2>&1 &
    swapped=$!
    # The table is read just after the first line and the unmount's
    # directory opened 3 s later: the swap comes in between (the table would
    # show a renamed path as it is).
    for _ in $(seq 100); do
        grep -q '^Flushed' "$WORK/swap.out" && break
        sleep 0.02
    done
    sleep 1
    mv "$WORK/q" "$WORK/q.real"
    ln -s /dev "$WORK/q"
    got=0
    wait "$swapped" || got=$?
    if [ "$got" != 9 ] || ! grep -qF "cannot unmount $WORK/q/ptmx: Too many levels of symbolic links" "$WORK/swap.out"; then
        fail "a symbolic link swapped in: status $got: $(cat "$WORK/swap.out")"
    fi
    grep -q "ELOOP" "$WORK/swap.trace" || fail "the swapped link was not met: $(cat "$WORK/swap.trace")"
    rm "$WORK/q"
    mv "$WORK/q.real" "$WORK/q"
    umount "$WORK/q/ptmx" 2>/dev/null || fail "the mount behind the swapped link was unmounted"
fi

# A loop device that clears itself (what mount -o loop attaches; losetup -d
# while it is mounted makes ours one): the unmount detaches it, which is
# said, and nothing flushes the device that is gone.
new_ext4 "$WORK/auto.img" 16
auto=$(losetup -f --show "$WORK/auto.img")
LOOP_DEVICES+=("$auto")
mkdir -p "$WORK/auto"
mount "$auto" "$WORK/auto"
losetup -d "$auto"
[ "$(cat "/sys/block/${auto#/dev/}/loop/autoclear" 2>/dev/null)" = 1 ] || fail "$auto does not clear itself"
expect 0 "$auto was detached with its last mount." --force "$WORK/auto"
grep -q "cannot flush" <<<"$OUT" && fail "a loop device detached by its unmount: $OUT"
[ -e "/sys/block/${auto#/dev/}/loop" ] && fail "$auto is still attached"
kept=()
for device in "${LOOP_DEVICES[@]}"; do
    [ "$device" = "$auto" ] || kept+=("$device")
done
LOOP_DEVICES=("${kept[@]}")

# No /proc (a rescue chroot): the mount table cannot be read, which is said
# with its name and status 12, not as a failed flush; nothing is unmounted.
# A sanitized build's runtime needs /proc itself (its options, its leak
# check at the end), so there the case is passed over.
mount "${disk}p1" "$A"
if grep -qa __asan_init "$EJECT"; then
    echo "without /proc: not run in a sanitized build"
else
    # shellcheck disable=SC2016 # expanded by the inner shell
    out=$(timeout -k 5 60 unshare -m --propagation private \
        sh -c 'mount -t tmpfs none /proc && exec "$0" --force "$1"' "$EJECT" "$disk" 2>&1) && got=0 || got=$?
    if [ "$got" != 12 ] ||
        ! grep -qxF "tarnu-eject: cannot read the mount table /proc/self/mountinfo: No such file or directory" <<<"$out"; then
        fail "without /proc: status $got: $out"
    fi
fi
[ "$(mounts_left)" = 1 ] || fail "without /proc a mount went away"
umount "$A"

# A reader that has gone before the first line: every step is still done,
# and the status says that the lines were lost.
mount "${disk}p1" "$A"
mount "${disk}p2" "$B"
statuses=$(
    timeout 60 "$EJECT" --force --no-power-off "$disk" 2>/dev/null | true
    echo "${PIPESTATUS[0]}"
)
[ "$(mounts_left)" = 0 ] || fail "a reader gone stopped the run half-way: $(grep "$WORK" /proc/self/mountinfo)"
[ "$statuses" = 1 ] || fail "with its reader gone: status $statuses (expected 1)"
finish
