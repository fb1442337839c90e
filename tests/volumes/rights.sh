#!/bin/bash
# Rights: an unprivileged user is refused what it may not open, with EACCES,
# and may still flush a filesystem it can read (syncfs needs no privilege).
. "$(dirname "$0")/lib.sh" "$@"

command -v setpriv >/dev/null || skip "needs setpriv"
id nobody >/dev/null 2>&1 || skip "no user nobody"

# A copy that nobody may run, whatever the build tree's permissions.
copy_tarnu_for_users
TARNU=$USER_TARNU

mkdir -m 700 "$WORK/private"
mkdir "$WORK/private/inner"
make_volume "$WORK/volume.img" 64 "$WORK/volume"
device=$VOLUME_DEVICE
chmod 600 "$device"

TARNU_RUNNER=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
expect 255 "$(open_failed "$WORK/private/inner" 0000000d)"$'\n' "$WORK/private/inner"
expect 255 "$(open_failed "$device" 0000000d)"$'\n' "$device"
expect 0 "$(synced /)"$'\n' /
expect 0 "$(synced "$WORK/volume")"$'\n' "$WORK/volume"
finish
