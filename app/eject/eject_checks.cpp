// What stops an ejection, and the lines that say so: the same whether root
// ejects through the kernel or a user through udisks2.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "app/eject/eject_run.h"
#include "platform/linux/disk/disk_users.h"
#include "platform/linux/system/system_calls.h"

// A check that could not be made stops the run: what it would have found
// is not known.
static int check_failure(EjectRun* run, const char* what, const char* path, int error)
{
    eject_error("cannot check %s: %s: %s", what, quoted(run, 0, path), strerror(error));
    return EJECT_CHECK_FAILED;
}

// Both routes stop through this when the mount table cannot be read, so a caller can return its
// result directly; it counts as a check that could not be made, not as a failed flush.
int table_failure(EjectRun* run, int error)
{
    eject_error("cannot read the mount table %s: %s", run->paths.table, strerror(error));
    return EJECT_CHECK_FAILED;
}

// Needs run->disk_mounts filled for this disk beforehand. The root is looked for first, so a disk
// with both the root and a swap area in use stops with EJECT_SYSTEM_ROOT.
static int check_system_use(EjectRun* run, const Disk* disk)
{
    PathStatus root;
    if (system_path_status("/", &root) != 0) {
        return check_failure(run, "the system's root", "/", errno);
    }
    if (disk_mounts_have(&run->disk_mounts, &root)) {
        eject_error("/dev/%s holds the system's root filesystem; it is not ejected", disk->name);
        return EJECT_SYSTEM_ROOT;
    }
    char swap[4096];
    bool found = false;
    const int error = find_disk_swap(run->paths.swaps, disk, &run->disk_mounts, swap, sizeof swap, &found);
    if (error != 0) {
        return check_failure(run, "the swap areas", run->paths.swaps, error);
    }
    if (found) {
        const char* name = shown(run, 0, swap);
        eject_error("%s on /dev/%s is in use as swap; 'swapoff %s' stops that", name, disk->name, name);
        return EJECT_SWAP;
    }
    return EJECT_OK;
}

// The test tell_loop hands to mount_table_find. The context is cast unchecked, so it must point to
// a dev_t.
static bool mounts_device(const MountLine* line, void* context)
{
    return line->device == *static_cast<const dev_t*>(context);
}

// A loop device keeps the drive in use once the drive's own filesystems
// are unmounted: its filesystem has to go first, then the loop device.
// 0 once it is told, or the mount table's errno value.
static int tell_loop(EjectRun* run, const DiskHolder* holder)
{
    dev_t device = holder->number;
    MountLine line;
    bool mounted = false;
    const int error =
        mount_table_find(&run->table, run->paths.table, mounts_device, &device, &line, &mounted);
    if (error != 0) {
        return error;
    }
    const char* name = shown(run, 0, holder->device);
    // A mounted loop device needs two commands in this order, umount and then losetup -d. With no
    // mount, or no mount point to name, the line gives losetup alone.
    if (mounted && line.mount_point != nullptr) {
        eject_error(
            "/dev/%s holds the loop device /dev/%s, mounted on %s; 'umount /dev/%s' and "
            "'losetup -d /dev/%s' take it down",
            holder->held, name, quoted(run, 1, line.mount_point), name, name);
    } else {
        eject_error("/dev/%s holds the loop device /dev/%s; 'losetup -d /dev/%s' detaches it", holder->held,
                    name, name);
    }
    // This 0 means only that the line is written; check_holders still ends with EJECT_HELD.
    return 0;
}

static int check_holders(EjectRun* run, const Disk* disk)
{
    DiskHolder holder;
    bool found = false;
    int error = find_disk_holder(run->paths.sysfs, disk, &holder, &found);
    // Loop devices are searched for only when the first search worked and found nothing. If either
    // search fails, its error reaches the test below, so a failure is not taken for a free disk.
    if (error == 0 && !found) {
        error = find_disk_loop(run->paths.sysfs, disk, &run->loops, &holder, &found);
    }
    if (error != 0) {
        return check_failure(run, "the devices built on it", run->paths.sysfs, error);
    }
    if (!found) {
        return EJECT_OK;
    }
    // One message can need both texts at once, so they are asked for under different numbers, 0
    // and 1. Only the LVM line uses the group, because vgchange works on a volume group while the
    // message names the volume.
    const char* name = shown(run, 0, holder.name);
    const char* group = shown(run, 1, holder.group);
    switch (holder.kind) {
        case HOLDER_ENCRYPTED:
            eject_error(
                "/dev/%s holds the open encrypted volume /dev/mapper/%s; 'cryptsetup close %s' closes it",
                holder.held, name, name);
            break;
        case HOLDER_LVM:
            eject_error(
                "/dev/%s holds the active LVM volume /dev/mapper/%s; 'vgchange -an %s' deactivates it",
                holder.held, name, group);
            break;
        case HOLDER_MAPPER:
            eject_error(
                "/dev/%s holds the device-mapper device /dev/mapper/%s; 'dmsetup remove %s' removes it",
                holder.held, name, name);
            break;
        case HOLDER_RAID:
            eject_error("/dev/%s is part of the RAID array /dev/%s; 'mdadm --stop /dev/%s' stops it",
                        holder.held, holder.device, holder.device);
            break;
        case HOLDER_LOOP:
            // tell_loop asks for texts under numbers 0 and 1 again; name and group are not read
            // after this call.
            error = tell_loop(run, &holder);
            if (error != 0) {
                return check_failure(run, "the mounts of the loop devices", run->paths.table, error);
            }
            break;
        case HOLDER_OTHER:
            eject_error("/dev/%s is held by /dev/%s; it is not ejected while that is in use", holder.held,
                        shown(run, 0, holder.device));
            break;
    }
    return EJECT_HELD;
}

