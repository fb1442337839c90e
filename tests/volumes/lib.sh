# Sourced by the volume tests: a private mount namespace, ext4 images on loop
# shellcheck shell=bash
# devices under a scratch directory, torn down however the test ends.
#   . lib.sh TARNU_PATH
# Without root, loop devices or mount namespaces the test reports itself
# skipped (status 77), never passed.  A test that measures a flush flushes
# only its own volumes before it measures: a global sync, from it or from
# anything else on the machine, would write the dirty data whose flush it
# measures, and its control catches that.  The all-volumes run calls
# sync(2): drive_letters, failed_filesystems, failing_device, faults,
# fuse_others and odd_targets (count_lettered here too) start it, never
# between the writes that a measurement makes and its check.
set -euo pipefail
# shellcheck source=tests/messages.sh
. "$(dirname "${BASH_SOURCE[0]}")/../messages.sh"

TARNU=$1
MIB_SECTORS=2048

skip() {
    echo "SKIPPED: $*"
    exit 77
}

if [ -z "${TARNU_IN_NAMESPACE:-}" ]; then
    [ "$(id -u)" -eq 0 ] || skip "needs root"
    for tool in losetup mkfs.ext4 unshare mount; do
        command -v "$tool" >/dev/null || skip "needs $tool"
    done
    [ -e /dev/loop-control ] || skip "no loop devices"
    unshare -m --propagation private true 2>/dev/null || skip "cannot make a mount namespace"
    export TARNU_IN_NAMESPACE=1
    exec unshare -m --propagation private bash "$0" "$@"
fi

WORK=$(mktemp -d /tmp/tarnu-volumes-XXXXXX)
chmod 755 "$WORK"
LOOP_DEVICES=()
FAILURES=0

cleanup() {
    set +e
    # Innermost mounts first.
    findmnt -rn -o TARGET | grep -F "$WORK" | sort -r | while read -r target; do
        umount -l "$(printf '%b' "$target")"
    done
    for device in "${LOOP_DEVICES[@]}"; do
        losetup -d "$device"
    done
    rm -rf "$WORK"
}
trap cleanup EXIT

# new_ext4 IMAGE SIZE_MIB: an ext4 filesystem in a new file.
new_ext4() {
    truncate -s "${2}M" "$1"
    mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$1"
}

# make_volume IMAGE SIZE_MIB MOUNT_POINT: an ext4 volume on a new loop device,
# whose name is left in VOLUME_DEVICE.
make_volume() {
    local image=$1 size=$2 mount_point=$3
    new_ext4 "$image" "$size"
    VOLUME_DEVICE=$(losetup -f --show "$image")
    LOOP_DEVICES+=("$VOLUME_DEVICE")
    mkdir -p "$mount_point"
    mount "$VOLUME_DEVICE" "$mount_point"
}

# detach DEVICE: detaches a loop device that we attached, which the clean-up
# then leaves alone (its number may by then belong to someone else's).
detach() {
    losetup -d "$1"
    local kept=() device
    for device in "${LOOP_DEVICES[@]}"; do
        [ "$device" = "$1" ] || kept+=("$device")
    done
    LOOP_DEVICES=("${kept[@]}")
}

# mount_elsewhere DEVICE DIR: mounts DEVICE on DIR in a mount namespace of
# its own, held by a sleeping process, so that this one cannot see it;
# leaves that process in HOLDER (its files are under /proc/$HOLDER/root).
mount_elsewhere() {
    rm -f "$WORK/holder-ready"
    # shellcheck disable=SC2016 # the inner shell expands its own arguments
    unshare -m --propagation private sh -c 'mount "$1" "$2" && : >"$3" && exec sleep 300' sh \
        "$1" "$2" "$WORK/holder-ready" &
    HOLDER=$!
    while [ ! -e "$WORK/holder-ready" ]; do sleep 0.01; done
}

# end_elsewhere: ends HOLDER, and with it the mount it holds.
end_elsewhere() {
    kill "$HOLDER"
    wait "$HOLDER" 2>/dev/null || true
}

# Sectors of 512 bytes written to a block device since it appeared.
sectors_written() {
    awk '{ print $7 }' "/sys/block/$(basename "$1")/stat"
}

# mib_written_since DEVICE SECTORS: whole MiB written to DEVICE since
# sectors_written gave SECTORS.
mib_written_since() {
    echo $((($(sectors_written "$1") - $2) / MIB_SECTORS))
}

# dirty FILE MIB: writes data that stays in the page cache (FILE must be new:
# ext4 starts writing a rewritten truncated file at once).
dirty() {
    head -c "$(($2 * 1024 * 1024))" /dev/zero >"$1"
}

fail() {
    echo "FAILED: $*"
    FAILURES=$((FAILURES + 1))
}

