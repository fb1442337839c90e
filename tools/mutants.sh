#!/bin/sh
# Mutants of the flush and eject decisions: each line below changes one decision in a
# copy of the tree, and the quick tests must then fail.  A mutant that
# survives is a decision that no quick test checks.  Not part of the test
# run (it builds the tree once a mutant); run it after changing the Linux
# flush code:  tools/mutants.sh [BUILD_DIR]   (TARNU_MUTANTS=TEXT: only
# the mutants whose line has TEXT)
# As root, each mutant must also be killed by the quick test programs run
# as another user.
set -eu
cd "$(dirname "$0")/.."
command -v python3 >/dev/null || { echo "tools/mutants.sh needs python3" >&2; exit 1; }
work=$(realpath -m "${1:-build/mutants}")
mkdir -p "$work"
rm -rf "$work/src"
mkdir "$work/src"
git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$work/src"
cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null

cmake --build "$work/build" >"$work/build.log" 2>&1
(cd "$work/build" && ctest -L quick >"$work/test.log" 2>&1) || {
    echo "The quick tests fail without a mutant: see $work/test.log" >&2
    exit 1
}

# FILE|WHAT|FROM|TO, FROM a text found once in FILE (\n for a line feed).
mutants='platform/linux/flush/open_mount.cpp|a path of PATH_MAX bytes opened at once|strlen(path) < PATH_MAX|strlen(path) <= PATH_MAX
platform/linux/flush/flush_target.cpp|every BLKFLSBUF error taken as EACCES|if (error == EACCES \|\| error == EPERM) {|if (error != 0) {
platform/linux/flush/flush_target.cpp|one device of the stack fewer flushed|at > 0; --at|at > 1; --at
platform/linux/flush/flush_target.cpp|every fsync error taken as success|if (error != EINVAL) {\n        return error;|if (error != EINVAL) {\n        return 0;
platform/linux/flush/device_stack.cpp|a name of 64 characters written past its row|length - 8 >= size|length - 8 > size
platform/linux/flush/loop_devices.cpp|a loop device on a file of the device'"'"'s filesystem left out| \|\| loop.filesystem == device;|;
platform/linux/flush/loop_devices.cpp|a read-only loop device taken as writable|*writable = error == 0 \&\& strcmp(text, "0") == 0;|*writable = error == 0;
platform/linux/flush/loop_devices.cpp|a loop device we cannot open left out|        *filesystem = status.device;|        ;
platform/linux/flush/kernel32_linux.cpp|a named device flushed without its stack|: FLUSH_STACK);|: 0);
platform/linux/flush/flush_target.cpp|the device left in its write cache|if (error == 0 \&\& system_fsync(fd) != 0) {|if (false) {
platform/linux/flush/flush_target.cpp|a filesystem an error turned read-only taken as flushed|        error = check_not_turned_read_only(index, fd);|        ;
platform/linux/flush/flush_target.cpp|an ext4 stopped by an error taken as flushed|return error != 0 ? error : check_ext4_not_stopped(index, device, fd, device_fd);|return error;
platform/linux/flush/flush_target.cpp|a device'"'"'s ext4 unchecked with no mount in reach|return error != 0 ? error : check_ext4_not_stopped(index, device, -1, fd);|return error;
platform/linux/flush/ext4_errors.cpp|errors=continue taken as stopping|    if (errors.errors_continue) {\n        return 0;|    if (false) {\n        return 0;
platform/linux/flush/ext4_errors.cpp|emergency_ro not heard|if (errors.emergency_ro) {|if (false) {
platform/linux/flush/ext4_errors.cpp|an error in the mount'"'"'s own second taken as before it|return errors.last_error >= since ? EROFS : 0;|return errors.last_error > since ? EROFS : 0;
platform/linux/flush/ext4_errors.cpp|no start but the mount'"'"'s|errors.mount_started != 0 ? errors.mount_started : errors.boot|errors.mount_started
platform/linux/flush/ext4_errors.cpp|the journal thread'"'"'s start read one field early|field < 22|field < 21
platform/linux/flush/device_nodes.cpp|the openat2-less look-up of a device node one character off|*node = system_openat(dev, path + 5, O_PATH);|*node = system_openat(dev, path + 6, O_PATH);
platform/linux/flush/device_mount.cpp|a mount that cannot be opened taken for no mount|        look->error = opened;\n        return true;|        return false;
platform/linux/flush/device_mount.cpp|a covered btrfs mount taken for the member'"'"'s without its source|if (by_source == 1 \&\& is_reach_failure(opened)) {|if (is_reach_failure(opened)) {
platform/linux/system/system_calls.cpp|no mount id without statx'"'"'s|} else if (!handle_mount_id(directory, path, flags, \&mount_id)) {|} else if (true) {
platform/linux/text/kernel_text.cpp|an escaped NUL taken into a name|            if (name[out] == '"'"'\0'"'"') {|            if (false) {
platform/linux/text/kernel_text.cpp|a device number with no digit taken|    if (!digit) {|    if (false) {
platform/linux/text/mount_table.cpp|a table that failed taken for one without the line|    if (error == 0 \&\& !*found) {|    if (error == 0 \&\& *found) {
platform/linux/flush/flush_target.cpp|the layer that failed not named|            snprintf(failure->device, sizeof failure->device, "%s", path);|            ;
app/eject/eject_run.cpp|--removable taking a fixed drive|disk) != 0 \|\| !disk_is_removable(run->paths.sysfs, disk)) {|disk) != 0) {
platform/linux/text/shown_name.cpp|a name that a shell would split left unquoted|if (!always \&\& !needs_quotes(name)) {|if (!always) {
platform/linux/flush/drive_letters.cpp|a letter past Z: shown when the table fails after it|count < MAX_LETTERED ? count + 1|count <= MAX_LETTERED ? count + 1
platform/linux/disk/disk_removable.cpp|a removable medium not heard|strcmp(text, "1") == 0) {|false) {
platform/linux/disk/disk_removable.cpp|a device that says fixed not heard|if (strcmp(text, "fixed") == 0) {|if (false) {
platform/linux/disk/disk_removable.cpp|a device that says removable not heard|if (strcmp(text, "removable") == 0) {|if (false) {
platform/linux/disk/disk_removable.cpp|the bus not looked at|    return hotplug_bus;\n}|    return false;\n}
platform/linux/disk/disk_removable.cpp|an eMMC taken for an SD card|strcmp(type, "SD") == 0|true
platform/linux/disk/disk_removable.cpp|a hub'"'"'s serial taken for a USB disk'"'"'s|                usb_device_seen = true;|                ;
platform/linux/disk/disk_removable.cpp|parallel ATA taken for SATA|? "sata" : "ata";|? "sata" : "sata";
platform/linux/disk/disk.cpp|an NVMe drive'"'"'s own serial passed over|    if (facts->serial[0] == '"'"'\0'"'"') {|    if (true) {
app/letters/listing.cpp|tarnu-letters'"'"' RM given as HOTPLUG|column == COLUMN_RM ? line.facts.removable : line.facts.hotplug|line.facts.hotplug
app/letters/listing.cpp|tarnu-letters --removable listing fixed drives|(!line.on_disk \|\| !disk_is_removable(run->mounts->sysfs_root, \&run->disk))|!line.on_disk
platform/linux/flush/drive_letters.cpp|a letter hidden by a mount above it not taken through its device| \|\| error == ENOENT \|\| error == ENOTDIR) {|) {
platform/linux/flush/drive_letters.cpp|another user'"'"'s FUSE letter opened|    if (is_others_fuse(volume)) {|    if (false) {
platform/linux/flush/drive_letters.cpp|a FUSE letter taken as ours by its real uid alone| \|\| volume.owner != system_geteuid());|);
platform/linux/flush/lettering.cpp|fuseblk taken for no FUSE|strcmp(fs_type, "fuseblk") == 0|false
platform/linux/text/mount_line.cpp|a user_id believed from options cut short|    if (!field_fits(options)) {|    if (false) {
platform/linux/text/mount_line.cpp|the first user_id taken, which a label may hold|        last = at;\n|        last = at;\n        break;\n
platform/linux/flush/device_mount.cpp|a device'"'"'s mount hidden by one above it taken as a failure|} else if (opened == ENOENT \|\| opened == ENOTDIR) {|} else if (false) {
platform/linux/flush/flush_target.cpp|FUSE without the sync first|            system_sync();|            ;
platform/linux/flush/flush_target.cpp|a failed probe taken as not held|    return true;\n}|    return false;\n}
platform/linux/flush/flush_target.cpp|an upper device'"'"'s failure lost|return first != 0 ? first : error;|return error;
platform/linux/flush/flush_target.cpp|EINVAL taken as success on any device|major(status.st_dev) == 0 ? 0 : error|major(status.st_dev) != 0 ? 0 : error
platform/linux/flush/device_nodes.cpp|a source that names another device opened|if (error == 0 \&\& found != device) {|if (false) {
platform/linux/flush/kernel32_linux.cpp|Z: without the filesystems past it|(more ? FLUSH_PAST_Z : 0)|0
platform/linux/flush/reasons.h|a reason of our own reported as it is|return reason \& 0xffff;|return reason;
platform/linux/text/sysfs_files.cpp|a listing that broke off taken for its end|*error = errno;|*error = 0;
platform/linux/disk/disk_name.cpp|a btrfs source believed without its filesystem id|    return btrfs_filesystem_member(sysfs_root, info.fsid, named, member);|*member = named;\n    return named != 0 ? 0 : ENODEV;
platform/linux/disk/disk_name.cpp|an emulator'"'"'s missing filesystem id taken as no btrfs|if (error == ENOSYS \&\& named != 0) {|if (false) {
platform/linux/disk/disk_name.cpp|an emulator'"'"'s source believed without sysfs|        if (error == 0 \&\& !is_member) {|        if (false) {
platform/linux/disk/disk_name.cpp|any filesystem type'"'"'s source looked at|mount->fs_type == nullptr \|\| strcmp(mount->fs_type, "btrfs") != 0 \|\| |
platform/linux/disk/disk_processes.cpp|tarnu-eject listed for what it inherited|        if (pid == own) {|        if (false) {
platform/linux/disk/disk_users.cpp|a process'"'"'s mount id not compared|(status->mount_id != 0 \&\& mounts->mounts[i].id == status->mount_id) \|\||false \|\|
platform/linux/disk/disk_users.cpp|a process'"'"'s filesystem number not compared|\|\|\n            mounts->mounts[i].device == status->device|\|\| false
platform/linux/flush/open_mount.cpp|a symbolic link on a mount point'"'"'s path followed|how.resolve = RESOLVE_NO_SYMLINKS_FLAG;|how.resolve = 0;
platform/linux/disk/disk_eject.cpp|a mount over the mount point unmounted|    if (error == 0 \&\& !same) {\n        error = MOUNT_COVERED;|    if (false) {\n        error = MOUNT_COVERED;
platform/linux/disk/disk_power.cpp|the SCSI stop not sent|        static_cast<void>(system_scsi_stop(fd));|        ;
platform/linux/disk/disk_power.cpp|the USB device removed before the disk left|if (error == 0 \&\& !disk_gone(sysfs_root, disk, wait_ms)) {|if (false) {
platform/linux/disk/disk_power.cpp|another LUN taken for the disk itself|if (strcmp(entry->d_name, disk->name) == 0 \|\||if (
platform/linux/text/shown_name.cpp|control characters printed as they are|return byte < 0x20 \|\| byte == 0x7f \|\| |return 
app/eject/eject_run.cpp|the 17th drive written past the list|    if (run->disk_count == MAX_DISKS) {|    if (run->disk_count == MAX_DISKS + 1) {
app/eject/eject_as_root.cpp|the claim'"'"'s refusal taken as busy no more|if (claimed == EBUSY) {|if (false) {
app/eject/eject_as_root.cpp|the other LUNs not claimed|status = claim_siblings(run, disk);|status = EJECT_OK;
app/eject/eject_as_root.cpp|the second flush left out|status = flush_disk(run, disk, " again");|status = EJECT_OK;
app/eject/eject_as_root.cpp|a power-off that failed taken as done|        return EJECT_POWER_OFF_FAILED;\n    }\n    eject_step("Powered off|        return EJECT_OK;\n    }\n    eject_step("Powered off
app/eject/eject_as_root.cpp|an unmount refused taken as busy|return reported_error(error) == EBUSY ? EJECT_BUSY : EJECT_UNMOUNT_FAILED;|return EJECT_BUSY;
app/eject/eject_as_root.cpp|a second flush that failed taken as done|status = flush_disk(run, disk, " again");|static_cast<void>(flush_disk(run, disk, " again"));
app/eject/eject_as_root.cpp|a disk mounted again let through|if (run->now.count != 0) {|if (false) {
app/eject/eject_as_root.cpp|another LUN'"'"'s power-off that failed let through|if (error != 0 \&\& error != ENOTSUP) {|if (false) {
app/eject/eject_as_user.cpp|a disk that udisks2 powered off but the kernel keeps taken as gone|if (!disk_gone(run->paths.sysfs, disk, run->paths.gone_wait_ms)) {|if (false) {
app/eject/eject_checks.cpp|the LVM hint naming the volume, not its group|const char* group = shown(run, 1, holder.group);|const char* group = shown(run, 1, holder.name);
app/eject/eject_as_root.cpp|a loop device detached by the unmount flushed again|if (status == EJECT_OK \&\& loop_detached(run, disk)) {|if (false) {
app/eject/eject_as_root.cpp|a loop device still attached taken as detached|\&backing) != 0 \&\&\n           errno == ENXIO;|\&backing) >= 0;
app/eject/eject_as_root.cpp|an unreadable mount table reported as a failed flush|    if (table != 0) {\n        return table_failure|    if (false) {\n        return table_failure
app/eject/eject_as_root.cpp|a flush that failed without /proc not asked about the table|    return table;\n}|    return 0;\n}
app/eject/eject_checks.cpp|an unreadable mount table taken as an unmount that failed|    return EJECT_CHECK_FAILED;\n}\n\nstatic int check_system_use|    return EJECT_UNMOUNT_FAILED;\n}\n\nstatic int check_system_use
app/eject/eject_as_user.cpp|the user route'"'"'s failed flush let through|    if (error != 0) {\n        eject_error("cannot flush|    if (false) {\n        eject_error("cannot flush
app/eject/eject_as_user.cpp|a covered mount a failed flush as a user|        if (error == MOUNT_COVERED) {|        if (false) {
app/eject/eject_as_user.cpp|a mount covered since the table was read let through as a user|if (status == EJECT_OK \&\& covered >= 0) {|if (false) {
app/eject/eject_checks.cpp|programs using the disk let through|    return EJECT_BUSY;\n}\n\n// Another|    return EJECT_OK;\n}\n\n// Another
app/eject/eject_checks.cpp|a mount inside let through|    if (!found) {\n        return EJECT_OK;\n    }\n    const char* raw|    if (true) {\n        return EJECT_OK;\n    }\n    const char* raw
app/eject/eject_checks.cpp|the system'"'"'s root let through|return EJECT_SYSTEM_ROOT;|return EJECT_OK;
app/eject/eject_checks.cpp|a swap area let through|return EJECT_SWAP;|return EJECT_OK;
app/eject/eject_checks.cpp|a holder let through|    return EJECT_HELD;|    return EJECT_OK;
app/eject/eject_checks.cpp|a fixed disk let through|!run->options.force \&\& !disk_is_removable|!run->options.force \&\& false \&\& !disk_is_removable
app/eject/eject_checks.cpp|--force not obeyed|!run->options.force \&\& !disk_is_removable|!disk_is_removable
app/eject/eject_checks.cpp|the processes unchecked when they cannot be listed|        return check_failure(run, "the processes", run->paths.proc, error);|        return EJECT_OK;
app/eject/eject_checks.cpp|loop devices over the disk not looked for|    if (error == 0 \&\& !found) {\n        error = find_disk_loop|    if (false) {\n        error = find_disk_loop
platform/linux/disk/disk_holders.cpp|a loop device over the whole disk left out|loop_is_built_on(loop, disk->device, disk->name) ? disk->name : nullptr|nullptr
platform/linux/disk/disk_holders.cpp|a loop device over a partition left out|            if (loop_is_built_on(loop, disk->partitions[p], disk->partition_names[p])) {|            if (false) {
app/eject/eject_checks.cpp|a loop device'"'"'s mount not named|    if (mounted \&\& line.mount_point != nullptr) {|    if (false) {
platform/linux/disk/disk_processes.cpp|an open device node of the disk not counted|    if (status.block_device \&\& disk_contains(look->disk, status.rdev)) {|    if (false) {
platform/linux/disk/disk_processes.cpp|tarnu-eject'"'"'s own descriptor counted|return look->self ? nullptr : OPEN_DEVICE;|return OPEN_DEVICE;
platform/linux/disk/disk_processes.cpp|any open block device counted|status.block_device \&\& disk_contains(look->disk, status.rdev)|status.block_device
app/eject/eject_checks.cpp|device openers told as filesystem users|    if (users->device_owners == users->count) {|    if (false) {
app/eject/eject_as_user.cpp|safe said without the power-off|if (status == EJECT_OK \&\& run->options.power_off) {\n        eject_step("It is safe|if (status == EJECT_OK) {\n        eject_step("It is safe
app/eject/eject_as_user.cpp|nothing mounted said to be flushed|if (mounts.count == 0) {\n        eject_step("Nothing|if (false) {\n        eject_step("Nothing
app/eject/eject_bus_failures.cpp|a refusal by polkit taken as another failure|if (strstr(name, "NotAuthorized") != nullptr) {|if (false) {
app/eject/eject_bus_failures.cpp|DeviceBusy taken as an unmount failure|return strstr(name, "DeviceBusy") != nullptr ? EJECT_BUSY : status;|return status;
app/eject/eject_common.cpp|the write'"'"'s own errno lost|output_error = errno != 0 ? errno : error;|output_error = EIO;
platform/linux/bus/dbus_read.cpp|a header field of an unknown type refused|            skip_value(in, \&signature, 0);|            in->bad = true;
platform/linux/bus/dbus_address.cpp|the bus address'"'"'s escapes kept|            c = static_cast<char>(high * 16 + low);\n            value += 2;|            value += 0;
platform/linux/bus/dbus_address.cpp|an address of another kind taken|        return false;\n    }\n    bool found = false;|        return true;\n    }\n    bool found = false;
platform/linux/flush/ext4_errors.cpp|an ext4 that takes a write judged by its clock still|if (errors.count == 0 \|\| probe_taken(errors.probe)) {|if (errors.count == 0) {
platform/linux/flush/ext4_errors.cpp|a refused write not heard|    if (probe_refused(errors.probe)) {|    if (false) {
platform/linux/flush/ext4_errors.cpp|a shut down ext4'"'"'s EIO not heard|return probe == EROFS \|\| probe == EIO;|return probe == EROFS;
platform/linux/flush/ext4_errors.cpp|the superblock'"'"'s time of the mount not used|    long long since = errors.super_mounted;|    long long since = 0;
platform/linux/flush/ext4_errors.cpp|a write asked of an ext4 without a journal|errors.emergency_ro \|\| !journaled ? PROBE_NOT_MADE|errors.emergency_ro ? PROBE_NOT_MADE
platform/linux/flush/ext4_errors.cpp|a write asked through a read-only mount|(mount.f_flag \& ST_RDONLY) != 0) {|false) {
platform/linux/flush/read_only.cpp|a filesystem read-only on every mount taken as turned|!look.read_only \|\| !look.writable_mount \|\||!look.read_only \|\|
platform/linux/flush/read_only.cpp|a FAT volume no longer in use taken as turned|return fat_still_in_use(index, table_device, device_fd) ? EROFS : 0;|return EROFS;
platform/linux/flush/read_only.cpp|an ext4 read-only beside a writable mount not asked for its errors|    if (look.ext4) {|    if (false) {
platform/linux/flush/superblock.cpp|FAT32'"'"'s mark read at FAT16'"'"'s place|boot[fat32 ? FAT32_STATE_AT : FAT16_STATE_AT]|boot[FAT16_STATE_AT]
platform/linux/flush/flush_target.cpp|an unreached filesystem'"'"'s superblock not looked at|        error = check_superblock_not_turned(index, index->table_path, device, fd, \&listed);|        error = check_superblock_not_turned(index, index->table_path, device, fd, \&listed) \& 0;
platform/linux/flush/flush_target.cpp|an overlay'"'"'s upper layer not flushed|return error == 0 \&\& overlay ? flush_overlay_upper(index, fd) : error;|return error;
platform/linux/flush/overlay_upper.cpp|an overlay'"'"'s upper directory followed through links|    if (open_directory_path(look.upper, \&node) != 0) {|    if (open_path(look.upper, \&node) != 0) {
platform/linux/flush/other_namespaces.cpp|a namespace taken as read when its table could not be|            if (error == 0) {\n                memcpy|            if (true) {\n                memcpy
platform/linux/flush/flush_target.cpp|other namespaces not read for a device with no mount here|    } else if (!has_holders \&\& device_is_held(fd)) {|    } else if (false) {'

# quick_as_user: the quick test programs as another user (nobody), for a
# run as root: a decision that only root's tests see survives there.
# True when one of them fails.
quick_as_user() {
    for program in "$work/build/tests/"*_test; do
        [ "$(basename "$program")" = native_test ] && continue
        setpriv --reuid=65534 --regid=65534 --clear-groups "$program" >/dev/null 2>&1 || return 0
    done
    return 1
}

survived=0
killed=0
IFS='
'
for mutant in $mutants; do
    # TARNU_MUTANTS=TEXT: only the mutants whose line has TEXT.
    case $mutant in *"${TARNU_MUTANTS:-}"*) ;; *) continue ;; esac
    file=${mutant%%|*}
    rest=${mutant#*|}
    what=${rest%%|*}
    rest=${rest#*|}
    python3 - "$work/src/$file" "$rest" <<'PYTHON'
import sys
path, change = sys.argv[1], sys.argv[2]
# The separator is the first | that no backslash escapes.
at = next(i for i, c in enumerate(change) if c == '|' and change[i - 1] != '\\')
def text(t):
    return t.replace('\\|', '|').replace('\\&', '&').replace('\\n', '\n')
before, after = text(change[:at]), text(change[at + 1:])
source = open(path).read()
if source.count(before) != 1:
    sys.exit(f"{path}: {before!r} found {source.count(before)} times")
open(path + '.orig', 'w').write(source)
open(path, 'w').write(source.replace(before, after))
PYTHON
    if ! cmake --build "$work/build" >"$work/build.log" 2>&1; then
        # A mutant that does not build proves nothing: the list needs mending.
        echo "UNBUILT   $what ($file): see $work/build.log"
        survived=$((survived + 1))
    elif (cd "$work/build" && ctest -L quick >"$work/test.log" 2>&1); then
        echo "SURVIVED  $what ($file)"
        survived=$((survived + 1))
    elif [ "$(id -u)" = 0 ] && ! quick_as_user; then
        echo "SURVIVED  $what ($file) as another user"
        survived=$((survived + 1))
    else
        echo "killed    $what ($file) by $(sed -n 's/^.*Test *#[0-9]*: \([^ ]*\) .*\*\*\*Failed.*/\1/p' "$work/test.log" | tr '\n' ' ')"
        killed=$((killed + 1))
    fi
    mv "$work/src/$file.orig" "$work/src/$file"
    touch "$work/src/$file"  # newer than the mutant's objects, so that it is rebuilt
done
echo "$killed killed, $survived survived"
[ "$survived" -eq 0 ]
