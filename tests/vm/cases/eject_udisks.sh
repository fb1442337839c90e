#!/bin/bash
# In the VM: tarnu-eject run as a user (nobody) goes through udisks2 on
# the system bus, with dbus-daemon, polkitd, udevd and udisksd started
# here and a polkit rule that lets nobody manage drives.  The stick (vfat
# and ext4, mounted by root) must end as root's eject leaves it: no mount,
# gone from sysfs, every file on the host's image, both filesystems clean.
# The controls: the same user without the rule is refused, status 11,
# nothing unmounted; and with no bus, status 11 and a clear line.
#   eject_udisks.sh BUILD_DIR STICK_DIR   (run.sh with TARNU_VM_STICKS=2)
set -uo pipefail
build=$1
sticks=$2
eject=$build/app/tarnu-eject
. "$(dirname "$0")/lib.sh"
load_modules loop xhci_pci usb_storage sd_mod vfat nls_cp437 nls_iso8859-1 nls_ascii ext4
for tool in /usr/libexec/udisks2/udisksd /usr/lib/polkit-1/polkitd /lib/systemd/systemd-udevd; do
    [ -x "$tool" ] || { echo "SKIPPED: needs $tool (udisks2, polkitd, udev)"; exit 77; }
done
wait_for_sticks 2

# The services a desktop has.  The root is read-only: the rule goes on a
# memory filesystem over polkit's folder.
mount -t tmpfs rules /etc/polkit-1/rules.d
cat >/etc/polkit-1/rules.d/50-tarnu-test.rules <<'RULE'
polkit.addRule(function(action, subject) {
    if (action.id.indexOf("org.freedesktop.udisks2.") == 0 && subject.user == "nobody") {
        return polkit.Result.YES;
    }
});
RULE
mkdir -p /run/dbus /run/udev /var/lib/dbus
# The bus wants a machine id; a fresh container may have none (/var/lib is
# a memory filesystem here).
[ -s /etc/machine-id ] || dbus-uuidgen --ensure=/var/lib/dbus/machine-id
# The VM runs its cases in a chroot, where udev's tools would do nothing.
export SYSTEMD_IGNORE_CHROOT=1
dbus-daemon --system --fork || { failed "dbus-daemon did not start"; finish; }
/usr/lib/polkit-1/polkitd --no-debug >/tmp/polkitd.log 2>&1 &
/lib/systemd/systemd-udevd --daemon >/dev/null 2>&1
udevadm trigger --action=add >/dev/null 2>&1
udevadm settle --timeout=30
/usr/libexec/udisks2/udisksd --no-debug >/tmp/udisksd.log 2>&1 &
for _ in $(seq 300); do
    dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.ListNames 2>/dev/null | grep -q '"org.freedesktop.UDisks2"' && break
    sleep 0.1
done

work=$(mktemp -d /tmp/udisks-XXXXXX)
chmod 755 "$work"
as_user() {
    setpriv --reuid=65534 --regid=65534 --clear-groups "$@"
}
prepare() {
    DEVICE=$(stick_device "$1")
    [ -n "$DEVICE" ] || { failed "no stick $1"; return 1; }
    printf 'label: dos\n,24M,c\n,,83\n' | sfdisk -q "$DEVICE" || return 1
    udevadm settle --timeout=30
    make_filesystem vfat "${DEVICE}1" && make_filesystem ext4 "${DEVICE}2" || return 1
    udevadm settle --timeout=30
    : >"$work/expected$1"
    for fs in vfat ext4; do
        mkdir -p "$work/$fs$1"
        mount_filesystem "$fs" "${DEVICE}$([ "$fs" = vfat ] && echo 1 || echo 2)" "$work/$fs$1" || return 1
        for size in 1 2 3; do
            head -c "${size}M" /dev/urandom >"$work/$fs$1/file-$size"
            (cd "$work" && sha256sum "$fs$1/file-$size") >>"$work/expected$1"
        done
    done
}
mounted() {
    grep -c " $work/[a-z0-9]*$1 " /proc/self/mountinfo
}