# Words put before Tarnu's path, such as setpriv and its options: AS_USER
# runs it as a user without rights (nobody, a disk group of its own).
TARNU_RUNNER=()
# shellcheck disable=SC2034 # used by the scripts that source this file
AS_USER=(setpriv --reuid=nobody --regid=nogroup --clear-groups)

# can_run_as_user: whether AS_USER works here.
can_run_as_user() {
    command -v setpriv >/dev/null && id nobody >/dev/null 2>&1
}

# copy_tarnu_for_users: a copy of Tarnu that the unprivileged user may run,
# left in USER_TARNU (the build tree may be closed to it).
copy_tarnu_for_users() {
    mkdir -m 755 "$WORK/bin"
    cp "$TARNU" "$WORK/bin/Tarnu"
    chmod 755 "$WORK/bin/Tarnu"
    # A foreign build's Tarnu is a wrapper that runs the program beside it
    # (PROGRAM.target) under the emulator.
    if [ -e "$TARNU.target" ]; then
        cp "$TARNU.target" "$WORK/bin/Tarnu.target"
        chmod 755 "$WORK/bin/Tarnu.target"
    fi
    # shellcheck disable=SC2034 # used by the scripts that source this file
    USER_TARNU=$WORK/bin/Tarnu
}

# user_device_node DEVICE: prints the path of a device node of our own for
# DEVICE, readable by the unprivileged user's group: the one under /dev is
# the machine's, and stays as it is.
user_device_node() {
    local node
    node="$WORK/node-$(basename "$1")"
    rm -f "$node"
    mknod "$node" b "$(stat -c '%Hr' "$1")" "$(stat -c '%Lr' "$1")"
    chgrp nogroup "$node"
    chmod 640 "$node"
    echo "$node"
}

