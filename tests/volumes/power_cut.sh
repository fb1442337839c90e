#!/bin/bash
# Power cuts: after Tarnu returns, the volume's device must hold every file
# as it was written.  A workload of new files, a directory tree, an
# overwrite in place, an append, a rename and a file still held open by its
# writer; then Tarnu by mount point, by a file on the volume, by block device
# and by drive letter; right after it returns the backing image is copied
# (what a power cut would leave), the copy is mounted (which recovers it),
# every file's SHA-256 compared and the filesystem's checker run read-only.
# Two controls: no flush at all must lose data, or the test proves nothing;
# a clean unmount shows what any flush can reach.  A run during which the
# device was written before Tarnu started (another process flushing) proves
# nothing either and is run again.
#   power_cut.sh TARNU FSTYPE      FSTYPE: ext4 xfs btrfs ntfs exfat overlay
. "$(dirname "$0")/lib.sh" "$@"
fstype=$2

case "$fstype" in
ext4 | overlay) tools=(mkfs.ext4 e2fsck) ;;
xfs) tools=(mkfs.xfs xfs_repair) ;;
btrfs) tools=(mkfs.btrfs btrfs) ;;
ntfs) tools=(mkntfs ntfs-3g ntfsfix) ;;
exfat) tools=(mkfs.exfat mount.exfat-fuse fsck.exfat) ;;
*) echo "unknown filesystem $fstype" >&2; exit 2 ;;
esac
for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null || skip "needs $tool"
done
case "$fstype" in
ntfs | exfat) [ -c /dev/fuse ] || skip "needs /dev/fuse" ;;
esac
kernel_fs=$fstype
case "$fstype" in ntfs | exfat) kernel_fs=fuseblk ;; esac
grep -qw "$kernel_fs" /proc/filesystems || modprobe "$kernel_fs" 2>/dev/null || skip "the kernel has no $kernel_fs"

# The letters taken before any of our volumes is mounted: ours come next,
# in the order they are mounted.
count_lettered
[ "$LETTERED" -lt 23 ] || skip "too few free drive letters"
volume_letter=$(letter_after "$LETTERED"):              # the volume itself
overlay_letter=$(letter_after $((LETTERED + 1))):       # the overlay on it

# make_fs IMAGE: a new filesystem of our type in IMAGE.
make_fs() {
    truncate -s 512M "$1"
    case "$fstype" in
    ext4 | overlay) mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$1" ;;
    xfs) mkfs.xfs -q -f "$1" ;;
    btrfs) mkfs.btrfs -q -f "$1" >/dev/null ;;
    ntfs) mkntfs -Q -F -q "$1" >/dev/null 2>&1 ;;
    exfat) mkfs.exfat "$1" >/dev/null ;;
    esac
}

# mount_fs DEVICE DIR [copy]: mounts DEVICE; a copy is a second instance of
# a filesystem whose original may still be known to the kernel.
mount_fs() {
    mkdir -p "$2"
    case "$fstype" in
    ext4 | overlay | btrfs) mount "$1" "$2" ;;
    xfs) mount -o "${3:+nouuid}" "$1" "$2" ;;
    ntfs) ntfs-3g "$1" "$2" ;;
    exfat) mount.exfat-fuse -o quiet "$1" "$2" >/dev/null 2>&1 ;;
    esac
}

# check_fs DEVICE: the filesystem's own checker, changing nothing.
check_fs() {
    case "$fstype" in
    ext4 | overlay) e2fsck -fn "$1" ;;
    xfs) xfs_repair -n "$1" ;;
    btrfs) btrfs check --readonly "$1" ;;
    ntfs) ntfsfix -n "$1" ;;
    exfat) fsck.exfat -n "$1" ;;
    esac
}

# The overlay: lower and upper layers on the volume, merged beside it.
mount_overlay() {
    mkdir -p "$2"
    mount -t overlay overlay -o "lowerdir=$1/lower,upperdir=$1/upper,workdir=$1/work" "$2"
}

