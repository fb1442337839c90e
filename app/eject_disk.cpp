// The steps of an ejection as root, each checked before the next: flush,
// what is in the way, unmount, nothing left using the disk, flush again,
// power off.
#include "app/eject_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "platform/linux/disk_eject.h"
#include "platform/linux/disk_progress.h"
#include "platform/linux/disk_users.h"
#include "platform/linux/flush_target.h"
#include "platform/linux/mount_index.h"
#include "platform/linux/open_mount.h"
#include "platform/linux/path_status.h"
#include "platform/linux/reasons.h"

static const char SYSFS[] = "/sys";
static const char PROC[] = "/proc";
static const char MEMINFO[] = "/proc/meminfo";
static const char SWAPS[] = "/proc/swaps";

void eject_step(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vprintf(format, arguments);
    va_end(arguments);
    putchar('\n');
    fflush(stdout);
}

void eject_error(const char* format, ...)
{
    fflush(stdout);
    fputs("tarnu-eject: ", stderr);
    va_list arguments;
    va_start(arguments, format);
    vfprintf(stderr, format, arguments);
    va_end(arguments);
    fputc('\n', stderr);
}

static MountIndex flush_mounts;

// Tarnu's flush of the disk's device node: every filesystem on the disk
// and on what is built on it, then the devices' own buffers and caches.
static int flush_disk(const Disk* disk, const char* again)
{
    char path[sizeof "/dev/" + DEVICE_NAME_SIZE];
    snprintf(path, sizeof path, "/dev/%s", disk->name);
    int fd = -1;
    int error = open_path(path, &fd);
    struct stat status;
    if (error == 0 && (fstat(fd, &status) != 0 || !S_ISBLK(status.st_mode) || status.st_rdev != disk->device)) {
        error = ENODEV;
    }
    if (error == 0) {
        mount_index_init(&flush_mounts, MOUNT_TABLE_PATH, SYSFS);
        progress_start(SYSFS, MEMINFO, disk);
        error = flush_target(&flush_mounts, fd, FLUSH_STACK);
        progress_stop();
        mount_index_close(&flush_mounts);
    }
    if (fd >= 0) {
        close(fd);
    }
    if (error != 0) {
        eject_error("cannot flush /dev/%s: %s", disk->name, strerror(reported_error(error)));
        return EJECT_FLUSH_FAILED;
    }
    eject_step("Flushed /dev/%s%s.", disk->name, again);
    return EJECT_OK;
}

static DiskMounts mounts;

static const char* shown_mount_point(int index)
{
    const char* mount_point = disk_mount_point(&mounts, index);
    return mount_point != nullptr ? mount_point : "(a mount point too long to show)";
}

static int check_system_use(const Disk* disk)
{
    PathStatus root;
    if (path_status("/", &root) && disk_mounts_have_device(&mounts, root.device)) {
        eject_error("/dev/%s holds the system's root filesystem; it is not ejected", disk->name);
        return EJECT_SYSTEM_ROOT;
    }
    char swap[4096];
    if (find_disk_swap(SWAPS, disk, &mounts, swap, sizeof swap)) {
        eject_error("%s on /dev/%s is in use as swap; 'swapoff %s' stops that", swap, disk->name, swap);
        return EJECT_SWAP;
    }
    return EJECT_OK;
}

static int check_holders(const Disk* disk)
{
    DiskHolder holder;
    if (!find_disk_holder(SYSFS, disk, &holder)) {
        return EJECT_OK;
    }
    switch (holder.kind) {
    case HOLDER_ENCRYPTED:
        eject_error("/dev/%s holds the open encrypted volume /dev/mapper/%s; 'cryptsetup close %s' closes it",
                    holder.held, holder.name, holder.name);
        break;
    case HOLDER_LVM:
        eject_error("/dev/%s holds the active LVM volume /dev/mapper/%s; 'vgchange -an %s' deactivates it",
                    holder.held, holder.name, holder.group);
        break;
    case HOLDER_MAPPER:
        eject_error("/dev/%s holds the device-mapper device /dev/mapper/%s; 'dmsetup remove %s' removes it",
                    holder.held, holder.name, holder.name);
        break;
    case HOLDER_RAID:
        eject_error("/dev/%s is part of the RAID array /dev/%s; 'mdadm --stop /dev/%s' stops it", holder.held,
                    holder.device, holder.device);
        break;
    case HOLDER_OTHER:
        eject_error("/dev/%s is held by /dev/%s; it is not ejected while that is in use", holder.held,
                    holder.device);
        break;
    }
    return EJECT_HELD;
}

