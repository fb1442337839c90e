// One run of tarnu-eject: the names resolved to disks, each disk ejected
// once, and the status of the first stop.
#include <errno.h>
#include <string.h>

#include "app/eject/eject_run.h"
#include "platform/linux/bus/dbus_client.h"
#include "platform/linux/disk/disk_name.h"
#include "platform/linux/flush/drive_letters.h"
#include "platform/linux/system/system_calls.h"
#include "platform/linux/text/mount_table.h"
#include "platform/linux/text/shown_name.h"

void eject_run_init(EjectRun* run, const EjectOptions* options)
{
    run->paths.sysfs = "/sys";
    run->paths.proc = "/proc";
    run->paths.meminfo = "/proc/meminfo";
    run->paths.swaps = "/proc/swaps";
    run->paths.table = MOUNT_TABLE_PATH;
    run->paths.bus = nullptr;
    run->paths.bus_timeout_ms = BUS_CALL_TIMEOUT_MS;
    run->paths.gone_wait_ms = DISK_GONE_WAIT_MS;
    run->options = *options;
    run->disk_count = 0;
    disk_claim_init(&run->claim);
    run->bus.fd = -1;
    progress_init(&run->progress);
}

const char* shown(EjectRun* run, int slot, const char* name)
{
    return shown_name(name, run->shown[slot], sizeof run->shown[slot]);
}

const char* shown_mount_point(EjectRun* run, int slot, const DiskMounts* mounts, int index)
{
    const char* mount_point = disk_mount_point(mounts, index);
    return mount_point != nullptr ? shown(run, slot, mount_point) : "(a mount point too long to show)";
}

const char* quoted(EjectRun* run, int slot, const char* name)
{
    return quoted_name(name, false, run->shown[slot], sizeof run->shown[slot]);
}

const char* quoted_always(EjectRun* run, int slot, const char* name)
{
    return quoted_name(name, true, run->shown[slot], sizeof run->shown[slot]);
}

const char* quoted_mount_point(EjectRun* run, int slot, const DiskMounts* mounts, int index)
{
    const char* mount_point = disk_mount_point(mounts, index);
    return mount_point != nullptr ? quoted(run, slot, mount_point) : "(a mount point too long to show)";
}

// Lists 'disk' once: true, or false with its line when MAX_DISKS are
// listed already ("more than 16 WHAT at once").
static bool keep_disk(EjectRun* run, const Disk* disk, const char* what)
{
    for (int earlier = 0; earlier < run->disk_count; ++earlier) {
        if (run->disks[earlier].device == disk->device) {
            return true;
        }
    }
    if (run->disk_count == MAX_DISKS) {
        eject_error("more than %d %s at once", MAX_DISKS, what);
        return false;
    }
    memcpy(&run->disks[run->disk_count++], disk, sizeof *disk);
    return true;
}

// Every name is resolved before any drive is touched: a mistyped name
// stops the run with nothing unmounted.
static int find_disks(EjectRun* run, int count, char** names)
{
    mount_index_init(&run->mounts, run->paths.table, run->paths.sysfs);
    run->disk_count = 0;
    int status = EJECT_OK;
    for (int i = 0; i < count && status != EJECT_USAGE; ++i) {
        Disk* disk = &run->sibling;  // until it is known to be a new one
        const int error = find_named_disk(&run->mounts, names[i], disk);
        if (error != 0) {
            if (error == ENODEV) {
                eject_error("%s is not on a drive", quoted_always(run, 0, names[i]));
            } else {
                eject_error("cannot find the drive of %s: %s", quoted_always(run, 0, names[i]),
                            strerror(error));
            }
            status = EJECT_NO_DISK;
            continue;
        }
        if (!keep_disk(run, disk, "drives")) {
            status = EJECT_USAGE;
        }
    }
    mount_index_close(&run->mounts);
    return status;
}

// Adds the disk of a lettered volume when it is removable and not listed
// yet: false once no more fit.
static bool add_removable(EjectRun* run, const DriveVolume* volume)
{
    Disk* disk = &run->sibling;
    if (find_volume_disk(&run->mounts, volume, disk) != 0 || !disk_is_removable(run->paths.sysfs, disk)) {
        return true;  // on no disk, or on one that is not pulled by hand
    }
    return keep_disk(run, disk, "removable drives");
}

// --removable: the drives that tarnu-letters --removable lists, each once,
// in the order of their letters.
static int find_removable_disks(EjectRun* run)
{
    mount_index_init(&run->mounts, run->paths.table, run->paths.sysfs);
    run->disk_count = 0;
    const unsigned mask = drive_mask(&run->mounts);
    int error = 0;
    bool room = true;
    for (char letter = 'C'; letter <= 'Z' && error == 0 && room; ++letter) {
        if ((mask & (1u << (letter - 'A'))) == 0) {
            continue;
        }
        DriveVolume volume;
        error = drive_lookup(&run->mounts, letter, &volume);
        if (error == 0) {
            room = add_removable(run, &volume);
        }
        while (error == 0 && room && drive_stands_for_more(letter) &&
               drive_next_more(&run->mounts, &volume, &error)) {
            room = add_removable(run, &volume);
        }
    }
    mount_index_close(&run->mounts);
    if (error != 0) {
        return table_failure(run, error);
    }
    if (!room) {
        return EJECT_USAGE;
    }
    if (run->disk_count == 0) {
        eject_error("no removable drive has a drive letter");
        return EJECT_NO_DISK;
    }
    return EJECT_OK;
}

int eject_names(EjectRun* run, int count, char** names, bool as_root)
{
    const int found = run->options.removable ? find_removable_disks(run) : find_disks(run, count, names);
    if (found != EJECT_OK) {
        return found;
    }
    // Out of any directory the user stood in, which may be on a drive.
    if (system_chdir("/") != 0) {
        eject_error("cannot change to /: %s", strerror(errno));
    }
    int status = EJECT_OK;
    for (int i = 0; i < run->disk_count; ++i) {
        const int result =
            as_root ? eject_disk(run, &run->disks[i]) : eject_through_udisks(run, &run->disks[i]);
        status = status != EJECT_OK ? status : result;
    }
    return status;
}