# A fresh volume with a base state that reached the device for sure (a
# clean unmount): files to overwrite, append to and rename.  Leaves DEVICE,
# IMAGE, VOLUME (the filesystem's mount point) and FILES (where the
# workload writes: the volume, or the overlay on it).
prepare() {
    local run=$1
    IMAGE="$WORK/$run.img"
    VOLUME="$WORK/$run"
    make_fs "$IMAGE"
    DEVICE=$(losetup -f --show "$IMAGE")
    LOOP_DEVICES+=("$DEVICE")
    mount_fs "$DEVICE" "$VOLUME"
    local base=$VOLUME
    if [ "$fstype" = overlay ]; then
        mkdir "$VOLUME/lower" "$VOLUME/upper" "$VOLUME/work"
        base=$VOLUME/lower
    fi
    head -c 4M /dev/urandom >"$base/overwritten"
    head -c 1M /dev/urandom >"$base/appended"
    head -c 300K /dev/urandom >"$base/renamed-before"
    umount "$VOLUME"
    mount_fs "$DEVICE" "$VOLUME"
    FILES=$VOLUME
    if [ "$fstype" = overlay ]; then
        FILES="$WORK/$run.merged"
        mount_overlay "$VOLUME" "$FILES"
    fi
}

# The workload; leaves WRITER, the process that holds a file open.
workload() {
    local size
    for size in 4K 64K 1M 8M 24M; do
        head -c "$size" /dev/urandom >"$FILES/new-$size"
    done
    mkdir -p "$FILES/tree/a/b" "$FILES/tree/c"
    for i in 1 2 3 4 5; do
        head -c "$((i * 3))K" /dev/urandom >"$FILES/tree/a/b/file-$i"
        head -c "$((i * 5))K" /dev/urandom >"$FILES/tree/c/file-$i"
    done
    dd if=/dev/urandom of="$FILES/overwritten" bs=1M seek=1 count=1 conv=notrunc status=none
    head -c 256K /dev/urandom >>"$FILES/appended"
    mv "$FILES/renamed-before" "$FILES/renamed-after"
    # The writer keeps its one descriptor and never closes or duplicates it:
    # every close of a descriptor of the file, even of a copy (as a shell's
    # redirection makes), tells a FUSE daemon to write the file out, which
    # would hide what the flush does.  For the same reason its contents are
    # known without reading it.
    rm -f "$WORK/writer-ready"
    head -c 1536K /dev/urandom >"$WORK/payload"
    perl -e 'open(my $in, "<", $ARGV[0]) or die; local $/; my $data = <$in>; close($in);
             open(my $out, ">", $ARGV[1]) or die; syswrite($out, $data) == length($data) or die;
             open(my $ready, ">", $ARGV[2]) or die; close($ready); sleep 120' \
        "$WORK/payload" "$FILES/held-open.log" "$WORK/writer-ready" &
    WRITER=$!
    while [ ! -e "$WORK/writer-ready" ]; do sleep 0.01; done
    # What every file must hold, read back through the cache.
    (cd "$FILES" && find . -type f ! -name held-open.log | LC_ALL=C sort | xargs -d '\n' sha256sum) >"$WORK/expected"
    echo "$(sha256sum <"$WORK/payload" | cut -d' ' -f1)  ./held-open.log" >>"$WORK/expected"
}

stop_writer() {
    kill "$WRITER" 2>/dev/null || true
    wait "$WRITER" 2>/dev/null || true
}

# verify IMAGE_COPY: recovers the copy, compares every file, runs the
# checker; leaves INTACT (files matching), LOST (the others), RENAME (kept
# or undone) and CHECKER.
verify() {
    local copy_device copy_dir="$WORK/copy" files
    copy_device=$(losetup -f --show "$1")
    LOOP_DEVICES+=("$copy_device")
    mount_fs "$copy_device" "$copy_dir" copy || { fail "the copy does not mount"; INTACT=0; LOST=all; return; }
    files=$copy_dir
    if [ "$fstype" = overlay ]; then
        files="$WORK/copy.merged"
        mount_overlay "$copy_dir" "$files" || fail "the copy's overlay does not mount"
    fi
    local total
    total=$(wc -l <"$WORK/expected")
    # sha256sum lists each file that does not match; its status is not ours.
    LOST=$( (cd "$files" || exit; sha256sum --quiet -c "$WORK/expected" 2>/dev/null; true) | wc -l)
    INTACT=$((total - LOST))
    RENAME=kept
    [ -e "$files/renamed-before" ] && RENAME=undone
    [ "$fstype" = overlay ] && umount "$files"
    umount "$copy_dir"
    if check_fs "$copy_device" >"$WORK/checker.log" 2>&1; then
        CHECKER=clean
    else
        CHECKER="found errors"
    fi
    detach "$copy_device"
    rm -f "$1"
}

# Moves the volume into a mount namespace of its own, so that this one
# cannot see it; FILES then reaches it through the holder's root.  Leaves
# HOLDER.
move_elsewhere() {
    umount "$VOLUME"
    mount_elsewhere "$DEVICE" "$VOLUME"
    FILES=/proc/$HOLDER/root$VOLUME
}

