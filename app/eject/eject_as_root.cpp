// The steps of an ejection as root, each checked before the next: flush,
// what is in the way, unmount, nothing left using the disk or another disk
// of its USB device, flush again, power off.
#include "app/eject/eject_run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "platform/linux/disk/disk_progress.h"
#include "platform/linux/flush/flush_target.h"
#include "platform/linux/flush/open_mount.h"
#include "platform/linux/flush/reasons.h"
#include "platform/linux/system/system_calls.h"
#include "platform/linux/text/shown_name.h"

// Without the mount table no filesystem on the disk is found to be
// flushed, and without /proc (a rescue chroot) not even a partition
// reopened: a flush that failed so failed for the table, not the disk.
static int table_error_of(EjectRun* run, int error)
{
    if (error == 0 || error == mount_table_error(&run->mounts.scan)) {
        return error;
    }
    const int table = mount_table_open(&run->table, run->paths.table);
    mount_table_close(&run->table);
    return table;
}

// Tarnu's flush of the disk's device node: every filesystem on the disk
// and on what is built on it, then the devices' own buffers and caches.
int flush_disk(EjectRun* run, const Disk* disk, const char* again)
{
    char path[sizeof "/dev/" + DEVICE_NAME_SIZE];
    snprintf(path, sizeof path, "/dev/%s", disk->name);
    int fd = -1;
    int error = open_path(path, &fd);
    struct stat status;
    if (error == 0 && system_fstat(fd, &status) != 0) {
        error = errno;
    } else if (error == 0 && (!S_ISBLK(status.st_mode) || status.st_rdev != disk->device)) {
        error = ENODEV;
    }
    FlushFailure failure;
    failure.device[0] = '\0';
    if (error == 0) {
        mount_index_init(&run->mounts, run->paths.table, run->paths.sysfs);
        progress_start(&run->progress, run->paths.sysfs, run->paths.meminfo, disk);
        error = flush_target_telling(&run->mounts, fd, FLUSH_STACK, &failure);
        progress_stop(&run->progress);
        mount_index_close(&run->mounts);
    }
    if (fd >= 0) {
        system_close(fd);
    }
    const int table = table_error_of(run, error);
    if (table != 0) {
        return table_failure(run, table);
    }
    if (error != 0) {
        // util-linux's form: the device named, then the layer that failed.
        if (failure.device[0] != '\0') {
            eject_error("cannot flush %s: %s: %s", path, quoted(run, 0, failure.device),
                        strerror(reported_error(error)));
        } else {
            eject_error("cannot flush %s: %s", path, strerror(reported_error(error)));
        }
        return EJECT_FLUSH_FAILED;
    }
    eject_step("Flushed /dev/%s%s.", disk->name, again);
    return EJECT_OK;
}

