#!/bin/bash
# A FUSE view of another filesystem (bindfs here; mergerfs and the like work
# the same way) keeps what is written through it in the cache of the
# filesystem it shows, which Tarnu cannot name: by the view's path and by
# its letter, the data must still reach the volume underneath.  And with
# the daemon stopped, a run that waits on the view has already written the
# banner and every line before it to its log.
. "$(dirname "$0")/lib.sh" "$@"
command -v bindfs >/dev/null || skip "needs bindfs"
[ -c /dev/fuse ] || skip "needs /dev/fuse"

count_lettered
[ "$LETTERED" -lt 22 ] || skip "too few free drive letters"
view_letter=$(letter_after $((LETTERED + 1))):  # the volume's letter comes first

make_volume "$WORK/volume.img" 512 "$WORK/volume"
device=$VOLUME_DEVICE
mkdir "$WORK/view"
sync -f "$WORK/volume"
bindfs --no-allow-other "$WORK/volume" "$WORK/view"
count_lettered
[ "$LETTERED" -ge 2 ] || fail "the view has no letter"

cut_test control "bindfs view, no flush" "$device" "$WORK/volume.img" "$WORK/view" . 0
cut_test intact "bindfs view, by its path" "$device" "$WORK/volume.img" "$WORK/view" . 0 "$WORK/view"
[ "$RUN_OUT" = "$BANNER$(synced "$WORK/view")"$'\n' ] || fail "Tarnu $WORK/view printed '$RUN_OUT'"
cut_test intact "bindfs view, by its letter $view_letter" "$device" "$WORK/volume.img" "$WORK/view" . 0 \
    "$view_letter"
[ "$RUN_OUT" = "$BANNER$(synced "$view_letter")"$'\n' ] || fail "Tarnu $view_letter printed '$RUN_OUT'"

# A stopped daemon: the flush waits for it, and the log already holds what
# came before.  Output goes to a file, which the C library buffers fully
# unless told otherwise.
daemon=$(pgrep -n -f "bindfs --no-allow-other $WORK/volume")
[ -n "$daemon" ] || fail "no bindfs daemon found"
head -c 1M /dev/urandom >"$WORK/view/while-stopped"
for args in "$WORK/view" "/ $WORK/view"; do
    kill -STOP "$daemon"
    # shellcheck disable=SC2086 # one word an argument
    timeout 60 "$TARNU" $args >"$WORK/log" 2>&1 &
    run=$!
    sleep 3
    stuck_log=$(cat "$WORK/log")
    alive=no
    kill -0 "$run" 2>/dev/null && alive=yes
    kill -CONT "$daemon"
    wait "$run" || true
    [ "$alive" = yes ] || echo "note: Tarnu $args did not wait for the stopped daemon"
    case "$stuck_log" in
    "${BANNER%$'\n'}"*) ;;
    *) fail "Tarnu $args, daemon stopped: the log holds '$stuck_log', not the banner" ;;
    esac
    full_log=$(cat "$WORK/log")
    case "$full_log" in
    "$stuck_log"*) ;;
    *) fail "Tarnu $args: the log while stuck, '$stuck_log', is no beginning of the whole '$full_log'" ;;
    esac
    figure "daemon stopped, Tarnu $args: after 3 s the log held $(printf '%s\n' "$stuck_log" | wc -l) line(s)," \
        "waiting: $alive: $(printf '%s' "$stuck_log" | tr '\n\t' '| ')"
done
umount "$WORK/view"
finish