static int check_users(EjectRun* run, const Disk* disk)
{
    DiskUsers* users = &run->users;
    const int error = find_disk_users(run->paths.proc, disk, &run->disk_mounts, users);
    if (error != 0) {
        return check_failure(run, "the processes", run->paths.proc, error);
    }
    if (users->count == 0) {
        return EJECT_OK;
    }
    // One process gives "1 process; close it", three give "3 processes; close them".
    const char* plural = users->count == 1 ? "" : "es";
    const char* them = users->count == 1 ? "it" : "them";
    // Processes with only the disk's nodes open need no filesystem of it.
    if (users->device_owners == users->count) {
        eject_error("/dev/%s is open in %d process%s; close %s and run it again:", disk->name, users->count,
                    plural, them);
    } else {
        // One process that uses a filesystem is enough for this wording: with three users of which
        // two only have a node open, device_owners is 2 and count is 3.
        eject_error("the filesystems of /dev/%s are in use by %d process%s; close %s and run it again:",
                    disk->name, users->count, plural, them);
    }
    // The count can be larger than the number of processes named, so both limits are needed. With
    // MAX_NAMED_USERS plus 3 processes, the list ends in "and 3 more".
    for (int i = 0; i < users->count && i < MAX_NAMED_USERS; ++i) {
        // Written directly rather than through eject_error, so that these lines stand indented
        // under the message above without the program's name.
        fprintf(stderr, "  %d %s (%s)\n", users->users[i].pid, shown(run, 0, users->users[i].command),
                users->users[i].how);
    }
    if (users->count > MAX_NAMED_USERS) {
        fprintf(stderr, "  and %d more\n", users->count - MAX_NAMED_USERS);
    }
    return EJECT_BUSY;
}

// Another filesystem on or inside one of the disk's would stop its
// unmount half-way, with others unmounted already.
static int check_mounts_inside(EjectRun* run, const Disk* disk)
{
    int outer = 0;
    bool found = false;
    const int error = find_mount_inside(&run->table, run->paths.table, run->paths.sysfs, disk,
                                        &run->disk_mounts, run->inside, sizeof run->inside, &outer, &found);
    if (error != 0) {
        return check_failure(run, "the mounts inside its own", run->paths.table, error);
    }
    if (!found) {
        return EJECT_OK;
    }
    // The raw mount point is kept for the comparison, since the quoted one is made for display. It
    // can be null, and then the message names the inner mount point instead.
    const char* raw = disk_mount_point(&run->disk_mounts, outer);
    const char* mount_point = quoted_mount_point(run, 0, &run->disk_mounts, outer);
    // Equal paths mean a mount on top: for a disk mounted on /mnt/a, another mount at /mnt/a
    // covers it, while one at /mnt/a/b lies inside it. Both stop with EJECT_BUSY, the status
    // unmount_all also gives for a mount covered after this check.
    if (raw != nullptr && strcmp(run->inside, raw) == 0) {
        eject_error("cannot unmount %s: another filesystem is mounted over it", mount_point);
    } else {
        eject_error("cannot unmount %s: another filesystem is mounted inside it, at %s", mount_point,
                    quoted(run, 1, run->inside));
    }
    return EJECT_BUSY;
}

// Both routes call this after the first flush and before any unmount, with run->disk_mounts
// already read. The first check that fails writes its message and decides the status; later ones
// are not run.
int check_in_the_way(EjectRun* run, const Disk* disk, const char* description)
{
    int status = check_system_use(run, disk);
    if (status == EJECT_OK) {
        status = check_holders(run, disk);
    }
    // --force lifts this test alone. The root filesystem, swap and holders are checked before it,
    // and inner mounts and processes after it, whether or not the option is given.
    if (status == EJECT_OK && !run->options.force && !disk_is_removable(run->paths.sysfs, disk)) {
        eject_error("/dev/%s (%s) is not a removable drive; --force ejects it anyway", disk->name,
                    description);
        status = EJECT_FIXED;
    }
    if (status == EJECT_OK) {
        status = check_mounts_inside(run, disk);
    }
    return status == EJECT_OK ? check_users(run, disk) : status;
}
