#!/bin/bash
# Tarnu against a large mount table, in a private mount namespace: 10,000
# mounts (half tmpfs, half bind mounts of a directory on the root) ahead of
# 23 ext4 volumes on loop devices, so that every drive letter lies behind
# the whole table; the device flushed is the volume mounted last.  Against
# sync, sync -f and cat /proc/self/mountinfo (what generating the table
# costs the kernel), then the same commands with a table of 10 mounts.
#   bench/mount_scale.sh TARNU [MOUNTS]      (root; MOUNTS defaults to 10000)
set -euo pipefail
tarnu=$(realpath "$1")
mounts=${2:-10000}
if [ -z "${TARNU_SCALE_IN_NAMESPACE:-}" ]; then
    [ "$(id -u)" -eq 0 ] || { echo "mount_scale: needs root"; exit 0; }
    export TARNU_SCALE_IN_NAMESPACE=1
    exec unshare -m --propagation private bash "$0" "$@"
fi

work=$(mktemp -d /tmp/tarnu-scale-XXXXXX)
devices=()
cleanup() {
    set +e
    # The mounts lie on a tmpfs of their own: detaching it detaches them all.
    umount -l "$work/mounts" 2>/dev/null
    for i in "${!devices[@]}"; do umount -l "$work/v$i" 2>/dev/null; done
    for device in "${devices[@]}"; do losetup -d "$device"; done
    rm -rf "$work"
}
trap cleanup EXIT

# Makes the table hold 'count' more mounts (and the tmpfs they lie on).
fill_table() {
    local count=$1 i
    mkdir -p "$work/mounts" "$work/bound"
    mount -t tmpfs tmpfs "$work/mounts"
    for ((i = 0; i < count / 2; i++)); do
        mkdir "$work/mounts/t$i" "$work/mounts/b$i"
        mount -t tmpfs -o size=4k tmpfs "$work/mounts/t$i"
        mount --bind "$work/bound" "$work/mounts/b$i"
    done
}

add_volumes() {
    local i
    for ((i = 0; i < 23; i++)); do
        truncate -s 16M "$work/v$i.img"
        mkfs.ext4 -q -F "$work/v$i.img"
        devices+=("$(losetup -f --show "$work/v$i.img")")
        mkdir -p "$work/v$i"
        mount "${devices[-1]}" "$work/v$i"
    done
}

median_ms() {
    hyperfine -N --style none --warmup 3 --runs 20 --export-json "$work/h.json" "$@" >/dev/null 2>&1
    sed -n 's/.*"median": \([0-9.e-]*\),*/\1/p' "$work/h.json" | head -n 1 | awk '{ printf "%.2f", $1 * 1000 }'
}
# System calls other than read, and the reads themselves.
calls() {
    strace -f -qq -o "$work/s.out" "$@" >/dev/null
    echo "$(grep -cv '^[0-9]* *read(' "$work/s.out") + $(grep -c '^[0-9]* *read(' "$work/s.out") reads"
}

report() {
    local label=$1 last=${devices[-1]}
    echo "$label: $(wc -l </proc/self/mountinfo) lines in the mount table"
    printf '| %-30s | %10s | %-22s |\n' command "median ms" "system calls"
    printf '|%s|%s|%s|\n' "--------------------------------" "-----------:" "------------------------"
    local name
    for name in "Tarnu" "Tarnu D:" "Tarnu $last" "sync" "sync -f /" "cat /proc/self/mountinfo"; do
        local -a command
        read -r -a command <<<"$name"
        [ "${command[0]}" = Tarnu ] && command[0]=$tarnu
        printf '| %-30s | %10s | %-22s |\n' "$name" "$(median_ms "${command[*]}")" "$(calls "${command[@]}")"
    done
    echo
}

add_volumes
report "small table"
for ((i = 0; i < 23; i++)); do umount "$work/v$i"; done
fill_table "$mounts"
for ((i = 0; i < 23; i++)); do mount "${devices[$i]}" "$work/v$i"; done
report "large table"

# The goal: the all-volumes run at most as long as sync and one read of the
# table, measured together in one hyperfine run.
hyperfine -N --style none --warmup 3 --runs 30 --export-json "$work/goal.json" "$tarnu" \
    "sh -c 'sync; cat /proc/self/mountinfo >/dev/null'" >/dev/null 2>&1
read -r tarnu_ms together_ms < <(sed -n 's/.*"median": \([0-9.e-]*\),*/\1/p' "$work/goal.json" |
    awk '{ printf "%.2f ", $1 * 1000 } END { print "" }')
echo "Tarnu (all volumes) $tarnu_ms ms, sync and cat of the table together $together_ms ms"
if awk -v a="$tarnu_ms" -v b="$together_ms" 'BEGIN { exit !(a <= b) }'; then
    echo "goal met:    the all-volumes run at $mounts mounts within sync plus one read of the table"
else
    echo "goal missed: the all-volumes run at $mounts mounts within sync plus one read of the table"
    exit 1
fi
