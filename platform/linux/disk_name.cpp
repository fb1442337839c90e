/*
 * Turns a drive letter, device node or path into the disk behind it by looking up device numbers
 * in sysfs. Where a filesystem's number leads to no disk, the source in its mount line is tried as
 * a device node instead. The index's scan reader is shared state: source_of_path leaves it open on
 * success, since the source points into it, and find_named_disk closes it after use.
 */
#include "platform/linux/disk_name.h"

#include <sys/sysmacros.h>
#include <unistd.h>

#include <errno.h>
#include <string.h>

#include "platform/linux/device_nodes.h"
#include "platform/linux/drive_letters.h"
#include "platform/linux/open_mount.h"
#include "platform/linux/path_status.h"

int find_filesystem_disk(MountIndex* index, dev_t device, const char* source, Disk* disk)
{
    int error = find_disk(index->sysfs_root, device, disk);
    dev_t node = 0;
    // Only ENODEV leads on to the source; another error from find_disk is returned as it is.
    if (error == ENODEV && named_block_device(source, &node) == 0) {
        error = find_disk(index->sysfs_root, node, disk);
    }
    return error;
}

// The source in the table of the mount that 'path' is on.
static int source_of_path(MountIndex* index, const char* path, const char** source)
{
    int fd = -1;
    int error = open_path(path, &fd);
    unsigned id = 0;
    dev_t device = 0;
    if (error == 0) {
        error = mount_id_of(fd, &id, &device);
        close(fd);
    }
    if (error != 0) {
        return error;
    }
    *source = nullptr;
    error = mount_table_open(&index->scan, index->table_path);
    MountLine line;
    while (error == 0 && mount_table_next(&index->scan, &line)) {
        if (line.id == id) {
            *source = line.source;  // valid until the reader reads on
            return 0;
        }
    }
    error = error != 0 ? error : mount_table_error(&index->scan);
    mount_table_close(&index->scan);
    return error != 0 ? error : ENODEV;
}

int find_named_disk(MountIndex* index, const char* name, Disk* disk)
{
    if (is_drive_name(name)) {
        DriveVolume volume;
        const int error = drive_lookup(index, name[0], &volume);
        return error != 0 ? error : find_filesystem_disk(index, volume.device, volume.source, disk);
    }
    PathStatus status;
    if (!path_status(name, &status)) {
        return errno;
    }
    // A device node stands for its own device (rdev), not for the filesystem the node lies in.
    if (status.block_device) {
        return find_disk(index->sysfs_root, status.rdev, disk);
    }
    int error = find_disk(index->sysfs_root, status.device, disk);
    if (error == ENODEV) {
        const char* source = nullptr;
        error = source_of_path(index, name, &source);
        if (error == 0) {
            error = find_filesystem_disk(index, 0, source, disk);
            // The close comes only now because source points into the reader's memory.
            mount_table_close(&index->scan);
        }
    }
    return error;
}