copy_tarnu_for_users

methods=(none unmount mount-point file device letter)
# Block devices without CAP_SYS_ADMIN, and mounted where we cannot see them.
if [ "$fstype" = ext4 ] && can_run_as_user; then
    methods+=(device-as-user device-elsewhere device-elsewhere-as-user)
fi

for method in "${methods[@]}"; do
    for attempt in 1 2 3 4 5; do
        prepare "$fstype-$method-$attempt"
        HOLDER=""
        case "$method" in *elsewhere*) move_elsewhere ;; esac
        workload
        workload_end=$(sectors_written "$DEVICE")
        TARNU_RUNNER=()
        case "$method" in
        mount-point) target=$FILES ;;
        file) target=$FILES/new-8M ;;
        device | device-elsewhere) target=$DEVICE ;;
        *-as-user) target=$(user_device_node "$DEVICE"); TARNU_RUNNER=("${AS_USER[@]}") ;;
        letter) target=$volume_letter; [ "$fstype" = overlay ] && target=$overlay_letter ;;
        *) target="" ;;
        esac
        # The device's writes from the end of the workload up to the flush:
        # any write here is another process's, and the run is retried.
        flush_start=$(sectors_written "$DEVICE")
        case "$method" in
        none) ;;
        unmount)
            stop_writer
            [ "$fstype" = overlay ] && umount "$FILES"
            umount "$VOLUME"
            ;;
        *) TARNU=$USER_TARNU run_tarnu "$target" ;;
        esac
        cp --sparse=always "$IMAGE" "$WORK/power-cut.img"
        flush_end=$(sectors_written "$DEVICE")
        stop_writer
        if [ -n "$HOLDER" ]; then
            end_elsewhere
        fi
        umount "$FILES" 2>/dev/null || true
        umount "$VOLUME" 2>/dev/null || true
        detach "$DEVICE"
        rm -f "$IMAGE"
        if [ "$method" = device-elsewhere-as-user ]; then
            # Its filesystem cannot be reached without the right: the flush
            # must fail, saying so, and never claim success.
            expected="${BANNER}Can't sync volume $target."$'\n\tError code 0000000d\n'
            { [ "$RUN_STATUS" = 252 ] && [ "$RUN_OUT" = "$expected" ]; } ||
                fail "Tarnu $target ($method): status $RUN_STATUS, printed '$RUN_OUT'"
            figure "$fstype $method: $(printf '%s' "${RUN_OUT#"$BANNER"}" | tr '\n\t' '  ')(status $RUN_STATUS)"
            rm -f "$WORK/power-cut.img"
            continue 2
        fi
        if [ -n "$target" ]; then
            { [ "$RUN_STATUS" = 0 ] && [ "$RUN_OUT" = "$BANNER$(synced "$target")"$'\n' ]; } ||
                fail "Tarnu $target ($method): status $RUN_STATUS, printed '$RUN_OUT'"
        fi
        verify "$WORK/power-cut.img"
        written=$(((flush_end - flush_start) / MIB_SECTORS))
        disturbed=no
        [ "$flush_start" = "$workload_end" ] || disturbed=yes
        # A control that lost nothing may have been flushed by someone else.
        if [ "$method" = none ] && [ "$LOST" = 0 ] && [ "$RENAME" = kept ]; then
            disturbed=yes
        fi
        [ "$disturbed" = no ] && break
        echo "$method, attempt $attempt: the device was written by another process; again"
    done
    line="$fstype $method: $INTACT of $(wc -l <"$WORK/expected") files intact, rename $RENAME, checker $CHECKER"
    [ -n "$target" ] && line="$line, $written MiB written by the flush"
    [ "$attempt" -gt 1 ] && line="$line (attempt $attempt)"
    figure "$line"
    case "$method" in
    none)
        [ "$LOST" != 0 ] || [ "$RENAME" = undone ] || fail "$fstype: the control without a flush lost nothing, so nothing is proven"
        ;;
    *)
        [ "$disturbed" = no ] || fail "$fstype $method: every attempt was disturbed by other writes"
        [ "$LOST" = 0 ] || fail "$fstype $method: $LOST files lost or damaged"
        [ "$RENAME" = kept ] || fail "$fstype $method: the rename was undone"
        [ "$CHECKER" = clean ] || { fail "$fstype $method: the checker $CHECKER"; cat "$WORK/checker.log"; }
        ;;
    esac
done
finish
