// Ejecting as a user other than root: the filesystems are flushed through
// their mounts (a user cannot open the disk itself), then udisks2 unmounts
// and powers off over the system bus, where polkit decides what the user
// may do.  udisks2 writes the drive's cache out as it powers it off.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "app/eject/eject_as_user.h"
#include "app/eject/eject_run.h"
#include "platform/linux/bus/dbus_client.h"
#include "platform/linux/bus/udisks.h"
#include "platform/linux/disk/disk_eject.h"
#include "platform/linux/disk/disk_progress.h"
#include "platform/linux/flush/flush_target.h"
#include "platform/linux/flush/mount_index.h"
#include "platform/linux/flush/open_mount.h"
#include "platform/linux/flush/reasons.h"
#include "platform/linux/system/system_calls.h"
#include "platform/linux/text/shown_name.h"

// A mount that another covers is not flushed (a user cannot reach it
// through the disk, as root does): it is left in *covered, for the stop
// that root makes for it too.
static int flush_filesystems(EjectRun* run, const Disk* disk, int* covered)
{
    *covered = -1;
    const DiskMounts& mounts = run->disk_mounts;
    if (mounts.count == 0) {
        eject_step("Nothing of /dev/%s is mounted.", disk->name);
        return EJECT_OK;
    }
    mount_index_init(&run->mounts, run->paths.table, run->paths.sysfs);
    progress_start(&run->progress, run->paths.sysfs, run->paths.meminfo, disk);
    int failed = -1;
    int error = 0;
    for (int i = 0; i < mounts.count && error == 0; ++i) {
        bool done = false;
        for (int earlier = 0; earlier < i; ++earlier) {
            done = done || mounts.mounts[earlier].device == mounts.mounts[i].device;
        }
        int fd = -1;
        if (done) {
            continue;
        }
        const char* mount_point = disk_mount_point(&mounts, i);
        error = mount_point == nullptr
                    ? ENAMETOOLONG
                    : open_mount(mount_point, mounts.mounts[i].id, mounts.mounts[i].device, &fd);
        if (error == MOUNT_COVERED) {
            *covered = i;
            error = 0;
            continue;
        }
        if (error == 0) {
            error = flush_target(&run->mounts, fd, 0);
            system_close(fd);
        }
        failed = error != 0 ? i : failed;
    }
    progress_stop(&run->progress);
    mount_index_close(&run->mounts);
    if (error != 0) {
        eject_error("cannot flush %s: %s", quoted_mount_point(run, 0, &mounts, failed),
                    strerror(reported_error(error)));
        return EJECT_FLUSH_FAILED;
    }
    if (*covered < 0) {
        eject_step("Flushed /dev/%s.", disk->name);
    }
    return EJECT_OK;
}

static const char* partition_name(const Disk* disk, dev_t device)
{
    for (int i = 0; i < disk->partition_count; ++i) {
        if (disk->partitions[i] == device) {
            return disk->partition_names[i];
        }
    }
    return disk->name;
}

static bool still_listed(const DiskMounts* now, unsigned id)
{
    for (int i = 0; i < now->count; ++i) {
        if (now->mounts[i].id == id) {
            return true;
        }
    }
    return false;
}

// udisks2 unmounts a filesystem at one of its mount points a call: the
// last mounted first, until the table shows none of the disk's.
static int unmount_filesystems(EjectRun* run, const Disk* disk)
{
    DiskMounts& mounts = run->disk_mounts;
    DiskMounts& now = run->now;
    for (int round = 0; round <= MAX_DISK_MOUNTS; ++round) {
        if (mounts.count == 0) {
            return EJECT_OK;
        }
        const DiskMount* last = &mounts.mounts[mounts.count - 1];
        char object[256];
        udisks_block_object(partition_name(disk, last->partition), object, sizeof object);
        char what[4200];
        snprintf(what, sizeof what, "unmount %s", shown_mount_point(run, 0, &mounts, mounts.count - 1));
        progress_start(&run->progress, run->paths.sysfs, run->paths.meminfo, disk);
        BusReply reply;
        int error = udisks_unmount(&run->bus, object, &reply);
        progress_stop(&run->progress);
        if (error != 0) {
            return call_failure(run, error, what);
        }
        if (reply.failed) {
            return udisks_failure(run, &reply, what, EJECT_UNMOUNT_FAILED);
        }
        error = find_disk_mounts(&run->table, run->paths.table, run->paths.sysfs, disk, &now);
        if (error != 0) {
            return table_failure(run, error);
        }
        for (int i = mounts.count - 1; i >= 0; --i) {
            if (!still_listed(&now, mounts.mounts[i].id)) {
                eject_step("Unmounted %s.", shown_mount_point(run, 0, &mounts, i));
            }
        }
        memcpy(&mounts, &now, sizeof mounts);
    }
    eject_error("%s stays mounted", quoted_mount_point(run, 0, &mounts, 0));
    return EJECT_BUSY;
}

