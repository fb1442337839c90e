# Sourced by the volume tests: a private mount namespace, ext4 images on loop
# shellcheck shell=bash
# devices under a scratch directory, torn down however the test ends.
#   . lib.sh TARNU_PATH
# Without root, loop devices or mount namespaces the test reports itself
# skipped (status 77), never passed.  The tests flush only their own volumes
# (sync -f): a global sync, from them or from anything else on the machine,
# would write the dirty data whose flush they measure.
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

# make_volume IMAGE SIZE_MIB MOUNT_POINT: an ext4 volume on a new loop device,
# whose name is left in VOLUME_DEVICE.
make_volume() {
    local image=$1 size=$2 mount_point=$3
    truncate -s "${size}M" "$image"
    mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$image"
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

# Words put before Tarnu's path, such as setpriv and its options.
TARNU_RUNNER=()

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
