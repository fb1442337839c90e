#!/bin/bash
# The targeted flush: 256 MiB of fresh dirty file data on each of two ext4
# volumes on loop devices before every round, then either 'Tarnu A' (a path:
# volume A's mount point) or 'sync'; the median of three rounds.  Root only.
#   bench/targeted_flush.sh TARNU
. "$(dirname "$0")/../tests/volumes/lib.sh" "$@"

make_volume "$WORK/a.img" 1024 "$WORK/a"
make_volume "$WORK/b.img" 1024 "$WORK/b"

tarnu_ms=()
sync_ms=()
for round in 1 2 3; do
    for command in tarnu sync; do
        head -c 256M /dev/zero >"$WORK/a/$command.$round"
        head -c 256M /dev/zero >"$WORK/b/$command.$round"
        if [ "$command" = tarnu ]; then
            tarnu_ms+=("$(elapsed_ms "$TARNU" "$WORK/a")")
        else
            sync_ms+=("$(elapsed_ms sync)")
        fi
        rm "$WORK/a/$command.$round" "$WORK/b/$command.$round"
        sync
    done
done

tarnu_median=$(median "${tarnu_ms[@]}")
sync_median=$(median "${sync_ms[@]}")
echo "Targeted flush, 256 MiB dirty on each of two loop volumes (median of 3):"
echo "  Tarnu A: $tarnu_median ms (rounds: ${tarnu_ms[*]})"
echo "  sync:    $sync_median ms (rounds: ${sync_ms[*]})"
awk -v a="$tarnu_median" -v b="$sync_median" 'BEGIN { printf "  ratio:   %.2f\n", a / b }'
