#!/bin/bash
# Makes what the VM tests boot, once, under DIR (build/vm): Debian's own
# kernel (linux-image-amd64's current image, unpacked, never installed: the
# machine's kernel is left alone), its modules with their index, and an
# initramfs of busybox that loads the virtio and 9p modules and starts
# tests/vm/init.  Made again only when Debian's kernel changes.
#   tests/vm/prepare.sh DIR        (TARNU_VM_KERNEL=newest: see below)
set -euo pipefail
dir=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dir"

# TARNU_VM_KERNEL=newest: the newest of Debian's own kernels for this
# release (a later series than linux-image-amd64's, where it has one), for
# a second VM on the kernel that behaviour moves to.
if [ "${TARNU_VM_KERNEL:-}" = newest ]; then
    package=$(apt-cache search --names-only '^linux-image-[0-9][^ ]*-amd64$' 2>/dev/null | cut -d' ' -f1 |
        grep -v -e '-cloud-' -e '-rt-' -e '-dbg' | sort -V | tail -n 1)
else
    package=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -n 1)
fi
[ -n "$package" ] || { echo "no linux-image-amd64 in apt's lists (apt-get update?)" >&2; exit 1; }
# The stage's first line: which kernel the cases ran on, as behaviour moves
# between Debian's updates.
echo "VM kernel: $package ($(apt-cache policy "$package" 2>/dev/null | sed -n 's/^ *Candidate: //p'))"
if [ -f "$dir/ready" ] && [ "$(cat "$dir/ready")" = "$package $(sha256sum "$here/init" | cut -d' ' -f1)" ]; then
    exit 0
fi
rm -rf "$dir/kernel" "$dir/initramfs" "$dir/ready" "$dir"/*.deb
(cd "$dir" && apt-get download "$package" >/dev/null 2>&1) || {
    echo "apt-get download $package failed" >&2
    exit 1
}
dpkg-deb -x "$dir"/"$package"_*.deb "$dir/kernel"
rm -f "$dir"/*.deb
version=${package#linux-image-}
depmod -b "$dir/kernel" "$version"
cp "$dir/kernel/boot/vmlinuz-$version" "$dir/vmlinuz"
echo "$version" >"$dir/version"

# The modules that reach the host's root, in the order modules.dep needs:
# each one's dependencies before it.
modules_dir=$dir/kernel/lib/modules/$version
ordered=()
# Newer kernels' modules come compressed (NAME.ko.xz): the initramfs gets
# them plain, for busybox's insmod.
add_module() {
    local path deps dep
    path=$(find "$modules_dir/kernel" \( -name "$1.ko" -o -name "$1.ko.xz" -o -name "$1.ko.zst" \) -print -quit)
    [ -n "$path" ] || return 0  # built in
    path=${path#"$modules_dir/"}
    for dep in "${ordered[@]}"; do [ "$dep" = "$path" ] && return 0; done
    deps=$(awk -v m="$path:" '$1 == m { $1 = ""; print }' "$modules_dir/modules.dep")
    for dep in $deps; do
        dep=$(basename "$dep")
        add_module "${dep%%.ko*}"
    done
    ordered+=("$path")
}
for module in virtio_pci virtio_blk virtio_console 9pnet_virtio 9p; do
    add_module "$module"
done

root=$dir/initramfs
mkdir -p "$root/bin" "$root/modules" "$root/proc" "$root/sys" "$root/dev" "$root/host"
cp /bin/busybox "$root/bin/busybox"
for module in "${ordered[@]}"; do
    name=$(basename "$module")
    case $name in
    *.ko.xz) xz -dc "$modules_dir/$module" >"$root/modules/${name%.xz}" ;;
    *.ko.zst) zstd -qdc "$modules_dir/$module" >"$root/modules/${name%.zst}" ;;
    *) cp "$modules_dir/$module" "$root/modules/" ;;
    esac
    echo "${name%.ko*}.ko" >>"$root/modules/order"
done
cp "$here/init" "$root/init"
chmod 755 "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$dir/initrd.img"
echo "$package $(sha256sum "$here/init" | cut -d' ' -f1)" >"$dir/ready"

# KVM only where a guest really runs under it: a first boot, bounded (a
# KVM guest without the processor's support hangs after the loader).
echo tcg,thread=multi >"$dir/accel"
if [ -r /dev/kvm ] && [ -w /dev/kvm ]; then
    echo kvm >"$dir/accel"
    if TARNU_VM_TIMEOUT=30 "$here/run.sh" "$dir" "$here/cases/boots.sh" >/dev/null 2>&1; then
        echo "VM: KVM works"
    else
        echo tcg,thread=multi >"$dir/accel"
        echo "VM: KVM does not run a guest here; TCG"
    fi
fi
