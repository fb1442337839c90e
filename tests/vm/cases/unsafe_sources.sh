#!/bin/bash
# In the VM, with a /dev of its own: FUSE mounts whose sources (what their
# owner wrote, fsname=) name a FIFO, a character device and a symlink under
# /dev that leads into a FUSE mount whose daemon never answers.  Each mount
# point is covered by another mount, which sends Tarnu to the source.
# Root's tarnu by letter, by device and for all volumes never touches
# those sources and never waits.
#   unsafe_sources.sh BUILD_DIR
set -uo pipefail
build=$1
tarnu=$build/app/tarnu
letters=$build/app/tarnu-letters
. "$(dirname "$0")/lib.sh"
load_modules loop fuse ext4

work=$(mktemp -d /tmp/unsafe-XXXXXX)
cd "$work" || exit 1

# A FUSE mount with no daemon behind it: whatever looks inside waits.  One
# connection each (descriptor FD, kept open), so that each is a filesystem
# of its own; --no-canonicalize, since mount's own look at a path would
# wait too.
# fuse_mount FD SOURCE DIR
fuse_mount() {
    mkdir -p "$3"
    mount -i --no-canonicalize -t fuse.unsafe -o "fd=$1,rootmode=40000,user_id=0,group_id=0,allow_other" "$2" "$3"
}
exec 3<>/dev/fuse 4<>/dev/fuse 5<>/dev/fuse 6<>/dev/fuse

mkfifo /dev/tarnu-fifo
mknod /dev/tarnu-char c 1 3
# The symlink leads through a bind of the unanswering mount, which has no
# letter of its own (the letter goes to its first, covered, mount).
fuse_mount 3 hang-source /dev/shm/hang
mkdir -p /dev/shm/view
mount -i --no-canonicalize --bind /dev/shm/hang /dev/shm/view
mount -i --no-canonicalize -t tmpfs cover /dev/shm/hang
ln -s /dev/shm/view/x /dev/tarnu-link
fd=4
for kind in fifo char link; do
    fuse_mount "$fd" "/dev/tarnu-$kind" "$work/$kind"
    fd=$((fd + 1))
    mount -i --no-canonicalize -t tmpfs cover "$work/$kind"
done

# A device for 'tarnu DEVICE': an ext4 volume, mounted.
truncate -s 64M disk.img
disk=$(losetup -f --show disk.img)
mkfs.ext4 -q -F "$disk"
mkdir disk
mount "$disk" disk

# traced NAME ARGS...: tarnu under strace with a deadline; fails when it
# waits, or when any call names an unsafe source.
traced() {
    local name=$1
    shift
    timeout 30 strace -f -qq -o trace -e trace=%file "$tarnu" "$@" >out 2>&1
    local status=$?
    echo "figure: unsafe sources, $name: status $status"
    [ "$status" = 124 ] && failed "$name: tarnu waited 30 s"
    if grep -E 'tarnu-(fifo|char|link)|/dev/shm/view' trace >touched; then
        failed "$name: tarnu looked at an unsafe source: $(head -n 3 touched)"
    fi
}

"$letters" >letters.txt
traced "all volumes"
for kind in fifo char link; do
    letter=$(awk -v m="$work/$kind" '$2 == m { print $1 }' letters.txt)
    if [ -n "$letter" ]; then
        traced "letter $letter ($kind)" "$letter"
    else
        failed "$kind: no letter in $(cat letters.txt)"
    fi
done
traced "device $disk" "$disk"

exec 3>&- 4>&- 5>&- 6>&-
umount disk
losetup -d "$disk"
finish
