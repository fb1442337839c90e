#!/bin/bash
# The all-volumes run with dirty data everywhere: K ext4 volumes on loop
# devices, 32 MiB of fresh dirty file data on each before every round, then
# 'Tarnu' (all volumes) or 'sync', in turn; the median of 15 rounds, for
# K = 8 and K = 23.  Goal: Tarnu at most 1.1x sync.  Root only; exits 1 when
# the goal is missed.
#   bench/dirty_volumes.sh TARNU
. "$(dirname "$0")/../tests/volumes/lib.sh" "$@"

status=0
mounted=0
for volumes in 8 23; do
    while [ "$mounted" -lt "$volumes" ]; do
        make_volume "$WORK/v$mounted.img" 256 "$WORK/v$mounted"
        mounted=$((mounted + 1))
    done
    sync
    tarnu_ms=()
    sync_ms=()
    for round in $(seq 15); do
        for command in tarnu sync; do
            for ((i = 0; i < volumes; i++)); do
                head -c 32M /dev/zero >"$WORK/v$i/$command.$round"
            done
            if [ "$command" = tarnu ]; then
                tarnu_ms+=("$(elapsed_ms "$TARNU")")
            else
                sync_ms+=("$(elapsed_ms sync)")
            fi
            for ((i = 0; i < volumes; i++)); do
                rm "$WORK/v$i/$command.$round"
            done
            sync
        done
    done
    tarnu_median=$(median "${tarnu_ms[@]}")
    sync_median=$(median "${sync_ms[@]}")
    echo "All volumes, 32 MiB dirty on each of $volumes loop volumes (median of 15):"
    echo "  Tarnu: $tarnu_median ms (rounds: ${tarnu_ms[*]})"
    echo "  sync:  $sync_median ms (rounds: ${sync_ms[*]})"
    ratio=$(awk -v a="$tarnu_median" -v b="$sync_median" 'BEGIN { printf "%.2f", a / b }')
    if awk -v r="$ratio" 'BEGIN { exit !(r <= 1.1) }'; then
        echo "  goal met:    ${ratio}x sync (at most 1.1x)"
    else
        echo "  goal missed: ${ratio}x sync (at most 1.1x)"
        status=1
    fi
done
exit "$status"
