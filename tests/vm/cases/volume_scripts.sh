#!/bin/bash
# In the VM: the real-volume tests of tests/volumes/ on Debian's kernel, so
# that a difference between kernels shows.
#   volume_scripts.sh BUILD_DIR SCRIPT[:ARGUMENT]...
set -uo pipefail
build=$1
shift
. "$(dirname "$0")/lib.sh"
for module in loop fuse ext4 btrfs xfs overlay exfat squashfs ntfs3; do
    load_modules "$module" 2>/dev/null || echo "no module $module"
done
for item in "$@"; do
    script=${item%%:*}
    argument=()
    [ "$item" = "$script" ] || argument=("${item#*:}")
    started=$(date +%s)
    TARNU_FIGURES=/tmp/figures "$(dirname "$0")/../../volumes/$script.sh" "$build/app/tarnu" "${argument[@]}" \
        >"/tmp/$script.log" 2>&1
    status=$?
    script=${item/:/.}
    if [ "$status" = 0 ] || [ "$status" = 77 ]; then
        echo "volumes.$script: status $status in $(($(date +%s) - started)) s"
    else
        failed "volumes.$script: status $status"
        cat "/tmp/$script.log"
    fi
done
[ -f /tmp/figures ] && sed 's/^/figure: /' /tmp/figures
finish