# run_tarnu ARGS...: runs Tarnu with a deadline, leaving RUN_OUT and RUN_STATUS.
run_tarnu() {
    set +e
    RUN_OUT=$(timeout 60 "${TARNU_RUNNER[@]}" "$TARNU" "$@" 2>"$WORK/stderr"; echo "x$?")
    set -e
    RUN_STATUS=${RUN_OUT##*x}
    RUN_OUT=${RUN_OUT%x*}
    if [ "$RUN_STATUS" = 124 ]; then
        fail "Tarnu $* did not return within 60 seconds"
    fi
    if [ -s "$WORK/stderr" ]; then
        fail "Tarnu $* wrote to standard error: $(cat "$WORK/stderr")"
    fi
}

# expect STATUS OUTPUT ARGS...: the exact standard output after the banner.
expect() {
    local status=$1 output=$2
    shift 2
    run_tarnu "$@"
    [ "$RUN_STATUS" = "$status" ] || fail "Tarnu $*: status $RUN_STATUS, expected $status"
    [ "$RUN_OUT" = "$BANNER$output" ] || fail "Tarnu $*: printed '$RUN_OUT', expected '$BANNER$output'"
}


# flushes_device DEVICE MIB FILE ARGS...: dirties FILE with MIB MiB, runs
# Tarnu ARGS, and expects success and at least that much written to DEVICE;
# leaves the MiB written in 'written'.
flushes_device() {
    local device=$1 mib=$2 file=$3
    shift 3
    dirty "$file" "$mib"
    local before
    before=$(sectors_written "$device")
    expect 0 "$(synced "$1")"$'\n' "$@"
    written=$(mib_written_since "$device" "$before")
    echo "Tarnu $*: $written MiB written to $device"
    [ "$written" -ge "$mib" ] || fail "Tarnu $*: only $written MiB of $mib MiB reached $device"
}

# letter_after N: the drive letter that follows the first N from C: on.
LETTERS=ABCDEFGHIJKLMNOPQRSTUVWXYZ
letter_after() {
    printf '%s' "${LETTERS:$((2 + $1)):1}"
}

# count_lettered: sets LETTERED to how many volumes an all-volumes run
# flushes now, C: included, whether each flush works or not.
count_lettered() {
    run_tarnu
    # shellcheck disable=SC2034 # read by the scripts that source this file
    LETTERED=$(printf '%s' "$RUN_OUT" | grep -cE "^(Volume|Can't (open|sync) volume) [C-Z]:" || true)
}

# Appends a measured figure to the run's summary, when one is kept.
figure() {
    echo "$*"
    if [ -n "${TARNU_FIGURES:-}" ]; then
        echo "$(basename "$0" .sh): $*" >>"$TARNU_FIGURES"
    fi
}

finish() {
    if [ "$FAILURES" -ne 0 ]; then
        echo "$FAILURES check(s) failed"
        exit 1
    fi
    echo "all checks passed"
}

# Power cuts of volumes that stay mounted, for the cases in which Tarnu must
# reach a filesystem by some other way than its plain mount point.
#   cut_test MODE NAME WATCHED IMAGE FILES REL OFFSET [ARGS...]
# MODE: control (no flush: must lose data, or nothing is proven), intact
# (every file on the device, status 0, no failure printed) or refused (status
# 252, no success claimed).  Writes three new files into FILES (REL there
# inside the filesystem, which starts OFFSET bytes into IMAGE), runs Tarnu
# ARGS (none: the all-volumes run), copies IMAGE the moment it returns, and
# recovers the copy with e2fsck.  WATCHED is the device whose writes show
# another process flushing first: such an attempt proves nothing and is run
# again with new files.  CUT_AFTER_WRITE and CUT_AFTER_COPY name commands
# to run once the files are written and once the copy is taken.
CUT_ATTEMPT=0
CUT_AFTER_WRITE=:
CUT_AFTER_COPY=:
cut_test() {
    local mode=$1 name=$2 watched=$3 image=$4 files=$5 rel=$6 offset=$7
    shift 7
    local attempt size before start end disturbed written
    for attempt in 1 2 3 4; do
        CUT_ATTEMPT=$((CUT_ATTEMPT + 1))
        before=$(sectors_written "$watched")
        : >"$WORK/expected"
        for size in 1 4 16; do
            head -c "${size}M" /dev/urandom >"$files/cut-$CUT_ATTEMPT-$size"
            (cd "$files" && sha256sum "cut-$CUT_ATTEMPT-$size") >>"$WORK/expected"
        done
        $CUT_AFTER_WRITE
        start=$(sectors_written "$watched")
        if [ "$mode" != control ]; then
            run_tarnu "$@"
        fi
        cp --sparse=always "$image" "$WORK/cut.img"
        end=$(sectors_written "$watched")
        $CUT_AFTER_COPY
        written=$(((end - start) / MIB_SECTORS))
        recover_copy "$WORK/cut.img" "$rel" "$offset"
        disturbed=no
        # The files went in before 'start': a control that lost nothing was
        # flushed by someone else, and so were files whose data the device
        # had before the flush began.
        if [ "$mode" = control ] && [ "$INTACT" = 3 ]; then
            disturbed=yes
        fi
        if [ $(((start - before) / MIB_SECTORS)) -ge 16 ]; then
            disturbed=yes
        fi
        [ "$disturbed" = no ] && break
        echo "$name, attempt $attempt: written by another process; again"
    done
    local line="$name: $INTACT of 3 files intact, checker $CHECKER"
    [ "$mode" = control ] || line="$line, $written MiB written, status $RUN_STATUS"
    [ "$attempt" -gt 1 ] && line="$line (attempt $attempt)"
    figure "$line"
    case "$mode" in
    control) [ "$INTACT" != 3 ] || fail "$name: the control lost nothing, so nothing is proven" ;;
    intact)
        [ "$INTACT" = 3 ] || fail "$name: $((3 - INTACT)) of 3 files lost"
        [ "$CHECKER" = clean ] || fail "$name: the checker $CHECKER"
        [ "$RUN_STATUS" = 0 ] || fail "$name: status $RUN_STATUS: $RUN_OUT"
        case "$RUN_OUT" in *"Can't"*) fail "$name: a flush failed: $RUN_OUT" ;; esac
        ;;
    refused)
        [ "$RUN_STATUS" = 252 ] || fail "$name: status $RUN_STATUS, expected 252: $RUN_OUT"
        case "$RUN_OUT" in *"$(synced "$1")"*) fail "$name: success claimed: $RUN_OUT" ;; esac
        ;;
    esac
}

# recover_copy COPY REL OFFSET: mounts the ext4 filesystem OFFSET bytes into
# COPY (which replays its journal, as after a power cut), counts the files of
# $WORK/expected intact under REL, and runs e2fsck read-only; leaves INTACT
# and CHECKER.
recover_copy() {
    local copy=$1 rel=$2 offset=$3 device
    device=$(losetup -f --show -o "$offset" "$copy")
    LOOP_DEVICES+=("$device")
    mkdir -p "$WORK/copy"
    INTACT=0
    if mount "$device" "$WORK/copy"; then
        INTACT=$( (cd "$WORK/copy/$rel" 2>/dev/null && sha256sum -c "$WORK/expected" 2>/dev/null) | grep -c ': OK$' || true)
        umount "$WORK/copy"
    fi
    if e2fsck -fn "$device" >"$WORK/checker.log" 2>&1; then
        CHECKER=clean
    else
        CHECKER="found errors"
    fi
    detach "$device"
    rm -f "$copy"
}

# Timings for the benchmarks that share this file.
# elapsed_ms COMMAND...: runs COMMAND, its output discarded, and prints how
# many milliseconds it took.
elapsed_ms() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    echo $(((end - start) / 1000000))
}

# median NUMBER...: the middle one of an odd count.
median() {
    printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"
}
