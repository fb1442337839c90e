#include "platform/linux/disk/disk_name.h"

#include <fcntl.h>
#include <sys/sysmacros.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "platform/linux/flush/btrfs_member.h"
#include "platform/linux/flush/device_nodes.h"
#include "platform/linux/flush/drive_letters.h"
#include "platform/linux/flush/open_mount.h"
#include "platform/linux/system/system_calls.h"

// The mount's root opened for reading, once a handle that only names it
// (no symbolic link followed) is known to be that mount.
static int open_mount_root(const MountLine* mount, int* fd)
{
    int node = -1;
    int error = open_directory_path(mount->mount_point, &node);
    bool same = false;
    if (error == 0) {
        error = is_on_mount(node, mount->id, mount->device, &same);
    }
    if (error == 0 && !same) {
        error = ENODEV;
    }
    if (error == 0) {
        error = reopen_node(node, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC, fd);
    }
    if (node >= 0) {
        system_close(node);
    }
    return error;
}

int btrfs_mount_member(const char* sysfs_root, const MountLine* mount, dev_t* member)
{
    // The type is the kernel's word, and only root mounts a btrfs; FUSE's
    // types are "fuse" and "fuse.NAME".
    if (mount->fs_type == nullptr || strcmp(mount->fs_type, "btrfs") != 0 || mount->mount_point == nullptr) {
        return ENODEV;
    }
    int fd = -1;
    int error = open_mount_root(mount, &fd);
    BtrfsFsInfo info;
    memset(&info, 0, sizeof info);
    const bool asked = error == 0 && system_btrfs_fs_info(fd, &info) == 0;
    if (error == 0 && !asked) {
        error = errno;
    }
    if (fd >= 0) {
        system_close(fd);
    }
    dev_t named = 0;
    if ((error == 0 || error == ENOSYS) && named_block_device(mount->source, &named) != 0) {
        named = 0;
    }
    if (error == ENOSYS && named != 0) {
        // An emulator that does not pass the request on (qemu-user): the
        // source, which the kernel writes for a btrfs mount, is taken once
        // sysfs lists it as a member of a mounted btrfs filesystem.
        bool is_member = false;
        error = btrfs_member_of(sysfs_root, named, info.fsid, &is_member);
        if (error == 0 && !is_member) {
            error = ENODEV;
        }
    }
    if (error != 0) {
        return error == ENOTTY || error == ENOSYS ? ENODEV : error;
    }
    return btrfs_filesystem_member(sysfs_root, info.fsid, named, member);
}

int find_filesystem_disk(MountIndex* index, const MountLine* mount, Disk* disk)
{
    int error = find_disk(index->sysfs_root, mount->device, disk);
    dev_t member = 0;
    if (error == ENODEV && btrfs_mount_member(index->sysfs_root, mount, &member) == 0) {
        error = find_disk(index->sysfs_root, member, disk);
    }
    return error;
}

static bool is_mount_id(const MountLine* line, void* mount_id)
{
    return line->id == *static_cast<const unsigned*>(mount_id);
}

// The table's line of the mount 'mount_id', its texts valid until the
// index's reader reads again.
static int find_mount_line(MountIndex* index, unsigned mount_id, MountLine* line)
{
    bool found = false;
    const int error = mount_table_find(&index->scan, index->table_path, is_mount_id, &mount_id, line, &found);
    return error != 0 ? error : found ? 0 : ENODEV;
}

int find_named_disk(MountIndex* index, const char* name, Disk* disk)
{
    if (is_drive_name(name)) {
        DriveVolume volume;
        const int error = drive_lookup(index, name[0], &volume);
        if (error != 0) {
            return error;
        }
        return find_volume_disk(index, &volume, disk);
    }
    // The name's own lookup follows links, as the user meant; what it
    // leads to is only looked at, never opened.
    PathStatus status;
    if (system_path_status(name, &status) != 0) {
        return errno;
    }
    if (status.block_device) {
        return find_disk(index->sysfs_root, status.rdev, disk);
    }
    int error = find_disk(index->sysfs_root, status.device, disk);
    if (error != ENODEV || status.mount_id == 0) {
        return error;
    }
    MountLine line;
    error = find_mount_line(index, status.mount_id, &line);
    return error != 0 ? error : find_filesystem_disk(index, &line, disk);
}

int find_volume_disk(MountIndex* index, const DriveVolume* volume, Disk* disk)
{
    if (volume->device == 0) {
        return find_named_disk(index, "/", disk);
    }
    MountLine line;
    memset(&line, 0, sizeof line);
    line.id = volume->mount_id;
    line.device = volume->device;
    line.mount_point = volume->mount_point;
    line.fs_type = volume->fs_type;
    line.source = volume->source;
    return find_filesystem_disk(index, &line, disk);
}