static int unmount_all(EjectRun* run, const Disk* disk)
{
    const DiskMounts* mounts = &run->disk_mounts;
    // The last mounted first: one mounted on another comes after it.
    for (int i = mounts->count - 1; i >= 0; --i) {
        const DiskMount* mount = &mounts->mounts[i];
        const int error = unmount_mount(disk_mount_point(mounts, i), mount->id, mount->device);
        if (error == MOUNT_COVERED) {
            eject_error("cannot unmount %s: another filesystem is mounted over it",
                        quoted_mount_point(run, 0, mounts, i));
            return EJECT_BUSY;
        }
        if (error != 0) {
            eject_error("cannot unmount %s: %s", quoted_mount_point(run, 0, mounts, i),
                        strerror(reported_error(error)));
            return reported_error(error) == EBUSY ? EJECT_BUSY : EJECT_UNMOUNT_FAILED;
        }
        eject_step("Unmounted %s.", shown_mount_point(run, 0, mounts, i));
    }
    // Whatever mounted it again meanwhile, or a mount the table did not
    // show at first, is found by reading it once more.
    const int error = find_disk_mounts(&run->table, run->paths.table, run->paths.sysfs, disk, &run->now);
    if (error != 0) {
        return table_failure(run, error);
    }
    if (run->now.count != 0) {
        eject_error("%s is mounted again; it is not ejected", quoted_mount_point(run, 0, &run->now, 0));
        return EJECT_BUSY;
    }
    const char* busy = nullptr;
    const int claimed = claim_disk(&run->claim, disk, &busy);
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

// Pulling the drive, or powering off its USB device, takes every disk of
// that device away: a card reader's other slots, each a disk of its own.
// Each must be unmounted and unused too; it is flushed and claimed, so that
// nothing takes it up before the power-off.
static int claim_siblings(EjectRun* run, const Disk* disk)
{
    dev_t siblings[MAX_CLAIMS];
    int count = 0;
    int error = find_usb_siblings(run->paths.sysfs, disk, siblings, MAX_CLAIMS - 1, &count);
    if (error != 0) {
        eject_error("cannot list the other disks of the USB device of /dev/%s: %s", disk->name,
                    strerror(error));
        return EJECT_CHECK_FAILED;
    }
    for (int i = 0; i < count; ++i) {
        Disk* other = &run->sibling;
        error = find_disk(run->paths.sysfs, siblings[i], other);
        if (error != 0) {
            eject_error("cannot find the disk %u:%u of the USB device of /dev/%s: %s", major(siblings[i]),
                        minor(siblings[i]), disk->name, strerror(error));
            return EJECT_CHECK_FAILED;
        }
        const char* busy = nullptr;
        error = claim_disk(&run->claim, other, &busy);
        if (error == EBUSY) {
            eject_error("/dev/%s, on the same USB device as /dev/%s, is in use; eject it first", busy,
                        disk->name);
            return EJECT_BUSY;
        }
        if (error != 0) {
            eject_error("cannot open /dev/%s, on the same USB device as /dev/%s: %s", busy, disk->name,
                        strerror(error));
            return EJECT_UNMOUNT_FAILED;
        }
        const int status = flush_disk(run, other, ", on the same USB device");
        if (status != EJECT_OK) {
            return status;
        }
    }
    return EJECT_OK;
}

static int power_off(EjectRun* run, const Disk* disk)
{
    // The other disks first: the USB device goes with the last.
    for (int i = 0; i < run->claim.count; ++i) {
        if (disk_contains(disk, run->claim.devices[i])) {
            continue;
        }
        Disk* other = &run->sibling;
        int error = find_disk(run->paths.sysfs, run->claim.devices[i], other);
        if (error == 0) {
            error =
                power_off_disk(run->paths.sysfs, other, run->claim.fds[i], false, run->paths.gone_wait_ms);
        }
        if (error != 0 && error != ENOTSUP) {
            eject_error("cannot power off /dev/%s, on the same USB device: %s", other->name, strerror(error));
            return EJECT_POWER_OFF_FAILED;
        }
    }
    const int error = power_off_disk(run->paths.sysfs, disk, claimed_fd(&run->claim, disk->device), true,
                                     run->paths.gone_wait_ms);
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

// A loop device that clears itself (mount -o loop, or losetup -d while it
// was mounted) lets go of its file with its last user, the unmount: the
// kernel then fails every request to it, so there is nothing left to flush
// or power off.  Asked of the disk claimed, which nothing can attach anew.
static bool loop_detached(const EjectRun* run, const Disk* disk)
{
    const int fd = claimed_fd(&run->claim, disk->device);
    dev_t backing = 0;
    return major(disk->device) == LOOP_BLOCK_MAJOR && fd >= 0 &&
           system_loop_backing_device(fd, &backing) != 0 && errno == ENXIO;
}

static int run_steps(EjectRun* run, const Disk* disk, const char* description)
{
    int status = flush_disk(run, disk, "");
    if (status != EJECT_OK) {
        return status;
    }
    const int error =
        find_disk_mounts(&run->table, run->paths.table, run->paths.sysfs, disk, &run->disk_mounts);
    if (error != 0) {
        return table_failure(run, error);
    }
    status = check_in_the_way(run, disk, description);
    if (status == EJECT_OK) {
        status = unmount_all(run, disk);
    }
    if (status == EJECT_OK && loop_detached(run, disk)) {
        eject_step("/dev/%s was detached with its last mount.", disk->name);
        return EJECT_OK;
    }
    if (status == EJECT_OK) {
        status = claim_siblings(run, disk);
    }
    if (status == EJECT_OK) {
        status = flush_disk(run, disk, " again");
    }
    if (status == EJECT_OK && run->options.power_off) {
        status = power_off(run, disk);
    }
    return status;
}

int eject_disk(EjectRun* run, const Disk* disk)
{
    // Read while sysfs still has it: a disk powered off is gone from there.
    char description[512];
    char raw[512];
    describe_disk(run->paths.sysfs, disk, raw, sizeof raw);
    shown_name(raw, description, sizeof description);
    disk_claim_init(&run->claim);
    const int status = run_steps(run, disk, description);
    release_disks(&run->claim);
    if (status == EJECT_OK) {
        eject_step("It is safe to remove /dev/%s (%s).", disk->name, description);
    }
    return status;
}
