// The steps of an ejection as root, each checked before the next: flush,
// what is in the way, unmount, nothing left using the disk, flush again,
// power off.
#include "app/eject_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "platform/linux/disk_eject.h"
#include "platform/linux/disk_progress.h"
#include "platform/linux/disk_users.h"
#include "platform/linux/flush_target.h"
#include "platform/linux/mount_index.h"
#include "platform/linux/open_mount.h"
#include "platform/linux/reasons.h"

// Tarnu's flush of the disk's device node: every filesystem on the disk
// and on what is built on it, then the devices' own buffers and caches.
int flush_disk(const Disk* disk, const char* again)
{
    char path[sizeof "/dev/" + DEVICE_NAME_SIZE];
    snprintf(path, sizeof path, "/dev/%s", disk->name);
    int fd = -1;
    int error = open_path(path, &fd);
    struct stat status;
    if (error == 0 &&
        (fstat(fd, &status) != 0 || !S_ISBLK(status.st_mode) || status.st_rdev != disk->device)) {
        error = ENODEV;
    }
    if (error == 0) {
        mount_index_init(&eject_mounts, MOUNT_TABLE_PATH, SYSFS);
        progress_start(SYSFS, MEMINFO, disk);
        error = flush_target(&eject_mounts, fd, FLUSH_STACK);
        progress_stop();
        mount_index_close(&eject_mounts);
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

static int unmount_all(const Disk* disk)
{
    // The last mounted first: one mounted on another comes after it.
    for (int i = mounts.count - 1; i >= 0; --i) {
        const DiskMount* mount = &mounts.mounts[i];
        const int error = unmount_mount(disk_mount_point(&mounts, i), mount->id, mount->device);
        if (error == MOUNT_COVERED) {
            eject_error("cannot unmount %s: another filesystem is mounted over it",
                        shown_mount_point(&mounts, i));
            return EJECT_BUSY;
        }
        if (error != 0) {
            eject_error("cannot unmount %s: %s", shown_mount_point(&mounts, i),
                        strerror(reported_error(error)));
            return reported_error(error) == EBUSY ? EJECT_BUSY : EJECT_UNMOUNT_FAILED;
        }
        eject_step("Unmounted %s.", shown_mount_point(&mounts, i));
    }
    // Whatever mounted it again meanwhile, or a mount the table did not
    // show at first, is found by reading it once more.
    const int error = find_disk_mounts(MOUNT_TABLE_PATH, disk, &mounts);
    if (error != 0) {
        eject_error("cannot read the mount table %s: %s", MOUNT_TABLE_PATH, strerror(error));
        return EJECT_UNMOUNT_FAILED;
    }
    if (mounts.count != 0) {
        eject_error("%s is mounted again; it is not ejected", shown_mount_point(&mounts, 0));
        return EJECT_BUSY;
    }
    const char* busy = nullptr;
    const int claimed = claim_disk(disk, &busy);
    if (claimed == EBUSY) {
        eject_error("/dev/%s is still in use (mounted in another mount namespace, or claimed by a program)",
                    busy);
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
    status = check_in_the_way(disk, &mounts, options, description);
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
