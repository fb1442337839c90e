// What stops an ejection, and the lines that say so: the same whether root
// ejects through the kernel or a user through udisks2.
#include <stdio.h>
#include <string.h>

#include "app/eject_disk.h"
#include "platform/linux/disk_users.h"
#include "platform/linux/mount_table.h"
#include "platform/linux/path_status.h"

// Decides whether a disk may be ejected by running a chain of checks, each of which returns
// EJECT_OK or writes its own message and returns its own status. check_in_the_way runs them in a
// fixed order and the first stop ends the chain, so one call reports one reason. The caller passes
// a DiskMounts it has already filled, and the checks judge the disk by that list. The paths and
// the mount index defined here are shared with the code that flushes and unmounts.
const char SYSFS[] = "/sys";
const char PROC[] = "/proc";
const char MEMINFO[] = "/proc/meminfo";
static const char SWAPS[] = "/proc/swaps";

MountIndex eject_mounts;

const char* shown_mount_point(const DiskMounts* mounts, int index)
{
    const char* mount_point = disk_mount_point(mounts, index);
    return mount_point != nullptr ? mount_point : "(a mount point too long to show)";
}

// Root is recognised by the device number behind /, compared with those of the disk's mounts, so
// names and links play no part.
static int check_system_use(const Disk* disk, const DiskMounts* mounts)
{
    PathStatus root;
    if (path_status("/", &root) && disk_mounts_have_device(mounts, root.device)) {
        eject_error("/dev/%s holds the system's root filesystem; it is not ejected", disk->name);
        return EJECT_SYSTEM_ROOT;
    }
    char swap[4096];
    if (find_disk_swap(SWAPS, disk, mounts, swap, sizeof swap)) {
        eject_error("%s on /dev/%s is in use as swap; 'swapoff %s' stops that", swap, disk->name, swap);
        return EJECT_SWAP;
    }
    return EJECT_OK;
}

// One holder is reported a run. Each command takes the name its tool expects: the volume group for
// LVM, the array's device for RAID, the mapper name for the others.
static int check_holders(const Disk* disk)
{
    DiskHolder holder;
    if (!find_disk_holder(SYSFS, disk, &holder)) {
        return EJECT_OK;
    }
    switch (holder.kind) {
        case HOLDER_ENCRYPTED:
            eject_error(
                "/dev/%s holds the open encrypted volume /dev/mapper/%s; 'cryptsetup close %s' closes it",
                holder.held, holder.name, holder.name);
            break;
        case HOLDER_LVM:
            eject_error(
                "/dev/%s holds the active LVM volume /dev/mapper/%s; 'vgchange -an %s' deactivates it",
                holder.held, holder.name, holder.group);
            break;
        case HOLDER_MAPPER:
            eject_error(
                "/dev/%s holds the device-mapper device /dev/mapper/%s; 'dmsetup remove %s' removes it",
                holder.held, holder.name, holder.name);
            break;
        case HOLDER_RAID:
            eject_error("/dev/%s is part of the RAID array /dev/%s; 'mdadm --stop /dev/%s' stops it",
                        holder.held, holder.device, holder.device);
            break;
        case HOLDER_OTHER:
            eject_error("/dev/%s is held by /dev/%s; it is not ejected while that is in use", holder.held,
                        holder.device);
            break;
    }
    return EJECT_HELD;
}

static int check_users(const Disk* disk, const DiskMounts* mounts)
{
    static DiskUsers users;
    find_disk_users(PROC, mounts, &users);
    if (users.count == 0) {
        return EJECT_OK;
    }
    eject_error("the filesystems of /dev/%s are in use by %d process%s; close %s and run it again:",
                disk->name, users.count, users.count == 1 ? "" : "es", users.count == 1 ? "it" : "them");
    // The count can be larger than the number of entries that are named. With a limit of 8, 11
    // processes would give eight lines and "and 3 more".
    for (int i = 0; i < users.count && i < MAX_NAMED_USERS; ++i) {
        fprintf(stderr, "  %d %s (%s)\n", users.users[i].pid, users.users[i].command, users.users[i].how);
    }
    if (users.count > MAX_NAMED_USERS) {
        fprintf(stderr, "  and %d more\n", users.count - MAX_NAMED_USERS);
    }
    return EJECT_BUSY;
}

// Another filesystem on or inside one of the disk's would stop its
// unmount half-way, with others unmounted already.
static int check_mounts_inside(const Disk* disk, const DiskMounts* mounts)
{
    static char inside[size_t{64} * 1024];
    int outer = 0;
    if (!find_mount_inside(MOUNT_TABLE_PATH, disk, mounts, inside, sizeof inside, &outer)) {
        return EJECT_OK;
    }
    const char* mount_point = shown_mount_point(mounts, outer);
    // An equal path means the mount point itself is covered; a different one lies below it, as
    // /mnt/a/b does below /mnt/a.
    if (strcmp(inside, mount_point) == 0) {
        eject_error("cannot unmount %s: another filesystem is mounted over it", mount_point);
    } else {
        eject_error("cannot unmount %s: another filesystem is mounted inside it, at %s", mount_point, inside);
    }
    return EJECT_BUSY;
}

// --force lifts only the removable test; root, swap and holders stop the disk regardless. Programs
// are looked for last, so nobody is asked to close them for a disk that would be refused anyway.
int check_in_the_way(const Disk* disk, const DiskMounts* mounts, const EjectOptions* options,
                     const char* description)
{
    int status = check_system_use(disk, mounts);
    if (status == EJECT_OK) {
        status = check_holders(disk);
    }
    if (status == EJECT_OK && !options->force && !disk_is_removable(SYSFS, disk)) {
        eject_error("/dev/%s (%s) is not a removable drive; --force ejects it anyway", disk->name,
                    description);
        status = EJECT_FIXED;
    }
    if (status == EJECT_OK) {
        status = check_mounts_inside(disk, mounts);
    }
    return status == EJECT_OK ? check_users(disk, mounts) : status;
}