static int power_off(EjectRun* run, const Disk* disk)
{
    char object[256];
    udisks_block_object(disk->name, object, sizeof object);
    char what[128];
    snprintf(what, sizeof what, "power off /dev/%s", disk->name);
    BusReply drive;
    int error = udisks_drive_of(&run->bus, object, &drive);
    if (error != 0) {
        return call_failure(run, error, what);
    }
    if (drive.failed) {
        return udisks_failure(run, &drive, what, EJECT_POWER_OFF_FAILED);
    }
    if (strcmp(drive.text, "/") == 0 || drive.text[0] != '/') {
        eject_error("cannot power off /dev/%s: udisks2 knows no drive for it", disk->name);
        return EJECT_POWER_OFF_FAILED;
    }
    BusReply reply;
    error = udisks_power_off(&run->bus, drive.text, &reply);
    if (error != 0) {
        return call_failure(run, error, what);
    }
    if (reply.failed) {
        return udisks_failure(run, &reply, what, EJECT_POWER_OFF_FAILED);
    }
    if (!disk_gone(run->paths.sysfs, disk, run->paths.gone_wait_ms)) {
        eject_error("udisks2 powered off /dev/%s, but the kernel still has it", disk->name);
        return EJECT_POWER_OFF_FAILED;
    }
    eject_step("Powered off /dev/%s.", disk->name);
    return EJECT_OK;
}

static int run_steps(EjectRun* run, const Disk* disk, const char* description)
{
    int error = find_disk_mounts(&run->table, run->paths.table, run->paths.sysfs, disk, &run->disk_mounts);
    if (error != 0) {
        return table_failure(run, error);
    }
    int covered = -1;
    int status = flush_filesystems(run, disk, &covered);
    if (status == EJECT_OK) {
        status = check_in_the_way(run, disk, description);
    }
    // Mounted over since the table was read, which the check reads again.
    if (status == EJECT_OK && covered >= 0) {
        eject_error("cannot unmount %s: another filesystem is mounted over it",
                    quoted_mount_point(run, 0, &run->disk_mounts, covered));
        status = EJECT_BUSY;
    }
    if (status != EJECT_OK) {
        return status;
    }
    BusAddress address;
    error = bus_parse_address(bus_address(run), &address);
    if (error != 0) {
        eject_error("cannot use the system bus address '%s': only unix:path= and unix:abstract= are known",
                    shown(run, 0, bus_address(run)));
        return EJECT_NO_UDISKS;
    }
    error = bus_connect(&run->bus, &address, run->paths.bus_timeout_ms);
    if (error != 0) {
        return connection_failure(run, error);
    }
    status = unmount_filesystems(run, disk);
    if (status == EJECT_OK && run->options.power_off) {
        status = power_off(run, disk);
    }
    bus_close(&run->bus);
    return status;
}

int eject_through_udisks(EjectRun* run, const Disk* disk)
{
    char raw[512];
    char description[512];
    describe_disk(run->paths.sysfs, disk, raw, sizeof raw);
    shown_name(raw, description, sizeof description);
    const int status = run_steps(run, disk, description);
    // Only udisks2's power-off claims the disk, as the kernel's claim does as
    // root: without it a mount in another namespace, or a lazy unmount's
    // busy filesystem, may still write to it.
    if (status == EJECT_OK && run->options.power_off) {
        eject_step("It is safe to remove /dev/%s (%s).", disk->name, description);
    } else if (status == EJECT_OK) {
        eject_step("The filesystems of /dev/%s are unmounted; it is not powered off.", disk->name);
    }
    return status;
}