static int check_users(const Disk* disk)
{
    static DiskUsers users;
    find_disk_users(PROC, &mounts, &users);
    if (users.count == 0) {
        return EJECT_OK;
    }
    eject_error("the filesystems of /dev/%s are in use by %d process%s; close %s and run it again:", disk->name,
                users.count, users.count == 1 ? "" : "es", users.count == 1 ? "it" : "them");
    for (int i = 0; i < users.count && i < MAX_NAMED_USERS; ++i) {
        fprintf(stderr, "  %d %s (%s)\n", users.users[i].pid, users.users[i].command, users.users[i].how);
    }
    if (users.count > MAX_NAMED_USERS) {
        fprintf(stderr, "  and %d more\n", users.count - MAX_NAMED_USERS);
    }
    return EJECT_BUSY;
}

static int unmount_all(const Disk* disk)
{
    // The last mounted first: one mounted on another comes after it.
    for (int i = mounts.count - 1; i >= 0; --i) {
        const DiskMount* mount = &mounts.mounts[i];
        const int error = unmount_mount(disk_mount_point(&mounts, i), mount->id, mount->device);
        if (error == MOUNT_COVERED) {
            eject_error("cannot unmount %s: another filesystem is mounted over it", shown_mount_point(i));
            return EJECT_BUSY;
        }
        if (error != 0) {
            eject_error("cannot unmount %s: %s", shown_mount_point(i), strerror(reported_error(error)));
            return reported_error(error) == EBUSY ? EJECT_BUSY : EJECT_UNMOUNT_FAILED;
        }
        eject_step("Unmounted %s.", shown_mount_point(i));
    }
    // Whatever mounted it again meanwhile, or a mount the table did not
    // show at first, is found by reading it once more.
    const int error = find_disk_mounts(MOUNT_TABLE_PATH, disk, &mounts);
    if (error != 0) {
        eject_error("cannot read the mount table %s: %s", MOUNT_TABLE_PATH, strerror(error));
        return EJECT_UNMOUNT_FAILED;
    }
    if (mounts.count != 0) {
        eject_error("%s is mounted again; it is not ejected", shown_mount_point(0));
        return EJECT_BUSY;
    }
    const char* busy = nullptr;
    const int claimed = claim_disk(disk, &busy);
    if (claimed == EBUSY) {
        eject_error("/dev/%s is still in use (mounted in another mount namespace, or claimed by a program)", busy);
        return EJECT_BUSY;
    }
    if (claimed != 0) {
        eject_error("cannot open /dev/%s: %s", busy, strerror(claimed));
        return EJECT_UNMOUNT_FAILED;
    }
    return EJECT_OK;
}

static int power_off(const Disk* disk)
{
    const int error = power_off_disk(SYSFS, disk);
    if (error == ENOTSUP) {
        eject_step("/dev/%s has no power-off (not a SCSI disk); it is unmounted and flushed.", disk->name);
        return EJECT_OK;
    }
    if (error != 0) {
        eject_error("cannot power off /dev/%s: %s", disk->name, strerror(error));
        return EJECT_POWER_OFF_FAILED;
    }
    eject_step("Powered off /dev/%s.", disk->name);
    return EJECT_OK;
}

static int run_steps(const Disk* disk, const EjectOptions* options, const char* description)
{
    int status = flush_disk(disk, "");
    if (status != EJECT_OK) {
        return status;
    }
    const int error = find_disk_mounts(MOUNT_TABLE_PATH, disk, &mounts);
    if (error != 0) {
        eject_error("cannot read the mount table %s: %s", MOUNT_TABLE_PATH, strerror(error));
        return EJECT_UNMOUNT_FAILED;
    }
    status = check_system_use(disk);
    if (status == EJECT_OK) {
        status = check_holders(disk);
    }
    if (status == EJECT_OK && !options->force && !disk_is_removable(SYSFS, disk)) {
        eject_error("/dev/%s (%s) is not a removable drive; --force ejects it anyway", disk->name, description);
        status = EJECT_FIXED;
    }
    if (status == EJECT_OK) {
        status = check_users(disk);
    }
    if (status == EJECT_OK) {
        status = unmount_all(disk);
    }
    if (status == EJECT_OK) {
        status = flush_disk(disk, " again");
    }
    if (status == EJECT_OK && options->power_off) {
        status = power_off(disk);
    }
    return status;
}

int eject_disk(const Disk* disk, const EjectOptions* options)
{
    // Read while sysfs still has it: a disk powered off is gone from there.
    char description[512];
    describe_disk(SYSFS, disk, description, sizeof description);
    const int status = run_steps(disk, options, description);
    release_disk();
    if (status == EJECT_OK) {
        eject_step("It is safe to remove /dev/%s (%s).", disk->name, description);
    }
    return status;
}
