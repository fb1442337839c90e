#!/bin/bash
# In the VM: an NFS export (an ext4 volume) served and mounted inside the
# VM.  The mount has a letter; a file held open by its writer, then Tarnu
# by path, by the mount's letter and for all volumes, the server's disk
# image copied the moment Tarnu returns: the file must be there.  This
# proves no more than that the flush works end to end: the client sends
# its writes at once here and the export is "sync", so the control (no
# flush) keeps the file as well, which is reported, not failed.  (An
# "async" export loses the file with Tarnu too: its server answers a
# commit before its disk has the data, which no client can mend.)  Last,
# the server stopped while an all-volumes run waits on it.
#   network_volume.sh BUILD_DIR
set -uo pipefail
build=$1
tarnu=$build/app/tarnu
letters=$build/app/tarnu-letters
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/../../messages.sh"
load_modules loop ext4 nfsd nfs nfsv3

work=$(mktemp -d /tmp/network-XXXXXX)
cd "$work" || exit 1
ip link set lo up
mkdir -p /var/lib/nfs/v4recovery /run/rpcbind export mnt copy
touch /var/lib/nfs/etab /var/lib/nfs/rmtab
mount -t nfsd nfsd /proc/fs/nfsd
truncate -s 128M server.img
mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 server.img
server_disk=$(losetup -f --show server.img)
mount "$server_disk" export
sync -f export
rpcbind -w
exportfs -o rw,no_root_squash,no_subtree_check,fsid=1 "127.0.0.1:$work/export"
rpc.mountd
rpc.nfsd 2
mount -t nfs -o vers=3,nolock "127.0.0.1:$work/export" mnt || {
    echo "FAILED: the NFS export could not be mounted"
    exit 1
}
letter=$("$letters" | awk -v m="$work/mnt" '$2 == m { print $1 }')
[ -n "$letter" ] || failed "the NFS mount has no letter"

attempt=0
for way in control path letter all; do
    attempt=$((attempt + 1))
    head -c 200K /dev/urandom >"data-$attempt"
    exec 7>"mnt/held-$attempt"
    cat "data-$attempt" >&7
    status=0
    case "$way" in
    path) timeout 60 "$tarnu" "$work/mnt" >out; status=$? ;;
    letter) timeout 60 "$tarnu" "$letter" >out; status=$? ;;
    all) timeout 60 "$tarnu" >out; status=$? ;;
    esac
    cp --sparse=always server.img cut.img
    exec 7>&-
    copy_disk=$(losetup -f --show cut.img)
    intact=no
    if mount "$copy_disk" copy 2>/dev/null; then
        cmp -s "data-$attempt" "copy/held-$attempt" && intact=yes
        umount copy
    fi
    losetup -d "$copy_disk"
    rm -f cut.img
    echo "figure: NFS, $way: the held file on the server's disk: $intact, status $status"
    if [ "$way" = control ]; then
        :
    elif [ "$intact" != yes ] || [ "$status" != 0 ]; then
        failed "NFS, tarnu by $way: the file on the server's disk: $intact, status $status: $(cat out)"
    fi
done

# The server stopped with data dirty on the client: the all-volumes run
# waits in its first sync(2) (a hard mount retries for ever), and a log it
# writes to must already show how far it got.  The run, and the writer,
# are left waiting: neither can be stopped, and the VM's end takes them.
# The writer holds its file open to the end: its close would wait on the
# server, and so would this script's.
(
    exec 8>"$work/mnt/after-stop"
    touch "$work/writer-ready"
    until [ -e "$work/server-stopped" ]; do sleep 0.1; done
    head -c 64K /dev/urandom >&8
    exec sleep 3600
) &
until [ -e "$work/writer-ready" ]; do sleep 0.1; done
rpc.nfsd 0
touch "$work/server-stopped"
sleep 1
"$tarnu" >"$work/stopped.log" 2>&1 &
run=$!
sleep 4
log=$(cat "$work/stopped.log"; echo x)
log=${log%x}
if ! kill -0 "$run" 2>/dev/null; then
    failed "NFS server stopped: the all-volumes run ended: $log"
fi
case "$log" in
"$BANNER$ALL_VOLUMES"*) ;;
*) failed "NFS server stopped: after 4 s the log holds: $log" ;;
esac
case "$log" in
*" $letter "*) failed "NFS server stopped: $letter was reported: $log" ;;
*) echo "figure: NFS server stopped: after 4 s the run waits, its log holds the banner, the all-volumes line" \
    "and $(($(grep -c . <<<"$log") - 2)) volume lines before $letter's" ;;
esac
finish