if prepare 0; then
    started=$(date +%s%N)
    out=$(as_user timeout 120 "$eject" "$work/vfat0" 2>&1)
    status=$?
    echo "figure: tarnu-eject as nobody through udisks2, 12 MiB written: $((($(date +%s%N) - started) / 1000000)) ms"
    printf '  %s\n' "${out//$'\n'/$'\n'  }"
    [ "$status" = 0 ] || failed "tarnu-eject as nobody: status $status"
    grep -q "^It is safe to remove $DEVICE (QEMU QEMU HARDDISK, " <<<"$out" || failed "no 'safe to remove'"
    [ "$(mounted 0)" = 0 ] || failed "a mount of the stick is left"
    [ -e "/sys/block/$(basename "$DEVICE")" ] && failed "$DEVICE is still in sysfs"
    cp "$sticks/stick0.img" "$work/copy.img"
    copy=$(losetup -f --show -P "$work/copy.img")
    udevadm settle --timeout=30
    dirty=""
    [ $(($(od -An -tu1 -j65 -N1 "${copy}p1") & 1)) = 1 ] && dirty="$dirty vfat"
    dumpe2fs -h "${copy}p2" 2>/dev/null | grep -q '^Filesystem features:.*needs_recovery' && dirty="$dirty ext4"
    mkdir -p "$work/copied/vfat0" "$work/copied/ext40"
    intact=0
    mount -o ro -t vfat "${copy}p1" "$work/copied/vfat0" && mount -o ro,noload -t ext4 "${copy}p2" "$work/copied/ext40" &&
        intact=$( (cd "$work/copied" && sha256sum -c "$work/expected0" 2>/dev/null) | grep -c ': OK$')
    umount "$work/copied/vfat0" "$work/copied/ext40" 2>/dev/null
    checked="$(check_filesystem vfat "${copy}p1") $(check_filesystem ext4 "${copy}p2")"
    losetup -d "$copy"
    echo "figure: stick ejected through udisks2 as nobody: $intact/6 files, dirty[${dirty# }], checkers: $checked"
    if ! { [ "$intact" = 6 ] && [ -z "$dirty" ] && [ "$checked" = "clean clean" ]; }; then
        failed "the image after udisks2's eject"
    fi
else
    failed "stick 0 could not be prepared"
fi

# Without the power-off, which alone claims the drive, nothing is said to
# be safe: a copy of the mounts in another mount namespace still writes.
if prepare 1; then
    unshare -m --propagation private sleep 120 &
    other=$!
    sleep 0.5
    out=$(as_user timeout 120 "$eject" --no-power-off "$work/vfat1" 2>&1)
    status=$?
    printf '  %s\n' "${out//$'\n'/$'\n'  }"
    [ "$status" = 0 ] || failed "--no-power-off as nobody: status $status"
    grep -qx "The filesystems of $DEVICE are unmounted; it is not powered off." <<<"$out" ||
        failed "--no-power-off as nobody did not say what it did: $out"
    grep -q "safe to remove" <<<"$out" && failed "--no-power-off as nobody said safe"
    echo "figure: --no-power-off as nobody, mounted in another namespace too: status $status, no 'safe'"
    kill "$other"
    wait "$other" 2>/dev/null
else
    failed "stick 1 could not be prepared"
fi

# The controls: refused by polkit without the rule; no bus at all.
if prepare 1; then
    rm /etc/polkit-1/rules.d/50-tarnu-test.rules
    sleep 1  # polkitd reads its rules again when they change
    out=$(as_user timeout 120 "$eject" "$work/vfat1" 2>&1)
    status=$?
    printf '  %s\n' "${out//$'\n'/$'\n'  }"
    if ! { [ "$status" = 11 ] && grep -q "udisks2 refused to unmount" <<<"$out"; }; then
        failed "without the rule: status $status"
    fi
    [ "$(mounted 1)" = 2 ] || failed "without the rule a mount went away"
    out=$(DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/nobus as_user timeout 60 "$eject" "$work/vfat1" 2>&1)
    status=$?
    printf '  %s\n' "${out//$'\n'/$'\n'  }"
    if ! { [ "$status" = 11 ] && grep -q "udisks2 is not available" <<<"$out"; }; then
        failed "with no bus: status $status"
    fi
    [ "$(mounted 1)" = 2 ] || failed "with no bus a mount went away"
    # The usual chain on the same stick with the same files, for comparison.
    umount "$work/vfat1" "$work/ext41"
    prepare 1 >/dev/null
    started=$(date +%s%N)
    sync && umount "$work/ext41" "$work/vfat1" && udisksctl power-off -b "$DEVICE" --no-user-interaction
    status=$?
    echo "figure: sync; umount; udisksctl power-off, 12 MiB written: $((($(date +%s%N) - started) / 1000000)) ms, status $status"
else
    failed "stick 1 could not be prepared"
fi
finish
